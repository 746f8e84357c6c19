// Service orders as the issuing side reads them (the orders themselves are the ERP's; this
// repository never writes them).
#pragma once

#include <string>
#include <vector>

#include "app/data/records.h"
#include "app/data/repository_base.h"

namespace talvane {

class TOSRepository : public TNFSeRepositoryBase {
public:
    using TNFSeRepositoryBase::TNFSeRepositoryBase;

    // Orders with a positive net service value and no "AUTORIZADA", "EMITINDO" or "CANCELADA"
    // document; at most `limite` (200 when not positive), newest opening first.
    std::vector<TOSResumoNFSe> ListarElegiveis(const std::string& filtro, int limite);
    // Every order of type 'SERVICO', with the same columns, filter, order and limit.
    std::vector<TOSResumoNFSe> ListarTodas(const std::string& filtro, int limite);
    bool CarregarCabecalho(int idOSCabecalho, TOSCabecalhoNFSe& os);
    std::vector<TOSServicoNFSe> CarregarServicos(int idOSCabecalho);
    bool PossuiNFSeAutorizada(int idOSCabecalho);

private:
    std::vector<TOSResumoNFSe> Listar(const std::string& filtro, int limite, const char* condicao);
};

}  // namespace talvane
