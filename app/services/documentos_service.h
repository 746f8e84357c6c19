// Work on a document that was already sent: status consultation at the national environment,
// cancellation through a cancellation event, event consultation, and its PDF (regenerated with a
// watermark when the document is cancelled or replaced). The service starts no transaction: its
// statements run under the connection's default handling.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "app/data/db_connection.h"
#include "app/data/nfse_types.h"
#include "app/services/nfse_module.h"

namespace talvane {

class TNFSeDocumentoRepository;
struct TNFSeDocumentoDB;
struct TNFSeConfigDB;

// What the user reads when a status check of a document in `AStatus` fails: only a note the
// environment has not confirmed yet is said to be unconfirmed; an authorised or cancelled one
// stays as it was. Why it failed follows: the environment not reached or not answering, by the
// transport's word, else the result's message.
std::string FraseConsultaSemSucesso(const std::string& AStatus, const TNFSeResultadoConsulta& AResultado);

class TNFSeDocumentoService {
public:
    // The engine is the caller's (CriarModuloNFSe for the program); no callbacks are set on it.
    TNFSeDocumentoService(DbConnection* AConnection, std::shared_ptr<INFSeModule> AModulo);

    TNFSeResultadoConsulta ConsultarStatus(int AIdNFSeDocumento);
    // ACodigoMotivo: 1 error in the issue, 2 service not provided, 9 other. Raises for the checks
    // before sending and for database failures; the environment's outcome is in Desfecho.
    TNFSeResultadoCancelamento Cancelar(int AIdNFSeDocumento, const std::string& AMotivo, int ACodigoMotivo);
    TNFSeResultadoConsultaEvento ConsultarEvento(int AIdNFSeDocumento, const std::string& ATipoEvento,
                                                 int ANumeroSequencial);
    // Only for a cancelled or replaced document; never raises: any problem is in AErro.
    bool GerarPDFSituacao(int AIdNFSeDocumento, std::vector<std::uint8_t>& APdf, std::string& AErro);
    // The watermarked PDF when one can be made, else the stored one (its file name, or its bytes).
    bool CarregarPDF(int AIdNFSeDocumento, std::vector<std::uint8_t>& ABytes, std::string& AArquivoPDF,
                     bool& AMarcaDagua, std::string& AAvisoMarcaDagua);

private:
    // Logs a found event and applies what it means to the document; true when the note is cancelled.
    bool RegistrarEventoEncontrado(TNFSeDocumentoRepository& docs, const TNFSeDocumentoDB& doc,
                                   const TNFSeResultadoConsultaEvento& resultado);
    // Asks the note's cancellation event; true when found (the document is then cancelled and
    // AResultado says so). Otherwise AResultado is NaoEnviado (no such event) or Desconhecido.
    bool ConferirCancelamento(TNFSeDocumentoRepository& docs, const TNFSeDocumentoDB& doc, const TNFSeConfigDB& config,
                              const std::string& AMotivo, TNFSeResultadoCancelamento& AResultado);
    // Writes what the environment answered to a cancellation just sent (settling an unclear answer
    // by the event first) and returns what the user is told.
    TNFSeResultadoCancelamento RegistrarCancelamento(TNFSeDocumentoRepository& docs, const TNFSeDocumentoDB& doc,
                                                     const TNFSeConfigDB& config, const std::string& AMotivo,
                                                     TNFSeResultadoCancelamento AResultado);

    DbConnection* FConnection;
    std::shared_ptr<INFSeModule> FModulo;
};

}  // namespace talvane
