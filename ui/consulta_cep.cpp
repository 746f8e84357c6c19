/*
 * Looks up a postal code with one blocking GET and copies the JSON reply into a TViaCEPEndereco. A
 * malformed code or a failed request raises, whereas a code the service does not know returns
 * false.
 */
#include "ui/consulta_cep.h"

#include <stdexcept>

#include <fmt/format.h>

#include "platform/text.h"
#include "ui/consulta_servico.h"

namespace talvane {

namespace {

// Built on first use and shared by the setter, the getter and the lookup, so a host set once
// applies to later queries.
TEnderecoServicoPublico& Endereco() {
    static TEnderecoServicoPublico e("ViaCEP", kHostViaCEPPadrao);
    return e;
}

}  // namespace

void DefinirHostViaCEP(const std::string& host) { Endereco().Definir(host); }
std::string HostViaCEP() { return Endereco().Atual(); }

bool ConsultarCEP(const std::string& cep, TViaCEPEndereco& endereco) {
    // Cleared before anything can raise or return, so a reused object never keeps the previous
    // address.
    endereco = TViaCEPEndereco::Empty();
    // Only the eight digits may shape the address asked for.
    const std::string digitos = DigitsOnly(cep);
    // "01310-100" becomes "01310100" and passes; a code with seven digits stops here, before any
    // request.
    if (digitos.size() != 8) throw std::runtime_error("CEP invalido. Informe 8 digitos.");

    const HttpResponse r = GetConsultaPublica(HostViaCEP() + "/ws/" + digitos + "/json/",
                                              "Falha ao consultar o CEP (sem conexao?): {}");
    if (r.status != 200) throw std::runtime_error(fmt::format("ViaCEP retornou status {}.", r.status));
    JsonValue v;
    try {
        v = JsonValue::Parse(r.Text());
    } catch (const JsonError&) {
        throw std::runtime_error("Resposta invalida do ViaCEP.");
    }
    // The service answers an unknown code with an object carrying "erro".
    if (!v.IsObject() || v.Has("erro")) return false;
    endereco.Logradouro = LerTextoJSON(v, "logradouro");
    endereco.Complemento = LerTextoJSON(v, "complemento");
    endereco.Bairro = LerTextoJSON(v, "bairro");
    endereco.Cidade = LerTextoJSON(v, "localidade");
    endereco.UF = LerTextoJSON(v, "uf");
    endereco.CodigoMunicipioIBGE = LerTextoJSON(v, "ibge");
    return true;
}

}  // namespace talvane
