/*
 * Drives a provider on behalf of the caller. The usual service call checks that a provider is
 * selected, clears the response object of that operation, writes the request into it and runs the
 * provider method. The provider reads its input from that same object and leaves answer and errors
 * there, so the caller reads the result from FWebService, and the next call of the same operation
 * wipes it. Configuration changes reach the provider through hooks set in the constructor. The
 * remaining code names and writes files and gathers the settings for the web service.
 */
#include "nfse/engine/norq_nfsex.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <thread>

#include "infra/exceptions.h"
#include "infra/xml_helpers.h"
#include "nfse/engine/danfse_binding.h"
#include "nfse/engine/provider_factory.h"
#include "nfse/model/conversions.h"
#include "platform/cpf_cnpj.h"
#include "platform/files.h"
#include "platform/text.h"

namespace talvane {

namespace {

// A name part built from document data: only what cannot change the folder or the kind of file.
std::string ParteDeNome(std::string_view s) {
    // Works on single bytes, so both bytes of an accented UTF-8 letter go, as do dots, slashes and
    // spaces: "12/3.A" gives "123A". A text with none of the accepted characters gives an empty
    // string, which the caller must be ready for.
    std::string r;
    for (char c : s)
        if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == '-')
            r += c;
    return r;
}

}  // namespace

// Turns a typed reason into one line. Each line break becomes one ';' and any other control
// character a space, so "a\r\nb\tc" gives "a;b c". The services that carry a reason (substitution,
// cancellation, event) pass it through here before the provider sees it.
std::string TextoMotivo(const std::string& Texto) {
    std::string t;
    for (std::size_t i = 0; i < Texto.size(); ++i) {
        if (Texto[i] == '\r') {
            t += ';';
            // Skips the '\n' of a "\r\n" pair, which would otherwise give two semicolons for one
            // line break. A lone '\r' or a lone '\n' still gives its own.
            if (i + 1 < Texto.size() && Texto[i + 1] == '\n') ++i;
        } else if (Texto[i] == '\n') {
            // The cast matters where char is signed: bytes of accented UTF-8 letters would be
            // negative there, compare as below 0x20 and be replaced by spaces.
            t += ';';
        } else if (static_cast<unsigned char>(Texto[i]) < 0x20 || Texto[i] == 0x7F) {
            // Kept as typed, accents included, as the DPS is: only what the XML text type refuses goes.
            t += ' ';
        } else {
            t += Texto[i];
        }
    }
    return t;
}

// The base is built with the SemInicio tag and Inicializar runs from this body, because a virtual
// call made during the base constructor would not reach overrides of this class such as
// CriarConfiguracoes. The notes, the responses and the hooks come after it, since the hooks are
// set on the configuration object.
TNorqNFSeX::TNorqNFSeX() : TNorqDFe(SemInicio{}) {
    Inicializar();
    FNotasFiscais = std::make_unique<TNotasFiscais>(*this);
    FWebService = std::make_unique<TWebServices>();
    TConfiguracoesNFSeGanchos g;
    g.TrocarProvedor = [this] { SetProvider(); };
    // The hooks look at FProvider when they are called, not when they are installed, so they
    // follow a change of provider without being set again. With no provider they answer null,
    // accept every version and ignore a version change, which lets the configuration be filled in
    // before a provider is chosen.
    g.ConfigGeralDoProvedor = [this]() -> TConfigGeral* { return FProvider ? &FProvider->ConfigGeral() : nullptr; };
    g.SuportaVersao = [this](TVersaoNFSe v) { return FProvider ? FProvider->SuportaVersao(v) : true; };
    g.AlteraVersao = [this](TVersaoNFSe v) {
        if (FProvider) FProvider->AlteraVersao(v);
    };
    Configuracoes().SetGanchos(std::move(g));
}

// The order counts: hooks first, then the report binding, the notes, the responses and last the
// provider. A hook left in place would hold a dangling pointer to this component.
TNorqNFSeX::~TNorqNFSeX() {
    // The hooks point at this component; nothing may reach it while the parts go away.
    Configuracoes().SetGanchos({});
    SetDANFSE(nullptr);
    FNotasFiscais.reset();
    FWebService.reset();
    FProvider.reset();
}

// Creates the NFS-e configuration in place of the base type; the code here relies on that type for
// settings such as Geral().Provedor() or Arquivos().NomeLongoNFSe().
std::unique_ptr<TConfiguracoes> TNorqNFSeX::CriarConfiguracoes() { return std::make_unique<TConfiguracoesNFSe>(this); }

// The status is stored before the event fires, so a handler that reads it sees the new value.
// Setting the status already held fires nothing.
void TNorqNFSeX::SetStatus(TStatusNorqNFSe stNewStatus) {
    if (stNewStatus == FStatus) return;
    FStatus = stNewStatus;
    if (OnStatusChange) OnStatusChange();
}

// Turns a missing provider into an exception before a service touches its response. The reference
// it returns lasts only until the next SetProvider, which destroys the object behind it, so it
// must not be kept across a configuration change.
INorqNFSeXProvider& TNorqNFSeX::ProviderObrigatorio() {
    if (!FProvider) throw ENorqNFSeException("Nenhum provedor selecionado");
    return *FProvider;
}

