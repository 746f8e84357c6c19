// The national catalogue of NFS-e event types, with the grouping that the documents log uses.
#pragma once

#include <string>
#include <vector>

#include "app/data/nfse_types.h"

namespace talvane {

std::vector<TNFSeEventoTipoInfo> TiposEventoNacional();
// "CANCELAMENTO", "CONFIRMACAO", "REJEICAO", "OFICIO", or "EVENTO" for any other code.
std::string GrupoEvento(int codigo);

}  // namespace talvane
