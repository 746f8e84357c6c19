// Parameter objects of an NFS-e provider: general parameters with the free-form "Params" text, the
// service addresses of both environments, the message elements, the signing flags and the schema
// names. The provider's configuration step fills them; the addresses and the "Params" text come from
// the municipality list through the loaders below.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "infra/conversions.h"
#include "nfse/engine/service_kinds.h"  // TmodoEnvio, TFormatoArq
#include "nfse/model/enum_names.h"
#include "nfse/model/enums.h"

namespace talvane {

class IniFile;

NFSE_ENUM(TLayout, loABRASF, loProprio, loPadraoNacional)
// Signing override of the configuration; only the provider's own choice is offered.
NFSE_ENUM(TAssinaturas, taConfigProvedor)

// The parsed "Params" text of a municipality and its provider: entries "name:value" separated by
// "|". Successive texts accumulate their entries; the list is never cleared, since the provider loads
// the municipality's text first and its own text after it.
class TNorqNFSeXConfigParams {
public:
    TNorqNFSeXConfigParams() = default;
    TNorqNFSeXConfigParams(const TNorqNFSeXConfigParams&) = delete;
    TNorqNFSeXConfigParams& operator=(const TNorqNFSeXConfigParams&) = delete;

    const std::string& AsString() const noexcept { return FAsString; }
    // Trims the text, turns every ":" into "=" and appends its "|" pieces to the entries; the same
    // text as the current one adds nothing.
    void AsString(std::string_view texto);

    // An entry whose name equals the trimmed name, letter case ignored.
    bool TemParametro(std::string_view nome) const;
    // The value of the first entry with the name (letter case ignored); empty when none.
    std::string ValorParametro(std::string_view nome) const;
    // The value, lower-cased, occurs in the lower-cased ValorParametro of the name; an empty value
    // never does.
    bool ParamTemValor(std::string_view nome, std::string_view valor) const;

    // The entries as they were split ("name=value", or a piece without "=" that has no name).
    const std::vector<std::string>& Entradas() const noexcept { return FEntradas; }

private:
    std::string FAsString;
    std::vector<std::string> FEntradas;
};

struct TNorqNFSeXAutenticacao {
    bool RequerCertificado = false;
    bool RequerLogin = false;
    bool RequerChaveAcesso = false;
    bool RequerChaveAutorizacao = false;
    bool RequerFraseSecreta = false;
};

struct TNorqNFSeXServicosDispobilizados {
    bool EnviarLoteAssincrono = false;
    bool EnviarLoteSincrono = false;
    bool EnviarUnitario = false;
    bool ConsultarSituacao = false;
    bool ConsultarLote = false;
    bool ConsultarRps = false;
    bool ConsultarNfse = false;
    bool ConsultarFaixaNfse = false;
    bool ConsultarServicoPrestado = false;
    bool ConsultarServicoTomado = false;
    bool CancelarNfse = false;
    bool SubstituirNfse = false;
    bool GerarToken = false;
    bool EnviarEvento = false;
    bool ConsultarEvento = false;
    bool ConsultarDFe = false;
    bool ConsultarParam = false;
    bool ConsultarSeqRps = false;
    bool ConsultarLinkNfse = false;
    bool ConsultarNfseChave = false;
    bool TestarEnvio = false;
    bool ObterDANFSE = false;
};

struct TNorqNFSeXParticularidades {
    bool PermiteMaisDeUmServico = false;
    bool PermiteTagOutrasInformacoes = false;
    bool AtendeReformaTributaria = false;
};

// General parameters of a provider. The owned parts are members, so they live and die with it and
// can never be replaced (they are not copyable).
class TConfigGeral {
public:
    std::string Identificador;
    std::string QuebradeLinha;
    bool UseCertificateHTTP = false;
    bool UseAuthorizationHeader = false;
    int NumMaxRpsGerar = 0;
    int NumMaxRpsEnviar = 0;
    int NumMinRpsEnviar = 0;
    bool TabServicosExt = false;
    TmodoEnvio ModoEnvio = TmodoEnvio::meAutomatico;
    bool ConsultaSitLote = false;
    bool ConsultaLote = false;
    bool ConsultaNFSe = false;
    bool ConsultaPorFaixa = false;
    bool CancPreencherMotivo = false;
    bool CancPreencherSerieNfse = false;
    bool CancPreencherCodVerificacao = false;
    bool ConsultaPorFaixaPreencherNumNfseFinal = false;
    TNorqNFSeXConfigParams Params;
    TnfseProvedor Provedor = TnfseProvedor::proNenhum;
    TVersaoNFSe Versao = TVersaoNFSe::ve100;
    std::string xMunicipio;
    TNorqTipoAmbiente Ambiente = TNorqTipoAmbiente::taProducao;
    std::string CodIBGE;
    bool DetalharServico = false;
    TLayout Layout = TLayout::loABRASF;
    std::string IniTabServicos;
    TFormatoArq FormatoArqEnvio = TFormatoArq::tfaXml;
    TFormatoArq FormatoArqRetorno = TFormatoArq::tfaXml;
    TFormatoArq FormatoArqEnvioSoap = TFormatoArq::tfaXml;
    TFormatoArq FormatoArqRetornoSoap = TFormatoArq::tfaXml;
    TFormatoArq FormatoArqRecibo = TFormatoArq::tfaXml;
    TFormatoArq FormatoArqNota = TFormatoArq::tfaXml;
    TFormatoArq FormatoArqEvento = TFormatoArq::tfaXml;
    bool ImprimirLocalPrestServ = false;
    TNorqNFSeXAutenticacao Autenticacao;
    TNorqNFSeXServicosDispobilizados ServicosDisponibilizados;
    TNorqNFSeXParticularidades Particularidades;
    bool ImprimirOptanteSN = false;

