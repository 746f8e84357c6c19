// The adapter's operations other than the emission: consultation, cancellation, event consultation,
// the DANFSe of a stored NFS-e and the municipal parameters, one by one or as a batch.
#include "danfse/danfse_component.h"
#include "nfse/engine/norq_nfsex.h"
#include "nfse/model/notas_fiscais.h"
#include <fmt/format.h>

#include <ctime>

#include "app/data/nfse_helpers.h"
#include "app/services/nfse_module_norq.h"
#include "app/services/nfse_module_norq_detail.h"
#include "infra/exceptions.h"
#include "nfse/engine/nacional_rest.h"
#include "nfse/engine/provider_nacional.h"
#include "nfse/model/conversions.h"
#include "platform/base64.h"
#include "platform/compression.h"
#include "platform/cpf_cnpj.h"
#include "platform/json.h"
#include "platform/files.h"
#include "platform/regex.h"
#include "nfse/xml/dps_writer_nacional.h"

namespace talvane {

namespace {
constexpr const char* kInfo = "INFO";
}  // namespace

std::string MensagemOperacaoIncompleta(const std::string& AOperacao) {
    return "A operação " + AOperacao +
           " não foi concluída porque a versão do Norq disponível no projeto não expôs todos os pontos "
           "esperados para o fluxo desacoplado do Padrão Nacional.";
}

std::string DecodificarTextoUtf8(const std::string& ATexto) {
    // The engine keeps replies as their bytes: UTF-8 stays as it is, anything else is read as CP1252.
    return EnsureUtf8(ATexto);
}

// Rewrites a message only when it carries an HTML page, whether raw, with a "<html" found in any
// letter case, or already reduced by the engine; any other text goes back untouched, so the
// service's own words survive. AServico is dropped into the middle of the sentence, so callers
// pass it with its preposition, as in "de parametrização municipal".
std::string TraduzirPaginaErroHttp(const std::string& AMensagem, int AStatusHttp, const std::string& AServico) {
    // A page arrives whole, or already reduced by the engine to its status, title and excerpt.
    if (LowerCase(AMensagem).find("<html") == std::string::npos &&
        AMensagem.find("respondeu com uma página HTML") == std::string::npos)
        return AMensagem;
    // Tags become a space rather than nothing, so words from neighbouring elements don't run
    // together; the second replacement then folds the resulting runs of blanks. For
    // "<h1>Bad</h1><p>Request</p>" this leaves "Bad Request". The result is used only by the
    // general sentence at the end, cut there to 200 characters.
    std::string limpo = Trim(Regex::Replace(AMensagem, "<[^>]*>", " "));
    limpo = Trim(Regex::Replace(limpo, "\\s+", " "));
    if (AStatusHttp == 503)
        return "O serviço " + AServico + " do Ambiente Nacional está indisponível no momento " +
               "(HTTP 503 - fora do ar ou sobrecarregado). Tente novamente mais tarde.";
    if (AStatusHttp == 502 || AStatusHttp == 504)
        return "O serviço " + AServico + " do Ambiente Nacional não respondeu (gateway 502/504). " +
               "Tente novamente em alguns minutos.";
    return "O Ambiente Nacional respondeu com uma página de erro: " + Utf8Left(limpo, 200);
}

// Picks fields out of the event XML with regular expressions instead of a parser. Only the Id of
// infEvento is required: without it the method returns false and leaves ALido as it was. A type
// code or sequence number that can't be read becomes 0, and so does a processing date that doesn't
// convert, with true still returned.
bool LerEventoXml(const std::string& AEventoXml, TNFSeEventoLido& ALido) {
    const RegexMatch id = Regex(R"re(<infEvento\s+[^>]*\bId="([^"]+)")re", true).Match(AEventoXml);
    if (!id.success) return false;
    ALido.IdEvento = id.Group(1);
    // The event type is taken from the id itself, as the six characters at positions 50 to 55,
    // after the 50 of the access key. The size check guarantees that they exist: with a
    // 50-character key followed by 101101, substr(50, 6) gives "101101" and CodigoEvento becomes
    // 101101.
    if (const std::string digitos = NationalIdBody(ALido.IdEvento); digitos.size() > 55) {
        std::int64_t codigo = 0;
        ALido.CodigoEvento = norq::TextoParaInt64(digitos.substr(50, 6), codigo) ? static_cast<int>(codigo) : 0;
    }
    if (const RegexMatch seq = Regex(R"(<nSeqEvento>(\d+)</nSeqEvento>)", true).Match(AEventoXml); seq.success) {
        std::int64_t n = 0;
        // The conversion has to run before the comparison, since it fills n. The INT32_MAX limit
        // keeps a number such as 3000000000, which fits in 64 bits, from being narrowed into a
        // wrong int; it becomes 0 instead.
        ALido.NumeroSequencial = norq::TextoParaInt64(seq.Group(1), n) && n <= INT32_MAX ? static_cast<int>(n) : 0;
    }
    if (const RegexMatch dh = Regex(R"(<dhProc>([^<]+)</dhProc>)", true).Match(AEventoXml);
        dh.success && TemTexto(dh.Group(1))) {
        ALido.DataProcessamento = TryIso8601ToLocal(Trim(dh.Group(1))).value_or(0);
    }
    return true;
}

// Accepts the reply in two forms, told apart by the first character after leading blanks: "<"
// means the event XML itself, anything else must be a JSON object with a non-empty "eventos"
// array. The return value says whether an event exists, not whether its details were read, so true
// can come with ALido still at its defaults. Text that isn't JSON gives false rather than an
// exception.
bool LerRetornoEvento(const std::string& ARetorno, TNFSeEventoLido& ALido) {
    ALido = {};
    const std::string texto = TrimLeft(ARetorno);
    if (texto.empty()) return false;
    if (texto[0] == '<') {
        if (!LerEventoXml(ARetorno, ALido)) return false;
        ALido.EventoXml = ARetorno;
        return true;
    }
    JsonValue json;
    try {
        json = JsonValue::Parse(texto);
    } catch (const std::exception&) {
        return false;
    }
    if (!json.IsObject()) return false;
    const JsonValue eventos = json.Get("eventos");
    if (!eventos.IsArray() || eventos.Count() == 0 || !eventos.Item(0).IsObject()) return false;
    // Only the first event of the list is used. If it has no arquivoXml text the event still
    // counts as found, just without its XML.
    const JsonValue primeiro = eventos.Item(0);
    const JsonValue arquivo = primeiro.Get("arquivoXml");
    if (!arquivo.IsString() || !TemTexto(arquivo.AsText())) return true;
    try {
        // The document arrives compressed and with two layers of Base64, so the undoing order is
        // decode, decode, decompress. A failure in any of these steps throws and ends in the catch
        // below, which keeps the event as found.
        const std::string bytes = Decompress(Base64Decode(Base64Decode(arquivo.AsText())));
        const std::string xml = EnsureUtf8(bytes);
        // Read into a separate object and copied only after success, so that ALido is either
        // filled together with its XML or left at its defaults.
        TNFSeEventoLido lido;
        if (!LerEventoXml(xml, lido)) return true;
        ALido = lido;
        ALido.EventoXml = xml;
    } catch (const std::exception&) {
        // Found, without the XML or its details.
    }
    return true;
}

// Consults by access key when there is one, otherwise by the id of the DPS, which needs an RPS
// number. With neither, it fails as CONSULTA_NAO_SUPORTADA. The DPS path fills the result by
// itself and returns; only the access key path goes on to the common reading of the web service
// response further down.
void TNFSeModuleNorq::DoConsultar(const TNFSeConfig& AConfig, const TNFSeConsulta& AConsulta,
                                  TNFSeResultadoConsulta& AResultado) {
    DoLog(kInfo, "Iniciando consulta via NorqNFSeX no Padrão Nacional.");
    bool naoSuportada = false;
    // The body runs in a lambda called on the spot, so each early return still reaches the warning
    // after it, which is logged only when naoSuportada was set.
    [&] {
        AResultado = TNFSeResultadoConsulta::Ok();
        auto componente = CriarComponente();
        TNorqNFSeX& c = componente->NFSe();
        ConfigurarComponente(AConfig, c);
        const TDateTime inicio = Now();
        // Stays null unless the query goes by access key. The other branches all return before the
        // code that dereferences it, and a new branch must either do the same or set it.
        const TNFSeWebserviceResponse* r = nullptr;
        if (TemTexto(AConsulta.ChaveAcesso)) {
            c.ConsultarNFSePorChave(Trim(AConsulta.ChaveAcesso));
            r = &c.WebService().ConsultaNFSe;
        } else if (!TemTexto(AConsulta.NumeroRPS)) {
            naoSuportada = true;
            AResultado = TNFSeResultadoConsulta::Falha(
                "CONSULTA_NAO_SUPORTADA",
                "Informe a Chave de Acesso ou o Numero do RPS/Serie da NFS-e para consultar (Padrao Nacional).");
            return;
        } else {
            // The national API knows a note by its key or by the id of its DPS, never by the RPS
            // number alone.
            std::string idDps = norq::IdDpsDe(AConsulta.XmlDpsEnviado);
            // The id inside the DPS that was sent takes precedence. It is composed from the
            // municipality, the CNPJ, the series and the RPS number only when that XML yields
            // none, and the series of the settings stands in when the query brings no series.
            if (idDps.empty())
                idDps = "DPS" + TNFSeW_PadraoNacional::MontarIdDPS(
                                    std::to_string(norq::NumeroDosDigitos(AConfig.CodigoMunicipio)),
                                    NormalizarCPFCNPJ(AConfig.CNPJ),
                                    TemTexto(AConsulta.SerieRPS) ? AConsulta.SerieRPS : AConfig.SerieRPS,
                                    AConsulta.NumeroRPS);
            const norq::TNFSeLocalizada achada =
                norq::LocalizarNFSePorDps(c, idDps, AConsulta.XmlDpsEnviado, AConsulta.DpsAnteriores);
            // The three outcomes are kept apart. Inexistente means the search settled that there
            // is no note for this DPS, while any other result short of Encontrada is reported as a
            // failure to confirm, so the caller can't take an unanswered query for a missing note.
            // Comunicacao is copied again in each branch because assigning a new result discards
            // the earlier one.
            if (achada.Situacao == norq::TSituacaoLocalizada::Inexistente) {
                AResultado = TNFSeResultadoConsulta::Inexistente(achada.Mensagem);
                AResultado.Comunicacao = achada.Comunicacao;
                return;
            }
            if (achada.Situacao != norq::TSituacaoLocalizada::Encontrada) {
                AResultado = TNFSeResultadoConsulta::Falha(
                    achada.AssinanteRecusado ? kConsultaAssinanteNaoConfiavel : "CONSULTA_NAO_CONFIRMADA", achada.Mensagem);
                if (achada.AssinanteRecusado) AResultado.Achado = TNFSeAchadoConsulta::AssinanteNaoConfiavel;
                AResultado.Comunicacao = achada.Comunicacao;
                return;
            }
            AResultado.Comunicacao = achada.Comunicacao;
            AResultado.Mensagem = "NFS-e localizada pela DPS " + idDps + ".";
            AResultado.NumeroNFSe = achada.Numero;
            AResultado.ChaveNFSe = achada.Chave;
            AResultado.CodigoVerificacao = norq::ObterCodigoVerificacao(c);
            AResultado.Situacao = norq::ObterSituacao(c);
            AResultado.XmlRetorno = achada.Xml;
            if (const std::string arquivo = norq::NomeArquivoPrimeiraNota(c); FileExists(arquivo))
                AResultado.NomeArquivoXml = arquivo;
            // The note has been located by now, so a PDF that can't be produced is only logged and
            // the result remains a success.
            if (std::string erro; !norq::GerarPdfDoResultado(AConfig, c, AResultado.PdfBinario, AResultado.NomeArquivoPdf, erro))
                DoLog("ERROR", erro);
            return;
        }

        AResultado.Sucesso = r->Sucesso;
        AResultado.Comunicacao = r->Comunicacao;
        AResultado.Mensagem = LerMensagensRetorno(*r);
        AResultado.Protocolo = r->Protocolo;
        AResultado.NumeroNFSe = norq::ObterNumero(c);
        AResultado.CodigoVerificacao = norq::ObterCodigoVerificacao(c);
        AResultado.ChaveNFSe = norq::ObterChave(c);
        AResultado.Situacao = norq::ObterSituacao(c);
        AResultado.LinkVisualizacao = norq::ObterLinkConsultaNFSe(c);
        // When the engine's note gives no key, the id reported by the web service response takes
        // its place.
        if (!TemTexto(AResultado.ChaveNFSe) && TemTexto(r->idNota)) {
            AResultado.ChaveNFSe = r->idNota;
            if (!TemTexto(AResultado.NumeroNFSe) && Utf8Length(AResultado.ChaveNFSe) >= 30)
                AResultado.NumeroNFSe = Utf8Substr(AResultado.ChaveNFSe, 21, 9);
        }
        // The answer is read: a failure of the files below must not hide it.
        try {
            norq::CapturarXmlAssinado(AConfig, c, AResultado.XmlRetorno, AResultado.NomeArquivoXml, inicio);
        } catch (const std::exception& e) {
            DoLog("ERROR", e.what());
        }
        // The NFS-e as the environment returned it, not the engine's copy of it.
        if (AResultado.XmlRetorno.empty() || (AResultado.Sucesso && r->XmlRetorno().find("infNFSe") != std::string::npos))
            AResultado.XmlRetorno = r->XmlRetorno();
        if (std::string erro; !norq::GerarPdfDoResultado(AConfig, c, AResultado.PdfBinario, AResultado.NomeArquivoPdf, erro))
            DoLog("ERROR", erro);
        // A refused signer gets its own finding and error code, because an answer did arrive but
        // wasn't accepted. Every other failure is classed as SemResposta. The generic message is
        // added only if the service gave none.
        if (!AResultado.Sucesso) {
            const bool naoConfiavel = norq::TemErro(*r, kAssinanteDaNFSeRecusado);
            AResultado.Achado =
                naoConfiavel ? TNFSeAchadoConsulta::AssinanteNaoConfiavel : TNFSeAchadoConsulta::SemResposta;
            AResultado.CodigoErro = naoConfiavel ? kConsultaAssinanteNaoConfiavel : "CONSULTA_NAO_CONFIRMADA";
            if (!TemTexto(AResultado.Mensagem))
                AResultado.Mensagem = "A consulta foi executada, mas o WebService não retornou sucesso.";
        }
    }();
    if (naoSuportada)
        DoLog("WARN", MensagemOperacaoIncompleta("Consultar"));
}

// Sends a cancellation event for the access key, copies the response into the result and then
// classifies the outcome in Desfecho. Sucesso alone isn't enough for a caller: on failure,
// Desfecho tells apart an event that never left, one the environment refused and one whose fate is
// unknown.
void TNFSeModuleNorq::DoCancelar(const TNFSeConfig& AConfig, const TNFSeCancelamento& ACancelamento,
                                 TNFSeResultadoCancelamento& AResultado) {
    DoLog(kInfo, "Iniciando cancelamento via NorqNFSeX no Padrão Nacional.");
    AResultado = TNFSeResultadoCancelamento::Ok();
    auto componente = CriarComponente();
    TNorqNFSeX& c = componente->NFSe();
    ConfigurarComponente(AConfig, c);
    {
        TInfEvento evento;
        auto& p = evento.pedRegEvento;
        p.tpAmb = c.Configuracoes().WebServices().AmbienteCodigo();
        p.verAplic = norq::kVerAplic;
        p.dhEvento = Now();
        p.chNFSe = ACancelamento.ChaveAcesso;
        p.nPedRegEvento = 1;
        p.tpEvento = TtpEvento::teCancelamento;
        p.cMotivo = ACancelamento.CodigoMotivo;
        p.xMotivo = ACancelamento.Motivo;
        const TDateTime inicio = Now();
        c.EnviarEvento(evento);
        const auto& r = c.WebService().EnviarEvento;
        AResultado.Sucesso = r.Sucesso;
        AResultado.Comunicacao = r.Comunicacao;
        AResultado.Mensagem = LerMensagensRetorno(r);
        AResultado.ProtocoloCancelamento = r.idEvento;
        AResultado.CodigoVerificacao = norq::ObterCodigoVerificacao(c);
        AResultado.ChaveNFSe = ACancelamento.ChaveAcesso;
        std::string xml, caminho;
        if (norq::CapturarXmlAssinado(AConfig, c, xml, caminho, inicio)) {
            AResultado.XmlRetorno = xml;
            AResultado.NomeArquivoXml = caminho;
        }
        // The signed XML captured from the engine is preferred; the raw reply only fills the gap
        // when there was none.
        if (AResultado.XmlRetorno.empty()) AResultado.XmlRetorno = r.XmlRetorno();
    }
    // Decided here, once: a refusal needs the environment's own answer; anything else may have
    // registered the event.
    if (AResultado.Sucesso) {
        AResultado.Desfecho = TNFSeDesfechoCancelamento::Cancelada;
        return;
    }
    // The order of these tests matters. Failures with no exchange are separated first, then those
    // the environment itself answered with a rejection, and whatever remains, for example a
    // request that went out without a usable answer, is Desconhecido and not a refusal, since the
    // note may in fact be cancelled.
    if (AResultado.Comunicacao == TComunicacao::NaoHouve || AResultado.Comunicacao == TComunicacao::SemConexao) {
        // Stopped before the exchange, or the environment was never reached: nothing went out.
        AResultado.Desfecho = TNFSeDesfechoCancelamento::NaoEnviado;
        AResultado.CodigoErro = "CANCELAMENTO_NAO_CONFIRMADO";
    } else if (norq::RejeicaoDoAmbiente(c.WebService().EnviarEvento, norq::StatusHttp(c))) {
        AResultado.Desfecho = TNFSeDesfechoCancelamento::Recusado;
        AResultado.CodigoErro = "CANCELAMENTO_NAO_CONFIRMADO";
        // Error E0840 in a refusal is passed on as "already cancelled", letting the caller
        // distinguish a note that is already in the wanted state from one whose cancellation was
        // denied.
        AResultado.NotaJaCancelada = norq::TemErro(c.WebService().EnviarEvento, "E0840");
    } else {
        AResultado.Desfecho = TNFSeDesfechoCancelamento::Desconhecido;
        AResultado.CodigoErro = "CANCELAMENTO_RESULTADO_DESCONHECIDO";
    }
    if (!TemTexto(AResultado.Mensagem))
        AResultado.Mensagem = "O cancelamento foi executado, mas o WebService não retornou sucesso.";
}

// Looks up one event of a note by access key, type and sequence number. Sucesso and
// EventoEncontrado are independent answers: a query can succeed and find nothing, and then the
// message says so.
void TNFSeModuleNorq::DoConsultarEvento(const TNFSeConfig& AConfig, const TNFSeConsultaEvento& AConsulta,
                                        TNFSeResultadoConsultaEvento& AResultado) {
    DoLog(kInfo, "Iniciando consulta de evento via NorqNFSeX no Padrão Nacional.");
    AResultado = TNFSeResultadoConsultaEvento::Ok();
    auto componente = CriarComponente();
    TNorqNFSeX& c = componente->NFSe();
    ConfigurarComponente(AConfig, c);
    const TDateTime inicio = Now();

    std::string codigo = Trim(AConsulta.TipoEvento);
    // The conversion works on names with an "e" prefix, so "101101" becomes "e101101", while a
    // code that already starts with "e" or "E" is left alone. A type it doesn't recognise ends the
    // method before any request is made.
    if (codigo.empty() || (codigo[0] != 'e' && codigo[0] != 'E')) codigo = "e" + codigo;
    bool ok = false;
    const TtpEvento tipo = CodigoParaTtpEvento(ok, codigo);
    if (!ok) {
        AResultado = TNFSeResultadoConsultaEvento::Falha("TIPO_EVENTO_INVALIDO",
                                                         "Tipo de evento desconhecido: " + AConsulta.TipoEvento);
        return;
    }
    c.ConsultarEvento(AConsulta.ChaveAcesso, tipo, AConsulta.NumeroSequencial);
    const auto& r = c.WebService().ConsultarEvento;
    AResultado.Sucesso = r.Sucesso;
    AResultado.Mensagem = LerMensagensRetorno(r);
    AResultado.ChaveNFSe = AConsulta.ChaveAcesso;

    TNFSeEventoLido lido;
    // An event that failed the engine's check is not taken as found.
    AResultado.EventoEncontrado = !norq::TemErro(r, "X231") && !norq::TemErro(r, kAssinanteDoEventoRecusado) &&
                                  LerRetornoEvento(r.ArquivoRetorno, lido);
    if (AResultado.EventoEncontrado) {
        bool conhecido = false;
        // The code read from the event is turned back into a type to get its description; a code
        // the conversion doesn't know is shown as its number.
        const TtpEvento tp = CodigoParaTtpEvento(conhecido, fmt::format("e{}", lido.CodigoEvento));
        AResultado.TipoEvento = conhecido ? DescricaoTipoEvento(tp) : std::to_string(lido.CodigoEvento);
        AResultado.CodigoTipoEvento = lido.CodigoEvento;
        AResultado.NumeroSequencial = lido.NumeroSequencial;
        AResultado.DataProcessamento = lido.DataProcessamento;
        AResultado.IdEvento = lido.IdEvento;
        AResultado.XmlRetorno = lido.EventoXml;
    } else if (AResultado.Sucesso) {
        AResultado.Mensagem = "Nenhum evento desse tipo/sequencial foi encontrado para esta NFS-e.";
    }
    // The captured file is a substitute for when no event XML was obtained, so it never replaces
    // the XML taken from the reply.
    if (!TemTexto(AResultado.XmlRetorno)) {
        std::string xml, caminho;
        if (norq::CapturarXmlAssinado(AConfig, c, xml, caminho, inicio)) {
            AResultado.XmlRetorno = xml;
            AResultado.NomeArquivoXml = caminho;
        }
    }
    if (!AResultado.Sucesso) {
        AResultado.CodigoErro = "CONSULTA_EVENTO_NAO_CONFIRMADA";
        if (!TemTexto(AResultado.Mensagem))
            AResultado.Mensagem = "A consulta foi executada, mas o WebService não retornou sucesso.";
        if (TemTexto(r.ArquivoEnvio)) AResultado.Mensagem += "\r\nCaminho consultado: " + r.ArquivoEnvio;
    }
}

// Renders the DANFSe from a stored XML, without a query to the service. The caller supplies the
// cancelled or replaced state, which is written over the loaded note before rendering; when both
// flags are set, cancelled wins. On false, APdf is empty and AErro holds the reason.
bool TNFSeModuleNorq::DoGerarPDF(const TNFSeConfig& AConfig, const std::string& AXmlNFSe, bool ACancelada,
                                 bool ASubstituida, std::vector<std::uint8_t>& APdf, std::string& AErro) {
    APdf.clear();
    AErro.clear();
    auto componente = CriarComponente();
    TNorqNFSeX& c = componente->NFSe();
    ConfigurarComponente(AConfig, c);
    c.NotasFiscais().Clear();
    if (!c.NotasFiscais().LoadFromString(AXmlNFSe, false) || c.NotasFiscais().Count() == 0) {
        AErro = "Não foi possível ler o XML da NFS-e.";
        return false;
    }
    TNFSe& d = c.NotasFiscais()[0].NFSe();
    if (ACancelada) {
        d.SituacaoNfse = TStatusNFSe::snCancelado;
        // The state is set on the note and also on the DANFSe component, when there is one, as the
        // component keeps a cancelled flag of its own.
        if (auto* danfse = componente->DANFSe()) danfse->Cancelada = true;
    } else if (ASubstituida) {
        d.SituacaoNfse = TStatusNFSe::snSubstituido;
    }
    std::string nome;
    norq::GerarPdfDANFSe(AConfig, c, APdf, false, nome);
    // Success is judged by the bytes produced, so a rendering that ends with no output counts as
    // an error.
    if (!APdf.empty()) return true;
    AErro = "O DANFSe não foi gerado a partir do XML da NFS-e.";
    return false;
}

// Runs one parameter query on a component that the caller has already configured, which lets the
// batch reuse the same one. Exceptions from the provider become a PARAM_COMUNICACAO result, still
// with the request, the reply and the HTTP status gathered so far.
void TNFSeModuleNorq::ConsultarParametro(TNorqNFSeX& c, const TNFSeConsultaParametroMunicipal& AConsulta,
                                         TNFSeResultadoParametroMunicipal& AResultado) {
    AResultado = TNFSeResultadoParametroMunicipal::Ok();
    std::string servico = SomenteDigitos(AConsulta.CodigoServico);
    // Short service codes are filled with zeros on the right up to nine digits: "01.01.01" becomes
    // "010101" and then "010101000". An empty code stays empty and longer ones are not cut.
    if (!servico.empty() && servico.size() < 9) servico.append(9 - servico.size(), '0');
    auto& r = c.WebService().ConsultarParam;
    // The response object belongs to the component and outlives a query, so it is cleared before
    // its inputs are set. Otherwise an item of a batch could show the previous item's reply.
    r.Clear();
    r.tpParamMunic =
        AConsulta.Tipo == TNFSeTipoParametroMunicipal::tpmConvenio ? TParamMunic::pmConvenio : TParamMunic::pmAliquota;
    r.CodigoMunicipio = norq::NumeroDosDigitos(AConsulta.CodigoMunicipio);
    r.CodigoServico = servico;
    r.Competencia = AConsulta.Competencia;
    try {
        INorqNFSeXProvider* provedor = c.Provider();
        // Thrown inside the try so that a missing provider follows the same failure path as a
        // communication error.
        if (!provedor) throw ENorqNFSeException("Nenhum provedor selecionado");
        provedor->ConsultarParam();
    } catch (const std::exception& e) {
        AResultado = TNFSeResultadoParametroMunicipal::Falha("PARAM_COMUNICACAO", e.what());
        AResultado.RetornoJSON = DecodificarTextoUtf8(r.ArquivoRetorno);
        AResultado.Requisicao = r.ArquivoEnvio;
        AResultado.StatusHttp = r.StatusHttp;
        return;
    }
    AResultado.RetornoJSON = DecodificarTextoUtf8(r.ArquivoRetorno);
    AResultado.Requisicao = r.ArquivoEnvio;
    AResultado.StatusHttp = r.StatusHttp;
    AResultado.CorpoJson = r.CorpoJson;
    // Retry-After may be a number of seconds or a date, hence the current time as the reference
    // for the wait.
    AResultado.EsperarSegundos = SegundosRetryAfter(r.RetryAfter, std::time(nullptr));
    AResultado.Mensagem = TraduzirPaginaErroHttp(LerMensagensRetorno(r), r.RespStatusCode, "de parametrização municipal");
    // A refused request (400, 5xx) is a failure with the server's own words. A 404 is the service's
    // "nothing published" answer, which the caller reads from the JSON.
    if (r.RespStatusCode >= 400 && r.RespStatusCode != 404 && !r.Sucesso) {
        AResultado.Sucesso = false;
        AResultado.CodigoErro = "PARAM_COMUNICACAO";
        if (!TemTexto(AResultado.Mensagem))
            AResultado.Mensagem = "O Ambiente Nacional recusou a consulta de parametrizacao (HTTP " +
                                  std::to_string(r.RespStatusCode) + ").";
        return;
    }
    // A 404 gets past the test above and reaches this one: with a JSON body it stays as the
    // service's answer, with a blank body it becomes PARAM_SEM_RETORNO.
    if (!TemTexto(AResultado.RetornoJSON)) {
        AResultado.Sucesso = false;
        AResultado.CodigoErro = "PARAM_SEM_RETORNO";
        if (!TemTexto(AResultado.Mensagem))
            AResultado.Mensagem = "O Ambiente Nacional nao retornou a parametrizacao do municipio.";
    }
}

void TNFSeModuleNorq::DoConsultarParametroMunicipal(const TNFSeConfig& AConfig,
                                                    const TNFSeConsultaParametroMunicipal& AConsulta,
                                                    TNFSeResultadoParametroMunicipal& AResultado) {
    DoLog(kInfo, "Consultando parametrizacao municipal via NorqNFSeX no Padrao Nacional.");
    auto componente = CriarComponente();
    ConfigurarComponente(AConfig, componente->NFSe());
    ConsultarParametro(componente->NFSe(), AConsulta, AResultado);
}

// Creates and configures a single component for the whole batch and queries the items in order.
// Results are not collected: each goes to AOnItem with its index, and the callback can set parar
// to end the loop before the next query.
void TNFSeModuleNorq::DoConsultarParametroMunicipalLote(const TNFSeConfig& AConfig,
                                                        const std::vector<TNFSeConsultaParametroMunicipal>& AConsultas,
                                                        const TNFSeParametroMunicipalItemEvent& AOnItem) {
    DoLog(kInfo, fmt::format("Consultando parametrizacao municipal em lote ({} itens).", AConsultas.size()));
    auto componente = CriarComponente();
    ConfigurarComponente(AConfig, componente->NFSe());
    bool parar = false;
    for (std::size_t i = 0; i < AConsultas.size(); ++i) {
        TNFSeResultadoParametroMunicipal item;
        try {
            ConsultarParametro(componente->NFSe(), AConsultas[i], item);
        } catch (const std::exception& e) {
            // An exception spoils only its own item, which is delivered as a failure, and the loop
            // continues. The callback is outside this try, so what it throws ends the batch.
            item = TNFSeResultadoParametroMunicipal::Falha("EXCEPTION", e.what());
        }
        if (AOnItem) {
            AOnItem(static_cast<int>(i), item, parar);
            if (parar) break;
        }
    }
}

}  // namespace talvane
