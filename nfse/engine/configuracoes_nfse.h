// Configuration tree of the NFS-e engine component: municipality, layout, provider and version, the
// issuer, and the folder of every document kind. Setting a municipality code looks the municipality
// up in the municipality list, derives provider and version (the national ones under a national
// layout, whatever the list holds) and has the component replace its provider.
//
// The component reaches into this tree, and this tree into the component's provider, through
// TConfiguracoesNFSeGanchos: the engine component sets them right after it has built the tree (see
// SetGanchos). Without hooks the configuration behaves as a component without provider: the
// municipality lookup still fills every field, and nothing is asked of a provider.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "infra/configuracoes.h"
#include "nfse/engine/provider_params.h"
#include "nfse/model/enum_names.h"
#include "nfse/model/enums.h"
#include "nfse/xml/writer_enums.h"
#include "platform/ini.h"

namespace talvane {

class TNorqDFe;
class TConfiguracoesNFSe;

NFSE_ENUM(TLayoutNFSe, lnfsProvedor, lnfsPadraoNacionalv1, lnfsPadraoNacionalv101)

// What the configuration asks of the component's provider.
struct TConfiguracoesNFSeGanchos {
    // Replaces the component's provider for the current Provedor and Versao (the provider factory),
    // then fills the three mirrors of Geral (TGeralConfNFSe::PreencherEspelhos). May raise; the
    // component then keeps its previous provider.
    std::function<void()> TrocarProvedor;
    // The general parameters of the component's current provider; null without a provider.
    std::function<TConfigGeral*()> ConfigGeralDoProvedor;
    // The provider's answers on a layout version (asked only while ConfigGeralDoProvedor is not null).
    std::function<bool(TVersaoNFSe)> SuportaVersao;
    std::function<void(TVersaoNFSe)> AlteraVersao;
};

// Mirrors of the provider's flags, filled by the component after it creates a provider.
struct TAutenticacao {
    bool RequerCertificado = false;
    bool RequerLogin = false;
    bool RequerChaveAcesso = false;
    bool RequerChaveAutorizacao = false;
    bool RequerFraseSecreta = false;
};

struct TServicosDispobilizados {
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
};

struct TParticularidades {
    bool PermiteMaisDeUmServico = false;
    bool PermiteTagOutrasInformacoes = false;
    bool AtendeReformaTributaria = false;
};

struct TDadosEmitente {
    std::string NomeFantasia, InscricaoEstadual, Endereco, Numero, CEP, Bairro, Complemento, Municipio, UF,
        CodigoMunicipio, Telefone, Email;
    void Assign(const TDadosEmitente& Source) { *this = Source; }
};

struct TEmitenteConfNFSe {
    std::string CNPJ, InscMun, CodigoImobiliario, RazSocial;
    // Credentials that some providers ask for.
    std::string WSUser, WSSenha, WSFraseSecr, WSChaveAcesso, WSChaveAutoriz;
    TDadosEmitente DadosEmitente;
    void Assign(const TEmitenteConfNFSe& Source) { *this = Source; }
};

class TGeralConfNFSe : public TGeralConf {
public:
    explicit TGeralConfNFSe(TConfiguracoes& AConfiguracoes);

    void Assign(const TGeralConf& Source) override;
    void GravarIni(IniFile& AIni) const override;
    void LerIni(const IniFile& AIni) override;

