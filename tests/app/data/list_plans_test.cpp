// The access plans of the lists and of the checks that every emission runs: each must read through
// a selective index and stop at its limit, whatever the history holds. The engine's plan of each
// statement the repositories prepare is taken as the statement is prepared.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "app/data/documento_repository.h"
#include "app/data/os_repository.h"
#include "tests/app/data/repo_fixture.h"

namespace talvane {
namespace {

class ListPlansTest : public testing::RepoTest {
protected:
    // Orders with a realistic history: most issued, some cancelled, some failed or never sent; their
    // name is in more rows than the search index counts before it calls a piece common.
    void SeedHistory() {
        Exec("EXECUTE BLOCK AS DECLARE I INTEGER = 1; BEGIN WHILE (I <= 2500) DO BEGIN "
             "INSERT INTO OS_CABECALHO (ID_OS_CABECALHO, C_NRO_OS, C_NOME_TIPO_OS, C_DT_ABERTURA, "
             "C_LIQUIDO_SERVICOS, C_NOME_PARTICIPANTE, C_CNPJ_CPF) VALUES (:I, :I, 'SERVICO', "
             "DATEADD(:I / 10 DAY TO DATE '2020-01-01'), 100, 'Cliente ' || :I, '11222333000181'); "
             "IF (MOD(:I, 10) <> 0) THEN INSERT INTO NFSE_DOCUMENTO (ID_OS_CABECALHO, C_STATUS, C_NUMERO_NFSE, "
             "C_TOMADOR_NOME) VALUES (:I, CASE MOD(:I, 10) WHEN 1 THEN 'CANCELADA' WHEN 2 THEN 'ERRO' "
             "WHEN 3 THEN 'EMITINDO' ELSE 'AUTORIZADA' END, :I, 'Cliente ' || :I); "
             "I = I + 1; END END");
        Exec("SET GENERATOR GEN_ID_OS_CABECALHO TO 2500");  // as the ERP numbers its orders
    }

    // What the optimizer knows once the history is there (a restore or a sweep recomputes it).
    void RecomputeStatistics() {
        std::vector<std::string> indexes;
        DbQuery q(db);
        q.SetSQL("SELECT RDB$INDEX_NAME FROM RDB$INDICES WHERE COALESCE(RDB$SYSTEM_FLAG, 0) = 0", false);
        for (q.Open(); !q.Eof(); q.Next()) indexes.push_back(q.Field(0).AsString());
        q.Close();
        for (const auto& i : indexes) Exec("SET STATISTICS INDEX " + i);
    }

