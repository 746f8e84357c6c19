// Configuration tree of a fiscal-document component: general, web-service, certificate, folder and
// technical-responsible settings. Setters of settings that the security facade also holds copy the
// value into the owning component's facade at once, so the facade always reflects the configuration.
//
// Construction runs the virtual part factories of the most derived class: a derived tree builds on
// the protected constructor that creates nothing and calls CriarPartes() from its own constructor.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "infra/code_tables.h"
#include "infra/conversions.h"
#include "infra/ssl.h"
#include "platform/datetime.h"
#include "platform/ini.h"

namespace talvane {

class IniFile;
class TNorqDFe;
class TConfiguracoes;

enum class TTagOrdenacaoPath { opNenhum, opCNPJ, opModelo, opData, opLiteral, opIE };
inline constexpr TNorqCodigo<TTagOrdenacaoPath> kTTagOrdenacaoPathNomes[] = {
    {TTagOrdenacaoPath::opNenhum, "opNenhum", "(nenhum)"}, {TTagOrdenacaoPath::opCNPJ, "opCNPJ", "CNPJ"},
    {TTagOrdenacaoPath::opModelo, "opModelo", "Modelo"},   {TTagOrdenacaoPath::opData, "opData", "Data"},
    {TTagOrdenacaoPath::opLiteral, "opLiteral", "Literal"}, {TTagOrdenacaoPath::opIE, "opIE", ""}};

// ---- general -------------------------------------------------------------------------------------

class TGeralConf {
public:
    explicit TGeralConf(TConfiguracoes& AConfiguracoes);
    virtual ~TGeralConf() = default;
    TGeralConf(const TGeralConf&) = delete;
    TGeralConf& operator=(const TGeralConf&) = delete;

    virtual void Assign(const TGeralConf& Source);
    virtual void GravarIni(IniFile& AIni) const;
    virtual void LerIni(const IniFile& AIni);

    TSSLLib SSLLib() const { return FSSLLib; }
    // Applies the library row; a choice the facade refuses leaves the stored values unchanged.
    void SetSSLLib(TSSLLib v);
    TSSLCryptLib SSLCryptLib() const { return FSSLCryptLib; }
    void SetSSLCryptLib(TSSLCryptLib v);
    TSSLHttpLib SSLHttpLib() const { return FSSLHttpLib; }
    void SetSSLHttpLib(TSSLHttpLib v);
    TSSLXmlSignLib SSLXmlSignLib() const { return FSSLXmlSignLib; }
    void SetSSLXmlSignLib(TSSLXmlSignLib v);

    TNorqTipoEmissao FormaEmissao() const { return FFormaEmissao; }
    void SetFormaEmissao(TNorqTipoEmissao v) { FFormaEmissao = v; }
    int FormaEmissaoCodigo() const;
    bool Salvar() const { return FSalvar; }
    void SetSalvar(bool v) { FSalvar = v; }
    bool ExibirErroSchema() const { return FExibirErroSchema; }
    void SetExibirErroSchema(bool v) { FExibirErroSchema = v; }
    // The stored pattern when it holds a placeholder, otherwise the default one.
    std::string FormatoAlerta() const;
    void SetFormatoAlerta(const std::string& v) { FFormatoAlerta = v; }
    bool RetirarAcentos() const { return FRetirarAcentos; }
    void SetRetirarAcentos(bool v) { FRetirarAcentos = v; }
    bool RetirarEspacos() const { return FRetirarEspacos; }
    void SetRetirarEspacos(bool v) { FRetirarEspacos = v; }
    bool IdentarXML() const { return FIdentarXML; }
    void SetIdentarXML(bool v) { FIdentarXML = v; }
    bool ValidarDigest() const { return FValidarDigest; }
    void SetValidarDigest(bool v) { FValidarDigest = v; }

    static constexpr const char* kFormatoAlertaPadrao = "TAG:%TAGNIVEL% ID:%ID%/%TAG%(%DESCRICAO%) - %MSG%.";

protected:
    TConfiguracoes& FConfiguracoes;

private:
    void CalcularSSLLib();

