// Security facade of the fiscal engine: certificate data, the three strategy bases (certificate and
// cryptography, HTTP transport, XML signature and schema validation) and TDFeSSL, which owns one
// strategy of each kind and forwards to them.
#pragma once

#include <condition_variable>
#include <functional>
#include <iosfwd>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "infra/code_tables.h"
#include "platform/comunicacao.h"
#include "platform/datetime.h"

namespace talvane {

class TDFeSSL;

enum class TSSLLib { libNone, libOpenSSL, libCapicom, libCapicomIndy, libWinCrypt, libCustom };
enum class TSSLCryptLib { cryNone, cryOpenSSL, cryCapicom, cryWinCrypt, cryCNGCrypt };
enum class TSSLHttpLib { httpNone, httpWinINet, httpWinHttp, httpOpenSSL, httpIndy };
enum class TSSLXmlSignLib { xsNone, xsXmlSec, xsMsXml, xsMsXmlCapicom, xsLibXml2 };
enum class TSSLTipoCertificado { tpcDesconhecido, tpcA1, tpcA3 };
enum class TSSLDgst { dgstMD2, dgstMD4, dgstMD5, dgstRMD160, dgstSHA, dgstSHA1, dgstSHA256, dgstSHA512 };
enum class TSSLHashOutput { outHexa, outBase64, outBinary };
enum class TSSLStoreLocation { slMemory, slLocalMachine, slCurrentUser, slActiveDirectory, slSmartCard };
enum class TSSLC14NMode { cmC14N_1_0, cmC14N_EXCLUSIVE };
enum class TSSLType { LT_all, LT_SSLv2, LT_SSLv3, LT_TLSv1, LT_TLSv1_1, LT_TLSv1_2, LT_TLSv1_3, LT_SSHv2 };

// Value names, as settings and messages spell them.
inline constexpr TNorqCodigo<TSSLLib> kTSSLLibNomes[] = {
    {TSSLLib::libNone, "libNone"},         {TSSLLib::libOpenSSL, "libOpenSSL"},
    {TSSLLib::libCapicom, "libCapicom"},   {TSSLLib::libCapicomIndy, "libCapicomIndy"},
    {TSSLLib::libWinCrypt, "libWinCrypt"}, {TSSLLib::libCustom, "libCustom"}};
inline constexpr TNorqCodigo<TSSLCryptLib> kTSSLCryptLibNomes[] = {
    {TSSLCryptLib::cryNone, "cryNone"},         {TSSLCryptLib::cryOpenSSL, "cryOpenSSL"},
    {TSSLCryptLib::cryCapicom, "cryCapicom"},   {TSSLCryptLib::cryWinCrypt, "cryWinCrypt"},
    {TSSLCryptLib::cryCNGCrypt, "cryCNGCrypt"}};
inline constexpr TNorqCodigo<TSSLHttpLib> kTSSLHttpLibNomes[] = {
    {TSSLHttpLib::httpNone, "httpNone"},       {TSSLHttpLib::httpWinINet, "httpWinINet"},
    {TSSLHttpLib::httpWinHttp, "httpWinHttp"}, {TSSLHttpLib::httpOpenSSL, "httpOpenSSL"},
    {TSSLHttpLib::httpIndy, "httpIndy"}};
inline constexpr TNorqCodigo<TSSLXmlSignLib> kTSSLXmlSignLibNomes[] = {
    {TSSLXmlSignLib::xsNone, "xsNone"},
    {TSSLXmlSignLib::xsXmlSec, "xsXmlSec"},
    {TSSLXmlSignLib::xsMsXml, "xsMsXml"},
    {TSSLXmlSignLib::xsMsXmlCapicom, "xsMsXmlCapicom"},
    {TSSLXmlSignLib::xsLibXml2, "xsLibXml2"}};
inline constexpr TNorqCodigo<TSSLTipoCertificado> kTSSLTipoCertificadoNomes[] = {
    {TSSLTipoCertificado::tpcDesconhecido, "tpcDesconhecido"},
    {TSSLTipoCertificado::tpcA1, "tpcA1"},
    {TSSLTipoCertificado::tpcA3, "tpcA3"}};
inline constexpr TNorqCodigo<TSSLDgst> kTSSLDgstNomes[] = {
    {TSSLDgst::dgstMD2, "dgstMD2"},       {TSSLDgst::dgstMD4, "dgstMD4"},
    {TSSLDgst::dgstMD5, "dgstMD5"},       {TSSLDgst::dgstRMD160, "dgstRMD160"},
    {TSSLDgst::dgstSHA, "dgstSHA"},       {TSSLDgst::dgstSHA1, "dgstSHA1"},
    {TSSLDgst::dgstSHA256, "dgstSHA256"}, {TSSLDgst::dgstSHA512, "dgstSHA512"}};
inline constexpr TNorqCodigo<TSSLHashOutput> kTSSLHashOutputNomes[] = {
    {TSSLHashOutput::outHexa, "outHexa"},
    {TSSLHashOutput::outBase64, "outBase64"},
    {TSSLHashOutput::outBinary, "outBinary"}};
inline constexpr TNorqCodigo<TSSLStoreLocation> kTSSLStoreLocationNomes[] = {
    {TSSLStoreLocation::slMemory, "slMemory"},
    {TSSLStoreLocation::slLocalMachine, "slLocalMachine"},
    {TSSLStoreLocation::slCurrentUser, "slCurrentUser"},
    {TSSLStoreLocation::slActiveDirectory, "slActiveDirectory"},
    {TSSLStoreLocation::slSmartCard, "slSmartCard"}};
inline constexpr TNorqCodigo<TSSLC14NMode> kTSSLC14NModeNomes[] = {
    {TSSLC14NMode::cmC14N_1_0, "cmC14N_1_0"}, {TSSLC14NMode::cmC14N_EXCLUSIVE, "cmC14N_EXCLUSIVE"}};
inline constexpr TNorqCodigo<TSSLType> kTSSLTypeNomes[] = {
    {TSSLType::LT_all, "LT_all"},         {TSSLType::LT_SSLv2, "LT_SSLv2"},
    {TSSLType::LT_SSLv3, "LT_SSLv3"},     {TSSLType::LT_TLSv1, "LT_TLSv1"},
    {TSSLType::LT_TLSv1_1, "LT_TLSv1_1"}, {TSSLType::LT_TLSv1_2, "LT_TLSv1_2"},
    {TSSLType::LT_TLSv1_3, "LT_TLSv1_3"}, {TSSLType::LT_SSHv2, "LT_SSHv2"}};

// Called before a signature with the text to sign and the element names; a handler that changes the
// text makes that text the result, and nothing is signed.
using TDFeSSLAntesDeAssinar =
    std::function<void(std::string& ConteudoXML, const std::string& docElement, const std::string& infElement,
                       const std::string& SignatureNode, const std::string& SelectionNamespaces,
                       const std::string& IdSignature)>;

// Data of the loaded certificate. Setting SubjectName derives RazaoSocial and CNPJ; setting IssuerName
// derives Certificadora.
class TDadosCertificado {
public:
    TDadosCertificado() { Clear(); }
    void Clear();

