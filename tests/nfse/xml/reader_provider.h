// A provider for the reader tests: the national line-break marker and special-regime codes, the
// base answers for every other conversion.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "nfse/engine/provider_conversions.h"
#include "nfse/engine/provider_interface.h"
#include "platform/text.h"

namespace talvane::teste {

class TProvedorLeitura : public INorqNFSeXProvider {
public:
    TProvedorLeitura() { FConfigGeral.QuebradeLinha = "\\n"; }

    TConfigGeral& ConfigGeral() override { return FConfigGeral; }
    TConfigWebServices& ConfigWebServices() override { return FConfigWebServices; }
    TConfigMsgDados& ConfigMsgDados() override { return FConfigMsgDados; }
    TConfigAssinar& ConfigAssinar() override { return FConfigAssinar; }
    TConfigSchemas& ConfigSchemas() override { return FConfigSchemas; }
    std::string SituacaoLoteRpsToStr(TSituacaoLoteRps t) override { return TNorqNFSeXConversoesBase::SituacaoLoteRpsToStr(t); }
    TSituacaoLoteRps StrToSituacaoLoteRps(bool& ok, std::string_view s) override { return TNorqNFSeXConversoesBase::StrToSituacaoLoteRps(ok, s); }
    std::string SituacaoLoteRpsToDescr(TSituacaoLoteRps t) override { return TNorqNFSeXConversoesBase::SituacaoLoteRpsToDescr(t); }
    std::string SimNaoToStr(TnfseSimNao t) override { return TNorqNFSeXConversoesBase::SimNaoToStr(t); }
    TnfseSimNao StrToSimNao(bool& ok, std::string_view s) override { return TNorqNFSeXConversoesBase::StrToSimNao(ok, s); }
    std::string SimNaoDescricao(TnfseSimNao t) override { return TNorqNFSeXConversoesBase::SimNaoDescricao(t); }
    std::string SimNaoOpcToStr(TnfseSimNaoOpc t) override { return TNorqNFSeXConversoesBase::SimNaoOpcToStr(t); }
    TnfseSimNaoOpc StrToSimNaoOpc(bool& ok, std::string_view s) override { return TNorqNFSeXConversoesBase::StrToSimNaoOpc(ok, s); }
    std::string RegimeEspecialTributacaoToStr(TnfseRegimeEspecialTributacao t) override { return TNorqNFSeXConversoesBase::RegimeEspecialTributacaoToStr(t); }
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
        ok = false;
        for (const auto& [c, v] : tabela)
            if (SameText(c, s)) {
                ok = true;
                return v;
            }
        return R::retNenhum;
    }
    std::string RegimeEspecialTributacaoDescricao(TnfseRegimeEspecialTributacao t) override { return TNorqNFSeXConversoesBase::RegimeEspecialTributacaoDescricao(t); }
    std::string SituacaoTributariaToStr(TnfseSituacaoTributaria t) override { return TNorqNFSeXConversoesBase::SituacaoTributariaToStr(t); }
    TnfseSituacaoTributaria StrToSituacaoTributaria(bool& ok, std::string_view s) override { return TNorqNFSeXConversoesBase::StrToSituacaoTributaria(ok, s); }
    std::string SituacaoTributariaDescricao(TnfseSituacaoTributaria t) override { return TNorqNFSeXConversoesBase::SituacaoTributariaDescricao(t); }
    std::string ResponsavelRetencaoToStr(TnfseResponsavelRetencao t) override { return TNorqNFSeXConversoesBase::ResponsavelRetencaoToStr(t); }
    TnfseResponsavelRetencao StrToResponsavelRetencao(bool& ok, std::string_view s) override { return TNorqNFSeXConversoesBase::StrToResponsavelRetencao(ok, s); }
    std::string ResponsavelRetencaoDescricao(TnfseResponsavelRetencao t) override { return TNorqNFSeXConversoesBase::ResponsavelRetencaoDescricao(t); }
    std::string NaturezaOperacaoDescricao(TnfseNaturezaOperacao t) override { return TNorqNFSeXConversoesBase::NaturezaOperacaoDescricao(t); }
    std::string TipoPessoaToStr(TTipoPessoa t) override { return TNorqNFSeXConversoesBase::TipoPessoaToStr(t); }
    TTipoPessoa StrToTipoPessoa(bool& ok, std::string_view s) override { return TNorqNFSeXConversoesBase::StrToTipoPessoa(ok, s); }
    std::string ExigibilidadeISSToStr(TnfseExigibilidadeISS t) override { return TNorqNFSeXConversoesBase::ExigibilidadeISSToStr(t); }
    TnfseExigibilidadeISS StrToExigibilidadeISS(bool& ok, std::string_view s) override { return TNorqNFSeXConversoesBase::StrToExigibilidadeISS(ok, s); }
    std::string ExigibilidadeISSDescricao(TnfseExigibilidadeISS t) override { return TNorqNFSeXConversoesBase::ExigibilidadeISSDescricao(t); }
    std::string TipoRPSToStr(TTipoRPS t) override { return TNorqNFSeXConversoesBase::TipoRPSToStr(t); }
    TTipoRPS StrToTipoRPS(bool& ok, std::string_view s) override { return TNorqNFSeXConversoesBase::StrToTipoRPS(ok, s); }
    std::string SituacaoTribToStr(TSituacaoTrib t) override { return TNorqNFSeXConversoesBase::SituacaoTribToStr(t); }
    TSituacaoTrib StrToSituacaoTrib(bool& ok, std::string_view s) override { return TNorqNFSeXConversoesBase::StrToSituacaoTrib(ok, s); }
    std::string TributacaoToStr(TTributacao t) override { return TNorqNFSeXConversoesBase::TributacaoToStr(t); }
    TTributacao StrToTributacao(bool& ok, std::string_view s) override { return TNorqNFSeXConversoesBase::StrToTributacao(ok, s); }
    std::string TributacaoDescricao(TTributacao t) override { return TNorqNFSeXConversoesBase::TributacaoDescricao(t); }
    std::string TipoDeducaoToStr(TTipoDeducao t) override { return TNorqNFSeXConversoesBase::TipoDeducaoToStr(t); }
    TTipoDeducao StrToTipoDeducao(bool& ok, std::string_view s) override { return TNorqNFSeXConversoesBase::StrToTipoDeducao(ok, s); }
    std::string DeducaoPorToStr(TDeducaoPor t) override { return TNorqNFSeXConversoesBase::DeducaoPorToStr(t); }
    TDeducaoPor StrToDeducaoPor(bool& ok, std::string_view s) override { return TNorqNFSeXConversoesBase::StrToDeducaoPor(ok, s); }
    std::string TipoTributacaoRPSToStr(TTipoTributacaoRPS t) override { return TNorqNFSeXConversoesBase::TipoTributacaoRPSToStr(t); }
    TTipoTributacaoRPS StrToTipoTributacaoRPS(bool& ok, std::string_view s) override { return TNorqNFSeXConversoesBase::StrToTipoTributacaoRPS(ok, s); }
    std::string CondicaoPagToStr(TnfseCondicaoPagamento t) override { return TNorqNFSeXConversoesBase::CondicaoPagToStr(t); }
    TnfseCondicaoPagamento StrToCondicaoPag(bool& ok, std::string_view s) override { return TNorqNFSeXConversoesBase::StrToCondicaoPag(ok, s); }
    std::string StatusRPSToStr(TStatusRPS t) override { return TNorqNFSeXConversoesBase::StatusRPSToStr(t); }
    TStatusRPS StrToStatusRPS(bool& ok, std::string_view s) override { return TNorqNFSeXConversoesBase::StrToStatusRPS(ok, s); }
    std::string tpDedRedToStr(TtpDedRed t) override { return TNorqNFSeXConversoesBase::tpDedRedToStr(t); }
    TtpDedRed StrTotpDedRed(bool& ok, std::string_view s) override { return TNorqNFSeXConversoesBase::StrTotpDedRed(ok, s); }

private:
    TConfigGeral FConfigGeral;
    TConfigWebServices FConfigWebServices;
    TConfigMsgDados FConfigMsgDados;
    TConfigAssinar FConfigAssinar;
    TConfigSchemas FConfigSchemas;
};

}  // namespace talvane::teste
