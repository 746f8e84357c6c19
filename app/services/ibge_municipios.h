// The public municipality directory of the statistics institute: one municipality by its
// seven-digit IBGE code, or every municipality of a state. Synchronous, no cache.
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
// asked for; anything else is answered false without a request.
bool ConsultarMunicipioIBGE(const std::string& codigo, TIBGEMunicipio& municipio);
// True when at least one municipality came back. The state must be two letters.
bool ConsultarMunicipiosUF(const std::string& uf, std::vector<TIBGEMunicipio>& municipios);

// The lookup that the participant repository uses to register a missing municipality.
TConsultaMunicipio ConsultaMunicipioIBGE();

}  // namespace talvane
