// A form's own database connection: made closed, opened on first use with the stored settings, and
// used only off the user-interface thread (inside the form's background work).
#pragma once

#include <memory>

#include "app/data/connection_settings.h"

namespace talvane {

class DbConnection;
class TNFSeDatabase;

struct TFecharBancoTela {
    void operator()(TNFSeDatabase* db) const noexcept;
};
using TBancoTela = std::unique_ptr<TNFSeDatabase, TFecharBancoTela>;

// A form's connection, not yet open: one the user-interface thread must not wait for. Its close
// at the form's end is let go in the background.
TBancoTela NovoBancoDaTela();

// Opens the form's connection with the stored settings unless it is open already (which migrates
// the schema) and returns it. Raises with a message for the user.
DbConnection& GarantirConexao(TNFSeDatabase& db);

// Closes the connection when open and opens it again with `config`, which migrates the schema.
void ConectarBancoCom(TNFSeDatabase& db, const TNFSeDBConnectionConfig& config);

// Whether the connection is open, without opening it.
bool BancoConectado(TNFSeDatabase& db);
// The connection as it is, open or not.
DbConnection& ConexaoDoBanco(TNFSeDatabase& db);

}  // namespace talvane
