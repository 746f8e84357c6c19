// The company, issuer of every note: one row of EMPRESA (the table has no key).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "app/data/db_connection.h"
#include "app/data/records.h"

namespace talvane {

// Every write touches only the row that Carregar reads (the first one the database returns), so a
// database shared with an ERP that keeps several company rows never has them all overwritten.
class TEmpresaRepository {
public:
    explicit TEmpresaRepository(DbConnection* conexao);

    bool Existe();
    bool Carregar(TEmpresaDB& empresa);
    void Salvar(const TEmpresaDB& empresa);
    // Empty bytes store NULL; the password is kept in the protected form.
    void SalvarCertificado(const std::vector<std::uint8_t>& bytes, const std::string& senha);
    // True only when a row exists and holds at least one certificate byte.
    bool CarregarCertificado(std::vector<std::uint8_t>& bytes, std::string& senha);

private:
    DbConnection& FConnection;
};

}  // namespace talvane