    // The plan of each statement that `call` prepares.
    std::vector<std::string> PlansOf(const std::function<void()>& call) {
        std::vector<std::string> plans;
        db.SetPlanObserver([&](const std::string&, const std::string& plan) { plans.push_back(plan); });
        call();
        db.SetPlanObserver(nullptr);
        return plans;
    }
};

std::string Joined(const std::vector<std::string>& plans) {
    std::string r;
    for (const auto& p : plans) r += p + "\n";
    return r;
}

TEST_F(ListPlansTest, ListsAndEmissionChecksReadThroughSelectiveIndexes) {
    struct Case {
        const char* name;
        std::function<void(DbConnection&)> call;
        std::vector<const char*> expected;        // plans that must be among those of the call
        std::vector<const char*> expectedSeeded;  // the same, once the history is there
    };
    // What the search index gives the rows' keys by.
    const char* const kByIndex = "B INDEX (PK_NFSE_BUSCA_TRIGRAMA)";
    const Case cases[] = {
        {"orders eligible for emission",
         [](DbConnection& c) { TOSRepository(&c).ListarElegiveis("", 0); },
         {"(O ORDER IDX_OS_CABECALHO_ABERTURA_DESC)", "(D ORDER IDX_NFSE_DOC_OS_ID_DESC)"},
         {}},
        // A filter found in most orders is read in the list's order, which meets its matches early.
        {"eligible orders searched for a common text",
         [](DbConnection& c) { TOSRepository(&c).ListarElegiveis("cliente", 0); },
         {},
         {"(O ORDER IDX_OS_CABECALHO_ABERTURA_DESC)"}},
        // So is one found in too many orders for reading them through the index to pay (here
        // about one in two), though fewer than the index counts as common.
        {"eligible orders searched for a text in many orders",
         [](DbConnection& c) { TOSRepository(&c).ListarElegiveis("cliente 1", 0); },
         {},
         {"(O ORDER IDX_OS_CABECALHO_ABERTURA_DESC)"}},
        // One found in few orders (or none) reads just those, through the search index.
        {"eligible orders searched for a rare text",
         [](DbConnection& c) { TOSRepository(&c).ListarElegiveis("zzz", 0); },
         {kByIndex, "O INDEX (PK_OS_CABECALHO)"},
         {}},
        {"eligible orders searched by number",
         [](DbConnection& c) { TOSRepository(&c).ListarElegiveis("1234", 0); },
         {kByIndex, "O INDEX (PK_OS_CABECALHO)"},
         {}},
        // Shorter than a piece of the index: read in the list's order, up to the limit.
        {"eligible orders searched for two letters",
         [](DbConnection& c) { TOSRepository(&c).ListarElegiveis("zz", 0); },
         {"(O ORDER IDX_OS_CABECALHO_ABERTURA_DESC)"},
         {}},
        {"every order", [](DbConnection& c) { TOSRepository(&c).ListarTodas("", 0); },
         {"(O ORDER IDX_OS_CABECALHO_ABERTURA_DESC)", "(D ORDER IDX_NFSE_DOC_OS_ID_DESC)"},
         {}},
        {"every order searched for a rare text", [](DbConnection& c) { TOSRepository(&c).ListarTodas("zzz", 0); },
         {kByIndex, "O INDEX (PK_OS_CABECALHO)"},
         {}},
        {"issued documents", [](DbConnection& c) { TNFSeDocumentoRepository(&c).Listar("", 0); },
         {"(D ORDER IDX_NFSE_DOC_ID_DESC"},
         {}},
        {"issued documents searched by a common name",
         [](DbConnection& c) { TNFSeDocumentoRepository(&c).Listar("cliente", 0); },
         {},
         {"(D ORDER IDX_NFSE_DOC_ID_DESC"}},
        // The documents are indexed under their order: the orders that hold the text give their
        // documents by the order's index.
        {"issued documents searched for a rare text",
         [](DbConnection& c) { TNFSeDocumentoRepository(&c).Listar("zzz", 0); },
         {kByIndex, "D INDEX (IDX_NFSE_DOC_OS", "D INDEX (PK_NFSE_DOCUMENTO)"},
         {}},
        {"issued documents searched by number",
         [](DbConnection& c) { TNFSeDocumentoRepository(&c).Listar("123", 0); },
         {kByIndex, "D INDEX (PK_NFSE_DOCUMENTO)"},
         {}},
        {"order already authorised", [](DbConnection& c) { TOSRepository(&c).PossuiNFSeAutorizada(15); }, {}, {}},
        {"attempt to reuse",
         [](DbConnection& c) {
             TNFSeDocumentoDB d;
             TNFSeDocumentoRepository(&c).CarregarUltimaTentativaReutilizavel(12, d);
         },
         {"ORDER IDX_NFSE_DOC_OS_ID_DESC"},
         {}},
    };
    // Fresh statistics (what a new database has) and statistics of a real history.
    for (const bool seeded : {false, true}) {
        SCOPED_TRACE(seeded ? "statistics recomputed" : "fresh statistics");
        if (seeded) {
            SeedHistory();
            RecomputeStatistics();
        }
        for (const auto& c : cases) {
            const std::vector<std::string> plans = PlansOf([&] { c.call(db); });
            const std::string all = Joined(plans);
            SCOPED_TRACE(std::string(c.name) + "\n" + all);
            ASSERT_FALSE(plans.empty());
            for (const char* e : c.expected) EXPECT_NE(all.find(e), std::string::npos) << e;
            if (seeded) {
                for (const char* e : c.expectedSeeded) EXPECT_NE(all.find(e), std::string::npos) << e;
            }
            for (const auto& plan : plans) {
                // No table read whole (the one-row system table aside); nothing sorted but the
                // rows that the search index gave, which are few.
                std::string rest = plan;
                for (std::size_t p; (p = rest.find("RDB$DATABASE NATURAL")) != std::string::npos;)
                    rest.erase(p, 20);
                EXPECT_EQ(rest.find("NATURAL"), std::string::npos) << plan;
                if (plan.find("SORT") != std::string::npos) {
                    EXPECT_NE(plan.find(kByIndex), std::string::npos) << plan;
                }
            }
            // An order's documents are found among that order's entries: never by walking every
            // document newest first, nor by ANDing a status index that selects most of the table.
            if (std::string(c.name).find("issued documents") == std::string::npos) {
                EXPECT_EQ(all.find("IDX_NFSE_DOC_ID_DESC"), std::string::npos);
            }
            EXPECT_EQ(all.find("STATUS"), std::string::npos);
        }
    }
}

}  // namespace
}  // namespace talvane
