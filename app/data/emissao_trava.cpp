#include "app/data/emissao_trava.h"

#include "app/data/db_query.h"
#include "app/data/repository_base.h"

namespace talvane {

TNFSeTravaEmissao::TNFSeTravaEmissao(DbConnection& AConexao) : FTransacao(AConexao) {}

TNFSeTravaEmissao::~TNFSeTravaEmissao() {
    try {
        if (FTransacao.Active()) FTransacao.Rollback();
    } catch (...) {
        // A lost connection has ended the hold already.
    }
}

std::unique_ptr<TNFSeTravaEmissao> TNFSeTravaEmissao::Tomar(DbConnection& AConexao, int AIdOSCabecalho) {
    {
        // The order's row, committed once; two stations creating it at once leave one row.
        DbTransaction tr(AConexao);
        tr.StartTransaction();
        DbQuery existe(AConexao, tr);
        existe.SetSQL("SELECT 1 FROM NFSE_EMISSAO_TRAVA WHERE ID_OS_CABECALHO = :ID");
        existe.Param("ID").SetInteger(AIdOSCabecalho);
        existe.Open();
        if (existe.Eof()) {
            try {
                DbQuery q(AConexao, tr);
                q.SetSQL("INSERT INTO NFSE_EMISSAO_TRAVA (ID_OS_CABECALHO, C_DTHR_INICIO) VALUES (:ID, CURRENT_TIMESTAMP)");
                q.Param("ID").SetInteger(AIdOSCabecalho);
                q.ExecSQL();
            } catch (const EDatabaseError& e) {
                if (!ChaveDuplicada(e) && !ConflitoDeAtualizacao(e) && !EsperaDeBloqueioEsgotada(e)) throw;
            }
        }
        existe.Close();
        tr.Commit();
    }
    std::unique_ptr<TNFSeTravaEmissao> trava(new TNFSeTravaEmissao(AConexao));
    trava->FTransacao.StartTransaction(true);
    try {
        DbQuery q(AConexao, trava->FTransacao);
        q.SetSQL("UPDATE NFSE_EMISSAO_TRAVA SET C_DTHR_INICIO = CURRENT_TIMESTAMP WHERE ID_OS_CABECALHO = :ID");
        q.Param("ID").SetInteger(AIdOSCabecalho);
        q.ExecSQL();
        if (q.RowsAffected() != 1) throw EDatabaseError("A trava de emissao da OS nao foi criada.");
    } catch (const EDatabaseError& e) {
        if (ConflitoDeAtualizacao(e) || EsperaDeBloqueioEsgotada(e)) return nullptr;
        throw;
    }
    return trava;
}

}  // namespace talvane