    const std::string& ThumbPrint() const { return FThumbPrint; }
    void SetThumbPrint(const std::string& v) { FThumbPrint = v; }
    const std::string& Certificadora() const { return FCertificadora; }
    void SetCertificadora(const std::string& v) { FCertificadora = v; }
    const std::string& CNPJ() const { return FCNPJ; }
    void SetCNPJ(const std::string& v) { FCNPJ = v; }
    TDateTime DataVenc() const { return FDataVenc; }
    void SetDataVenc(TDateTime v) { FDataVenc = v; }
    const std::string& IssuerName() const { return FIssuerName; }
    void SetIssuerName(const std::string& v);
    const std::string& NumeroSerie() const { return FNumeroSerie; }
    void SetNumeroSerie(const std::string& v) { FNumeroSerie = v; }
    const std::string& RazaoSocial() const { return FRazaoSocial; }
    void SetRazaoSocial(const std::string& v) { FRazaoSocial = v; }
    const std::string& SubjectName() const { return FSubjectName; }
    void SetSubjectName(const std::string& v);
    TSSLTipoCertificado Tipo() const { return FTipo; }
    void SetTipo(TSSLTipoCertificado v) { FTipo = v; }
    const std::string& DERBase64() const { return FDER64base; }
    void SetDERBase64(const std::string& v) { FDER64base = v; }
    TDateTime DataInicioValidade() const { return FDataInicioValidade; }
    void SetDataInicioValidade(TDateTime v) { FDataInicioValidade = v; }

private:
    std::string FThumbPrint, FCertificadora, FCNPJ;
    TDateTime FDataVenc{};
    std::string FIssuerName, FNumeroSerie, FRazaoSocial, FSubjectName;
    TSSLTipoCertificado FTipo = TSSLTipoCertificado::tpcDesconhecido;
    std::string FDER64base;
    TDateTime FDataInicioValidade{};
};

// Owning list of certificate data (filled by certificate stores, which this system does not read).
class TListaCertificados {
public:
    TDadosCertificado& New();
    int Add(std::unique_ptr<TDadosCertificado> item);
    TDadosCertificado& Objects(int index) const { return *FItens.at(static_cast<std::size_t>(index)); }
    void SetObjects(int index, std::unique_ptr<TDadosCertificado> item);
    int Count() const { return static_cast<int>(FItens.size()); }
    void Clear() { FItens.clear(); }

private:
    std::vector<std::unique_ptr<TDadosCertificado>> FItens;
};

// Base of the certificate and cryptography strategies. Streams are read from their start.
class TDFeSSLCryptClass {
public:
    explicit TDFeSSLCryptClass(TDFeSSL& ADFeSSL);
    virtual ~TDFeSSLCryptClass();
    TDFeSSLCryptClass(const TDFeSSLCryptClass&) = delete;
    TDFeSSLCryptClass& operator=(const TDFeSSLCryptClass&) = delete;

