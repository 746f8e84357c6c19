// One web-service call of the NFS-e engine: build the body, save the request trace files, check the
// certificate, transmit (through the owner's transmit events or the facade's HTTP transport), save
// the raw reply, extract and treat the answer, save the treated reply. Created by the provider for
// one operation kind, used once and freed.
#pragma once

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "infra/ssl.h"
#include "nfse/engine/service_kinds.h"
#include "nfse/engine/webservice_responses.h"
#include "nfse/model/enums.h"

namespace talvane {

class TNorqXmlDocument;

// Replaces the transport of one exchange.
using TNorqDFeOnTransmit =
    std::function<void(const std::string& Dados, const std::string& URL, const std::string& SoapAction,
                       const std::string& MimeType, std::string& Resposta, int& HTTPResultCode,
                       int& InternalErrorCode)>;
// A transmission failed: set Retentar to try again, Tratado to go on with what Resposta holds.
using TNorqDFeOnTransmitError =
    std::function<void(int HttpError, int InternalError, const std::string& URL, const std::string& DadosEnviados,
                       const std::string& SoapAction, bool& Retentar, bool& Tratado)>;

// The settings an exchange reads from its component, its configuration and its provider.
struct TNFSeXWebserviceConfig {
    bool GeralSalvar = true;               // message and treated reply files
    bool WebServicesSalvar = false;        // envelope and raw reply files
    bool WebServicesVisualizar = false;    // show logged messages
    std::string PathSalvar;                // folder of files saved without one
    bool VerificarValidade = true;         // refuse an expired certificate before sending
    std::string WSChaveAutoriz;            // for the Authorization header
    bool UseCertificateHTTP = true;        // the provider's
    bool UseAuthorizationHeader = false;   // the provider's
    TFormatoArq FormatoArqEnvio = TFormatoArq::tfaXml;
    TFormatoArq FormatoArqRetorno = TFormatoArq::tfaXml;
    TFormatoArq FormatoArqEnvioSoap = TFormatoArq::tfaXml;
    TFormatoArq FormatoArqRetornoSoap = TFormatoArq::tfaXml;
};

// What the exchange needs of the engine component that owns it.
class INorqNFSeXWebserviceDono {
public:
    virtual ~INorqNFSeXWebserviceDono() = default;

    virtual TDFeSSL& SSL() = 0;
    virtual const TNFSeXWebserviceConfig& ConfigWebservice() const = 0;
    // tpRetorno of the component's pending NFS-e consultation.
    virtual TtpRetorno RetornoConsultaNFSe() const = 0;
    virtual const TNorqDFeOnTransmit& OnTransmit() const = 0;
    virtual const TNorqDFeOnTransmitError& OnTransmitError() const = 0;

    // One log line; Tratado tells that the application's handler took care of it.
    virtual void FazerLog(const std::string& Msg, bool& Tratado) = 0;
    // Logs and raises ENorqDFeException with Msg and E's message, unless the log handler takes it
    // (then it returns).
    virtual void GerarException(const std::string& Msg, const std::exception* E) = 0;
    // Writes an XML file (the UTF-8 declaration put in front when it lacks one); false when a
    // handled error kept it from writing.
    virtual bool Gravar(const std::string& NomeArquivo, const std::string& ConteudoXML, const std::string& aPath) = 0;
    // Raises ENorqDFeException unless the folder lies inside the configured folders (the component
    // answers with its file configuration's ValidarPasta): plain-text traces obey Gravar's rule.
    virtual void ValidarPasta(const std::string& APasta) const = 0;
    // A message for the user, when the configuration asks to show them; the engine shows nothing.
    virtual void ExibirMensagem(const std::string& /*Msg*/) {}
};

class TNorqNFSeXWebservice {
public:
    TNorqNFSeXWebservice(INorqNFSeXWebserviceDono& AOwner, TMetodo AMetodo, const std::string& AURL,
                         const std::string& AMethod);
    virtual ~TNorqNFSeXWebservice() = default;
    TNorqNFSeXWebservice(const TNorqNFSeXWebservice&) = delete;
    TNorqNFSeXWebservice& operator=(const TNorqNFSeXWebservice&) = delete;

