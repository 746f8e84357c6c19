// The engine behind the contract: TNFSeModuleNorq drives the national NFS-e engine (TNorqNFSeX) for
// every operation of INFSeModule. Each call creates its own engine component with its DANFSe
// component, configures it from the call's TNFSeConfig, works with it and frees it, so nothing of one
// call is seen by the next. The program obtains it only through CriarModuloNFSe.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "app/data/nfse_types.h"
#include "app/services/nfse_module.h"
#include "nfse/model/enums.h"
#include "platform/datetime.h"

namespace talvane {

class TNorqNFSeX;
class TNorqNFSeXDANFSeFPDF;
class TNFSeWebserviceResponse;

// One engine component of one call with the DANFSe component it owns; the engine is freed first, so
// the DANFSe is unbound before it goes.
class TNFSeComponenteNorq {
public:
    TNFSeComponenteNorq();
    ~TNFSeComponenteNorq();
    TNFSeComponenteNorq(const TNFSeComponenteNorq&) = delete;
    TNFSeComponenteNorq& operator=(const TNFSeComponenteNorq&) = delete;

    TNorqNFSeX& NFSe() { return *FNFSe; }
    TNorqNFSeXDANFSeFPDF* DANFSe() { return FDANFSe.get(); }

private:
    std::unique_ptr<TNorqNFSeXDANFSeFPDF> FDANFSe;
    std::unique_ptr<TNorqNFSeX> FNFSe;
};

class TNFSeModuleNorq : public TNFSeModuleBase {
public:
    TNFSeModuleNorq() = default;
    bool AvisaAntesDeEnviar() const override { return true; }
    // Those of a component prepared and set up for these settings, as every call's.
    std::vector<std::string> RaizesConfiaveis(const TNFSeConfig& AConfig) override;

protected:
    void DoEmitir(const TNFSeConfig& AConfig, const TNFSeNota& ANota, TNFSeResultadoEmissao& AResultado) override;
    void DoConsultar(const TNFSeConfig& AConfig, const TNFSeConsulta& AConsulta,
                     TNFSeResultadoConsulta& AResultado) override;
    void DoCancelar(const TNFSeConfig& AConfig, const TNFSeCancelamento& ACancelamento,
                    TNFSeResultadoCancelamento& AResultado) override;
    void DoConsultarEvento(const TNFSeConfig& AConfig, const TNFSeConsultaEvento& AConsulta,
                           TNFSeResultadoConsultaEvento& AResultado) override;
    bool DoGerarPDF(const TNFSeConfig& AConfig, const std::string& AXmlNFSe, bool ACancelada, bool ASubstituida,
                    std::vector<std::uint8_t>& APdf, std::string& AErro) override;
    void DoConsultarParametroMunicipal(const TNFSeConfig& AConfig, const TNFSeConsultaParametroMunicipal& AConsulta,
                                       TNFSeResultadoParametroMunicipal& AResultado) override;
    void DoConsultarParametroMunicipalLote(const TNFSeConfig& AConfig,
                                           const std::vector<TNFSeConsultaParametroMunicipal>& AConsultas,
                                           const TNFSeParametroMunicipalItemEvent& AOnItem) override;

    // Called on every new component before it is configured: the place for settings that the
    // contract's configuration does not carry (municipality list, trusted roots of the server side).
    // The program leaves the engine's defaults.
    virtual void PrepararComponente(TNorqNFSeX& AComponente);
    // The engine's unitary emission of the filled document (a seam for answers the national
    // environment cannot be made to give).
    virtual void ExecutarEmissao(TNorqNFSeX& AComponente, const std::string& ALote);

    std::unique_ptr<TNFSeComponenteNorq> CriarComponente();
    void ConfigurarComponente(const TNFSeConfig& AConfig, TNorqNFSeX& AComponente);
    void PreencherNota(const TNFSeConfig& AConfig, const TNFSeNota& ANota, TNorqNFSeX& AComponente);

private:
    void Emitir(const TNFSeConfig& AConfig, const TNFSeNota& ANota, TNFSeResultadoEmissao& AResultado);
    void ReenviarNoLeiautePedido(const TNFSeConfig& AConfig, const TNFSeNota& ANota, TNorqNFSeX& AComponente,
                                 TNFSeResultadoEmissao& AResultado);
    void DiagnosticarEmissao(TNorqNFSeX& AComponente);
    void ColetarDiagnostico(TNorqNFSeX& AComponente, std::vector<std::string>& ALinhas);
    void ConsultarParametro(TNorqNFSeX& AComponente, const TNFSeConsultaParametroMunicipal& AConsulta,
                            TNFSeResultadoParametroMunicipal& AResultado);
};

// ---- pieces of the adapter with no engine state (shared by its files and tested alone) ----

// The service description as the DPS carries it (nfse/model/texto_campo.h).
std::string LimparQuebrasTexto(const std::string& ATexto);
// The engine's PIS/COFINS withholding value for which of the three are withheld.
TtpRetPisCofins TipoRetencaoPisCofins(bool APis, bool ACofins, bool ACsll);
// A copy of the note with its gaps filled from the configuration.
TNFSeNota NormalizarNota(const TNFSeNota& ANota, const TNFSeConfig& AConfig);
// The company's own PIS/COFINS debit as the DPS states it: without a base, the service value less the
// deductions and the unconditional discount; without a value, base x rate in cents, ties to even.
TPisCofinsProprio PisCofinsProprioCompleto(const TNFSeServico& AServico);
// The state whose clock dates the DPS: the one of the issuer's municipality (its IBGE code), else
// the settings' state.
std::string UFDoEmitente(const TNFSeConfig& AConfig);
// Not blank and holding "<Signature" or ":Signature".
bool TemAssinatura(const std::string& ATexto);
std::string MensagemOperacaoIncompleta(const std::string& AOperacao);
// A reply held one byte per character read as UTF-8; the text unchanged when it is not UTF-8.
std::string DecodificarTextoUtf8(const std::string& ATexto);
// An HTML error page in a message becomes a readable sentence naming the service, chosen by the
// answer's HTTP status.
std::string TraduzirPaginaErroHttp(const std::string& AMensagem, int AStatusHttp, const std::string& AServico);

struct TNFSeEventoLido {
    int CodigoEvento = 0;
    int NumeroSequencial = 0;
    std::string EventoXml;
    std::string IdEvento;
    TDateTime DataProcessamento = 0;
};
bool LerEventoXml(const std::string& AEventoXml, TNFSeEventoLido& ALido);
bool LerRetornoEvento(const std::string& ARetorno, TNFSeEventoLido& ALido);

// The error and alert lines of a response, CRLF-separated.
std::string LerMensagensRetorno(const TNFSeWebserviceResponse& AResposta);

}  // namespace talvane