void TNorqNFSeX::SetProvider() {
    // The old provider is destroyed before the new one is made, so two never exist for this
    // component at once. While the manager builds the new one, the hooks find no provider and give
    // their default answers.
    FProvider.reset();
    FProvider = TNorqNFSeXProviderManager::GetProvider(*this);
    if (!FProvider) return;
    TConfigGeral& cg = FProvider->ConfigGeral();
    // A new provider starts with its own general configuration, so the setting held by the file
    // configuration is copied in and the mirrored general values are exchanged again after every
    // change of provider.
    cg.TabServicosExt = Configuracoes().Arquivos().TabServicosExt();
    Configuracoes().Geral().PreencherEspelhos(cg);
}

// The version and the API choice are stored before the last SetProvider, so the provider created
// there is chosen with all three settings in place.
void TNorqNFSeX::SetProvedor(TnfseProvedor aProvedor, TVersaoNFSe aVersao, bool aAPIPadrao) {
    Configuracoes().Geral().SetProvedor(aProvedor);
    Configuracoes().Geral().SetVersao(aVersao);
    Configuracoes().Geral().SetAPIPropria(aAPIPadrao);
    if (aProvedor != TnfseProvedor::proNenhum) SetProvider();
}

void TNorqNFSeX::LerCidades() { CarregarIniParams(false); }

// Builds the name part that identifies a note, trying three sources in order: the body of the
// national identifier, the long number, and number plus series. An RPS that has no NFS-e number
// yet is named by its RPS data: number "15" and series "A" give "15A". A null note raises an
// exception.
std::string TNorqNFSeX::GetNumID(const TNFSe* ANFSe) {
    if (!ANFSe) throw ENorqNFSeException("Não foi informado o objeto TNFSe para gerar a chave!");
    std::string numero, serie;
    if (!ANFSe->Numero.empty()) {
        numero = ANFSe->Numero;
        serie = ANFSe->SeriePrestacao;
    } else {
        numero = ANFSe->IdentificacaoRps.Numero;
        serie = ANFSe->IdentificacaoRps.Serie;
    }
    const TGeralConfNFSe& g = Configuracoes().Geral();
    // The national identifier is tried for the national provider, for a municipality's own API, or
    // when the note carries a national number. When NationalIdBody yields nothing, for instance
    // before the note has an identifier, control falls through to the names below.
    if (g.Provedor() == TnfseProvedor::proPadraoNacional || g.APIPropria() || !ANFSe->infNFSe.nNFSe.empty()) {
        const std::string id = NationalIdBody(ANFSe->infNFSe.ID);
        if (!id.empty()) return id;
    }
    // The long form takes the number as an integer and leaves the series out; issue date and the
    // provider's CPF or CNPJ go in instead.
    if (Configuracoes().Arquivos().NomeLongoNFSe())
        return MontarNumeroLongoNFSe(Configuracoes().WebServices().UFCodigo(),
                                     NormalizeCpfCnpj(ANFSe->Prestador.IdentificacaoPrestador.CpfCnpj), 56,
                                     ANFSe->DataEmissao, IntegerOrZero(numero));
    // Number and series come from documents read from outside: they name a file, nothing else.
    return ParteDeNome(numero + serie);
}

// Hashes the text with SHA-512 and returns lower-case hexadecimal. Only bytes from '!' to '~'
// count, so spaces, line breaks and accented letters do not affect the result: "<a> é </a>" is
// hashed as "<a></a>". The issuer's access key is appended after the filter, unfiltered, so a
// change of key changes every hash.
std::string TNorqNFSeX::GerarIntegridade(const std::string& AXML) {
    std::string t;
    for (char c : AXML)
        if (c >= '!' && c <= '~') t += c;
    t += Configuracoes().Geral().Emitente().WSChaveAcesso;
    return LowerCase(SSL().CalcHash(t, TSSLDgst::dgstSHA512, TSSLHashOutput::outHexa));
}

// ---- services ------------------------------------------------------------------------------------

void TNorqNFSeX::GerarLote(const std::string& aLote, int aqMaxRps, TmodoEnvio aModoEnvio) {
    INorqNFSeXProvider& p = ProviderObrigatorio();
    auto& r = FWebService->Gerar;
    r.Clear();
    r.NumeroLote = aLote;
    r.MaxRps = aqMaxRps;
    r.ModoEnvio = aModoEnvio;
    p.GeraLote();
}

