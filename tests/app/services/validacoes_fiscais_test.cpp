/*
 * Checks the rules for Brazilian service-tax data: rates, exigibility codes, event details,
 * IBS/CBS codes, process numbers and the place of incidence. The validators return a bool and put
 * the reason for a refusal in a string passed last, so the tests compare exact messages as well as
 * results. Normalising functions get punctuated or short input and must yield plain digits. Larger
 * rule sets run from tables, one row per call. The rate-limit message contains a formatted number,
 * so that test runs under a fixture that installs Brazilian format settings and restores the
 * previous ones.
 */
#include <gtest/gtest.h>

#include <string>

#include "app/services/validacoes_fiscais.h"
#include "platform/format_settings.h"

namespace talvane {
namespace {

class BrazilianFormat : public ::testing::Test {
protected:
    void SetUp() override {
        // Read before the next line overwrites them; googletest calls TearDown even when an
        // expectation fails, so later tests in the process get the earlier settings back.
        saved_ = FormatSettings();
        SetFormatSettings(TFormatSettings::Brazilian());
    }
    void TearDown() override { SetFormatSettings(saved_); }
    TFormatSettings saved_;
};

TEST(Fiscal, RateNormalisation) {
    // Values between 0 and 1 count as fractions and are multiplied by 100: 0.035 becomes 3.5. One
    // is the boundary and already means 1 percent, not 100.
    EXPECT_DOUBLE_EQ(NormalizarAliquotaPercentual(0.02), 2);
    EXPECT_DOUBLE_EQ(NormalizarAliquotaPercentual(0.035), 3.5);
    EXPECT_DOUBLE_EQ(NormalizarAliquotaPercentual(1), 1);
    EXPECT_DOUBLE_EQ(NormalizarAliquotaPercentual(0), 0);
    EXPECT_DOUBLE_EQ(NormalizarAliquotaPercentual(-0.5), -0.5);
    // 0.0212345 times 100 is 2.12345; four decimals are kept and the trailing 5 does not push the
    // result up to 2.1235.
    EXPECT_DOUBLE_EQ(NormalizarAliquotaPercentual(0.0212345), 2.1234);
}

TEST_F(BrazilianFormat, RateLimits) {
    std::string m;
    EXPECT_TRUE(ValidarAliquotaISS("aliq", 5, m));
    EXPECT_TRUE(m.empty());
    EXPECT_TRUE(ValidarAliquotaISS("aliq", 0, m));
    // The limit of 5 is inclusive, so 5.01 is the near miss; the decimal comma in its message
    // follows the fixture's settings.
    EXPECT_FALSE(ValidarAliquotaISS("aliquota do ISS", 5.01, m));
    EXPECT_EQ(m, "Campo \"aliquota do ISS\": aliquota do ISS de 5,01% acima do maximo de 5% (LC 116, art. 8o). "
                 "Informe em percentual, ex.: 2,00 para 2%.");
    EXPECT_FALSE(ValidarAliquotaISS("x", -1, m));
    EXPECT_EQ(m, "Campo \"x\": a aliquota do ISS nao pode ser negativa.");
}

TEST(Fiscal, Names) {
    EXPECT_EQ(DescricaoExigibilidade(0), "Exigivel");
    EXPECT_EQ(DescricaoExigibilidade(6), "Suspensa por processo administrativo");
    EXPECT_EQ(DescricaoExigibilidade(7), "ISS fixo");
    EXPECT_EQ(DescricaoExigibilidade(-1), "Desconhecida (-1)");
    EXPECT_EQ(DescricaoImunidade(0), "Imunidade (tipo nao informado)");
    EXPECT_EQ(DescricaoImunidade(5), "Fonogramas e videofonogramas musicais nacionais (CF, art. 150, VI, e)");
    EXPECT_EQ(DescricaoImunidade(6), "Tipo de imunidade invalido");
}

TEST(Fiscal, Exigibility) {
    struct Case {
        int codigo;
        bool retido;
        const char* nbm;
        const char* processo;
        int imunidade;
        int pais;
        const char* mensagem;  // empty: passes
    };
    // Separators are not counted as digits. The string must outlive the table, which stores only
    // its c_str() pointer.
    const std::string d20 = "12.345.678-9012.345/6789-0";  // 20 digits
    // Some rows fix which check comes first: code 4 with both retention and immunity type 6
    // reports the retention. Others sit on a limit: 5208707123456 has 13 digits and fails, the
    // 14-digit number passes even with spaces around it, and 31 process digits are one too many. A
    // process of "abc" counts as missing because it has no digits.
    const Case cases[] = {
        {0, true, "", "", 0, 0, ""},
        {7, true, "", "", 0, 0, ""},
        {2, false, "5208707123456", "", 0, 0,
         "Numero do beneficio municipal (nBM) deve ter 14 digitos (IBGE do municipio + tipo + sequencial)."},
        {2, false, "", "", 0, 0,
         "Exigibilidade \"Isencao\" exige o numero do beneficio municipal (nBM) cadastrado pelo municipio no Sistema "
         "Nacional."},
        {2, false, " 52087071234567 ", "", 0, 0, ""},
        {-1, false, "", "", 0, 0, "Exigibilidade do ISS invalida: -1."},
        {8, false, "", "", 0, 0, "Exigibilidade do ISS invalida: 8."},
        {1, true, "", "", 0, 0, "Exigibilidade \"Nao incidencia\" nao admite ISS retido."},
        {3, false, "", "", 0, 1058,
         "Exigibilidade \"Exportacao\" exige o pais (fora do Brasil) onde o resultado do servico se verifica."},
        {3, true, "", "", 0, 249, "Exigibilidade \"Exportacao\" nao admite ISS retido."},
        {3, false, "", "", 0, 249, ""},
        // Type 0 ("not informed") is refused by the national environment.
        {4, false, "", "", 0, 0, "Exigibilidade \"Imunidade\" exige o tipo de imunidade (1 a 5)."},
        {4, false, "", "", 1, 0, ""},
        {4, false, "", "", 5, 0, ""},
        {4, false, "", "", 6, 0, "Exigibilidade \"Imunidade\" exige o tipo de imunidade (1 a 5)."},
        {4, true, "", "", 6, 0, "Exigibilidade \"Imunidade\" nao admite ISS retido."},
        {5, false, "", "", 0, 0, "Exigibilidade suspensa exige o numero do processo judicial."},
        {6, false, "", "abc", 0, 0, "Exigibilidade suspensa exige o numero do processo administrativo."},
        {5, false, "", d20.c_str(), 0, 0, ""},
        {6, false, "", "1234567890123456789012345678901", 0, 0, "Numero do processo com mais de 30 digitos."},
    };
    for (const Case& k : cases) {
        // Starts with stale text, so a passing row also proves that the validator clears the
        // message.
        std::string m = "velha";
        EXPECT_EQ(ValidarExigibilidade(k.codigo, k.retido, k.nbm, k.processo, k.imunidade, k.pais, m),
                  std::string(k.mensagem).empty())
            << k.codigo << " " << k.mensagem;
        EXPECT_EQ(m, k.mensagem);
    }
}

TEST(Fiscal, EventOfItem12) {
    const TDateTime d1 = 46000, d2 = 46002;
    std::string m;
    EXPECT_TRUE(ValidarEventoItem12("0101", "", "", 0, 0, "", "", "", "", m));
    EXPECT_TRUE(ValidarEventoItem12("12.01", "Show", "", d1, d2, "74000-100", "Rua", "1", "Centro", m));
    EXPECT_TRUE(ValidarEventoItem12("12.01", "Show", "", d1, d1, "74000-100", "Rua", "1", "Centro", m));
    // The identifier EV1 stands in for the whole address.
    EXPECT_TRUE(ValidarEventoItem12("1201", "Show", "EV1", d1, d2, "", "", "", "", m));
    EXPECT_FALSE(ValidarEventoItem12("1201", " ", "EV1", d1, d2, "", "", "", "", m));
    EXPECT_EQ(m, "Servico do item 12 (eventos): informe o nome do evento/atividade.");
    EXPECT_FALSE(ValidarEventoItem12("1201", "Show", "EV1", d1, 0, "", "", "", "", m));
    EXPECT_EQ(m, "Servico do item 12 (eventos): informe as datas de inicio e fim do evento.");
    EXPECT_FALSE(ValidarEventoItem12("1201", "Show", "EV1", d2, d1, "", "", "", "", m));
    EXPECT_EQ(m, "Atividade/evento: a data de fim e' anterior a de inicio.");
    // Without an identifier the address must be complete, and 7400010 has seven digits where a CEP
    // needs eight.
    EXPECT_FALSE(ValidarEventoItem12("120101", "Show", "", d1, d2, "7400010", "Rua", "1", "Centro", m));
    EXPECT_EQ(m, "Atividade/evento: informe o identificador do evento ou o endereco (CEP, logradouro, numero e "
                 "bairro).");
    EXPECT_FALSE(ValidarEventoItem12("120101", "Show", "", d1, d2, "74000100", "Rua", "1", " ", m));
}

TEST(Fiscal, IbsCbsCodes) {
    // These are variables because the validator rewrites them in place with trimmed, digits-only
    // values; the next call reuses the results and changes only the CST.
    std::string nbs = "1.1402.10.00", cst = " 000 ", ct = "000.001", op = "", m;
    EXPECT_TRUE(ValidarIBSCBS(nbs, cst, ct, op, m));
    EXPECT_EQ(nbs, "114021000");
    EXPECT_EQ(cst, "000");
    EXPECT_EQ(ct, "000001");
    cst = "012";
    EXPECT_FALSE(ValidarIBSCBS(nbs, cst, ct, op, m));
    EXPECT_EQ(m, "CST do IBS/CBS invalido. Valores aceitos: 000, 010, 011, 200, 220, 221, 222, 400, 410, 510, 515, "
                 "550, 620, 800, 810, 811, 820, 830.");
    std::string a = "12", b = "", c = "", d = "";
    EXPECT_FALSE(ValidarIBSCBS(a, b, c, d, m));
    EXPECT_EQ(m, "Codigo NBS deve ter 9 digitos.");
    // Blank codes pass, so emptying the field that failed lets the check reach the next one.
    a = ""; c = "12345";
    EXPECT_FALSE(ValidarIBSCBS(a, b, c, d, m));
    EXPECT_EQ(m, "Classificacao tributaria do IBS/CBS (cClassTrib) deve ter 6 digitos.");
    c = ""; d = "1";
    EXPECT_FALSE(ValidarIBSCBS(a, b, c, d, m));
    EXPECT_EQ(m, "Indicador da operacao do IBS/CBS (cIndOp) deve ter 6 digitos.");
}

TEST(Fiscal, NationalCodeAndProcessNumber) {
    // One-digit items are padded and a missing last pair becomes 01: 7.02 turns into 0702 and then
    // 070201. Five or seven digits are refused with an empty string.
    const std::pair<const char*, const char*> cases[] = {
        {"7.02", "070201"}, {"702", "070201"},  {"0702", "070201"}, {"14.01", "140101"},
        {"14.01.02", "140102"}, {"12345", ""}, {"1234567", ""}, {"", ""},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(NormalizarCodigoTributacaoNacional(in), out) << in;
    // Padding reaches 30 digits, here 27 zeros plus 3. Longer input comes back uncut, and
    // ValidarExigibilidade is the one that refuses it.
    EXPECT_EQ(FormatarNumeroProcesso("123"), std::string(27, '0') + "123");
    EXPECT_EQ(FormatarNumeroProcesso("a-b"), "");
    EXPECT_EQ(FormatarNumeroProcesso(std::string(31, '9')), std::string(31, '9'));
}

TEST(Fiscal, PlaceOfIncidence) {
    struct Case {
        const char* servico;
        int prestacao, tomador, esperado;
        const char* motivo;
    };
    const int prestador = 5208707;
    // A municipality of 0 means unknown. 15.01 follows the taker, 4106902, when there is one and
    // otherwise the provider; 7.02 without a place of service falls back to the provider even
    // though a taker is given. 12.13 is treated differently from 12.01.
    const Case cases[] = {
        {"7.02", 3550308, 0, 3550308, "local da prestacao (LC 116, art. 3o)"},
        {"12.13", 3550308, 0, prestador, "estabelecimento do prestador (LC 116, art. 3o, caput)"},
        {"12.01", 3550308, 0, 3550308, "local da prestacao (LC 116, art. 3o, XV)"},
        {"15.01", 3550308, 0, prestador, "estabelecimento do prestador (LC 116, art. 3o, caput)"},
        {"15.01", 3550308, 4106902, 4106902, "domicilio do tomador (LC 116, art. 3o, XXIII a XXV)"},
        {"7.02", 0, 4106902, prestador, "estabelecimento do prestador (LC 116, art. 3o, caput)"},
        {"1.01", 3550308, 4106902, prestador, "estabelecimento do prestador (LC 116, art. 3o, caput)"},
        {"", 3550308, 4106902, prestador, "estabelecimento do prestador (LC 116, art. 3o, caput)"},
    };
    for (const Case& k : cases) {
        std::string motivo;
        EXPECT_EQ(DeterminarLocalIncidencia(k.servico, prestador, k.prestacao, k.tomador, motivo), k.esperado)
            << k.servico;
        EXPECT_EQ(motivo, k.motivo) << k.servico;
    }
}

}  // namespace
}  // namespace talvane
