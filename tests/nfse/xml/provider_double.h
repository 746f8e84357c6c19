// A provider that answers the writers as the national provider configures itself: the parameter
// objects with the national namespace and "Id", the national special-regime codes and the base
// codes of the deductions. Every other conversion gives the provider base's answer.
#pragma once

#include <string>
#include <string_view>

#include "infra/code_tables.h"
#include "nfse/engine/provider_conversions.h"
#include "nfse/engine/provider_interface.h"

namespace talvane::testes {

inline constexpr const char* kNamespaceNacional = "http://www.sped.fazenda.gov.br/nfse";

class TProvedorDuplo : public INorqNFSeXProvider {
public:
    TProvedorDuplo() {
        Geral.Identificador = "Id";
        Geral.QuebradeLinha = "\\n";
        Msg.LoteRps.xmlns = kNamespaceNacional;
        Msg.XmlRps.xmlns = kNamespaceNacional;
    }

    TConfigGeral Geral;
    TConfigWebServices WebServices;
    TConfigMsgDados Msg;
    TConfigAssinar Assinar;
    TConfigSchemas Schemas;

    TConfigGeral& ConfigGeral() override { return Geral; }
    TConfigWebServices& ConfigWebServices() override { return WebServices; }
    TConfigMsgDados& ConfigMsgDados() override { return Msg; }
    TConfigAssinar& ConfigAssinar() override { return Assinar; }
    TConfigSchemas& ConfigSchemas() override { return Schemas; }

    std::string RegimeEspecialTributacaoToStr(TnfseRegimeEspecialTributacao t) override {
        return EnumeradoParaTexto(t, kRegimes);
    }
    TnfseRegimeEspecialTributacao StrToRegimeEspecialTributacao(bool& ok, std::string_view s) override {
        return TextoParaEnumerado(ok, s, kRegimes);
    }
    std::string RegimeEspecialTributacaoDescricao(TnfseRegimeEspecialTributacao) override { return {}; }

private:
    using R = TnfseRegimeEspecialTributacao;
    static constexpr TNorqCodigo<R> kRegimes[] = {
        {R::retNenhum, "0"},          {R::retCooperativa, "1"},        {R::retEstimativa, "2"},
        {R::retMicroempresaMunicipal, "3"}, {R::retNotarioRegistrador, "4"}, {R::retISSQNAutonomos, "5"},
        {R::retSociedadeProfissionais, "6"}, {R::retOutros, "9"},
    };
};

}  // namespace talvane::testes