// Sends the batch, then optionally polls for its result and prints. Errors left by the provider
// end the method at once, so neither polling nor printing follows a refused emission. The waits
// block the calling thread.
void TNorqNFSeX::Emitir(const std::string& aLote, TmodoEnvio aModoEnvio, bool aImprimir) {
    INorqNFSeXProvider& p = ProviderObrigatorio();
    auto& r = FWebService->Emite;
    r.Clear();
    r.NumeroLote = aLote;
    r.ModoEnvio = aModoEnvio;
    p.Emite();
    if (r.Erros.Count() > 0) return;

    const TGeralConfNFSe& g = Configuracoes().Geral();
    const TConfigGeral& cg = p.ConfigGeral();
    // Reads the mode from the response, not from the parameter, so a mode the provider settled on
    // during Emite is the one that counts. Without a protocol or a batch number there is nothing
    // to ask about.
    if (g.ConsultaLoteAposEnvio() && (r.ModoEnvio == TmodoEnvio::meLoteAssincrono || g.APIPropria()) &&
        (!r.Protocolo.empty() || !r.NumeroLote.empty())) {
        // Batch polling belongs to asynchronous layouts; the national provider sets both flags off.
        const TWebServicesConf& ws = Configuracoes().WebServices();
        auto esperar = [](unsigned ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); };
        bool consultouSituacao = false;
        if (cg.ConsultaSitLote) {
            auto& s = FWebService->ConsultaSituacao;
            s.Clear();
            s.Protocolo = r.Protocolo;
            s.NumeroLote = r.NumeroLote;
            esperar(ws.AguardarConsultaRet());
            // The test comes after the query, so at least one query is made even with Tentativas
            // at 0. A situation above 2 ends the polling; an empty one counts as 0 and goes on.
            // With 3 attempts and an interval of 500 ms there are at most three queries and two
            // pauses, each raised to 1000 ms.
            for (int tentativa = 1;; ++tentativa) {
                p.ConsultaSituacao();
                if (IntegerOrZero(s.Situacao) > 2 || tentativa >= ws.Tentativas()) break;
                esperar(std::max(ws.IntervaloTentativas(), 1000u));
            }
            consultouSituacao = true;
        }
        if (cg.ConsultaLote) {
            auto& c = FWebService->ConsultaLoteRps;
            c.Clear();
            c.Protocolo = r.Protocolo;
            c.NumeroLote = p.ConfigMsgDados().UsarNumLoteConsLote ? r.NumeroLote : std::string();
            // The initial wait is served once: if the situation was polled, it has already passed,
            // and the batch query follows directly.
            if (!consultouSituacao) esperar(ws.AguardarConsultaRet());
            p.ConsultaLoteRps();
        }
    }
    // Reached also when no polling took place. The status events fire whenever a report is
    // attached, even with aImprimir false; only confirmed notes are printed.
    if (DANFSE()) {
        SetStatus(TStatusNorqNFSe::stNFSeImprimir);
        for (int i = 0; i < FNotasFiscais->Count(); ++i) {
            TNotaFiscal& n = (*FNotasFiscais)[i];
            if (aImprimir && n.Confirmada) n.Imprimir();
        }
        SetStatus(TStatusNorqNFSe::stNFSeIdle);
    }
}

void TNorqNFSeX::ConsultarSituacao(const std::string& AProtocolo, const std::string& ANumLote) {
    INorqNFSeXProvider& p = ProviderObrigatorio();
    auto& r = FWebService->ConsultaSituacao;
    r.Clear();
    r.Protocolo = AProtocolo;
    r.NumeroLote = ANumLote;
    p.ConsultaSituacao();
}

void TNorqNFSeX::ConsultarLoteRps(const std::string& AProtocolo, const std::string& ANumLote) {
    INorqNFSeXProvider& p = ProviderObrigatorio();
    auto& r = FWebService->ConsultaLoteRps;
    r.Clear();
    r.Protocolo = AProtocolo;
    r.NumeroLote = ANumLote;
    p.ConsultaLoteRps();
}

void TNorqNFSeX::ConsultarNFSePorRps(const std::string& ANumRPS, const std::string& ASerie, const std::string& ATipo,
                                     const std::string& ACodVerificacao, const std::string& ACNPJTomador,
                                     const std::string& ANumLote) {
    INorqNFSeXProvider& p = ProviderObrigatorio();
    auto& r = FWebService->ConsultaNFSeporRps;
    r.Clear();
    r.NumeroRps = ANumRPS;
    r.SerieRps = ASerie;
    r.TipoRps = ATipo;
    r.CodigoVerificacao = ACodVerificacao;
    r.CNPJCPFTomador = ACNPJTomador;
    r.NumeroLote = ANumLote;
    p.ConsultaNFSeporRps();
}

// Shares the response object with the queries by RPS number. The key goes into both the number and
// the identifier, so a provider finds it in either field.
void TNorqNFSeX::ConsultarDPSPorChave(const std::string& aChave) {
    INorqNFSeXProvider& p = ProviderObrigatorio();
    auto& r = FWebService->ConsultaNFSeporRps;
    r.Clear();
    r.NumeroRps = aChave;
    r.idRps = aChave;
    p.ConsultaNFSeporRps();
}

void TNorqNFSeX::ConsultarDPSPorNumero(const std::string& aNumero, const std::string& aSerie) {
    INorqNFSeXProvider& p = ProviderObrigatorio();
    auto& r = FWebService->ConsultaNFSeporRps;
    r.Clear();
    r.NumeroRps = aNumero;
    r.SerieRps = aSerie;
    p.ConsultaNFSeporRps();
}

// Sends the request already stored in ConsultaNFSe, without clearing it. The query methods of this
// family fill that object first and finish here. The provider is checked only at this point, so
// without one they throw after the previous answer has been cleared.
void TNorqNFSeX::ConsultarNFSe() { ProviderObrigatorio().ConsultaNFSe(); }

