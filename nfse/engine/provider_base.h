// Base of every NFS-e provider: the five parameter objects with their defaults and the addresses of
// the configured municipality, the address, schema and namespace of each operation kind, the schema
// check, the documents and events it saves, the signing step of every message kind and the fixed
// template of every service. A provider changes a service by replacing its steps, never the template.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "nfse/engine/engine_owner.h"
#include "nfse/engine/provider_conversions.h"
#include "nfse/engine/provider_interface.h"
#include "nfse/engine/provider_params.h"
#include "nfse/engine/service_kinds.h"
#include "nfse/engine/webservice_responses.h"

namespace talvane {

class TNorqNFSeXWebservice;
class TNotaFiscal;
class TNFSeWClass;
class TNFSeRClass;

// Declares the four steps of a service family for its response type.
#define NORQ_NFSE_PASSOS(Familia, Tipo)                                                  \
    virtual void Familia##Preparar(Tipo& Response) = 0;                                  \
    virtual void Familia##Mensagem(Tipo& Response, TNFSeParamsResponse& Params) = 0;     \
    virtual void Familia##Assinar(Tipo& Response);                                       \
    virtual void Familia##Resposta(Tipo& Response) = 0;

// One request operation of an exchange object: header data and body in, reply out.
using TOperacaoCliente = std::function<std::string(TNorqNFSeXWebservice&, const std::string&, const std::string&)>;

class TNorqNFSeXProvider : public INorqNFSeXProvider {
public:
    // Raises ENorqDFeException "Componente NorqNFSeX não informado" without an owner. The defaults
    // are applied by Criar, once the most derived class exists.
    explicit TNorqNFSeXProvider(TNorqNFSeXDono* AOwner);
    ~TNorqNFSeXProvider() override;
    TNorqNFSeXProvider(const TNorqNFSeXProvider&) = delete;
    TNorqNFSeXProvider& operator=(const TNorqNFSeXProvider&) = delete;

    // Creates a provider of class T and runs its AplicarPadroes (which ends by loading addresses).
    template <class T, class... Args>
    static std::shared_ptr<T> Criar(TNorqNFSeXDono* AOwner, Args&&... args) {
        auto p = std::make_shared<T>(AOwner, std::forward<Args>(args)...);
        p->AplicarPadroes();
        return p;
    }

    TNorqNFSeXDono& Owner() const noexcept { return FAOwner; }

    // ---- parameter objects ----
    TConfigGeral& ConfigGeral() override { return FConfigGeral; }
    TConfigWebServices& ConfigWebServices() override { return FConfigWebServices; }
    TConfigMsgDados& ConfigMsgDados() override { return FConfigMsgDados; }
    TConfigAssinar& ConfigAssinar() override { return FConfigAssinar; }
    TConfigSchemas& ConfigSchemas() override { return FConfigSchemas; }

    // ---- the responses, kept by the component ----
    TNFSeEmiteResponse& GerarResponse();
    TNFSeEmiteResponse& EmiteResponse();
    TNFSeConsultaSituacaoResponse& ConsultaSituacaoResponse();
    TNFSeConsultaLoteRpsResponse& ConsultaLoteRpsResponse();
    TNFSeConsultaNFSeporRpsResponse& ConsultaNFSeporRpsResponse();
    TNFSeConsultaNFSeResponse& ConsultaNFSeResponse();
    TNFSeConsultaLinkNFSeResponse& ConsultaLinkNFSeResponse();
    TNFSeCancelaNFSeResponse& CancelaNFSeResponse();
    TNFSeSubstituiNFSeResponse& SubstituiNFSeResponse();
    TNFSeGerarTokenResponse& GerarTokenResponse();
    TNFSeEnviarEventoResponse& EnviarEventoResponse();
    TNFSeConsultarEventoResponse& ConsultarEventoResponse();
    TNFSeConsultarDFeResponse& ConsultarDFeResponse();
    TNFSeConsultarParamResponse& ConsultarParamResponse();
    TNFSeConsultarSeqRpsResponse& ConsultarSeqRpsResponse();
    TNFSeObterDANFSEResponse& ObterDANFSEResponse();

