/*
 * Each call builds a short-lived repository over the service's connection and passes the work to
 * it; the service keeps only a reference, so the connection must outlive it.
 */
#include "app/services/catalogo_service.h"

#include "app/data/servico_repository.h"

namespace talvane {

std::vector<TNFSeServicoCatalogoDB> TNFSeCatalogoService::Listar(const std::string& AFiltro, bool ASoAtivos) {
    return TNFSeServicoRepository(&FConexao).Listar(AFiltro, ASoAtivos);
}

bool TNFSeCatalogoService::BuscarPorId(int AIdOSServicos, TNFSeServicoCatalogoDB& AServico) {
    return TNFSeServicoRepository(&FConexao).BuscarPorId(AIdOSServicos, AServico);
}

void TNFSeCatalogoService::SalvarMapeamentoFiscal(const TNFSeServicoCatalogoDB& AServico) {
    TNFSeServicoRepository(&FConexao).SalvarMapeamentoFiscal(AServico);
}

}  // namespace talvane
