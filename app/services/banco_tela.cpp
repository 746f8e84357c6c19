/*
 * Gives a form a database connection that starts closed and is opened on demand. NovoBancoDaTela
 * marks it for use off the main thread before anything connects; GarantirConexao then opens it
 * from the stored settings, or returns it as it is when already open, while ConectarBancoCom
 * closes and reopens it with the settings passed in.
 */
#include "app/services/banco_tela.h"

#include <stdexcept>
#include <string>

#include "app/data/database.h"
#include "app/data/nfse_config_repository.h"

namespace talvane {

// Defined here because the delete needs the complete TNFSeDatabase, which the header only
// forward-declares.
void TFecharBancoTela::operator()(TNFSeDatabase* db) const noexcept { delete db; }

TBancoTela NovoBancoDaTela() {
    TBancoTela db(new TNFSeDatabase);
    db->Connection().SetForaDaThreadPrincipal(true);
    return db;
}

DbConnection& GarantirConexao(TNFSeDatabase& db) {
    if (db.Connection().Connected()) return db.Connection();
    TNFSeDBConnectionConfig config;
    if (!LerConfigBanco(config))
        throw std::runtime_error(
            "Configure a conexao do banco na tela \"Conexao com o Banco de Dados\" (menu Configuracoes) antes de "
            "continuar.");
    if (std::string problema = ValidarConfigBanco(config); !problema.empty()) throw std::runtime_error(problema);
    db.ConfigureFirebird(config.Database, config.UserName, config.Password, config.Server, config.Port,
                         config.CharacterSet);
    db.Connect();
    return db.Connection();
}

void ConectarBancoCom(TNFSeDatabase& db, const TNFSeDBConnectionConfig& config) {
    if (db.Connection().Connected()) db.Disconnect();
    db.ConfigureFirebird(config.Database, config.UserName, config.Password, config.Server, config.Port,
                         config.CharacterSet);
    db.Connect();
}

bool BancoConectado(TNFSeDatabase& db) { return db.Connection().Connected(); }

DbConnection& ConexaoDoBanco(TNFSeDatabase& db) { return db.Connection(); }

}  // namespace talvane
