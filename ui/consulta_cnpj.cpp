/*
 * Looks up a company by CNPJ with one blocking GET and copies the JSON reply into a
 * TBrasilAPIEmpresa. Input of the wrong length and an unregistered company both return false, so a
 * caller cannot tell them apart by the result; failures of the service raise instead.
 */
#include "ui/consulta_cnpj.h"

#include <stdexcept>

#include <fmt/format.h>

#include "platform/cpf_cnpj.h"
#include "ui/consulta_servico.h"

namespace talvane {

namespace {

TEnderecoServicoPublico& Endereco() {
    static TEnderecoServicoPublico e("BrasilAPI", kHostBrasilAPIPadrao);
    return e;
}

}  // namespace

void DefinirHostBrasilAPI(const std::string& host) { Endereco().Definir(host); }
std::string HostBrasilAPI() { return Endereco().Atual(); }

bool ConsultarCNPJ(const std::string& cnpj, TBrasilAPIEmpresa& empresa) {
    empresa = TBrasilAPIEmpresa::Empty();
    // Only the fourteen letters and digits may shape the address asked for.
    const std::string numero = NormalizeCpfCnpj(cnpj);
    // Punctuation does not count: "11.222.333/0001-81" is reduced to 14 characters and goes on,
    // while an 11-digit CPF ends here.
    if (numero.size() != 14) return false;

    const HttpResponse r = GetConsultaPublica(HostBrasilAPI() + "/api/cnpj/v1/" + numero,
                                              "Falha ao consultar o CNPJ na Receita (sem conexao?): {}");
    // Must come before the general status check, which would turn an unknown CNPJ into an error.
    if (r.status == 404) return false;
    if (r.status != 200) throw std::runtime_error(fmt::format("BrasilAPI retornou status {}.", r.status));
    JsonValue v;
    try {
        v = JsonValue::Parse(r.Text());
    } catch (const JsonError&) {
        throw std::runtime_error("Resposta invalida da BrasilAPI.");
    }
    // Valid JSON that is not an object, such as a list, counts as not found rather than as an
    // invalid reply.
    if (!v.IsObject()) return false;
    empresa.RazaoSocial = LerTextoJSON(v, "razao_social");
    empresa.NomeFantasia = LerTextoJSON(v, "nome_fantasia");
    empresa.Logradouro = LerTextoJSON(v, "logradouro");
    empresa.Numero = LerTextoJSON(v, "numero");
    empresa.Bairro = LerTextoJSON(v, "bairro");
    empresa.Municipio = LerTextoJSON(v, "municipio");
    empresa.UF = LerTextoJSON(v, "uf");
    empresa.CEP = LerTextoJSON(v, "cep");
    empresa.CodigoMunicipioIBGE = LerTextoJSON(v, "codigo_municipio_ibge");
    empresa.Email = LerTextoJSON(v, "email");
    empresa.Telefone = LerTextoJSON(v, "ddd_telefone_1");
    empresa.SituacaoCadastral = LerTextoJSON(v, "descricao_situacao_cadastral");
    return true;
}

}  // namespace talvane