    // ---- defaults and addresses ----
    virtual void AplicarPadroes();
    virtual void LerEnderecos();
    // The Id value handed to the signer: empty unless ConfigAssinar.IdSignatureValue is set.
    virtual std::string AtributoIdAssinatura(const std::string& XML, const std::string& DocElemento,
                                             const std::string& IdAttr);

    // A new XML writer and reader for one document; the caller owns them.
    virtual std::unique_ptr<TNFSeWClass> NovoEscritor(TNFSe& ANFSe) = 0;
    virtual std::unique_ptr<TNFSeRClass> NovoLeitor(TNFSe& ANFSe) = 0;
    // A new exchange object for one operation kind; the caller owns it.
    virtual std::unique_ptr<TNorqNFSeXWebservice> NovoCliente(TMetodo AMetodo) = 0;

    // Validates the response's ArquivoEnvio against the operation kind's schema; problems become
    // "X001" (no schema, "***") or "X800" in Erros. A failing validator (no schema file) raises.
    virtual void ConferirSchema(TNFSeWebserviceResponse& Response, TMetodo AMetodo);
    virtual std::string EnvolverRps(const std::string& ARps);
    virtual std::string AtributoIdLote(const std::string& NumeroLote);
    virtual std::string AtributoIdCancelamento(const std::string& Texto1, const std::string& Texto2,
                                               const std::string& Texto3);
    // The body actually sent for a message; the message itself here.
    virtual std::string MontarCorpo(const std::string& Mensagem, TMetodo AMetodo);

    NORQ_NFSE_PASSOS(Emite, TNFSeEmiteResponse)
    NORQ_NFSE_PASSOS(ConsultaSituacao, TNFSeConsultaSituacaoResponse)
    NORQ_NFSE_PASSOS(ConsultaLoteRps, TNFSeConsultaLoteRpsResponse)
    NORQ_NFSE_PASSOS(ConsultaNFSeporRps, TNFSeConsultaNFSeporRpsResponse)
    NORQ_NFSE_PASSOS(ConsultaNFSe, TNFSeConsultaNFSeResponse)
    NORQ_NFSE_PASSOS(ConsultaLinkNFSe, TNFSeConsultaLinkNFSeResponse)
    NORQ_NFSE_PASSOS(CancelaNFSe, TNFSeCancelaNFSeResponse)
    NORQ_NFSE_PASSOS(SubstituiNFSe, TNFSeSubstituiNFSeResponse)
    NORQ_NFSE_PASSOS(GerarToken, TNFSeGerarTokenResponse)
    NORQ_NFSE_PASSOS(EnviarEvento, TNFSeEnviarEventoResponse)
    NORQ_NFSE_PASSOS(ConsultarEvento, TNFSeConsultarEventoResponse)
    NORQ_NFSE_PASSOS(ConsultarDFe, TNFSeConsultarDFeResponse)
    NORQ_NFSE_PASSOS(ConsultarParam, TNFSeConsultarParamResponse)
    NORQ_NFSE_PASSOS(ConsultarSeqRps, TNFSeConsultarSeqRpsResponse)
    NORQ_NFSE_PASSOS(ObterDANFSE, TNFSeObterDANFSEResponse)

    // ---- document hand-over ----
    // Writes the document with a new writer configured from the component's configuration.
    bool GerarXml(TNFSe& ANFSe, std::string& aXml, std::string& aAlertas) override;
    // Reads the text with a new reader; an unnamed taker becomes "Tomador Não Identificado".
    bool LerXML(const std::string& aXML, TNFSe& ANFSe, TtpXML& aTipo, std::string& aXmlLido) override;

    // Folder of the provider's schema files, ending with a separator.
    std::string GetSchemaPath() override;
    void AlteraVersao(TVersaoNFSe aVersao) override = 0;
    bool SuportaVersao(TVersaoNFSe aVersao) override = 0;

