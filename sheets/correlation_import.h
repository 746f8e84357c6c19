// The official IBS/CBS correlation tables as the national NFS-e portal publishes them: the two annex
// spreadsheets are found on the portal's documentation page, downloaded into the user's temporary
// folder, read with the xlsx reader and stored through the correlation repository.
//
// Everything is synchronous; failures raise std::runtime_error with the message for the user.
#pragma once

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "sheets/correlation_repository.h"
#include "sheets/xlsx_workbook.h"

namespace talvane {

class DbConnection;

inline constexpr const char* kOrigemPortalNFSePadrao = "https://www.gov.br";
inline constexpr const char* kCaminhoDocumentacaoRTC = "/nfse/pt-br/biblioteca/documentacao-tecnica/rtc";
inline constexpr const char* kPastaCorrelacao = "NFSeCorrelacaoIBSCBS";
inline constexpr const char* kArquivoIndOp = "AnexoVII-IndOp.xlsx";
inline constexpr const char* kArquivoClassTrib = "AnexoVIII-Correlacao.xlsx";

// The portal origin (scheme and host, "https://" when no scheme is given, no trailing "/"). Set by
// the program or the tests; otherwise the "Origem" key of section "PortalNFSe" of "instalacao.ini"
// beside the executable, else the public address.
void DefinirOrigemPortalNFSe(const std::string& origem);  // empty: back to the default
std::string OrigemPortalNFSe();
// The documentation page: the origin followed by its path.
std::string EnderecoDocumentacaoRTC();

// Links are only followed over https to the portal's own host. With this switch on, plain http is
// accepted as well, but only when the portal is a loopback host (127.0.0.1, localhost, [::1]): the
// tests' local stand-in for the portal. Off by default.
void DefinirPermitirHttpLocalPortalNFSe(bool permitir);
bool PermitirHttpLocalPortalNFSe();

// Size caps of the page and of each downloaded spreadsheet, in bytes (0: back to the default).
inline constexpr std::uint64_t kLimitePaginaPadrao = 8ull * 1024 * 1024;
inline constexpr std::uint64_t kLimiteArquivoPadrao = 64ull * 1024 * 1024;
void DefinirLimitesCorrelacao(std::uint64_t pagina, std::uint64_t arquivo);
std::uint64_t LimitePaginaCorrelacao();
std::uint64_t LimiteArquivoCorrelacao();

// True when the absolute address may be fetched: https (or loopback http, see above), no user
// information, and the same host and port as the portal origin.
bool LinkPermitido(const std::string& url);

// Scans the documentation page for the newest versioned link of each annex; true when both were
// found. Links that are not permitted are ignored.
bool LocalizarLinksAnexos(std::string& linkIndOp, std::string& linkClassTrib);

// Downloads the address into the file, which is created (or emptied) first and stays on disk in
// every case, empty or partial after a failure. A symbolic link in place of the file is refused.
void BaixarArquivo(const std::string& AUrl, const std::string& AFileName);

// The rows of the annexes as a person sees them: cells read through the merged ranges of the sheet.
// An Anexo VII row is kept when it has a cIndOp; an Anexo VIII row when it names a service item, an
// NBS code and a cClassTrib. The count of rows read (rows of data with a value of their own) is
// given back when asked for.
std::vector<TNFSeIndOpRow> LerPlanilhaIndOp(const std::string& AFileName, int* ALinhasLidas = nullptr);
std::vector<TNFSeClassTribRow> LerPlanilhaClassTrib(const std::string& AFileName, int* ALinhasLidas = nullptr);
// The cIndOp codes of the correlations that the operation indicators lack, in order of first use.
std::vector<std::string> CIndOpAusentes(const std::vector<TNFSeIndOpRow>& indOp,
                                        const std::vector<TNFSeClassTribRow>& classTrib);

// Numbers, texts and Booleans as their trimmed text; any other kind gives an empty text.
std::string CelulaTexto(const TExcelCell& cell);
// Numbers filled on the left with "0" to the width; texts trimmed, unfilled; others empty.
std::string CelulaCodigo(const TExcelCell& cell, int width);
// The three numbers of a "_v1-2-3" or "-V1-2-3" mark in the link, or empty.
std::vector<int> ExtrairVersao(const std::string& link);
// An empty candidate is never greater; anything is greater than an empty current.
bool VersaoMaior(const std::vector<int>& candidato, const std::vector<int>& atual);
std::string UrlAbsoluta(const std::string& link);

// The folder "NFSeCorrelacaoIBSCBS" of the user's temporary folder, created private to the user
// when missing; a folder there that is a symbolic link or belongs to someone else is refused.
std::string PastaDownloadCorrelacao();

// A failure to find or download the annexes on the portal (the page, the links, a download); the
// tables stay as they were.
class EPortalCorrelacao : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The whole update on the caller's connection: find, download, read, then replace both tables and
// the import record. The replacement runs in one transaction (the caller's when one is active), so
// a failure keeps the previous tables. Returns the message for the user. `etapa`, when given, hears
// each step as it starts (from the caller's thread).
std::string AtualizarTabelaCorrelacaoOficial(DbConnection* conexao,
                                             const std::function<void(const std::string&)>& etapa = {});

// The same import from the two published spreadsheets the user already has (downloaded by hand
// where the program can't reach the portal), given in either order: the workbook with a sheet
// "tabela geral" is Anexo VIII, the other one Anexo VII. Two files of one annex, or one file twice,
// are refused before anything is read or stored.
std::string ImportarPlanilhasCorrelacao(DbConnection* conexao, const std::string& arquivo1,
                                        const std::string& arquivo2,
                                        const std::function<void(const std::string&)>& etapa = {});

}  // namespace talvane
