// Base of the providers whose messages follow a layout of their own: a generic emission and
// substitution preparation that hand the assembled parameters to the service's Mensagem step, the
// dispatch of an NFS-e consultation by its kind, the signing of a consultation by access key, and a
// default for every other step: nothing, or a refusal of a service the layout does not offer.
#pragma once

#include <string>

#include "nfse/engine/provider_base.h"

namespace talvane {

class TNorqXmlNode;

class TNorqNFSeProviderProprio : public TNorqNFSeXProvider {
public:
    using TNorqNFSeXProvider::TNorqNFSeXProvider;

    // The base's defaults, then the own layout.
    void AplicarPadroes() override;
    void AlteraVersao(TVersaoNFSe aVersao) override;
    bool SuportaVersao(TVersaoNFSe aVersao) override;

    void EmitePreparar(TNFSeEmiteResponse& Response) override;
    void EmiteMensagem(TNFSeEmiteResponse& Response, TNFSeParamsResponse& Params) override;
    void EmiteResposta(TNFSeEmiteResponse& Response) override;

    void ConsultaSituacaoPreparar(TNFSeConsultaSituacaoResponse& Response) override;
    void ConsultaSituacaoMensagem(TNFSeConsultaSituacaoResponse& Response, TNFSeParamsResponse& Params) override;
    void ConsultaSituacaoResposta(TNFSeConsultaSituacaoResponse& Response) override;

    void ConsultaLoteRpsPreparar(TNFSeConsultaLoteRpsResponse& Response) override;
    void ConsultaLoteRpsMensagem(TNFSeConsultaLoteRpsResponse& Response, TNFSeParamsResponse& Params) override;
    void ConsultaLoteRpsResposta(TNFSeConsultaLoteRpsResponse& Response) override;

    void ConsultaNFSeporRpsPreparar(TNFSeConsultaNFSeporRpsResponse& Response) override;
    void ConsultaNFSeporRpsMensagem(TNFSeConsultaNFSeporRpsResponse& Response, TNFSeParamsResponse& Params) override;
    void ConsultaNFSeporRpsResposta(TNFSeConsultaNFSeporRpsResponse& Response) override;

    // Sets Metodo from the query kind, then runs the kind's own step.
    void ConsultaNFSePreparar(TNFSeConsultaNFSeResponse& Response) override;
    void ConsultaNFSeMensagem(TNFSeConsultaNFSeResponse& Response, TNFSeParamsResponse& Params) override;
    void ConsultaNFSeAssinar(TNFSeConsultaNFSeResponse& Response) override;
    void ConsultaNFSeResposta(TNFSeConsultaNFSeResponse& Response) override;

    void ConsultaLinkNFSePreparar(TNFSeConsultaLinkNFSeResponse& Response) override;
    void ConsultaLinkNFSeMensagem(TNFSeConsultaLinkNFSeResponse& Response, TNFSeParamsResponse& Params) override;
    void ConsultaLinkNFSeResposta(TNFSeConsultaLinkNFSeResponse& Response) override;

    void CancelaNFSePreparar(TNFSeCancelaNFSeResponse& Response) override;
    void CancelaNFSeMensagem(TNFSeCancelaNFSeResponse& Response, TNFSeParamsResponse& Params) override;
    void CancelaNFSeResposta(TNFSeCancelaNFSeResponse& Response) override;

    void SubstituiNFSePreparar(TNFSeSubstituiNFSeResponse& Response) override;
    void SubstituiNFSeMensagem(TNFSeSubstituiNFSeResponse& Response, TNFSeParamsResponse& Params) override;
    void SubstituiNFSeResposta(TNFSeSubstituiNFSeResponse& Response) override;

    void GerarTokenPreparar(TNFSeGerarTokenResponse& Response) override;
    void GerarTokenMensagem(TNFSeGerarTokenResponse& Response, TNFSeParamsResponse& Params) override;
    void GerarTokenResposta(TNFSeGerarTokenResponse& Response) override;

    void EnviarEventoPreparar(TNFSeEnviarEventoResponse& Response) override;
    void EnviarEventoMensagem(TNFSeEnviarEventoResponse& Response, TNFSeParamsResponse& Params) override;
    void EnviarEventoResposta(TNFSeEnviarEventoResponse& Response) override;

    void ConsultarEventoPreparar(TNFSeConsultarEventoResponse& Response) override;
    void ConsultarEventoMensagem(TNFSeConsultarEventoResponse& Response, TNFSeParamsResponse& Params) override;
    void ConsultarEventoResposta(TNFSeConsultarEventoResponse& Response) override;

