// The rules that the national environment runs when it receives a DPS and that the note alone
// decides, checked before anything is sent. Each rule is one line of a table: the environment's
// code and a routine that answers the plain sentence of the refusal (empty when the note passes),
// so that a rule added by a new technical note is one more line.
#pragma once

#include <string>
#include <vector>

#include "app/data/nfse_types.h"

namespace talvane {

struct TRegraRecepcao {
    const char* Codigo;
    std::string (*Conferir)(const TNFSeConfig& AConfig, const TNFSeNota& ANota);
};

const std::vector<TRegraRecepcao>& RegrasRecepcao();
// "Regra <code> do Ambiente Nacional: <sentence>" for every rule the note breaks, in table order.
std::vector<std::string> ConferirRegrasRecepcao(const TNFSeConfig& AConfig, const TNFSeNota& ANota);

// The state of a Brazilian postal code (8 digits), or empty when it is not one.
std::string UFDoCEP(const std::string& ACEP);

}  // namespace talvane