    // Params.AsString := the key "Params" of the section (empty when absent).
    void LoadParams(const IniFile& ini, std::string_view secao);
};

// The addresses of one environment. Only TConfigWebServices writes them: everyone else sees them
// through its const accessors.
struct TWebserviceInfo {
    std::string LinkURL;
    std::string NameSpace;
    std::string XMLNameSpace;
    std::string Recepcionar;
    std::string ConsultarLote;
    std::string ConsultarNFSeRps;
    std::string ConsultarSituacao;
    std::string ConsultarNFSe;
    std::string ConsultarNFSePorChave;
    std::string ConsultarNFSePorFaixa;
    std::string ConsultarNFSeServicoPrestado;
    std::string ConsultarNFSeServicoTomado;
    std::string ConsultarLinkNFSe;
    std::string CancelarNFSe;
    std::string GerarNFSe;
    std::string RecepcionarSincrono;
    std::string SubstituirNFSe;
    std::string AbrirSessao;
    std::string FecharSessao;
    std::string TesteEnvio;
    std::string SoapAction;
    std::string GerarToken;
    std::string EnviarEvento;
    std::string ConsultarEvento;
    std::string ConsultarDFe;
    std::string ConsultarParam;
    std::string ConsultarSeqRps;
    std::string ObterDANFSE;
};

class TConfigWebServices {
public:
    TConfigWebServices() = default;
    TConfigWebServices(const TConfigWebServices&) = delete;
    TConfigWebServices& operator=(const TConfigWebServices&) = delete;

    std::string VersaoDados;
    std::string VersaoAtrib;
    std::string AtribVerLote;

    const TWebserviceInfo& Producao() const noexcept { return FProducao; }
    const TWebserviceInfo& Homologacao() const noexcept { return FHomologacao; }

