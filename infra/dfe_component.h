// Base of every fiscal-document component: owns the configuration tree and the security facade fed
// from it, writes XML files inside the configured folders, hands log lines to the application,
// raises the engine's exception, carries the transmission events and looks up service addresses and
// schema files.
//
// Construction calls the virtual CriarConfiguracoes of the most derived class: a descendant builds
// on the protected constructor that does nothing and calls Inicializar() from its own constructor.
#pragma once

#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "infra/configuracoes.h"
#include "infra/exceptions.h"
#include "infra/ssl.h"
#include "platform/ini.h"

namespace talvane {

// Receives the log lines; set Tratado to take the line (and any error it reports) over.
using TNorqGravarLog = std::function<void(const std::string& ALogLine, bool& Tratado)>;
// Replaces the transport of one exchange.
using TNorqDFeOnTransmit =
    std::function<void(const std::string& Dados, const std::string& URL, const std::string& SoapAction,
                       const std::string& MimeType, std::string& Resposta, int& HTTPResultCode,
                       int& InternalErrorCode)>;
// A transmission failed: set Retentar to try again, Tratado to go on with what the reply holds.
using TNorqDFeOnTransmitError =
    std::function<void(int HttpError, int InternalError, const std::string& URL, const std::string& DadosEnviados,
                       const std::string& SoapAction, bool& Retentar, bool& Tratado)>;
using TNorqDFeOnTransmitted = std::function<void(const std::string& XML, int HTTPResultCode)>;
using TNotifyEvent = std::function<void()>;

class TNorqDFe {
public:
    TNorqDFe();
    virtual ~TNorqDFe();
    TNorqDFe(const TNorqDFe&) = delete;
    TNorqDFe& operator=(const TNorqDFe&) = delete;

    TDFeSSL& SSL() const { return *FSSL; }
    // Null until the facade exists (the configuration is built before it).
    TDFeSSL* SSLSeCriado() const { return FSSL.get(); }
    TConfiguracoes& Configuracoes() const { return *FConfiguracoes; }
    void SetConfiguracoes(const TConfiguracoes& v) { FConfiguracoes->Assign(v); }

    // Writes an XML text to a file with at most one (UTF-8) declaration. The name part must be a plain
    // file name and the folder (the name's own, else aPath, else PathSalvar) must lie inside a
    // configured folder; otherwise ENorqDFeException. Returns false when the log handler took an
    // error over.
    bool Gravar(const std::string& NomeArquivo, const std::string& ConteudoXML, const std::string& aPath = "",
                bool ConteudoEhUTF8 = true);
    void FazerLog(const std::string& Msg, bool& Tratado);
    // Logs "ERRO: " + the text and raises ENorqDFeException with it, unless the handler takes it.
    void GerarException(const std::string& Msg, const std::exception* E = nullptr);

    virtual void CarregarIniParams(bool ApenasSeNaoCarregado = true);
    virtual std::string NomeSchemaDoServico(const std::string& NomeServico);
    virtual std::string VersaoDoNomeSchema(const std::string& NomeArquivo);
    virtual std::string VersaoParaTexto(double Versao);
    virtual double TextoParaVersao(const std::string& Texto);
    virtual std::string LocalizarArquivoSchema(const std::string& NomeBaseSchema, double& Versao);
    virtual std::string GetNomeModeloDFe();
    virtual std::string GetNameSpaceURI();
    virtual double LerVersaoDeParams(const std::string& ModeloDFe, const std::string& UF,
                                     TNorqTipoAmbiente TipoAmbiente, const std::string& NomeServico,
                                     double VersaoBase);
    virtual std::string LerURLDeParams(const std::string& ModeloDFe, const std::string& UF,
                                       TNorqTipoAmbiente TipoAmbiente, const std::string& NomeServico,
                                       double VersaoBase);

    void LerServicoDeParams(const std::string& ModeloDFe, const std::string& UF, TNorqTipoAmbiente TipoAmbiente,
                            const std::string& NomeServico, double& Versao, std::string& URL, std::string& Servico,
                            std::string& SoapAction);
    void LerServicoDeParams(const std::string& ModeloDFe, const std::string& UF, TNorqTipoAmbiente TipoAmbiente,
                            const std::string& NomeServico, double& Versao, std::string& URL);
    void LerServicoChaveDeParams(const std::string& NomeSessao, const std::string& NomeServico, double& Versao,
                                 std::string& URL);
    void LerDeParams(const std::string& NomeSessao, const std::string& NomeServico, double& Versao,
                     std::string& Servico);

    const IniFile& PIniParams() const { return IniDaLista(FPIniParams); }
    bool PIniParamsCarregado() const { return FPIniParamsCarregado; }
    const std::vector<std::string>& ListaDeSchemas() const { return FListaDeSchemas; }

    TNorqDFeOnTransmit OnTransmit;
    TNorqDFeOnTransmitError OnTransmitError;
    TNorqDFeOnTransmitted OnTransmitted;
    TNotifyEvent OnStatusChange;
    TNorqGravarLog OnGerarLog;
    const TDFeSSLAntesDeAssinar& OnAntesDeAssinar() const { return FSSL->AntesDeAssinar(); }
    void SetOnAntesDeAssinar(TDFeSSLAntesDeAssinar v) { FSSL->SetAntesDeAssinar(std::move(v)); }

protected:
    struct SemInicio {};
    explicit TNorqDFe(SemInicio) {}
    // Builds the configuration (virtually), then the facade, and copies the configuration into it.
    void Inicializar();
    virtual std::unique_ptr<TConfiguracoes> CriarConfiguracoes();

    std::string FPSeparadorVersaoSchema = "_v";

private:
    void LerServicoDeParamsSecao(const std::string& Secao, const std::string& NomeServico, double& Versao,
                                 std::string& URL, std::string& Servico, std::string& SoapAction);

    std::unique_ptr<TConfiguracoes> FConfiguracoes;
    std::unique_ptr<TDFeSSL> FSSL;
    std::vector<std::string> FListaDeSchemas;
    std::string FPathSchemas;
    TListaParamsPtr FPIniParams;  // shared with the configuration, never copied
    bool FPIniParamsCarregado = false;
};

}  // namespace talvane
