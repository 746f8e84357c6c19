/*
 * Shared ground of the municipal providers: settings and service addresses, schema checks, small
 * XML fragments, the hand-over to XML writers and readers, and the storing of the resulting files.
 * The owner component supplies configuration, responses, SSL and disk access, and most operations
 * take a fresh snapshot of its configuration. AplicarPadroes lays down the defaults and then has
 * LerEnderecos read the city list, so a provider's own settings belong after it. Address lookup,
 * namespace choice and schema check share one table, CamposDe, which maps an operation kind to its
 * fields. Problems with a message go into the response's error list, while a bad file name or a
 * missing owner raises an exception.
 */
#include "nfse/engine/provider_base.h"
#include "infra/configuracoes.h"
#include "nfse/engine/danfse_binding.h"

#include "infra/exceptions.h"
#include "infra/ssl.h"
#include "nfse/engine/webservice_base.h"
#include "nfse/model/conversions.h"
#include "nfse/model/enum_names.h"
#include "nfse/model/notas_fiscais.h"
#include "nfse/xml/nfse_reader.h"
#include "nfse/xml/nfse_writer.h"
#include "platform/datetime.h"
#include "platform/files.h"
#include "platform/ini.h"
#include "platform/text.h"

namespace talvane {

namespace {

// Names are built from identifiers and keys that come from outside: a name may never pick another
// folder, whatever the writer then checks of the name part.
std::string ArquivoNaPasta(const std::string& pasta, const std::string& nome) {
    // Both separators are refused on every platform, and before the empty-folder case, so a bare
    // name is checked too. A note number such as 12/3 therefore raises instead of writing into a
    // folder 12.
    if (nome.find('/') != std::string::npos || nome.find('\\') != std::string::npos)
        throw ENorqDFeException("Nome de arquivo inválido: " + nome);
    if (pasta.empty()) return nome;
    return IncludeTrailingPathDelimiter(pasta) + nome;
}

// XML is the fallback: a format without a case of its own gets ".xml".
std::string Extensao(TFormatoArq f) {
    switch (f) {
        case TFormatoArq::tfaJson: return ".json";
        case TFormatoArq::tfaTxt: return ".txt";
        default: return ".xml";
    }
}

// The name with its ".xml" ending replaced by the format's extension.
std::string TrocarExtensao(const std::string& nome, TFormatoArq f) {
    const std::string ext = Extensao(f);
    // The length test comes first because size() - 4 would wrap around for a shorter name and make
    // substr throw. The ending matches in either case: "15-nfse.XML" becomes "15-nfse.json" for
    // tfaJson. A name with another ending is returned unchanged, whatever the format.
    if (nome.size() >= 4 && LowerCase(nome.substr(nome.size() - 4)) == ".xml") return nome.substr(0, nome.size() - 4) + ext;
    return nome;
}

}  // namespace

// ---- construction --------------------------------------------------------------------------------

namespace {
// Runs inside the constructor's initializer list, so a null owner raises before the reference
// member is bound; a reference can't represent null afterwards.
TNorqNFSeXDono& DonoObrigatorio(TNorqNFSeXDono* AOwner) {
    if (AOwner == nullptr) throw ENorqDFeException("Componente NorqNFSeX não informado");
    return *AOwner;
}
}  // namespace

// Just binds the owner, which must outlive the provider. The settings aren't filled here, so
// AplicarPadroes has to run before they are used.
TNorqNFSeXProvider::TNorqNFSeXProvider(TNorqNFSeXDono* AOwner) : FAOwner(DonoObrigatorio(AOwner)) {}

TNorqNFSeXProvider::~TNorqNFSeXProvider() = default;

// ---- responses -----------------------------------------------------------------------------------

TNFSeEmiteResponse& TNorqNFSeXProvider::GerarResponse() { return FAOwner.WebService().Gerar; }
// Like the other accessors, this asks the owner at each call and keeps no reference, so it follows
// the owner if its set of responses is replaced.
TNFSeEmiteResponse& TNorqNFSeXProvider::EmiteResponse() { return FAOwner.WebService().Emite; }
TNFSeConsultaSituacaoResponse& TNorqNFSeXProvider::ConsultaSituacaoResponse() {
    return FAOwner.WebService().ConsultaSituacao;
}
TNFSeConsultaLoteRpsResponse& TNorqNFSeXProvider::ConsultaLoteRpsResponse() {
    return FAOwner.WebService().ConsultaLoteRps;
}
TNFSeConsultaNFSeporRpsResponse& TNorqNFSeXProvider::ConsultaNFSeporRpsResponse() {
    return FAOwner.WebService().ConsultaNFSeporRps;
}
TNFSeConsultaNFSeResponse& TNorqNFSeXProvider::ConsultaNFSeResponse() { return FAOwner.WebService().ConsultaNFSe; }
TNFSeConsultaLinkNFSeResponse& TNorqNFSeXProvider::ConsultaLinkNFSeResponse() {
    return FAOwner.WebService().ConsultaLinkNFSe;
}
TNFSeCancelaNFSeResponse& TNorqNFSeXProvider::CancelaNFSeResponse() { return FAOwner.WebService().CancelaNFSe; }
TNFSeSubstituiNFSeResponse& TNorqNFSeXProvider::SubstituiNFSeResponse() {
    return FAOwner.WebService().SubstituiNFSe;
}
TNFSeGerarTokenResponse& TNorqNFSeXProvider::GerarTokenResponse() { return FAOwner.WebService().GerarToken; }
TNFSeEnviarEventoResponse& TNorqNFSeXProvider::EnviarEventoResponse() { return FAOwner.WebService().EnviarEvento; }
TNFSeConsultarEventoResponse& TNorqNFSeXProvider::ConsultarEventoResponse() {
    return FAOwner.WebService().ConsultarEvento;
}
TNFSeConsultarDFeResponse& TNorqNFSeXProvider::ConsultarDFeResponse() { return FAOwner.WebService().ConsultarDFe; }
TNFSeConsultarParamResponse& TNorqNFSeXProvider::ConsultarParamResponse() {
    return FAOwner.WebService().ConsultarParam;
}
TNFSeConsultarSeqRpsResponse& TNorqNFSeXProvider::ConsultarSeqRpsResponse() {
    return FAOwner.WebService().ConsultarSeqRps;
}
TNFSeObterDANFSEResponse& TNorqNFSeXProvider::ObterDANFSEResponse() { return FAOwner.WebService().ObterDANFSE; }

// ---- defaults and addresses ----------------------------------------------------------------------

void TNorqNFSeXProvider::AplicarPadroes() {
    const TNFSeXConfiguracao cfg = FAOwner.ConfiguracaoNFSe();

    // FConfigGeral is changed field by field, not replaced, so a member that isn't listed, such as
    // Params, keeps its earlier content until LerEnderecos loads it.
    TConfigGeral& g = FConfigGeral;
    g.UseCertificateHTTP = true;
    g.UseAuthorizationHeader = false;
    g.NumMaxRpsGerar = 1;
    g.NumMaxRpsEnviar = 50;
    g.NumMinRpsEnviar = 1;
    g.ModoEnvio = TmodoEnvio::meAutomatico;
    g.TabServicosExt = false;
    g.Identificador = "Id";
    g.ConsultaSitLote = false;
    g.ConsultaLote = true;
    g.ConsultaNFSe = true;
    g.QuebradeLinha = ";";
    g.CancPreencherMotivo = false;
    g.CancPreencherSerieNfse = false;
    g.CancPreencherCodVerificacao = false;
    g.DetalharServico = false;
    // The storing methods below test these formats: anything other than tfaXml sends the text
    // through the byte writer, without its XML declaration and under another extension.
    g.FormatoArqEnvio = g.FormatoArqRetorno = g.FormatoArqEnvioSoap = g.FormatoArqRetornoSoap = TFormatoArq::tfaXml;
    g.FormatoArqRecibo = g.FormatoArqNota = g.FormatoArqEvento = TFormatoArq::tfaXml;
    g.ImprimirOptanteSN = true;
    g.Autenticacao = TNorqNFSeXAutenticacao{};
    g.Autenticacao.RequerCertificado = true;
    // Fresh records drop whatever was set before, so a provider has to declare its services and
    // particularities after this method has run, or they are lost.
    g.ServicosDisponibilizados = TNorqNFSeXServicosDispobilizados{};
    g.Particularidades = TNorqNFSeXParticularidades{};

    g.Provedor = cfg.Provedor;
    g.Versao = cfg.Versao;
    g.xMunicipio = cfg.xMunicipio;
    // Code 1 alone means production; any other value gives homologation in this setting.
    g.Ambiente = cfg.AmbienteCodigo == 1 ? TNorqTipoAmbiente::taProducao : TNorqTipoAmbiente::taHomologacao;
    g.CodIBGE = std::to_string(cfg.CodigoMunicipio);
    g.IniTabServicos = cfg.IniTabServicos;

    TConfigMsgDados& m = FConfigMsgDados;
    m.Prefixo.clear();
    m.PrefixoTS.clear();
    m.UsarNumLoteConsLote = false;
    // Clears the namespace along with setting the names, so DefinirNamespaces has to come after
    // AplicarPadroes or its work is undone.
    auto elemento = [](TDocElement& e, const char* inf, const char* doc) {
        e.xmlns.clear();
        e.InfElemento = inf;
        e.DocElemento = doc;
    };
    elemento(m.XmlRps, "InfRps", "Rps");
    // The asynchronous and the synchronous lot share the inner element and differ in the outer
    // one.
    elemento(m.LoteRps, "LoteRps", "EnviarLoteRpsEnvio");
    elemento(m.LoteRpsSincrono, "LoteRps", "EnviarLoteRpsSincronoEnvio");
    elemento(m.ConsultarSituacao, "", "ConsultarSituacaoLoteRpsEnvio");
    elemento(m.ConsultarLote, "", "ConsultarLoteRpsEnvio");
    elemento(m.ConsultarNFSeRps, "", "ConsultarNfseRpsEnvio");
    elemento(m.ConsultarNFSe, "", "ConsultarNfseEnvio");
    elemento(m.ConsultarNFSePorFaixa, "", "ConsultarNfseFaixaEnvio");
    elemento(m.ConsultarNFSeServicoPrestado, "", "ConsultarNfseServicoPrestadoEnvio");
    elemento(m.ConsultarNFSeServicoTomado, "", "ConsultarNfseServicoTomadoEnvio");
    elemento(m.CancelarNFSe, "InfPedidoCancelamento", "Pedido");
    elemento(m.GerarNFSe, "", "GerarNfseEnvio");
    elemento(m.SubstituirNFSe, "SubstituicaoNfse", "SubstituirNfseEnvio");
    // These operations have no common element names. A provider that relies on them has to fill in
    // its own.
    for (TDocElement* e : {&m.ConsultarNFSePorChave, &m.AbrirSessao, &m.FecharSessao, &m.GerarToken, &m.EnviarEvento,
                           &m.ConsultarEvento, &m.ConsultarDFe, &m.ConsultarParam, &m.ConsultarSeqRps,
                           &m.ConsultarLinkNFSe, &m.ObterDANFSE})
        elemento(*e, "", "");

    const TAssinaturas assinaturas = cfg.Assinaturas;
    // Reset as a whole, so signature flags from an earlier run don't survive; the signing choices
    // of the configuration are then put back in.
    FConfigAssinar = TConfigAssinar{};
    FConfigAssinar.IncluirURI = true;
    FConfigAssinar.AssinaturaAdicional = false;
    FConfigAssinar.Assinaturas = assinaturas;
    FConfigAssinar.IdSignatureValue.clear();

    // Gives every operation the same schema file and turns validation on. A provider with separate
    // files, or with services it doesn't offer, overwrites single fields afterwards.
    DefinirArquivosSchema("nfse.xsd");
    FConfigWebServices.AtribVerLote.clear();

    // Comes last so that none of the defaults above can overwrite what is read from the list.
    LerEnderecos();
}

// Reads two sections of the list in turn: first the one named by the municipality code, then the
// one named by the provider. In general the city's values win and the provider's fill the gaps,
// but the national provider takes its service addresses from the provider section even where the
// city has some, unless APIPropria is set.
void TNorqNFSeXProvider::LerEnderecos() {
    const TNFSeXConfiguracao cfg = FAOwner.ConfiguracaoNFSe();
    const IniFile& ini = IniDaLista(cfg.Lista);
    const bool nacional = cfg.Provedor == TnfseProvedor::proPadraoNacional;
    TConfigWebServices& ws = FConfigWebServices;

    // The section name is the plain decimal code, so 3106200 reads section "3106200". S is reused
    // for the provider's name further down, which makes the order of these blocks matter.
    std::string S = std::to_string(cfg.CodigoMunicipio);
    ws.LoadUrlProducao(ini, S);
    ws.LoadUrlHomologacao(ini, S);
    ws.LoadLinkUrlProducao(ini, S);
    ws.LoadLinkUrlHomologacao(ini, S);
    ws.LoadXMLNameSpaceProducao(ini, S);
    ws.LoadXMLNameSpaceHomologacao(ini, S);
    ws.LoadNameSpaceProducao(ini, S);
    ws.LoadNameSpaceHomologacao(ini, S);
    ws.LoadSoapActionProducao(ini, S);
    ws.LoadSoapActionHomologacao(ini, S);
    FConfigGeral.LoadParams(ini, S);

    std::string L = ini.ReadString(S, "Params");
    // An asterisk anywhere in the city's Params makes that line stand alone: the provider's Params
    // aren't appended to L, and the block for national services is skipped.
    const bool M = L.find('*') != std::string::npos;

    S = cfg.xProvedor;
    FConfigGeral.LoadParams(ini, S);
    // Joined without a separator, which is enough here because L is only searched for a fixed
    // piece of text: "A:1" and "APIPropria:2" give "A:1APIPropria:2", and the search still finds
    // the marker.
    if (!M) L += ini.ReadString(S, "Params");

    // The marker counts whether it came from the city or from the provider. With it, the national
    // provider loses its special treatment and a city's own service addresses are kept.
    const bool P = L.find("APIPropria:") != std::string::npos;
    if (P) {
        // Recepcionar stands for the whole set: once the city has supplied it, the provider's
        // section isn't consulted for service addresses, even if others are empty.
        if (ws.Producao().Recepcionar.empty()) ws.LoadUrlProducao(ini, S);
        if (ws.Homologacao().Recepcionar.empty()) ws.LoadUrlHomologacao(ini, S);
    } else {
        if (ws.Producao().Recepcionar.empty() || nacional) ws.LoadUrlProducao(ini, S);
        if (ws.Homologacao().Recepcionar.empty() || nacional) ws.LoadUrlHomologacao(ini, S);
    }
    // Judged apart from the service addresses, so a city may have its own services and still take
    // the provider's link. The APIPropria marker plays no part here.
    if (ws.Producao().LinkURL.empty() || nacional) ws.LoadLinkUrlProducao(ini, S);
    if (ws.Homologacao().LinkURL.empty() || nacional) ws.LoadLinkUrlHomologacao(ini, S);

    if (!M) {
        const TNorqNFSeXConfigParams& params = FConfigGeral.Params;
        for (const char* servico : {"ConsultarNFSeRPS", "ConsultarNFSePorChave", "EnviarEvento", "ConsultarEvento",
                                    "ConsultarDFe", "ConsultarParam", "ObterDANFSE"}) {
            // A service moves to the national address when it is listed under
            // ServicosPadraoNacional and not under ServicosAPIPropria; the second list wins. This
            // has to follow the loads above, which could otherwise write over the national
            // address.
            if (params.ParamTemValor("ServicosPadraoNacional", servico) &&
                !params.ParamTemValor("ServicosAPIPropria", servico)) {
                ws.LoadUrlProducaoAPIPadraoNacional(ini, servico);
                ws.LoadUrlHomologacaoAPIPadraoNacional(ini, servico);
            }
        }
        // Unlike the services above, the national link merely fills a gap: a link found in the
        // city or provider section stays.
        if (ws.Producao().LinkURL.empty() && params.ParamTemValor("ServicosPadraoNacional", "LinkNFSe"))
            ws.LoadLinkUrlProducao(ini, "PadraoNacional");
        if (ws.Homologacao().LinkURL.empty() && params.ParamTemValor("ServicosPadraoNacional", "LinkNFSe"))
            ws.LoadLinkUrlHomologacao(ini, "PadraoNacional");
    }

    // S holds the provider's name by now. Each namespace and SOAP action is tested on its own, so
    // a city can override one of them and inherit the others.
    if (ws.Producao().XMLNameSpace.empty()) ws.LoadXMLNameSpaceProducao(ini, S);
    if (ws.Producao().NameSpace.empty()) ws.LoadNameSpaceProducao(ini, S);
    if (ws.Producao().SoapAction.empty()) ws.LoadSoapActionProducao(ini, S);
    if (ws.Homologacao().XMLNameSpace.empty()) ws.LoadXMLNameSpaceHomologacao(ini, S);
    if (ws.Homologacao().NameSpace.empty()) ws.LoadNameSpaceHomologacao(ini, S);
    if (ws.Homologacao().SoapAction.empty()) ws.LoadSoapActionHomologacao(ini, S);
}

// ---- per operation kind --------------------------------------------------------------------------

namespace {

// The address field, the schema field and the message element of each operation kind; a null
// address means none, a null element the default namespace.
struct TCamposMetodo {
    std::string TWebserviceInfo::*Endereco;
    // Set in every entry of CamposDe, which ConferirSchema counts on: it applies this pointer
    // without a null test. Endereco and Elemento may be null and are tested by their users.
    std::string TConfigSchemas::*Schema;
    TDocElement TConfigMsgDados::*Elemento;
};

// The single place to extend for a new operation kind. The switch has no default, so a compiler
// that warns about unhandled enumerators can point out a missing case.
TCamposMetodo CamposDe(TMetodo m) {
    using W = TWebserviceInfo;
    using S = TConfigSchemas;
    using D = TConfigMsgDados;
    switch (m) {
        case TMetodo::tmRecepcionar: return {&W::Recepcionar, &S::Recepcionar, &D::LoteRps};
        case TMetodo::tmConsultarSituacao: return {&W::ConsultarSituacao, &S::ConsultarSituacao, &D::ConsultarSituacao};
        case TMetodo::tmConsultarLote: return {&W::ConsultarLote, &S::ConsultarLote, &D::ConsultarLote};
        case TMetodo::tmConsultarNFSePorRps: return {&W::ConsultarNFSeRps, &S::ConsultarNFSeRps, &D::ConsultarNFSeRps};
        case TMetodo::tmConsultarNFSe: return {&W::ConsultarNFSe, &S::ConsultarNFSe, &D::ConsultarNFSe};
        case TMetodo::tmConsultarNFSePorFaixa:
            return {&W::ConsultarNFSePorFaixa, &S::ConsultarNFSePorFaixa, &D::ConsultarNFSePorFaixa};
        case TMetodo::tmConsultarNFSeServicoPrestado:
            return {&W::ConsultarNFSeServicoPrestado, &S::ConsultarNFSeServicoPrestado,
                    &D::ConsultarNFSeServicoPrestado};
        case TMetodo::tmConsultarNFSeServicoTomado:
            return {&W::ConsultarNFSeServicoTomado, &S::ConsultarNFSeServicoTomado, &D::ConsultarNFSeServicoTomado};
        case TMetodo::tmCancelarNFSe: return {&W::CancelarNFSe, &S::CancelarNFSe, &D::CancelarNFSe};
        case TMetodo::tmGerar: return {&W::GerarNFSe, &S::GerarNFSe, &D::GerarNFSe};
        // No address, so UrlDoServico returns an empty text for it; a schema check uses the Teste
        // file and the default namespace.
        case TMetodo::tmGerarLote: return {nullptr, &S::Teste, nullptr};
        case TMetodo::tmRecepcionarSincrono:
            return {&W::RecepcionarSincrono, &S::RecepcionarSincrono, &D::LoteRpsSincrono};
        case TMetodo::tmSubstituirNFSe: return {&W::SubstituirNFSe, &S::SubstituirNFSe, &D::SubstituirNFSe};
        case TMetodo::tmAbrirSessao: return {&W::AbrirSessao, &S::AbrirSessao, &D::AbrirSessao};
        case TMetodo::tmFecharSessao: return {&W::FecharSessao, &S::FecharSessao, &D::FecharSessao};
        // Has an address but no message element, so validation falls back to the default
        // namespace.
        case TMetodo::tmTeste: return {&W::TesteEnvio, &S::Teste, nullptr};
        case TMetodo::tmTodos: return {nullptr, &S::Teste, nullptr};
        case TMetodo::tmGerarToken: return {&W::GerarToken, &S::GerarToken, &D::GerarToken};
        case TMetodo::tmEnviarEvento: return {&W::EnviarEvento, &S::EnviarEvento, &D::EnviarEvento};
        case TMetodo::tmConsultarEvento: return {&W::ConsultarEvento, &S::ConsultarEvento, &D::ConsultarEvento};
        case TMetodo::tmConsultarDFe: return {&W::ConsultarDFe, &S::ConsultarDFe, &D::ConsultarDFe};
        case TMetodo::tmConsultarParam: return {&W::ConsultarParam, &S::ConsultarParam, &D::ConsultarParam};
        case TMetodo::tmConsultarSeqRps: return {&W::ConsultarSeqRps, &S::ConsultarSeqRps, &D::ConsultarSeqRps};
        case TMetodo::tmConsultarLinkNFSe:
            return {&W::ConsultarLinkNFSe, &S::ConsultarLinkNFSe, &D::ConsultarLinkNFSe};
        case TMetodo::tmConsultarNFSePorChave:
            return {&W::ConsultarNFSePorChave, &S::ConsultarNFSePorChave, &D::ConsultarNFSePorChave};
        case TMetodo::tmObterDANFSE: return {&W::ObterDANFSE, &S::ObterDANFSE, &D::ObterDANFSE};
    }
    // Reached for a value without a case above. It behaves like tmTodos instead of leaving the
    // result undefined.
    return {nullptr, &S::Teste, nullptr};
}

}  // namespace

std::string TNorqNFSeXProvider::UrlDoServico(TMetodo AMetodo) {
    const TCamposMetodo c = CamposDe(AMetodo);
    // Applying a null pointer to member is undefined behaviour, so kinds without an address leave
    // here with an empty text, the same result as an address that isn't configured.
    if (c.Endereco == nullptr) return {};
    const TWebserviceInfo& info = FAOwner.ConfiguracaoNFSe().AmbienteCodigo == 2 ? FConfigWebServices.Homologacao()
                                                                                 : FConfigWebServices.Producao();
    return info.*c.Endereco;
}

std::string TNorqNFSeXProvider::MontarCabecalho(const std::string& ANameSpace) {
    // An empty argument falls back to the RPS namespace, which is itself empty until
    // DefinirNamespaces or the provider has set it. The texts go in as they are, so they must
    // already be fit for XML.
    const std::string ns = ANameSpace.empty() ? FConfigMsgDados.XmlRps.xmlns : ANameSpace;
    return "<cabecalho versao=\"" + FConfigWebServices.VersaoAtrib + "\" xmlns=\"" + ns + "\"><versaoDados>" +
           FConfigWebServices.VersaoDados + "</versaoDados></cabecalho>";
}

// Overwrites the namespace of every message element, so a provider where one message differs has
// to set that one afterwards.
void TNorqNFSeXProvider::DefinirNamespaces(const std::string& ANameSpace) {
    TConfigMsgDados& m = FConfigMsgDados;
    for (TDocElement* e :
         {&m.XmlRps, &m.LoteRps, &m.LoteRpsSincrono, &m.ConsultarSituacao, &m.ConsultarLote, &m.ConsultarNFSeRps,
          &m.ConsultarNFSe, &m.ConsultarNFSePorChave, &m.ConsultarNFSePorFaixa, &m.ConsultarNFSeServicoPrestado,
          &m.ConsultarNFSeServicoTomado, &m.ConsultarLinkNFSe, &m.CancelarNFSe, &m.GerarNFSe, &m.SubstituirNFSe,
          &m.AbrirSessao, &m.FecharSessao, &m.GerarToken, &m.EnviarEvento, &m.ConsultarEvento, &m.ConsultarDFe,
          &m.ConsultarParam, &m.ConsultarSeqRps, &m.ObterDANFSE})
        e->xmlns = ANameSpace;
    // Also kept as the default, which DefinirNamespaceValidacao uses for kinds without an element.
    FDefaultNameSpaceURI = ANameSpace;
}

void TNorqNFSeXProvider::DefinirArquivosSchema(const std::string& ANomeArquivo) {
    TConfigSchemas& s = FConfigSchemas;
    for (std::string* f :
         {&s.Recepcionar, &s.ConsultarSituacao, &s.ConsultarLote, &s.ConsultarNFSeRps, &s.ConsultarNFSe,
          &s.ConsultarNFSePorChave, &s.ConsultarNFSePorFaixa, &s.ConsultarNFSeServicoPrestado,
          &s.ConsultarNFSeServicoTomado, &s.CancelarNFSe, &s.GerarNFSe, &s.RecepcionarSincrono, &s.SubstituirNFSe,
          &s.AbrirSessao, &s.FecharSessao, &s.Teste, &s.GerarToken, &s.EnviarEvento, &s.ConsultarEvento,
          &s.ConsultarDFe, &s.ConsultarParam, &s.ConsultarSeqRps, &s.ConsultarLinkNFSe, &s.ObterDANFSE})
        *f = ANomeArquivo;
    // Switches validation back on, so a provider that wants none has to clear Validar after this
    // call.
    s.Validar = true;
}

void TNorqNFSeXProvider::DefinirNamespaceValidacao(TMetodo AMetodo) {
    const TCamposMetodo c = CamposDe(AMetodo);
    // The namespace stays in the owner's SSL object until it is set again, so this has to run
    // before each validation that is for another operation kind.
    FAOwner.SSL().SetNameSpaceURI(c.Elemento == nullptr ? FDefaultNameSpaceURI : (FConfigMsgDados.*c.Elemento).xmlns);
}

std::string TNorqNFSeXProvider::GetSchemaPath() {
    const TNFSeXConfiguracao cfg = FAOwner.ConfiguracaoNFSe();
    // With an own API the folder is the national one, whatever the provider is called. For a
    // provider ABC, PathSchemas "S/" and a version code of 1.00, the result is "S/ABC/1.00/".
    // PathSchemas is joined directly, so it has to end with its delimiter.
    const std::string nome = cfg.APIPropria ? std::string("PadraoNacional") : cfg.xProvedor;
    // Each national package keeps the layout "PadraoNacional/<version>" inside its own folder.
    std::string base = cfg.PathSchemas + (nome == "PadraoNacional" ? PastaDoPacote(cfg.Leiaute) : std::string()) + nome;
    return IncludeTrailingPathDelimiter(IncludeTrailingPathDelimiter(base) + TVersaoNFSeParaCodigo(cfg.Versao));
}

// Reports through Response.Erros and returns nothing, so the caller has to look at that list
// before sending.
void TNorqNFSeXProvider::ConferirSchema(TNFSeWebserviceResponse& Response, TMetodo AMetodo) {
    // With validation off nothing is checked, not even the mark for a service that isn't
    // implemented.
    if (!FConfigSchemas.Validar) return;
    DefinirNamespaceValidacao(AMetodo);
    const std::string F = FConfigSchemas.*CamposDe(AMetodo).Schema;
    // Three asterisks in place of a file name mark an operation the provider doesn't offer. The
    // test must come before the path is built, as no such file is meant.
    if (F == "***") {
        auto& e = Response.Erros.New();
        e.Codigo = "X001";
        e.Descricao = "Serviço não implementado pelo Provedor.";
        return;
    }
    const TNFSeXConfiguracao cfg = FAOwner.ConfiguracaoNFSe();
    const bool montar = cfg.MontarPathSchema;
    // Without MontarPathSchema the file is looked for directly in PathSchemas, with no provider or
    // version folder.
    const std::string arquivo = montar ? GetSchemaPath() + F : cfg.PathSchemas + F;
    std::string erro;
    FAOwner.SSL().Validar(Response.ArquivoEnvio, arquivo, erro);
    // The outcome is judged by the error text alone; the return value of Validar isn't used.
    if (!erro.empty()) {
        auto& e = Response.Erros.New();
        e.Codigo = "X800";
        e.Descricao = "Erro de Validação: " + erro;
    }
}

// By default the message is the body. The operation kind has no name here because this version
// ignores it.
std::string TNorqNFSeXProvider::MontarCorpo(const std::string& Mensagem, TMetodo) { return Mensagem; }

// Swaps everything up to the first closing bracket for a bare opening Rps tag, which drops the
// attributes of the original tag. The text therefore has to start with the tag to be replaced.
// Text without any bracket comes back unchanged.
std::string TNorqNFSeXProvider::EnvolverRps(const std::string& ARps) {
    const std::size_t fim = ARps.find('>');
    if (fim == std::string::npos) return ARps;
    std::string abertura;
    if (ARps.find("<Rps>") != std::string::npos) {
        abertura = "<Rps>";
    } else {
        // Used when no plain, attribute-free Rps tag occurs anywhere in the text. With PrefixoTS
        // "ns1" the new opening is ns1:Rps, which has to match the closing tag left in the text.
        const std::string prefixo = FConfigMsgDados.PrefixoTS.empty() ? "" : FConfigMsgDados.PrefixoTS + ":";
        abertura = "<" + prefixo + "Rps>";
    }
    return abertura + ARps.substr(fim + 1);
}

std::string TNorqNFSeXProvider::AtributoIdLote(const std::string& NumeroLote) {
    if (FConfigGeral.Identificador.empty()) return {};
    // The leading blank lets the result be put straight after an element name: Identificador "Id"
    // and lot 15 give a blank followed by Id="Lote_15". An empty Identificador leaves the
    // attribute out altogether.
    return " " + FConfigGeral.Identificador + "=\"Lote_" + NumeroLote + "\"";
}

std::string TNorqNFSeXProvider::AtributoIdCancelamento(const std::string& Texto1, const std::string& Texto2,
                                                       const std::string& Texto3) {
    if (FConfigGeral.Identificador.empty()) return {};
    // The three parts are joined without separators: 15, 2 and an empty text give "Canc_152".
    return " " + FConfigGeral.Identificador + "=\"Canc_" + Texto1 + Texto2 + Texto3 + "\"";
}

std::string TNorqNFSeXProvider::TagCpfCnpj(const std::string& CpfCnpj, const std::string& Prefixo) {
    std::string n;
    for (char c : CpfCnpj) {
        // Drops punctuation and raises letters to capitals; letters are kept because a CNPJ can
        // contain them. The explicit ranges make the result independent of the locale.
        if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))
            n += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
    }
    if (n.empty()) return {};
    // The length after cleaning decides: "12.345.678/0001-95" leaves 14 characters and becomes
    // Cnpj, while any other length becomes Cpf, including one that is neither 11 nor 14.
    const std::string tag = n.size() == 14 ? "Cnpj" : "Cpf";
    return "<" + Prefixo + tag + ">" + n + "</" + Prefixo + tag + ">";
}

