/*
 * Binds each conversion to a code table of the header and leaves the work to three shared lookups:
 * value to code, text to value, and value to description. The writing and reading functions of a
 * type use the same table, so a code edited there changes both directions together. The natures of
 * operation are the exception: their table serves descriptions alone. There is no required order
 * of calls, but a reader's result means nothing until ok has been looked at, because a miss also
 * returns an ordinary value of the type.
 */
#include "nfse/engine/provider_conversions.h"

namespace talvane {

using C = TNorqNFSeXConversoesBase;

std::string C::SituacaoLoteRpsToStr(TSituacaoLoteRps t) {
    return EnumeradoParaTexto(t, TabelaTSituacaoLoteRps);
}
TSituacaoLoteRps C::StrToSituacaoLoteRps(bool& ok, std::string_view s) {
    return TextoParaEnumerado(ok, s, TabelaTSituacaoLoteRps);
}
std::string C::SituacaoLoteRpsToDescr(TSituacaoLoteRps t) {
    return EnumeradoParaDescricao(t, TabelaTSituacaoLoteRps);
}

std::string C::SimNaoToStr(TnfseSimNao t) {
    return EnumeradoParaTexto(t, TabelaTnfseSimNao);
}
// Two texts lead to snNao, "" and "2", both with ok true. Reading an empty text and writing the
// result therefore yields "2", so a round trip does not keep the original text.
TnfseSimNao C::StrToSimNao(bool& ok, std::string_view s) {
    return TextoParaEnumerado(ok, s, TabelaTnfseSimNao);
}
std::string C::SimNaoDescricao(TnfseSimNao t) {
    return EnumeradoParaDescricao(t, TabelaTnfseSimNao);
}

std::string C::SimNaoOpcToStr(TnfseSimNaoOpc t) {
    return EnumeradoParaTexto(t, TabelaTnfseSimNaoOpc);
}
// Unlike StrToSimNao, an empty text gives snoNenhum here, so an answer that was left out stays
// distinct from a no.
TnfseSimNaoOpc C::StrToSimNaoOpc(bool& ok, std::string_view s) {
    return TextoParaEnumerado(ok, s, TabelaTnfseSimNaoOpc);
}

std::string C::RegimeEspecialTributacaoToStr(TnfseRegimeEspecialTributacao t) {
    return EnumeradoParaTexto(t, TabelaTnfseRegimeEspecialTributacao);
}
TnfseRegimeEspecialTributacao C::StrToRegimeEspecialTributacao(bool& ok, std::string_view s) {
    return TextoParaEnumerado(ok, s, TabelaTnfseRegimeEspecialTributacao);
}
std::string C::RegimeEspecialTributacaoDescricao(TnfseRegimeEspecialTributacao t) {
    return EnumeradoParaDescricao(t, TabelaTnfseRegimeEspecialTributacao);
}

std::string C::SituacaoTributariaToStr(TnfseSituacaoTributaria t) {
    return EnumeradoParaTexto(t, TabelaTnfseSituacaoTributaria);
}
TnfseSituacaoTributaria C::StrToSituacaoTributaria(bool& ok, std::string_view s) {
    return TextoParaEnumerado(ok, s, TabelaTnfseSituacaoTributaria);
}
std::string C::SituacaoTributariaDescricao(TnfseSituacaoTributaria t) {
    return EnumeradoParaDescricao(t, TabelaTnfseSituacaoTributaria);
}

std::string C::ResponsavelRetencaoToStr(TnfseResponsavelRetencao t) {
    return EnumeradoParaTexto(t, TabelaTnfseResponsavelRetencao);
}
// The search stops at the first matching code, so an empty text gives rtPrestador and rtNenhum
// can't come out as a hit. A note holding rtNenhum is written as "" and comes back as rtPrestador.
TnfseResponsavelRetencao C::StrToResponsavelRetencao(bool& ok, std::string_view s) {
    return TextoParaEnumerado(ok, s, TabelaTnfseResponsavelRetencao);
}
std::string C::ResponsavelRetencaoDescricao(TnfseResponsavelRetencao t) {
    return EnumeradoParaDescricao(t, TabelaTnfseResponsavelRetencao);
}
// Uses a table whose codes are all empty, so it suits a search by value but not one by text: an
// empty text would match its first entry, no1.
std::string C::NaturezaOperacaoDescricao(TnfseNaturezaOperacao t) {
    return EnumeradoParaDescricao(t, TabelaDescricaoTnfseNaturezaOperacao);
}

std::string C::TipoPessoaToStr(TTipoPessoa t) {
    return EnumeradoParaTexto(t, TabelaTTipoPessoa);
}
TTipoPessoa C::StrToTipoPessoa(bool& ok, std::string_view s) {
    return TextoParaEnumerado(ok, s, TabelaTTipoPessoa);
}

std::string C::ExigibilidadeISSToStr(TnfseExigibilidadeISS t) {
    return EnumeradoParaTexto(t, TabelaTnfseExigibilidadeISS);
}
TnfseExigibilidadeISS C::StrToExigibilidadeISS(bool& ok, std::string_view s) {
    return TextoParaEnumerado(ok, s, TabelaTnfseExigibilidadeISS);
}
std::string C::ExigibilidadeISSDescricao(TnfseExigibilidadeISS t) {
    return EnumeradoParaDescricao(t, TabelaTnfseExigibilidadeISS);
}

std::string C::TipoRPSToStr(TTipoRPS t) {
    return EnumeradoParaTexto(t, TabelaTTipoRPS);
}
TTipoRPS C::StrToTipoRPS(bool& ok, std::string_view s) {
    return TextoParaEnumerado(ok, s, TabelaTTipoRPS);
}

std::string C::SituacaoTribToStr(TSituacaoTrib t) {
    return EnumeradoParaTexto(t, TabelaTSituacaoTrib);
}
TSituacaoTrib C::StrToSituacaoTrib(bool& ok, std::string_view s) {
    return TextoParaEnumerado(ok, s, TabelaTSituacaoTrib);
}

std::string C::TributacaoToStr(TTributacao t) {
    return EnumeradoParaTexto(t, TabelaTTributacao);
}
TTributacao C::StrToTributacao(bool& ok, std::string_view s) {
    return TextoParaEnumerado(ok, s, TabelaTTributacao);
}
std::string C::TributacaoDescricao(TTributacao t) {
    return EnumeradoParaDescricao(t, TabelaTTributacao);
}

// A value absent from the table, such as tdSubEmpreitada, gives an empty text here, and
// StrToTipoDeducao then reads that text as a miss.
std::string C::TipoDeducaoToStr(TTipoDeducao t) {
    return EnumeradoParaTexto(t, TabelaTTipoDeducao);
}
TTipoDeducao C::StrToTipoDeducao(bool& ok, std::string_view s) {
    return TextoParaEnumerado(ok, s, TabelaTTipoDeducao);
}

std::string C::DeducaoPorToStr(TDeducaoPor t) {
    return EnumeradoParaTexto(t, TabelaTDeducaoPor);
}
TDeducaoPor C::StrToDeducaoPor(bool& ok, std::string_view s) {
    return TextoParaEnumerado(ok, s, TabelaTDeducaoPor);
}

std::string C::TipoTributacaoRPSToStr(TTipoTributacaoRPS t) {
    return EnumeradoParaTexto(t, TabelaTTipoTributacaoRPS);
}
TTipoTributacaoRPS C::StrToTipoTributacaoRPS(bool& ok, std::string_view s) {
    return TextoParaEnumerado(ok, s, TabelaTTipoTributacaoRPS);
}

std::string C::CondicaoPagToStr(TnfseCondicaoPagamento t) {
    return EnumeradoParaTexto(t, TabelaTnfseCondicaoPagamento);
}
TnfseCondicaoPagamento C::StrToCondicaoPag(bool& ok, std::string_view s) {
    return TextoParaEnumerado(ok, s, TabelaTnfseCondicaoPagamento);
}

std::string C::StatusRPSToStr(TStatusRPS t) {
    return EnumeradoParaTexto(t, TabelaTStatusRPS);
}
TStatusRPS C::StrToStatusRPS(bool& ok, std::string_view s) {
    return TextoParaEnumerado(ok, s, TabelaTStatusRPS);
}

std::string C::tpDedRedToStr(TtpDedRed t) {
    return EnumeradoParaTexto(t, TabelaTtpDedRed);
}
// Codes of two and three digits are compared whole: "10" is a miss, although "1" and "101" both
// exist.
TtpDedRed C::StrTotpDedRed(bool& ok, std::string_view s) {
    return TextoParaEnumerado(ok, s, TabelaTtpDedRed);
}

}  // namespace talvane
