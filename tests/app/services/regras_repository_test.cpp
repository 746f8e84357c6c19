/*
 * Checks the tax rules kept per issuing municipality, for ISS and for withholdings, from their
 * validation to the choice of the one that applies to a note. The first tests need no database:
 * they cover the candidate lists, the names and the messages of Validar. The rest run on the
 * fixture's database, where a rule is written through a repository and then read back, listed or
 * selected. Selection matches a rule's keys against the note, with 0 in a key standing for any
 * value, and then ranks the matches by priority and by how specific they are.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "app/services/regras_repository.h"
#include "tests/app/data/repo_fixture.h"

namespace talvane {
namespace {

using testing::RepoTest;

// The issuer of nearly all the rules and the taker's municipality of the notes. They differ, so a
// query that mixed up the two columns would find nothing.
constexpr int kEmissor = 5208707;
constexpr int kTomador = 3550308;

// Builds a rule that passes validation, with the four keys after the issuer at 0, any, unless
// given. It is valid from the first day of 2026 with no end date set, at a rate of 2 %. Priority
// comes first and has no default because the selection tests turn on it.
TNFSeRegraISSDB RegraISS(int prioridade, int servico = 0, int munTomador = 0, int tipo = 0, int regime = 0) {
    TNFSeRegraISSDB r = TNFSeRegraISSDB::Empty();
    r.MunicipioEmissor = kEmissor;
    r.IdOSServicos = servico;
    r.MunicipioTomador = munTomador;
    r.TomadorTipo = tipo;
    r.RegimeTributario = regime;
    r.DtInicioVigencia = EncodeDate(2026, 1, 1);
    r.Prioridade = prioridade;
    r.AliquotaISS = Currency::FromDouble(2);
    return r;
}

// Each list holds the values a rule's key may have to suit the note, beginning with 0. Code 1
// gives 0, 1 and 3, so a rule for 1, for 3 or for any is a candidate.
TEST(RuleKeys, CandidateListsAndJoin) {
    EXPECT_EQ(ListaCandidatosPorCodigo(0), (std::vector<int>{0, 2, 3}));
    EXPECT_EQ(ListaCandidatosPorCodigo(3), (std::vector<int>{0, 2, 3}));
    EXPECT_EQ(ListaCandidatosPorCodigo(1), (std::vector<int>{0, 1, 3}));
    EXPECT_EQ(ListaCandidatosPorCodigo(4), (std::vector<int>{0, 4}));
    EXPECT_EQ(ListaCandidatosPorIndicadores(true, true), (std::vector<int>{0, 1, 2, 5}));
    // With the second flag set the first makes no difference: this list equals the one above.
    EXPECT_EQ(ListaCandidatosPorIndicadores(false, true), (std::vector<int>{0, 1, 2, 5}));
    EXPECT_EQ(ListaCandidatosPorIndicadores(true, false), (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(ListaCandidatosPorIndicadores(false, false), (std::vector<int>{0, 3, 4}));
    // An empty list still joins to a value, 0, in keeping with the empty regime list in
    // SelectionPrecedence, which finds only rules for any regime.
    EXPECT_EQ(JuntarInteiros({}), "0");
    EXPECT_EQ(JuntarInteiros({0, 1, 3}), "0, 1, 3");
    EXPECT_STREQ(NomesTipoTomador[3], "Pessoa fisica ou juridica");
    EXPECT_STREQ(NomesRegimeTributario[2], "ME/EPP (Simples Nacional)");
}

// Validar returns the first fault it meets, or an empty text for a good rule. The second row
// proves the order by breaking two fields, issuer and taker type, and expecting the message about
// the issuer.
TEST(RuleValidation, IssChecksInOrder) {
    struct Case {
        std::function<void(TNFSeRegraISSDB&)> mudar;
        std::string mensagem;
    };
    const std::vector<Case> cases = {
        {[](TNFSeRegraISSDB&) {}, ""},
        {[](TNFSeRegraISSDB& r) { r.MunicipioEmissor = 0; r.TomadorTipo = 9; },
         "Informe o municipio do emitente (codigo IBGE)."},
        {[](TNFSeRegraISSDB& r) { r.IdOSServicos = -1; }, "Servico e municipio do tomador: informe o codigo ou 0 (qualquer)."},
        {[](TNFSeRegraISSDB& r) { r.TomadorTipo = 5; },
         "Tipo de tomador invalido (0 qualquer, 1 PF, 2 PJ, 3 PF ou PJ, 4 exterior)."},
        {[](TNFSeRegraISSDB& r) { r.RegimeTributario = 6; }, "Regime tributario invalido (0 a 5)."},
        {[](TNFSeRegraISSDB& r) { r.ISSRetido = 2; }, "ISS retido invalido (0 nao, 1 sim ou nao definido)."},
        {[](TNFSeRegraISSDB& r) { r.ResponsavelRetencao = 3; },
         "Responsavel pela retencao invalido (0/1 tomador, 2 intermediario ou nao definido)."},
        {[](TNFSeRegraISSDB& r) { r.ExigibilidadeISS = 8; }, "Exigibilidade do ISS invalida (0 a 7)."},
        {[](TNFSeRegraISSDB& r) { r.NumBeneficio = "5208707-123"; }, "O beneficio municipal (nBM) tem 14 digitos."},
        {[](TNFSeRegraISSDB& r) { r.DtInicioVigencia = 0; }, "Informe o inicio da vigencia."},
        {[](TNFSeRegraISSDB& r) { r.DtFimVigencia = r.DtInicioVigencia - 1; }, "Fim da vigencia anterior ao inicio."},
        {[](TNFSeRegraISSDB& r) { r.DeducaoPercentual = Currency::FromInteger(101); },
         "Percentuais de reducao/deducao devem estar entre 0 e 100."},
        {[](TNFSeRegraISSDB& r) { r.DeducaoValor = Currency::FromDouble(-0.01); }, "Valor de deducao nao pode ser negativo."},
        {[](TNFSeRegraISSDB& r) { r.AliquotaISS = Currency::FromDouble(-1); },
         "Campo \"aliquota do ISS\": a aliquota do ISS nao pode ser negativa."},
        {[](TNFSeRegraISSDB& r) { r.AliquotaISS = Currency::FromDouble(0.05); }, ""},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        // A fresh valid rule for each row, so that faults do not pile up from one to the next. The
        // index in the failure message points to the row.
        TNFSeRegraISSDB r = RegraISS(1);
        cases[i].mudar(r);
        EXPECT_EQ(TNFSeRegraISSRepository::Validar(r), cases[i].mensagem) << i;
    }
    TNFSeRegraISSDB r = RegraISS(1);
    // Above what is accepted, unlike the 0.05 of the last row, which counts as a fraction, 5 %.
    // Only the start of the message is compared, which leaves the rest of its wording free.
    r.AliquotaISS = Currency::FromDouble(5.5);
    EXPECT_EQ(TNFSeRegraISSRepository::Validar(r).rfind("Campo \"aliquota do ISS\": aliquota do ISS de ", 0), 0u);
}

// The faults are added from the last one checked to the first and none is repaired, so each new
// message shows that its check comes before the earlier ones.
TEST(RuleValidation, WithholdingStopsAtFirstTax) {
    TNFSeRegraRetencaoDB r = TNFSeRegraRetencaoDB::Empty();
    r.MunicipioEmissor = kEmissor;
    EXPECT_EQ(TNFSeRegraRetencaoRepository::Validar(r), "");
    r.ReterINSS = true;
    EXPECT_EQ(TNFSeRegraRetencaoRepository::Validar(r), "Informe a aliquota do INSS (retencao marcada).");
    // The CSLL is not marked for withholding, yet its rate is checked for range, and ahead of the
    // missing INSS rate.
    r.AliquotaCSLL = Currency::FromInteger(120);
    EXPECT_EQ(TNFSeRegraRetencaoRepository::Validar(r), "Aliquota do CSLL deve estar entre 0 e 100 (percentual).");
    r.RegimeTributario = 7;
    EXPECT_EQ(TNFSeRegraRetencaoRepository::Validar(r), "Regime tributario invalido (0 a 5).");
}

// Adds one service to the base fixture's database and a shorthand for the selection. Service 9001
// exists there; the 8 used in the selection tests is just a number that no rule names.
class RulesRepoTest : public RepoTest {
protected:
    void SetUp() override {
        // The base goes first because it prepares the database that the insert below uses.
        RepoTest::SetUp();
        Exec("INSERT INTO OS_SERVICOS (ID_OS_SERVICOS, C_DESCRICAO) VALUES (9001, 'Consultoria')");
    }
    // The id of the rule chosen for the note, or 0.
    int Escolhida(int servico, int munTomador, int tipo, const std::vector<int>& regimes, TDateTime data) {
        // The issuer is fixed at kEmissor, so a rule of another municipality can never be the
        // answer. The 0 for no match cannot be confused with a rule, as saved ids are above 0.
        TNFSeRegraISSRepository repo(&db);
        TNFSeRegraISSDB r;
        return repo.ObterAplicavel(kEmissor, servico, munTomador, tipo, regimes, data, r) ? r.IdNFSeRegraISS : 0;
    }
};

TEST_F(RulesRepoTest, IssCrudNormalisesAndReportsFaults) {
    TNFSeRegraISSRepository repo(&db);
    TNFSeRegraISSDB r = RegraISS(3, 9001);
    // Given as a fraction and stored as a percentage: 0.03 becomes 3.0000.
    r.AliquotaISS = Currency::FromDouble(0.03);
    // Loses its dots on the way in and is read back as 52087070100012, the 14 digits validation
    // asks for.
    r.NumBeneficio = "5208707.01.00012";
    r.ExigeCodigoTributacao = true;
    const int id = repo.Salvar(r);
    EXPECT_GT(id, 0);
    EXPECT_EQ(Text("SELECT C_ALIQUOTA_ISS FROM NFSE_REGRA_ISS"), "3.0000");
    // Not defined is -1 in memory and null in the table, and it must come back as -1. A 0 would
    // mean a decision not to withhold.
    EXPECT_EQ(Text("SELECT C_ISS_RETIDO FROM NFSE_REGRA_ISS"), "<null>");
    EXPECT_EQ(Text("SELECT C_DT_FIM_VIGENCIA FROM NFSE_REGRA_ISS"), "<null>");
    EXPECT_EQ(Scalar("SELECT C_EXIGE_COD_TRIBUTACAO FROM NFSE_REGRA_ISS"), 1);

    TNFSeRegraISSDB lida;
    ASSERT_TRUE(repo.Obter(id, lida));
    EXPECT_EQ(lida.ServicoDescricao, "Consultoria");
    EXPECT_EQ(lida.AliquotaISS, Currency::FromInteger(3));
    EXPECT_EQ(lida.NumBeneficio, "52087070100012");
    EXPECT_EQ(lida.ISSRetido, -1);
    EXPECT_EQ(lida.ExigibilidadeISS, -1);
    EXPECT_TRUE(lida.ExigeCodigoTributacao);
    EXPECT_EQ(lida.DtInicioVigencia, EncodeDate(2026, 1, 1));

    // A stored fraction reads as a percentage.
    Exec("UPDATE NFSE_REGRA_ISS SET C_ALIQUOTA_ISS = 0.02");
    ASSERT_TRUE(repo.Obter(id, lida));
    EXPECT_EQ(lida.AliquotaISS, Currency::FromInteger(2));

    // Same five keys, another validity: refused as a duplicate.
    TNFSeRegraISSDB outra = RegraISS(1, 9001);
    outra.DtInicioVigencia = EncodeDate(2027, 1, 1);
    try {
        // The new start date does not help, since validity is not one of the keys. The line after
        // this is reached only if the insert does not throw.
        repo.Inserir(outra);
        ADD_FAILURE() << "duplicate accepted";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Ja existe uma regra de ISS para o mesmo municipio, servico, municipio do tomador, "
                               "tipo de tomador e regime.");
    }

    // Its service is 0 and not 9001, so it is no duplicate and the exception can only come from
    // the rate. The count below shows that neither refused insert left a row.
    TNFSeRegraISSDB ruim = RegraISS(1);
    ruim.AliquotaISS = Currency::FromDouble(5.5);
    EXPECT_THROW(repo.Inserir(ruim), std::runtime_error);
    EXPECT_EQ(Scalar("SELECT COUNT(*) FROM NFSE_REGRA_ISS"), 1);

    lida.Prioridade = 9;
    lida.ISSRetido = 1;
    repo.Atualizar(lida);
    EXPECT_EQ(Scalar("SELECT C_PRIORIDADE FROM NFSE_REGRA_ISS"), 9);
    EXPECT_EQ(Scalar("SELECT C_ISS_RETIDO FROM NFSE_REGRA_ISS"), 1);
    EXPECT_NE(Text("SELECT C_DT_ALTERACAO FROM NFSE_REGRA_ISS"), "<null>");

    // Returns the text of the exception, or an empty text when nothing is thrown, so a missing
    // exception also fails the comparison.
    auto mensagem = [](auto&& f) {
        try {
            f();
        } catch (const std::runtime_error& e) {
            return std::string(e.what());
        }
        return std::string();
    };
    TNFSeRegraISSDB semId = lida;
    semId.IdNFSeRegraISS = 0;
    // Breaks a second field on purpose: the expected message is about the missing id, so that
    // check has to run before validation.
    semId.MunicipioEmissor = 0;
    EXPECT_EQ(mensagem([&] { repo.Atualizar(semId); }), "Regra de ISS nao selecionada.");
    // The deletion has to come before the next two calls, which both need an id that no longer
    // exists.
    repo.Excluir(id);
    EXPECT_EQ(mensagem([&] { repo.Atualizar(lida); }), "Regra de ISS nao encontrada.");
    EXPECT_EQ(mensagem([&] { repo.Excluir(id); }), "Regra de ISS nao encontrada.");
    EXPECT_FALSE(repo.Obter(id, lida));
    // A failed read clears the record it was given, which until now held the deleted rule.
    EXPECT_EQ(lida.IdNFSeRegraISS, 0);
}

TEST_F(RulesRepoTest, ListingOrderAndFilter) {
    TNFSeRegraISSRepository repo(&db);
    const int a = repo.Inserir(RegraISS(1));
    const int b = repo.Inserir(RegraISS(5, 9001));
    TNFSeRegraISSDB outro = RegraISS(9);
    outro.MunicipioEmissor = 3550308;
    const int c = repo.Inserir(outro);
    // Zero lists the rules of all issuers. Between the two of kEmissor, priority 5 comes before 1,
    // although the latter was inserted first.
    const auto todas = repo.Listar(0);
    ASSERT_EQ(todas.size(), 3u);
    EXPECT_EQ(todas[0].IdNFSeRegraISS, c);
    EXPECT_EQ(todas[1].IdNFSeRegraISS, b);
    EXPECT_EQ(todas[1].ServicoDescricao, "Consultoria");
    EXPECT_EQ(todas[2].IdNFSeRegraISS, a);
    EXPECT_EQ(repo.Listar(kEmissor).size(), 2u);
}

// Each choice changes one part of the note so that the previous winner no longer matches and the
// next in rank shows. The deletions clear the first stage before the second begins.
TEST_F(RulesRepoTest, SelectionPrecedence) {
    TNFSeRegraISSRepository repo(&db);
    const TDateTime dia = EncodeDate(2026, 6, 15);
    // Gives the regimes 0, 3 and 4, so the rules for regime 3 below are candidates.
    const std::vector<int> lucro = ListaCandidatosPorIndicadores(false, false);

    // Priority beats specificity.
    const int geralP2 = repo.Inserir(RegraISS(2));
    const int exataP1 = repo.Inserir(RegraISS(1, 9001, kTomador, 2, 3));
    EXPECT_EQ(Escolhida(9001, kTomador, 2, lucro, dia), geralP2);
    repo.Excluir(geralP2);
    EXPECT_EQ(Escolhida(9001, kTomador, 2, lucro, dia), exataP1);
    repo.Excluir(exataP1);

    // Equal priority: service weighs more than taker municipality, which weighs more than taker
    // type, which weighs more than regime; the lowest id breaks the rest.
    const int porMunicipio = repo.Inserir(RegraISS(1, 0, kTomador, 2, 3));
    // Names a single key against the three of porMunicipio and was inserted later, and still wins:
    // the weight of the key decides, not how many are filled or which id is lower.
    const int porServico = repo.Inserir(RegraISS(1, 9001, 0, 0, 0));
    EXPECT_EQ(Escolhida(9001, kTomador, 2, lucro, dia), porServico);
    EXPECT_EQ(Escolhida(8, kTomador, 2, lucro, dia), porMunicipio);
    const int porTipo = repo.Inserir(RegraISS(1, 0, 0, 2, 0));
    const int porRegime = repo.Inserir(RegraISS(1, 0, 0, 0, 3));
    // Municipality 1 rules out porMunicipio and service 8 rules out porServico, leaving type
    // against regime. Taker type 1 in the next check rules out porTipo as well.
    EXPECT_EQ(Escolhida(8, 1, 2, lucro, dia), porTipo);
    EXPECT_EQ(Escolhida(8, 1, 1, lucro, dia), porRegime);
    const int qualquer = repo.Inserir(RegraISS(1));
    // With 0 as the only regime, porRegime no longer matches and the rule with no keys is left.
    EXPECT_EQ(Escolhida(8, 1, 1, {0}, dia), qualquer);
    // An empty regime list selects only the rules for any regime.
    EXPECT_EQ(Escolhida(8, 1, 1, {}, dia), qualquer);
}

TEST_F(RulesRepoTest, SelectionKeysAndValidity) {
    TNFSeRegraISSRepository repo(&db);
    const TDateTime dia = EncodeDate(2026, 6, 15);
    // Taker type 3 covers both 1 and 2 but not 4, as the next checks show. Regime 2 is in the list
    // for mei and missing from 0, 3, 4.
    TNFSeRegraISSDB pfpj = RegraISS(1, 0, 0, 3, 2);
    pfpj.DtFimVigencia = dia;  // ends on the note's day: applies
    const int id = repo.Inserir(pfpj);
    const auto mei = ListaCandidatosPorIndicadores(false, true);
    EXPECT_EQ(Escolhida(0, 0, 1, mei, dia), id);
    EXPECT_EQ(Escolhida(0, 0, 2, mei, dia), id);
    EXPECT_EQ(Escolhida(0, 0, 4, mei, dia), 0);
    EXPECT_EQ(Escolhida(0, 0, 1, ListaCandidatosPorIndicadores(false, false), dia), 0);
    EXPECT_EQ(Escolhida(0, 0, 1, mei, dia + 1), 0);

    TNFSeRegraISSDB futura = RegraISS(5, 0, 0, 0, 0);
    // Starts one day after the note. With priority 5 against 1 it would win if dates were looked
    // at after ranking, so validity has to filter first.
    futura.DtInicioVigencia = dia + 1;
    repo.Inserir(futura);
    EXPECT_EQ(Escolhida(0, 0, 1, mei, dia), id);

    TNFSeRegraISSDB r;
    // Filled beforehand so that the 0 expected below proves that a search without a result clears
    // the record.
    r.IdNFSeRegraISS = 99;
    EXPECT_FALSE(repo.ObterAplicavel(0, 0, 0, 1, mei, dia, r));
    EXPECT_EQ(r.IdNFSeRegraISS, 0);
}

// Takes the withholding rules through the same path as the ISS ones: save, select, refuse a
// duplicate, delete, and report a rule that is gone.
TEST_F(RulesRepoTest, WithholdingRoundTripAndSelection) {
    TNFSeRegraRetencaoRepository repo(&db);
    TNFSeRegraRetencaoDB r = TNFSeRegraRetencaoDB::Empty();
    r.MunicipioEmissor = kEmissor;
    r.DtInicioVigencia = EncodeDate(2026, 1, 1);
    r.ReterIRRF = true;
    r.AliquotaIRRF = Currency::FromDouble(1.5);
    r.AliquotaPIS = Currency::FromDouble(0.65);  // kept although not withheld
    r.TomadorTipo = 2;
    const int id = repo.Salvar(r);
    EXPECT_EQ(Scalar("SELECT C_RETER_IRRF FROM NFSE_REGRA_RETENCOES"), 1);
    EXPECT_EQ(Scalar("SELECT C_RETER_PIS FROM NFSE_REGRA_RETENCOES"), 0);
    TNFSeRegraRetencaoDB lida;
    // The rule names only the issuer and taker type 2, so this service and municipality match as
    // any. The same search with type 1 below finds nothing.
    ASSERT_TRUE(repo.ObterAplicavel(kEmissor, 9001, kTomador, 2, {0, 3, 4}, EncodeDate(2026, 3, 1), lida));
    EXPECT_EQ(lida.IdNFSeRegraRetencoes, id);
    EXPECT_TRUE(lida.ReterIRRF);
    EXPECT_FALSE(lida.ReterPIS);
    EXPECT_EQ(lida.AliquotaPIS, Currency::FromDouble(0.65));
    EXPECT_FALSE(repo.ObterAplicavel(kEmissor, 9001, kTomador, 1, {0, 3, 4}, EncodeDate(2026, 3, 1), lida));

    try {
        // The same record again, so all its keys repeat those of the saved rule.
        repo.Inserir(r);
        ADD_FAILURE() << "duplicate accepted";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Ja existe uma regra de retencao para o mesmo municipio, servico, municipio do "
                               "tomador, tipo de tomador e regime.");
    }
    repo.Excluir(id);
    EXPECT_THROW(repo.Excluir(id), std::runtime_error);
    // The id of the rule just deleted: the update gets past the check for a missing id and fails
    // because no such row exists.
    r.IdNFSeRegraRetencoes = id;
    try {
        repo.Atualizar(r);
        ADD_FAILURE();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Regra de retencao nao encontrada.");
    }
}

}  // namespace
}  // namespace talvane
