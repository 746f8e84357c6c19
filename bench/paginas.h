// The engine's own count of a connection's page work, for the benches that report it beside their
// times: the count of a run does not depend on the machine's load.
#pragma once

#include "app/data/db_connection.h"
#include "app/data/db_query.h"

namespace talvane {

struct Paginas {
    double fetches = 0, leituras = 0, escritas = 0;
    double registros = 0;  // records read through an index
    double coleta = 0;     // old record versions collected (purged or expunged) on the way
};

// The connection's page fetches, reads and writes so far. Read in a transaction of its own, since a
// monitoring snapshot lasts as long as its transaction; nothing while one is active.
inline Paginas PaginasDaConexao(DbConnection& c) {
    if (c.Transaction().Active()) return {};
    DbQuery q(c);
    q.SetSQL(
        "SELECT S.MON$PAGE_FETCHES, S.MON$PAGE_READS, S.MON$PAGE_WRITES, R.MON$RECORD_IDX_READS, "
        "R.MON$RECORD_PURGES + R.MON$RECORD_EXPUNGES FROM MON$ATTACHMENTS A "
        "JOIN MON$IO_STATS S ON S.MON$STAT_ID = A.MON$STAT_ID "
        "JOIN MON$RECORD_STATS R ON R.MON$STAT_ID = A.MON$STAT_ID WHERE A.MON$ATTACHMENT_ID = CURRENT_CONNECTION");
    q.Open();
    Paginas p;
    p.fetches = static_cast<double>(q.Field(0).AsInt64());
    p.leituras = static_cast<double>(q.Field(1).AsInt64());
    p.escritas = static_cast<double>(q.Field(2).AsInt64());
    p.registros = static_cast<double>(q.Field(3).AsInt64());
    p.coleta = static_cast<double>(q.Field(4).AsInt64());
    return p;
}

}  // namespace talvane
