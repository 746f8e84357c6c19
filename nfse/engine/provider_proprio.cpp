/*
 * Supplies the base behaviour of providers that have a layout of their own. For emission and
 * substitution it checks the request, turns the notes into XML, signs them when configured, and
 * hands the pieces to a Mensagem method that a derived provider overrides to write the final
 * request. The NFS-e consultation is routed by its kind to separate Preparar, Assinar and Resposta
 * steps, while services a derived provider does not implement stop in their Preparar step.
 * Problems with the request data are collected in the response's error list, whereas a service
 * without an implementation raises an exception.
 */
#include "nfse/engine/provider_proprio.h"

#include "infra/exceptions.h"
#include "infra/ssl.h"
#include "nfse/model/notas_fiscais.h"
#include "platform/text.h"

namespace talvane {

namespace {

// Records a problem without interrupting the flow, so several can be reported together. Callers
// that must stop test Erros.Count() themselves.
void AdicionarErro(TNFSeWebserviceResponse& R, const char* codigo, const std::string& descricao) {
    auto& e = R.Erros.New();
    e.Codigo = codigo;
    e.Descricao = descricao;
}

// For a consultation kind that has no route. Unlike NaoImplementado it does not throw, so the
// caller's flow continues with the error in the response.
void ErroX001(TNFSeWebserviceResponse& R) { AdicionarErro(R, "X001", "Serviço não implementado pelo Provedor."); }

}  // namespace

// The status goes back to idle before the throw, because the exception skips whatever the calling
// step would have done afterwards.
void TNorqNFSeProviderProprio::NaoImplementado(const std::string& ANome) {
    FAOwner.SetStatus(TStatusNorqNFSe::stNFSeIdle);
    throw ENorqDFeException("Serviço " + ANome + " não implementado para este provedor.");
}

// The inherited defaults are applied first so that they cannot replace the layout chosen here. A
// derived provider that overrides this should keep that order for its own values.
void TNorqNFSeProviderProprio::AplicarPadroes() {
    TNorqNFSeXProvider::AplicarPadroes();
    FConfigGeral.Layout = TLayout::loProprio;
}

// A version change has no effect at this level, and SuportaVersao accepts whatever version it is
// given; a provider with version-dependent behaviour has to override them.
void TNorqNFSeProviderProprio::AlteraVersao(TVersaoNFSe) {}

bool TNorqNFSeProviderProprio::SuportaVersao(TVersaoNFSe) { return true; }

// Replaces each line break with the given text, whichever convention wrote it: "a\r\nb\n\nc" with
// ";" becomes "a;b;;c". An empty substitute removes the breaks.
std::string TNorqNFSeProviderProprio::SubstituirQuebrasDeLinha(const std::string& ATexto,
                                                              const std::string& ASubstituto) {
    // Empty text, or text of only spaces and tabs, holds no break and is returned unchanged. A
    // text made of breaks does not stop here, since "\r" and "\n" are outside the searched set.
    if (ATexto.find_first_not_of(" \t") == std::string::npos) return ATexto;
    std::string r;
    r.reserve(ATexto.size());
    for (std::size_t i = 0; i < ATexto.size(); ++i) {
        const char c = ATexto[i];
        if (c == '\r') {
            // The "\n" of a "\r\n" pair is skipped so that the pair counts as one break. The
            // bounds test comes first, for a "\r" that ends the text.
            if (i + 1 < ATexto.size() && ATexto[i + 1] == '\n') ++i;
            r += ASubstituto;
        } else if (c == '\n') {
            r += ASubstituto;
        } else {
            r += c;
        }
    }
    return r;
}

// Adds no messages; the reply's message list has no common form at this level, so reading it is
// left to an override.
void TNorqNFSeProviderProprio::LerListaMensagens(const TNorqXmlNode*, TNFSeWebserviceResponse&, const std::string&,
                                                 const std::string&) {}

// ---- emission and substitution -------------------------------------------------------------------

void TNorqNFSeProviderProprio::MontarNamespaces(const TDocElement& Elemento, const TDocElement& Comparado,
                                                std::string& NameSpace, std::string& Prefixo1,
                                                std::string& Prefixo2) {
    // Builds the namespace declarations for the request's root and the prefixes for its tags. With
    // Prefixo "a", PrefixoTS "b", element namespace "urn:x", RPS namespace "urn:y" and Comparado
    // in "urn:x", NameSpace becomes xmlns:a="urn:x" xmlns:b="urn:y", each with a leading space,
    // Prefixo1 is "a:" and Prefixo2 is "b:". The outputs are cleared first because the second part
    // appends to NameSpace.
    const TConfigMsgDados& m = FConfigMsgDados;
    NameSpace.clear();
    Prefixo1.clear();
    Prefixo2.clear();
    // Prefixo1 stays empty when the element has no namespace, even if Prefixo is configured, since
    // a prefix without its declaration would be invalid XML.
    if (!Elemento.xmlns.empty()) {
        if (!m.Prefixo.empty()) {
            NameSpace = " xmlns:" + m.Prefixo + "=\"" + Elemento.xmlns + "\"";
            Prefixo1 = m.Prefixo + ":";
        } else {
            NameSpace = " xmlns=\"" + Elemento.xmlns + "\"";
        }
    }
    if (!m.XmlRps.xmlns.empty()) {
        // The RPS namespace is declared only when it differs from Comparado's and at least one
        // prefix is configured. With neither prefix, the element already takes the default xmlns,
        // and a second one on the same tag would be a duplicate attribute.
        if (m.XmlRps.xmlns != Comparado.xmlns && (!m.Prefixo.empty() || !m.PrefixoTS.empty())) {
            if (!m.PrefixoTS.empty()) {
                NameSpace += " xmlns:" + m.PrefixoTS + "=\"" + m.XmlRps.xmlns + "\"";
                Prefixo2 = m.PrefixoTS + ":";
            } else {
                // Only Prefixo is configured in this branch, so the element's namespace was
                // declared with it and the default xmlns is still free for the RPS.
                NameSpace += " xmlns=\"" + m.XmlRps.xmlns + "\"";
            }
        } else if (!m.PrefixoTS.empty()) {
            // No further declaration is added when the namespaces are equal, but the RPS tags
            // still carry their prefix.
            Prefixo2 = m.PrefixoTS + ":";
        }
    }
}

// Produces one note's XML fragment for the request: generate, normalise, sign if asked, save, then
// wrap. The note itself keeps the full XML with its declaration in XmlRps; the returned text is
// the wrapped copy without it.
std::string TNorqNFSeProviderProprio::PrepararRps(TNotaFiscal& Nota, bool AssinarRps, const std::string& Prefixo2,
                                                  TNFSeWebserviceResponse& Response) {
    Nota.GerarXML();
    // Breaks are removed before signing because whitespace inside a signed element is part of its
    // digest, so removing them afterwards would invalidate the signature.
    Nota.XmlRps = SubstituirQuebrasDeLinha(ComDeclaracaoUTF8(Nota.XmlRps), "");
    if (AssinarRps) {
        const std::string A = AtributoId();
        const std::string P = FConfigMsgDados.Prefixo.empty() ? "" : FConfigMsgDados.Prefixo + ":";
        // XmlRps is assigned only when signing succeeds. On an exception it keeps the unsigned
        // XML, X801 is recorded, and the saving and wrapping below still run, so the caller must
        // look at the response's errors before using the result.
        try {
            const std::string V = AtributoIdAssinatura(Nota.XmlRps, FConfigMsgDados.XmlRps.DocElemento, A);
            Nota.XmlRps = AssinarComoEmitente(Nota.XmlRps, P + FConfigMsgDados.XmlRps.DocElemento,
                                              Prefixo2 + FConfigMsgDados.XmlRps.InfElemento, A, V);
        } catch (const std::exception& e) {
            AdicionarErro(Response, "X801", std::string("Erro ao Assinar: ") + e.what());
        }
    }
    // Saved after the signing step so that the stored file matches what goes into the request.
    GuardarArquivoRps(Nota);
    // The declaration is taken off because the fragments are joined inside a larger document, and
    // XML allows a declaration only at the very start.
    return EnvolverRps(RemoverDeclaracaoXml(Nota.XmlRps));
}

// Checks the batch, then assembles the parameters from which EmiteMensagem writes the request. The
// checks collect their errors together, so the user sees them in one go; nothing in the notes is
// changed until they pass.
void TNorqNFSeProviderProprio::EmitePreparar(TNFSeEmiteResponse& Response) {
    TNotasFiscais& notas = FAOwner.NotasFiscais();
    const int n = notas.Count();
    if (Response.NumeroLote.empty()) AdicionarErro(Response, "X111", "Número do Lote não informado.");
    if (n == 0) AdicionarErro(Response, "X002", "Nenhum RPS adicionado ao componente.");
    // The maximum applies in every sending mode: 51 notes against a MaxRps of 50 give X003.
    if (n > Response.MaxRps)
        AdicionarErro(Response, "X003",
                      "Conjunto de RPS transmitidos (máximo de " + std::to_string(Response.MaxRps) + " RPS)" +
                          " excedido. Quantidade atual: " + std::to_string(n));
    // A unit sending is exempt from the minimum. In the other modes an empty list with MinRps 1
    // reports both X002 and X005.
    if (n < Response.MinRps && Response.ModoEnvio != TmodoEnvio::meUnitario)
        AdicionarErro(Response, "X005",
                      "Conjunto de RPS transmitidos (mínimo de " + std::to_string(Response.MinRps) + " RPS)" +
                          ". Quantidade atual: " + std::to_string(n));
    // Errors that were already in the response also stop the preparation here.
    if (Response.Erros.Count() > 0) return;

    // Only notes without a batch number receive the response's; one already set is kept. This
    // precedes PrepararRps because that is where the XML is generated from the note.
    for (int i = 0; i < n; ++i)
        if (notas[i].NFSe().NumeroLote.empty()) notas[i].NFSe().NumeroLote = Response.NumeroLote;

    const TConfigMsgDados& m = FConfigMsgDados;
    // Modes other than synchronous batch and unit, including the automatic and test ones, use the
    // LoteRps element.
    const TDocElement& elemento = Response.ModoEnvio == TmodoEnvio::meLoteSincrono ? m.LoteRpsSincrono
                                  : Response.ModoEnvio == TmodoEnvio::meUnitario   ? m.GerarNFSe
                                                                                   : m.LoteRps;
    std::string nameSpace, prefixo1, prefixo2;
    // The comparison is against LoteRps whatever element was chosen, so in unit mode the RPS
    // namespace is declared on GerarNFSe when it differs from the batch's.
    MontarNamespaces(elemento, m.LoteRps, nameSpace, prefixo1, prefixo2);

    // Two flags govern the signing of notes: Rps for the batch and test modes, RpsGerarNFSe for
    // unit sending. The automatic mode falls under neither, so it does not sign the notes.
    const bool lote = Response.ModoEnvio == TmodoEnvio::meLoteAssincrono ||
                      Response.ModoEnvio == TmodoEnvio::meLoteSincrono || Response.ModoEnvio == TmodoEnvio::meTeste;
    const bool assinar = (FConfigAssinar.Rps && lote) ||
                         (FConfigAssinar.RpsGerarNFSe && Response.ModoEnvio == TmodoEnvio::meUnitario);
    std::string xmlLote;
    // The fragments follow the order of the list. A note that fails to sign adds its own X801 and
    // the loop goes on to the next.
    for (int i = 0; i < n; ++i) xmlLote += PrepararRps(notas[i], assinar, prefixo2, Response);

    TNFSeParamsResponse params;
    params.Xml = SubstituirQuebrasDeLinha(xmlLote, "");
    params.TagEnvio = elemento.DocElemento;
    params.Prefixo = prefixo1;
    params.Prefixo2 = prefixo2;
    params.NameSpace = nameSpace;
    // NameSpace2 repeats the root's declarations only for layouts that ask for them through
    // GerarNSLoteRps; otherwise it stays empty.
    params.NameSpace2 = m.GerarNSLoteRps ? nameSpace : std::string();
    params.IdAttr = AtributoIdLote(Response.NumeroLote);
    // Built with a leading space so that it can be placed straight after a tag name: AtribVerLote
    // "versao" and VersaoDados "1.00" give versao="1.00". Without an attribute name no version is
    // written.
    params.Versao = FConfigWebServices.AtribVerLote.empty()
                        ? std::string()
                        : " " + FConfigWebServices.AtribVerLote + "=\"" + FConfigWebServices.VersaoDados + "\"";
    EmiteMensagem(Response, params);
}

// A substitution is the cancellation request of the old note plus exactly one new RPS. A missing
// cancellation request ends the preparation at once, while the checks on the number of notes are
// collected before the return.
void TNorqNFSeProviderProprio::SubstituiNFSePreparar(TNFSeSubstituiNFSeResponse& Response) {
    if (Response.PedCanc.empty()) {
        AdicionarErro(Response, "X107", "Pedido de Cancelamento não informado.");
        return;
    }
    TNotasFiscais& notas = FAOwner.NotasFiscais();
    const int n = notas.Count();
    if (n == 0) AdicionarErro(Response, "X002", "Nenhum RPS adicionado ao componente.");
    if (n > 1)
        AdicionarErro(Response, "X003",
                      "Conjunto de RPS transmitidos (máximo de 1 RPS) excedido. Quantidade atual: " + std::to_string(n));
    if (Response.Erros.Count() > 0) return;

    const TConfigMsgDados& m = FConfigMsgDados;
    std::string nameSpace, prefixo1, prefixo2;
    // The element is compared with itself, so the RPS namespace is added only when it differs from
    // that of the substitution element.
    MontarNamespaces(m.SubstituirNFSe, m.SubstituirNFSe, nameSpace, prefixo1, prefixo2);

    TNFSeParamsResponse params;
    // The note is generated, signed and saved at this point, before SubstituiNFSeMensagem runs, so
    // these effects remain even if that method raises the not-implemented exception.
    params.Xml = PrepararRps(notas[0], FConfigAssinar.RpsSubstituirNFSe, prefixo2, Response);
    params.TagEnvio = m.SubstituirNFSe.DocElemento;
    params.Prefixo = prefixo1;
    params.Prefixo2 = prefixo2;
    params.NameSpace = nameSpace;
    // Only the digits of the RPS number enter the identifier: Identificador "Id" and number "12-A"
    // give Id="Sub_12", with a leading space. Without a configured Identificador the attribute is
    // left out.
    if (!FConfigGeral.Identificador.empty())
        params.IdAttr = " " + FConfigGeral.Identificador + "=\"Sub_" +
                        DigitsOnly(notas[0].NFSe().IdentificacaoRps.Numero) + "\"";
    SubstituiNFSeMensagem(Response, params);
}

// The empty hooks leave the response as it is, so an emission that reaches this one has no message
// written. Substitution instead raises an exception when its message is not overridden.
void TNorqNFSeProviderProprio::EmiteMensagem(TNFSeEmiteResponse&, TNFSeParamsResponse&) {}
void TNorqNFSeProviderProprio::EmiteResposta(TNFSeEmiteResponse&) {}
void TNorqNFSeProviderProprio::SubstituiNFSeMensagem(TNFSeSubstituiNFSeResponse&, TNFSeParamsResponse&) {
    NaoImplementado("Gerar MSG Dados Substitui NFSe");
}
void TNorqNFSeProviderProprio::SubstituiNFSeResposta(TNFSeSubstituiNFSeResponse&) {}

// ---- the NFS-e consultation by kind --------------------------------------------------------------

void TNorqNFSeProviderProprio::ConsultaNFSePreparar(TNFSeConsultaNFSeResponse& Response) {
    switch (Response.InfConsultaNFSe.tpConsulta) {
        case TtpConsulta::tcPorFaixa:
        case TtpConsulta::tcPorPeriodo:
            Response.Metodo = TMetodo::tmConsultarNFSePorFaixa;
            ConsultaNFSePorFaixaPreparar(Response);
            break;
        case TtpConsulta::tcServicoPrestado:
            Response.Metodo = TMetodo::tmConsultarNFSeServicoPrestado;
            ConsultaNFSeServicoPrestadoPreparar(Response);
            break;
        case TtpConsulta::tcServicoTomado:
            Response.Metodo = TMetodo::tmConsultarNFSeServicoTomado;
            ConsultaNFSeServicoTomadoPreparar(Response);
            break;
        case TtpConsulta::tcPorChave:
            Response.Metodo = TMetodo::tmConsultarNFSePorChave;
            ConsultaNFSePorChavePreparar(Response);
            break;
        case TtpConsulta::tcPorNumero:
            Response.Metodo = TMetodo::tmConsultarNFSe;
            ConsultaNFSePorNumeroPreparar(Response);
            break;
        default:
            Response.Metodo = TMetodo::tmConsultarNFSe;
            ErroX001(Response);
            break;
    }
}

// Follows the same kinds as the preparation, but only the consultation by key has a signing step
// of its own here; the others use the inherited one.
void TNorqNFSeProviderProprio::ConsultaNFSeAssinar(TNFSeConsultaNFSeResponse& Response) {
    switch (Response.InfConsultaNFSe.tpConsulta) {
        case TtpConsulta::tcPorNumero:
        case TtpConsulta::tcPorFaixa:
        case TtpConsulta::tcServicoPrestado:
        case TtpConsulta::tcServicoTomado:
        // The base class is named explicitly because a plain call would dispatch back to this
        // override and recurse without end.
        case TtpConsulta::tcPorPeriodo: TNorqNFSeXProvider::ConsultaNFSeAssinar(Response); break;
        case TtpConsulta::tcPorChave: ConsultaNFSePorChaveAssinar(Response); break;
        default: ErroX001(Response); break;
    }
}

// The kind must be the same one used in the preparation, since it is read again to choose the
// reader. An unknown kind is ignored without a new error.
void TNorqNFSeProviderProprio::ConsultaNFSeResposta(TNFSeConsultaNFSeResponse& Response) {
    switch (Response.InfConsultaNFSe.tpConsulta) {
        case TtpConsulta::tcPorNumero: ConsultaNFSePorNumeroResposta(Response); break;
        case TtpConsulta::tcPorFaixa:
        case TtpConsulta::tcPorPeriodo: ConsultaNFSePorFaixaResposta(Response); break;
        case TtpConsulta::tcServicoPrestado: ConsultaNFSeServicoPrestadoResposta(Response); break;
        case TtpConsulta::tcServicoTomado: ConsultaNFSeServicoTomadoResposta(Response); break;
        case TtpConsulta::tcPorChave: ConsultaNFSePorChaveResposta(Response); break;
        default: break;
    }
}

void TNorqNFSeProviderProprio::ConsultaNFSeMensagem(TNFSeConsultaNFSeResponse&, TNFSeParamsResponse&) {}

// Does nothing unless the configuration asks for this message to be signed. ArquivoEnvio is
// replaced only when signing succeeds; on an exception it keeps the unsigned message and X801 goes
// to the error list.
void TNorqNFSeProviderProprio::ConsultaNFSePorChaveAssinar(TNFSeConsultaNFSeResponse& Response) {
    if (!FConfigAssinar.ConsultarNFSePorChave) return;
    const TDocElement& e = FConfigMsgDados.ConsultarNFSePorChave;
    const std::string A = AtributoId();
    const std::string P = FConfigMsgDados.Prefixo.empty() ? "" : FConfigMsgDados.Prefixo + ":";
    try {
        const std::string V = AtributoIdAssinatura(Response.ArquivoEnvio, e.DocElemento, A);
        Response.ArquivoEnvio = AssinarComoEmitente(Response.ArquivoEnvio, P + e.DocElemento, e.InfElemento, A, V);
    } catch (const std::exception& ex) {
        AdicionarErro(Response, "X801", std::string("Erro ao Assinar: ") + ex.what());
    }
}

// From here on, each consultation kind follows one pattern: Preparar raises the not-implemented
// exception, while Mensagem and Resposta are empty. A provider enables a kind by overriding
// Preparar, and the empty hooks let it skip the parts it does not need.
void TNorqNFSeProviderProprio::ConsultaNFSePorChavePreparar(TNFSeConsultaNFSeResponse&) {
    NaoImplementado("Prepara Consulta NFSe por Chave");
}
void TNorqNFSeProviderProprio::ConsultaNFSePorChaveMensagem(TNFSeConsultaNFSeResponse&, TNFSeParamsResponse&) {}
void TNorqNFSeProviderProprio::ConsultaNFSePorChaveResposta(TNFSeConsultaNFSeResponse&) {}
void TNorqNFSeProviderProprio::ConsultaNFSePorNumeroPreparar(TNFSeConsultaNFSeResponse&) {
    NaoImplementado("Preparar Consulta NFSe por Numero");
}
void TNorqNFSeProviderProprio::ConsultaNFSePorNumeroMensagem(TNFSeConsultaNFSeResponse&, TNFSeParamsResponse&) {}
void TNorqNFSeProviderProprio::ConsultaNFSePorNumeroResposta(TNFSeConsultaNFSeResponse&) {}
void TNorqNFSeProviderProprio::ConsultaNFSePorFaixaPreparar(TNFSeConsultaNFSeResponse&) {
    NaoImplementado("Preparar Consulta NFSe por Faixa");
}
void TNorqNFSeProviderProprio::ConsultaNFSePorFaixaMensagem(TNFSeConsultaNFSeResponse&, TNFSeParamsResponse&) {}
void TNorqNFSeProviderProprio::ConsultaNFSePorFaixaResposta(TNFSeConsultaNFSeResponse&) {}
void TNorqNFSeProviderProprio::ConsultaNFSeServicoPrestadoPreparar(TNFSeConsultaNFSeResponse&) {
    NaoImplementado("Preparar Consulta NFSe Servico Prestado");
}
void TNorqNFSeProviderProprio::ConsultaNFSeServicoPrestadoMensagem(TNFSeConsultaNFSeResponse&,
                                                                   TNFSeParamsResponse&) {}
void TNorqNFSeProviderProprio::ConsultaNFSeServicoPrestadoResposta(TNFSeConsultaNFSeResponse&) {}
void TNorqNFSeProviderProprio::ConsultaNFSeServicoTomadoPreparar(TNFSeConsultaNFSeResponse&) {
    NaoImplementado("Preparar Consulta NFSe Servico Tomado");
}
void TNorqNFSeProviderProprio::ConsultaNFSeServicoTomadoMensagem(TNFSeConsultaNFSeResponse&, TNFSeParamsResponse&) {}
void TNorqNFSeProviderProprio::ConsultaNFSeServicoTomadoResposta(TNFSeConsultaNFSeResponse&) {}

// ---- services the layout does not offer ----------------------------------------------------------

void TNorqNFSeProviderProprio::ConsultaSituacaoPreparar(TNFSeConsultaSituacaoResponse&) {
    NaoImplementado("Consulta Situação");
}
void TNorqNFSeProviderProprio::ConsultaSituacaoMensagem(TNFSeConsultaSituacaoResponse&, TNFSeParamsResponse&) {}
void TNorqNFSeProviderProprio::ConsultaSituacaoResposta(TNFSeConsultaSituacaoResponse&) {}

void TNorqNFSeProviderProprio::ConsultaLoteRpsPreparar(TNFSeConsultaLoteRpsResponse&) {
    NaoImplementado("Consulta Lote RPS");
}
void TNorqNFSeProviderProprio::ConsultaLoteRpsMensagem(TNFSeConsultaLoteRpsResponse&, TNFSeParamsResponse&) {}
void TNorqNFSeProviderProprio::ConsultaLoteRpsResposta(TNFSeConsultaLoteRpsResponse&) {}

// The national provider overrides this step and its Resposta but not the Mensagem between them, so
// its preparation has to produce the request without that hook.
void TNorqNFSeProviderProprio::ConsultaNFSeporRpsPreparar(TNFSeConsultaNFSeporRpsResponse&) {
    NaoImplementado("ConsultaNFSe Por RPS");
}
void TNorqNFSeProviderProprio::ConsultaNFSeporRpsMensagem(TNFSeConsultaNFSeporRpsResponse&, TNFSeParamsResponse&) {}
void TNorqNFSeProviderProprio::ConsultaNFSeporRpsResposta(TNFSeConsultaNFSeporRpsResponse&) {}

void TNorqNFSeProviderProprio::ConsultaLinkNFSePreparar(TNFSeConsultaLinkNFSeResponse&) {
    NaoImplementado("Preparar Consulta Link NFSe");
}
void TNorqNFSeProviderProprio::ConsultaLinkNFSeMensagem(TNFSeConsultaLinkNFSeResponse&, TNFSeParamsResponse&) {}
void TNorqNFSeProviderProprio::ConsultaLinkNFSeResposta(TNFSeConsultaLinkNFSeResponse&) {}

// Cancellation as a service of its own; the cancellation request inside a substitution comes ready
// in PedCanc and does not pass through here.
void TNorqNFSeProviderProprio::CancelaNFSePreparar(TNFSeCancelaNFSeResponse&) {
    NaoImplementado("Preparar Cancela NFSe");
}
void TNorqNFSeProviderProprio::CancelaNFSeMensagem(TNFSeCancelaNFSeResponse&, TNFSeParamsResponse&) {}
void TNorqNFSeProviderProprio::CancelaNFSeResposta(TNFSeCancelaNFSeResponse&) {}

void TNorqNFSeProviderProprio::GerarTokenPreparar(TNFSeGerarTokenResponse&) {
    NaoImplementado("Preparar Gerar Token");
}
// From the token service onwards Mensagem raises the exception as well. An overridden Preparar
// that calls it therefore needs an override of Mensagem too, or the service still ends as not
// implemented.
void TNorqNFSeProviderProprio::GerarTokenMensagem(TNFSeGerarTokenResponse&, TNFSeParamsResponse&) {
    NaoImplementado("Gerar Msg Dados Gerar Token");
}
void TNorqNFSeProviderProprio::GerarTokenResposta(TNFSeGerarTokenResponse&) {}

// A provider that builds the event request entirely in Preparar can leave EnviarEventoMensagem as
// it is, because nothing at this level calls it.
void TNorqNFSeProviderProprio::EnviarEventoPreparar(TNFSeEnviarEventoResponse&) {
    NaoImplementado("Preparar Enviar Evento");
}
void TNorqNFSeProviderProprio::EnviarEventoMensagem(TNFSeEnviarEventoResponse&, TNFSeParamsResponse&) {
    NaoImplementado("Gerar MSG Dados Enviar Evento");
}
void TNorqNFSeProviderProprio::EnviarEventoResposta(TNFSeEnviarEventoResponse&) {}

void TNorqNFSeProviderProprio::ConsultarEventoPreparar(TNFSeConsultarEventoResponse&) {
    NaoImplementado("Preparar Consultar Evento");
}
void TNorqNFSeProviderProprio::ConsultarEventoMensagem(TNFSeConsultarEventoResponse&, TNFSeParamsResponse&) {
    NaoImplementado("Gerar MSG Dados Consultar Evento");
}
// An empty Resposta adds neither data nor errors, so a provider that overrides only Preparar gets
// no content read from the reply.
void TNorqNFSeProviderProprio::ConsultarEventoResposta(TNFSeConsultarEventoResponse&) {}

void TNorqNFSeProviderProprio::ConsultarDFePreparar(TNFSeConsultarDFeResponse&) {
    NaoImplementado("Preparar Consultar DFe");
}
void TNorqNFSeProviderProprio::ConsultarDFeMensagem(TNFSeConsultarDFeResponse&, TNFSeParamsResponse&) {
    NaoImplementado("Gerar MSG Dados Consultar DFe");
}
void TNorqNFSeProviderProprio::ConsultarDFeResposta(TNFSeConsultarDFeResponse&) {}

void TNorqNFSeProviderProprio::ConsultarParamPreparar(TNFSeConsultarParamResponse&) {
    NaoImplementado("Preparar Consultar Param");
}
void TNorqNFSeProviderProprio::ConsultarParamMensagem(TNFSeConsultarParamResponse&, TNFSeParamsResponse&) {
    NaoImplementado("Gerar MSG Dados Consultar Param");
}
void TNorqNFSeProviderProprio::ConsultarParamResposta(TNFSeConsultarParamResponse&) {}

// The national provider declares no override for this service, so calling this step on it raises
// the exception.
void TNorqNFSeProviderProprio::ConsultarSeqRpsPreparar(TNFSeConsultarSeqRpsResponse&) {
    NaoImplementado("Preparar Consultar Seq RPS");
}
void TNorqNFSeProviderProprio::ConsultarSeqRpsMensagem(TNFSeConsultarSeqRpsResponse&, TNFSeParamsResponse&) {
    NaoImplementado("Gerar MSG Dados Consultar Seq RPS");
}
void TNorqNFSeProviderProprio::ConsultarSeqRpsResposta(TNFSeConsultarSeqRpsResponse&) {}

// The same default for the DANFSE: without an override no request is prepared, and the exception
// leaves the status idle.
void TNorqNFSeProviderProprio::ObterDANFSEPreparar(TNFSeObterDANFSEResponse&) {
    NaoImplementado("Preparar Obter Danfse");
}
void TNorqNFSeProviderProprio::ObterDANFSEMensagem(TNFSeObterDANFSEResponse&, TNFSeParamsResponse&) {
    NaoImplementado("Gerar MSG Dados Obter Danfse");
}
void TNorqNFSeProviderProprio::ObterDANFSEResposta(TNFSeObterDANFSEResponse&) {}

}  // namespace talvane
