// The company, issuer of every note, as its form reads and saves it: the EMPRESA row with the
// certificate kept there.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "app/data/records.h"

namespace talvane {

class DbConnection;

// What the company form must have before it saves; empty when nothing is missing.
std::string ValidarEmpresa(const TEmpresaDB& AEmpresa);

class TNFSeEmpresaService {
public:
    explicit TNFSeEmpresaService(DbConnection& AConnection) : FConexao(AConnection) {}

    // False when no company was registered yet.
    bool Carregar(TEmpresaDB& AEmpresa);
    bool CarregarCertificado(std::vector<std::uint8_t>& ABytes, std::string& ASenha);
    void Salvar(const TEmpresaDB& AEmpresa);
    void SalvarCertificado(const std::vector<std::uint8_t>& ABytes, const std::string& ASenha);

private:
    DbConnection& FConexao;
};

}  // namespace talvane