    // The class name that messages carry.
    virtual std::string ClassName() const { return "TDFeSSLCryptClass"; }

    virtual void* ObterContextoWinApi();
    virtual std::string ObterDadosPFX();
    virtual void CarregarCertificadoDoArquivoPFX();
    virtual void CarregarCertificadoDaURLPFX();
    virtual void CarregarCertificadoDeDadosPFX();
    virtual void CarregarCertificadoDeNumeroSerie();
    virtual void LerInfoDoCertificado();
    virtual void Clear();
    virtual std::string Versao();
    virtual std::string CalcHash(std::istream& AStream, TSSLDgst Digest, bool Assina);
    virtual bool ValidarHash(std::istream& AStream, TSSLDgst Digest, const std::string& Hash, bool Assinado);
    virtual void DescarregarCertificado();
    virtual std::string SelecionarCertificado();
    virtual void LerCertificadosStore();
    virtual bool CarregarCertificadoPublico(const std::string& DadosX509Base64);

    void CarregarCertificado();
    void CarregarCertificadoSeNecessario();

    void* CertContextWinApi() { return ObterContextoWinApi(); }
    std::string CertPFXData() { return ObterDadosPFX(); }
    bool CertificadoLido() const { return FpCertificadoLido; }
    std::string CertNumeroSerie();
    std::string CertIssuerName();
    std::string CertCertificadora();
    TDateTime CertDataVenc();
    std::string CertSubjectName();
    std::string CertRazaoSocial();
    std::string CertCNPJ();
    TSSLTipoCertificado CertTipo();
    TDadosCertificado& DadosCertificado() { return *FpDadosCertificado; }
    TListaCertificados& ListaCertificados() { return *FpListaCertificados; }

protected:
    TDFeSSL& FpDFeSSL;
    std::unique_ptr<TDadosCertificado> FpDadosCertificado;
    std::unique_ptr<TListaCertificados> FpListaCertificados;
    bool FpCertificadoLido = false;

private:
    void CarregarSeSemDados();
};

// Base of the HTTP transport strategies: one request and one response.
class TDFeSSLHttpClass {
public:
    explicit TDFeSSLHttpClass(TDFeSSL& ADFeSSL);
    virtual ~TDFeSSLHttpClass();
    TDFeSSLHttpClass(const TDFeSSLHttpClass&) = delete;
    TDFeSSLHttpClass& operator=(const TDFeSSLHttpClass&) = delete;

    virtual std::string ClassName() const { return "TDFeSSLHttpClass"; }

