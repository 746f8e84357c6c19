// The engine contract. The issuing services reach the NFS-e engine only through INFSeModule, which
// never raises an exception derived from std::exception: each operation answers with a result
// record (or a truth value and an error text). TNFSeModuleBase implements the contract once around
// protected operations that the engine adapter overrides.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/data/nfse_types.h"

namespace talvane {

using TNFSeLogEvent = std::function<void(const std::string& ANivel, const std::string& AMensagem)>;
using TNFSeProgressEvent = std::function<void(const std::string& AEtapa)>;
// The signed DPS, right before it goes out. Raising stops the emission with nothing sent.
using TNFSeDpsAssinadaEvent = std::function<void(const std::string& AXmlDps)>;

// The store of the authorities that the signers of the national environment chain to: the folder
// "ICP-Brasil" beside the executable, where the user copies the ICP-Brasil certificates the ITI
// publishes (no system store carries them). Read at every check: a certificate added counts at once.
std::string PastaIcpBrasil();
// The code of a failed query whose note was found, validly signed, by a signer outside that store.
inline constexpr const char* kConsultaAssinanteNaoConfiavel = "ASSINANTE_NAO_CONFIAVEL";

// Optional receiver of the same notifications as OnLog and OnProgress.
class INFSeEventSink {
public:
    virtual ~INFSeEventSink() = default;
    virtual void NotificarLog(const std::string& ANivel, const std::string& AMensagem) = 0;
    virtual void NotificarProgresso(const std::string& AEtapa) = 0;
};

class INFSeModule {
public:
    virtual ~INFSeModule() = default;

    virtual TNFSeResultadoEmissao Emitir(const TNFSeConfig& AConfig, const TNFSeNota& ANota) = 0;
    virtual TNFSeResultadoConsulta Consultar(const TNFSeConfig& AConfig, const TNFSeConsulta& AConsulta) = 0;
    virtual TNFSeResultadoCancelamento Cancelar(const TNFSeConfig& AConfig,
                                                const TNFSeCancelamento& ACancelamento) = 0;
    virtual TNFSeResultadoConsultaEvento ConsultarEvento(const TNFSeConfig& AConfig,
                                                         const TNFSeConsultaEvento& AConsulta) = 0;
    virtual bool GerarPDF(const TNFSeConfig& AConfig, const std::string& AXmlNFSe, bool ACancelada,
                          bool ASubstituida, std::vector<std::uint8_t>& APdf, std::string& AErro) = 0;
    virtual TNFSeResultadoParametroMunicipal ConsultarParametroMunicipal(
        const TNFSeConfig& AConfig, const TNFSeConsultaParametroMunicipal& AConsulta) = 0;
    virtual bool ConsultarParametroMunicipalLote(const TNFSeConfig& AConfig,
                                                 const std::vector<TNFSeConsultaParametroMunicipal>& AConsultas,
                                                 const TNFSeParametroMunicipalItemEvent& AOnItem,
                                                 std::string& Erro) = 0;
    virtual TNFSeResultadoValidacao Validar(const TNFSeConfig& AConfig, const TNFSeNota& ANota) = 0;

    virtual const TNFSeLogEvent& GetOnLog() const = 0;
    virtual void SetOnLog(TNFSeLogEvent value) = 0;
    virtual const TNFSeProgressEvent& GetOnProgress() const = 0;
    virtual void SetOnProgress(TNFSeProgressEvent value) = 0;
    virtual std::shared_ptr<INFSeEventSink> GetEventSink() const = 0;
    virtual void SetEventSink(std::shared_ptr<INFSeEventSink> value) = 0;
    // An engine that cannot tell ignores it.
    virtual void SetOnDpsAssinada(TNFSeDpsAssinadaEvent) {}
    // Whether an emission calls OnDpsAssinada before anything goes out, every time it sends (the
    // caller may then keep its record uncommitted until that moment).
    virtual bool AvisaAntesDeEnviar() const { return false; }
    // The certificates (files or folders) that the signer of a note or event the environment returned
    // must chain to, under these settings: PastaIcpBrasil() and the CA file of the settings, when
    // there is one.
    virtual std::vector<std::string> RaizesConfiaveis(const TNFSeConfig& AConfig);
};

class TNFSeModuleBase : public INFSeModule {
public:
    TNFSeResultadoEmissao Emitir(const TNFSeConfig& AConfig, const TNFSeNota& ANota) override;
    TNFSeResultadoConsulta Consultar(const TNFSeConfig& AConfig, const TNFSeConsulta& AConsulta) override;
    TNFSeResultadoCancelamento Cancelar(const TNFSeConfig& AConfig,
                                        const TNFSeCancelamento& ACancelamento) override;
    TNFSeResultadoConsultaEvento ConsultarEvento(const TNFSeConfig& AConfig,
                                                 const TNFSeConsultaEvento& AConsulta) override;
    bool GerarPDF(const TNFSeConfig& AConfig, const std::string& AXmlNFSe, bool ACancelada, bool ASubstituida,
                  std::vector<std::uint8_t>& APdf, std::string& AErro) override;
    TNFSeResultadoParametroMunicipal ConsultarParametroMunicipal(
        const TNFSeConfig& AConfig, const TNFSeConsultaParametroMunicipal& AConsulta) override;
    bool ConsultarParametroMunicipalLote(const TNFSeConfig& AConfig,
                                         const std::vector<TNFSeConsultaParametroMunicipal>& AConsultas,
                                         const TNFSeParametroMunicipalItemEvent& AOnItem,
                                         std::string& Erro) override;
    TNFSeResultadoValidacao Validar(const TNFSeConfig& AConfig, const TNFSeNota& ANota) override;

