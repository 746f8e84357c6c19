/*
 * Translates the facade's settings and the inherited request fields into one exchange through
 * FHttp, then stores the outcome in the inherited result fields. Execute calls ConfigurarConexao
 * first on each run, so a setting changed between two runs counts from the next one. An error
 * while configuring leaves Execute before FHttp is used, whereas a failed exchange is rethrown
 * with its codes and the URL in the message.
 */
#include "infra/http_openssl.h"

#include <openssl/crypto.h>
#include <openssl/ssl.h>

#include <fmt/format.h>

#include <memory>

#include "infra/exceptions.h"
#include "infra/openssl.h"

namespace talvane {

namespace {

constexpr const char* CRLF = "\r\n";

TVersaoTLS VersaoDe(TSSLType t) {
    switch (t) {
        case TSSLType::LT_TLSv1: return TVersaoTLS::TLSv1_0;
        case TSSLType::LT_TLSv1_1: return TVersaoTLS::TLSv1_1;
        case TSSLType::LT_TLSv1_2: return TVersaoTLS::TLSv1_2;
        case TSSLType::LT_TLSv1_3: return TVersaoTLS::TLSv1_3;
        // Types without a case here become Padrao, for which the transport leaves the version
        // range to libcurl.
        default: return TVersaoTLS::Padrao;
    }
}

// Whether the loaded OpenSSL offers a method for the protocol.
bool TemMetodo(TSSLType t) {
    // The conditional answers come from macros of the OpenSSL headers compiled against, so
    // building with other headers can change them.
    switch (t) {
        case TSSLType::LT_SSLv2: return false;  // gone since OpenSSL 1.1
        case TSSLType::LT_SSLv3:
#ifdef OPENSSL_NO_SSL3_METHOD
            return false;
#else
            return true;
#endif
        case TSSLType::LT_TLSv1:
#ifdef OPENSSL_NO_TLS1_METHOD
            return false;
#else
            return true;
#endif
        case TSSLType::LT_TLSv1_1:
#ifdef OPENSSL_NO_TLS1_1_METHOD
            return false;
#else
            return true;
#endif
        case TSSLType::LT_TLSv1_2:
#ifdef OPENSSL_NO_TLS1_2_METHOD
            return false;
#else
            return true;
#endif
        default: return true;  // the general TLS method
    }
}

}  // namespace

TDFeHttpOpenSSL::TDFeHttpOpenSSL(TDFeSSL& ADFeSSL) : TDFeSSLHttpClass(ADFeSSL) {}

void TDFeHttpOpenSSL::VerificarMetodoTLS() {
    const TSSLType tipo = FpDFeSSL.SSLType();
    if (TemMetodo(tipo)) return;
    // The text is kept in FLastErrorMsg as well as thrown, so DescricaoUltimoErro can still report
    // it after the exception.
    FLastErrorMsg = fmt::format("{}, não suporta {}", OpenSSL_version(OPENSSL_VERSION),
                                EnumeradoParaTexto(tipo, kTSSLTypeNomes));
    throw ENorqDFeException(FLastErrorMsg);
}

void TDFeHttpOpenSSL::ConfigurarConexao() {
    TDFeSSLHttpClass::ConfigurarConexao();
    FHeaderResp.clear();
    FLastErrorMsg.clear();
    FErroSocket.clear();
    // Fresh objects drop what the previous exchange left. Otherwise Cabecalhos would grow with
    // each call, and a client certificate would stay in use after UseCertificateHTTP was turned
    // off.
    FRequisicao = THttpsRequisicao{};
    FOpcoes = THttpsOpcoes{};

    FOpcoes.ProxyHost = FpDFeSSL.ProxyHost();
    FOpcoes.ProxyPort = FpDFeSSL.ProxyPort();
    FOpcoes.ProxyUser = FpDFeSSL.ProxyUser();
    FOpcoes.ProxyPass = FpDFeSSL.ProxyPass();

    FRequisicao.ContentType = FMimeType;
    FOpcoes.UserAgent = kUserAgent;

    if (!FSoapAction.empty()) FRequisicao.Cabecalhos.push_back("SOAPAction: \"" + FSoapAction + "\"");
    // These lines go out as they stand, after SOAPAction, so each must already be a full "Name:
    // value" header.
    for (const std::string& linha : FHeaderReq) FRequisicao.Cabecalhos.push_back(linha);

    if (FpDFeSSL.UseCertificateHTTP()) {
        // Old PKCS#12 files need the legacy provider, which this loads once.
        InicializarOpenSSL();
        // A certificate configured but not loaded yet (a file source before any signature or expiry
        // check) has no bytes to present: load it first.
        if (!FpDFeSSL.URLPFX().empty() || !FpDFeSSL.DadosPFX().empty() || !FpDFeSSL.ArquivoPFX().empty() ||
            !FpDFeSSL.NumeroSerie().empty())
            FpDFeSSL.CarregarCertificadoSeNecessario();
        FOpcoes.CertificadoPFX = FpDFeSSL.SSLCryptClass().ObterDadosPFX();
        // Empty certificate bytes mean the exchange goes on without a client certificate, and the
        // password is then not copied.
        if (!FOpcoes.CertificadoPFX.empty()) FOpcoes.SenhaPFX = FpDFeSSL.Senha();
    }

    // Must follow the clearing of FLastErrorMsg above, or its message would be wiped.
    VerificarMetodoTLS();
    // One version as both bounds: LT_TLSv1_2 speaks TLS 1.2 only.
    FOpcoes.TLSMinima = FOpcoes.TLSMaxima = VersaoDe(FpDFeSSL.SSLType());
    // Zero or a negative value becomes 0, for which the transport sets no time limit of its own.
    FOpcoes.TimeOutMs = FpDFeSSL.TimeOut() > 0 ? FpDFeSSL.TimeOut() : 0;
    FOpcoes.CABundle = FpDFeSSL.CABundle();
    FOpcoes.TamanhoMaximoResposta = FTamanhoMaximo;

    FRequisicao.Corpo = FDataReq;
    FRequisicao.Metodo = FMethod;
    FRequisicao.URL = FURL;
}

std::string TDFeHttpOpenSSL::DescricaoUltimoErro() { return FErroSocket.empty() ? FLastErrorMsg : FErroSocket; }

void TDFeHttpOpenSSL::Execute() {
    ConfigurarConexao();
    try {
        THttpsResposta resposta = FHttp.Executar(FRequisicao, FOpcoes);
        FHTTPResultCode = resposta.Status;
        FInternalErrorCode = 0;
        FDataResp = std::move(resposta.Corpo);
        FHeaderResp = std::move(resposta.Cabecalhos);
    } catch (const EHttpsFalha& e) {
        // The status can be a real one, such as 200, when the connection broke in the middle of
        // the body. Success therefore shows in FInternalErrorCode being 0, not in the HTTP status
        // alone.
        FHTTPResultCode = e.StatusHttp();
        FInternalErrorCode = e.CodigoInterno();
        FErroSocket = e.what();
        // FErroSocket has to be set before this, because DescricaoUltimoErro prefers it and would
        // otherwise return the old FLastErrorMsg. The result has four lines: internal code, HTTP
        // code, URL and description.
        FLastErrorMsg = fmt::format("Erro Interno: {}{}Erro HTTP: {}{}URL: {}", FInternalErrorCode, CRLF,
                                    FHTTPResultCode, CRLF, FURL) +
                        CRLF + DescricaoUltimoErro();
        // Comunicacao is passed on so that the caller can tell whether the server may already have
        // the request.
        throw ENorqFalhaComunicacao(FLastErrorMsg, e.Comunicacao());
    }
}

// Execute blocks its own thread until the exchange ends, so a call from another thread is what can
// cut it short.
void TDFeHttpOpenSSL::Abortar() { FHttp.Abortar(); }

void RegistrarHttpOpenSSL() {
    RegistrarSSLHttpLib(TSSLHttpLib::httpOpenSSL, [](TDFeSSL& s) { return std::make_unique<TDFeHttpOpenSSL>(s); });
}

}  // namespace talvane
