// The user's tax rules: ISS rules and federal withholding rules. A rule applies to a combination of
// five keys (issuer's municipality, catalogue service, taker's municipality, taker type, issuer's
// regime; 0 in any key but the first matches every value) within a validity period, and the
// single applicable rule of each kind is chosen by priority and then by specificity.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "app/data/records.h"
#include "app/data/repository_base.h"

namespace talvane {

// Display names of the taker-type and regime keys, indexed by key.
inline constexpr std::array<const char*, 5> NomesTipoTomador = {"Qualquer", "Pessoa fisica", "Pessoa juridica",
                                                                "Pessoa fisica ou juridica", "Exterior"};
inline constexpr std::array<const char*, 6> NomesRegimeTributario = {
    "Qualquer", "Simples Nacional", "ME/EPP (Simples Nacional)", "Lucro Presumido", "Lucro Real", "MEI"};

// Taker-type keys that match a taker of the type: 1 -> 0,1,3; 4 -> 0,4; else 0,2,3.
std::vector<int> ListaCandidatosPorCodigo(int tomadorTipo);
// Regime keys that match the issuer: MEI 0,1,2,5; Simples Nacional 0,1,2; else 0,3,4.
std::vector<int> ListaCandidatosPorIndicadores(bool optanteSimples, bool mei);
// "0, 1, 3"; an empty list gives "0".
std::string JuntarInteiros(const std::vector<int>& valores);

class TNFSeRegraISSRepository : public TNFSeRepositoryBase {
public:
    using TNFSeRepositoryBase::TNFSeRepositoryBase;

    // The first failed check's message; empty when the rule is valid.
    static std::string Validar(const TNFSeRegraISSDB& regra);
    // Every rule when the municipality is 0 or less; priority descending, then id.
    std::vector<TNFSeRegraISSDB> Listar(int AMunicipioEmissor);
    bool Obter(int id, TNFSeRegraISSDB& regra);
    int Inserir(const TNFSeRegraISSDB& regra);
    void Atualizar(const TNFSeRegraISSDB& regra);
    int Salvar(const TNFSeRegraISSDB& regra);
    void Excluir(int id);
    bool ObterAplicavel(int AMunicipioEmissor, int AIdOSServicos, int AMunicipioTomador, int ATomadorTipo,
                        const std::vector<int>& ARegimes, TDateTime AData, TNFSeRegraISSDB& regra);
};

class TNFSeRegraRetencaoRepository : public TNFSeRepositoryBase {
public:
    using TNFSeRepositoryBase::TNFSeRepositoryBase;

    static std::string Validar(const TNFSeRegraRetencaoDB& regra);
    std::vector<TNFSeRegraRetencaoDB> Listar(int AMunicipioEmissor);
    bool Obter(int id, TNFSeRegraRetencaoDB& regra);
    int Inserir(const TNFSeRegraRetencaoDB& regra);
    void Atualizar(const TNFSeRegraRetencaoDB& regra);
    int Salvar(const TNFSeRegraRetencaoDB& regra);
    void Excluir(int id);
    bool ObterAplicavel(int AMunicipioEmissor, int AIdOSServicos, int AMunicipioTomador, int ATomadorTipo,
                        const std::vector<int>& ARegimes, TDateTime AData, TNFSeRegraRetencaoDB& regra);
};

}  // namespace talvane
