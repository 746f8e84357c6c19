// A row held by a no-wait transaction of its own that lives as long as the hold and never commits:
// an update of the row, or, while the row does not exist yet, its insert. The database lets one
// transaction at a time hold the row or its key: a second taker is refused at once, and the hold
// of a process that dies ends with its connection. Taking a hold commits nothing (each commit
// costs the database a synchronous write).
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

    // The hold's transaction. A commit in it ends the hold with whatever was written there.
    DbTransaction& Transacao() { return FTransacao; }

protected:
    explicit TTravaDeLinha(DbConnection& AConexao);
    ~TTravaDeLinha();  // rolled back when still open

    struct TComandos {
        std::string Criar;     // INSERT of the row
        std::string Segurar;   // UPDATE of the row (exactly one)
        std::function<void(DbQuery&)> Parametros;  // the row's key, set on both
    };
    // Holds the row by updating it, or by inserting it when there is none (the key then stays
    // taken until the hold ends; a row committed by an earlier version of the program is updated).
    // False when another transaction holds it; raises for database failures.
    bool Segurar(DbConnection& AConexao, const TComandos& AComandos);

private:
    DbTransaction FTransacao;
};

}  // namespace talvane
