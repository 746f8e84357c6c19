// Checks of a request before it reaches the engine. Every check of a validator runs, in a fixed
// order, so that the answer names every problem at once.
#pragma once

#include <string>
#include <vector>

#include "app/data/nfse_types.h"

namespace talvane {

void AdicionarErro(std::vector<std::string>& erros, const std::string& mensagem);

TNFSeResultadoValidacao ValidarConfig(const TNFSeConfig& config);
TNFSeResultadoValidacao ValidarNota(const TNFSeNota& nota);
// The note's checks, then the characters its plain-string fields can't carry and the rules the
// national environment runs on reception that the note alone decides.
TNFSeResultadoValidacao ValidarNotaParaEnvio(const TNFSeConfig& config, const TNFSeNota& nota);
TNFSeResultadoValidacao ValidarConsulta(const TNFSeConsulta& consulta);
TNFSeResultadoValidacao ValidarCancelamento(const TNFSeCancelamento& cancelamento);
TNFSeResultadoValidacao ValidarConsultaEvento(const TNFSeConsultaEvento& consulta);
// Ok when both are; otherwise "VALIDACAO" with the first's messages followed by the second's.
TNFSeResultadoValidacao CombinarValidacoes(const TNFSeResultadoValidacao& primeira,
                                           const TNFSeResultadoValidacao& segunda);

}  // namespace talvane
