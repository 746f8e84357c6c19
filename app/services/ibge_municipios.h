// The public municipality directory of the statistics institute: one municipality by its
// seven-digit IBGE code, or every municipality of a state. Synchronous, no cache; the program's own
// copy of the table stands in while the directory can't be reached.
#pragma once

#include <string>
#include <vector>

#include "app/data/participante_repository.h"

namespace talvane {

struct TIBGEMunicipio {
    std::string Codigo;
    std::string Nome;
    std::string UF;

    void Clear() { *this = TIBGEMunicipio(); }
};

// The directory's address (scheme and host, "https://" when no scheme is given). Set by the
// program or the tests; otherwise the "Host" key of section "IBGE" of "instalacao.ini" beside the
// executable, else the public address.
void DefinirHostIBGE(const std::string& host);  // empty: back to the default
std::string HostIBGE();
inline constexpr const char* kHostIBGEPadrao = "https://servicodados.ibge.gov.br";

// Connection and response time-outs of each call (8000 ms unless set).
void DefinirTempoLimiteIBGE(long milissegundos);  // 0 or less: back to the default
long TempoLimiteIBGE();

// True when the directory knows the code. Only a code of exactly seven digits (after trimming) is
// asked for; anything else is answered false without a request. When the directory does not
// answer (no connection, or a failure of its own), the program's embedded copy of the IBGE table
// answers instead and `daLista` says so; a code it lacks then raises the directory's failure.
bool ConsultarMunicipioIBGE(const std::string& codigo, TIBGEMunicipio& municipio, bool* daLista = nullptr);
// True when at least one municipality came back. The state must be two letters. Without the
// directory, the state's municipalities of the embedded table, as above.
bool ConsultarMunicipiosUF(const std::string& uf, std::vector<TIBGEMunicipio>& municipios, bool* daLista = nullptr);

// The lookup that the participant repository uses to register a missing municipality.
TConsultaMunicipio ConsultaMunicipioIBGE();

}  // namespace talvane
