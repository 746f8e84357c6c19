// The NFS-e engine as the rest of the system sees it: one component that owns the NFS-e
// configuration, the document list and one response per service, and that holds the provider of
// the configured municipality. Each service fills its response with the request and hands over to
// the provider's template; the caller reads the outcome from the responses and the document list.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "infra/dfe_component.h"
#include "nfse/engine/configuracoes_nfse.h"
#include "nfse/engine/engine_owner.h"
#include "nfse/engine/provider_interface.h"
#include "nfse/engine/request_records.h"
#include "nfse/engine/webservice_base.h"
#include "nfse/engine/webservice_responses.h"
#include "nfse/model/notas_fiscais.h"

namespace talvane {

// Three bases meet here, each a separate view of the same object: TNorqDFe brings the generic
// component, TNorqNFSeXDono is what the provider and the document list call back into, and
// INorqNFSeXWebserviceDono is what an exchange sees. Where a view asks for something the component
// already has, the override forwards to the base member by its qualified name.
class TNorqNFSeX : public TNorqDFe, public TNorqNFSeXDono, public INorqNFSeXWebserviceDono {
public:
    TNorqNFSeX();
    ~TNorqNFSeX() override;

    // The cast isn't checked at run time: it holds only while the configuration object really is a
    // TConfiguracoesNFSe, which ties it to what CriarConfiguracoes returns. Change the two
    // together.
    TConfiguracoesNFSe& Configuracoes() const { return static_cast<TConfiguracoesNFSe&>(TNorqDFe::Configuracoes()); }
    // The list is dereferenced without a null test, as FWebService is below, so both objects have
    // to exist before the first caller asks for them.
    TNotasFiscais& NotasFiscais() override { return *FNotasFiscais; }
    TWebServices& WebService() override { return *FWebService; }
    // Borrowed pointer, null while no provider is set. It doesn't keep the provider alive, so
    // don't hold it across a call that replaces FProvider.
    INorqNFSeXProvider* Provider() override { return FProvider.get(); }
    // A copy of the returned pointer keeps the provider alive after FProvider changes; holding
    // just the reference doesn't, as it follows the member. The provider in turn refers back to
    // this component, so a copy must not be used once the component is gone.
    const std::shared_ptr<INorqNFSeXProvider>& ProviderCompartilhado() const { return FProvider; }
    TStatusNorqNFSe Status() const override { return FStatus; }
    void SetStatus(TStatusNorqNFSe stNewStatus) override;

    std::string GetNomeModeloDFe() override { return "NFSe"; }
    std::string GetNameSpaceURI() override { return {}; }

    // Replaces the provider by the factory's for the configured provider identity.
    void SetProvider();
    void SetProvedor(TnfseProvedor aProvedor, TVersaoNFSe aVersao, bool aAPIPadrao);
    void LerCidades();
    // The provider builds the file name of a saved NFS-e from this text by adding "-nfse.xml", and
    // refuses the name if it holds a slash or a backslash.
    std::string GetNumID(const TNFSe* ANFSe) override;
    std::string GerarIntegridade(const std::string& AXML);

