// The federal registration data of a company by its CNPJ, asked of the public company-registration
// service. Synchronous, on the caller's thread; nothing is kept between calls.
#pragma once

#include <string>

namespace talvane {

struct TBrasilAPIEmpresa {
    std::string RazaoSocial;
    std::string NomeFantasia;
    std::string Logradouro;
    std::string Numero;
    std::string Bairro;
    std::string Municipio;
    std::string UF;
    std::string CEP;
    std::string CodigoMunicipioIBGE;
    std::string Email;
    std::string Telefone;
    std::string SituacaoCadastral;

    static TBrasilAPIEmpresa Empty() { return {}; }
};

// The service's address: see TEnderecoServicoPublico (section "BrasilAPI" of "instalacao.ini").
void DefinirHostBrasilAPI(const std::string& host);  // empty: back to the default
std::string HostBrasilAPI();
inline constexpr const char* kHostBrasilAPIPadrao = "https://brasilapi.com.br";

// True and the data when the company is registered. False without a request when the input does
// not hold exactly 14 digits, and false when the service does not know the CNPJ (404). Transport
// failures, any other status than 200 and a reply that is not JSON raise with the message for the
// user. `empresa` stays empty unless the company was found.
bool ConsultarCNPJ(const std::string& cnpj, TBrasilAPIEmpresa& empresa);

}  // namespace talvane
