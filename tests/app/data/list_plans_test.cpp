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
    // Orders with a realistic history: most issued, some cancelled, some failed or never sent.
    void SeedHistory() {
        Exec("EXECUTE BLOCK AS DECLARE I INTEGER = 1; BEGIN WHILE (I <= 2000) DO BEGIN "
             "INSERT INTO OS_CABECALHO (ID_OS_CABECALHO, C_NRO_OS, C_NOME_TIPO_OS, C_DT_ABERTURA, "
             "C_LIQUIDO_SERVICOS, C_NOME_PARTICIPANTE, C_CNPJ_CPF) VALUES (:I, :I, 'SERVICO', "
             "DATEADD(:I / 10 DAY TO DATE '2020-01-01'), 100, 'Cliente ' || :I, '11222333000181'); "
             "IF (MOD(:I, 10) <> 0) THEN INSERT INTO NFSE_DOCUMENTO (ID_OS_CABECALHO, C_STATUS, C_NUMERO_NFSE, "
             "C_TOMADOR_NOME) VALUES (:I, CASE MOD(:I, 10) WHEN 1 THEN 'CANCELADA' WHEN 2 THEN 'ERRO' "
             "WHEN 3 THEN 'EMITINDO' ELSE 'AUTORIZADA' END, :I, 'Cliente ' || :I); "
             "I = I + 1; END END");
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

    // Every plan of the statements that `call` prepares, one per line.
    std::string PlansOf(const std::function<void()>& call) {
        std::string plans;
        db.SetPlanObserver([&](const std::string&, const std::string& plan) { plans += plan + "\n"; });
        call();
        db.SetPlanObserver(nullptr);
        return plans;
    }
};

TEST_F(ListPlansTest, ListsAndEmissionChecksReadThroughSelectiveIndexes) {
    struct Case {
        const char* name;
        std::function<void(DbConnection&)> call;
        std::vector<const char*> expected;  // plans that must be among those of the call
    };
    const Case cases[] = {
        {"orders eligible for emission",
         [](DbConnection& c) { TOSRepository(&c).ListarElegiveis("", 0); },
         {"(O ORDER IDX_OS_CABECALHO_ABERTURA_DESC)", "(D ORDER IDX_NFSE_DOC_OS_ID_DESC)"}},
        {"eligible orders searched",
         [](DbConnection& c) { TOSRepository(&c).ListarElegiveis("cliente 19", 0); },
         {"(O ORDER IDX_OS_CABECALHO_ABERTURA_DESC)"}},
        {"every order", [](DbConnection& c) { TOSRepository(&c).ListarTodas("", 0); },
         {"(O ORDER IDX_OS_CABECALHO_ABERTURA_DESC)", "(D ORDER IDX_NFSE_DOC_OS_ID_DESC)"}},
        {"issued documents", [](DbConnection& c) { TNFSeDocumentoRepository(&c).Listar("", 0); },
         {"(D ORDER IDX_NFSE_DOC_ID_DESC"}},
        {"issued documents searched by name",
         [](DbConnection& c) { TNFSeDocumentoRepository(&c).Listar("cliente", 0); },
         {"(D ORDER IDX_NFSE_DOC_ID_DESC"}},
        {"issued documents searched by number",
         [](DbConnection& c) { TNFSeDocumentoRepository(&c).Listar("123", 0); },
         {"(D ORDER IDX_NFSE_DOC_ID_DESC"}},
        {"order already authorised", [](DbConnection& c) { TOSRepository(&c).PossuiNFSeAutorizada(15); }, {}},
        {"attempt to reuse",
         [](DbConnection& c) {
             TNFSeDocumentoDB d;
             TNFSeDocumentoRepository(&c).CarregarUltimaTentativaReutilizavel(12, d);
         },
         {"ORDER IDX_NFSE_DOC_OS_ID_DESC"}},
    };
    // Fresh statistics (what a new database has) and statistics of a real history.
    for (const bool recomputed : {false, true}) {
        SCOPED_TRACE(recomputed ? "statistics recomputed" : "fresh statistics");
        if (recomputed) {
            SeedHistory();
            RecomputeStatistics();
        }
        for (const auto& c : cases) {
            const std::string plans = PlansOf([&] { c.call(db); });
            SCOPED_TRACE(std::string(c.name) + "\n" + plans);
            ASSERT_FALSE(plans.empty());
            for (const char* e : c.expected) EXPECT_NE(plans.find(e), std::string::npos) << e;
            // No table read whole, no list sorted whole.
            EXPECT_EQ(plans.find("NATURAL"), std::string::npos);
            EXPECT_EQ(plans.find("SORT"), std::string::npos);
            // An order's documents are found among that order's entries: never by walking every
            // document newest first, nor by ANDing a status index that selects most of the table.
            if (std::string(c.name).find("issued documents") == std::string::npos) {
                EXPECT_EQ(plans.find("IDX_NFSE_DOC_ID_DESC"), std::string::npos);
            }
            EXPECT_EQ(plans.find("STATUS"), std::string::npos);
        }
    }
}

}  // namespace
}  // namespace talvane
