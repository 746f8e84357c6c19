/*
 * Wraps each engine operation in the same path: announce the stage, validate, run the protected Do
 * method, and turn a std::exception into a failed result coded "EXCEPTION" or an error text.
 * Queries and cancellation share one template, while the emission, the PDF and the municipal
 * parameters have their own bodies because their checks or outcomes differ. Log lines reach the
 * text file before the callback and the sink. The emission also depends on FEnvioIniciado, which
 * the engine sets and the failure path reads to tell "not sent" from "unknown".
 */
#include "app/services/nfse_module.h"

#include <exception>

#include "app/data/connection_settings.h"
#include "app/data/nfse_helpers.h"
#include "app/services/nfse_logger.h"
#include "app/services/nfse_validator.h"
#include "platform/files.h"
#include "platform/text.h"

namespace talvane {
namespace {

std::string JuntarLinhas(const std::vector<std::string>& linhas) {
    std::string out;
    // The break goes between lines and not after the last: {"a", "b"} gives "a\r\nb", and an empty
    // list gives an empty string.
    for (std::size_t i = 0; i < linhas.size(); ++i) {
        if (i > 0) out += "\r\n";
        out += linhas[i];
    }
    return out;
}

}  // namespace

// The contract never raises: a log callback that fails while an exception is being reported must
// not turn the result back into an exception.
void TNFSeModuleBase::LogarExcecao(const std::string& AMensagem) {
    try {
        DoLog("ERROR", AMensagem);
    } catch (const std::exception&) {
    }
}

void TNFSeModuleBase::DoLog(const std::string& ANivel, const std::string& AMensagem) {
    GravarLog(ANivel, AMensagem);
    // An exception from OnLog leaves this method, so the sink misses the line, but the file has
    // already been given it.
    if (FOnLog) FOnLog(ANivel, AMensagem);
    if (FEventSink) FEventSink->NotificarLog(ANivel, AMensagem);
}

void TNFSeModuleBase::DoLogLinhas(const std::string& ANivel, const std::vector<std::string>& AMensagens) {
    // The whole batch goes to the file before the first callback runs, so a callback that raises
    // at the second line cuts short the notifications and not the file.
    GravarLinhasLog(ANivel, AMensagens);
    for (const std::string& m : AMensagens) {
        if (FOnLog) FOnLog(ANivel, m);
        if (FEventSink) FEventSink->NotificarLog(ANivel, m);
    }
}

// The public operations call this inside their try, so a callback that raises ends the operation
// as a failure; raised at the second stage, it keeps the engine from being called.
void TNFSeModuleBase::DoProgresso(const std::string& AEtapa) {
    if (FOnProgress) FOnProgress(AEtapa);
    if (FEventSink) FEventSink->NotificarProgresso(AEtapa);
}

// Validation, stages, the protected operation and the conversion of exceptions, shared by the
// four operations that take a request record.
template <typename TResultado, typename TValidar, typename TExecutar>
TResultado ExecutarPadrao(TNFSeModuleBase& self, void (TNFSeModuleBase::*progresso)(const std::string&),
                          void (TNFSeModuleBase::*log)(const std::string&),
                          const char* validando, const char* executando, TValidar validar, TExecutar executar) {
    // The stage and log methods are protected, so the member functions hand over pointers to them
    // for this free function to call. DoProgresso is virtual, and the call through the pointer
    // still reaches an override.
    try {
        (self.*progresso)(validando);
        const TNFSeResultadoValidacao v = validar();
        if (!v.Sucesso) return TResultado::Falha(v.CodigoErro, JuntarLinhas(v.Mensagens));
        (self.*progresso)(executando);
        TResultado r;
        // The operation fills r in place; if it raises, the partly filled r is dropped and the
        // caller gets a fresh failure record instead.
        executar(r);
        return r;
    } catch (const std::exception& e) {
        (self.*log)(e.what());
        return TResultado::Falha("EXCEPTION", e.what());
    }
}

std::string PastaIcpBrasil() { return PathJoin(PastaExecutavel(), "ICP-Brasil"); }

std::vector<std::string> INFSeModule::RaizesConfiaveis(const TNFSeConfig& AConfig) {
    std::vector<std::string> r{PastaIcpBrasil()};
    // The ICP-Brasil folder always comes first; a blank ArquivoCA adds nothing, so the list has
    // one entry or two.
    if (TemTexto(AConfig.ArquivoCA)) r.push_back(Trim(AConfig.ArquivoCA));
    return r;
}

TNFSeResultadoEmissao TNFSeModuleBase::Emitir(const TNFSeConfig& AConfig, const TNFSeNota& ANota) {
    // The flag outlives the call, so a true left by an earlier emission of this object would make
    // a failure before sending look like an unknown outcome.
    FEnvioIniciado = false;
    bool validada = false;
    try {
        DoProgresso("Validando emissão");
        const TNFSeResultadoValidacao v = Validar(AConfig, ANota);
        // Stays false if Validar itself raises, which the handler below then reports as not sent.
        validada = v.Sucesso;
        // Refused by the checks before anything was built: nothing went out.
        if (!v.Sucesso)
            return TNFSeResultadoEmissao::Falha(TNFSeDesfecho::NaoEnviada, v.CodigoErro, JuntarLinhas(v.Mensagens));
        DoProgresso("Executando emissão");
        TNFSeResultadoEmissao r;
        DoEmitir(AConfig, ANota, r);
        return r;
    } catch (const std::exception& e) {
        LogarExcecao(e.what());
        // Before the engine's exchange began (folders, certificate, signing, the checks) nothing went
        // out; after it, or from an engine that does not tell, the note may exist.
        const bool antesDoEnvio = !validada || (AvisaAntesDeEnviar() && !FEnvioIniciado);
        // Worked cases after the checks passed: an engine that tells, with the flag still false,
        // gives NaoEnviada; the same engine with the flag true gives Desconhecido; an engine that
        // does not tell gives Desconhecido whatever the flag holds.
        return TNFSeResultadoEmissao::Falha(antesDoEnvio ? TNFSeDesfecho::NaoEnviada : TNFSeDesfecho::Desconhecido,
                                            "EXCEPTION", e.what());
    }
}

TNFSeResultadoConsulta TNFSeModuleBase::Consultar(const TNFSeConfig& AConfig, const TNFSeConsulta& AConsulta) {
    // The lambdas capture the arguments by reference, which holds because ExecutarPadrao runs them
    // before it returns. Both validations run even when the settings already failed.
    return ExecutarPadrao<TNFSeResultadoConsulta>(
        *this, &TNFSeModuleBase::DoProgresso, &TNFSeModuleBase::LogarExcecao, "Validando consulta", "Executando consulta",
        [&] { return CombinarValidacoes(ValidarConfig(AConfig), ValidarConsulta(AConsulta)); },
        [&](TNFSeResultadoConsulta& r) { DoConsultar(AConfig, AConsulta, r); });
}

TNFSeResultadoCancelamento TNFSeModuleBase::Cancelar(const TNFSeConfig& AConfig,
                                                     const TNFSeCancelamento& ACancelamento) {
    // ExecutarPadrao returns the same kind of failure for a refusal and for an exception, so this
    // variable, set inside the validation lambda, is what tells them apart afterwards. An
    // exception in DoCancelar finds it true and leaves the outcome as the result record has it.
    bool validado = false;
    TNFSeResultadoCancelamento r = ExecutarPadrao<TNFSeResultadoCancelamento>(
        *this, &TNFSeModuleBase::DoProgresso, &TNFSeModuleBase::LogarExcecao, "Validando cancelamento",
        "Executando cancelamento",
        [&] {
            TNFSeResultadoValidacao v = CombinarValidacoes(ValidarConfig(AConfig), ValidarCancelamento(ACancelamento));
            validado = v.Sucesso;
            return v;
        },
        [&](TNFSeResultadoCancelamento& res) { DoCancelar(AConfig, ACancelamento, res); });
    // As for the emission: refused by the checks, nothing went out; an exception keeps the unknown outcome.
    if (!validado) r.Desfecho = TNFSeDesfechoCancelamento::NaoEnviado;
    return r;
}

TNFSeResultadoConsultaEvento TNFSeModuleBase::ConsultarEvento(const TNFSeConfig& AConfig,
                                                              const TNFSeConsultaEvento& AConsulta) {
    return ExecutarPadrao<TNFSeResultadoConsultaEvento>(
        *this, &TNFSeModuleBase::DoProgresso, &TNFSeModuleBase::LogarExcecao, "Validando consulta de evento",
        "Executando consulta de evento",
        [&] { return CombinarValidacoes(ValidarConfig(AConfig), ValidarConsultaEvento(AConsulta)); },
        [&](TNFSeResultadoConsultaEvento& r) { DoConsultarEvento(AConfig, AConsulta, r); });
}

bool TNFSeModuleBase::GerarPDF(const TNFSeConfig& AConfig, const std::string& AXmlNFSe, bool ACancelada,
                               bool ASubstituida, std::vector<std::uint8_t>& APdf, std::string& AErro) {
    // Cleared before anything else, so the exit for a blank XML cannot leave bytes or an error
    // text from an earlier call. The settings are not validated on this path.
    APdf.clear();
    AErro.clear();
    try {
        if (!TemTexto(AXmlNFSe)) {
            AErro = "XML da NFS-e não informado.";
            return false;
        }
        return DoGerarPDF(AConfig, AXmlNFSe, ACancelada, ASubstituida, APdf, AErro);
    } catch (const std::exception& e) {
        LogarExcecao(e.what());
        AErro = e.what();
        return false;
    }
}

TNFSeResultadoParametroMunicipal TNFSeModuleBase::ConsultarParametroMunicipal(
    const TNFSeConfig& AConfig, const TNFSeConsultaParametroMunicipal& AConsulta) {
    try {
        DoProgresso("Validando consulta de parametros municipais");
        const TNFSeResultadoValidacao v = ValidarConfig(AConfig);
        if (!v.Sucesso) return TNFSeResultadoParametroMunicipal::Falha(v.CodigoErro, JuntarLinhas(v.Mensagens));
        // The length is taken from what SomenteDigitos returns, not from the raw text; six or
        // eight digits are refused before the engine is called.
        if (SomenteDigitos(AConsulta.CodigoMunicipio).size() != 7)
            return TNFSeResultadoParametroMunicipal::Falha("PARAM_MUNICIPIO_INVALIDO",
                                                           "Codigo IBGE do municipio invalido (7 digitos).");
        // Only the rate query (tpmAliquota) is held to a service code here; the other kinds go on
        // without this check.
        if (AConsulta.Tipo == TNFSeTipoParametroMunicipal::tpmAliquota &&
            SomenteDigitos(AConsulta.CodigoServico).size() < 6)
            return TNFSeResultadoParametroMunicipal::Falha("PARAM_SERVICO_INVALIDO",
                                                           "Codigo de tributacao nacional invalido (6 digitos).");
        DoProgresso("Consultando parametros municipais");
        TNFSeResultadoParametroMunicipal r;
        DoConsultarParametroMunicipal(AConfig, AConsulta, r);
        return r;
    } catch (const std::exception& e) {
        LogarExcecao(e.what());
        return TNFSeResultadoParametroMunicipal::Falha("EXCEPTION", e.what());
    }
}

bool TNFSeModuleBase::ConsultarParametroMunicipalLote(const TNFSeConfig& AConfig,
                                                      const std::vector<TNFSeConsultaParametroMunicipal>& AConsultas,
                                                      const TNFSeParametroMunicipalItemEvent& AOnItem,
                                                      std::string& Erro) {
    Erro.clear();
    try {
        const TNFSeResultadoValidacao v = ValidarConfig(AConfig);
        if (!v.Sucesso) {
            Erro = JuntarLinhas(v.Mensagens);
            return false;
        }
        // Only the settings were checked, not the items. True means the batch ended without
        // raising, and items already handed to AOnItem stay delivered if a later one raises.
        DoConsultarParametroMunicipalLote(AConfig, AConsultas, AOnItem);
        return true;
    } catch (const std::exception& e) {
        LogarExcecao(e.what());
        Erro = e.what();
        return false;
    }
}

// Emitir goes through this same virtual method, so an override changes both the check made on its
// own and the one that guards the emission.
TNFSeResultadoValidacao TNFSeModuleBase::Validar(const TNFSeConfig& AConfig, const TNFSeNota& ANota) {
    return CombinarValidacoes(ValidarConfig(AConfig), ValidarNotaParaEnvio(AConfig, ANota));
}

}  // namespace talvane
