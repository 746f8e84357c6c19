#pragma once

#include <string_view>

namespace talvane {

// Bytes of a data file compiled into the program, found by its name without extension
// (letter case ignored); empty when there is none.
std::string_view RecursoEmbutido(std::string_view nome);

}  // namespace talvane