    const std::string& Prefixo() const { return FPrefixo; }
    void SetPrefixo(const std::string& v) { FPrefixo = v; }
    const std::string& Path() const { return FPath; }
    void SetPath(const std::string& v) { FPath = v; }
    const std::string& HtmlRetorno() const { return FHtmlRetorno; }
    const std::string& Method() const { return FPMethod; }
    const std::string& URL() const { return FPURL; }
    const std::string& MimeType() const { return FPMimeType; }
    const std::string& Envio() const { return FPEnvio; }
    const std::string& Retorno() const { return FPRetorno; }
    // A header of the last answer ("Retry-After", say), letter case ignored; empty when absent.
    std::string CabecalhoRetorno(std::string_view Nome) const;
    // The HTTP status of the last answer; 0 when none arrived.
    int StatusRetorno() const;
    // Scheme and host of the URL with the "/" that follows; the whole URL when none follows.
    std::string BaseURL() const;

    virtual std::string Recepcionar(const std::string& ACabecalho, const std::string& AMSG);
    virtual std::string ConsultarLote(const std::string& ACabecalho, const std::string& AMSG);
    virtual std::string ConsultarSituacao(const std::string& ACabecalho, const std::string& AMSG);
    virtual std::string ConsultarNFSePorRps(const std::string& ACabecalho, const std::string& AMSG);
    virtual std::string ConsultarNFSe(const std::string& ACabecalho, const std::string& AMSG);
    virtual std::string ConsultarNFSePorChave(const std::string& ACabecalho, const std::string& AMSG);
    virtual std::string ConsultarNFSePorFaixa(const std::string& ACabecalho, const std::string& AMSG);
    virtual std::string ConsultarNFSeServicoPrestado(const std::string& ACabecalho, const std::string& AMSG);
    virtual std::string ConsultarNFSeServicoTomado(const std::string& ACabecalho, const std::string& AMSG);
    virtual std::string ConsultarLinkNFSe(const std::string& ACabecalho, const std::string& AMSG);
    virtual std::string Cancelar(const std::string& ACabecalho, const std::string& AMSG);
    virtual std::string GerarNFSe(const std::string& ACabecalho, const std::string& AMSG);
    virtual std::string RecepcionarSincrono(const std::string& ACabecalho, const std::string& AMSG);
    virtual std::string SubstituirNFSe(const std::string& ACabecalho, const std::string& AMSG);
    virtual std::string GerarToken(const std::string& ACabecalho, const std::string& AMSG);
    virtual std::string AbrirSessao(const std::string& ACabecalho, const std::string& AMSG);
    virtual std::string FecharSessao(const std::string& ACabecalho, const std::string& AMSG);
    virtual std::string TesteEnvio(const std::string& ACabecalho, const std::string& AMSG);
    virtual std::string EnviarEvento(const std::string& ACabecalho, const std::string& AMSG);
    virtual std::string ConsultarEvento(const std::string& ACabecalho, const std::string& AMSG);
    virtual std::string ConsultarDFe(const std::string& ACabecalho, const std::string& AMSG);
    virtual std::string ConsultarParam(const std::string& ACabecalho, const std::string& AMSG);
    virtual std::string ConsultarSeqRps(const std::string& ACabecalho, const std::string& AMSG);
    virtual std::string ObterDANFSE(const std::string& ACabecalho, const std::string& AMSG);

    // The whole pipeline; an exception of any step reaches the caller.
    std::string ExecutarRequisicao(const std::string& SoapAction, const std::string& Message,
                                   const std::vector<std::string>& Respostas,
                                   const std::vector<std::string>& Namespaces);
    std::string ExecutarRequisicao(const std::string& SoapAction, const std::string& Message,
                                   const std::string& SoapHeader, const std::vector<std::string>& Respostas,
                                   const std::vector<std::string>& Namespaces);

