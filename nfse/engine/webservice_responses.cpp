/*
 * Returns response objects to their starting values so that one object can serve several calls.
 * Each derived Clear runs the base Clear first and then sets its own fields, along with those
 * whose starting value differs from the base's. The base reset is partial, so a type that must not
 * carry over a surviving field empties it itself. One small predicate decides whether a
 * cancellation record counts as a cancellation.
 */
#include "nfse/engine/webservice_responses.h"

#include "platform/text.h"

namespace talvane {

// Anything filled in before this call, such as NumeroLote or Protocolo, is lost, so set such
// fields after Clear and copy results or envelopes out before it.
void TNFSeWebserviceResponse::Clear() {
    Comunicacao = TComunicacao::NaoHouve;
    Situacao.clear();
    DescSituacao.clear();
    NumeroLote.clear();
    Sucesso = false;
    DataCanc = 0;
    SucessoCanc = false;
    NumeroNota.clear();
    SerieNota.clear();
    Data = 0;
    idNota.clear();
    idRps.clear();
    Link.clear();
    Protocolo.clear();
    NumeroRps.clear();
    SerieRps.clear();
    idEvento.clear();
    tpEvento = TtpEvento::teCancelamento;
    nSeqEvento = 0;
    HtmlRetorno.clear();
    Erros.Clear();
    Alertas.Clear();
    Resumos.Clear();
    EnvelopeEnvio.clear();
    EnvelopeRetorno.clear();
    ArquivoEnvio.clear();
    ArquivoRetorno.clear();
    // LinkVerificacao, Status, CodigoVerificacao, NumNotaSubstituidora, PathNome and the trace
    // fields survive: callers read them across calls.
}

void TNFSeEmiteResponse::Clear() {
    TNFSeWebserviceResponse::Clear();
    MaxRps = 0;
    MinRps = 0;
    ModoEnvio = TmodoEnvio::meLoteAssincrono;
    // The base Clear keeps CodigoVerificacao, so without this line the code of an earlier emission
    // would remain.
    CodigoVerificacao.clear();
    NomeArq.clear();
    NFSeConferida = false;
}

void TNFSeConsultaSituacaoResponse::Clear() {
    TNFSeWebserviceResponse::Clear();
    NumeroLote.clear();
    Situacao.clear();
    Protocolo.clear();
    // Must follow the base Clear, which sets teCancelamento; here the starting state is no event
    // type.
    tpEvento = TtpEvento::teNenhum;
}

void TNFSeConsultaLoteRpsResponse::Clear() {
    TNFSeWebserviceResponse::Clear();
    NumeroLote.clear();
    Protocolo.clear();
    Situacao.clear();
    CodigoVerificacao.clear();
}

// Needs both a date and a reason: DataHora 45000.5 with an empty Motivo gives false, as does a
// reason with DataHora 0.
bool respostas::TNFSeCancelamento::Cancelada() const { return DataHora > 0 && !Trim(Motivo).empty(); }

void TNFSeConsultaNFSeporRpsResponse::Clear() {
    TNFSeWebserviceResponse::Clear();
    NumeroRps.clear();
    SerieRps.clear();
    TipoRps.clear();
    CodigoVerificacao.clear();
    // Names the base's member, which the base Clear leaves untouched, so the number from an
    // earlier query does not stay behind.
    TNFSeWebserviceResponse::NumNotaSubstituidora.clear();
    CNPJCPFTomador.clear();
    Cancelamento = respostas::TNFSeCancelamento{};
    InfConsultaNFSe = TInfConsultaNFSe{};
}

void TNFSeConsultaNFSeResponse::Clear() {
    TNFSeWebserviceResponse::Clear();
    InfConsultaNFSe = TInfConsultaNFSe{};
    Metodo = TMetodo::tmConsultarNFSe;
}

void TNFSeConsultaLinkNFSeResponse::Clear() {
    TNFSeWebserviceResponse::Clear();
    Metodo = TMetodo::tmConsultarLinkNFSe;
    InfConsultaLinkNFSe = TInfConsultaLinkNFSe{};
}

void TNFSeCancelaNFSeResponse::Clear() {
    TNFSeWebserviceResponse::Clear();
    InfCancelamento = TInfCancelamento{};
    // Destroys the previous object and installs a new one, so the pointer is non-null after Clear,
    // but references taken from the old object dangle.
    FRetCancelamento = std::make_unique<TRetCancelamento>();
}

void TNFSeGerarTokenResponse::Clear() {
    TNFSeWebserviceResponse::Clear();
    Token.clear();
    DataExpiracao = 0;
}

void TNFSeEnviarEventoResponse::Clear() {
    TNFSeWebserviceResponse::Clear();
    Token.clear();
    DataExpiracao = 0;
}

void TNFSeConsultarEventoResponse::Clear() {
    TNFSeWebserviceResponse::Clear();
    ChaveNFSe.clear();
    tpEvento = TtpEvento::teNenhum;
    nSeqEvento = 0;
}

void TNFSeConsultarDFeResponse::Clear() {
    TNFSeWebserviceResponse::Clear();
    // Starts at -1, not 0, which keeps an NSU of 0 distinct from the cleared state.
    NSU = -1;
    ChaveNFSe.clear();
    Cnpj.clear();
}

void TNFSeConsultarParamResponse::Clear() {
    TNFSeWebserviceResponse::Clear();
    tpParamMunic = TParamMunic::pmConvenio;
    CodigoMunicipio = 0;
    CodigoServico.clear();
    Competencia = 0;
    NumeroBeneficio.clear();
    Parametros.clear();
    // 0 matches what StatusRetorno reports when no answer arrived.
    StatusHttp = 0;
    CorpoJson = false;
    RetryAfter.clear();
}

void TNFSeConsultarSeqRpsResponse::Clear() {
    TNFSeWebserviceResponse::Clear();
    CodCid.clear();
    IMPrestador.clear();
    CPFCNPJRemetente.clear();
    NroUltimoRps = 0;
}

void TNFSeObterDANFSEResponse::Clear() {
    TNFSeWebserviceResponse::Clear();
    Metodo = TMetodo::tmObterDANFSE;
    ChaveNFSe.clear();
}

}  // namespace talvane
