// A row held by an update that is never committed, made by a no-wait transaction of its own that
// lives as long as the hold. The database lets one transaction at a time hold the row: a second
// taker is refused at once, and the hold of a process that dies ends with its connection.
#pragma once

#include <functional>
#include <string>

#include "app/data/db_connection.h"
#include "app/data/db_query.h"

namespace talvane {

class TTravaDeLinha {
public:
    TTravaDeLinha(const TTravaDeLinha&) = delete;
    TTravaDeLinha& operator=(const TTravaDeLinha&) = delete;

protected:
    explicit TTravaDeLinha(DbConnection& AConexao);
    ~TTravaDeLinha();  // rolled back: nothing of the hold is ever committed

    struct TComandos {
        std::string Existe;    // SELECT of the row
        std::string Criar;     // INSERT of the row
        std::string Segurar;   // UPDATE of the row (exactly one)
        std::string SemLinha;  // the error when the update finds no row
        std::function<void(DbQuery&)> Parametros;  // the row's key, set on each of the three
    };
    // Creates the row once (committed; two takers creating it at once leave one row), then holds
    // it. False when another transaction holds it; raises for database failures.
    bool Segurar(DbConnection& AConexao, const TComandos& AComandos);

private:
    DbTransaction FTransacao;
};

}  // namespace talvane