std::string TNorqNFSeXProvider::TagInscricaoMunicipal(const std::string& Inscricao, const std::string& Prefixo) {
    // An empty registration leaves the element out instead of writing an empty one. Unlike
    // TagCpfCnpj, the value isn't cleaned.
    if (Inscricao.empty()) return {};
    return "<" + Prefixo + "InscricaoMunicipal>" + Inscricao + "</" + Prefixo + "InscricaoMunicipal>";
}

TNotaFiscal& TNorqNFSeXProvider::NotaDoXml(TNotaFiscal* ANota, const std::string& AXML) {
    // A note that the caller has already matched just receives the XML; its other fields aren't
    // read again from it here.
    if (ANota != nullptr) {
        ANota->SetXmlNfse(AXML);
        return *ANota;
    }
    TNotasFiscais& lista = FAOwner.NotasFiscais();
    lista.LoadFromString(AXML, false);
    // Takes the last entry as the one just loaded, so this must follow the load directly. The
    // returned reference points into the owner's list and is good only while the note stays there.
    TNotaFiscal& nota = lista.Last();
    // The loaded text may have ended up as the RPS. It is copied over when no NFS-e text is
    // stored, because GuardarArquivoNFSe looks for that one first.
    if (!nota.XmlRps.empty() && nota.XmlNfseArmazenado().empty()) nota.SetXmlNfse(nota.XmlRps);
    return nota;
}