    bool FIdentarXML = false;
    TSSLLib FSSLLib = TSSLLib::libNone;
    TSSLCryptLib FSSLCryptLib = TSSLCryptLib::cryNone;
    TSSLHttpLib FSSLHttpLib = TSSLHttpLib::httpNone;
    TNorqTipoEmissao FFormaEmissao = TNorqTipoEmissao::teNormal;
    bool FSalvar = true;
    bool FExibirErroSchema = true;
    std::string FFormatoAlerta = kFormatoAlertaPadrao;
    bool FRetirarAcentos = true;
    bool FRetirarEspacos = true;
    TSSLXmlSignLib FSSLXmlSignLib = TSSLXmlSignLib::xsNone;
    bool FValidarDigest = true;
    bool FCalcSSLLib = true;
};

// ---- web services --------------------------------------------------------------------------------

// The services list text, UTF-8: the named file (name trimmed) when it exists and is not empty, else
// the embedded list `recurso`. A file that is not valid UTF-8 is read as CP1252; one that exists but
// cannot be read raises FileError; no embedded list of that name raises ENorqDFeException.
std::string TextoListaServicos(std::string_view arquivo, std::string_view recurso);

// A service list as lines and parsed, built once and shared read-only by every configuration,
// component and configuration snapshot that reads it.
struct TListaParams {
    std::vector<std::string> Linhas;
    IniFile Ini;
};
using TListaParamsPtr = std::shared_ptr<const TListaParams>;
TListaParamsPtr NovaListaParams(std::vector<std::string> linhas);
// The list of TextoListaServicos(arquivo, recurso), read and parsed once per process: a named file is
// read again only when its size or modification time changed.
TListaParamsPtr ListaParamsCompartilhada(std::string_view arquivo, std::string_view recurso);
// The parsed form of a list (an empty INI for none).
const IniFile& IniDaLista(const TListaParamsPtr& lista);
// Lists read and parsed so far in this process.
std::size_t LeiturasListaParams();

class TWebServicesConf {
public:
    explicit TWebServicesConf(TConfiguracoes& AConfiguracoes);
    virtual ~TWebServicesConf() = default;
    TWebServicesConf(const TWebServicesConf&) = delete;
    TWebServicesConf& operator=(const TWebServicesConf&) = delete;

    virtual void Assign(const TWebServicesConf& Source);
    virtual void GravarIni(IniFile& AIni) const;
    virtual void LerIni(const IniFile& AIni, bool ValidarAmbiente);
    // Params := the lines of TextoListaServicos(Arquivos.IniServicos, ResourceName); a missing
    // embedded list raises and leaves Params unchanged.
    void LerParams();

    const std::string& ResourceName() const { return FResourceName; }
    void SetResourceName(const std::string& v) { FResourceName = v; }
    bool Visualizar() const { return FVisualizar; }
    void SetVisualizar(bool v) { FVisualizar = v; }
    const std::string& UF() const { return FUF; }
    // Only one of the 27 state abbreviations (exact case) is taken; anything else is ignored.
    void SetUF(const std::string& v);
    int UFCodigo() const { return FUFCodigo; }
    TNorqTipoAmbiente Ambiente() const { return FAmbiente; }
    void SetAmbiente(TNorqTipoAmbiente v) { FAmbiente = v; }
    int AmbienteCodigo() const;

    const std::string& ProxyHost() const { return FProxyHost; }
    void SetProxyHost(const std::string& v);
    const std::string& ProxyPort() const { return FProxyPort; }
    void SetProxyPort(const std::string& v);
    const std::string& ProxyUser() const { return FProxyUser; }
    void SetProxyUser(const std::string& v);
    // Held scrambled like the certificate password; clear only when read.
    std::string ProxyPass() const;
    void SetProxyPass(const std::string& v);

