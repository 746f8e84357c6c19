// The published national schema package that the program carries (from resources/schemas) and its
// installation into the program's schema folder at start-up.
#pragma once

#include <string>
#include <vector>

namespace talvane {

// The versions carried ("1.00", "1.01"), each a folder of .xsd files under "PadraoNacional/".
std::vector<std::string> VersoesSchemasPublicados();

// Writes each carried version into `pastaSchemas` + "PadraoNacional/<version>/" when that folder is
// absent or holds no .xsd file; a folder holding a package of the user's is left as it is. A version
// appears at once and whole (written aside, then renamed into place). Returns the versions written;
// raises when a folder or file cannot be written.
std::vector<std::string> InstalarSchemasPublicados(const std::string& pastaSchemas);

// The schema folder the emission uses: the one of the active emission settings when set, else
// "Schemas" beside the executable (the engine's default). Ends with a separator.
std::string PastaSchemasDoPrograma();

}  // namespace talvane