    virtual void ConfigurarConexao();
    virtual std::string DescricaoUltimoErro();
    virtual void Execute();
    // Makes a running request fail at once; the only operation meant for another thread.
    virtual void Abortar();

    void Clear();
    void HTTPMethod(const std::string& AMethod, const std::string& AURL);
    std::string Enviar(const std::string& ConteudoXML, const std::string& AURL, const std::string& ASoapAction,
                       const std::string& AMimeType, const std::string& AAuthorizationHeader = "",
                       bool AValidateReturnCode = true);
    void AddHeader(const std::string& AName, const std::string& AValue);

    std::string& DataResp() { return FDataResp; }
    std::string& DataReq() { return FDataReq; }
    std::vector<std::string>& HeaderReq() { return FHeaderReq; }
    std::vector<std::string>& HeaderResp() { return FHeaderResp; }
    const std::string& URL() const { return FURL; }
    void SetURL(const std::string& v) { FURL = v; }
    const std::string& Method() const { return FMethod; }
    void SetMethod(const std::string& v) { FMethod = v; }
    const std::string& MimeType() const { return FMimeType; }
    void SetMimeType(const std::string& v) { FMimeType = v; }
    const std::string& SoapAction() const { return FSoapAction; }
    void SetSoapAction(const std::string& v) { FSoapAction = v; }
    int HTTPResultCode() const { return FHTTPResultCode; }
    int InternalErrorCode() const { return FInternalErrorCode; }
    std::string LastErrorDesc() { return DescricaoUltimoErro(); }

protected:
    TDFeSSL& FpDFeSSL;
    std::string FDataResp, FDataReq;
    std::vector<std::string> FHeaderReq, FHeaderResp;
    std::string FURL, FMethod, FMimeType, FSoapAction;
    int FHTTPResultCode = 0;
    int FInternalErrorCode = 0;
};

// Base of the XML signature and schema validation strategies.
class TDFeSSLXmlSignClass {
public:
    explicit TDFeSSLXmlSignClass(TDFeSSL& ADFeSSL) : FpDFeSSL(ADFeSSL) {}
    virtual ~TDFeSSLXmlSignClass() = default;
    TDFeSSLXmlSignClass(const TDFeSSLXmlSignClass&) = delete;
    TDFeSSLXmlSignClass& operator=(const TDFeSSLXmlSignClass&) = delete;

    virtual std::string ClassName() const { return "TDFeSSLXmlSignClass"; }

    virtual std::string Assinar(const std::string& ConteudoXML, const std::string& docElement,
                                const std::string& infElement, const std::string& SignatureNode,
                                const std::string& SelectionNamespaces, const std::string& IdSignature,
                                const std::string& IdAttr, const std::string& IdSignatureValue);
    virtual bool Validar(const std::string& ConteudoXML, const std::string& ArqSchema, std::string& MsgErro);
    virtual bool VerificarAssinatura(const std::string& ConteudoXML, std::string& MsgErro,
                                     const std::string& infElement, const std::string& SignatureNode,
                                     const std::string& SelectionNamespaces, const std::string& IdSignature,
                                     const std::string& IdAttr);

    // The digest of the RSA signature method named in a signed text.
    static TSSLDgst LerAlgoritmoAssinatura(const std::string& XML);

protected:
    TDFeSSL& FpDFeSSL;
};

using TDFeSSLCryptFactory = std::function<std::unique_ptr<TDFeSSLCryptClass>(TDFeSSL&)>;
using TDFeSSLHttpFactory = std::function<std::unique_ptr<TDFeSSLHttpClass>(TDFeSSL&)>;
using TDFeSSLXmlSignFactory = std::function<std::unique_ptr<TDFeSSLXmlSignClass>(TDFeSSL&)>;

// The HTTP transport of a library choice is registered by the module that implements it (the facade
// does not depend on the transport). The facade creates its strategy on first use, so the choice may be
// set before the transport registers; using it with nothing registered raises ENorqDFeException.
void RegistrarSSLHttpLib(TSSLHttpLib lib, TDFeSSLHttpFactory fabrica);

// Send workers still running on a facade; the facade waits for them before it goes away, since their
// strategies read its settings.
struct TDFeSSLEnviosAtivos {
    std::mutex m;
    std::condition_variable cv;
    int n = 0;
};

// Runs one exchange on its own HTTP strategy, holding the facade's lock. The worker keeps what it
// uses alive by shared ownership, so an aborted worker may outlive the facade safely.
class TDFeSendThread {
public:
    TDFeSendThread(TDFeSSL* ADFeSSL, const TDFeSSLHttpFactory& SSLHttpClass, const std::string& AConteudoXML,
                   const std::string& AURL, const std::string& ASoapAction, const std::string& AMimeType);
    ~TDFeSendThread();
    TDFeSendThread(const TDFeSendThread&) = delete;
    TDFeSendThread& operator=(const TDFeSendThread&) = delete;