    unsigned AguardarConsultaRet() const { return FAguardarConsultaRet; }
    void SetAguardarConsultaRet(unsigned v) { FAguardarConsultaRet = v; }
    int Tentativas() const { return FTentativas; }
    void SetTentativas(int v) { FTentativas = v <= 0 ? 5 : v; }
    unsigned IntervaloTentativas() const { return FIntervaloTentativas; }
    void SetIntervaloTentativas(unsigned v) { FIntervaloTentativas = v < 1000 ? 1000 : v; }
    bool AjustaAguardaConsultaRet() const { return FAjustaAguardaConsultaRet; }
    void SetAjustaAguardaConsultaRet(bool v) { FAjustaAguardaConsultaRet = v; }
    bool Salvar() const { return FSalvar; }
    void SetSalvar(bool v) { FSalvar = v; }
    const std::vector<std::string>& Params() const;
    void SetParams(const std::vector<std::string>& v) { FParams = v.empty() ? nullptr : NovaListaParams(v); }
    // The list itself, shared with every other holder of the same list.
    const TListaParamsPtr& ListaParams() const { return FParams; }
    int TimeOut() const { return FTimeOut; }
    void SetTimeOut(int v);
    bool TimeOutPorThread() const { return FTimeOutPorThread; }
    void SetTimeOutPorThread(bool v);
    const std::string& QuebradeLinha() const { return FQuebradeLinha; }
    void SetQuebradeLinha(const std::string& v) { FQuebradeLinha = v; }
    // Mode and fixed offset of the engine's date-time texts.
    const TTimeZoneSettings& TimeZoneConf() const { return FTimeZoneConf; }
    TTimeZoneSettings& TimeZoneConf() { return FTimeZoneConf; }
    TSSLType SSLType() const { return FSSLType; }
    void SetSSLType(TSSLType v);

private:
    TConfiguracoes& FConfiguracoes;
    std::string FResourceName = "NorqServicos";
    TSSLType FSSLType = TSSLType::LT_TLSv1_2;
    int FTimeOut = 5000;
    bool FTimeOutPorThread = false;
    TTimeZoneSettings FTimeZoneConf;
    bool FVisualizar = false;
    std::string FUF = "SP";
    int FUFCodigo = 35;
    TNorqTipoAmbiente FAmbiente = TNorqTipoAmbiente::taHomologacao;
    std::string FProxyHost, FProxyPort, FProxyUser;
    std::string FProxyPassEmbaralhada, FChaveProxyPass;
    unsigned FAguardarConsultaRet = 0;
    int FTentativas = 5;
    unsigned FIntervaloTentativas = 1000;
    bool FAjustaAguardaConsultaRet = false;
    bool FSalvar = false;
    TListaParamsPtr FParams;
    std::string FQuebradeLinha = "|";
};

// ---- certificates --------------------------------------------------------------------------------

class TCertificadosConf {
public:
    explicit TCertificadosConf(TConfiguracoes& AConfiguracoes);
    virtual ~TCertificadosConf();
    TCertificadosConf(const TCertificadosConf&) = delete;
    TCertificadosConf& operator=(const TCertificadosConf&) = delete;

    virtual void Assign(const TCertificadosConf& Source);
    virtual void GravarIni(IniFile& AIni) const;
    virtual void LerIni(const IniFile& AIni);

    const std::string& DadosPFX() const { return FDadosPFX; }
    void SetDadosPFX(const std::string& v);
    const std::string& NumeroSerie() const { return FNumeroSerie; }
    // Stored without blanks, upper-cased.
    void SetNumeroSerie(const std::string& v);
    const std::string& ArquivoPFX() const { return FArquivoPFX; }
    void SetArquivoPFX(const std::string& v);
    const std::string& URLPFX() const { return FURLPFX; }
    void SetURLPFX(const std::string& v);
    // Held scrambled with a key from the time of day; the clear text exists only when read.
    std::string Senha() const;
    void SetSenha(const std::string& v);
    bool VerificarValidade() const { return FVerificarValidade; }
    void SetVerificarValidade(bool v) { FVerificarValidade = v; }

private:
    TConfiguracoes& FConfiguracoes;
    std::string FDadosPFX;
    std::string FSenhaEmbaralhada, FChaveSenha;
    std::string FNumeroSerie, FArquivoPFX, FURLPFX;
    bool FVerificarValidade = true;
};

// ---- folders -------------------------------------------------------------------------------------

class TDownloadConf {
public:
    const std::string& PathDownload() const { return FPathDownload; }
    void SetPathDownload(const std::string& v) { FPathDownload = v; }
    bool SepararPorNome() const { return FSepararPorNome; }
    void SetSepararPorNome(bool v) { FSepararPorNome = v; }
    void Assign(const TDownloadConf& Source) {
        FPathDownload = Source.FPathDownload;
        FSepararPorNome = Source.FSepararPorNome;
    }

private:
    std::string FPathDownload;
    bool FSepararPorNome = false;
};

class TOrdenacaoPathItem {
public:
    TTagOrdenacaoPath Item() const { return FItem; }
    void SetItem(TTagOrdenacaoPath v) { FItem = v; }
    // "(nenhum)", "CNPJ", "Modelo", "Data", "Literal"; empty for opIE.
    std::string DisplayName() const;
    void Assign(const TOrdenacaoPathItem& Source) { FItem = Source.FItem; }

private:
    TTagOrdenacaoPath FItem = TTagOrdenacaoPath::opNenhum;
};

class TOrdenacaoPath {
public:
    TOrdenacaoPathItem& Add();
    TOrdenacaoPathItem& Items(int Index) { return *FItens.at(static_cast<std::size_t>(Index)); }
    const TOrdenacaoPathItem& Items(int Index) const { return *FItens.at(static_cast<std::size_t>(Index)); }
    void SetItems(int Index, const TOrdenacaoPathItem& Value) { Items(Index).Assign(Value); }
    int Count() const { return static_cast<int>(FItens.size()); }
    void Clear() { FItens.clear(); }

private:
    std::vector<std::unique_ptr<TOrdenacaoPathItem>> FItens;
};

class TArquivosConf {
public:
    explicit TArquivosConf(TConfiguracoes& AConfiguracoes);
    virtual ~TArquivosConf() = default;
    TArquivosConf(const TArquivosConf&) = delete;
    TArquivosConf& operator=(const TArquivosConf&) = delete;