    // ---- services ----
    void GerarLote(const std::string& aLote, int aqMaxRps = 1, TmodoEnvio aModoEnvio = TmodoEnvio::meAutomatico);
    void Emitir(const std::string& aLote, TmodoEnvio aModoEnvio = TmodoEnvio::meAutomatico, bool aImprimir = true);
    void ConsultarSituacao(const std::string& AProtocolo, const std::string& ANumLote = "");
    void ConsultarLoteRps(const std::string& AProtocolo, const std::string& ANumLote = "");
    void ConsultarNFSePorRps(const std::string& ANumRPS, const std::string& ASerie, const std::string& ATipo,
                             const std::string& ACodVerificacao = "", const std::string& ACNPJTomador = "",
                             const std::string& ANumLote = "");
    void ConsultarDPSPorChave(const std::string& aChave);
    void ConsultarDPSPorNumero(const std::string& aNumero, const std::string& aSerie);
    void ConsultarNFSe();
    void ConsultarNFSeGenerico(const TInfConsultaNFSe& aInfConsultaNFSe);
    void ConsultarNFSePorChave(const std::string& aChave);
    void ConsultarNFSePorNumero(const std::string& aNumero, int aPagina = 1);
    void ConsultarNFSePorFaixa(const std::string& aNumeroInicial, const std::string& aNumeroFinal, int aPagina = 1);
    void ConsultarNFSePorPeriodo(TDateTime aDataInicial, TDateTime aDataFinal, int aPagina = 1,
                                 const std::string& aNumeroLote = "",
                                 TtpPeriodo aTipoPeriodo = TtpPeriodo::tpEmissao);
    // The page comes before the dates here but after them in the PorPeriodo forms. TDateTime
    // accepts plain numbers, as the default of 0 in ConsultarParametros shows, so a call with the
    // arguments in the wrong order may still compile.
    void ConsultarNFSeServicoPrestadoPorNumero(const std::string& aNumero, int aPagina, TDateTime aDataInicial,
                                               TDateTime aDataFinal, TtpPeriodo aTipoPeriodo = TtpPeriodo::tpEmissao);
    void ConsultarNFSeServicoPrestadoPorPeriodo(TDateTime aDataInicial, TDateTime aDataFinal, int aPagina = 1,
                                                TtpPeriodo aTipoPeriodo = TtpPeriodo::tpEmissao);
    void ConsultarNFSeServicoPrestadoPorTomador(const std::string& aCNPJ, const std::string& aInscMun, int aPagina,
                                                TDateTime aDataInicial, TDateTime aDataFinal,
                                                TtpPeriodo aTipoPeriodo = TtpPeriodo::tpEmissao);
    void ConsultarNFSeServicoPrestadoPorIntermediario(const std::string& aCNPJ, const std::string& aInscMun,
                                                      int aPagina, TDateTime aDataInicial, TDateTime aDataFinal,
                                                      TtpPeriodo aTipoPeriodo = TtpPeriodo::tpEmissao);
    void ConsultarNFSeServicoTomadoPorNumero(const std::string& aNumero, int aPagina, TDateTime aDataInicial,
                                             TDateTime aDataFinal, TtpPeriodo aTipoPeriodo = TtpPeriodo::tpEmissao);
    void ConsultarNFSeServicoTomadoPorPeriodo(TDateTime aDataInicial, TDateTime aDataFinal, int aPagina = 1,
                                              TtpPeriodo aTipoPeriodo = TtpPeriodo::tpEmissao);
    void ConsultarNFSeServicoTomadoPorPrestador(const std::string& aCNPJ, const std::string& aInscMun, int aPagina,
                                                TDateTime aDataInicial, TDateTime aDataFinal,
                                                TtpPeriodo aTipoPeriodo = TtpPeriodo::tpEmissao);
    void ConsultarNFSeServicoTomadoPorTomador(const std::string& aCNPJ, const std::string& aInscMun, int aPagina,
                                              TDateTime aDataInicial, TDateTime aDataFinal,
                                              TtpPeriodo aTipoPeriodo = TtpPeriodo::tpEmissao);
    void ConsultarNFSeServicoTomadoPorIntermediario(const std::string& aCNPJ, const std::string& aInscMun,
                                                    int aPagina, TDateTime aDataInicial, TDateTime aDataFinal,
                                                    TtpPeriodo aTipoPeriodo = TtpPeriodo::tpEmissao);
    void ConsultarLinkNFSe(const TInfConsultaLinkNFSe& AInfConsultaLinkNFSe);
    void CancelarNFSe(TInfCancelamento& aInfCancelamento);
    void SubstituirNFSe(const std::string& ANumNFSe, const std::string& ASerieNFSe,
                        const std::string& ACodCancelamento, const std::string& AMotCancelamento = "",
                        const std::string& ANumLote = "", const std::string& ACodVerificacao = "",
                        const std::string& ANumNFSeSub = "");
    // For a caller that has already filled the cancellation record. The non-const reference means
    // that a temporary can't be passed and that the caller's own record may be changed; the same
    // goes for CancelarNFSe.
    void SubstituirNFSe(TInfCancelamento& aInfCancelamento);
    std::string LinkNFSe(const std::string& ANumNFSe, const std::string& ACodVerificacao,
                         const std::string& AChaveAcesso = "", const std::string& AValorServico = "",
                         const std::string& AID = "");
    void EnviarEvento(const TInfEvento& aInfEvento);
    void ConsultarEvento(const std::string& aChave);
    // The filters come as three overloads, so leaving out the event kind or the sequence number is
    // a distinct call and needs no reserved argument value.
    void ConsultarEvento(const std::string& aChave, TtpEvento atpEvento);
    void ConsultarEvento(const std::string& aChave, TtpEvento atpEvento, int aNumSeq);
    // Raises "Cnpj inválido" for a non-empty CNPJ of a length other than 14.
    void ConsultarDFe(const std::string& aCNPJ, std::int64_t aNSU);  // the NSU is 64-bit in the API
    void ConsultarDFe(std::int64_t aNSU);
    void ConsultarDFePorChave(const std::string& aChave);
    void ConsultarParametros(TParamMunic ATipoParamMunic, const std::string& ACodigoServico = "",
                             TDateTime ACompetencia = 0, const std::string& ANumeroBeneficio = "");
    void ConsultarSeqRps();
    void GerarToken();
    void ObterDANFSE(const std::string& aChave);

