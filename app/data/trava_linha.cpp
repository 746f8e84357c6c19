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
    {
        DbTransaction tr(AConexao);
        tr.StartTransaction();
        DbQuery existe(AConexao, tr);
        existe.SetSQL(AComandos.Existe);
        AComandos.Parametros(existe);
        existe.Open();
        const bool falta = existe.Eof();
        existe.Close();
        if (falta) {
            try {
                DbQuery q(AConexao, tr);
                q.SetSQL(AComandos.Criar);
                AComandos.Parametros(q);
                q.ExecSQL();
            } catch (const EDatabaseError& e) {
                if (!ChaveDuplicada(e) && !ConflitoDeAtualizacao(e) && !EsperaDeBloqueioEsgotada(e)) throw;
            }
        }
        tr.Commit();
    }
    FTransacao.StartTransaction(true);
    try {
        DbQuery q(AConexao, FTransacao);
        q.SetSQL(AComandos.Segurar);
        AComandos.Parametros(q);
        q.ExecSQL();
        if (q.RowsAffected() != 1) throw EDatabaseError(AComandos.SemLinha);
    } catch (const EDatabaseError& e) {
        if (ConflitoDeAtualizacao(e) || EsperaDeBloqueioEsgotada(e)) return false;
        throw;
    }
    return true;
}

}  // namespace talvane
