// What the national DPS layouts mean for a note before it goes out, and their names as the user
// reads them. Layouts by their package's code: "20260209" (digits-only CNPJ) and "20261020".
#pragma once

#include <string>

#include "app/data/nfse_types.h"

namespace talvane {

// "09/02/2026" or "20/10/2026".
std::string NomeDoLeiauteDPS(const std::string& leiaute);

// The sentence that refuses the note when `leiaute` does not take a CNPJ with letters and the
// company, the taker or the intermediary has one; empty when the layout takes the note's CNPJs.
std::string RecusaCnpjAlfanumerico(const TNFSeConfig& cfg, const TNFSeNota& nota, const std::string& leiaute);

}  // namespace talvane