void TNorqNFSeX::ConsultarNFSeGenerico(const TInfConsultaNFSe& aInfConsultaNFSe) {
    auto& r = FWebService->ConsultaNFSe;
    r.Clear();
    r.InfConsultaNFSe = aInfConsultaNFSe;
    ConsultarNFSe();
}

// Must run before any other field of the query is set, because it clears the whole response. It
// also fixes the return type to XML, which RetornoConsultaNFSe reports later;
// ConsultarNFSeGenerico bypasses this and keeps the caller's own type.
void TNorqNFSeX::PrepararConsultaNFSe(TtpConsulta tp) {
    auto& r = FWebService->ConsultaNFSe;
    r.Clear();
    r.InfConsultaNFSe.tpConsulta = tp;
    r.InfConsultaNFSe.tpRetorno = TtpRetorno::trXml;
}

void TNorqNFSeX::ConsultarNFSePorChave(const std::string& aChave) {
    PrepararConsultaNFSe(TtpConsulta::tcPorChave);
    FWebService->ConsultaNFSe.InfConsultaNFSe.ChaveNFSe = aChave;
    ConsultarNFSe();
}

void TNorqNFSeX::ConsultarNFSePorNumero(const std::string& aNumero, int aPagina) {
    PrepararConsultaNFSe(TtpConsulta::tcPorNumero);
    auto& inf = FWebService->ConsultaNFSe.InfConsultaNFSe;
    // One number is sent as a range whose two ends are equal: "120" asks for 120 to 120.
    inf.NumeroIniNFSe = inf.NumeroFinNFSe = aNumero;
    inf.Pagina = aPagina;
    ConsultarNFSe();
}

void TNorqNFSeX::ConsultarNFSePorFaixa(const std::string& aNumeroInicial, const std::string& aNumeroFinal,
                                       int aPagina) {
    PrepararConsultaNFSe(TtpConsulta::tcPorFaixa);
    auto& inf = FWebService->ConsultaNFSe.InfConsultaNFSe;
    inf.NumeroIniNFSe = aNumeroInicial;
    inf.NumeroFinNFSe = aNumeroFinal;
    inf.Pagina = aPagina;
    ConsultarNFSe();
}

void TNorqNFSeX::ConsultarNFSePorPeriodo(TDateTime aDataInicial, TDateTime aDataFinal, int aPagina,
                                         const std::string& aNumeroLote, TtpPeriodo aTipoPeriodo) {
    PrepararConsultaNFSe(TtpConsulta::tcPorPeriodo);
    auto& inf = FWebService->ConsultaNFSe.InfConsultaNFSe;
    inf.DataInicial = aDataInicial;
    inf.DataFinal = aDataFinal;
    inf.tpPeriodo = aTipoPeriodo;
    inf.Pagina = aPagina;
    inf.NumeroLote = aNumeroLote;
    ConsultarNFSe();
}

// Common body of the queries for services provided and taken. The two member pointers say which
// party fields receive the CNPJ and the municipal registration, and null leaves them cleared. A
// query by intermediary with "123" as registration thus writes it to IMInter, while a query by
// number passes null for both and sets only the number range. An empty number leaves the range
// cleared.
void TNorqNFSeX::ConsultarPorPeriodo(TtpConsulta tp, const std::string& aNumero, int aPagina, TDateTime aDataInicial,
                                     TDateTime aDataFinal, TtpPeriodo aTipoPeriodo,
                                     std::string TInfConsultaNFSe::*cnpj, std::string TInfConsultaNFSe::*im,
                                     const std::string& aCNPJ, const std::string& aInscMun) {
    PrepararConsultaNFSe(tp);
    auto& inf = FWebService->ConsultaNFSe.InfConsultaNFSe;
    if (!aNumero.empty()) inf.NumeroIniNFSe = inf.NumeroFinNFSe = aNumero;
    if (cnpj) inf.*cnpj = aCNPJ;
    if (im) inf.*im = aInscMun;
    inf.Pagina = aPagina;
    inf.DataInicial = aDataInicial;
    inf.DataFinal = aDataFinal;
    inf.tpPeriodo = aTipoPeriodo;
    ConsultarNFSe();
}

