// INorqNFSeXProvider: what the engine component, the XML writers and readers and the DANFSe ask of
// the provider they were given.
//
// In the interface's order: the document hand-over, the services, the five parameter objects, the
// schema folder and layout versions, and the 42 layout-dependent code conversions. TNorqNFSeXProvider
// implements them all; the writers and readers reach only the parameters and the conversions. The
// operations of the hand-over, services and versions refuse by default ("Serviço %s não implementado
// para este provedor."), and the conversions give the provider base's codes by default, so that a
// narrow stand-in for the writers and readers need not spell them.
//
// The component holds its provider through a std::shared_ptr; writers and readers live inside one
// provider call and keep a plain reference.
#pragma once

#include <string>
#include <string_view>

#include "nfse/engine/provider_params.h"
#include "nfse/model/enums.h"

namespace talvane {
class TNFSe;
}

namespace talvane {

class INorqNFSeXProvider {
public:
    virtual ~INorqNFSeXProvider() = default;

    // ---- document hand-over: a new writer or reader for one document ----
    // Writes the document; aXml gets the text, aAlertas the writer's alert lines.
    virtual bool GerarXml(TNFSe& ANFSe, std::string& aXml, std::string& aAlertas);
    // Reads the text into the document; aTipo gets the kind found, aXmlLido the text as the reader
    // left it.
    virtual bool LerXML(const std::string& aXML, TNFSe& ANFSe, TtpXML& aTipo, std::string& aXmlLido);

    // ---- services: each runs against its response in the component's WebService ----
    virtual void GeraLote();
    virtual void Emite();
    virtual void ConsultaSituacao();
    virtual void ConsultaLoteRps();
    virtual void ConsultaNFSeporRps();
    virtual void ConsultaNFSe();
    virtual void ConsultaLinkNFSe();
    virtual void CancelaNFSe();
    virtual void SubstituiNFSe();
    virtual void GerarToken();
    virtual void EnviarEvento();
    virtual void ConsultarEvento();
    virtual void ConsultarDFe();
    virtual void ConsultarParam();
    virtual void ConsultarSeqRps();
    virtual void ObterDANFSE();

    // ---- parameter objects ----
    virtual TConfigGeral& ConfigGeral() = 0;
    virtual TConfigWebServices& ConfigWebServices() = 0;
    virtual TConfigMsgDados& ConfigMsgDados() = 0;
    virtual TConfigAssinar& ConfigAssinar() = 0;
    virtual TConfigSchemas& ConfigSchemas() = 0;

    // ---- schema folder and layout versions ----
    virtual std::string GetSchemaPath();
    virtual void AlteraVersao(TVersaoNFSe aVersao);
    virtual bool SuportaVersao(TVersaoNFSe aVersao);

    // ---- code conversions: a value to its layout code, a code to its value (ok false and the
    // enumeration's first value for an unknown code), and descriptions for printing. Each answers
    // as the provider base does (TNorqNFSeXConversoesBase); a provider, or a stand-in, replaces only
    // the ones its layout codes differently ----
    virtual std::string SituacaoLoteRpsToStr(TSituacaoLoteRps t);
    virtual TSituacaoLoteRps StrToSituacaoLoteRps(bool& ok, std::string_view s);
    virtual std::string SituacaoLoteRpsToDescr(TSituacaoLoteRps t);

    virtual std::string SimNaoToStr(TnfseSimNao t);
    virtual TnfseSimNao StrToSimNao(bool& ok, std::string_view s);
    virtual std::string SimNaoDescricao(TnfseSimNao t);

    virtual std::string SimNaoOpcToStr(TnfseSimNaoOpc t);
    virtual TnfseSimNaoOpc StrToSimNaoOpc(bool& ok, std::string_view s);

    virtual std::string RegimeEspecialTributacaoToStr(TnfseRegimeEspecialTributacao t);
    virtual TnfseRegimeEspecialTributacao StrToRegimeEspecialTributacao(bool& ok, std::string_view s);
    virtual std::string RegimeEspecialTributacaoDescricao(TnfseRegimeEspecialTributacao t);

    virtual std::string SituacaoTributariaToStr(TnfseSituacaoTributaria t);
    virtual TnfseSituacaoTributaria StrToSituacaoTributaria(bool& ok, std::string_view s);
    virtual std::string SituacaoTributariaDescricao(TnfseSituacaoTributaria t);

    virtual std::string ResponsavelRetencaoToStr(TnfseResponsavelRetencao t);
    virtual TnfseResponsavelRetencao StrToResponsavelRetencao(bool& ok, std::string_view s);
    virtual std::string ResponsavelRetencaoDescricao(TnfseResponsavelRetencao t);

    virtual std::string NaturezaOperacaoDescricao(TnfseNaturezaOperacao t);

    virtual std::string TipoPessoaToStr(TTipoPessoa t);
    virtual TTipoPessoa StrToTipoPessoa(bool& ok, std::string_view s);

    virtual std::string ExigibilidadeISSToStr(TnfseExigibilidadeISS t);
    virtual TnfseExigibilidadeISS StrToExigibilidadeISS(bool& ok, std::string_view s);
    virtual std::string ExigibilidadeISSDescricao(TnfseExigibilidadeISS t);

    virtual std::string TipoRPSToStr(TTipoRPS t);
    virtual TTipoRPS StrToTipoRPS(bool& ok, std::string_view s);

    virtual std::string SituacaoTribToStr(TSituacaoTrib t);
    virtual TSituacaoTrib StrToSituacaoTrib(bool& ok, std::string_view s);

    virtual std::string TributacaoToStr(TTributacao t);
    virtual TTributacao StrToTributacao(bool& ok, std::string_view s);
    virtual std::string TributacaoDescricao(TTributacao t);

    virtual std::string TipoDeducaoToStr(TTipoDeducao t);
    virtual TTipoDeducao StrToTipoDeducao(bool& ok, std::string_view s);

    virtual std::string DeducaoPorToStr(TDeducaoPor t);
    virtual TDeducaoPor StrToDeducaoPor(bool& ok, std::string_view s);

    virtual std::string TipoTributacaoRPSToStr(TTipoTributacaoRPS t);
    virtual TTipoTributacaoRPS StrToTipoTributacaoRPS(bool& ok, std::string_view s);

    virtual std::string CondicaoPagToStr(TnfseCondicaoPagamento t);
    virtual TnfseCondicaoPagamento StrToCondicaoPag(bool& ok, std::string_view s);

    virtual std::string StatusRPSToStr(TStatusRPS t);
    virtual TStatusRPS StrToStatusRPS(bool& ok, std::string_view s);

    virtual std::string tpDedRedToStr(TtpDedRed t);
    virtual TtpDedRed StrTotpDedRed(bool& ok, std::string_view s);
};

}  // namespace talvane
