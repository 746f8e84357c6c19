// The service catalogue (the ERP's OS_SERVICOS) with each service's NFS-e fiscal mapping.
#pragma once

#include <string>
#include <vector>

#include "app/data/records.h"
#include "app/data/repository_base.h"

namespace talvane {

class TNFSeServicoRepository : public TNFSeRepositoryBase {
public:
    using TNFSeRepositoryBase::TNFSeRepositoryBase;

    // At most 500 services of type 'SERVICO' whose description contains the filter (letter case
    // ignored), by description; with `soAtivos` only those that may be issued.
    std::vector<TNFSeServicoCatalogoDB> Listar(const std::string& filtro, bool soAtivos);
    // Any type, active or not.
    bool BuscarPorId(int idOSServicos, TNFSeServicoCatalogoDB& servico);
    // Writes the NFS-e columns only; description, price and type stay.
    void SalvarMapeamentoFiscal(const TNFSeServicoCatalogoDB& servico);
};

}  // namespace talvane