    // Asks the worker to stop and, when no answer came yet, aborts its request; the destructor waits
    // for the worker, which the abort ends promptly.
    void Abort();
    std::string Response() const;
    std::string ExceptMessage() const;
    // Of a failed request (ExceptMessage not empty): whether anything of it left.
    TComunicacao Comunicacao() const;
    bool Done() const;

private:
    struct Estado;
    std::shared_ptr<Estado> FEstado;
    std::jthread FThread;
};

// The security facade. One per fiscal-document component; used from one thread at a time.
class TDFeSSL {
public:
    TDFeSSL();
    virtual ~TDFeSSL();
    TDFeSSL(const TDFeSSL&) = delete;
    TDFeSSL& operator=(const TDFeSSL&) = delete;

    void Clear();

    std::string Assinar(const std::string& ConteudoXML, const std::string& docElement,
                        const std::string& infElement, const std::string& SignatureNode = "",
                        const std::string& SelectionNamespaces = "", const std::string& IdSignature = "",
                        const std::string& IdAttr = "", const std::string& IdSignatureValue = "");
    bool Validar(const std::string& ConteudoXML, const std::string& ArqSchema, std::string& MsgErro);
    bool VerificarAssinatura(const std::string& ConteudoXML, std::string& MsgErro,
                             const std::string& infElement = "", const std::string& SignatureNode = "",
                             const std::string& SelectionNamespaces = "", const std::string& IdSignature = "",
                             const std::string& IdAttr = "");

    // A null stream raises "Stream inválido"; the byte-string and list forms wrap their input.
    std::string CalcHash(std::istream* AStream, TSSLDgst Digest, TSSLHashOutput ModoSaida = TSSLHashOutput::outHexa,
                         bool Assina = false);
    std::string CalcHash(const std::string& BinaryString, TSSLDgst Digest,
                         TSSLHashOutput ModoSaida = TSSLHashOutput::outHexa, bool Assina = false);
    std::string CalcHash(const std::vector<std::string>& AStringList, TSSLDgst Digest,
                         TSSLHashOutput ModoSaida = TSSLHashOutput::outHexa, bool Assina = false);
    std::string CalcHashArquivo(const std::string& NomeArquivo, TSSLDgst Digest,
                                TSSLHashOutput ModoSaida = TSSLHashOutput::outHexa, bool Assina = false);
    bool ValidarHash(std::istream* AStream, TSSLDgst Digest, const std::string& Hash, bool Assinado = false);
    bool ValidarHash(const std::string& SourceString, TSSLDgst Digest, const std::string& Hash,
                     bool Assinado = false);
    bool ValidarHash(const std::vector<std::string>& AStringList, TSSLDgst Digest, const std::string& Hash,
                     bool Assinado = false);
    std::string CalcHMAC(const std::string& BinaryString, const std::string& AKey, TSSLDgst Digest);

    void CarregarCertificado();
    void CarregarCertificadoSeNecessario();
    void DescarregarCertificado();
    void LerCertificadosStore();
    std::string SelecionarCertificado();
    virtual bool CarregarCertificadoPublico(const std::string& DadosX509Base64);
    void ValidarCNPJCertificado(const std::string& CNPJDocumento);

    std::string Enviar(std::string& ConteudoXML, const std::string& AURL, const std::string& ASoapAction,
                       const std::string& AMimeType = "", const std::string& AAuthorizationHeader = "",
                       bool AValidateReturnCode = true);
    void HTTPMethod(const std::string& AMethod, const std::string& AURL);
    std::string HTTPGet(const std::string& AURL);
    std::string HTTPPost(const std::string& ADataToSend, const std::string& AURL);

