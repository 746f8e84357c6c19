/*
 * Loads a stored document and the active configuration, builds and validates a request for the
 * engine, and writes what the environment answers back through the repository. Status checks and
 * event queries are not read-only: an event they find is logged and may change the document's
 * status. A cancellation whose outcome is unclear is settled by asking for its event, both before
 * a new request is sent and after a refused or lost answer. The PDF methods report through output
 * parameters and fall back to the stored copy when no watermarked one is made. The connection and
 * the engine are the state the methods share.
 */
#include "app/services/documentos_service.h"

#include <fmt/format.h>

#include <span>
#include <stdexcept>

#include "app/data/documento_repository.h"
#include "app/data/nfse_config_repository.h"
#include "app/data/nfse_helpers.h"
#include "app/data/records.h"
#include "app/services/emissao_os_service.h"
#include "app/services/eventos_nacionais.h"
#include "app/services/nfse_validator.h"
#include "nfse/engine/nacional_conferencia.h"
#include "platform/files.h"
#include "platform/text.h"

namespace talvane {

namespace {

constexpr const char* kConfigAusente = "Configuracao de NFS-e ativa nao encontrada.";
// These codes go out as text in an event query and are compared as numbers with the event type
// that comes back.
constexpr int kEventoCancelamento = 101101;
constexpr int kEventoCancelamentoDeferido = 105104;
constexpr int kEventoCancelamentoIndeferido = 105105;
// The code of the event line left by a cancellation whose outcome is unknown.
constexpr const char* kCancelamentoSemDesfecho = "CANCELAMENTO_RESULTADO_DESCONHECIDO";

[[noreturn]] void DocumentoAusente(int id) {
    throw std::runtime_error(fmt::format("Documento {} nao encontrado.", id));
}

// Turns a missing row into an exception, so a caller never goes on with an empty document.
// GerarPDFSituacao calls the repository directly instead, because it reports the same case in
// AErro.
TNFSeDocumentoDB CarregarDocumento(TNFSeDocumentoRepository& repo, int id) {
    TNFSeDocumentoDB doc;
    if (!repo.Carregar(id, doc)) DocumentoAusente(id);
    return doc;
}

TNFSeConfigDB CarregarConfigAtiva(DbConnection* c) {
    TNFSeConfigRepository repo(c);
    TNFSeConfigDB config;
    if (!repo.CarregarAtiva(config)) throw std::runtime_error(kConfigAusente);
    return config;
}

void ExigirValido(const TNFSeResultadoValidacao& v) {
    if (!v.Sucesso) throw std::runtime_error(v.Mensagem);
}

// Zero or a negative number means the document has no RPS number and gives empty text, so the
// request does not carry "0"; 7 gives "7".
std::string NumeroRPSTexto(int numero) { return numero > 0 ? std::to_string(numero) : ""; }

// Lets keys stored with and without the prefix be compared. One leading "NFS" is dropped after
// trimming, in capitals only: " NFS3525" and "3525" both give "3525".
std::string SemPrefixoNFS(const std::string& chave) {
    const std::string c = Trim(chave);
    return c.rfind("NFS", 0) == 0 ? c.substr(3) : c;
}

// Why the note a status check brought back is not the document's: its key is not the one asked,
// or it holds none of the DPS the document sent. Empty when it is the document's.
std::string NotaDeOutroDocumento(const TNFSeDocumentoDB& doc, const std::vector<std::string>& dpsEnviadas,
                                 const TNFSeResultadoConsulta& r, const std::vector<std::string>& raizes) {
    const std::string pedida = SemPrefixoNFS(doc.ChaveNFSe);
    const std::string devolvida = SemPrefixoNFS(r.ChaveNFSe);
    // Keys are compared here only when their lengths are equal. A missing key, or one of another
    // length, proves nothing at this point and leaves the decision to the DPS check below.
    if (!pedida.empty() && devolvida.size() == pedida.size() && devolvida != pedida)
        return "chave " + devolvida + " em vez de " + pedida;
    // Without a note in the answer, or without a DPS on record, there is nothing to compare, and
    // the answer is accepted as the document's.
    if (r.XmlRetorno.find("infNFSe") == std::string::npos || dpsEnviadas.empty()) return {};
    std::string motivo;
    // One matching DPS is enough. With three sent and the second one matching, the loop ends there
    // and the third is not tried; the note is refused only when none matches.
    for (const std::string& dps : dpsEnviadas) {
        TNFSeConferida conferida;
        if (!ConferirNFSeRetornada(r.XmlRetorno, dps, IdDoElemento(dps, "infDPS"), raizes, motivo, &conferida)) continue;
        // The DPS matches, but the document already had a key and the note carries another one:
        // still not the note that was asked for.
        if (!pedida.empty() && conferida.Chave != pedida) return "chave " + conferida.Chave + " em vez de " + pedida;
        return {};
    }
    return "a DPS dentro dela nao e a enviada por este documento: " + motivo;
}

}  // namespace

// The order of the tests matters. The stored status comes first, so an "AUTORIZADA" document whose
// query ends as Inexistente is told that it stays authorised, and not that nothing was issued.
std::string FraseConsultaSemSucesso(const std::string& AStatus, const TNFSeResultadoConsulta& AResultado) {
    // Without an answer the transport says why; the engine's text stays as the detail.
    std::string motivo;
    switch (AResultado.Comunicacao) {
        case TComunicacao::SemConexao:
            motivo = "nao foi possivel falar com o ambiente nacional. Confira a conexao com a internet e consulte de "
                     "novo.";
            break;
        case TComunicacao::SemResposta:
            motivo = "o ambiente nacional nao respondeu a consulta. Consulte de novo em instantes.";
            break;
        // These two leave the reason empty, so the engine's own message becomes the reason below
        // instead of a detail after it.
        case TComunicacao::NaoHouve:
        case TComunicacao::Respondida:
            break;
    }
    if (motivo.empty())
        motivo = AResultado.Mensagem;
    else if (TemTexto(AResultado.Mensagem))
        motivo += "\r\nDetalhe: " + AResultado.Mensagem;
    const std::string status = Trim(AStatus);
    if (SameText(status, "AUTORIZADA") || SameText(status, "CANCELADA"))
        return "A consulta nao foi concluida, e a NFS-e continua " + LowerCase(status) + " como estava: " + motivo;
    // Asked and answered: the environment holds no note for what this document sent.
    if (AResultado.Achado == TNFSeAchadoConsulta::Inexistente)
        return "O ambiente nacional nao tem NFS-e para a DPS deste documento: nada foi emitido por ele. Emita a OS de "
               "novo em \"Emitir NFS-e por OS\" (o programa confere com o ambiente antes de enviar).\r\nDetalhe: " +
               AResultado.Mensagem;
    return "A prefeitura ainda nao confirmou esta NFS-e: " + motivo;
}

TNFSeDocumentoService::TNFSeDocumentoService(DbConnection* AConnection, std::shared_ptr<INFSeModule> AModulo)
    : FConnection(AConnection), FModulo(std::move(AModulo)) {
    // The connection is kept as a plain pointer and is not owned, so it must outlive the service.
    if (FConnection == nullptr) throw std::runtime_error("Conexao FireDAC nao informada.");
    // The member is tested and not the parameter, which is already empty after the move.
    if (!FModulo) throw std::invalid_argument("Modulo NFS-e nao informado.");
}

// Database failures read as a plain sentence (Firebird's text as the detail): function-try-blocks
// around the operations a user starts.
TNFSeResultadoConsulta TNFSeDocumentoService::ConsultarStatus(int AIdNFSeDocumento) try {
    // The steps run in a fixed order: build the request, ask, check that the note is this
    // document's, store the answer, and then ask for the events.
    TNFSeDocumentoRepository docs(FConnection);
    const TNFSeDocumentoDB doc = CarregarDocumento(docs, AIdNFSeDocumento);
    const TNFSeConfigDB config = CarregarConfigAtiva(FConnection);

    TNFSeConsulta consulta = TNFSeConsulta::Empty();
    consulta.NumeroNFSe = doc.NumeroNFSe;
    consulta.ChaveAcesso = doc.ChaveNFSe;
    consulta.NumeroRPS = NumeroRPSTexto(doc.NumeroRPS);
    consulta.SerieRPS = doc.SerieRPS;
    consulta.Protocolo = doc.Protocolo;
    consulta.CodigoVerificacao = doc.CodigoVerificacao;
    // Without a key the note is looked for by the DPS this document sent (any of them).
    consulta.XmlDpsEnviado = docs.CarregarXMLEnvio(AIdNFSeDocumento);
    // The full list is kept for the ownership check after the answer, while the request gets it
    // split in two. With A and B sent and B as XmlDpsEnviado, DpsAnteriores holds just A.
    const std::vector<std::string> dpsEnviadas = docs.CarregarDpsEnviadas(AIdNFSeDocumento);
    for (const std::string& dps : dpsEnviadas)
        if (dps != consulta.XmlDpsEnviado) consulta.DpsAnteriores.push_back(dps);
    // Throws before the engine is called, so a request that fails validation neither leaves the
    // station nor touches the document.
    ExigirValido(ValidarConsulta(consulta));

    TNFSeResultadoConsulta resultado = FModulo->Consultar(config.Config, consulta);
    if (resultado.Sucesso) {
        // This has to come before the answer is stored. A note of another document replaces the
        // result with a failure, so its number, key and XML are not saved in this row, and the
        // code below takes the failure path.
        if (const std::string motivo = NotaDeOutroDocumento(doc, dpsEnviadas, resultado, FModulo->RaizesConfiaveis(config.Config)); !motivo.empty()) {
            resultado = TNFSeResultadoConsulta::Falha(
                "CONSULTA_NFSE_DE_OUTRO_DOCUMENTO",
                "o ambiente nacional devolveu uma NFS-e que nao e a deste documento (" + motivo +
                    "). Nada foi alterado no documento; consulte de novo mais tarde.");
        }
    }
    // Failures are stored as well as successes, and before the events are asked for, so trouble
    // with the event query does not lose the note's answer.
    docs.SalvarResultadoConsulta(AIdNFSeDocumento, resultado);
    if (!resultado.Sucesso) {
        // The environment holds no note for the DPS of a document left sending: the attempt failed
        // and may be issued again (the emission asks by the DPS once more before sending it).
        if (resultado.Achado == TNFSeAchadoConsulta::Inexistente && SameText(Trim(doc.Status), "EMITINDO"))
            docs.SalvarResultadoEmissao(AIdNFSeDocumento, TNFSeResultadoEmissao::Falha(TNFSeDesfecho::Recusada,
                                                                                    resultado.CodigoErro,
                                                                                    resultado.Mensagem));
        return resultado;
    }

    // The note's events tell whether it was cancelled.
    bool cancelada = SameText(Trim(doc.Status), "CANCELADA");
    // Separates "asked, and there is no event" from "could not ask"; only the second leaves an
    // earlier unclear cancellation in doubt at the end.
    bool eventosRespondidos = false;
    // The returned key is preferred because a document looked for by its DPS may have had none
    // when it was loaded. If neither has a key, the events are not asked for.
    const std::string chave = TemTexto(resultado.ChaveNFSe) ? Trim(resultado.ChaveNFSe) : Trim(doc.ChaveNFSe);
    if (!chave.empty()) {
        TNFSeConsultaEvento evento = TNFSeConsultaEvento::Empty();
        evento.ChaveAcesso = chave;
        evento.TipoEvento = std::to_string(kEventoCancelamento);
        TNFSeResultadoConsultaEvento e;
        try {
            e = FModulo->ConsultarEvento(config.Config, evento);
        } catch (const std::exception&) {
            // The note itself was found; its events are only asked for on top.
        }
        eventosRespondidos = e.Sucesso;
        // The document is read again because storing the answer may have changed its row, and
        // RegistrarEventoEncontrado decides by the status it is given.
        TNFSeDocumentoDB atual;
        // The call stands to the left of the "or", so the event is logged and applied even when
        // the document was already known as cancelled.
        if (e.EventoEncontrado && docs.Carregar(AIdNFSeDocumento, atual))
            cancelada = RegistrarEventoEncontrado(docs, atual, e) || cancelada;
    }
    // These changes are for the caller: the result was stored earlier and is not saved again here.
    if (cancelada) {
        resultado.Cancelada = true;
        resultado.Situacao = "CANCELADA";
        resultado.Mensagem = "NFS-e cancelada. Numero: " + resultado.NumeroNFSe;
    } else if (!eventosRespondidos && docs.CancelamentoSemDesfecho(AIdNFSeDocumento)) {
        // Set when the events gave no answer and the document has a cancellation on record without
        // an outcome, so the caller can tell that the note may be cancelled after all.
        resultado.CancelamentoSemDesfecho = true;
    }
    return resultado;
} catch (const EDatabaseError& e) {
    // Only database errors are reworded. The messages thrown by the checks above are of another
    // type and reach the caller as they are.
    throw ErroDeBancoExplicado(e, "a consulta da NFS-e");
}

bool TNFSeDocumentoService::RegistrarEventoEncontrado(TNFSeDocumentoRepository& docs, const TNFSeDocumentoDB& doc,
                                                      const TNFSeResultadoConsultaEvento& resultado) {
    const int codigo = resultado.CodigoTipoEvento;
    // Logged first and whatever its type, with the status the document had before the event is
    // applied.
    docs.RegistrarEvento(doc.IdNFSeDocumento, GrupoEvento(codigo), doc.Status, std::to_string(codigo),
                         resultado.TipoEvento, resultado.XmlRetorno);
    const bool cancelada = SameText(Trim(doc.Status), "CANCELADA");
    // A granted request (105104) cancels the note just as a direct cancellation (101101) does. A
    // document already cancelled is not marked again, which keeps the reason and protocol of its
    // first record.
    if ((codigo == kEventoCancelamento || codigo == kEventoCancelamentoDeferido) && !cancelada) {
        // The event's id is stored where a direct cancellation stores its protocol.
        docs.MarcarCancelada(doc.IdNFSeDocumento, resultado.IdEvento,
                             "Confirmado via consulta de evento (" + resultado.TipoEvento + ")", resultado.XmlRetorno);
        return true;
    }
    // A rejected request (105105) matters only to a document held as cancelled, which is put back;
    // for any other status the log line above is all that is written.
    if (codigo == kEventoCancelamentoIndeferido && cancelada) {
        docs.ReverterCancelamentoIndeferido(doc.IdNFSeDocumento);
        return false;
    }
    // What is left changes nothing in the document. For example, 101101 on a cancelled document
    // gives true, and 105105 on an authorised one gives false.
    return cancelada || codigo == kEventoCancelamento || codigo == kEventoCancelamentoDeferido;
}

TNFSeResultadoCancelamento TNFSeDocumentoService::Cancelar(int AIdNFSeDocumento, const std::string& AMotivo,
                                                           int ACodigoMotivo) try {
    // This check and those that follow, up to the validation, throw before anything is sent or
    // written, so the user can correct the matter and try again.
    if (Trim(AMotivo).empty()) throw std::runtime_error("Informe o motivo do cancelamento.");
    TNFSeDocumentoRepository docs(FConnection);
    const TNFSeDocumentoDB doc = CarregarDocumento(docs, AIdNFSeDocumento);
    // Documents still being sent and those already cancelled stop here as well.
    if (!SameText(Trim(doc.Status), "AUTORIZADA"))
        throw std::runtime_error("Somente NFS-e autorizadas podem ser canceladas.");
    if (Trim(doc.ChaveNFSe).empty())
        throw std::runtime_error(
            "Esta NFS-e ainda nao tem chave de acesso registrada (a prefeitura pode nao ter confirmado a emissao "
            "ainda) - nao e possivel cancelar no Padrao Nacional sem ela.");
    const TNFSeConfigDB config = CarregarConfigAtiva(FConnection);

    TNFSeCancelamento pedido = TNFSeCancelamento::Empty();
    pedido.NumeroNFSe = doc.NumeroNFSe;
    pedido.NumeroRPS = NumeroRPSTexto(doc.NumeroRPS);
    pedido.SerieRPS = doc.SerieRPS;
    pedido.CodigoVerificacao = doc.CodigoVerificacao;
    pedido.Protocolo = doc.Protocolo;
    pedido.ChaveAcesso = doc.ChaveNFSe;
    pedido.Motivo = AMotivo;
    pedido.CodigoMotivo = ACodigoMotivo;
    // Comes before the earlier cancellation is looked at, so an invalid request does not even
    // cause an event query.
    ExigirValido(ValidarCancelamento(pedido));

    // An earlier cancellation of this note whose outcome is unknown: its event settles it before
    // a new one is sent.
    if (docs.CancelamentoSemDesfecho(AIdNFSeDocumento)) {
        TNFSeResultadoCancelamento r;
        // Three ways on: the event is found and the earlier cancellation is returned as confirmed;
        // there is no answer and the doubt is returned with nothing sent; or the environment has
        // no such event and the new request goes out.
        if (ConferirCancelamento(docs, doc, config, AMotivo, r)) return r;
        if (r.Desfecho == TNFSeDesfechoCancelamento::Desconhecido) return r;
    }

    // From here on the request may have reached the environment, so a failure can no longer be
    // reported as if nothing had happened.
    TNFSeResultadoCancelamento resultado = FModulo->Cancelar(config.Config, pedido);
    // An inner handler is needed because the message uses the document and the engine's answer,
    // which no longer exist when the handler at the end of the method runs.
    try {
        return RegistrarCancelamento(docs, doc, config, AMotivo, resultado);
    } catch (const EDatabaseError& e) {
        // Sent: the environment may hold the cancellation whatever this station could write.
        const std::string registrado =
            resultado.Desfecho == TNFSeDesfechoCancelamento::Cancelada
                ? fmt::format("O ambiente nacional registrou o cancelamento da NFS-e {}{}, mas o banco de dados nao "
                              "gravou esse resultado.",
                              doc.NumeroNFSe,
                              TemTexto(resultado.ProtocoloCancelamento)
                                  ? " (protocolo " + Trim(resultado.ProtocoloCancelamento) + ")"
                                  : std::string())
                : "O cancelamento foi enviado ao ambiente nacional, mas o banco de dados nao gravou o resultado.";
        // Thrown as a plain runtime error, so the outer handler for database errors does not catch
        // it and replace this text with its general one.
        throw std::runtime_error(registrado +
                                 " Quando o banco de dados voltar, use \"Consultar status\" nesta NFS-e: o programa "
                                 "confere o evento de cancelamento no ambiente nacional e o registra.\r\nDetalhe: " +
                                 std::string(e.what()));
    }
} catch (const EDatabaseError& e) {
    throw ErroDeBancoExplicado(e, "o cancelamento");
}

TNFSeResultadoCancelamento TNFSeDocumentoService::RegistrarCancelamento(TNFSeDocumentoRepository& docs,
                                                                        const TNFSeDocumentoDB& doc,
                                                                        const TNFSeConfigDB& config,
                                                                        const std::string& AMotivo,
                                                                        TNFSeResultadoCancelamento resultado) {
    // The result is this method's own copy, so its outcome, code and message can be corrected
    // below before it is logged and returned.
    const int AIdNFSeDocumento = doc.IdNFSeDocumento;
    switch (resultado.Desfecho) {
        case TNFSeDesfechoCancelamento::Cancelada:
            docs.MarcarCancelada(AIdNFSeDocumento, resultado.ProtocoloCancelamento, AMotivo, resultado.XmlRetorno);
            return resultado;
        // Nothing went out, so neither the document nor its event log is touched.
        case TNFSeDesfechoCancelamento::NaoEnviado:
            return resultado;
        case TNFSeDesfechoCancelamento::Recusado:
        case TNFSeDesfechoCancelamento::Desconhecido: {
            // A lost answer, or "already registered": the cancellation event itself settles it.
            TNFSeResultadoCancelamento conferido;
            // When the event is found, the document is already marked and the event logged by that
            // call; writing the refusal as well would contradict them.
            if (ConferirCancelamento(docs, doc, config, AMotivo, conferido)) return conferido;
            // Example: the answer was lost (Desconhecido) and the event query says there is none
            // (NaoEnviado), so the outcome becomes NaoEnviado. A plain refusal keeps Recusado.
            if (resultado.Desfecho == TNFSeDesfechoCancelamento::Desconhecido &&
                conferido.Desfecho == TNFSeDesfechoCancelamento::NaoEnviado) {
                // The environment answered that it holds no such event: the cancellation did not take effect.
                resultado.Desfecho = TNFSeDesfechoCancelamento::NaoEnviado;
            }
            // Without this the case would be logged as an ordinary refusal, and the next attempt
            // would send again without asking for the event first.
            if (resultado.NotaJaCancelada && conferido.Desfecho == TNFSeDesfechoCancelamento::Desconhecido) {
                // "Already cancelled" and its event could not be asked: maybe by this very request,
                // whose answer was lost before. The event settles it before anything is sent again.
                resultado.Desfecho = TNFSeDesfechoCancelamento::Desconhecido;
                resultado.CodigoErro = kCancelamentoSemDesfecho;
                resultado.Mensagem = "O ambiente nacional informou que a NFS-e ja esta cancelada, mas o evento de "
                                     "cancelamento nao pode ser consultado. O programa consulta esse evento antes de "
                                     "qualquer novo envio.\r\n" +
                                     resultado.Mensagem;
            }
            // The status logged is the document's current one, since nothing was cancelled. An
            // outcome still unknown is logged under its own code, the others under the engine's
            // error code: a refusal with no event found keeps the code of the refusal.
            docs.RegistrarEvento(AIdNFSeDocumento, "CANCELAMENTO", doc.Status,
                                 resultado.Desfecho == TNFSeDesfechoCancelamento::Desconhecido
                                     ? kCancelamentoSemDesfecho
                                     : resultado.CodigoErro,
                                 resultado.Mensagem, resultado.XmlRetorno);
            return resultado;
        }
    }
    // The four cases above all return, so this is reached only by a value outside them.
    return resultado;
}

// AResultado is filled on both normal returns. On false its outcome tells the callers whether a
// new request may go out (NaoEnviado) or must wait (Desconhecido).
bool TNFSeDocumentoService::ConferirCancelamento(TNFSeDocumentoRepository& docs, const TNFSeDocumentoDB& doc,
                                                const TNFSeConfigDB& config, const std::string& AMotivo,
                                                TNFSeResultadoCancelamento& AResultado) {
    TNFSeConsultaEvento evento = TNFSeConsultaEvento::Empty();
    evento.ChaveAcesso = doc.ChaveNFSe;
    evento.TipoEvento = std::to_string(kEventoCancelamento);
    TNFSeResultadoConsultaEvento e;
    // Only the engine's call is guarded: an exception from it becomes a failed query, while a
    // database error further down still reaches the caller.
    try {
        e = FModulo->ConsultarEvento(config.Config, evento);
    } catch (const std::exception& ex) {
        e = TNFSeResultadoConsultaEvento::Falha("EXCEPTION", ex.what());
    }
    // A found event of another type does not prove this cancellation and is handled as not found.
    if (!e.EventoEncontrado || e.CodigoTipoEvento != kEventoCancelamento) {
        // Asked and answered "no such event": nothing took effect. No answer: still unknown.
        AResultado = TNFSeResultadoCancelamento::Falha(e.Sucesso ? "CANCELAMENTO_NAO_REGISTRADO"
                                                                 : kCancelamentoSemDesfecho,
                                                       e.Mensagem);
        // The outcome is set by hand because it depends on whether the query was answered, which
        // the error code and message passed above do not settle.
        AResultado.Desfecho =
            e.Sucesso ? TNFSeDesfechoCancelamento::NaoEnviado : TNFSeDesfechoCancelamento::Desconhecido;
        return false;
    }
    // The document is marked and the event logged before AResultado says so; if either write
    // throws, the caller is not left with a confirmed result.
    docs.MarcarCancelada(doc.IdNFSeDocumento, e.IdEvento, AMotivo, e.XmlRetorno);
    docs.RegistrarEvento(doc.IdNFSeDocumento, GrupoEvento(e.CodigoTipoEvento), "CANCELADA",
                         std::to_string(e.CodigoTipoEvento),
                         "Cancelamento confirmado pelo evento registrado no Ambiente Nacional.", e.XmlRetorno);
    AResultado = TNFSeResultadoCancelamento::Ok();
    AResultado.Mensagem = "Cancelamento confirmado pelo evento registrado no Ambiente Nacional.";
    // With no direct answer to take a protocol from, the event's id serves as one, the same value
    // that was just stored.
    AResultado.ProtocoloCancelamento = e.IdEvento;
    AResultado.ChaveNFSe = doc.ChaveNFSe;
    AResultado.XmlRetorno = e.XmlRetorno;
    return true;
}

TNFSeResultadoConsultaEvento TNFSeDocumentoService::ConsultarEvento(int AIdNFSeDocumento,
                                                                    const std::string& ATipoEvento,
                                                                    int ANumeroSequencial) try {
    TNFSeDocumentoRepository docs(FConnection);
    const TNFSeDocumentoDB doc = CarregarDocumento(docs, AIdNFSeDocumento);
    // The events are asked for by the note's key, so a document without one cannot be queried,
    // whatever its status.
    if (Trim(doc.ChaveNFSe).empty())
        throw std::runtime_error(
            "Esta NFS-e ainda nao tem chave de acesso registrada (a prefeitura pode nao ter confirmado a emissao "
            "ainda) - nao e possivel consultar eventos no Padrao Nacional sem ela.");
    const TNFSeConfigDB config = CarregarConfigAtiva(FConnection);

    TNFSeConsultaEvento pedido = TNFSeConsultaEvento::Empty();
    pedido.ChaveAcesso = doc.ChaveNFSe;
    pedido.TipoEvento = ATipoEvento;
    pedido.NumeroSequencial = ANumeroSequencial;
    ExigirValido(ValidarConsultaEvento(pedido));

    const TNFSeResultadoConsultaEvento resultado = FModulo->ConsultarEvento(config.Config, pedido);
    // A found event is applied as well as shown, so looking one up can cancel the document or undo
    // its cancellation. When none is found, the store is left as it was.
    if (resultado.EventoEncontrado) RegistrarEventoEncontrado(docs, doc, resultado);
    return resultado;
} catch (const EDatabaseError& e) {
    throw ErroDeBancoExplicado(e, "a consulta do evento");
}

bool TNFSeDocumentoService::GerarPDFSituacao(int AIdNFSeDocumento, std::vector<std::uint8_t>& APdf,
                                             std::string& AErro) {
    // Cleared first because the caller reads false in two ways: with AErro empty no watermark
    // applies, and with text in it one was due but could not be made.
    APdf.clear();
    AErro.clear();
    TNFSeDocumentoRepository docs(FConnection);
    TNFSeDocumentoDB doc;
    // Loaded without the helper that throws, so that a missing document ends up in AErro.
    if (!docs.Carregar(AIdNFSeDocumento, doc)) {
        AErro = fmt::format("Documento {} nao encontrado.", AIdNFSeDocumento);
        return false;
    }
    const std::string status = Trim(doc.Status);
    const bool cancelada = SameText(status, "CANCELADA");
    const bool substituida = SameText(status, "SUBSTITUIDA");
    // The ordinary case, such as an authorised note: no mark is due, and AErro stays empty so that
    // CarregarPDF shows no warning.
    if (!cancelada && !substituida) return false;

    std::string xml;
    if (!docs.CarregarXMLNFSe(AIdNFSeDocumento, xml)) {
        AErro = "XML da NFS-e nao encontrado para gerar o PDF com marca d'agua.";
        return false;
    }
    TNFSeConfigRepository configs(FConnection);
    TNFSeConfigDB config;
    if (!configs.CarregarAtiva(config)) {
        AErro = kConfigAusente;
        return false;
    }
    try {
        return FModulo->GerarPDF(config.Config, xml, cancelada, substituida, APdf, AErro);
    } catch (const std::exception& e) {
        // Whatever the engine had written before it threw is dropped, so a partial PDF is not
        // handed over.
        APdf.clear();
        AErro = e.what();
        return false;
    }
}

bool TNFSeDocumentoService::CarregarPDF(int AIdNFSeDocumento, std::vector<std::uint8_t>& ABytes,
                                        std::string& AArquivoPDF, bool& AMarcaDagua, std::string& AAvisoMarcaDagua) {
    // The outputs are reset first, since some paths below leave them unset and the caller must not
    // see values from an earlier call.
    ABytes.clear();
    AArquivoPDF.clear();
    AMarcaDagua = false;
    AAvisoMarcaDagua.clear();

    std::vector<std::uint8_t> pdf;
    std::string erro;
    if (GerarPDFSituacao(AIdNFSeDocumento, pdf, erro)) {
        ABytes = std::move(pdf);
        AMarcaDagua = true;
        // The copy kept in the PDF folder is the one a user finds later: it gets the mark too.
        std::vector<std::uint8_t> guardado;
        std::string arquivo;
        TNFSeDocumentoRepository docs(FConnection);
        // The stored copy is looked up for its path. The file is replaced only if it still exists;
        // a missing one is not created again.
        if (docs.CarregarPDF(AIdNFSeDocumento, guardado, arquivo) && !arquivo.empty() && FileExists(arquivo)) {
            try {
                // A failed write costs only the copy on disk: the marked bytes are still returned,
                // AArquivoPDF stays empty and the warning names the file.
                WriteFileBytes(arquivo, std::span<const std::uint8_t>(ABytes));
                AArquivoPDF = arquivo;
            } catch (const std::exception& e) {
                AAvisoMarcaDagua = "PDF com marca d'agua nao gravado em " + arquivo + ": " + e.what();
            }
        }
        return true;
    }
    // Warns only when a mark was due and failed; a note that needs none passes in silence.
    if (!erro.empty()) AAvisoMarcaDagua = "PDF sem marca d'agua: " + erro;
    TNFSeDocumentoRepository docs(FConnection);
    // The stored PDF is returned as it is, with AMarcaDagua still false, and the repository's
    // answer tells whether there was one.
    return docs.CarregarPDF(AIdNFSeDocumento, ABytes, AArquivoPDF);
}

}  // namespace talvane
