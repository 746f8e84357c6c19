// The address of a Brazilian postal code (CEP), asked of the public postal-code service.
// Synchronous, on the caller's thread; nothing is kept between calls.
#pragma once

#include <string>

namespace talvane {

struct TViaCEPEndereco {
    std::string Logradouro;
    std::string Complemento;
    std::string Bairro;
    std::string Cidade;
    std::string UF;
    std::string CodigoMunicipioIBGE;

    static TViaCEPEndereco Empty() { return {}; }
};

// The service's address: see TEnderecoServicoPublico (section "ViaCEP" of "instalacao.ini").
void DefinirHostViaCEP(const std::string& host);  // empty: back to the default
std::string HostViaCEP();
inline constexpr const char* kHostViaCEPPadrao = "https://viacep.com.br";

// True and the address when the service knows the code, false when it does not. Only the digits of
// the input count and they must be exactly 8, else it raises "CEP invalido. Informe 8 digitos."
// without a request. Transport failures, a status other than 200 and a reply that is not JSON raise
// with the message for the user. `endereco` stays empty unless the code was found.
bool ConsultarCEP(const std::string& cep, TViaCEPEndereco& endereco);

}  // namespace talvane