    // ---- the document list's and the provider's view of the component (TNorqNFSeXDono) ----
    TDFeSSL& SSL() override { return TNorqDFe::SSL(); }
    // The provider calls this form with an empty aPath when NomeArquivo already carries the
    // folder, and with ConteudoEhUTF8 set to true for its XML.
    bool Gravar(const std::string& NomeArquivo, const std::string& ConteudoXML, const std::string& aPath,
                bool ConteudoEhUTF8) override;
    bool Gravar(const std::string& NomeArquivo, const std::string& ConteudoXML, const std::string& aPath) override;
    // The provider sends its PDFs, events, cancellations and non-XML formats through here, with
    // the folder already in NomeCompleto.
    void GravarBytes(const std::string& NomeCompleto, std::string_view Conteudo) override;
    // Returned by value, so the provider works on a snapshot: a setting changed later shows up at
    // its next call of this method, not in a copy it already holds.
    TNFSeXConfiguracao ConfiguracaoNFSe() override;
    std::string GetPathRPS(TDateTime Data, const std::string& CNPJ, const std::string& IE) override;
    // The provider passes 0 for Data when it stores an XML or PDF without a note at hand, so an
    // implementation has to cope with 0 as well as with a real date.
    std::string GetPathNFSe(TDateTime Data, const std::string& CNPJ, const std::string& IE) override;
    std::string GetPathEvento(TDateTime Data, const std::string& CNPJ, const std::string& IE) override;
    // The provider's cancellation files arrive with 0 as Data too.
    std::string GetPathCan(TDateTime Data, const std::string& CNPJ, const std::string& IE) override;

    // ---- the exchange's view (INorqNFSeXWebserviceDono) ----
    const TNFSeXWebserviceConfig& ConfigWebservice() const override;
    TtpRetorno RetornoConsultaNFSe() const override;
    // The qualified name reaches the handler stored in the base; the bare name would find this
    // method instead.
    const TNorqDFeOnTransmit& OnTransmit() const override { return TNorqDFe::OnTransmit; }
    const TNorqDFeOnTransmitError& OnTransmitError() const override { return TNorqDFe::OnTransmitError; }
    // Tratado is passed on by reference, so what the base sets in it gets back to the exchange.
    // Without the qualifier the override would call itself without end.
    void FazerLog(const std::string& Msg, bool& Tratado) override { TNorqDFe::FazerLog(Msg, Tratado); }
    void GerarException(const std::string& Msg, const std::exception* E) override {
        TNorqDFe::GerarException(Msg, E);
    }
    void ValidarPasta(const std::string& APasta) const override { Configuracoes().Arquivos().ValidarPasta(APasta); }

protected:
    // A virtual call made while TNorqDFe is still being constructed would not reach this override,
    // so the configuration has to be created later than that.
    std::unique_ptr<TConfiguracoes> CriarConfiguracoes() override;

private:
    // Returns a reference where Provider() returns a pointer that may be null, so service code can
    // use the result without a test of its own.
    INorqNFSeXProvider& ProviderObrigatorio();
    void PrepararConsultaNFSe(TtpConsulta tp);
    // cnpj and im are pointers to members: the caller picks which string fields of
    // TInfConsultaNFSe go with aCNPJ and aInscMun, which lets one routine serve queries by
    // different parties. A null member pointer can't be applied to a record, so it needs a test
    // first.
    void ConsultarPorPeriodo(TtpConsulta tp, const std::string& aNumero, int aPagina, TDateTime aDataInicial,
                             TDateTime aDataFinal, TtpPeriodo aTipoPeriodo, std::string TInfConsultaNFSe::*cnpj,
                             std::string TInfConsultaNFSe::*im, const std::string& aCNPJ,
                             const std::string& aInscMun);
    void PrepararSubstituicao(const std::string& ANumNFSe, const std::string& ACodCancelamento);

    // Members are destroyed in reverse order of declaration, so by this order the responses and
    // the document list go before the component's hold on the provider. Moving the line changes
    // that.
    std::shared_ptr<INorqNFSeXProvider> FProvider;
    std::unique_ptr<TNotasFiscais> FNotasFiscais;
    TStatusNorqNFSe FStatus = TStatusNorqNFSe::stNFSeIdle;
    // The provider's response accessors hand out references into this object, so replacing it
    // leaves references taken earlier dangling.
    std::unique_ptr<TWebServices> FWebService;
    // Mutable so that the const ConfigWebservice can refill it and return a reference. A later
    // refill shows through references handed out before, so copy the record to keep its values.
    mutable TNFSeXWebserviceConfig FConfigWebservice;
};

// A motive for the environment: line breaks as ";", other control characters as blanks, the rest as typed.
std::string TextoMotivo(const std::string& Texto);

}  // namespace talvane
