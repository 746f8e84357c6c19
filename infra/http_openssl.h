// The HTTP transport strategy of the security facade: HTTP/1.1 over TLS (libcurl on OpenSSL), with
// the facade's company certificate as TLS client certificate and its proxy, TLS version, time-out
// and trusted roots. The server is always verified.
#pragma once

#include <string>

#include "infra/https_transport.h"
#include "infra/ssl.h"

namespace talvane {

class TDFeHttpOpenSSL : public TDFeSSLHttpClass {
public:
    explicit TDFeHttpOpenSSL(TDFeSSL& ADFeSSL);

    std::string ClassName() const override { return "TDFeHttpOpenSSL"; }

    void ConfigurarConexao() override;
    std::string DescricaoUltimoErro() override;
    // Any HTTP status is a success; no answer raises ENorqDFeException with the internal and HTTP
    // codes, the URL and the failure's description.
    void Execute() override;
    void Abortar() override;

    const std::string& LastErrorMsg() const { return FLastErrorMsg; }

    // Largest reply body accepted (bytes); past it the request fails.
    std::uint64_t TamanhoMaximoResposta() const { return FTamanhoMaximo; }
    void SetTamanhoMaximoResposta(std::uint64_t v) { FTamanhoMaximo = v; }

    static constexpr const char* kUserAgent = "Synapse OpenSSL Norq/1.0";

private:
    void VerificarMetodoTLS();

    THttpsTransporte FHttp;
    THttpsRequisicao FRequisicao;
    THttpsOpcoes FOpcoes;
    std::string FLastErrorMsg;
    std::string FErroSocket;  // description of the last failure of the exchange itself
    std::uint64_t FTamanhoMaximo = THttpsOpcoes::kTamanhoMaximoPadrao;
};

// Makes TSSLHttpLib::httpOpenSSL create a TDFeHttpOpenSSL in every facade; harmless to repeat. Whoever
// sets up a facade calls it before choosing the library: an object file of a static library that
// registers itself would be left out of the link.
void RegistrarHttpOpenSSL();

}  // namespace talvane
