/*
 * Binds an order's id to a row claim: the inherited Segurar receives an insert and an update
 * sharing one parameter setter, and when it returns false the new object is destroyed and nullptr
 * returned.
 */
#include "app/data/emissao_trava.h"

namespace talvane {

std::unique_ptr<TNFSeTravaEmissao> TNFSeTravaEmissao::Tomar(DbConnection& AConexao, int AIdOSCabecalho) {
    std::unique_ptr<TNFSeTravaEmissao> trava(new TNFSeTravaEmissao(AConexao));
    const TComandos comandos{
        "INSERT INTO NFSE_EMISSAO_TRAVA (ID_OS_CABECALHO, C_DTHR_INICIO) VALUES (:ID, CURRENT_TIMESTAMP)",
        "UPDATE NFSE_EMISSAO_TRAVA SET C_DTHR_INICIO = CURRENT_TIMESTAMP WHERE ID_OS_CABECALHO = :ID",
        [AIdOSCabecalho](DbQuery& q) { q.Param("ID").SetInteger(AIdOSCabecalho); },
    };
    if (!trava->Segurar(AConexao, comandos)) return nullptr;
    return trava;
}

}  // namespace talvane