void TNorqNFSeX::ConsultarNFSeServicoPrestadoPorNumero(const std::string& aNumero, int aPagina,
                                                       TDateTime aDataInicial, TDateTime aDataFinal,
                                                       TtpPeriodo aTipoPeriodo) {
    ConsultarPorPeriodo(TtpConsulta::tcServicoPrestado, aNumero, aPagina, aDataInicial, aDataFinal, aTipoPeriodo,
                        nullptr, nullptr, "", "");
}
void TNorqNFSeX::ConsultarNFSeServicoPrestadoPorPeriodo(TDateTime aDataInicial, TDateTime aDataFinal, int aPagina,
                                                        TtpPeriodo aTipoPeriodo) {
    ConsultarPorPeriodo(TtpConsulta::tcServicoPrestado, "", aPagina, aDataInicial, aDataFinal, aTipoPeriodo, nullptr,
                        nullptr, "", "");
}
void TNorqNFSeX::ConsultarNFSeServicoPrestadoPorTomador(const std::string& aCNPJ, const std::string& aInscMun,
                                                        int aPagina, TDateTime aDataInicial, TDateTime aDataFinal,
                                                        TtpPeriodo aTipoPeriodo) {
    ConsultarPorPeriodo(TtpConsulta::tcServicoPrestado, "", aPagina, aDataInicial, aDataFinal, aTipoPeriodo,
                        &TInfConsultaNFSe::CNPJTomador, &TInfConsultaNFSe::IMTomador, aCNPJ, aInscMun);
}
void TNorqNFSeX::ConsultarNFSeServicoPrestadoPorIntermediario(const std::string& aCNPJ, const std::string& aInscMun,
                                                              int aPagina, TDateTime aDataInicial,
                                                              TDateTime aDataFinal, TtpPeriodo aTipoPeriodo) {
    ConsultarPorPeriodo(TtpConsulta::tcServicoPrestado, "", aPagina, aDataInicial, aDataFinal, aTipoPeriodo,
                        &TInfConsultaNFSe::CNPJInter, &TInfConsultaNFSe::IMInter, aCNPJ, aInscMun);
}
void TNorqNFSeX::ConsultarNFSeServicoTomadoPorNumero(const std::string& aNumero, int aPagina, TDateTime aDataInicial,
                                                     TDateTime aDataFinal, TtpPeriodo aTipoPeriodo) {
    ConsultarPorPeriodo(TtpConsulta::tcServicoTomado, aNumero, aPagina, aDataInicial, aDataFinal, aTipoPeriodo,
                        nullptr, nullptr, "", "");
}
void TNorqNFSeX::ConsultarNFSeServicoTomadoPorPeriodo(TDateTime aDataInicial, TDateTime aDataFinal, int aPagina,
                                                      TtpPeriodo aTipoPeriodo) {
    ConsultarPorPeriodo(TtpConsulta::tcServicoTomado, "", aPagina, aDataInicial, aDataFinal, aTipoPeriodo, nullptr,
                        nullptr, "", "");
}
void TNorqNFSeX::ConsultarNFSeServicoTomadoPorPrestador(const std::string& aCNPJ, const std::string& aInscMun,
                                                        int aPagina, TDateTime aDataInicial, TDateTime aDataFinal,
                                                        TtpPeriodo aTipoPeriodo) {
    ConsultarPorPeriodo(TtpConsulta::tcServicoTomado, "", aPagina, aDataInicial, aDataFinal, aTipoPeriodo,
                        &TInfConsultaNFSe::CNPJPrestador, &TInfConsultaNFSe::IMPrestador, aCNPJ, aInscMun);
}
// Fills the same party fields as the query for services provided by tomador; only the
// tcServicoTomado kind tells the two requests apart.
void TNorqNFSeX::ConsultarNFSeServicoTomadoPorTomador(const std::string& aCNPJ, const std::string& aInscMun,
                                                      int aPagina, TDateTime aDataInicial, TDateTime aDataFinal,
                                                      TtpPeriodo aTipoPeriodo) {
    ConsultarPorPeriodo(TtpConsulta::tcServicoTomado, "", aPagina, aDataInicial, aDataFinal, aTipoPeriodo,
                        &TInfConsultaNFSe::CNPJTomador, &TInfConsultaNFSe::IMTomador, aCNPJ, aInscMun);
}
void TNorqNFSeX::ConsultarNFSeServicoTomadoPorIntermediario(const std::string& aCNPJ, const std::string& aInscMun,
                                                            int aPagina, TDateTime aDataInicial, TDateTime aDataFinal,
                                                            TtpPeriodo aTipoPeriodo) {
    ConsultarPorPeriodo(TtpConsulta::tcServicoTomado, "", aPagina, aDataInicial, aDataFinal, aTipoPeriodo,
                        &TInfConsultaNFSe::CNPJInter, &TInfConsultaNFSe::IMInter, aCNPJ, aInscMun);
}

void TNorqNFSeX::ConsultarLinkNFSe(const TInfConsultaLinkNFSe& AInfConsultaLinkNFSe) {
    INorqNFSeXProvider& p = ProviderObrigatorio();
    auto& r = FWebService->ConsultaLinkNFSe;
    r.Clear();
    r.InfConsultaLinkNFSe = AInfConsultaLinkNFSe;
    p.ConsultaLinkNFSe();
}

// Only checks, and changes nothing. Both SubstituirNFSe overloads call it before looking for the
// provider or clearing the response. The replacing RPS must already be in the list of notes.
void TNorqNFSeX::PrepararSubstituicao(const std::string& ANumNFSe, const std::string& ACodCancelamento) {
    if (ANumNFSe.empty()) GerarException("ERRO: Numero da NFS-e não informada", nullptr);
    if (ACodCancelamento.empty()) GerarException("ERRO: Código de Cancelamento não informado", nullptr);
    if (FNotasFiscais->Count() == 0) GerarException("ERRO: Nenhum RPS adicionado ao Lote", nullptr);
}