    // Strategy choices (setters create the strategies).
    TSSLCryptLib SSLCryptLib() const { return FSSLCryptLib; }
    void SetSSLCryptLib(TSSLCryptLib v);
    TSSLHttpLib SSLHttpLib() const { return FSSLHttpLib; }
    void SetSSLHttpLib(TSSLHttpLib v);
    TSSLXmlSignLib SSLXmlSignLib() const { return FSSLXmlSignLib; }
    void SetSSLXmlSignLib(TSSLXmlSignLib v);

    TSSLType SSLType() const { return FSSLType; }
    void SetSSLType(TSSLType v) { FSSLType = v; }
    TSSLDgst SSLDgst() const { return FSSLDgst; }
    void SetSSLDgst(TSSLDgst v) { FSSLDgst = v; }
    TSSLC14NMode SSLC14NMode() const { return FSSLC14NMode; }
    void SetSSLC14NMode(TSSLC14NMode v) { FSSLC14NMode = v; }
    TSSLStoreLocation StoreLocation() const { return FStoreLocation; }
    void SetStoreLocation(TSSLStoreLocation v) { FStoreLocation = v; }
    const std::string& StoreName() const { return FStoreName; }
    void SetStoreName(const std::string& v) { FStoreName = v; }

    // Certificate sources (see the precedence rules in ssl.cpp).
    const std::string& URLPFX() const { return FURLPFX; }
    void SetURLPFX(const std::string& v);
    const std::string& ArquivoPFX() const { return FArquivoPFX; }
    void SetArquivoPFX(const std::string& v);
    const std::string& DadosPFX() const { return FDadosPFX; }
    void SetDadosPFX(const std::string& v);
    const std::string& NumeroSerie() const { return FNumeroSerie; }
    void SetNumeroSerie(const std::string& v);
    // Held scrambled in memory; read back in clear.
    std::string Senha() const;
    void SetSenha(const std::string& v);

    const std::string& ProxyHost() const { return FProxyHost; }
    void SetProxyHost(const std::string& v) { FProxyHost = v; }
    const std::string& ProxyPort() const { return FProxyPort; }
    void SetProxyPort(const std::string& v) { FProxyPort = v; }
    const std::string& ProxyUser() const { return FProxyUser; }
    void SetProxyUser(const std::string& v) { FProxyUser = v; }
    // Held scrambled in memory like Senha; read back in clear.
    std::string ProxyPass() const;
    void SetProxyPass(const std::string& v);
    int TimeOut() const { return FTimeOut; }
    void SetTimeOut(int v) { FTimeOut = v; }
    bool TimeOutPorThread() const { return FTimeOutPorThread; }
    void SetTimeOutPorThread(bool v) { FTimeOutPorThread = v; }
    const std::string& NameSpaceURI() const { return FNameSpaceURI; }
    void SetNameSpaceURI(const std::string& v) { FNameSpaceURI = v; }
    bool UseCertificateHTTP() const { return FUseCertificateHTTP; }
    void SetUseCertificateHTTP(bool v) { FUseCertificateHTTP = v; }
    // Trusted roots for the server side of TLS: a PEM bundle file or folder; empty means the system store.
    // Server verification itself is never switched off.
    const std::string& CABundle() const { return FCABundle; }
    void SetCABundle(const std::string& v) { FCABundle = v; }
    // Certificates the signers of documents received from the environment must chain to: files (PEM or
    // DER) or folders of them (see AssinanteConfiavel). Default: the "ICP-Brasil" folder beside the
    // executable, since the system store has no root of the Brazilian PKI.
    std::vector<std::string> RaizesAssinantes() const;
    void SetRaizesAssinantes(std::vector<std::string> v) { FRaizesAssinantes = std::move(v); }
    // The store that judges what the environment returns: RaizesAssinantes and, when set, CABundle (the
    // authorities the user trusts for that environment).
    std::vector<std::string> RaizesDoAmbiente() const;
    const TDFeSSLAntesDeAssinar& AntesDeAssinar() const { return FAntesDeAssinar; }
    void SetAntesDeAssinar(TDFeSSLAntesDeAssinar v) { FAntesDeAssinar = std::move(v); }

