/*
 * Exercises the storage of correlation tables through the repository and raw SQL side by side.
 * Item normalisation needs no database; the other tests get theirs from the fixture and hand it to
 * the repository by pointer. Rows are saved through the repository, then counted with SQL or read
 * back, so a save that merely adds rows is caught. The search checks run on the four rows left by
 * the last replacement.
 */
#include <gtest/gtest.h>

#include "sheets/correlation_repository.h"
#include "tests/app/data/repo_fixture.h"

namespace talvane {
namespace {

using CorrelationRepoTest = testing::RepoTest;

// The item is kept as given, not normalised, so tests can mix "1.07" and "01.07". DescItem is
// built from the same text: "17.01" gives "Item 17.01".
TNFSeClassTribRow Row(const char* item, const char* nbs, const char* desc, const char* cct) {
    TNFSeClassTribRow r;
    r.ItemLC116 = item;
    r.DescItem = "Item " + std::string(item);
    r.NBS = nbs;
    r.DescNBS = desc;
    r.PSOnerosa = "S";
    r.AdqExterior = "N";
    r.CIndOp = "100301";
    r.LocalIncidencia = "Prestador";
    r.CClassTrib = cct;
    r.NomeCClassTrib = "Tributação integral";
    return r;
}

// Three digits gain a leading zero ("107" becomes "01.07") and six lose their last two ("010700"
// becomes "01.07"). Five digits, one digit, letters or nothing give an empty string.
TEST(CorrelationItemTest, NormalisesServiceListItems) {
    const std::pair<const char*, const char*> cases[] = {
        {"1.07", "01.07"}, {"010700", "01.07"}, {"107", "01.07"}, {"01.07", "01.07"}, {"17.01", "17.01"},
        {"12345", ""},     {"7", ""},           {"", ""},         {"ab", ""},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(TNFSeTabelaCorrelacaoRepository::NormalizarItemLC116(in), out) << in;
}

TEST_F(CorrelationRepoTest, MetaIsOneRow) {
    TNFSeTabelaCorrelacaoRepository repo(&db);
    TNFSeCorrelacaoMeta m;
    EXPECT_FALSE(repo.CarregarMeta(m));
    m.DataImportacao = EncodeDateTime(2026, 2, 3, 4, 5, 6, 0);
    m.UrlIndOp = "https://portal/anexo7.xlsx";
    m.UrlClassTrib = "https://portal/anexo8.xlsx";
    m.QtdIndOp = 12;
    m.QtdClassTrib = 900;
    repo.SalvarMeta(m);
    // Only this count changes between the saves, so reading back 13 with one row in the table
    // shows that the second save overwrote the first.
    m.QtdIndOp = 13;
    repo.SalvarMeta(m);
    EXPECT_EQ(Scalar("SELECT COUNT(*) FROM NFSE_TAB_CORRELACAO_META"), 1);
    EXPECT_EQ(Scalar("SELECT ID_META FROM NFSE_TAB_CORRELACAO_META"), 1);
    TNFSeCorrelacaoMeta back;
    ASSERT_TRUE(repo.CarregarMeta(back));
    EXPECT_EQ(back.DataImportacao, m.DataImportacao);
    EXPECT_EQ(back.UrlIndOp, m.UrlIndOp);
    EXPECT_EQ(back.UrlClassTrib, m.UrlClassTrib);
    EXPECT_EQ(back.QtdIndOp, 13);
    EXPECT_EQ(back.QtdClassTrib, 900);
}

TEST_F(CorrelationRepoTest, ReplaceAndSearch) {
    TNFSeTabelaCorrelacaoRepository repo(&db);
    std::vector<TNFSeIndOpRow> ind(2);
    ind[0].CIndOp = "100301";
    ind[0].TipoOperacao = "Fornecimento";
    ind[1].CIndOp = "100302";
    repo.SubstituirIndOp(ind);
    // The second call leaves out 100301, which must vanish: a replacement drops earlier rows
    // instead of merging.
    repo.SubstituirIndOp({ind[1]});
    EXPECT_EQ(Text("SELECT LIST(C_CINDOP) FROM NFSE_TAB_INDOP"), "100302");

    repo.SubstituirClassTrib({Row("1.07", "1.0107.10.00", "Suporte técnico", "000001")});
    repo.SubstituirClassTrib({
        Row("01.07", "1.0107.20.00", "Suporte técnico em informática", "000001"),
        Row("1.07", "1.0107.10.00", "Suporte remoto", "200028"),
        Row("17.01", "1.1701.00.00", "Assessoria", "000001"),
        Row("01.01", "1.0101.00.00", "Análise e desenvolvimento", "000001"),
    });
    EXPECT_EQ(Scalar("SELECT COUNT(*) FROM NFSE_TAB_CLASSTRIB"), 4);

    auto nbsOf = [](const std::vector<TNFSeClassTribRow>& rows) {
        std::vector<std::string> r;
        for (const auto& x : rows) r.push_back(x.NBS);
        return r;
    };
    // No filter and no item: the first rows by item, then NBS.
    EXPECT_EQ(nbsOf(repo.Buscar("", 2, "")), (std::vector<std::string>{"1.0101.00.00", "1.0107.20.00"}));
    // The item filter finds both spellings. 1.0107.20.00 comes first despite its higher NBS, which
    // fits ordering by the item text as given: "01.07" sorts before "1.07".
    EXPECT_EQ(nbsOf(repo.Buscar("", 10, "010700")), (std::vector<std::string>{"1.0107.20.00", "1.0107.10.00"}));
    // Neither case nor accents count in the match.
    EXPECT_EQ(nbsOf(repo.Buscar("SUPORTE TECNICO", 10, "")), (std::vector<std::string>{"1.0107.20.00"}));
    EXPECT_EQ(nbsOf(repo.Buscar("200028", 10, "1.07")), (std::vector<std::string>{"1.0107.10.00"}));
    // "7" normalises to an empty string, so the search runs unrestricted by item.
    EXPECT_EQ(nbsOf(repo.Buscar("1701", 10, "7")), (std::vector<std::string>{"1.1701.00.00"}));  // no item rule
    // The percent sign is matched literally; as an SQL wildcard it would return all four rows.
    EXPECT_TRUE(repo.Buscar("%", 10, "").empty());
    EXPECT_TRUE(repo.Buscar("", 0, "").empty());
    EXPECT_TRUE(repo.Buscar("", -3, "").empty());
    EXPECT_EQ(repo.Buscar(std::string(250, 'x'), 5, "").size(), 0u);
    const auto full = repo.Buscar("Assessoria", 5, "");
    ASSERT_EQ(full.size(), 1u);
    EXPECT_EQ(full[0].ItemLC116, "17.01");
    EXPECT_EQ(full[0].DescItem, "Item 17.01");
    EXPECT_EQ(full[0].NomeCClassTrib, "Tributação integral");
    EXPECT_EQ(full[0].PSOnerosa, "S");
    EXPECT_EQ(full[0].CIndOp, "100301");

    auto tooLong = Row("1.07", "x", "y", "z");
    tooLong.PSOnerosa = "SS";
    EXPECT_ANY_THROW(repo.SubstituirClassTrib({tooLong}));
}

}  // namespace
}  // namespace talvane