void TNorqNFSeX::SubstituirNFSe(const std::string& ANumNFSe, const std::string& ASerieNFSe,
                                const std::string& ACodCancelamento, const std::string& AMotCancelamento,
                                const std::string& ANumLote, const std::string& ACodVerificacao,
                                const std::string& ANumNFSeSub) {
    PrepararSubstituicao(ANumNFSe, ACodCancelamento);
    INorqNFSeXProvider& p = ProviderObrigatorio();
    auto& r = FWebService->SubstituiNFSe;
    r.Clear();
    TInfCancelamento& c = r.InfCancelamento;
    c.NumeroNFSe = ANumNFSe;
    c.SerieNFSe = ASerieNFSe;
    c.CodCancelamento = ACodCancelamento;
    c.MotCancelamento = TextoMotivo(AMotCancelamento);
    c.NumeroLote = ANumLote;
    c.CodVerificacao = ACodVerificacao;
    c.NumeroNFSeSubst = ANumNFSeSub;
    c.CodMunicipio = Configuracoes().Geral().CodigoMunicipio();
    p.SubstituiNFSe();
}

void TNorqNFSeX::SubstituirNFSe(TInfCancelamento& aInfCancelamento) {
    PrepararSubstituicao(aInfCancelamento.NumeroNFSe, aInfCancelamento.CodCancelamento);
    INorqNFSeXProvider& p = ProviderObrigatorio();
    // A municipality left at 0 is taken from the configuration and written back into the caller's
    // object, which is why the parameter is not const. CancelarNFSe does the same.
    if (aInfCancelamento.CodMunicipio == 0) aInfCancelamento.CodMunicipio = Configuracoes().Geral().CodigoMunicipio();
    auto& r = FWebService->SubstituiNFSe;
    r.Clear();
    TInfCancelamento& c = r.InfCancelamento;
    c.NumeroNFSe = aInfCancelamento.NumeroNFSe;
    c.SerieNFSe = aInfCancelamento.SerieNFSe;
    c.CodCancelamento = aInfCancelamento.CodCancelamento;
    c.MotCancelamento = TextoMotivo(aInfCancelamento.MotCancelamento);
    c.NumeroLote = aInfCancelamento.NumeroLote;
    c.CodVerificacao = aInfCancelamento.CodVerificacao;
    c.NumeroNFSeSubst = aInfCancelamento.NumeroNFSeSubst;
    c.CodMunicipio = aInfCancelamento.CodMunicipio;
    p.SubstituiNFSe();
}

// Sends nothing to the service: it gathers the link templates of both environments and the
// issuer's data, and lets a note compose the link. The first loaded note is used, others are
// ignored; with none loaded an empty note serves, so the link then rests on the parameters alone.
std::string TNorqNFSeX::LinkNFSe(const std::string& ANumNFSe, const std::string& ACodVerificacao,
                                 const std::string& AChaveAcesso, const std::string& AValorServico,
                                 const std::string& AID) {
    INorqNFSeXProvider& p = ProviderObrigatorio();
    TLinkNFSeParam param;
    // Shifts the environment code from counting from 1 to counting from 0: code 1 gives 0 and code
    // 2 gives 1.
    param.Ambiente = Configuracoes().WebServices().AmbienteCodigo() - 1;
    param.ProLinkURL = p.ConfigWebServices().Producao().LinkURL;
    param.HomLinkURL = p.ConfigWebServices().Homologacao().LinkURL;
    param.NumNFSe = ANumNFSe;
    param.CodVerificacao = ACodVerificacao;
    param.ChaveAcesso = AChaveAcesso;
    param.ValorServico = AValorServico;
    param.ID = AID;
    param.CNPJ = Configuracoes().Geral().Emitente().CNPJ;
    param.InscMun = Configuracoes().Geral().Emitente().InscMun;
    param.xMunicipio = Configuracoes().Geral().xMunicipio();
    if (FNotasFiscais->Count() > 0) return (*FNotasFiscais)[0].NFSe().LinkNFSe(&param);
    TNFSe vazia;
    return vazia.LinkNFSe(&param);
}

void TNorqNFSeX::CancelarNFSe(TInfCancelamento& aInfCancelamento) {
    INorqNFSeXProvider& p = ProviderObrigatorio();
    if (aInfCancelamento.CodMunicipio == 0) aInfCancelamento.CodMunicipio = Configuracoes().Geral().CodigoMunicipio();
    auto& r = FWebService->CancelaNFSe;
    r.Clear();
    TInfCancelamento& c = r.InfCancelamento;
    c = aInfCancelamento;
    c.MotCancelamento = TextoMotivo(aInfCancelamento.MotCancelamento);
    if (!c.ChaveNFSe.empty() && c.NumeroNFSe.empty() && c.ChaveNFSe.size() > 21) c.NumeroNFSe = c.ChaveNFSe.substr(21, 9);
    p.CancelaNFSe();

    // The follow-up query writes to ConsultaNFSe, so the answer of the cancellation stays readable
    // in CancelaNFSe. Providers that query by range get the one number as both ends.
    if (Configuracoes().Geral().ConsultaAposCancelar() && p.ConfigGeral().ConsultaNFSe) {
        PrepararConsultaNFSe(p.ConfigGeral().ConsultaPorFaixa ? TtpConsulta::tcPorFaixa : TtpConsulta::tcPorNumero);
        auto& inf = FWebService->ConsultaNFSe.InfConsultaNFSe;
        inf.NumeroIniNFSe = inf.NumeroFinNFSe = c.NumeroNFSe;
        inf.NumeroLote = c.NumeroLote;
        inf.Pagina = 1;
        p.ConsultaNFSe();
    }
}