// ---- document hand-over -------------------------------------------------------------------------

bool TNorqNFSeXProvider::GerarXml(TNFSe& ANFSe, std::string& aXml, std::string& aAlertas) {
    // A new writer for each document, so no state carries over. It keeps a plain pointer to ANFSe,
    // which is fine as it doesn't outlive this call.
    std::unique_ptr<TNFSeWClass> W = NovoEscritor(ANFSe);
    const TNFSeXConfiguracao cfg = FAOwner.ConfiguracaoNFSe();
    W->NFSe = &ANFSe;
    W->Ambiente = cfg.AmbienteCodigo == 1 ? TNorqTipoAmbiente::taProducao : TNorqTipoAmbiente::taHomologacao;
    W->CodMunEmit = cfg.CodigoMunicipio;
    W->CNPJPrefeitura = cfg.CNPJPrefeitura;
    W->CNPJEmitente = cfg.EmitenteCNPJ;
    W->Usuario = cfg.WSUser;
    W->Senha = cfg.WSSenha;
    W->ChaveAcesso = cfg.WSChaveAcesso;
    W->ChaveAutoriz = cfg.WSChaveAutoriz;
    W->FraseSecreta = cfg.WSFraseSecr;
    W->Provedor = cfg.Provedor;
    W->VersaoNFSe = cfg.Versao;
    W->Leiaute = cfg.Leiaute;
    W->IniParams = cfg.PIniParams;
    W->FormatoDiscriminacao = cfg.FormatoDiscriminacao;

    // The engine's date-time texts take their offset from the process-wide setting.
    SetTimeZoneSettings(cfg.TimeZoneConf);

    // A reference to the writer's own options, not a copy, so the values have to be set before
    // GerarXml runs.
    TXmlWriterOptions& o = W->Opcoes();
    o.FormatoAlerta = cfg.FormatoAlerta;
    o.RetirarAcentos = cfg.RetirarAcentos;
    o.RetirarEspacos = cfg.RetirarEspacos;
    o.IdentarXML = cfg.IdentarXML;
    o.QuebraLinha = cfg.QuebradeLinha;

    // The result is returned at the end, after text and alerts have been filled in, so a caller
    // that gets false can still see both.
    const bool r = W->GerarXml();
    aXml = W->ConteudoTxt();
    // Writers that produce plain text are asked first; the XML document is used when that text is
    // empty.
    if (aXml.empty()) aXml = W->Document().Xml();
    aAlertas.clear();
    // Each alert ends with a line break, the last one too, so two alerts give two breaks.
    for (const std::string& linha : W->ListaDeAlertas) aAlertas += linha + "\r\n";
    return r;
}