    const IniFile& PIniParams() const { return IniDaLista(FPIniParams); }
    const TListaParamsPtr& ListaParams() const { return FPIniParams; }
    int CodigoMunicipio() const { return FCodigoMunicipio; }
    // A non-zero code runs the municipality lookup (ENorqNFSeException for a code the list does not
    // serve under lnfsProvedor); 0 is stored and changes nothing else.
    void SetCodigoMunicipio(int v);
    TnfseProvedor Provedor() const { return FProvedor; }
    void SetProvedor(TnfseProvedor v) { FProvedor = v; }
    TVersaoNFSe Versao() const { return FVersao; }
    // With a provider, a version it does not support becomes ve100; the provider is told the result.
    void SetVersao(TVersaoNFSe v);
    const std::string& xProvedor() const { return FxProvedor; }
    const std::string& xMunicipio() const { return FxMunicipio; }
    const std::string& xUF() const { return FxUF; }
    const std::string& CNPJPrefeitura() const { return FCNPJPrefeitura; }
    void SetCNPJPrefeitura(const std::string& v) { FCNPJPrefeitura = v; }
    bool ConsultaLoteAposEnvio() const { return FConsultaLoteAposEnvio; }
    void SetConsultaLoteAposEnvio(bool v) { FConsultaLoteAposEnvio = v; }
    bool ConsultaAposCancelar() const { return FConsultaAposCancelar; }
    void SetConsultaAposCancelar(bool v) { FConsultaAposCancelar = v; }
    TEmitenteConfNFSe& Emitente() { return FEmitente; }
    const TEmitenteConfNFSe& Emitente() const { return FEmitente; }
    bool MontarPathSchema() const { return FMontarPathSchema; }
    void SetMontarPathSchema(bool v) { FMontarPathSchema = v; }
    TLayout Layout() const { return FLayout; }
    TLayoutNFSe LayoutNFSe() const { return FLayoutNFSe; }
    void SetLayoutNFSe(TLayoutNFSe v) { FLayoutNFSe = v; }
    TAssinaturas Assinaturas() const { return FAssinaturas; }
    void SetAssinaturas(TAssinaturas v) { FAssinaturas = v; }
    const TAutenticacao& Autenticacao() const { return FAutenticacao; }
    const TServicosDispobilizados& ServicosDisponibilizados() const { return FServicosDisponibilizados; }
    TFormatoDiscriminacao FormatoDiscriminacao() const { return FFormatoDiscriminacao; }
    void SetFormatoDiscriminacao(TFormatoDiscriminacao v) { FFormatoDiscriminacao = v; }
    const TParticularidades& Particularidades() const { return FParticularidades; }
    bool APIPropria() const { return FAPIPropria; }
    void SetAPIPropria(bool v) { FAPIPropria = v; }
    bool GerarTodasSecoes() const { return FGerarTodasSecoes; }
    void SetGerarTodasSecoes(bool v) { FGerarTodasSecoes = v; }
    bool Documentar() const { return FDocumentar; }
    void SetDocumentar(bool v) { FDocumentar = v; }
    // The national DPS layout written, validated and sent (its schema package with it).
    TLeiauteNacional LeiauteNacional() const { return FLeiauteNacional; }
    void SetLeiauteNacional(TLeiauteNacional v) { FLeiauteNacional = v; }

    // Copies the provider's authentication flags, its first 21 service flags and its particularities
    // into the mirrors (the component calls it after creating a provider).
    void PreencherEspelhos(const TConfigGeral& AConfigGeral);

private:
    TConfiguracoesNFSe& Configuracoes() const;
    void LerParamsMunicipio();

    TListaParamsPtr FPIniParams;  // shared with the configuration, never copied
    int FCodigoMunicipio = 0;
    TnfseProvedor FProvedor = TnfseProvedor::proNenhum;
    TVersaoNFSe FVersao = TVersaoNFSe::ve100;
    std::string FxProvedor, FxMunicipio, FxUF, FCNPJPrefeitura;
    bool FConsultaLoteAposEnvio = true;
    bool FConsultaAposCancelar = true;
    TEmitenteConfNFSe FEmitente;
    bool FMontarPathSchema = true;
    TLayout FLayout = TLayout::loABRASF;
    TLayoutNFSe FLayoutNFSe = TLayoutNFSe::lnfsProvedor;
    TAssinaturas FAssinaturas = TAssinaturas::taConfigProvedor;
    TAutenticacao FAutenticacao;
    TServicosDispobilizados FServicosDisponibilizados;
    TFormatoDiscriminacao FFormatoDiscriminacao = TFormatoDiscriminacao::fdNenhum;
    TParticularidades FParticularidades;
    bool FAPIPropria = false;
    bool FGerarTodasSecoes = false;
    bool FDocumentar = false;
    TLeiauteNacional FLeiauteNacional = TLeiauteNacional::lnac20260209;
};

class TArquivosConfNFSe : public TArquivosConf {
public:
    explicit TArquivosConfNFSe(TConfiguracoes& AConfiguracoes);