    // Every service address of the environment from the section's "Pro" / "Hom" keys; a service
    // without its own key takes the Recepcionar address, so a section without address keys empties
    // them all.
    void LoadUrlProducao(const IniFile& ini, std::string_view secao);
    void LoadUrlHomologacao(const IniFile& ini, std::string_view secao);
    // One field from its key; an absent key empties it.
    void LoadLinkUrlProducao(const IniFile& ini, std::string_view secao);
    void LoadLinkUrlHomologacao(const IniFile& ini, std::string_view secao);
    void LoadNameSpaceProducao(const IniFile& ini, std::string_view secao);
    void LoadNameSpaceHomologacao(const IniFile& ini, std::string_view secao);
    void LoadXMLNameSpaceProducao(const IniFile& ini, std::string_view secao);
    void LoadXMLNameSpaceHomologacao(const IniFile& ini, std::string_view secao);
    void LoadSoapActionProducao(const IniFile& ini, std::string_view secao);
    void LoadSoapActionHomologacao(const IniFile& ini, std::string_view secao);
    // The address of one national API service from the section "PadraoNacional". The service is
    // named as TServicoAPIPadraoNacional spells it ("ConsultarNFSeRPS", ...), exactly; any other name
    // raises ENorqException. An absent key empties the field.
    void LoadUrlProducaoAPIPadraoNacional(const IniFile& ini, std::string_view servico);
    void LoadUrlHomologacaoAPIPadraoNacional(const IniFile& ini, std::string_view servico);

private:
    TWebserviceInfo FProducao;
    TWebserviceInfo FHomologacao;
};

struct TDocElement {
    std::string xmlns;
    std::string InfElemento;
    std::string DocElemento;
};

struct TConfigMsgDados {
    std::string Prefixo;
    std::string PrefixoTS;
    std::string DadosCabecalho;
    TDocElement XmlRps;
    TDocElement LoteRps;
    TDocElement LoteRpsSincrono;
    TDocElement ConsultarSituacao;
    TDocElement ConsultarLote;
    TDocElement ConsultarNFSeRps;
    TDocElement ConsultarNFSe;
    TDocElement ConsultarNFSePorChave;
    TDocElement ConsultarNFSePorFaixa;
    TDocElement ConsultarNFSeServicoPrestado;
    TDocElement ConsultarNFSeServicoTomado;
    TDocElement ConsultarLinkNFSe;
    TDocElement CancelarNFSe;
    TDocElement GerarNFSe;
    TDocElement SubstituirNFSe;
    TDocElement AbrirSessao;
    TDocElement FecharSessao;
    TDocElement GerarToken;
    TDocElement EnviarEvento;
    TDocElement ConsultarEvento;
    TDocElement ConsultarDFe;
    TDocElement ConsultarParam;
    TDocElement ConsultarSeqRps;
    TDocElement ObterDANFSE;
    bool GerarNSLoteRps = false;
    bool GerarPrestadorLoteRps = false;
    bool UsarNumLoteConsLote = false;
};

struct TConfigAssinar {
    bool Rps = false;
    bool LoteRps = false;
    bool ConsultarSituacao = false;
    bool ConsultarLote = false;
    bool ConsultarNFSeRps = false;
    bool ConsultarNFSe = false;
    bool ConsultarNFSePorChave = false;
    bool ConsultarNFSePorFaixa = false;
    bool ConsultarNFSeServicoPrestado = false;
    bool ConsultarNFSeServicoTomado = false;
    bool ConsultarLinkNFSe = false;
    bool CancelarNFSe = false;
    bool RpsGerarNFSe = false;
    bool LoteGerarNFSe = false;
    bool RpsSubstituirNFSe = false;
    bool SubstituirNFSe = false;
    bool AbrirSessao = false;
    bool FecharSessao = false;
    bool GerarToken = false;
    bool EnviarEvento = false;
    bool ConsultarEvento = false;
    bool ConsultarDFe = false;
    bool ConsultarParam = false;
    bool ConsultarSeqRps = false;
    bool IncluirURI = false;
    bool AssinaturaAdicional = false;
    TAssinaturas Assinaturas = TAssinaturas::taConfigProvedor;
    std::string IdSignatureValue;
    bool ObterDANFSE = false;
};

struct TConfigSchemas {
    std::string Recepcionar;
    std::string ConsultarSituacao;
    std::string ConsultarLote;
    std::string ConsultarNFSeRps;
    std::string ConsultarNFSe;
    std::string ConsultarNFSePorChave;
    std::string ConsultarNFSePorFaixa;
    std::string ConsultarNFSeServicoPrestado;
    std::string ConsultarNFSeServicoTomado;
    std::string CancelarNFSe;
    std::string GerarNFSe;
    std::string RecepcionarSincrono;
    std::string SubstituirNFSe;
    std::string AbrirSessao;
    std::string FecharSessao;
    std::string Teste;
    std::string GerarToken;
    std::string EnviarEvento;
    std::string ConsultarEvento;
    std::string ConsultarDFe;
    std::string ConsultarParam;
    std::string ConsultarSeqRps;
    std::string ConsultarLinkNFSe;
    std::string ObterDANFSE;
    bool Validar = false;
};

}  // namespace talvane
