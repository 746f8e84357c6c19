#pragma once

#include <memory>
#include <string>

#include "app/data/connection_settings.h"
#include "app/data/db_connection.h"
#include "app/data/db_query.h"

namespace talvane {

// The way a form reaches the database: a connection with its default transaction. Connecting
// always brings the schema up to date first.
class TNFSeDatabase {
public:
    TNFSeDatabase();
    ~TNFSeDatabase();  // disconnects
    TNFSeDatabase(const TNFSeDatabase&) = delete;
    TNFSeDatabase& operator=(const TNFSeDatabase&) = delete;

    DbConnection& Connection() { return connection_; }
    DbTransaction& Transaction() { return connection_.Transaction(); }

    // Closes the connection and replaces every connection parameter. The password is plain text.
    // "Server" is set only when not empty, "Port" only when above 0; "CharacterSet" always.
    void ConfigureFirebird(const std::string& database, const std::string& userName,
                           const std::string& password, const std::string& server, int port,
                           const std::string& characterSet);
    // Opens when closed, then runs the migrations (also when it was already open).
    void Connect();
    // Creates the configured database file (dialect 3, the configured character set, WIN_PTBR as
    // the default collation of WIN1252) and closes it again, or, with `manterConectado`, stays
    // attached through the creation's own attachment (Connect then migrates on it). A file created
    // here is removed when a later step fails.
    void CreateDatabase(int pageSize, bool manterConectado = false);
    void Disconnect();

    std::unique_ptr<DbQuery> NewQuery();

    // No-ops when there is nothing to do.
    void StartTransaction();
    void Commit();
    void Rollback();

private:
    DbConnection connection_;
};

// Connects once with the settings (creating the file first when asked, on the attachment that
// creates it), which migrates it. The connected database is handed to `aberto` when given, else
// closed. A file created here is removed when a later step fails.
void ConectarBanco(const TNFSeDBConnectionConfig& config, bool criar, std::unique_ptr<TNFSeDatabase>* aberto = nullptr);

// The first-run bootstrap: 0 when the settings file named the database, 1 when the local database
// beside the executable was opened, 2 when it was created. Raises with a message for the user. With
// `aberto`, the connection it made is handed over still open (the start keeps it, so that the
// embedded engine opens the file once).
int InicializarBancoDeDados(TNFSeDBConnectionConfig& config, std::unique_ptr<TNFSeDatabase>* aberto = nullptr);

}  // namespace talvane
