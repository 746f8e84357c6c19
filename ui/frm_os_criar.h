// Service orders created by the application itself in the ERP's tables (OS_CABECALHO with exactly
// one OS_CP_SERVICOS line taken from the fiscal service catalogue), and their later update: the
// checks of the management form, the writing by the orders repository. No screen here.
#pragma once

#include <string>

#include "app/data/records.h"
#include "platform/currency.h"

namespace talvane {

class DbConnection;

struct TNFSeOSCreateRequest : TOSGravacaoDB {
    // The sample order of the form's "Dados padrao": a fictitious company taker, no participant,
    // no catalogue service.
    static TNFSeOSCreateRequest DefaultKeld();
};

// Returns the new order's ID_OS_CABECALHO. Works inside the caller's transaction when one is
// running, else in one of its own.
int CriarOS(DbConnection* AConnection, const TNFSeOSCreateRequest& ARequest);
// Rewrites the taker, the value, the observation, the competence and the first service line of an
// existing order; the number, the situation and the dates stay.
void AtualizarOS(DbConnection* AConnection, int AIdOSCabecalho, const TNFSeOSCreateRequest& ARequest);

// An OS_SERVICOS row of type 'SERVICO' that may be issued (C_NFSE_ATIVO null or 'S').
bool ServicoCatalogoAtivo(DbConnection* AConnection, int AIdOSServicos);
bool NumeroOSExiste(DbConnection* AConnection, int ANumeroOS);
// Only "GEN_ID_OS_CABECALHO" and "GEN_ID_OS_CP_SERVICOS" are accepted (the name goes into the SQL).
int ProximoIdGenerator(DbConnection* AConnection, const std::string& AGenerator);

}  // namespace talvane