    virtual void Assign(const TArquivosConf& Source);
    virtual void GravarIni(IniFile& AIni) const;
    virtual void LerIni(const IniFile& AIni);

    // The folder for a document: APath (or PathSalvar) with the sub-folders that OrdenacaoPath asks
    // for, created when missing. APath must lie inside a configured folder, and ALiteral and
    // ModeloDescr must be plain folder names (ENorqDFeException otherwise).
    virtual std::string GetPath(const std::string& APath, const std::string& ALiteral, const std::string& CNPJ = "",
                                const std::string& IE = "", TDateTime Data = 0, const std::string& ModeloDescr = "");
    std::string GetPathDownload(const std::string& xNome = "", const std::string& CNPJ = "",
                                const std::string& IE = "", TDateTime Data = 0);
    std::string GetPathDownloadEvento(TNorqTipoEvento tipoEvento, const std::string& xNome = "",
                                      const std::string& CNPJ = "", const std::string& IE = "", TDateTime Data = 0);

    // The folders this configuration lets the engine write to (normalised, without a final
    // separator); a derived part adds its own.
    virtual std::vector<std::string> PastasPermitidas();
    // Raises ENorqDFeException unless the folder lies inside one of PastasPermitidas.
    void ValidarPasta(const std::string& APasta);

    // Empty reads as the executable's folder + "Docs" when the tree has an owning component; the
    // value is trimmed, gets one trailing separator and is stored back.
    std::string PathSalvar();
    void SetPathSalvar(const std::string& v) { FPathSalvar = v; }
    std::string PathSchemas();
    void SetPathSchemas(const std::string& v) { FPathSchemas = v; }
    std::string IniServicos();
    void SetIniServicos(const std::string& v) { FIniServicos = v; }
    bool Salvar() const { return FSalvar; }
    void SetSalvar(bool v) { FSalvar = v; }
    bool AdicionarLiteral() const { return FAdicionarLiteral; }
    void SetAdicionarLiteral(bool v) { FAdicionarLiteral = v; }
    bool SepararPorCNPJ() const { return FSepararPorCNPJ; }
    void SetSepararPorCNPJ(bool v) { FSepararPorCNPJ = v; }
    bool SepararPorIE() const { return FSepararPorIE; }
    void SetSepararPorIE(bool v) { FSepararPorIE = v; }
    bool SepararPorModelo() const { return FSepararPorModelo; }
    void SetSepararPorModelo(bool v) { FSepararPorModelo = v; }
    TOrdenacaoPath& OrdenacaoPath() { return FOrdenacaoPath; }
    const TOrdenacaoPath& OrdenacaoPath() const { return FOrdenacaoPath; }
    bool SepararPorAno() const { return FSepararPorAno; }
    void SetSepararPorAno(bool v) { FSepararPorAno = v; }
    bool SepararPorMes() const { return FSepararPorMes; }
    void SetSepararPorMes(bool v);
    bool SepararPorDia() const { return FSepararPorDia; }
    void SetSepararPorDia(bool v);
    TDownloadConf& DownloadDFe() { return FDownloadDFe; }
    const TDownloadConf& DownloadDFe() const { return FDownloadDFe; }

protected:
    TConfiguracoes& FConfiguracoes;

private:
    std::string LerPasta(std::string& valor, const char* padrao);
    std::string PastaInicialDownload(const std::string& xNome);

