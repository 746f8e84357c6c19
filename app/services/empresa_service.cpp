/*
 * Checks the company data for its form and passes loading and saving to TEmpresaRepository. The
 * validation stands alone: the save methods do not call it, so the caller runs it first. Each
 * method builds a short-lived repository on the connection the service was given, which must
 * outlive the service.
 */
#include "app/services/empresa_service.h"

#include "app/data/empresa_repository.h"
#include "platform/cpf_cnpj.h"
#include "platform/text.h"

namespace talvane {

std::string ValidarEmpresa(const TEmpresaDB& e) {
    if (e.RazaoSocial.empty()) return "Informe a razao social.";
    if (!ValidateCnpj(e.CNPJ)) return "CNPJ invalido. Confira o numero digitado.";
    // Punctuation is dropped before counting, so "355.0308" passes with its seven digits.
    if (TrimView(e.CodigoMunicipio).empty() || DigitsOnly(e.CodigoMunicipio).size() != 7)
        return "Codigo IBGE do municipio ausente ou invalido (deve ter 7 digitos).";
    if (Utf8Length(Trim(e.UF)) != 2) return "Informe a UF (2 letras).";
    // Zero means that no regime was chosen.
    if (e.RegimeTributario == 0) return "Selecione o regime tributario (CRT) da Empresa.";
    return {};
}

bool TNFSeEmpresaService::Carregar(TEmpresaDB& AEmpresa) { return TEmpresaRepository(&FConexao).Carregar(AEmpresa); }

bool TNFSeEmpresaService::CarregarCertificado(std::vector<std::uint8_t>& ABytes, std::string& ASenha) {
    return TEmpresaRepository(&FConexao).CarregarCertificado(ABytes, ASenha);
}

void TNFSeEmpresaService::Salvar(const TEmpresaDB& AEmpresa) { TEmpresaRepository(&FConexao).Salvar(AEmpresa); }

void TNFSeEmpresaService::SalvarCertificado(const std::vector<std::uint8_t>& ABytes, const std::string& ASenha) {
    TEmpresaRepository(&FConexao).SalvarCertificado(ABytes, ASenha);
}

}  // namespace talvane
