// Creation and configuration of the engine component of one call. The order of the steps matters:
// the engine derives its provider from the layout and the municipality code as they are set.
#include "danfse/danfse_component.h"
#include "nfse/engine/norq_nfsex.h"
#include "nfse/model/notas_fiscais.h"
#include <limits>

#include "app/data/nfse_helpers.h"
#include "app/services/nfse_module_norq.h"
#include "app/services/nfse_module_norq_detail.h"
#include "infra/exceptions.h"
#include "platform/files.h"

namespace talvane {

std::shared_ptr<INFSeModule> CriarModuloNFSe() { return std::make_shared<TNFSeModuleNorq>(); }

TNFSeComponenteNorq::TNFSeComponenteNorq()
    : FDANFSe(std::make_unique<TNorqNFSeXDANFSeFPDF>()), FNFSe(std::make_unique<TNorqNFSeX>()) {
    FDANFSe->TipoDANFSE = TTipoDANFSE::tpPadraoNacional;
    FNFSe->SetDANFSE(FDANFSe.get());
}

TNFSeComponenteNorq::~TNFSeComponenteNorq() {
    FNFSe.reset();
    FDANFSe.reset();
}

namespace norq {

int NumeroDosDigitos(std::string_view texto) {
    const std::string d = SomenteDigitos(texto);
    std::int64_t v = 0;
    if (!TextoParaInt64(d, v) || v > std::numeric_limits<int>::max()) return 0;
    return static_cast<int>(v);
}

std::string CarimboHora() { return FormatDateTime("yyyymmddhhnnsszzz", Now()); }

TNotaFiscal* PrimeiraNota(TNorqNFSeX& c) {
    TNotasFiscais& lista = c.NotasFiscais();
    return lista.Count() > 0 ? &lista[0] : nullptr;
}

}  // namespace norq

void TNFSeModuleNorq::PrepararComponente(TNorqNFSeX&) {}

std::unique_ptr<TNFSeComponenteNorq> TNFSeModuleNorq::CriarComponente() {
    auto c = std::make_unique<TNFSeComponenteNorq>();
    PrepararComponente(c->NFSe());
    return c;
}

namespace {

// The authorities of every HTTPS call (the CA file in place of the system store) and the store that
// judges the signers of what the environment returns: the "ICP-Brasil" folder and that file.
void DefinirAutoridades(const TNFSeConfig& AConfig, TNorqNFSeX& AComponente) {
    if (TemTexto(AConfig.ArquivoCA)) AComponente.SSL().SetCABundle(Trim(AConfig.ArquivoCA));
    AComponente.SSL().SetRaizesAssinantes({PastaIcpBrasil()});
}

void CriarPasta(const std::string& pasta) {
    if (pasta.empty()) return;
    if (!ForceDirectories(pasta)) throw ENorqException("Nao foi possivel criar a pasta: " + pasta);
}

}  // namespace

std::vector<std::string> TNFSeModuleNorq::RaizesConfiaveis(const TNFSeConfig& AConfig) {
    auto c = CriarComponente();
    DefinirAutoridades(AConfig, c->NFSe());
    return c->NFSe().SSL().RaizesDoAmbiente();
}

void TNFSeModuleNorq::ConfigurarComponente(const TNFSeConfig& AConfig, TNorqNFSeX& AComponente) {
    using norq::DefinirTexto;
    TConfiguracoesNFSe& cfg = AComponente.Configuracoes();
    TGeralConfNFSe& geral = cfg.Geral();
    TWebServicesConf& ws = cfg.WebServices();
    TArquivosConfNFSe& arq = cfg.Arquivos();

    // 1. The layout before anything else.
    geral.SetLayoutNFSe(SameText(Trim(AConfig.VersaoDF), "1.00") ? TLayoutNFSe::lnfsPadraoNacionalv1
                                                                  : TLayoutNFSe::lnfsPadraoNacionalv101);

    // 2. Libraries (the configuration offers no CryptLib, HttpLib or XmlSignLib) and TLS 1.2.
    geral.SetSSLLib(TSSLLib::libOpenSSL);
    geral.SetSSLCryptLib(TSSLCryptLib::cryOpenSSL);
    geral.SetSSLHttpLib(TSSLHttpLib::httpOpenSSL);
    geral.SetSSLXmlSignLib(TSSLXmlSignLib::xsLibXml2);
    ws.SetSSLType(TSSLType::LT_TLSv1_2);

    // The national layout is UTF-8: texts go as the company typed them (accents, ordinals, dashes,
    // repeated blanks); the writer still escapes markup and turns line breaks into its separator.
    geral.SetRetirarAcentos(false);
    geral.SetRetirarEspacos(false);

    // 3. Folders: XML, then PDF, created with their parents.
    const std::string pastaXml = NormalizarDiretorio(AConfig.DiretorioXml);
    const std::string pastaPdf = NormalizarDiretorio(AConfig.DiretorioPdf);
    const std::string pastaSchemas = NormalizarDiretorio(AConfig.DiretorioSchemas);
    CriarPasta(pastaXml);
    CriarPasta(pastaPdf);
    arq.SetSalvar(AConfig.SalvarGerados);
    arq.SetNomeLongoNFSe(true);
    if (TemTexto(pastaXml)) {
        arq.SetPathSalvar(pastaXml);
        arq.SetPathGer(pastaXml);
        arq.SetPathNFSe(pastaXml);
        arq.SetPathRPS(pastaXml);
    }
    if (TemTexto(pastaSchemas)) arq.SetPathSchemas(pastaSchemas);
    // The DANFSe downloaded from the environment goes where the generated ones go.
    if (auto* danfse = dynamic_cast<TNorqNFSeXDANFSeFPDF*>(AComponente.DANFSE()); danfse && TemTexto(pastaPdf))
        danfse->SetPathPDF(pastaPdf);

    // 4. Certificate: the file before the serial number.
    TCertificadosConf& cert = cfg.Certificados();
    // A serial number selects from a certificate store and drops the file; there is no store here,
    // so with a file the serial number is only shown to the user.
    if (TemTexto(AConfig.CertificadoCaminho))
        cert.SetArquivoPFX(AConfig.CertificadoCaminho);
    else if (TemTexto(AConfig.CertificadoNumeroSerie))
        cert.SetNumeroSerie(AConfig.CertificadoNumeroSerie);
    if (TemTexto(AConfig.CertificadoSenha)) cert.SetSenha(AConfig.CertificadoSenha);
    cert.SetVerificarValidade(true);
    // Every HTTPS call of the engine trusts this file's authorities in place of the system store.
    DefinirAutoridades(AConfig, AComponente);

    // 5. The municipality, which loads its parameters and the provider under the layout of step 1.
    geral.SetCodigoMunicipio(norq::NumeroDosDigitos(AConfig.CodigoMunicipio));

    // 6.
    geral.SetConsultaLoteAposEnvio(false);
    // The package of the environment: its layout is written, validated and sent.
    geral.SetLeiauteNacional(norq::LeiauteDaConfig(AConfig));

    // 7. Issuer (the engine's issuer has neither RazaoSocial nor Email). The municipal registration
    // goes here even when the DPS omits it.
    DefinirTexto(geral.Emitente().CNPJ, NormalizarCPFCNPJ(AConfig.CNPJ));
    DefinirTexto(geral.Emitente().InscMun, AConfig.IM);
    DefinirTexto(geral.Emitente().RazSocial, AConfig.RazaoSocial);

    // 8-10.
    ws.SetAmbiente(AConfig.GetAmbienteEnum() == TNFSeAmbiente::naProducao ? TNorqTipoAmbiente::taProducao
                                                                           : TNorqTipoAmbiente::taHomologacao);
    if (TemTexto(AConfig.UF)) ws.SetUF(AConfig.UF);
    ws.SetSalvar(true);
    ws.SetVisualizar(false);
    ws.SetAjustaAguardaConsultaRet(true);
    ws.SetAguardarConsultaRet(3000);
    ws.SetTentativas(5);
    ws.SetIntervaloTentativas(3000);
    ws.SetTimeOut(AConfig.Timeout);
    // The computer's own offset says nothing about the issuer: a server on UTC would date a note
    // sent at night on the day before. Date-times go out with the issuer's state's offset.
    if (ws.TimeZoneConf().Mode == TTimeZoneMode::tzSistema) ws.TimeZoneConf() = {TTimeZoneMode::tzUF, ""};
}

}  // namespace talvane
