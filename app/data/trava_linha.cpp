#include "app/data/trava_linha.h"

#include "app/data/repository_base.h"

namespace talvane {

TTravaDeLinha::TTravaDeLinha(DbConnection& AConexao) : FTransacao(AConexao) {}

TTravaDeLinha::~TTravaDeLinha() {
    try {
        if (FTransacao.Active()) FTransacao.Rollback();
    } catch (...) {
        // A lost connection has ended the hold already.
    }
}

bool TTravaDeLinha::Segurar(DbConnection& AConexao, const TComandos& AComandos) {
    const auto executar = [&](const std::string& sql) {
        DbQuery q(AConexao, FTransacao);
        q.SetSQL(sql);
        AComandos.Parametros(q);
        q.ExecSQL();
        return q.RowsAffected();
    };
    FTransacao.StartTransaction(true);
    try {
        // Twice at most: a row committed between the update and the insert (by a station running an
        // earlier version, which committed the row's creation) is updated the second time.
        for (int vez = 0; vez < 2; ++vez) {
            if (executar(AComandos.Segurar) == 1) return true;
            try {
                executar(AComandos.Criar);
                return true;
            } catch (const EDatabaseError& e) {
                // The key is another transaction's: its hold's insert, or a row committed just now.
                if (!ChaveDuplicada(e)) throw;
            }
        }
    } catch (const EDatabaseError& e) {
        // Any other failure is raised; the destructor ends the transaction.
        if (!ConflitoDeAtualizacao(e) && !EsperaDeBloqueioEsgotada(e)) throw;
    }
    FTransacao.Rollback();
    return false;
}

}  // namespace talvane
