// The one emission in flight of a service order. Every station that is about to send a DPS for an
// order first takes the order's claim: its row of NFSE_EMISSAO_TRAVA updated (or, for an order never
// sent, inserted) by a transaction of its own that lives as long as the emission and ends with it,
// by a rollback or by the commit that stores the emission's outcome. The database lets one transaction at
// a time hold that row; a second station (or a second press on the same one) is refused at once,
// and the hold of a station that dies ends with its connection, so whoever takes the claim next
// knows that any document of the order still "EMITINDO" has nobody waiting for its answer.
#pragma once

#include <memory>

#include "app/data/trava_linha.h"

namespace talvane {

class TNFSeTravaEmissao : public TTravaDeLinha {
public:
    // The order's claim; nullptr when another emission holds it. Raises for database failures.
    static std::unique_ptr<TNFSeTravaEmissao> Tomar(DbConnection& AConexao, int AIdOSCabecalho);
    // Ends the hold when its transaction is still open (rolled back).
    ~TNFSeTravaEmissao() = default;

private:
    explicit TNFSeTravaEmissao(DbConnection& AConexao) : TTravaDeLinha(AConexao) {}
};

}  // namespace talvane
