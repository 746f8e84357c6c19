// The fiscal service catalogue as the forms read and map it: the ERP's OS_SERVICOS rows with their
// NFS-e columns.
#pragma once

#include <string>
#include <vector>

#include "app/data/records.h"

namespace talvane {

class DbConnection;

class TNFSeCatalogoService {
public:
    explicit TNFSeCatalogoService(DbConnection& AConnection) : FConexao(AConnection) {}

    // By description or code; `ASoAtivos` leaves out the services that may not be issued.
    std::vector<TNFSeServicoCatalogoDB> Listar(const std::string& AFiltro, bool ASoAtivos);
    bool BuscarPorId(int AIdOSServicos, TNFSeServicoCatalogoDB& AServico);
    // Writes the NFS-e columns only; description, price and type stay.
    void SalvarMapeamentoFiscal(const TNFSeServicoCatalogoDB& AServico);

private:
    DbConnection& FConexao;
};

}  // namespace talvane
