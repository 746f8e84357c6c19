// The access plans of the lists and of the checks that every emission runs: each must read through
// a selective index and stop at its limit, whatever the history holds. The engine's plan of each
// statement the repositories prepare is taken as the statement is prepared.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "app/data/documento_repository.h"
#include "app/data/os_repository.h"
#include "app/data/schema.h"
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
             "C_LIQUIDO_SERVICOS, C_NOME_PARTICIPANTE, C_CNPJ_CPF, ID_PARTICIPANTE) VALUES (:I, :I, 'SERVICO', "
             "DATEADD(:I / 10 DAY TO DATE '2020-01-01'), 100, 'Cliente ' || :I, '11222333000181', MOD(:I, 50) + 1); "
             "INSERT INTO OS_CP_SERVICOS (ID_OS_CP_SERVICOS, ID_OS_CABECALHO, ID_PARTICIPANTE, ID_OS_SERVICO, "
             "C_DESCRICAO) VALUES (:I, :I, MOD(:I, 50) + 1, 1, 'Manutencao'); "
             "IF (MOD(:I, 10) <> 0) THEN INSERT INTO NFSE_DOCUMENTO (ID_OS_CABECALHO, C_STATUS, C_NUMERO_NFSE, "
             "C_TOMADOR_NOME) VALUES (:I, CASE MOD(:I, 10) WHEN 1 THEN 'CANCELADA' WHEN 2 THEN 'ERRO' "
             "WHEN 3 THEN 'EMITINDO' ELSE 'AUTORIZADA' END, :I, 'Cliente ' || :I); "
             "I = I + 1; END END");
        Exec("SET GENERATOR GEN_ID_OS_CABECALHO TO 2500");  // as the ERP numbers its orders
        // And one emission cut short, which the start-up settlement has to ask about.
        Exec("INSERT INTO NFSE_DOCUMENTO (ID_OS_CABECALHO, C_STATUS, C_TOMADOR_NOME) VALUES (10, 'EMITINDO', 'Cliente 10')");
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
    // A search reads its piece's rows in the list's order: of every order, of the orders to issue,
    // and by the orders' newest documents.
    const char* const kWalkAll = "B ORDER IDX_NFSE_BUSCA_ABERTURA_DESC";
    const char* const kWalkEligible = "B ORDER IDX_NFSE_BUSCA_ELEGIVEL_DESC";
    const char* const kWalkDocuments = "B ORDER IDX_NFSE_BUSCA_DOC_DESC";
    // An order's documents, by the index of their foreign key.
    const char* const kDocumentsOfOrder = "D INDEX (FK_NFSE_DOCUMENTO_OS)";
    // The orders that await a note, in the list's order.
    const char* const kWaiting = "E ORDER IDX_NFSE_OS_PEND_ABERTURA_DESC";
    const Case cases[] = {
        {"orders eligible for emission",
         [](DbConnection& c) { TOSRepository(&c).ListarElegiveis("", 0); },
         {kWaiting, "O INDEX (PK_OS_CABECALHO)", "(D ORDER IDX_NFSE_DOC_OS_ID_DESC)"},
         {}},
        // A filter found in most orders reads the rows of its piece of the orders to issue, in the
        // list's order, and stops at the limit: so does one found in few orders or none, or one
        // found in many orders though in fewer than the counts call common; each is looked up by
        // its key.
        {"eligible orders searched for a common text",
         [](DbConnection& c) { TOSRepository(&c).ListarElegiveis("cliente", 0); },
         {kWalkEligible, "O INDEX (PK_OS_CABECALHO)"},
         {}},
        {"eligible orders searched for a text in many orders",
         [](DbConnection& c) { TOSRepository(&c).ListarElegiveis("cliente 1", 0); },
         {kWalkEligible, "O INDEX (PK_OS_CABECALHO)"},
         {}},
        {"eligible orders searched for a rare text",
         [](DbConnection& c) { TOSRepository(&c).ListarElegiveis("zzz", 0); },
         {kWalkEligible, "O INDEX (PK_OS_CABECALHO)"},
         {}},
        {"eligible orders searched by number",
         [](DbConnection& c) { TOSRepository(&c).ListarElegiveis("1234", 0); },
         {kWalkEligible, "O INDEX (PK_OS_CABECALHO)"},
         {}},
        // One or two characters are pieces of the index too.
        {"eligible orders searched for two letters found nowhere",
         [](DbConnection& c) { TOSRepository(&c).ListarElegiveis("zz", 0); },
         {kWalkEligible, "O INDEX (PK_OS_CABECALHO)"},
         {}},
        {"eligible orders searched for a letter in most orders",
         [](DbConnection& c) { TOSRepository(&c).ListarElegiveis("e", 0); },
         {kWalkEligible},
         {}},
        {"every order searched for a letter found nowhere",
         [](DbConnection& c) { TOSRepository(&c).ListarTodas("z", 0); },
         {kWalkAll, "O INDEX (PK_OS_CABECALHO)"},
         {}},
        {"every order searched for a common text",
         [](DbConnection& c) { TOSRepository(&c).ListarTodas("cliente 1", 0); },
         {kWalkAll, "O INDEX (PK_OS_CABECALHO)"},
         {}},
        {"issued documents searched for two letters found nowhere",
         [](DbConnection& c) { TNFSeDocumentoRepository(&c).Listar("zq", 0); },
         {kWalkDocuments, kDocumentsOfOrder},
         {}},
        {"every order", [](DbConnection& c) { TOSRepository(&c).ListarTodas("", 0); },
         {"(O ORDER IDX_OS_CABECALHO_ABERTURA_DESC)", "(D ORDER IDX_NFSE_DOC_OS_ID_DESC)"},
         {}},
        {"every order searched for a rare text", [](DbConnection& c) { TOSRepository(&c).ListarTodas("zzz", 0); },
         {kWalkAll, "O INDEX (PK_OS_CABECALHO)"},
         {}},
        {"issued documents", [](DbConnection& c) { TNFSeDocumentoRepository(&c).Listar("", 0); },
         {"(D ORDER IDX_NFSE_DOC_ID_DESC"},
         {}},
        // The documents are indexed under their order: the orders that hold the text give their
        // documents by the order's index, newest document first.
        {"issued documents searched by a common name",
         [](DbConnection& c) { TNFSeDocumentoRepository(&c).Listar("cliente", 0); },
         {kWalkDocuments, kDocumentsOfOrder},
         {}},
        {"issued documents searched for a rare text",
         [](DbConnection& c) { TNFSeDocumentoRepository(&c).Listar("zzz", 0); },
         {kWalkDocuments, kDocumentsOfOrder},
         {}},
        {"issued documents searched by number",
         [](DbConnection& c) { TNFSeDocumentoRepository(&c).Listar("123", 0); },
         {kWalkDocuments, kDocumentsOfOrder},
         {}},
        {"order already authorised", [](DbConnection& c) { TOSRepository(&c).PossuiNFSeAutorizada(15); }, {}, {}},
        // What an emission, an edit and the taxation suggestion read of the order.
        {"order's service lines", [](DbConnection& c) { TOSRepository(&c).CarregarServicos(12); },
         {"ORDER IDX_OS_CP_SERVICOS_OS"},
         {}},
        {"order's header", [](DbConnection& c) {
             TOSCabecalhoNFSe os;
             TOSRepository(&c).CarregarCabecalho(12, os);
         },
         {"O INDEX (PK_OS_CABECALHO)"},
         {}},
        {"taker's last phone", [](DbConnection& c) { TOSRepository(&c).UltimoFoneDoParticipante(7); },
         {"ORDER IDX_OS_CABECALHO_PART_DESC"},
         {}},
        {"order number taken", [](DbConnection& c) { TOSRepository(&c).NumeroExiste(1234); },
         {"INDEX (IDX_OS_CABECALHO_NRO)"},
         {}},
        // The start-up settlement reads the waiting orders that have an attempt to settle, once it
        // found any marked (none in a new database).
        {"orders to settle at start-up",
         [](DbConnection& c) { TNFSeDocumentoRepository(&c).ListarOrdensASeConciliar(); },
         {"(NFSE_OS_PENDENCIA INDEX (IDX_NFSE_OS_PEND_CONCILIAR))"},
         {"P ORDER IDX_NFSE_OS_PEND_CONCILIAR", "INDEX (FK_NFSE_DOCUMENTO_OS)"}},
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
                // page that a walk of the search index gave.
                std::string rest = plan;
                for (std::size_t p; (p = rest.find("RDB$DATABASE NATURAL")) != std::string::npos;)
                    rest.erase(p, 20);
                EXPECT_EQ(rest.find("NATURAL"), std::string::npos) << plan;
                // Nor a history walked in the order of its key, one row at a time.
                for (const char* walk : {"ORDER PK_OS_CABECALHO", "ORDER PK_OS_CP_SERVICOS", "ORDER PK_NFSE_DOCUMENTO",
                                         "ORDER PK_NFSE_EVENTO", "ORDER PK_ID_PARTICIPANTE"})
                    EXPECT_EQ(rest.find(walk), std::string::npos) << plan;
                if (plan.find("SORT") != std::string::npos) {
                    EXPECT_TRUE(plan.find(kWalkAll) != std::string::npos ||
                                plan.find(kWalkEligible) != std::string::npos ||
                                plan.find(kWalkDocuments) != std::string::npos)
                        << plan;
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

// Every column that refers to another row (by its key, ID_...) leads an index of its table, so that
// a row's dependents are found, and checked, without reading the table whole.
TEST_F(ListPlansTest, EveryReferenceLeadsAnIndexOfItsTable) {
    // Read by other columns only, or a handful of rows that are read whole anyway.
    const std::map<std::string, const char*> apart = {
        {"NFSE_CONFIG.ID_CAIXA", "one row per station"},
        {"NFSE_REGRA_ISS.ID_OS_SERVICOS", "a few rules, read by municipality"},
        {"NFSE_REGRA_RETENCOES.ID_OS_SERVICOS", "a few rules, read by municipality"},
    };
    int checked = 0;
    for (const TTabelaDef& t : TabelasSchema()) {
        for (const TColunaDef& col : t.Colunas) {
            if (std::strncmp(col.Nome, "ID_", 3) != 0) continue;
            const std::string name = std::string(t.Nome) + "." + col.Nome;
            if (apart.count(name)) continue;
            ++checked;
            EXPECT_GE(Scalar(std::string("SELECT COUNT(*) FROM RDB$INDICES I JOIN RDB$INDEX_SEGMENTS S ON "
                                         "S.RDB$INDEX_NAME = I.RDB$INDEX_NAME WHERE I.RDB$RELATION_NAME = '") +
                             t.Nome + "' AND S.RDB$FIELD_NAME = '" + col.Nome + "' AND S.RDB$FIELD_POSITION = 0"),
                      1)
                << name;
        }
    }
    EXPECT_GT(checked, 20);
}

}  // namespace
}  // namespace talvane