    void ConsultarDFePreparar(TNFSeConsultarDFeResponse& Response) override;
    void ConsultarDFeMensagem(TNFSeConsultarDFeResponse& Response, TNFSeParamsResponse& Params) override;
    void ConsultarDFeResposta(TNFSeConsultarDFeResponse& Response) override;

    void ConsultarParamPreparar(TNFSeConsultarParamResponse& Response) override;
    void ConsultarParamMensagem(TNFSeConsultarParamResponse& Response, TNFSeParamsResponse& Params) override;
    void ConsultarParamResposta(TNFSeConsultarParamResponse& Response) override;

    void ConsultarSeqRpsPreparar(TNFSeConsultarSeqRpsResponse& Response) override;
    void ConsultarSeqRpsMensagem(TNFSeConsultarSeqRpsResponse& Response, TNFSeParamsResponse& Params) override;
    void ConsultarSeqRpsResposta(TNFSeConsultarSeqRpsResponse& Response) override;

    void ObterDANFSEPreparar(TNFSeObterDANFSEResponse& Response) override;
    void ObterDANFSEMensagem(TNFSeObterDANFSEResponse& Response, TNFSeParamsResponse& Params) override;
    void ObterDANFSEResposta(TNFSeObterDANFSEResponse& Response) override;

    // ---- the kinds of an NFS-e consultation ----
    virtual void ConsultaNFSePorChavePreparar(TNFSeConsultaNFSeResponse& Response);
    virtual void ConsultaNFSePorChaveMensagem(TNFSeConsultaNFSeResponse& Response, TNFSeParamsResponse& Params);
    virtual void ConsultaNFSePorChaveAssinar(TNFSeConsultaNFSeResponse& Response);
    virtual void ConsultaNFSePorChaveResposta(TNFSeConsultaNFSeResponse& Response);
    virtual void ConsultaNFSePorNumeroPreparar(TNFSeConsultaNFSeResponse& Response);
    virtual void ConsultaNFSePorNumeroMensagem(TNFSeConsultaNFSeResponse& Response, TNFSeParamsResponse& Params);
    virtual void ConsultaNFSePorNumeroResposta(TNFSeConsultaNFSeResponse& Response);
    virtual void ConsultaNFSePorFaixaPreparar(TNFSeConsultaNFSeResponse& Response);
    virtual void ConsultaNFSePorFaixaMensagem(TNFSeConsultaNFSeResponse& Response, TNFSeParamsResponse& Params);
    virtual void ConsultaNFSePorFaixaResposta(TNFSeConsultaNFSeResponse& Response);
    virtual void ConsultaNFSeServicoPrestadoPreparar(TNFSeConsultaNFSeResponse& Response);
    virtual void ConsultaNFSeServicoPrestadoMensagem(TNFSeConsultaNFSeResponse& Response,
                                                     TNFSeParamsResponse& Params);
    virtual void ConsultaNFSeServicoPrestadoResposta(TNFSeConsultaNFSeResponse& Response);
    virtual void ConsultaNFSeServicoTomadoPreparar(TNFSeConsultaNFSeResponse& Response);
    virtual void ConsultaNFSeServicoTomadoMensagem(TNFSeConsultaNFSeResponse& Response, TNFSeParamsResponse& Params);
    virtual void ConsultaNFSeServicoTomadoResposta(TNFSeConsultaNFSeResponse& Response);

    // Every line break (CR LF, LF or CR) replaced; a blank text comes back unchanged.
    virtual std::string SubstituirQuebrasDeLinha(const std::string& ATexto, const std::string& ASubstituto);
    // Hook for layouts that read their error lists from XML replies; nothing here.
    virtual void LerListaMensagens(const TNorqXmlNode* ANode, TNFSeWebserviceResponse& Response, const std::string& AMensagem,
                                   const std::string& ALista);

protected:
    // Status idle, then ENorqDFeException "Serviço <nome> não implementado para este provedor.".
    [[noreturn]] void NaoImplementado(const std::string& ANome);

private:
    // The namespace declarations and prefixes of a message element (steps shared by emission and
    // substitution).
    void MontarNamespaces(const TDocElement& Elemento, const TDocElement& Comparado, std::string& NameSpace,
                          std::string& Prefixo1, std::string& Prefixo2);
    // Generates, declares UTF-8, joins the lines of, signs when asked and saves one document's XML;
    // returns its text wrapped as an RPS.
    std::string PrepararRps(TNotaFiscal& Nota, bool Assinar, const std::string& Prefixo2,
                            TNFSeWebserviceResponse& Response);
};

}  // namespace talvane
