/*
 * Settles ISS withholding in two pure steps: the first ranks the sources, the second lets a
 * recorded decision replace their suggestion.
 */
#include "app/services/retencao_iss.h"

namespace talvane {

TRetencaoISSSugerida SugerirRetencaoISS(int RetidoDaRegra, bool ServicoRetem, bool ConfigRetem) {
    if (RetidoDaRegra >= 0) return {RetidoDaRegra == 1, "regra_iss"};
    if (ServicoRetem) return {true, "servico"};
    return {ConfigRetem, "config"};
}

bool RetencaoISSEfetiva(int Decidida, bool Sugerida) { return Decidida >= 0 ? Decidida == 1 : Sugerida; }

}  // namespace talvane