    // ---- the service templates ----
    void GeraLote() override;
    void Emite() override;
    void ConsultaSituacao() override;
    void ConsultaLoteRps() override;
    void ConsultaNFSeporRps() override;
    void ConsultaNFSe() override;
    void ConsultaLinkNFSe() override;
    void CancelaNFSe() override;
    void SubstituiNFSe() override;
    void GerarToken() override;
    void EnviarEvento() override;
    void ConsultarEvento() override;
    void ConsultarDFe() override;
    void ConsultarParam() override;
    void ConsultarSeqRps() override;
    void ObterDANFSE() override;

    // ---- helpers of the steps ----
    // The operation kind's address in the environment of the configuration (restricted only for 2).
    std::string UrlDoServico(TMetodo AMetodo);
    std::string MontarCabecalho(const std::string& ANameSpace);
    void DefinirNamespaces(const std::string& ANameSpace);
    void DefinirArquivosSchema(const std::string& ANomeArquivo);
    void DefinirNamespaceValidacao(TMetodo AMetodo);
    std::string TagCpfCnpj(const std::string& CpfCnpj, const std::string& Prefixo);
    std::string TagInscricaoMunicipal(const std::string& Inscricao, const std::string& Prefixo);
    // The note that received a returned NFS-e text: the given one, or a new one of the list.
    TNotaFiscal& NotaDoXml(TNotaFiscal* ANota, const std::string& AXML);

    // ---- the files it saves, in the configured folders ----
    void GuardarArquivoRps(TNotaFiscal& ANota);
    void GuardarArquivoNFSe(TNotaFiscal& ANota);
    void GuardarXmlNFSe(const std::string& ANome, const std::string& AXml);
    void GuardarPdfNFSe(const std::string& ANome, const std::string& APdf);
    void GuardarArquivoEvento(const std::string& ANome, const std::string& AXml, TDateTime AData,
                              std::string& APath);
    void GuardarArquivoCancelamento(const std::string& ANome, const std::string& AXml, std::string& APath);

protected:
    // The common signing step: flag, message element and response.
    void AssinarMensagem(bool Flag, const TDocElement& Elemento, TNFSeWebserviceResponse& Response);
    // Signs with the owner's facade; failures become "X801" and leave the text unsigned.
    void Assinar(TNFSeWebserviceResponse& Response, const std::string& DocElemento, const std::string& InfElemento,
                 const std::string& IdAttr, const std::string& IdSignatureValue);
    // The one signing call: the certificate must first be allowed to sign for the issuer's CNPJ (same
    // root, so a branch signs with the head office's e-CNPJ); raises when it is not.
    std::string AssinarComoEmitente(const std::string& Xml, const std::string& DocElemento,
                                    const std::string& InfElemento, const std::string& IdAttr,
                                    const std::string& IdSignatureValue);
    std::string AtributoId() const;

    // One service from its preparation on (steps 3 to 13 of the template).
    struct TPassosServico {
        TNFSeWebserviceResponse* Response = nullptr;
        std::function<void()> Preparar;
        std::function<void()> Assinar;
        std::function<void()> Resposta;
        // Read after the preparation, which may set it.
        std::function<TMetodo()> Metodo;
        bool MontarCorpo = false;
        TStatusNorqNFSe StatusEnvio = TStatusNorqNFSe::stNFSeEnvioWebService;
        std::function<void(TNorqNFSeXWebservice&)> ConfigurarCliente;
        TOperacaoCliente Operacao;
        std::function<void(TNorqNFSeXWebservice&)> CopiarExtras;
    };
    void IniciarServico(TNFSeWebserviceResponse& Response, TStatusNorqNFSe Status);
    void ExecutarServico(const TPassosServico& P);

    TConfigGeral FConfigGeral;
    TConfigWebServices FConfigWebServices;
    TConfigMsgDados FConfigMsgDados;
    TConfigAssinar FConfigAssinar;
    TConfigSchemas FConfigSchemas;
    std::string FDefaultNameSpaceURI;
    TNorqNFSeXDono& FAOwner;
    std::string FPrefixoTS;

private:
    void GravarDocumento(const std::string& NomeArquivo, std::string Conteudo, TFormatoArq Formato);
    void ModoDeEnvio(TNFSeEmiteResponse& R, TMetodo& K,
                     TOperacaoCliente& O);
};

#undef NORQ_NFSE_PASSOS

}  // namespace talvane
