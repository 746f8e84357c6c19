// A provider for the reader tests: the national line-break marker and special-regime codes; every
// other conversion gives the provider base's answer.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "nfse/engine/provider_conversions.h"
#include "nfse/engine/provider_interface.h"
#include "platform/text.h"

namespace talvane::teste {

// Minimal provider that the reader under test is built on. It owns the five configuration records
// and hands out references to them, so a caller's change stays in the object for as long as it
// lives. The constructor sets the line-break marker, and the one conversion overridden here turns
// a regime code into its enum value.
class TProvedorLeitura : public INorqNFSeXProvider {
public:
    TProvedorLeitura() { FConfigGeral.QuebradeLinha = "\\n"; }

    TConfigGeral& ConfigGeral() override { return FConfigGeral; }
    TConfigWebServices& ConfigWebServices() override { return FConfigWebServices; }
    TConfigMsgDados& ConfigMsgDados() override { return FConfigMsgDados; }
    TConfigAssinar& ConfigAssinar() override { return FConfigAssinar; }
    TConfigSchemas& ConfigSchemas() override { return FConfigSchemas; }
    TnfseRegimeEspecialTributacao StrToRegimeEspecialTributacao(bool& ok, std::string_view s) override {
        using R = TnfseRegimeEspecialTributacao;
        static const std::pair<std::string_view, R> tabela[] = {
            {"0", R::retNenhum},
            {"1", R::retCooperativa},
            {"2", R::retEstimativa},
            {"3", R::retMicroempresaMunicipal},
            {"4", R::retNotarioRegistrador},
            {"5", R::retISSQNAutonomos},
            {"6", R::retSociedadeProfissionais},
            {"9", R::retOutros}};
        // An unlisted code such as "7" leaves ok false and returns retNenhum, the same value that
        // "0" gives with ok true. Only ok tells the two apart.
        ok = false;
        for (const auto& [c, v] : tabela)
            if (SameText(c, s)) {
                ok = true;
                return v;
            }
        return R::retNenhum;
    }

private:
    TConfigGeral FConfigGeral;
    TConfigWebServices FConfigWebServices;
    TConfigMsgDados FConfigMsgDados;
    TConfigAssinar FConfigAssinar;
    TConfigSchemas FConfigSchemas;
};

}  // namespace talvane::teste
