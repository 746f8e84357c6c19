// Works out how one service order is to be taxed before its NFS-e is issued: every tax field with
// its value, origin and editability, the alerts, the resulting taxation (the suggestion overridden
// by the user's decisions) and whether the note may be transmitted. It reads the fiscal
// configuration, the order, the taker, the catalogue service, the tax rules, the municipality's
// published rate and the official IBS/CBS tables, and writes nothing.
#pragma once

#include "app/data/db_connection.h"
#include "app/services/param_mun_consulta.h"
#include "app/services/sugestao_types.h"

namespace talvane {

class TNFSeSugestaoService {
public:
    // Raises "Conexao FireDAC nao informada." without a connection. Without a rate source no
    // published rate is known (the answer stays "nao_consultado").
    explicit TNFSeSugestaoService(DbConnection* AConnection, TNFSeFonteAliquotaMunicipal AFonteAliquota = {});

    TNFSeSugestaoResultado SugerirParaOS(int AIdOSCabecalho, const TNFSeNotaDecisoes& ADecisoes,
                                         bool AConsultarMunicipio);
    TNFSeSugestaoResultado Sugerir(const TNFSeSugestaoEntrada& AEntrada);

private:
    DbConnection& FConnection;
    TNFSeFonteAliquotaMunicipal FFonteAliquota;
};

// The state of an IBGE municipality code by its first two digits; empty unless the code has
// exactly seven characters and a known state prefix.
std::string UFDoCodigoIBGE(const std::string& codigo);

}  // namespace talvane