bool TNorqNFSeXProvider::LerXML(const std::string& aXML, TNFSe& ANFSe, TtpXML& aTipo, std::string& aXmlLido) {
    std::unique_ptr<TNFSeRClass> R = NovoLeitor(ANFSe);
    const TNFSeXConfiguracao cfg = FAOwner.ConfiguracaoNFSe();
    R->NFSe = &ANFSe;
    // Set before reading and fetched again afterwards, because the reader may change the text it
    // works on; aXmlLido is the text as the reader left it.
    R->Arquivo = aXML;
    R->Ambiente = cfg.AmbienteCodigo == 1 ? TNorqTipoAmbiente::taProducao : TNorqTipoAmbiente::taHomologacao;
    R->Provedor = cfg.Provedor;
    R->IniParams = cfg.PIniParams;
    const bool r = R->LerXml();
    aTipo = R->tpXML;
    aXmlLido = R->Arquivo;
    // Done even when reading failed, so the taker's name is never empty after this method.
    if (ANFSe.Tomador.RazaoSocial.empty()) ANFSe.Tomador.RazaoSocial = "Tomador Não Identificado";
    return r;
}

// ---- files ---------------------------------------------------------------------------------------

void TNorqNFSeXProvider::GravarDocumento(const std::string& NomeArquivo, std::string Conteudo, TFormatoArq Formato) {
    if (Formato == TFormatoArq::tfaXml) {
        // The empty path is deliberate: NomeArquivo already contains the folder. The last argument
        // declares the content to be UTF-8.
        FAOwner.Gravar(NomeArquivo, Conteudo, "", true);
        return;
    }
    FAOwner.GravarBytes(TrocarExtensao(NomeArquivo, Formato), RemoverDeclaracaoXml(Conteudo));
}

