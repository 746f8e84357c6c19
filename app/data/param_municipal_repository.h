// The cache of municipal ISS rates published by the national environment and the record of each
// background sweep over a municipality's services.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "app/data/records.h"
#include "app/data/repository_base.h"
#include "app/data/trava_linha.h"

namespace talvane {

class TNFSeParametroMunicipalRepository : public TNFSeRepositoryBase {
public:
    using TNFSeRepositoryBase::TNFSeRepositoryBase;

    bool LerAliquota(const std::string& ambiente, int codigoMunicipio, const std::string& codigoServico,
                     TNFSeParamMunAliquotaDB& aliquota);
    // One row per environment, municipality and service code: updated when it exists, else
    // inserted. The rate is stored only for the situation "OK"; long texts are cut to their columns.
    // Also clears the failure recorded beside the row.
    void GravarAliquota(const TNFSeParamMunAliquotaDB& aliquota);
    // A failed query (its message and time): beside an answered row ("OK", "SEM_ALIQUOTA") only its
    // failure columns change; a row without an answer becomes or stays "ERRO". True when an
    // answered row was kept.
    bool GravarFalhaAliquota(const TNFSeParamMunAliquotaDB& falha);
    // By service code; a blank situation lists every row.
    std::vector<TNFSeParamMunAliquotaDB> ListarAliquotas(const std::string& ambiente, int codigoMunicipio,
                                                         const std::string& situacao);
    void ExcluirAliquotas(const std::string& ambiente, int codigoMunicipio);

    // A run in "EXECUTANDO"; returns its id.
    int IniciarVarredura(const std::string& ambiente, int codigoMunicipio, int total, const std::string& mensagem);
    void AtualizarVarredura(int idVarredura, const std::string& situacao, int processados, int encontrados,
                            int erros, const std::string& mensagem, bool finalizar);
    // The latest started run of the municipality.
    bool UltimaVarredura(const std::string& ambiente, int codigoMunicipio, TNFSeParamMunVarreduraDB& varredura);
};

// The one live sweep of a municipality across stations: its row of NFSE_PARAM_MUN_TRAVA updated (or
// inserted), never committed, by a no-wait transaction of the sweep's own connection that lives as long as the
// sweep. A second taker is refused at once; the hold of a station that dies ends with its
// connection, so a sweep left "EXECUTANDO" whose hold can be taken has nobody running it.
class TNFSeTravaVarredura : public TTravaDeLinha {
public:
    // The hold; nullptr when another sweep holds it. Raises for database failures.
    static std::unique_ptr<TNFSeTravaVarredura> Tomar(DbConnection& AConexao, const std::string& AAmbiente,
                                                      int ACodigoMunicipio);
    // Whether a sweep holds the municipality now (taken and given back at once when free).
    static bool Ocupada(DbConnection& AConexao, const std::string& AAmbiente, int ACodigoMunicipio);
    ~TNFSeTravaVarredura() = default;  // rolled back: nothing of it is ever committed

private:
    explicit TNFSeTravaVarredura(DbConnection& AConexao) : TTravaDeLinha(AConexao) {}
};

}  // namespace talvane
