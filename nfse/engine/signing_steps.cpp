// The signing step of every message kind: the response's ArquivoEnvio is signed in place when the
// provider's flag for that kind is set. A failure is an error of the response, never an exception,
// and leaves the text unsigned.
#include <exception>

#include "infra/ssl.h"
#include "infra/xml_signature.h"
#include "nfse/engine/provider_base.h"

namespace talvane {

// The name of the attribute that identifies the signed element. Both the lookup of the reference
// and the signature use this one result, so they cannot disagree about it.
std::string TNorqNFSeXProvider::AtributoId() const {
    return FConfigAssinar.IncluirURI ? FConfigGeral.Identificador : std::string("ID");
}

// Builds the Id attribute for the signature element, or nothing when no value is configured. With
// "Ass_" configured and a reference of "L1" the result is Id="Ass_L1" with a space in front, ready
// to stand inside a start tag. The lookup of the reference can throw, and both callers catch that.
std::string TNorqNFSeXProvider::AtributoIdAssinatura(const std::string& XML, const std::string& DocElemento,
                                                     const std::string& IdAttr) {
    if (FConfigAssinar.IdSignatureValue.empty()) return {};
    return " Id=\"" + FConfigAssinar.IdSignatureValue + LocalizarIdReferencia(XML, DocElemento, IdAttr) + "\"";
}

// The certificate is checked against the issuer's CNPJ first, so an exception from that check
// means that nothing gets signed.
std::string TNorqNFSeXProvider::AssinarComoEmitente(const std::string& Xml, const std::string& DocElemento,
                                                    const std::string& InfElemento, const std::string& IdAttr,
                                                    const std::string& IdSignatureValue) {
    FAOwner.SSL().ValidarCNPJCertificado(FAOwner.ConfiguracaoNFSe().EmitenteCNPJ);
    return FAOwner.SSL().Assinar(Xml, DocElemento, InfElemento, "", "", "", IdAttr, IdSignatureValue);
}

// Turns a signing failure into the error X801, which makes ExecutarServico stop before the schema
// check and the exchange.
void TNorqNFSeXProvider::Assinar(TNFSeWebserviceResponse& Response, const std::string& DocElemento,
                                 const std::string& InfElemento, const std::string& IdAttr,
                                 const std::string& IdSignatureValue) {
    try {
        // The assignment happens after signing has returned, so an exception leaves ArquivoEnvio
        // as it was.
        Response.ArquivoEnvio = AssinarComoEmitente(Response.ArquivoEnvio, DocElemento, InfElemento, IdAttr, IdSignatureValue);
    } catch (const std::exception& e) {
        auto& erro = Response.Erros.New();
        erro.Codigo = "X801";
        erro.Descricao = std::string("Erro ao Assinar: ") + e.what();
    }
}

// The common path of the signing steps, except for EmiteAssinar. With the flag off, the message
// goes on unsigned and without an error, since many providers want no signature for some kinds.
void TNorqNFSeXProvider::AssinarMensagem(bool Flag, const TDocElement& Elemento, TNFSeWebserviceResponse& Response) {
    if (!Flag) return;
    const std::string A = AtributoId();
    // The colon belongs to the prefix, so an empty prefix adds nothing: "ns" and "Lote" give
    // "ns:Lote", while no prefix gives "Lote".
    const std::string P = FConfigMsgDados.Prefixo.empty() ? "" : FConfigMsgDados.Prefixo + ":";
    std::string V;
    // The lookup runs before Assinar and outside its try block, so it needs its own handler to
    // report the same X801 instead of throwing.
    try {
        V = AtributoIdAssinatura(Response.ArquivoEnvio, Elemento.DocElemento, A);
    } catch (const std::exception& e) {
        auto& erro = Response.Erros.New();
        erro.Codigo = "X801";
        erro.Descricao = std::string("Erro ao Assinar: ") + e.what();
        return;
    }
    // Only the outer element gets the prefix here. InfElemento goes as configured, and the Id
    // lookup above used the outer name without a prefix.
    Assinar(Response, P + Elemento.DocElemento, Elemento.InfElemento, A, V);
}

// Emission has its own path because the flag, the element and the prefix of the inner element all
// depend on the mode. ModoEnvio must already be resolved, as Emite and GeraLote do before calling
// it.
void TNorqNFSeXProvider::EmiteAssinar(TNFSeEmiteResponse& Response) {
    const TNorqNFSeXServicosDispobilizados& sd = FConfigGeral.ServicosDisponibilizados;
    const TmodoEnvio modo = Response.ModoEnvio;
    // A mode that the provider does not offer is left unsigned without an error. Other values,
    // such as meAutomatico, pass through and are treated below like a single invoice, matching the
    // default of ModoDeEnvio.
    switch (modo) {
        case TmodoEnvio::meTeste:
            if (!sd.TestarEnvio) return;
            break;
        case TmodoEnvio::meLoteSincrono:
            if (!sd.EnviarLoteSincrono) return;
            break;
        case TmodoEnvio::meLoteAssincrono:
            if (!sd.EnviarLoteAssincrono) return;
            break;
        case TmodoEnvio::meUnitario:
            if (!sd.EnviarUnitario) return;
            break;
        default: break;
    }
    const bool lote = modo == TmodoEnvio::meLoteAssincrono || modo == TmodoEnvio::meLoteSincrono ||
                      modo == TmodoEnvio::meTeste;
    // The two batch modes and the test share the LoteRps flag; the rest follow LoteGerarNFSe.
    if (!(lote ? FConfigAssinar.LoteRps : FConfigAssinar.LoteGerarNFSe)) return;

    const std::string A = AtributoId();
    const std::string P = FConfigMsgDados.Prefixo.empty() ? "" : FConfigMsgDados.Prefixo + ":";
    const std::string T = FConfigMsgDados.PrefixoTS.empty() ? "" : FConfigMsgDados.PrefixoTS + ":";

    // Set in each branch below, so it is not null when used.
    const TDocElement* e = nullptr;
    std::string inf;
    // The inner name is prefixed differently in each branch. With Prefixo "a" and PrefixoTS "b",
    // an inner element X is sought as "X" for the asynchronous batch and the test, "a:X" for the
    // synchronous batch and "b:X" for the rest. The signature finds its element by this text, so
    // the forms are not interchangeable.
    if (modo == TmodoEnvio::meLoteAssincrono || modo == TmodoEnvio::meTeste) {
        e = &FConfigMsgDados.LoteRps;
        inf = e->InfElemento;
    } else if (modo == TmodoEnvio::meLoteSincrono) {
        e = &FConfigMsgDados.LoteRpsSincrono;
        inf = P + e->InfElemento;
    } else {
        e = &FConfigMsgDados.GerarNFSe;
        inf = T + e->InfElemento;
    }
    std::string V;
    try {
        V = AtributoIdAssinatura(Response.ArquivoEnvio, e->DocElemento, A);
    } catch (const std::exception& ex) {
        auto& erro = Response.Erros.New();
        erro.Codigo = "X801";
        erro.Descricao = std::string("Erro ao Assinar: ") + ex.what();
        return;
    }
    // The outer element takes the message prefix in every mode, unlike the inner one.
    Assinar(Response, P + e->DocElemento, inf, A, V);
}

// This and the similar steps below pair a flag of FConfigAssinar with the element of the same name
// in FConfigMsgDados. The two must stay matched, or one kind's flag would decide over another
// kind's element.
void TNorqNFSeXProvider::ConsultaSituacaoAssinar(TNFSeConsultaSituacaoResponse& Response) {
    AssinarMensagem(FConfigAssinar.ConsultarSituacao, FConfigMsgDados.ConsultarSituacao, Response);
}

void TNorqNFSeXProvider::ConsultaLoteRpsAssinar(TNFSeConsultaLoteRpsResponse& Response) {
    AssinarMensagem(FConfigAssinar.ConsultarLote, FConfigMsgDados.ConsultarLote, Response);
}

void TNorqNFSeXProvider::ConsultaNFSeporRpsAssinar(TNFSeConsultaNFSeporRpsResponse& Response) {
    AssinarMensagem(FConfigAssinar.ConsultarNFSeRps, FConfigMsgDados.ConsultarNFSeRps, Response);
}

// Chooses by tpConsulta and not by Metodo, so the preparation must have set the kind already; the
// operation in ConsultaNFSe writes it again only later.
void TNorqNFSeXProvider::ConsultaNFSeAssinar(TNFSeConsultaNFSeResponse& Response) {
    switch (Response.InfConsultaNFSe.tpConsulta) {
        // A query by period is signed with the settings of the query by range.
        case TtpConsulta::tcPorFaixa:
        case TtpConsulta::tcPorPeriodo:
            AssinarMensagem(FConfigAssinar.ConsultarNFSePorFaixa, FConfigMsgDados.ConsultarNFSePorFaixa, Response);
            break;
        case TtpConsulta::tcServicoPrestado:
            AssinarMensagem(FConfigAssinar.ConsultarNFSeServicoPrestado, FConfigMsgDados.ConsultarNFSeServicoPrestado,
                            Response);
            break;
        case TtpConsulta::tcServicoTomado:
            AssinarMensagem(FConfigAssinar.ConsultarNFSeServicoTomado, FConfigMsgDados.ConsultarNFSeServicoTomado,
                            Response);
            break;
        // Takes the queries by number and by key, which share one flag and one element.
        default: AssinarMensagem(FConfigAssinar.ConsultarNFSe, FConfigMsgDados.ConsultarNFSe, Response); break;
    }
}

void TNorqNFSeXProvider::ConsultaLinkNFSeAssinar(TNFSeConsultaLinkNFSeResponse& Response) {
    AssinarMensagem(FConfigAssinar.ConsultarLinkNFSe, FConfigMsgDados.ConsultarLinkNFSe, Response);
}

// Also called by SubstituiNFSe on its scratch response, so the cancellation inside a substitution
// follows the same flag as a plain one.
void TNorqNFSeXProvider::CancelaNFSeAssinar(TNFSeCancelaNFSeResponse& Response) {
    AssinarMensagem(FConfigAssinar.CancelarNFSe, FConfigMsgDados.CancelarNFSe, Response);
}

void TNorqNFSeXProvider::SubstituiNFSeAssinar(TNFSeSubstituiNFSeResponse& Response) {
    AssinarMensagem(FConfigAssinar.SubstituirNFSe, FConfigMsgDados.SubstituirNFSe, Response);
}

void TNorqNFSeXProvider::GerarTokenAssinar(TNFSeGerarTokenResponse& Response) {
    AssinarMensagem(FConfigAssinar.GerarToken, FConfigMsgDados.GerarToken, Response);
}

void TNorqNFSeXProvider::EnviarEventoAssinar(TNFSeEnviarEventoResponse& Response) {
    AssinarMensagem(FConfigAssinar.EnviarEvento, FConfigMsgDados.EnviarEvento, Response);
}

void TNorqNFSeXProvider::ConsultarEventoAssinar(TNFSeConsultarEventoResponse& Response) {
    AssinarMensagem(FConfigAssinar.ConsultarEvento, FConfigMsgDados.ConsultarEvento, Response);
}

void TNorqNFSeXProvider::ConsultarDFeAssinar(TNFSeConsultarDFeResponse& Response) {
    AssinarMensagem(FConfigAssinar.ConsultarDFe, FConfigMsgDados.ConsultarDFe, Response);
}

void TNorqNFSeXProvider::ConsultarParamAssinar(TNFSeConsultarParamResponse& Response) {
    AssinarMensagem(FConfigAssinar.ConsultarParam, FConfigMsgDados.ConsultarParam, Response);
}

void TNorqNFSeXProvider::ConsultarSeqRpsAssinar(TNFSeConsultarSeqRpsResponse& Response) {
    AssinarMensagem(FConfigAssinar.ConsultarSeqRps, FConfigMsgDados.ConsultarSeqRps, Response);
}

void TNorqNFSeXProvider::ObterDANFSEAssinar(TNFSeObterDANFSEResponse& Response) {
    AssinarMensagem(FConfigAssinar.ObterDANFSE, FConfigMsgDados.ObterDANFSE, Response);
}

}  // namespace talvane
