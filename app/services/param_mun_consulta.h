// The answer about a municipality's published ISS rate for one national service code, as the
// municipal-parameter service gives it and the taxation suggestion reads it.
#pragma once

#include <functional>
#include <string>

#include "platform/currency.h"
#include "platform/datetime.h"

namespace talvane {

struct TNFSeParamMunConsulta {
    std::string Status = "nao_consultado";  // "ok", "sem_aliquota", "erro" or "nao_consultado"
    std::string Ambiente;
    int CodigoMunicipio = 0;
    std::string CodigoServico;
    std::string ItemLC116;
    TDateTime Competencia = 0;
    Currency Aliquota;  // percent; 0 unless the status is "ok"
    std::string Incidencia;
    TDateTime DtIniVigencia = 0;
    TDateTime DtFimVigencia = 0;
    std::string Mensagem;
    TDateTime ConsultadoEm = 0;
    bool Cache = false;
    // A live query that failed while the last answer (given here, with Cache) stayed: its message.
    std::string FalhaConsulta;
};

// The published rate of a national service code in a municipality at a competence date;
// APermitirConsulta allows a live query of the national system when the cache cannot answer.
using TNFSeFonteAliquotaMunicipal = std::function<TNFSeParamMunConsulta(
    int ACodigoMunicipio, const std::string& ACodTribNac, TDateTime ACompetencia, bool APermitirConsulta)>;

}  // namespace talvane