    void Assign(const TArquivosConf& Source) override;
    void GravarIni(IniFile& AIni) const override;
    void LerIni(const IniFile& AIni) override;
    // PathSalvar, the download folder and every set document folder.
    std::vector<std::string> PastasPermitidas() override;

    // Folder of each document kind, existing on return.
    std::string GetPathGer(TDateTime Data = 0, const std::string& CNPJ = "", const std::string& IE = "");
    std::string GetPathRPS(TDateTime Data = 0, const std::string& CNPJ = "", const std::string& IE = "");
    std::string GetPathNFSe(TDateTime Data = 0, const std::string& CNPJ = "", const std::string& IE = "");
    std::string GetPathCan(TDateTime Data = 0, const std::string& CNPJ = "", const std::string& IE = "");
    std::string GetPathEvento(TDateTime Data = 0, const std::string& CNPJ = "", const std::string& IE = "");

    bool EmissaoPathNFSe() const { return FEmissaoPathNFSe; }
    void SetEmissaoPathNFSe(bool v) { FEmissaoPathNFSe = v; }
    const std::string& PathGer() const { return FPathGer; }
    void SetPathGer(const std::string& v) { FPathGer = v; }
    const std::string& PathRPS() const { return FPathRPS; }
    void SetPathRPS(const std::string& v) { FPathRPS = v; }
    const std::string& PathNFSe() const { return FPathNFSe; }
    void SetPathNFSe(const std::string& v) { FPathNFSe = v; }
    const std::string& PathCan() const { return FPathCan; }
    void SetPathCan(const std::string& v) { FPathCan = v; }
    bool NomeLongoNFSe() const { return FNomeLongoNFSe; }
    void SetNomeLongoNFSe(bool v) { FNomeLongoNFSe = v; }
    bool TabServicosExt() const { return FTabServicosExt; }
    // Also sets the current provider's general parameter of the same name.
    void SetTabServicosExt(bool v);
    // Empty reads as the executable's folder + "TabServicos.ini" when the tree has an owner.
    std::string IniTabServicos();
    void SetIniTabServicos(const std::string& v) { FIniTabServicos = v; }

private:
    std::string PastaDoDocumento(const std::string& APropria, const char* ALiteral, TDateTime Data,
                                 const std::string& CNPJ, const std::string& IE);

    bool FEmissaoPathNFSe = false;
    std::string FPathGer, FPathRPS, FPathNFSe, FPathCan;
    bool FNomeLongoNFSe = false;
    bool FTabServicosExt = false;
    std::string FIniTabServicos;
};

class TConfiguracoesNFSe : public TConfiguracoes {
public:
    explicit TConfiguracoesNFSe(TNorqDFe* AOwner = nullptr);

    TGeralConfNFSe& Geral() const { return static_cast<TGeralConfNFSe&>(TConfiguracoes::Geral()); }
    TArquivosConfNFSe& Arquivos() const { return static_cast<TArquivosConfNFSe&>(TConfiguracoes::Arquivos()); }

    // In the order files, general, web services, certificates.
    void Assign(const TConfiguracoes& DeConfiguracoes) override;

    const TConfiguracoesNFSeGanchos& Ganchos() const { return FGanchos; }
    void SetGanchos(TConfiguracoesNFSeGanchos v) { FGanchos = std::move(v); }
    // The provider's general parameters through the hooks; null without a provider.
    TConfigGeral* ConfigGeralDoProvedor() const;

protected:
    std::unique_ptr<TGeralConf> CriarGeralConf() override;
    std::unique_ptr<TArquivosConf> CriarArquivosConf() override;

private:
    TConfiguracoesNFSeGanchos FGanchos;
};

}  // namespace talvane