    // The HTML code a server put inside <codigo_html>, unescaped; empty without one.
    static std::string ExtrairCodigoHtml(const std::string& Texto);
    // Decode: entities (accented letters included) to characters, then "&" escaped again; encode:
    // the five XML special characters escaped.
    static std::string EscaparTexto(const std::string& Texto, bool Decodificar);

protected:
    virtual void RegistrarLog(const std::string& Msg, bool Exibir = false);
    virtual void LancarErro(const std::string& Msg, const std::exception* E);
    virtual std::string ExtrairCorpo(const std::string& Texto);
    virtual std::string PrefixoArquivo();
    virtual void GuardarEnvio(const std::string& Envelope, const std::string& Mensagem);
    virtual void GuardarRetornoBruto(const std::string& Retorno);
    virtual void GuardarRetorno(const std::string& Resposta);
    virtual void IncluirCabecalhos(TDFeSSLHttpClass& http);
    virtual std::string DefinirMsgEnvio(const std::string& Message, const std::string& SoapAction,
                                        const std::string& SoapHeader, const std::vector<std::string>& Namespaces) = 0;
    virtual std::string ExtrairResposta(const std::string& Retorno, const std::vector<std::string>& Respostas);
    virtual std::string TratarXmlRetornado(const std::string& aXML);
    virtual void LancarFalhaSoap(const TNorqXmlDocument& Documento);
    virtual void ConferirCertificado();
    virtual void TransmitirComRepeticao(const std::string& SoapAction);
    virtual void TrocarHttp(int& HTTPResultCode, int& InternalErrorCode);
    virtual void PrepararHttp();
    virtual void LevantarExcecaoHttp();

    // Writes a text file; false when a handled error kept it from writing.
    bool GuardarArquivoTexto(const std::string& NomeArquivo, const std::string& Texto, const std::string& aPath);
    // The transport of the owner's facade, cleared for this exchange.
    void TomarHttp();
    TDFeSSLHttpClass& Http();

    std::string FPrefixo;
    std::string FPath;
    std::string FHtmlRetorno;
    TDFeSSLHttpClass* FPHttpClient = nullptr;
    std::string FPMethod;
    std::string FPFaultNode = "Fault";
    std::string FPFaultCodeNode = "faultcode";
    std::string FPFaultMsgNode = "faultstring";
    INorqNFSeXWebserviceDono& FPDFeOwner;
    std::string FPURL;
    std::string FPMimeType;
    std::string FPEnvio;
    std::string FPRetorno;
    bool FUseOuterXml = true;
    std::string FPArqEnv;
    std::string FPArqResp;
    std::string FPMsgOrig;
    TMetodo FPMetodo;

private:
    [[noreturn]] void Recusar(const char* rotulo);
    void GravarComoXml(const std::string& nome, const std::string& texto);
};

// Sends the message itself as the body, with a "SOAPAction" header.
class TNorqNFSeXWebserviceNoSoap : public TNorqNFSeXWebservice {
public:
    TNorqNFSeXWebserviceNoSoap(INorqNFSeXWebserviceDono& AOwner, TMetodo AMetodo, const std::string& AURL,
                               const std::string& AMethod, const std::string& AMimeType);

protected:
    std::string DefinirMsgEnvio(const std::string& Message, const std::string& SoapAction,
                                const std::string& SoapHeader, const std::vector<std::string>& Namespaces) override;
    std::string ExtrairCorpo(const std::string& Texto) override;
};

// Sends the message unchanged, without any SOAP header: the base of the national web service.
class TNorqNFSeXWebserviceRest : public TNorqNFSeXWebserviceNoSoap {
public:
    TNorqNFSeXWebserviceRest(INorqNFSeXWebserviceDono& AOwner, TMetodo AMetodo, const std::string& AURL,
                             const std::string& AMethod, const std::string& AMimeType);

protected:
    std::string DefinirMsgEnvio(const std::string& Message, const std::string& SoapAction,
                                const std::string& SoapHeader, const std::vector<std::string>& Namespaces) override;
};

// A certificate past its validity, refused before anything is sent.
class ENorqCertificadoVencido : public ENorqDFeException {
public:
    using ENorqDFeException::ENorqDFeException;
};

// The protected part of a service: creates the exchange, runs the operation on it and copies what
// it sent and received into the response's envelopes. Any exception, creation included, becomes the
// one error "X999" "Erro de Conexão: " + its message and goes no further (an expired certificate is
// no connection failure: its message alone); the result is then empty.
std::optional<std::string> ExecutarTrocaProtegida(
    TNFSeWebserviceResponse& R, const std::function<std::unique_ptr<TNorqNFSeXWebservice>()>& Criar,
    const std::function<std::string(TNorqNFSeXWebservice&)>& Operacao);

}  // namespace talvane
