// The access key: layout, check digit, parts and building, over one table of keys.
#include <gtest/gtest.h>

#include <string>

#include "nfse/model/chave_acesso.h"

namespace talvane {
namespace {

// A key of the restricted environment as it issued it (2022).
const std::string kChavePublicada = "14001591201761135000132000000000000022097781063609";
// Built by hand: Sao Paulo, an alphanumeric CNPJ, note 42 of December 2026.
const std::string kChaveAlfanumerica = "35503081212ABC34501DE3500000000000422612000000001" "8";

// Layout and check digit are expected apart: a key may have the right shape and a wrong digit,
// while a key of the wrong shape must fail both.
struct CasoChave {
    const char* nome;
    std::string chave;
    bool layout;
    bool digito;
};

TEST(ChaveAcesso, LayoutAndCheckDigit) {
    std::string trocada = kChavePublicada;
    // Position 30 lies in the note number, positions 23 to 35, so the new digit keeps the layout
    // and breaks only the check digit.
    trocada[30] = '5';
    std::string minuscula = kChaveAlfanumerica;
    // Position 11 is the first letter of the registration; a capital is accepted there, a small
    // letter is not.
    minuscula[11] = 'a';
    std::string letraForaDaInscricao = kChaveAlfanumerica;
    // Position 8 is the registration type, where a letter is refused even as a capital.
    letraForaDaInscricao[8] = 'A';
    std::string digitoErrado = kChavePublicada;
    digitoErrado.back() = '0';
    // The path case is still 50 characters long, with "../" in place of the first three, so it
    // must be refused for its characters and not for its length.
    const CasoChave casos[] = {
        {"published", kChavePublicada, true, true},
        {"alphanumeric CNPJ", kChaveAlfanumerica, true, true},
        {"one digit changed", trocada, true, false},
        {"wrong check digit", digitoErrado, true, false},
        {"lower-case letter", minuscula, false, false},
        {"letter outside the registration", letraForaDaInscricao, false, false},
        {"49 characters", kChavePublicada.substr(1), false, false},
        {"51 characters", kChavePublicada + "0", false, false},
        {"path", "../" + kChavePublicada.substr(3), false, false},
        {"empty", "", false, false},
    };
    for (const CasoChave& c : casos) {
        EXPECT_EQ(ChaveNFSeValida(c.chave), c.layout) << c.nome;
        EXPECT_EQ(DigitoChaveConfere(c.chave), c.digito) << c.nome;
    }
    // The digit is computed from the first 49 characters; the full 50, or a small letter among the
    // 49, gives the null character instead of a digit.
    EXPECT_EQ(DigitoChaveAcesso(kChavePublicada.substr(0, 49)), '9');
    EXPECT_EQ(DigitoChaveAcesso(kChaveAlfanumerica.substr(0, 49)), '8');
    EXPECT_EQ(DigitoChaveAcesso(kChavePublicada), '\0');
    EXPECT_EQ(DigitoChaveAcesso(minuscula.substr(0, 49)), '\0');
}

TEST(ChaveAcesso, PartsAndBuildingGoBothWays) {
    const auto p = PartesDaChave(kChaveAlfanumerica);
    ASSERT_TRUE(p);
    // The parts are cut by width: 7 + 1 + 1 + 14 + 13 + 4 + 9 + 1 = 50.
    EXPECT_EQ(p->CodigoMunicipio, "3550308");
    EXPECT_EQ(p->AmbienteGerador, '1');
    EXPECT_EQ(p->TipoInscricao, '2');
    EXPECT_EQ(p->Inscricao, "12ABC34501DE35");
    EXPECT_EQ(p->NumeroNFSe, "0000000000042");
    EXPECT_EQ(p->AnoMes, "2612");
    EXPECT_EQ(p->Codigo, "000000001");
    EXPECT_EQ(p->DigitoVerificador, '8');
    EXPECT_EQ(MontarChaveAcesso(*p), kChaveAlfanumerica);
    EXPECT_EQ(MontarChaveAcesso(*PartesDaChave(kChavePublicada)), kChavePublicada);
    EXPECT_FALSE(PartesDaChave(kChavePublicada.substr(1)));

    // Short parts are padded in front; the check digit of the parts is ignored and recomputed.
    TChaveAcessoPartes curta = *p;
    // "42" is widened to "0000000000042"; the wrong '0' set below must not reach the key, which
    // still ends in 8.
    curta.NumeroNFSe = "42";
    curta.Codigo = "1";
    curta.DigitoVerificador = '0';
    EXPECT_EQ(MontarChaveAcesso(curta), kChaveAlfanumerica);
    // A CPF issuer: eleven digits with zeros in front.
    TChaveAcessoPartes cpf = curta;
    cpf.TipoInscricao = '1';
    cpf.Inscricao = "52998224725";
    const std::string chaveCpf = MontarChaveAcesso(cpf);
    // One type digit and fourteen registration positions: "1", then "000", then the eleven digits
    // of the CPF.
    EXPECT_EQ(chaveCpf.substr(8, 15), "100052998224725");
    EXPECT_TRUE(DigitoChaveConfere(chaveCpf));

    struct Ruim {
        const char* nome;
        void (*estraga)(TChaveAcessoPartes&);
    };
    // The year and month are not padded as the number is, so "612" is refused. A part that is too
    // long is refused as well, not cut.
    const Ruim ruins[] = {
        {"municipality too long", [](TChaveAcessoPartes& x) { x.CodigoMunicipio = "35503080"; }},
        {"letter in the number", [](TChaveAcessoPartes& x) { x.NumeroNFSe = "4A"; }},
        {"short year and month", [](TChaveAcessoPartes& x) { x.AnoMes = "612"; }},
        {"lower-case registration", [](TChaveAcessoPartes& x) { x.Inscricao = "12abc34501de35"; }},
        {"environment not a digit", [](TChaveAcessoPartes& x) { x.AmbienteGerador = 'P'; }},
    };
    for (const Ruim& r : ruins) {
        TChaveAcessoPartes x = *p;
        r.estraga(x);
        EXPECT_EQ(MontarChaveAcesso(x), "") << r.nome;
    }
}

TEST(ChaveAcesso, KeyOfTheNoteId) {
    // What follows "NFS" must have the full key layout: 49 characters give nothing, and neither
    // does a bare key without the prefix.
    EXPECT_EQ(ChaveDoIdNFSe("NFS" + kChavePublicada), kChavePublicada);
    EXPECT_EQ(ChaveDoIdNFSe("NFS" + kChaveAlfanumerica), kChaveAlfanumerica);
    EXPECT_EQ(ChaveDoIdNFSe("DPS" + kChavePublicada), "");
    EXPECT_EQ(ChaveDoIdNFSe("NFS" + kChavePublicada.substr(1)), "");
    EXPECT_EQ(ChaveDoIdNFSe(kChavePublicada), "");
    EXPECT_EQ(ChaveDoIdNFSe(""), "");
}

}  // namespace
}  // namespace talvane