void TNorqNFSeXProvider::GuardarArquivoRps(TNotaFiscal& ANota) {
    // Leaves before a name is worked out, so with saving off NomeArqRps stays as it was.
    if (!FAOwner.ConfiguracaoNFSe().Salvar) return;
    // Worked out just once: a second save of the same note goes to the same name.
    if (ANota.NomeArqRps.empty()) ANota.NomeArqRps = ANota.CalcularNomeArquivoCompleto(ANota.NomeArqRps);
    const TFormatoArq f = FConfigGeral.FormatoArqRecibo;
    // Changes the note itself and not just the file, so later users of XmlRps see the text without
    // its declaration.
    if (f != TFormatoArq::tfaXml) ANota.XmlRps = RemoverDeclaracaoXml(ANota.XmlRps);
    GravarDocumento(ANota.NomeArqRps, ANota.XmlRps, f);
}

void TNorqNFSeXProvider::GuardarArquivoNFSe(TNotaFiscal& ANota) {
    const TNFSeXConfiguracao cfg = FAOwner.ConfiguracaoNFSe();
    // Chooses the folder by issue date or by today's date, so with the second setting the same
    // note saved on another day may go elsewhere.
    const TDateTime data = cfg.EmissaoPathNFSe ? ANota.NFSe().DataEmissao : Now();
    ANota.NomeArq = ArquivoNaPasta(FAOwner.GetPathNFSe(data, cfg.EmitenteCNPJ, cfg.EmitenteInscricaoEstadual),
                           FAOwner.GetNumID(&ANota.NFSe()) + "-nfse.xml");
    // Name and confirmation are set before the test for saving, so a note counts as confirmed even
    // when no file is written.
    ANota.Confirmada = true;
    if (!cfg.Salvar) return;
    std::string conteudo = ANota.XmlNfseArmazenado();
    // The stored NFS-e comes first, then the mirror text, then the RPS, so a file can be written
    // even when the service returned no NFS-e text.
    if (conteudo.empty()) conteudo = ANota.XmlEspelho;
    if (conteudo.empty()) conteudo = ANota.XmlRps;
    GravarDocumento(ANota.NomeArq, conteudo, FConfigGeral.FormatoArqNota);
}

