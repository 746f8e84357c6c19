// The folder the program treats as its own ("database.ini", "instalacao.ini", "dados/"): the
// executable's folder, or the one set for tests.
#pragma once

#include <string>

namespace talvane {

// Always with a trailing '/'.
std::string PastaExecutavel();
void DefinirPastaExecutavel(const std::string& pasta);  // empty: back to the executable's folder

}  // namespace talvane
