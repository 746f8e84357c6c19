// The layout a refusal by the environment's schema (E1235) asks for, read from its text, and the
// layout a DPS is written in.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "nfse/engine/nacional_leiaute.h"

namespace talvane {
namespace {

constexpr auto L0209 = TLeiauteNacional::lnac20260209;
constexpr auto L1020 = TLeiauteNacional::lnac20261020;

// An expected value of std::nullopt means that the text asks for neither layout, which is a
// different answer from naming one of the two; pedido is therefore an optional and not a default
// layout.
struct CasoE1235 {
    const char* nome;
    std::string texto;
    std::optional<TLeiauteNacional> pedido;
};

// It starts with a space because it is appended straight after a quoted name or list, so that
// 'infDPS' plus kNs reads as the namespaced wording of the same refusal.
const std::string kNs = " in namespace 'http://www.sped.fazenda.gov.br/nfse'";

TEST(LeiautePedidoPeloErroDeSchema, OnlyATextThatNamesAnElementOfOneLayoutAsksForIt) {
    // What decides is which element is refused or expected, and inside which parent. Refusing
    // 'vDedRed' in 'valores' points to 20261020, while expecting it there points to 20260209.
    // Expecting 'finNFSe' asks for 20261020 under 'infDPS' but for 20260209 under 'IBSCBS', so the
    // name alone is not enough. When one text gives both signs, as with 'vDedRed' refused and
    // expected at once, the answer is no layout.
    const CasoE1235 casos[] = {
        // The refusals measured in restricted production, with and without the namespaces.
        {"DPS 20260209 in an environment of 20261020",
         "The element 'infDPS' has invalid child element 'cLocEmi'. List of possible elements expected: "
         "'cMotivoEmisTI, finNFSe'",
         L1020},
        {"the same, as .NET words it with namespaces",
         "The element 'infDPS'" + kNs + " has invalid child element 'cLocEmi'" + kNs +
             ". List of possible elements expected: 'cMotivoEmisTI, finNFSe'" + kNs + ".",
         L1020},
        {"with cMotivoEmisTI present", "The element 'infDPS' has invalid child element 'cLocEmi'. List of possible "
                                       "elements expected: 'finNFSe'.",
         L1020},
        // Their mirror image: a DPS of 20261020 in an environment of 20260209.
        {"DPS 20261020 in an environment of 20260209",
         "The element 'infDPS'" + kNs + " has invalid child element 'finNFSe'" + kNs +
             ". List of possible elements expected: 'cMotivoEmisTI, cLocEmi'" + kNs + ".",
         L0209},
        {"deduction of 20261020 refused", "The element 'valores' has invalid child element 'vAjusteBC'. List of "
                                          "possible elements expected: 'vDedRed, trib'.",
         L0209},
        {"deduction of 20260209 refused", "The element 'valores' has invalid child element 'vDedRed'. List of "
                                          "possible elements expected: 'vAjusteBC, trib'.",
         L1020},
        {"IBS/CBS situation up in trib expected", "The element 'trib' has invalid child element 'gIBSCBS'. List of "
                                                  "possible elements expected: 'CST'.",
         L1020},
        {"incomplete content", "The element 'infDPS' has incomplete content. List of possible elements expected: "
                               "'finNFSe'.",
         L1020},
        {"an element not declared", "The 'http://www.sped.fazenda.gov.br/nfse:vDedRed' element is not declared.",
         L1020},
        {"in Portuguese", "O elemento 'infDPS' tem um elemento filho inválido 'cLocEmi'. Lista de possíveis elementos "
                          "esperados: 'cMotivoEmisTI, finNFSe'.",
         L1020},
        // Refusals of any other kind.
        {"a value out of its type",
         "The 'http://www.sped.fazenda.gov.br/nfse:nDPS' element is invalid - The value '0' is invalid according to "
         "its datatype",
         std::nullopt},
        {"finNFSe expected in the IBS/CBS group asks for 20260209",
         "The element 'IBSCBS' has invalid child element 'indFinal'. List of possible elements expected: 'finNFSe'.",
         L0209},
        {"a later package (indDest and dest in infDPS)",
         "The element 'infDPS' has invalid child element 'serv'. List of possible elements expected: 'indDest, "
         "dest'.",
         std::nullopt},
        {"elements common to both", "The element 'cServ' has invalid child element 'cNBS'. List of possible elements "
                                    "expected: 'xDescServ'.",
         std::nullopt},
        {"both layouts named at once", "The element 'valores' has invalid child element 'vDedRed'. List of possible "
                                       "elements expected: 'vDedRed'.",
         std::nullopt},
        {"no text", "", std::nullopt},
        {"not a validator's sentence", "Falha no esquema XML.", std::nullopt},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nome);
        // The comparison is between optionals, so an empty result fails against a layout and the
        // other way round.
        EXPECT_EQ(LeiautePedidoPeloErroDeSchema(c.texto), c.pedido) << c.texto;
    }
}

// The order of the two elements decides, not the mere presence of finNFSe. The fragments are left
// unclosed, so the answer cannot depend on a well-formed document.
TEST(LeiauteDaDps, FinNFSeBeforeCLocEmiMarksThePackageOf20261020) {
    EXPECT_EQ(LeiauteDaDps("<DPS><infDPS><tpEmit>1</tpEmit><finNFSe>0</finNFSe><cLocEmi>4106902</cLocEmi>"), L1020);
    // Here finNFSe does occur, but after cLocEmi and inside IBSCBS, so the text still counts as
    // 20260209.
    EXPECT_EQ(LeiauteDaDps("<DPS><infDPS><tpEmit>1</tpEmit><cLocEmi>4106902</cLocEmi><IBSCBS><finNFSe>0</finNFSe>"),
              L0209);
    // With no finNFSe, and even with no text at all, the answer falls back to 20260209; the caller
    // gets a layout and no sign that nothing was found.
    EXPECT_EQ(LeiauteDaDps("<DPS><infDPS><tpEmit>1</tpEmit><cLocEmi>4106902</cLocEmi>"), L0209);
    EXPECT_EQ(LeiauteDaDps(""), L0209);
}

}  // namespace
}  // namespace talvane