void TNorqNFSeXProvider::GuardarXmlNFSe(const std::string& ANome, const std::string& AXml) {
    const TNFSeXConfiguracao cfg = FAOwner.ConfiguracaoNFSe();
    // Built before the test for saving, so a name with a separator raises even when nothing would
    // be written. There is no note to take a date from, hence the 0.
    const std::string nome =
        ArquivoNaPasta(FAOwner.GetPathNFSe(0, cfg.EmitenteCNPJ, cfg.EmitenteInscricaoEstadual), ANome + "-nfse.xml");
    if (!cfg.Salvar) return;
    GravarDocumento(nome, RemoverDeclaracaoXml(AXml), FConfigGeral.FormatoArqNota);
}

void TNorqNFSeXProvider::GuardarPdfNFSe(const std::string& ANome, const std::string& APdf) {
    // In the PDF folder of the bound DANFSe component, where the generated ones go; without one, in
    // the NFS-e folder.
    if (TNorqNFSeXDANFSeClass* danfse = FAOwner.DANFSE()) {
        // A blank folder counts as none and falls through to the NFS-e folder below. No test of
        // cfg.Salvar is made here, in contrast to the XML methods.
        if (const std::string pasta = Trim(danfse->PastaPDF()); !pasta.empty()) {
            const std::string nome = ANome + "-nfse.pdf";
            // This branch writes directly and not through the owner, so the name is checked here
            // before it is joined to the folder.
            if (!NomeDeArquivoSeguro(nome)) throw ENorqDFeException("Nome de arquivo inválido: " + nome);
            const std::string caminho = ArquivoNaPasta(pasta, nome);
            // An empty PDF must not wipe out one that is already there. If no such file exists,
            // the empty content is still written.
            if (APdf.empty() && FileExists(caminho)) return;
            WriteFileBytes(caminho, APdf, true);
            return;
        }
    }
    const TNFSeXConfiguracao cfg = FAOwner.ConfiguracaoNFSe();
    FAOwner.GravarBytes(
        ArquivoNaPasta(FAOwner.GetPathNFSe(0, cfg.EmitenteCNPJ, cfg.EmitenteInscricaoEstadual), ANome + "-nfse.pdf"), APdf);
}

