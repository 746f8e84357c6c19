/*
 * Gives the interface its default behaviour, in two kinds. The document, service, schema folder
 * and version operations end in an ENorqDFeException that names the operation, so a provider that
 * does not override one fails loudly at the first call. The code conversions forward their
 * arguments unchanged to TNorqNFSeXConversoesBase and hand back its answer. Nothing here keeps
 * state, so the result of a default depends on its arguments alone, and a derived class changes a
 * conversion just by overriding that one method.
 */
#include "nfse/engine/provider_interface.h"

#include "infra/exceptions.h"
#include "nfse/engine/provider_conversions.h"

namespace talvane {

namespace {
// The [[noreturn]] mark is what lets the bool and std::string defaults below end without a return
// statement. It holds only while each path through this function throws, so a variant that merely
// logged and came back would make those callers undefined behaviour.
[[noreturn]] void Recusar(const char* servico) {
    // For "GerarXml" the text reads "Serviço GerarXml não implementado para este provedor."; the
    // literal passed by each default must therefore follow the method if it is renamed.
    throw ENorqDFeException(std::string("Serviço ") + servico + " não implementado para este provedor.");
}
}  // namespace

// The parameters are unnamed because the refusal comes before any of them is touched: the caller's
// strings and document keep what they held.
bool INorqNFSeXProvider::GerarXml(TNFSe&, std::string&, std::string&) { Recusar("GerarXml"); }
bool INorqNFSeXProvider::LerXML(const std::string&, TNFSe&, TtpXML&, std::string&) { Recusar("LerXML"); }
// A void service could return quietly and look like a success with an empty response, so these
// throw as well; the caller learns of the unsupported service by the exception and not through the
// response's error list.
void INorqNFSeXProvider::GeraLote() { Recusar("GeraLote"); }
void INorqNFSeXProvider::Emite() { Recusar("Emite"); }
void INorqNFSeXProvider::ConsultaSituacao() { Recusar("ConsultaSituacao"); }
void INorqNFSeXProvider::ConsultaLoteRps() { Recusar("ConsultaLoteRps"); }
void INorqNFSeXProvider::ConsultaNFSeporRps() { Recusar("ConsultaNFSeporRps"); }
void INorqNFSeXProvider::ConsultaNFSe() { Recusar("ConsultaNFSe"); }
void INorqNFSeXProvider::ConsultaLinkNFSe() { Recusar("ConsultaLinkNFSe"); }
void INorqNFSeXProvider::CancelaNFSe() { Recusar("CancelaNFSe"); }
void INorqNFSeXProvider::SubstituiNFSe() { Recusar("SubstituiNFSe"); }
void INorqNFSeXProvider::GerarToken() { Recusar("GerarToken"); }
void INorqNFSeXProvider::EnviarEvento() { Recusar("EnviarEvento"); }
void INorqNFSeXProvider::ConsultarEvento() { Recusar("ConsultarEvento"); }
void INorqNFSeXProvider::ConsultarDFe() { Recusar("ConsultarDFe"); }
void INorqNFSeXProvider::ConsultarParam() { Recusar("ConsultarParam"); }
void INorqNFSeXProvider::ConsultarSeqRps() { Recusar("ConsultarSeqRps"); }
void INorqNFSeXProvider::ObterDANFSE() { Recusar("ObterDANFSE"); }
// There is no neutral answer for a folder: an empty string could pass for a real path, so this
// refuses too.
std::string INorqNFSeXProvider::GetSchemaPath() { Recusar("GetSchemaPath"); }
void INorqNFSeXProvider::AlteraVersao(TVersaoNFSe) { Recusar("AlteraVersao"); }
// Throws instead of answering false, so asking about a version is possible only on a provider that
// overrides this method.
bool INorqNFSeXProvider::SuportaVersao(TVersaoNFSe) { Recusar("SuportaVersao"); }

// The base answers of the code conversions.

std::string INorqNFSeXProvider::SituacaoLoteRpsToStr(TSituacaoLoteRps t) {
    // The class qualifier is essential here and in the forwards below: without it the name would
    // resolve to this same virtual method and recurse without end.
    return TNorqNFSeXConversoesBase::SituacaoLoteRpsToStr(t);
}
// The base writes ok through the reference and this method does not look at it, so the caller has
// to test ok before it uses the value.
TSituacaoLoteRps INorqNFSeXProvider::StrToSituacaoLoteRps(bool& ok, std::string_view s) {
    return TNorqNFSeXConversoesBase::StrToSituacaoLoteRps(ok, s);
}
// This one ends in ToDescr while the other descriptions end in Descricao; an overrider has to
// spell the name exactly, or it declares a new method and the default stays in force.
std::string INorqNFSeXProvider::SituacaoLoteRpsToDescr(TSituacaoLoteRps t) {
    return TNorqNFSeXConversoesBase::SituacaoLoteRpsToDescr(t);
}
std::string INorqNFSeXProvider::SimNaoToStr(TnfseSimNao t) {
    return TNorqNFSeXConversoesBase::SimNaoToStr(t);
}
// Reads what SimNaoToStr writes. A provider that overrides one of the two with other codes has to
// override its partner, or a value written to XML would not read back as itself.
TnfseSimNao INorqNFSeXProvider::StrToSimNao(bool& ok, std::string_view s) {
    return TNorqNFSeXConversoesBase::StrToSimNao(ok, s);
}
std::string INorqNFSeXProvider::SimNaoDescricao(TnfseSimNao t) {
    return TNorqNFSeXConversoesBase::SimNaoDescricao(t);
}
// TnfseSimNaoOpc is a type apart from TnfseSimNao with its own pair of conversions, so overriding
// the pair above leaves this one unchanged.
std::string INorqNFSeXProvider::SimNaoOpcToStr(TnfseSimNaoOpc t) {
    return TNorqNFSeXConversoesBase::SimNaoOpcToStr(t);
}
TnfseSimNaoOpc INorqNFSeXProvider::StrToSimNaoOpc(bool& ok, std::string_view s) {
    return TNorqNFSeXConversoesBase::StrToSimNaoOpc(ok, s);
}
// The national provider replaces this method, its reader and its description together, from one
// table.
std::string INorqNFSeXProvider::RegimeEspecialTributacaoToStr(TnfseRegimeEspecialTributacao t) {
    return TNorqNFSeXConversoesBase::RegimeEspecialTributacaoToStr(t);
}
TnfseRegimeEspecialTributacao INorqNFSeXProvider::StrToRegimeEspecialTributacao(bool& ok, std::string_view s) {
    return TNorqNFSeXConversoesBase::StrToRegimeEspecialTributacao(ok, s);
}
std::string INorqNFSeXProvider::RegimeEspecialTributacaoDescricao(TnfseRegimeEspecialTributacao t) {
    return TNorqNFSeXConversoesBase::RegimeEspecialTributacaoDescricao(t);
}
// Not to be confused with SituacaoTribToStr further down: that one takes TSituacaoTrib, a
// different enumeration with its own codes.
std::string INorqNFSeXProvider::SituacaoTributariaToStr(TnfseSituacaoTributaria t) {
    return TNorqNFSeXConversoesBase::SituacaoTributariaToStr(t);
}
TnfseSituacaoTributaria INorqNFSeXProvider::StrToSituacaoTributaria(bool& ok, std::string_view s) {
    return TNorqNFSeXConversoesBase::StrToSituacaoTributaria(ok, s);
}
std::string INorqNFSeXProvider::SituacaoTributariaDescricao(TnfseSituacaoTributaria t) {
    return TNorqNFSeXConversoesBase::SituacaoTributariaDescricao(t);
}
std::string INorqNFSeXProvider::ResponsavelRetencaoToStr(TnfseResponsavelRetencao t) {
    return TNorqNFSeXConversoesBase::ResponsavelRetencaoToStr(t);
}
TnfseResponsavelRetencao INorqNFSeXProvider::StrToResponsavelRetencao(bool& ok, std::string_view s) {
    return TNorqNFSeXConversoesBase::StrToResponsavelRetencao(ok, s);
}
std::string INorqNFSeXProvider::ResponsavelRetencaoDescricao(TnfseResponsavelRetencao t) {
    return TNorqNFSeXConversoesBase::ResponsavelRetencaoDescricao(t);
}
// Only a description exists for this enumeration in the interface; it has no pair of code
// conversions to override.
std::string INorqNFSeXProvider::NaturezaOperacaoDescricao(TnfseNaturezaOperacao t) {
    return TNorqNFSeXConversoesBase::NaturezaOperacaoDescricao(t);
}
std::string INorqNFSeXProvider::TipoPessoaToStr(TTipoPessoa t) {
    return TNorqNFSeXConversoesBase::TipoPessoaToStr(t);
}
TTipoPessoa INorqNFSeXProvider::StrToTipoPessoa(bool& ok, std::string_view s) {
    return TNorqNFSeXConversoesBase::StrToTipoPessoa(ok, s);
}
std::string INorqNFSeXProvider::ExigibilidadeISSToStr(TnfseExigibilidadeISS t) {
    return TNorqNFSeXConversoesBase::ExigibilidadeISSToStr(t);
}
TnfseExigibilidadeISS INorqNFSeXProvider::StrToExigibilidadeISS(bool& ok, std::string_view s) {
    return TNorqNFSeXConversoesBase::StrToExigibilidadeISS(ok, s);
}
std::string INorqNFSeXProvider::ExigibilidadeISSDescricao(TnfseExigibilidadeISS t) {
    return TNorqNFSeXConversoesBase::ExigibilidadeISSDescricao(t);
}
std::string INorqNFSeXProvider::TipoRPSToStr(TTipoRPS t) {
    return TNorqNFSeXConversoesBase::TipoRPSToStr(t);
}
TTipoRPS INorqNFSeXProvider::StrToTipoRPS(bool& ok, std::string_view s) {
    return TNorqNFSeXConversoesBase::StrToTipoRPS(ok, s);
}
std::string INorqNFSeXProvider::SituacaoTribToStr(TSituacaoTrib t) {
    return TNorqNFSeXConversoesBase::SituacaoTribToStr(t);
}
TSituacaoTrib INorqNFSeXProvider::StrToSituacaoTrib(bool& ok, std::string_view s) {
    return TNorqNFSeXConversoesBase::StrToSituacaoTrib(ok, s);
}
std::string INorqNFSeXProvider::TributacaoToStr(TTributacao t) {
    return TNorqNFSeXConversoesBase::TributacaoToStr(t);
}
TTributacao INorqNFSeXProvider::StrToTributacao(bool& ok, std::string_view s) {
    return TNorqNFSeXConversoesBase::StrToTributacao(ok, s);
}
std::string INorqNFSeXProvider::TributacaoDescricao(TTributacao t) {
    return TNorqNFSeXConversoesBase::TributacaoDescricao(t);
}
std::string INorqNFSeXProvider::TipoDeducaoToStr(TTipoDeducao t) {
    return TNorqNFSeXConversoesBase::TipoDeducaoToStr(t);
}
TTipoDeducao INorqNFSeXProvider::StrToTipoDeducao(bool& ok, std::string_view s) {
    return TNorqNFSeXConversoesBase::StrToTipoDeducao(ok, s);
}
std::string INorqNFSeXProvider::DeducaoPorToStr(TDeducaoPor t) {
    return TNorqNFSeXConversoesBase::DeducaoPorToStr(t);
}
TDeducaoPor INorqNFSeXProvider::StrToDeducaoPor(bool& ok, std::string_view s) {
    return TNorqNFSeXConversoesBase::StrToDeducaoPor(ok, s);
}
// Separate from TributacaoToStr: the two take different enumerations, and overriding one does not
// affect the other.
std::string INorqNFSeXProvider::TipoTributacaoRPSToStr(TTipoTributacaoRPS t) {
    return TNorqNFSeXConversoesBase::TipoTributacaoRPSToStr(t);
}
TTipoTributacaoRPS INorqNFSeXProvider::StrToTipoTributacaoRPS(bool& ok, std::string_view s) {
    return TNorqNFSeXConversoesBase::StrToTipoTributacaoRPS(ok, s);
}
std::string INorqNFSeXProvider::CondicaoPagToStr(TnfseCondicaoPagamento t) {
    return TNorqNFSeXConversoesBase::CondicaoPagToStr(t);
}
TnfseCondicaoPagamento INorqNFSeXProvider::StrToCondicaoPag(bool& ok, std::string_view s) {
    return TNorqNFSeXConversoesBase::StrToCondicaoPag(ok, s);
}
std::string INorqNFSeXProvider::StatusRPSToStr(TStatusRPS t) {
    return TNorqNFSeXConversoesBase::StatusRPSToStr(t);
}
TStatusRPS INorqNFSeXProvider::StrToStatusRPS(bool& ok, std::string_view s) {
    return TNorqNFSeXConversoesBase::StrToStatusRPS(ok, s);
}
std::string INorqNFSeXProvider::tpDedRedToStr(TtpDedRed t) {
    return TNorqNFSeXConversoesBase::tpDedRedToStr(t);
}
TtpDedRed INorqNFSeXProvider::StrTotpDedRed(bool& ok, std::string_view s) {
    return TNorqNFSeXConversoesBase::StrTotpDedRed(ok, s);
}

}  // namespace talvane
