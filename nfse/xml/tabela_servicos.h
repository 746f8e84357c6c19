// The embedded national service list ("TabServicos"), split and parsed once per process and shared
// read-only by every reader and writer that has no list of its own.
#pragma once

#include <string>
#include <vector>

#include "platform/ini.h"

namespace talvane {

struct TTabelaServicosEmbutida {
    std::vector<std::string> Linhas;
    IniFile Ini;
};

// Built on first use (thread-safe); never changes afterwards.
const TTabelaServicosEmbutida& TabelaServicosEmbutida();

}  // namespace talvane
