// The municipality list: an INI text compiled into the program under the name "NorqNFSeXServicos",
// which a file of that name with the extension ".ini" beside the executable, or the file that the
// configuration names, replaces when it exists. Sections are municipalities (seven-digit IBGE code:
// "Nome", "UF", "Provedor", optional "Versao", "Params" and addresses) and providers ("Versao",
// "Params", addresses); the section [PadraoNacional] holds the national environment's addresses.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/ini.h"

namespace talvane {

inline constexpr std::string_view kRecursoListaMunicipios = "NorqNFSeXServicos";
inline constexpr std::string_view kSecaoPadraoNacional = "PadraoNacional";

// The file beside the executable that replaces the embedded list: its folder + "NorqNFSeXServicos.ini".
std::string ArquivoListaMunicipiosPadrao();

// The embedded list, UTF-8. Raises ENorqDFeException when the program carries no list.
std::string_view ListaMunicipiosEmbutida();

// The list text, UTF-8: the named file (trimmed name; an empty name means the file beside the
// executable) when it exists and is not empty, else the embedded list. A file that is not valid UTF-8 is read as
// CP1252. A file that exists but cannot be read raises FileError.
std::string TextoListaMunicipios(std::string_view arquivo = {});

// The same text as lines, as the configuration keeps it.
std::vector<std::string> LinhasListaMunicipios(std::string_view arquivo = {});

// The list parsed as INI (section and key names without regard to letter case).
IniFile CarregarListaMunicipios(std::string_view arquivo = {});

}  // namespace talvane
