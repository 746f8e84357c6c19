// The fixed sequence of every service: reset the response, prepare, sign, check the schema, send
// through a fresh exchange object and read the reply, with the component's status following along.
// Only the exchange is protected: its failures become the one error "X999"; an exception of any
// other step reaches the caller.
#include <charconv>
#include <cstdint>

#include "nfse/engine/nacional_rest.h"
#include "nfse/engine/provider_base.h"
#include "nfse/engine/webservice_base.h"
#include "nfse/model/conversions.h"
#include "platform/datetime.h"
#include "platform/files.h"
#include "platform/text.h"

namespace talvane {

namespace {

// The member is a template argument, so the lambda captures nothing. The call goes through the
// base reference: the concrete client's operation runs, and one it does not serve ends in the base
// class's refusal.
template <auto Membro>
TOperacaoCliente Op() {
    return [](TNorqNFSeXWebservice& c, const std::string& cab, const std::string& msg) {
        return (c.*Membro)(cab, msg);
    };
}

// The prefix is held by value inside the returned function, so later changes to the caller's
// string do not reach the trace file names.
std::function<void(TNorqNFSeXWebservice&)> ComPrefixo(std::string prefixo) {
    return [prefixo = std::move(prefixo)](TNorqNFSeXWebservice& c) { c.SetPrefixo(prefixo); };
}

// Alerts do not count: an entry in Erros is what stops a service or makes it unsuccessful.
bool TemErros(const TNFSeWebserviceResponse& R) { return R.Erros.Count() > 0; }

}  // namespace

// Resets the results and leaves the request fields alone, because the same response object also
// carries what the caller asked for, such as ModoEnvio or NumeroLote. It has to run before the
// steps: errors left from an earlier call would stop ExecutarServico at its first check. The false
// put in Sucesso is also what an early return hands back.
void TNorqNFSeXProvider::IniciarServico(TNFSeWebserviceResponse& Response, TStatusNorqNFSe Status) {
    Response.Sucesso = false;
    Response.Comunicacao = TComunicacao::NaoHouve;
    Response.Erros.Clear();
    Response.Alertas.Clear();
    Response.Resumos.Clear();
    FAOwner.SetStatus(Status);
}

// Runs the steps stored in P and stops at the first check that finds an error in the response.
// Preparar, Assinar, Metodo, Operacao and Resposta are called without a test, so every service
// must set them; ConfigurarCliente and CopiarExtras may stay empty.
void TNorqNFSeXProvider::ExecutarServico(const TPassosServico& P) {
    TNFSeWebserviceResponse& R = *P.Response;
    // True tells the caller to leave. The status goes back to idle here, so a service stopped by
    // an error does not leave the component showing a step in progress.
    auto parar = [&]() {
        if (!TemErros(R)) return false;
        FAOwner.SetStatus(TStatusNorqNFSe::stNFSeIdle);
        return true;
    };

    P.Preparar();
    if (parar()) return;
    P.Assinar();
    if (parar()) return;
    // Asked for after the preparation, because ConsultaNFSe has its method set there. The value is
    // kept in K so that the schema check, the body and the client all work with the same method.
    const TMetodo K = P.Metodo();
    ConferirSchema(R, K);
    if (parar()) return;
    // The body is built after signing and after the schema check, so both of those work on the
    // bare message. Emite and EnviarEvento are the services here that ask for it.
    if (P.MontarCorpo) R.ArquivoEnvio = MontarCorpo(R.ArquivoEnvio, K);

    FAOwner.SetStatus(P.StatusEnvio);
    const std::optional<std::string> retorno = ExecutarTrocaProtegida(
        R,
        [&]() {
            // The client is created and configured inside this function, not before the call, so
            // that an exception from either also falls under the protection of the exchange.
            std::unique_ptr<TNorqNFSeXWebservice> c = NovoCliente(K);
            if (P.ConfigurarCliente) P.ConfigurarCliente(*c);
            return c;
        },
        [&](TNorqNFSeXWebservice& c) {
            // Extras are copied here because the client is destroyed when the exchange ends,
            // before Resposta runs. When the operation throws, this copy is skipped.
            std::string r = P.Operacao(c, FConfigMsgDados.DadosCabecalho, R.ArquivoEnvio);
            if (P.CopiarExtras) P.CopiarExtras(c);
            return r;
        });
    // This tests for a failed exchange, not for an empty text: an empty answer still goes on to
    // Resposta. The error itself was already added by ExecutarTrocaProtegida.
    if (!retorno) {
        FAOwner.SetStatus(TStatusNorqNFSe::stNFSeIdle);
        return;
    }
    R.ArquivoRetorno = *retorno;
    R.Sucesso = true;

    FAOwner.SetStatus(TStatusNorqNFSe::stNFSeAguardaProcesso);
    P.Resposta();
    FAOwner.SetStatus(TStatusNorqNFSe::stNFSeIdle);
    // Replaces whatever Resposta left in Sucesso, so a reply reader that wants the service to fail
    // has to add an entry to Erros.
    R.Sucesso = !TemErros(R);
}

// ---- emission ------------------------------------------------------------------------------------

void TNorqNFSeXProvider::ModoDeEnvio(TNFSeEmiteResponse& R, TMetodo& K, TOperacaoCliente& O) {
    // Sets the method and the client operation together, so that the schema and trace names chosen
    // by the method match the call made. The default takes meUnitario and also meAutomatico, which
    // is still present when the configured mode is itself automatic.
    switch (R.ModoEnvio) {
        case TmodoEnvio::meLoteAssincrono:
            K = TMetodo::tmRecepcionar;
            O = Op<&TNorqNFSeXWebservice::Recepcionar>();
            break;
        case TmodoEnvio::meLoteSincrono:
            K = TMetodo::tmRecepcionarSincrono;
            O = Op<&TNorqNFSeXWebservice::RecepcionarSincrono>();
            break;
        case TmodoEnvio::meTeste:
            K = TMetodo::tmTeste;
            O = Op<&TNorqNFSeXWebservice::TesteEnvio>();
            break;
        default:
            K = TMetodo::tmGerar;
            O = Op<&TNorqNFSeXWebservice::GerarNFSe>();
            break;
    }
}

// Sends invoices or a batch of them, by the mode in the response. The lambdas hold references to R
// and to nothing that outlives this call, and P is used up by ExecutarServico before it returns.
void TNorqNFSeXProvider::Emite() {
    TNFSeEmiteResponse& R = EmiteResponse();
    IniciarServico(R, TStatusNorqNFSe::stNFSeRecepcao);
    // The automatic mode is replaced before anything else reads it: the limit below, the operation
    // and the signing step all depend on ModoEnvio.
    if (R.ModoEnvio == TmodoEnvio::meAutomatico) R.ModoEnvio = FConfigGeral.ModoEnvio;
    R.MinRps = FConfigGeral.NumMinRpsEnviar;
    // With limits of 1 for generating and 50 for sending, meUnitario gets 1 and every other mode,
    // meTeste included, gets 50.
    R.MaxRps = R.ModoEnvio == TmodoEnvio::meUnitario ? FConfigGeral.NumMaxRpsGerar : FConfigGeral.NumMaxRpsEnviar;

    TMetodo K = TMetodo::tmGerar;
    TOperacaoCliente O;
    ModoDeEnvio(R, K, O);

    TPassosServico P;
    P.Response = &R;
    P.Preparar = [&] { EmitePreparar(R); };
    P.Assinar = [&] { EmiteAssinar(R); };
    P.Resposta = [&] { EmiteResposta(R); };
    P.Metodo = [K] { return K; };
    P.MontarCorpo = true;
    // The lot number is copied now, before the preparation runs. The other services that set a
    // prefix read it from the response when the client is configured.
    P.ConfigurarCliente = ComPrefixo(R.NumeroLote);
    P.Operacao = O;
    // K is tmGerar for the single mode and for the default branch of ModoDeEnvio; the batch and
    // test modes leave HtmlRetorno untouched.
    if (K == TMetodo::tmGerar) P.CopiarExtras = [&](TNorqNFSeXWebservice& c) { R.HtmlRetorno = c.HtmlRetorno(); };
    ExecutarServico(P);
}

// Does the work of Emite up to the schema check and then writes the message to a file instead of
// sending it. It cannot use ExecutarServico, which would go on to the exchange. No client is
// created, so Comunicacao stays at NaoHouve, and the result goes to GerarResponse, apart from the
// response that Emite fills.
void TNorqNFSeXProvider::GeraLote() {
    TNFSeEmiteResponse& R = GerarResponse();
    IniciarServico(R, TStatusNorqNFSe::stNFSeRecepcao);
    if (R.ModoEnvio == TmodoEnvio::meAutomatico) R.ModoEnvio = FConfigGeral.ModoEnvio;
    R.MaxRps = R.ModoEnvio == TmodoEnvio::meUnitario ? FConfigGeral.NumMaxRpsGerar : FConfigGeral.NumMaxRpsEnviar;

    TMetodo K = TMetodo::tmGerar;
    TOperacaoCliente O;
    ModoDeEnvio(R, K, O);

    // The same stop rule as in ExecutarServico, repeated because the steps are called directly
    // here.
    auto parar = [&]() {
        if (!TemErros(R)) return false;
        FAOwner.SetStatus(TStatusNorqNFSe::stNFSeIdle);
        return true;
    };
    EmitePreparar(R);
    if (parar()) return;
    EmiteAssinar(R);
    if (parar()) return;
    ConferirSchema(R, K);
    if (parar()) return;

    // Lot 12 gives "12-env-lot.xml", the stem that the client also uses for tmRecepcionar,
    // whatever the mode.
    R.NomeArq = R.NumeroLote + "-env-lot.xml";
    FAOwner.Gravar(R.NomeArq, R.ArquivoEnvio, "", true);
    // NomeArq is the bare name while the file is written and becomes the full path only
    // afterwards, for the caller to find the file.
    R.NomeArq = IncludeTrailingPathDelimiter(FAOwner.ConfiguracaoNFSe().PathSalvar) + R.NomeArq;

    FAOwner.SetStatus(TStatusNorqNFSe::stNFSeIdle);
    R.Sucesso = !TemErros(R);
}

// ---- consultations -------------------------------------------------------------------------------

void TNorqNFSeXProvider::ConsultaSituacao() {
    TNFSeConsultaSituacaoResponse& R = ConsultaSituacaoResponse();
    IniciarServico(R, TStatusNorqNFSe::stNFSeConsultaSituacao);
    TPassosServico P;
    P.Response = &R;
    P.Preparar = [&] { ConsultaSituacaoPreparar(R); };
    P.Assinar = [&] { ConsultaSituacaoAssinar(R); };
    P.Resposta = [&] { ConsultaSituacaoResposta(R); };
    P.Metodo = [] { return TMetodo::tmConsultarSituacao; };
    // The prefix is read when the client is configured, after the preparation, so a protocol
    // changed by that step is the one that names the trace files.
    P.ConfigurarCliente = [&](TNorqNFSeXWebservice& c) { c.SetPrefixo(R.Protocolo); };
    P.Operacao = Op<&TNorqNFSeXWebservice::ConsultarSituacao>();
    ExecutarServico(P);
}

void TNorqNFSeXProvider::ConsultaLoteRps() {
    TNFSeConsultaLoteRpsResponse& R = ConsultaLoteRpsResponse();
    IniciarServico(R, TStatusNorqNFSe::stNFSeConsulta);
    TPassosServico P;
    P.Response = &R;
    P.Preparar = [&] { ConsultaLoteRpsPreparar(R); };
    P.Assinar = [&] { ConsultaLoteRpsAssinar(R); };
    P.Resposta = [&] { ConsultaLoteRpsResposta(R); };
    P.Metodo = [] { return TMetodo::tmConsultarLote; };
    P.ConfigurarCliente = [&](TNorqNFSeXWebservice& c) { c.SetPrefixo(R.Protocolo); };
    P.Operacao = Op<&TNorqNFSeXWebservice::ConsultarLote>();
    ExecutarServico(P);
}

void TNorqNFSeXProvider::ConsultaNFSeporRps() {
    TNFSeConsultaNFSeporRpsResponse& R = ConsultaNFSeporRpsResponse();
    IniciarServico(R, TStatusNorqNFSe::stNFSeConsulta);
    TPassosServico P;
    P.Response = &R;
    P.Preparar = [&] { ConsultaNFSeporRpsPreparar(R); };
    P.Assinar = [&] { ConsultaNFSeporRpsAssinar(R); };
    P.Resposta = [&] { ConsultaNFSeporRpsResposta(R); };
    P.Metodo = [] { return TMetodo::tmConsultarNFSePorRps; };
    // Number and series are joined without a separator: number 15 with series "A" gives "15A".
    P.ConfigurarCliente = [&](TNorqNFSeXWebservice& c) { c.SetPrefixo(R.NumeroRps + R.SerieRps); };
    P.Operacao = Op<&TNorqNFSeXWebservice::ConsultarNFSePorRps>();
    ExecutarServico(P);
}

// One entry point for several kinds of query. ConsultaNFSePreparar decides the kind by setting
// R.Metodo, and the operation, the schema and the trace names all follow from it.
void TNorqNFSeXProvider::ConsultaNFSe() {
    TNFSeConsultaNFSeResponse& R = ConsultaNFSeResponse();
    IniciarServico(R, TStatusNorqNFSe::stNFSeConsulta);
    TInfConsultaNFSe& inf = R.InfConsultaNFSe;
    TPassosServico P;
    P.Response = &R;
    P.Preparar = [&] { ConsultaNFSePreparar(R); };
    P.Assinar = [&] { ConsultaNFSeAssinar(R); };
    P.Resposta = [&] { ConsultaNFSeResposta(R); };
    // The preparation sets Metodo; its kind and request are read afterwards.
    P.Metodo = [&] { return R.Metodo; };
    P.ConfigurarCliente = [&](TNorqNFSeXWebservice& c) {
        std::string prefixo;
        // Both dates must be set for the period to name the files, which gives 16 digits.
        // Otherwise the name has 36: numbers 5 to 9 on page 1 give 000000000000005,
        // 000000000000009 and 000001 in a row, so each page gets its own files.
        if (inf.DataInicial > 0 && inf.DataFinal > 0)
            prefixo = FormatDateTime("yyyymmdd", inf.DataInicial) + FormatDateTime("yyyymmdd", inf.DataFinal);
        else
            prefixo = ZeroPadded(IntegerOrZero(inf.NumeroIniNFSe), 15) + ZeroPadded(IntegerOrZero(inf.NumeroFinNFSe), 15) +
                      ZeroPadded(inf.Pagina, 6);
        c.SetPrefixo(prefixo);
    };
    P.Operacao = [&](TNorqNFSeXWebservice& c, const std::string& cab, const std::string& msg) {
        // Each case records the kind in tpConsulta before the call, so that it is there when
        // Resposta reads the reply. The signing step has already run by then and saw the value
        // that the preparation left.
        switch (R.Metodo) {
            case TMetodo::tmConsultarNFSePorFaixa:
                inf.tpConsulta = TtpConsulta::tcPorFaixa;
                return c.ConsultarNFSePorFaixa(cab, msg);
            case TMetodo::tmConsultarNFSeServicoPrestado:
                inf.tpConsulta = TtpConsulta::tcServicoPrestado;
                return c.ConsultarNFSeServicoPrestado(cab, msg);
            case TMetodo::tmConsultarNFSeServicoTomado:
                inf.tpConsulta = TtpConsulta::tcServicoTomado;
                return c.ConsultarNFSeServicoTomado(cab, msg);
            case TMetodo::tmConsultarNFSePorChave:
                inf.tpConsulta = TtpConsulta::tcPorChave;
                return c.ConsultarNFSePorChave(cab, msg);
            default:
                inf.tpConsulta = TtpConsulta::tcPorNumero;
                return c.ConsultarNFSe(cab, msg);
        }
    };
    P.CopiarExtras = [&](TNorqNFSeXWebservice& c) { R.HtmlRetorno = c.HtmlRetorno(); };
    ExecutarServico(P);
}

void TNorqNFSeXProvider::ConsultaLinkNFSe() {
    TNFSeConsultaLinkNFSeResponse& R = ConsultaLinkNFSeResponse();
    IniciarServico(R, TStatusNorqNFSe::stNFSeConsultarLinkNFSe);
    TPassosServico P;
    P.Response = &R;
    P.Preparar = [&] { ConsultaLinkNFSePreparar(R); };
    P.Assinar = [&] { ConsultaLinkNFSeAssinar(R); };
    P.Resposta = [&] { ConsultaLinkNFSeResposta(R); };
    // Read from the response, as in ConsultaNFSe, and not fixed as in the other queries.
    P.Metodo = [&] { return R.Metodo; };
    P.ConfigurarCliente = [&](TNorqNFSeXWebservice& c) { c.SetPrefixo(R.Protocolo); };
    P.Operacao = Op<&TNorqNFSeXWebservice::ConsultarLinkNFSe>();
    ExecutarServico(P);
}

// ---- cancellation and substitution ---------------------------------------------------------------

void TNorqNFSeXProvider::CancelaNFSe() {
    TNFSeCancelaNFSeResponse& R = CancelaNFSeResponse();
    IniciarServico(R, TStatusNorqNFSe::stNFSeCancelamento);
    TPassosServico P;
    P.Response = &R;
    P.Preparar = [&] { CancelaNFSePreparar(R); };
    P.Assinar = [&] { CancelaNFSeAssinar(R); };
    P.Resposta = [&] { CancelaNFSeResposta(R); };
    P.Metodo = [] { return TMetodo::tmCancelarNFSe; };
    P.ConfigurarCliente = [&](TNorqNFSeXWebservice& c) {
        // A cancellation may identify the invoice by its key alone; the key then names the trace
        // files in place of the number.
        c.SetPrefixo(R.InfCancelamento.NumeroNFSe.empty() ? R.InfCancelamento.ChaveNFSe : R.InfCancelamento.NumeroNFSe);
    };
    P.Operacao = Op<&TNorqNFSeXWebservice::Cancelar>();
    ExecutarServico(P);
}

// Works in two stages: a cancellation request is prepared and signed without being sent, and its
// element is kept in PedCanc; then the substitution itself goes through the usual steps. An error
// in the first stage ends the service before any exchange.
void TNorqNFSeXProvider::SubstituiNFSe() {
    TNFSeSubstituiNFSeResponse& R = SubstituiNFSeResponse();
    IniciarServico(R, TStatusNorqNFSe::stNFSeSubstituicao);

    {
        // A scratch response keeps the cancellation's text and errors out of R, whose own
        // ArquivoEnvio belongs to the substitution. It is gone at the end of this block.
        TNFSeCancelaNFSeResponse T;
        T.Sucesso = false;
        const TInfCancelamento& de = R.InfCancelamento;
        TInfCancelamento& para = T.InfCancelamento;
        // The cancellation steps see just the fields copied here, so a further field that they
        // come to need has to be added to this list.
        para.NumeroNFSe = de.NumeroNFSe;
        para.SerieNFSe = de.SerieNFSe;
        para.CodCancelamento = de.CodCancelamento;
        para.MotCancelamento = de.MotCancelamento;
        para.NumeroLote = de.NumeroLote;
        para.CodVerificacao = de.CodVerificacao;
        para.NumeroNFSeSubst = de.NumeroNFSeSubst;
        para.CodMunicipio = de.CodMunicipio;

        // The caller sees R and not T, so the errors are copied over before leaving. Only code and
        // description are carried.
        auto pararCom = [&]() {
            if (!TemErros(T)) return false;
            for (int i = 0; i < T.Erros.Count(); ++i) {
                auto& e = R.Erros.New();
                e.Codigo = T.Erros[i].Codigo;
                e.Descricao = T.Erros[i].Descricao;
            }
            FAOwner.SetStatus(TStatusNorqNFSe::stNFSeIdle);
            return true;
        };
        CancelaNFSePreparar(T);
        if (pararCom()) return;
        CancelaNFSeAssinar(T);
        if (pararCom()) return;
        // Taken after signing, so the signature made by CancelaNFSeAssinar is already in the text,
        // and before SubstituiNFSePreparar starts.
        R.PedCanc = ExtrairConteudoTag(T.ArquivoEnvio, "CancelarNfseEnvio", false, true);
    }

    TPassosServico P;
    P.Response = &R;
    P.Preparar = [&] { SubstituiNFSePreparar(R); };
    P.Assinar = [&] { SubstituiNFSeAssinar(R); };
    P.Resposta = [&] { SubstituiNFSeResposta(R); };
    P.Metodo = [] { return TMetodo::tmSubstituirNFSe; };
    P.ConfigurarCliente = [&](TNorqNFSeXWebservice& c) { c.SetPrefixo(R.InfCancelamento.NumeroNFSe); };
    P.Operacao = Op<&TNorqNFSeXWebservice::SubstituirNFSe>();
    ExecutarServico(P);
}

// ---- the remaining services ----------------------------------------------------------------------

void TNorqNFSeXProvider::GerarToken() {
    TNFSeGerarTokenResponse& R = GerarTokenResponse();
    IniciarServico(R, TStatusNorqNFSe::stNFSeGerarToken);
    TPassosServico P;
    P.Response = &R;
    P.Preparar = [&] { GerarTokenPreparar(R); };
    P.Assinar = [&] { GerarTokenAssinar(R); };
    P.Resposta = [&] { GerarTokenResposta(R); };
    P.Metodo = [] { return TMetodo::tmGerarToken; };
    P.Operacao = Op<&TNorqNFSeXWebservice::GerarToken>();
    ExecutarServico(P);
}

void TNorqNFSeXProvider::EnviarEvento() {
    TNFSeEnviarEventoResponse& R = EnviarEventoResponse();
    // There is no status of its own for event registration.
    IniciarServico(R, TStatusNorqNFSe::stNFSeGerarToken);
    TPassosServico P;
    P.Response = &R;
    P.Preparar = [&] { EnviarEventoPreparar(R); };
    P.Assinar = [&] { EnviarEventoAssinar(R); };
    P.Resposta = [&] { EnviarEventoResposta(R); };
    P.Metodo = [] { return TMetodo::tmEnviarEvento; };
    // Like Emite, the event goes through MontarCorpo after it has been signed and checked.
    P.MontarCorpo = true;
    P.ConfigurarCliente = [&](TNorqNFSeXWebservice& c) {
        c.SetPrefixo(R.InfEvento.pedRegEvento.ID);
        const TNFSeXConfiguracao cfg = FAOwner.ConfiguracaoNFSe();
        // Events get a folder of their own, worked out from the issuer's CNPJ and state
        // registration; the other services here leave the client's path alone.
        c.SetPath(FAOwner.GetPathEvento(0, cfg.EmitenteCNPJ, cfg.EmitenteInscricaoEstadual));
    };
    P.Operacao = Op<&TNorqNFSeXWebservice::EnviarEvento>();
    ExecutarServico(P);
}

void TNorqNFSeXProvider::ConsultarEvento() {
    TNFSeConsultarEventoResponse& R = ConsultarEventoResponse();
    IniciarServico(R, TStatusNorqNFSe::stNFSeConsultarEvento);
    TPassosServico P;
    P.Response = &R;
    P.Preparar = [&] { ConsultarEventoPreparar(R); };
    P.Assinar = [&] { ConsultarEventoAssinar(R); };
    P.Resposta = [&] { ConsultarEventoResposta(R); };
    P.Metodo = [] { return TMetodo::tmConsultarEvento; };
    P.ConfigurarCliente = [&](TNorqNFSeXWebservice& c) { c.SetPrefixo(R.ChaveNFSe); };
    P.Operacao = Op<&TNorqNFSeXWebservice::ConsultarEvento>();
    ExecutarServico(P);
}

void TNorqNFSeXProvider::ConsultarDFe() {
    TNFSeConsultarDFeResponse& R = ConsultarDFeResponse();
    IniciarServico(R, TStatusNorqNFSe::stNFSeConsultarDFe);
    TPassosServico P;
    P.Response = &R;
    P.Preparar = [&] { ConsultarDFePreparar(R); };
    P.Assinar = [&] { ConsultarDFeAssinar(R); };
    P.Resposta = [&] { ConsultarDFeResposta(R); };
    P.Metodo = [] { return TMetodo::tmConsultarDFe; };
    P.ConfigurarCliente = [&](TNorqNFSeXWebservice& c) { c.SetPrefixo(R.ChaveNFSe); };
    P.Operacao = Op<&TNorqNFSeXWebservice::ConsultarDFe>();
    ExecutarServico(P);
}

void TNorqNFSeXProvider::ConsultarParam() {
    TNFSeConsultarParamResponse& R = ConsultarParamResponse();
    IniciarServico(R, TStatusNorqNFSe::stNFSeConsultarParam);
    TPassosServico P;
    P.Response = &R;
    P.Preparar = [&] { ConsultarParamPreparar(R); };
    P.Assinar = [&] { ConsultarParamAssinar(R); };
    P.Resposta = [&] { ConsultarParamResposta(R); };
    P.Metodo = [] { return TMetodo::tmConsultarParam; };
    P.ConfigurarCliente = [&](TNorqNFSeXWebservice& c) {
        // The municipality alone would give different parameter queries the same file name: code
        // 1234567 becomes "1234567-" followed by the name of the parameter kind.
        c.SetPrefixo(std::to_string(R.CodigoMunicipio) + "-" + NomeParamMunic(R.tpParamMunic));
    };
    P.Operacao = Op<&TNorqNFSeXWebservice::ConsultarParam>();
    // ConsultarParam is the one service that keeps details of the HTTP reply itself. They are read
    // while the client exists; a missing header gives an empty RetryAfter, and StatusHttp is 0
    // when the client used no HTTP object.
    P.CopiarExtras = [&](TNorqNFSeXWebservice& c) {
        R.StatusHttp = c.StatusRetorno();
        R.CorpoJson = CorpoEhObjetoJson(c.Retorno());
        R.RetryAfter = c.CabecalhoRetorno("Retry-After");
    };
    ExecutarServico(P);
}

// Without a prefix of its own, as in GerarToken, so the time of the call names the trace files.
void TNorqNFSeXProvider::ConsultarSeqRps() {
    TNFSeConsultarSeqRpsResponse& R = ConsultarSeqRpsResponse();
    IniciarServico(R, TStatusNorqNFSe::stNFSeConsultarSeqRps);
    TPassosServico P;
    P.Response = &R;
    P.Preparar = [&] { ConsultarSeqRpsPreparar(R); };
    P.Assinar = [&] { ConsultarSeqRpsAssinar(R); };
    P.Resposta = [&] { ConsultarSeqRpsResposta(R); };
    P.Metodo = [] { return TMetodo::tmConsultarSeqRps; };
    P.Operacao = Op<&TNorqNFSeXWebservice::ConsultarSeqRps>();
    ExecutarServico(P);
}

// Also runs without a prefix. The trace names for tmObterDANFSE are the same as those for the
// query by key.
void TNorqNFSeXProvider::ObterDANFSE() {
    TNFSeObterDANFSEResponse& R = ObterDANFSEResponse();
    IniciarServico(R, TStatusNorqNFSe::stNFSEObterDANFSE);
    TPassosServico P;
    P.Response = &R;
    P.Preparar = [&] { ObterDANFSEPreparar(R); };
    P.Assinar = [&] { ObterDANFSEAssinar(R); };
    P.Resposta = [&] { ObterDANFSEResposta(R); };
    P.Metodo = [] { return TMetodo::tmObterDANFSE; };
    P.Operacao = Op<&TNorqNFSeXWebservice::ObterDANFSE>();
    ExecutarServico(P);
}

}  // namespace talvane