    // Read-only.
    bool CertificadoLido() const;
    std::string CertNumeroSerie() { return FSSLCryptClass->CertNumeroSerie(); }
    TDateTime CertDataVenc() { return FSSLCryptClass->CertDataVenc(); }
    std::string CertCertificadora() { return FSSLCryptClass->CertCertificadora(); }
    std::string CertIssuerName() { return FSSLCryptClass->CertIssuerName(); }
    std::string CertSubjectName() { return FSSLCryptClass->CertSubjectName(); }
    std::string CertRazaoSocial() { return FSSLCryptClass->CertRazaoSocial(); }
    std::string CertCNPJ() { return FSSLCryptClass->CertCNPJ(); }
    TSSLTipoCertificado CertTipo() { return FSSLCryptClass->CertTipo(); }
    void* CertContextWinApi();
    TDadosCertificado& DadosCertificado() { return FSSLCryptClass->DadosCertificado(); }
    TListaCertificados& ListaCertificados() { return FSSLCryptClass->ListaCertificados(); }
    int HTTPResultCode() const { return FSSLHttpClass ? FSSLHttpClass->HTTPResultCode() : 0; }
    int InternalErrorCode() const { return FSSLHttpClass ? FSSLHttpClass->InternalErrorCode() : 0; }
    TDFeSSLCryptClass& SSLCryptClass() { return *FSSLCryptClass; }
    TDFeSSLHttpClass& SSLHttpClass();
    TDFeSSLXmlSignClass& SSLXmlSignClass() { return *FSSLXmlSignClass; }

    // The lock that serialises Enviar with the send workers (shared with them).
    const std::shared_ptr<std::mutex>& CriticalSection() const { return FCriticalSection; }
    const std::shared_ptr<TDFeSSLEnviosAtivos>& EnviosAtivos() const { return FEnviosAtivos; }

private:
    void DescarregarSeLido();
    void GarantirHttp();
    std::string Formatar(const std::string& bytes, TSSLHashOutput modo) const;

    TDFeSSLAntesDeAssinar FAntesDeAssinar;
    std::string FURLPFX, FArquivoPFX, FDadosPFX, FNameSpaceURI, FNumeroSerie;
    std::string FProxyHost, FProxyPort, FProxyUser;
    std::string FProxyPassEmbaralhada, FChaveProxyPass;
    std::string FSenhaEmbaralhada, FChaveSenha;
    std::unique_ptr<TDFeSSLCryptClass> FSSLCryptClass;
    TSSLCryptLib FSSLCryptLib = TSSLCryptLib::cryNone;
    std::unique_ptr<TDFeSSLHttpClass> FSSLHttpClass;
    TDFeSSLHttpFactory FSSLHttpFactory;
    TSSLHttpLib FSSLHttpLib = TSSLHttpLib::httpNone;
    std::unique_ptr<TDFeSSLXmlSignClass> FSSLXmlSignClass;
    TSSLXmlSignLib FSSLXmlSignLib = TSSLXmlSignLib::xsNone;
    TSSLType FSSLType = TSSLType::LT_TLSv1_2;
    TSSLStoreLocation FStoreLocation = TSSLStoreLocation::slCurrentUser;
    std::string FStoreName = "My";
    int FTimeOut = 5000;
    bool FTimeOutPorThread = false;
    bool FUseCertificateHTTP = true;
    TSSLDgst FSSLDgst = TSSLDgst::dgstSHA1;
    TSSLC14NMode FSSLC14NMode = TSSLC14NMode::cmC14N_1_0;
    std::string FCABundle;
    std::optional<std::vector<std::string>> FRaizesAssinantes;
    std::shared_ptr<std::mutex> FCriticalSection;
    std::shared_ptr<TDFeSSLEnviosAtivos> FEnviosAtivos;
};

// A text declares UTF-8 when, within its first 50 characters compared without case, "encoding" occurs
// and "utf-8" occurs after it.
bool XmlDeclaraUTF8(const std::string& texto);
// The text from the first "<?" to the following "?>" inclusive; empty when there is none.
std::string XmlDeclaracao(const std::string& texto);

}  // namespace talvane