    std::string FPathSalvar, FPathSchemas, FIniServicos;
    bool FSalvar = true;
    bool FAdicionarLiteral = false;
    bool FSepararPorCNPJ = false;
    bool FSepararPorIE = false;
    bool FSepararPorModelo = false;
    TOrdenacaoPath FOrdenacaoPath;
    bool FSepararPorAno = false;
    bool FSepararPorMes = false;
    bool FSepararPorDia = false;
    TDownloadConf FDownloadDFe;
};

// ---- technical responsible -----------------------------------------------------------------------

class TRespTecConf {
public:
    explicit TRespTecConf(TConfiguracoes& AConfiguracoes) : FConfiguracoes(AConfiguracoes) {}
    virtual ~TRespTecConf() = default;
    TRespTecConf(const TRespTecConf&) = delete;
    TRespTecConf& operator=(const TRespTecConf&) = delete;

    virtual void Assign(const TRespTecConf& Source);
    virtual void GravarIni(IniFile& AIni) const;
    virtual void LerIni(const IniFile& AIni);

    int IdCSRT() const { return FIdCSRT; }
    void SetIdCSRT(int v) { FIdCSRT = v; }
    const std::string& CSRT() const { return FCSRT; }
    void SetCSRT(const std::string& v) { FCSRT = v; }

private:
    TConfiguracoes& FConfiguracoes;
    int FIdCSRT = 0;
    std::string FCSRT;
};

// ---- the tree ------------------------------------------------------------------------------------

class TConfiguracoes {
public:
    explicit TConfiguracoes(TNorqDFe* AOwner = nullptr);
    static std::unique_ptr<TConfiguracoes> CreateNomearSessao(TNorqDFe* AOwner, const std::string& aSessaoIni);
    virtual ~TConfiguracoes();
    TConfiguracoes(const TConfiguracoes&) = delete;
    TConfiguracoes& operator=(const TConfiguracoes&) = delete;

    virtual void Assign(const TConfiguracoes& DeConfiguracoes);
    // Settings persistence. Passwords and the CSRT are stored protected for the current user, never
    // in clear.
    virtual void GravarIni(IniFile& AIni) const;
    virtual void LerIni(const IniFile& AIni, bool ValidarAmbiente);
    // Replaces WebServices.Params with the lines of the file.
    void LerParams(const std::string& NomeArqParams);

    TGeralConf& Geral() const { return *FGeral; }
    TWebServicesConf& WebServices() const { return *FWebServices; }
    TCertificadosConf& Certificados() const { return *FCertificados; }
    TArquivosConf& Arquivos() const { return *FArquivos; }
    TRespTecConf& RespTec() const { return *FRespTec; }
    const std::string& SessaoIni() const { return FSessaoIni; }
    const std::string& ChaveCryptINI() const { return FChaveCryptINI; }
    void SetChaveCryptINI(const std::string& v) { FChaveCryptINI = v; }

    TNorqDFe* Owner() const { return FOwner; }
    // The owner's security facade; null without owner and while the owner is being built.
    TDFeSSL* SSLDoOwner() const;

protected:
    struct SemPartes {};
    TConfiguracoes(TNorqDFe* AOwner, SemPartes);
    // Runs the five factories in the order general, web services, certificates, files, technical
    // responsible. Called by the constructor of the most derived tree.
    void CriarPartes();

    virtual std::unique_ptr<TGeralConf> CriarGeralConf();
    virtual std::unique_ptr<TWebServicesConf> CriarWebServicesConf();
    virtual std::unique_ptr<TCertificadosConf> CriarCertificadosConf();
    virtual std::unique_ptr<TArquivosConf> CriarArquivosConf();
    virtual std::unique_ptr<TRespTecConf> CriarRespTecConf();

    std::string FSessaoIni;

private:
    TNorqDFe* FOwner;
    std::string FChaveCryptINI;
    std::unique_ptr<TGeralConf> FGeral;
    std::unique_ptr<TWebServicesConf> FWebServices;
    std::unique_ptr<TCertificadosConf> FCertificados;
    std::unique_ptr<TArquivosConf> FArquivos;
    std::unique_ptr<TRespTecConf> FRespTec;
};

// Secrets in a settings file: protected for the current user ("DPAPI1:" + Base64); a stored value
// without that prefix reads as it is, one that cannot be opened reads as empty.
std::string ProtegerSegredoIni(const std::string& claro);
std::string LerSegredoIni(const std::string& guardado);

// The 27 state abbreviations and their IBGE codes; 0 for any other text (exact case).
int CodigoDaUF(const std::string& UF);

// A file or folder name that can stand alone inside a configured folder: not empty, not "." or
// "..", only letters, digits, ".", "_" and "-".
bool NomeDeArquivoSeguro(const std::string& nome);

}  // namespace talvane
