// The documents the application issues: every emission attempt of a service order is one row of
// NFSE_DOCUMENTO (a snapshot of the note as sent, its numbers, status, the identifiers returned by
// the national environment, XML and PDF), and everything that happens to it is a row of NFSE_EVENTO.
//
// Statuses: "PENDENTE" (prepared), "EMITINDO" (sent, or awaiting confirmation), "AUTORIZADA",
// "ERRO" (the row may be reused by the next attempt) and "CANCELADA".
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "app/data/nfse_types.h"
#include "app/data/records.h"
#include "app/data/repository_base.h"

namespace talvane {

// What a stored attempt tells of its note. The row keeps an emission's outcome as its status and
// error code (the codes below are that stored form, also read by the pending-order triggers).
enum class TTentativaGravada {
    Preparada,       // "PENDENTE": never handed to the engine, nothing went out
    NadaEmitido,     // refused by the environment or stopped before sending
    SemNotaParaDps,  // the environment held no note for its DPS when asked: sent again, asked first
    SemDesfecho,     // sent (or may have been), neither authorised nor refused
    Encerrada,       // authorised or cancelled
};
TTentativaGravada SituacaoDaTentativa(const std::string& status, const std::string& codigoErro);

// The error code a row stores for an outcome: a code that reads as "nothing issued" only for an
// outcome that says so (the outcome's own code stays in its event).
std::string CodigoGravadoDaEmissao(const TNFSeResultadoEmissao& resultado);

class TNFSeDocumentoRepository : public TNFSeRepositoryBase {
public:
    using TNFSeRepositoryBase::TNFSeRepositoryBase;

    // A new "PENDENTE" row with the note's snapshot and tax treatment; returns its id. `emitindo`
    // writes it "EMITINDO" at once, as MarcarEmitindo leaves it, for a road that marks it so in the
    // same transaction.
    int CriarPendente(const TOSCabecalhoNFSe& os, const TNFSeConfigDB& config, const TNFSeNota& nota,
                      int numeroRPS, int numeroLote, bool emitindo = false);
    // Rewrites a reused row as "PENDENTE" and clears every earlier result; when the note is to send
    // the signed DPS again (XmlDpsAssinada) that DPS stays, with the snapshot and taxation it was
    // signed with.
    void AtualizarPendente(int idNFSeDocumento, const TOSCabecalhoNFSe& os, const TNFSeConfigDB& config,
                           const TNFSeNota& nota, int numeroRPS, int numeroLote);
    void MarcarEmitindo(int idNFSeDocumento);
    // The signed DPS about to go out, and its dhEmi as the row's emission date-time; kept among the
    // row's DPS sent (CarregarDpsEnviadas). `primeira`: the caller knows the row has none yet, so
    // they are not read to find the DPS among them.
    void RegistrarDpsAssinada(int idNFSeDocumento, const std::string& xmlDps, bool primeira = false);
    void SalvarResultadoEmissao(int idNFSeDocumento, const TNFSeResultadoEmissao& resultado);
    // A failed attempt ("ERRO") for whose DPS the environment holds no note: known to have issued
    // nothing, it is no longer one to settle (the next emission still asks before sending again).
    void MarcarDpsNaoEncontrada(int idNFSeDocumento);
    // A found note sets "AUTORIZADA" ("CANCELADA" stays); a failed consultation changes nothing
    // but its "CONSULTA" event.
    void SalvarResultadoConsulta(int idNFSeDocumento, const TNFSeResultadoConsulta& resultado);
    void MarcarCancelada(int idNFSeDocumento, const std::string& protocolo, const std::string& motivo,
                         const std::string& xmlRetorno);
    void ReverterCancelamentoIndeferido(int idNFSeDocumento);
    void RegistrarEvento(int idNFSeDocumento, const std::string& tipoEvento, const std::string& status,
                         const std::string& codigo, const std::string& mensagem, const std::string& xml);

    // The note's last cancellation line says its outcome is unknown (to be settled by its event
    // before a new cancellation is sent).
    bool CancelamentoSemDesfecho(int idNFSeDocumento);

    bool Carregar(int idNFSeDocumento, TNFSeDocumentoDB& documento);
    // The newest "ERRO", "PENDENTE" or "EMITINDO" row of the order with neither NFS-e number nor
    // access key. Only the holder of the order's emission claim may take an "EMITINDO" row for one
    // whose answer nobody awaits any more.
    bool CarregarUltimaTentativaReutilizavel(int idOSCabecalho, TNFSeDocumentoDB& documento);
    // Every such row of the order, oldest first.
    std::vector<TNFSeDocumentoDB> ListarTentativasEmAberto(int idOSCabecalho);
    // The orders with an "EMITINDO" row, or an "ERRO" row without number or key whose outcome is not
    // a proven refusal nor a DPS the environment said it does not hold: candidates to settle.
    std::vector<int> ListarOrdensASeConciliar();
    // The signed DPS that the last attempt sent (empty when none was).
    std::string CarregarXMLEnvio(int idNFSeDocumento);
    // Every signed DPS the row's attempts sent, oldest first, the last one included.
    std::vector<std::string> CarregarDpsEnviadas(int idNFSeDocumento);
    // The stored file when it exists (bytes left empty), else the stored bytes.
    bool CarregarPDF(int idNFSeDocumento, std::vector<std::uint8_t>& bytes, std::string& arquivoPDF);
    // The signed XML: the stored file, the sent XML or the returned XML, the first that is signed.
    bool CarregarXML(int idNFSeDocumento, std::string& xml, std::string& arquivoXML);
    // A text that holds the issued NFS-e, also from the emission and consultation events.
    bool CarregarXMLNFSe(int idNFSeDocumento, std::string& xml);
    // "AUTORIZADA", "CANCELADA" and "EMITINDO" documents, newest first; at most `limite` rows (300
    // when not positive), after the first `inicio` of them (a list that loads its rows as they are
    // scrolled to). The filter is matched literally (no wildcards).
    std::vector<TNFSeDocumentoListItem> Listar(const std::string& filtro, int limite, int inicio = 0);
};

}  // namespace talvane
