// The two national DPS layouts seen from the answers: which one a DPS is written in, and which one
// an environment asks for when it refuses a DPS by its schema (E1235).
#pragma once

#include <optional>
#include <string_view>

#include "nfse/model/enums.h"

namespace talvane {

// The layout of a DPS text: 20261020 states finNFSe in infDPS, before cLocEmi (20260209 only inside
// the IBS/CBS group, after it).
TLeiauteNacional LeiauteDaDps(std::string_view dps);

// The layout that a schema error's text shows the environment to expect: an element it lists as
// expected belongs to that layout only, or the element it refuses belongs only to the other one. No
// value when the text names no such element, or names elements of both.
std::optional<TLeiauteNacional> LeiautePedidoPeloErroDeSchema(std::string_view texto);

}  // namespace talvane