    const TNFSeLogEvent& GetOnLog() const override { return FOnLog; }
    void SetOnLog(TNFSeLogEvent value) override { FOnLog = std::move(value); }
    const TNFSeProgressEvent& GetOnProgress() const override { return FOnProgress; }
    void SetOnProgress(TNFSeProgressEvent value) override { FOnProgress = std::move(value); }
    std::shared_ptr<INFSeEventSink> GetEventSink() const override { return FEventSink; }
    void SetEventSink(std::shared_ptr<INFSeEventSink> value) override { FEventSink = std::move(value); }
    void SetOnDpsAssinada(TNFSeDpsAssinadaEvent value) override { FOnDpsAssinada = std::move(value); }

protected:
    // The file first (when the log is on), then OnLog, then the sink.
    virtual void DoLog(const std::string& ANivel, const std::string& AMensagem);
    // DoLog of each line, all of them reaching the file first, in one write.
    void DoLogLinhas(const std::string& ANivel, const std::vector<std::string>& AMensagens);
    // OnLog's sibling for stages; nothing goes to the file.
    virtual void DoProgresso(const std::string& AEtapa);

    virtual void DoEmitir(const TNFSeConfig& AConfig, const TNFSeNota& ANota, TNFSeResultadoEmissao& AResultado) = 0;
    virtual void DoConsultar(const TNFSeConfig& AConfig, const TNFSeConsulta& AConsulta,
                             TNFSeResultadoConsulta& AResultado) = 0;
    virtual void DoCancelar(const TNFSeConfig& AConfig, const TNFSeCancelamento& ACancelamento,
                            TNFSeResultadoCancelamento& AResultado) = 0;
    virtual void DoConsultarEvento(const TNFSeConfig& AConfig, const TNFSeConsultaEvento& AConsulta,
                                   TNFSeResultadoConsultaEvento& AResultado) = 0;
    virtual bool DoGerarPDF(const TNFSeConfig& AConfig, const std::string& AXmlNFSe, bool ACancelada,
                            bool ASubstituida, std::vector<std::uint8_t>& APdf, std::string& AErro) = 0;
    virtual void DoConsultarParametroMunicipal(const TNFSeConfig& AConfig,
                                               const TNFSeConsultaParametroMunicipal& AConsulta,
                                               TNFSeResultadoParametroMunicipal& AResultado) = 0;
    // Reports a failure by raising.
    virtual void DoConsultarParametroMunicipalLote(const TNFSeConfig& AConfig,
                                                   const std::vector<TNFSeConsultaParametroMunicipal>& AConsultas,
                                                   const TNFSeParametroMunicipalItemEvent& AOnItem) = 0;

    // DoLog at "ERROR" for a caught exception; a failure of the logging itself is dropped.
    void LogarExcecao(const std::string& AMensagem);

    TNFSeLogEvent FOnLog;
    TNFSeProgressEvent FOnProgress;
    std::shared_ptr<INFSeEventSink> FEventSink;
    TNFSeDpsAssinadaEvent FOnDpsAssinada;
    // Set by an engine that tells (AvisaAntesDeEnviar) once its exchange may have sent the DPS; an
    // exception before that is "not sent".
    bool FEnvioIniciado = false;
};

// The only way the program obtains an engine: a fresh national-engine adapter for each service call.
// Defined with the adapter (TNFSeModuleNorq), not in this library's contract files.
std::shared_ptr<INFSeModule> CriarModuloNFSe();

}  // namespace talvane
