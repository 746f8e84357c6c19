// The published national schema packages that the program carries (from resources/schemas) and
// their installation into the program's schema folder at start-up.
#pragma once

#include <string>
#include <vector>

namespace talvane {

// The version folders carried, relative to the schema folder: "PadraoNacional/1.00" and
// "PadraoNacional/1.01" (the production package of 09/02/2026) and
// "ProducaoRestrita-20261020/PadraoNacional/1.01" (the package of 20/10/2026), each of .xsd files.
std::vector<std::string> VersoesSchemasPublicados();

// Writes each carried version folder into `pastaSchemas` when that folder is absent or holds no .xsd
// file; a folder holding a package of the user's is left as it is. A version appears at once and
// whole (written aside, then renamed into place). Returns the folders written; raises when a folder
// or file cannot be written.
std::vector<std::string> InstalarSchemasPublicados(const std::string& pastaSchemas);


}  // namespace talvane