void TNorqNFSeX::EnviarEvento(const TInfEvento& aInfEvento) {
    INorqNFSeXProvider& p = ProviderObrigatorio();
    auto& r = FWebService->EnviarEvento;
    r.Clear();
    // Copied field by field, so a new member of TpedRegEvento reaches the provider only if it gets
    // its own line here. The reason is the one field altered on the way.
    TpedRegEvento& d = r.InfEvento.pedRegEvento;
    const TpedRegEvento& o = aInfEvento.pedRegEvento;
    d.tpAmb = o.tpAmb;
    d.verAplic = o.verAplic;
    d.dhEvento = o.dhEvento;
    d.chNFSe = o.chNFSe;
    d.nPedRegEvento = o.nPedRegEvento;
    d.tpEvento = o.tpEvento;
    d.cMotivo = o.cMotivo;
    d.xMotivo = TextoMotivo(o.xMotivo);
    d.chSubstituta = o.chSubstituta;
    p.EnviarEvento();
}

void TNorqNFSeX::ConsultarEvento(const std::string& aChave) { ConsultarEvento(aChave, TtpEvento::teNenhum); }

void TNorqNFSeX::ConsultarEvento(const std::string& aChave, TtpEvento atpEvento) {
    INorqNFSeXProvider& p = ProviderObrigatorio();
    auto& r = FWebService->ConsultarEvento;
    r.Clear();
    r.ChaveNFSe = aChave;
    r.tpEvento = atpEvento;
    // Sequence 0 means that none was asked for. With teNenhum, as the overload by key alone
    // passes, the request covers all events of the note.
    r.nSeqEvento = 0;
    p.ConsultarEvento();
}

void TNorqNFSeX::ConsultarEvento(const std::string& aChave, TtpEvento atpEvento, int aNumSeq) {
    INorqNFSeXProvider& p = ProviderObrigatorio();
    auto& r = FWebService->ConsultarEvento;
    r.Clear();
    r.ChaveNFSe = aChave;
    r.tpEvento = atpEvento;
    // Since 0 stands for "no sequence" in the overload above, this one raises zero and negative
    // values to 1: 0 and -3 become 1, while 4 stays 4.
    r.nSeqEvento = aNumSeq <= 0 ? 1 : aNumSeq;
    p.ConsultarEvento();
}

void TNorqNFSeX::ConsultarDFe(const std::string& aCNPJ, std::int64_t aNSU) {
    INorqNFSeXProvider& p = ProviderObrigatorio();
    // Tests the length only and before the response is cleared, so a refused call keeps the
    // previous answer. The CNPJ must come without punctuation: "12.345.678/0001-95" has 18
    // characters and is refused. An empty one is accepted and leaves the query without a CNPJ.
    if (!aCNPJ.empty() && aCNPJ.size() != 14) throw ENorqNFSeException("Cnpj inválido");
    auto& r = FWebService->ConsultarDFe;
    r.Clear();
    r.NSU = aNSU;
    r.Cnpj = aCNPJ;
    p.ConsultarDFe();
}

void TNorqNFSeX::ConsultarDFe(std::int64_t aNSU) {
    INorqNFSeXProvider& p = ProviderObrigatorio();
    auto& r = FWebService->ConsultarDFe;
    r.Clear();
    r.NSU = aNSU;
    r.ChaveNFSe.clear();
    p.ConsultarDFe();
}

void TNorqNFSeX::ConsultarDFePorChave(const std::string& aChave) {
    INorqNFSeXProvider& p = ProviderObrigatorio();
    auto& r = FWebService->ConsultarDFe;
    r.Clear();
    // This query goes by key, so -1 fills the NSU in place of a position. CaminhoConsultaDFe turns
    // to the NSU only when there is no key.
    r.NSU = -1;
    r.ChaveNFSe = aChave;
    p.ConsultarDFe();
}

void TNorqNFSeX::ConsultarParametros(TParamMunic ATipoParamMunic, const std::string& ACodigoServico,
                                     TDateTime ACompetencia, const std::string& ANumeroBeneficio) {
    INorqNFSeXProvider& p = ProviderObrigatorio();
    auto& r = FWebService->ConsultarParam;
    r.Clear();
    r.tpParamMunic = ATipoParamMunic;
    // The municipality comes from the configuration, not from the caller; to ask about another
    // one, the configuration has to change first.
    r.CodigoMunicipio = Configuracoes().Geral().CodigoMunicipio();
    r.CodigoServico = ACodigoServico;
    r.Competencia = ACompetencia;
    r.NumeroBeneficio = ANumeroBeneficio;
    p.ConsultarParam();
}

void TNorqNFSeX::ConsultarSeqRps() {
    INorqNFSeXProvider& p = ProviderObrigatorio();
    FWebService->ConsultarSeqRps.Clear();
    p.ConsultarSeqRps();
}

