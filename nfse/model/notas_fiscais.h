// The engine component's documents: each note owns one TNFSe and keeps the XML texts that belong to
// it (the DPS as written, the issued NFS-e, a mirror) with the names of the files they were saved
// under. The list turns texts into documents and back through the component's provider, finds notes
// by DPS number, by NFS-e number or by issuer, series and number, saves and prints them.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "nfse/engine/engine_owner.h"
#include "nfse/model/nfse.h"
#include "platform/object_list.h"

namespace talvane {

inline constexpr std::string_view kDeclaracaoXmlUTF8 = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";

// The first 50 characters, lower-cased, hold "encoding" and, after it, "utf-8".
bool DeclaraUTF8(std::string_view xml);
// Without its first "<?" ... "?>" run (the text unchanged when it has none).
std::string RemoverDeclaracaoXml(std::string_view xml);
// The text itself when it declares UTF-8; otherwise without its declaration and with the UTF-8 one
// in front. The bytes are UTF-8 already: only the declaration changes.
std::string ComDeclaracaoUTF8(std::string_view xml);

class TNotaFiscal {
public:
    explicit TNotaFiscal(TNorqNFSeXDono& AOwner);
    TNotaFiscal(const TNotaFiscal&) = delete;
    TNotaFiscal& operator=(const TNotaFiscal&) = delete;

    TNFSe& NFSe() noexcept { return FNFSe; }
    const TNFSe& NFSe() const noexcept { return FNFSe; }
    TNorqNFSeXDono& NorqNFSe() const noexcept { return FOwner; }

    // The provider writes NFSe into XmlRps and Alertas; returns XmlRps.
    std::string GerarXML();
    // The provider reads the text into NFSe; the text goes to XmlNfse, XmlEspelho or XmlRps by the
    // kind the reader found. Returns the reader's result.
    bool LerXML(const std::string& AXML);

    // The stored text, with the UTF-8 declaration in front unless it declares UTF-8 already.
    std::string XmlNfse() const;
    // Reads the value into NFSe, then stores it unchanged.
    void SetXmlNfse(const std::string& Value);
    const std::string& XmlNfseArmazenado() const noexcept { return FXmlNfse; }

    const std::string& Alertas() const noexcept { return FAlertas; }

    bool GravarXML(const std::string& NomeArquivo = "", const std::string& PathArquivo = "",
                   TtpXML aTipo = TtpXML::txmlNFSe);
    // Full name of the DPS/RPS file; raises when the document has no identifier and no name is given.
    std::string CalcularNomeArquivoCompleto(const std::string& NomeArquivo = "", const std::string& PathArquivo = "");
    // AStream := the NFS-e text (the DPS when there is none yet, generated when needed).
    bool GravarStream(std::string& AStream);

    void Imprimir();
    void ImprimirPDF();
    void ImprimirPDF(std::string& AStream);

    std::string XmlRps;
    // XmlRps is a signed DPS given by the caller: sent as it is, never generated or signed again.
    bool XmlRpsPronto = false;
    std::string XmlEspelho;
    std::string NomeArq;
    std::string NomeArqRps;
    bool Confirmada = false;

private:
    TNorqNFSeXDANFSeClass& DANFSeParaImprimir();

    TNorqNFSeXDono& FOwner;
    TNFSe FNFSe;
    std::string FXmlNfse;
    std::string FAlertas;
};

enum class TChaveOrdenacaoNotas { Nenhuma, Rps, NFSe, CnpjCpfSerieRps };

class TNotasFiscais : public TOwningObjectList<TNotaFiscal> {
public:
    explicit TNotasFiscais(TNorqNFSeXDono& AOwner);

    TNorqNFSeXDono& NorqNFSe() const noexcept { return FOwner; }
    TChaveOrdenacaoNotas OrdenadoPor() const noexcept { return Sorted() ? FChave : TChaveOrdenacaoNotas::Nenhuma; }

    // A note of the same component, appended.
    TNotaFiscal& New();
    // Frees what the note owns too.
    using TOwningObjectList<TNotaFiscal>::Add;
    using TOwningObjectList<TNotaFiscal>::Insert;

    void GerarNFSe();
    bool GravarXML(const std::string& PathNomeArquivo = "");

    // The first note (in the list's new order: the list is sorted by the search's key) whose key
    // equals the searched one; none when there is none.
    TNotaFiscal* FindByRps(const std::string& ANumRPS);
    TNotaFiscal* FindByNFSe(const std::string& ANumNFSe);
    TNotaFiscal* FindByCnpjCpfSerieRps(const std::string& CnpjCpf, const std::string& Serie,
                                       const std::string& ANumRPS);

    bool LoadFromString(std::string_view AXMLString, bool AGerarNFSe = false);
    bool LoadFromFile(const std::string& CaminhoArquivo, bool AGerarNFSe = false);
    bool LoadFromStream(std::string_view AStream, bool AGerarNFSe = false);
    bool LoadFromLoteNfse(const std::string& CaminhoArquivo);
    bool LoadFromLoteNfseStream(std::string_view AStream);
    bool LoadFromLoteNfseString(std::string_view AXMLString);

    void Imprimir();
    void ImprimirPDF();
    void ImprimirPDF(std::string& AStream);

    std::string GetNamePath() const { return "NotaFiscal"; }

    std::string XMLLoteOriginal;
    std::string XMLLoteAssinado;
    std::string NumeroLote;
    bool Transacao = false;
    const std::string& Alertas() const noexcept { return FAlertas; }

private:
    TNotaFiscal* Procurar(TChaveOrdenacaoNotas chave, const Comparer& comparar,
                          void (*preencher)(TNotaFiscal&, const std::string*), const std::string* valores);
    TNorqNFSeXDANFSeClass& DANFSeParaImprimir();

    TNorqNFSeXDono& FOwner;
    TChaveOrdenacaoNotas FChave = TChaveOrdenacaoNotas::Nenhuma;
    std::string FAlertas;
};

}  // namespace talvane
