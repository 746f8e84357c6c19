#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace talvane {

// One column of the application's schema as the migrations create it.
struct TColunaDef {
    const char* Nome;
    const char* Tipo;     // the type as created (a later migration may widen it)
    bool NotNull;
    const char* Padrao;   // the default's expression, "" for none
    int Desde;            // the migration that creates the table with it or adds it
};

struct TTabelaDef {
    const char* Nome;
    std::span<const TColunaDef> Colunas;
};

// Every table of the schema except the migration record table, in creation order.
const std::vector<TTabelaDef>& TabelasSchema();
const TTabelaDef& TabelaSchema(std::string_view nome);

// "TYPE [DEFAULT x] [NOT NULL]", as ALTER TABLE ... ADD and CREATE TABLE take it.
std::string DefinicaoColuna(const TColunaDef& coluna);

}  // namespace talvane