void TNorqNFSeX::GerarToken() {
    INorqNFSeXProvider& p = ProviderObrigatorio();
    FWebService->GerarToken.Clear();
    p.GerarToken();
}

void TNorqNFSeX::ObterDANFSE(const std::string& aChave) {
    INorqNFSeXProvider& p = ProviderObrigatorio();
    auto& r = FWebService->ObterDANFSE;
    r.Clear();
    r.ChaveNFSe = aChave;
    p.ObterDANFSE();
}

// ---- files and configuration ---------------------------------------------------------------------

bool TNorqNFSeX::Gravar(const std::string& NomeArquivo, const std::string& ConteudoXML, const std::string& aPath,
                        bool ConteudoEhUTF8) {
    return TNorqDFe::Gravar(NomeArquivo, ConteudoXML, aPath, ConteudoEhUTF8);
}

// Without the flag the content is declared to be UTF-8 already; text in another encoding needs the
// overload with four parameters.
bool TNorqNFSeX::Gravar(const std::string& NomeArquivo, const std::string& ConteudoXML, const std::string& aPath) {
    return TNorqDFe::Gravar(NomeArquivo, ConteudoXML, aPath, true);
}

// Writes bytes as they are, to a full path or, for a bare name, to the configured save folder. The
// name is checked before the folder, and the folder is validated before anything is written; a bad
// name raises an exception.
void TNorqNFSeX::GravarBytes(const std::string& NomeCompleto, std::string_view Conteudo) {
    const std::string nome = ExtractFileName(NomeCompleto);
    if (nome.empty()) throw ENorqDFeException("Nome de arquivo não informado");
    if (!NomeDeArquivoSeguro(nome)) throw ENorqDFeException("Nome de arquivo inválido: " + nome);
    std::string pasta = ExtractFilePath(NomeCompleto);
    if (pasta.empty()) pasta = Configuracoes().Arquivos().PathSalvar();
    Configuracoes().Arquivos().ValidarPasta(pasta);
    pasta = IncludeTrailingPathDelimiter(pasta);
    // Empty content never replaces an existing file, so an empty reply cannot wipe a document
    // saved earlier. When the file does not exist, an empty one is still written.
    if (Conteudo.empty() && FileExists(pasta + nome)) return;
    WriteFileBytes(pasta + nome, Conteudo, true);
}

TNFSeXConfiguracao TNorqNFSeX::ConfiguracaoNFSe() { return LerConfiguracaoNFSe(Configuracoes()); }

std::string TNorqNFSeX::GetPathRPS(TDateTime Data, const std::string& CNPJ, const std::string& IE) {
    return Configuracoes().Arquivos().GetPathRPS(Data, CNPJ, IE);
}
std::string TNorqNFSeX::GetPathNFSe(TDateTime Data, const std::string& CNPJ, const std::string& IE) {
    return Configuracoes().Arquivos().GetPathNFSe(Data, CNPJ, IE);
}
std::string TNorqNFSeX::GetPathEvento(TDateTime Data, const std::string& CNPJ, const std::string& IE) {
    return Configuracoes().Arquivos().GetPathEvento(Data, CNPJ, IE);
}
std::string TNorqNFSeX::GetPathCan(TDateTime Data, const std::string& CNPJ, const std::string& IE) {
    return Configuracoes().Arquivos().GetPathCan(Data, CNPJ, IE);
}

// Rebuilds one cached object on each call and returns a reference to it. A reference kept from an
// earlier call therefore shows the values of the latest one; copy it to hold a snapshot.
const TNFSeXWebserviceConfig& TNorqNFSeX::ConfigWebservice() const {
    const TConfiguracoesNFSe& c = Configuracoes();
    TNFSeXWebserviceConfig& w = FConfigWebservice;
    w = TNFSeXWebserviceConfig{};
    w.GeralSalvar = c.Geral().Salvar();
    w.WebServicesSalvar = c.WebServices().Salvar();
    w.WebServicesVisualizar = c.WebServices().Visualizar();
    w.PathSalvar = c.Arquivos().PathSalvar();
    w.VerificarValidade = c.Certificados().VerificarValidade();
    w.WSChaveAutoriz = c.Geral().Emitente().WSChaveAutoriz;
    // Without a provider these fields keep the defaults of the fresh object. The reset above is
    // what prevents values of a former provider from staying behind.
    if (FProvider) {
        const TConfigGeral& cg = FProvider->ConfigGeral();
        w.UseCertificateHTTP = cg.UseCertificateHTTP;
        w.UseAuthorizationHeader = cg.UseAuthorizationHeader;
        w.FormatoArqEnvio = cg.FormatoArqEnvio;
        w.FormatoArqRetorno = cg.FormatoArqRetorno;
        w.FormatoArqEnvioSoap = cg.FormatoArqEnvioSoap;
        w.FormatoArqRetornoSoap = cg.FormatoArqRetornoSoap;
    }
    return w;
}

TtpRetorno TNorqNFSeX::RetornoConsultaNFSe() const { return FWebService->ConsultaNFSe.InfConsultaNFSe.tpRetorno; }

}  // namespace talvane
