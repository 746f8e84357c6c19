// ISS withholding: the rule, the service and the configuration in their order, and the user's word.
#include <gtest/gtest.h>

#include <string>

#include "app/services/retencao_iss.h"

namespace talvane {
namespace {

TEST(RetencaoISS, RuleThenServiceThenConfiguration) {
    struct Caso {
        int regra;
        bool servico;
        bool config;
        bool retido;
        const char* origem;
    };
    const Caso casos[] = {
        {-1, false, false, false, "config"},  {-1, false, true, true, "config"},
        {-1, true, false, true, "servico"},   {-1, true, true, true, "servico"},
        {1, false, false, true, "regra_iss"}, {0, true, true, false, "regra_iss"},  // the rule says no
        {2, true, true, false, "regra_iss"},  // only 1 withholds
        {-2, true, false, true, "servico"},   // below 0: the rule leaves it open
    };
    for (const Caso& c : casos) {
        const TRetencaoISSSugerida s = SugerirRetencaoISS(c.regra, c.servico, c.config);
        EXPECT_EQ(s.Retido, c.retido) << c.regra << c.servico << c.config;
        EXPECT_EQ(std::string(s.Origem), c.origem) << c.regra << c.servico << c.config;
    }
}

TEST(RetencaoISS, TheUsersDecisionWins) {
    const struct {
        int decidida;
        bool sugerida;
        bool efetiva;
    } casos[] = {{-1, true, true}, {-1, false, false}, {0, true, false}, {1, false, true}, {2, true, false}};
    for (const auto& c : casos) EXPECT_EQ(RetencaoISSEfetiva(c.decidida, c.sugerida), c.efetiva) << c.decidida;
}

}  // namespace
}  // namespace talvane