void TNorqNFSeXProvider::GuardarArquivoEvento(const std::string& ANome, const std::string& AXml, TDateTime AData,
                                              std::string& APath) {
    // Cleared first, so an exception from the name check or the writer leaves the caller with an
    // empty path. APath must not be the same string as ANome or AXml, which would be emptied too.
    APath.clear();
    const TNFSeXConfiguracao cfg = FAOwner.ConfiguracaoNFSe();
    const std::string nome =
        ArquivoNaPasta(FAOwner.GetPathEvento(AData, cfg.EmitenteCNPJ, cfg.EmitenteInscricaoEstadual), ANome + ".xml");
    if (cfg.Salvar) {
        const TFormatoArq f = FConfigGeral.FormatoArqEvento;
        // XML is written byte for byte, declaration included; the other formats lose the
        // declaration and change extension.
        if (f == TFormatoArq::tfaXml)
            FAOwner.GravarBytes(nome, AXml);
        else
            FAOwner.GravarBytes(TrocarExtensao(nome, f), RemoverDeclaracaoXml(AXml));
    }
    // Set after the writing, and also when saving is off, so a path here doesn't prove that a file
    // exists.
    APath = nome;
}

void TNorqNFSeXProvider::GuardarArquivoCancelamento(const std::string& ANome, const std::string& AXml,
                                                    std::string& APath) {
    APath.clear();
    const TNFSeXConfiguracao cfg = FAOwner.ConfiguracaoNFSe();
    // Works like GuardarArquivoEvento, but in the cancellation folder and with 0 as the date, as
    // the caller passes none.
    const std::string nome =
        ArquivoNaPasta(FAOwner.GetPathCan(0, cfg.EmitenteCNPJ, cfg.EmitenteInscricaoEstadual), ANome + ".xml");
    if (cfg.Salvar) {
        // Cancellations have no format setting of their own and follow the one for events.
        const TFormatoArq f = FConfigGeral.FormatoArqEvento;
        if (f == TFormatoArq::tfaXml)
            FAOwner.GravarBytes(nome, AXml);
        else
            FAOwner.GravarBytes(TrocarExtensao(nome, f), RemoverDeclaracaoXml(AXml));
    }
    APath = nome;
}

}  // namespace talvane
