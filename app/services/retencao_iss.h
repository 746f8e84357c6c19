// Whether the ISS of a note is withheld by the taker: the one decision, for the taxation suggestion
// and for the order's mapping alike.
#pragma once

namespace talvane {

struct TRetencaoISSSugerida {
    bool Retido = false;
    const char* Origem = "config";  // "regra_iss", "servico" or "config"
};

// In this order: the applicable ISS rule's, when one was found and it decides (`RetidoDaRegra` 0 or
// more, 1 meaning withheld; -1 for no rule or a rule that leaves it open); withheld when the
// service withholds; else the fiscal configuration's.
TRetencaoISSSugerida SugerirRetencaoISS(int RetidoDaRegra, bool ServicoRetem, bool ConfigRetem);

// The user's decision when there is one (0 or more, 1 meaning withheld), else the suggestion.
bool RetencaoISSEfetiva(int Decidida, bool Sugerida);

}  // namespace talvane
