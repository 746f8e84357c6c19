// The provider of the national NFS-e standard: writes, signs and checks the DPS, builds the event
// request, speaks the national REST API (paths, gzip + Base64 JSON bodies, JSON replies) and reads
// and saves the NFS-e and events the environment returns.
#pragma once

#include <memory>
#include <string>

#include "nfse/engine/provider_proprio.h"
#include "nfse/engine/webservice_base.h"

namespace talvane {

class JsonValue;
class TNFSeWClass;
class TNFSeRClass;

// The exchange of the national API: the message goes out as it is (JSON body or nothing for a GET)
// and the reply is treated as JSON or PDF. The HTTP status of the answer is handed to `StatusHttp`,
// which the reply steps read.
class TNorqNFSeXWebservicePadraoNacional : public TNorqNFSeXWebserviceRest {
public:
    TNorqNFSeXWebservicePadraoNacional(INorqNFSeXWebserviceDono& AOwner, TMetodo AMetodo, const std::string& AURL,
                                       const std::string& AMethod, const std::string& AMimeType, int* StatusHttp);

    std::string GerarNFSe(const std::string& ACabecalho, const std::string& AMSG) override;
    std::string ConsultarNFSePorChave(const std::string& ACabecalho, const std::string& AMSG) override;
    std::string ConsultarNFSePorRps(const std::string& ACabecalho, const std::string& AMSG) override;
    std::string EnviarEvento(const std::string& ACabecalho, const std::string& AMSG) override;
    std::string ConsultarEvento(const std::string& ACabecalho, const std::string& AMSG) override;
    std::string ConsultarDFe(const std::string& ACabecalho, const std::string& AMSG) override;
    std::string ConsultarParam(const std::string& ACabecalho, const std::string& AMSG) override;
    std::string ObterDANFSE(const std::string& ACabecalho, const std::string& AMSG) override;

protected:
    std::string TratarXmlRetornado(const std::string& aXML) override;
    void TrocarHttp(int& HTTPResultCode, int& InternalErrorCode) override;

private:
    std::string Requisitar(const std::string& AMSG);
    int* FStatusHttp;
};

// The errors of a returned NFS-e (X230) or event (X231) that fails its check; these two when only
// its signer failed: a valid signature by a signer outside the store, or not valid at dhProc.
inline constexpr const char* kAssinanteDaNFSeRecusado = "X233";
inline constexpr const char* kAssinanteDoEventoRecusado = "X234";

class TNorqNFSeProviderPadraoNacional : public TNorqNFSeProviderProprio {
public:
    using TNorqNFSeProviderProprio::TNorqNFSeProviderProprio;

    const std::string& Path() const { return FPath; }
    void SetPath(const std::string& v) { FPath = v; }
    const std::string& Method() const { return FMethod; }
    void SetMethod(const std::string& v) { FMethod = v; }
    const std::string& Chave() const { return FChave; }
    void SetChave(const std::string& v) { FChave = v; }

    void AplicarPadroes() override;

    // A writer or reader of the national layout for one document; the caller owns it.
    std::unique_ptr<TNFSeWClass> NovoEscritor(TNFSe& ANFSe) override;
    std::unique_ptr<TNFSeRClass> NovoLeitor(TNFSe& ANFSe) override;

    std::unique_ptr<TNorqNFSeXWebservice> NovoCliente(TMetodo AMetodo) override;
    void ConferirSchema(TNFSeWebserviceResponse& Response, TMetodo AMetodo) override;
    std::string MontarCorpo(const std::string& Mensagem, TMetodo AMetodo) override;

    void EmitePreparar(TNFSeEmiteResponse& Response) override;
    void EmiteResposta(TNFSeEmiteResponse& Response) override;
    void ConsultaNFSeporRpsPreparar(TNFSeConsultaNFSeporRpsResponse& Response) override;
    void ConsultaNFSeporRpsResposta(TNFSeConsultaNFSeporRpsResponse& Response) override;
    void EnviarEventoPreparar(TNFSeEnviarEventoResponse& Response) override;
    void EnviarEventoResposta(TNFSeEnviarEventoResponse& Response) override;
    void ConsultarEventoPreparar(TNFSeConsultarEventoResponse& Response) override;
    void ConsultarEventoResposta(TNFSeConsultarEventoResponse& Response) override;
    void ConsultarDFePreparar(TNFSeConsultarDFeResponse& Response) override;
    void ConsultarDFeResposta(TNFSeConsultarDFeResponse& Response) override;
    void ConsultarParamPreparar(TNFSeConsultarParamResponse& Response) override;
    void ConsultarParamResposta(TNFSeConsultarParamResponse& Response) override;
    void ObterDANFSEPreparar(TNFSeObterDANFSEResponse& Response) override;
    void ObterDANFSEResposta(TNFSeObterDANFSEResponse& Response) override;
    void ConsultaNFSePorChavePreparar(TNFSeConsultaNFSeResponse& Response) override;
    void ConsultaNFSePorChaveResposta(TNFSeConsultaNFSeResponse& Response) override;

    std::string RegimeEspecialTributacaoToStr(TnfseRegimeEspecialTributacao t) override;
    TnfseRegimeEspecialTributacao StrToRegimeEspecialTributacao(bool& ok, std::string_view s) override;
    std::string RegimeEspecialTributacaoDescricao(TnfseRegimeEspecialTributacao t) override;

    // Errors and alerts of a JSON reply.
    virtual void LerErrosJson(const JsonValue& Json, TNFSeWebserviceResponse& Response, const std::string& Membro);

    // The event request for the response's pedRegEvento, as the XML tree writes it (no declaration).
    std::string MontarPedRegEvento(const TpedRegEvento& Ped);

    // Reading what the environment returned (already decoded).
    enum class TOrigemNFSe { Emissao, Chave, Distribuicao };
    enum class TOrigemEvento { Registro, Consulta, Distribuicao };
    void LerNFSeRetornada(const std::string& Xml, TNFSeWebserviceResponse& R, TOrigemNFSe Origem);
    void LerEventoRetornado(const std::string& Xml, TNFSeWebserviceResponse& R, TOrigemEvento Origem,
                            TNFSeResumoCollectionItem* Resumo = nullptr);

    // The HTTP status of the last answer (0 before any).
    int StatusHttp() const noexcept { return FStatusHttp; }

private:
    // Empty ArquivoRetorno: "X201" and false; otherwise the JSON with its errors read. Exceptions
    // propagate to the step's own guard.
    bool InicioRespostaJson(TNFSeWebserviceResponse& R, JsonValue& Json);
    void ErroExcecao(TNFSeWebserviceResponse& R, const std::exception& e);
    // A 404 in the environment's JSON means that the document asked for does not exist: the
    // errors are cleared and the answer is a successful empty one.
    bool NadaLocalizado(TNFSeWebserviceResponse& R);
    // A returned document that failed its check: one error, the bytes kept apart in the trace folder,
    // then `Depois` (what the user does next).
    void RecusarRetornado(TNFSeWebserviceResponse& R, const std::string& Codigo, const std::string& Mensagem,
                          const std::string& Xml, const std::string& Tipo, const std::string& Depois = {});
    // What the user does about a document validly signed by a signer outside the store.
    std::string ConfiarNoAssinante(const std::string& Documento) const;

    std::string FPath;
    std::string FMethod;
    std::string FChave;
    int FpTipoConsultaEvento = 1;
    int FStatusHttp = 0;
};

}  // namespace talvane
