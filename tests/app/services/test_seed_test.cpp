/*
 * Checks the routine that seeds a test service order, together with the configuration, catalogue
 * service and order line it needs. Order number 900001 is the key: when an order with it exists,
 * its id is returned and no service or line is added. The tests compare row counts before and
 * after, and check who ends the transaction: the routine finishes one it opened itself and leaves
 * a caller's open.
 */
#include "app/services/test_seed.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "tests/app/data/repo_fixture.h"

namespace talvane {
namespace {

class TestSeedTest : public testing::RepoTest {
protected:
    // The table name is joined into the SQL as is, so pass only fixed names.
    std::int64_t Count(const char* table) { return Scalar(std::string("SELECT COUNT(*) FROM ") + table); }
};

TEST_F(TestSeedTest, MissingConnectionIsRefused) {
    try {
        // Without an exception the next line fails the test, so a silent return cannot pass.
        CriarOSTeste(nullptr);
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ("Conexao FireDAC nao informada.", e.what());
    }
}

TEST_F(TestSeedTest, CreatesConfigurationAndOrderOnceAndReturnsTheSameIdAfterwards) {
    // The catalogue is not empty at the start, so later checks use this count plus one instead of
    // a fixed number.
    const std::int64_t catalogo = Count("OS_SERVICOS");  // the migrations' sample catalogue
    const int id = CriarOSTeste(&db);
    EXPECT_GT(id, 0);
    // The routine opened its own transaction here and must have closed it before returning.
    EXPECT_FALSE(db.Transaction().Active());
    EXPECT_EQ(1, Count("NFSE_CONFIG"));
    EXPECT_EQ(catalogo + 1, Count("OS_SERVICOS"));
    EXPECT_EQ(1, Count("OS_CABECALHO"));
    EXPECT_EQ(1, Count("OS_CP_SERVICOS"));

    EXPECT_EQ("S", Text("SELECT C_ATIVO FROM NFSE_CONFIG"));
    EXPECT_EQ(2, Scalar("SELECT C_AMBIENTE FROM NFSE_CONFIG"));
    EXPECT_EQ("PADRAO_NACIONAL|1.01|1|115013000|010701|N|N",
              Text("SELECT C_PADRAO || '|' || C_VERSAO_DF || '|' || C_SERIE_RPS || '|' || C_CODIGO_SERVICO_PADRAO "
                   "|| '|' || C_ITEM_LISTA_SERVICO || '|' || C_OPTANTE_SIMPLES || '|' || C_ISS_RETIDO FROM NFSE_CONFIG"));
    EXPECT_EQ(0, Scalar("SELECT C_ULTIMO_RPS + C_ULTIMO_LOTE FROM NFSE_CONFIG"));
    EXPECT_EQ(30000, Scalar("SELECT C_TIMEOUT FROM NFSE_CONFIG"));
    // Scaling to an integer avoids comparing decimals: a rate of 2 becomes 20000, and below a
    // total of 250.00 becomes 25000.
    EXPECT_EQ(20000, Scalar("SELECT CAST(C_ALIQUOTA_ISS * 10000 AS INTEGER) FROM NFSE_CONFIG"));

    EXPECT_EQ(900001, Scalar("SELECT C_NRO_OS FROM OS_CABECALHO WHERE ID_OS_CABECALHO = " + std::to_string(id)));
    EXPECT_EQ("A|SERVICO|OS de teste para emissao de NFS-e",
              Text("SELECT C_SITUACAO || '|' || C_NOME_TIPO_OS || '|' || C_OBS FROM OS_CABECALHO"));
    EXPECT_EQ(25000, Scalar("SELECT CAST(C_LIQUIDO_SERVICOS * 100 AS INTEGER) FROM OS_CABECALHO"));
    EXPECT_EQ(0, Scalar("SELECT ID_PARTICIPANTE FROM OS_CABECALHO"));
    EXPECT_EQ(1, Scalar("SELECT COUNT(*) FROM OS_CABECALHO WHERE C_DT_ABERTURA = CURRENT_DATE"));
    EXPECT_EQ(id, Scalar("SELECT ID_OS_CABECALHO FROM OS_CP_SERVICOS"));
    // The join goes through the order line, so it also proves that the line points to the service
    // just created.
    EXPECT_EQ("SUPORTE TECNICO EM SISTEMAS|S|115013000|010701|250.00",
              Text("SELECT S.C_DESCRICAO || '|' || S.C_NFSE_ATIVO || '|' || S.C_NFSE_CODIGO_SERVICO || '|' || "
                   "S.C_NFSE_ITEM_LISTA_SERVICO || '|' || S.C_VALOR FROM OS_SERVICOS S "
                   "JOIN OS_CP_SERVICOS L ON L.ID_OS_SERVICO = S.ID_OS_SERVICOS"));

    // The second call finds the order by its number and must add nothing to any of the four
    // tables.
    EXPECT_EQ(id, CriarOSTeste(&db));
    EXPECT_EQ(1, Count("NFSE_CONFIG"));
    EXPECT_EQ(catalogo + 1, Count("OS_SERVICOS"));
    EXPECT_EQ(1, Count("OS_CABECALHO"));
    EXPECT_EQ(1, Count("OS_CP_SERVICOS"));
}

// An existing active configuration and a hand-made order with the key number are both left as they
// are. The order gets no service line, even though it has none.
TEST_F(TestSeedTest, ActiveConfigurationAndHandMadeOrderAreKept) {
    const std::int64_t catalogo = Count("OS_SERVICOS");
    Exec("INSERT INTO NFSE_CONFIG (ID_NFSE_CONFIG, C_ATIVO, C_AMBIENTE, C_SERIE_RPS) VALUES (7, 'S', 1, '9')");
    Exec("INSERT INTO OS_CABECALHO (ID_OS_CABECALHO, C_NRO_OS, C_NOME_PARTICIPANTE) VALUES (55, 900001, 'FEITA A MAO')");
    EXPECT_EQ(55, CriarOSTeste(&db));
    EXPECT_EQ(1, Count("NFSE_CONFIG"));
    EXPECT_EQ(catalogo, Count("OS_SERVICOS"));
    EXPECT_EQ(0, Count("OS_CP_SERVICOS"));
    EXPECT_EQ("FEITA A MAO", Text("SELECT C_NOME_PARTICIPANTE FROM OS_CABECALHO"));
}

// Only an active configuration counts as present. The inactive one stays, and a second, active row
// is added even though the order already exists.
TEST_F(TestSeedTest, InactiveConfigurationOnlyGetsAnActiveOneBeside) {
    Exec("INSERT INTO NFSE_CONFIG (ID_NFSE_CONFIG, C_ATIVO, C_AMBIENTE) VALUES (7, 'N', 1)");
    Exec("INSERT INTO OS_CABECALHO (ID_OS_CABECALHO, C_NRO_OS) VALUES (55, 900001)");
    EXPECT_EQ(55, CriarOSTeste(&db));
    EXPECT_EQ(1, Scalar("SELECT COUNT(*) FROM NFSE_CONFIG WHERE C_ATIVO = 'S'"));
    EXPECT_EQ(2, Count("NFSE_CONFIG"));
}

// With a transaction already open, the routine works inside it, so the caller's rollback must
// remove both the order and the configuration.
TEST_F(TestSeedTest, CallersTransactionIsNeitherCommittedNorRolledBack) {
    db.Transaction().StartTransaction();
    const int id = CriarOSTeste(&db);
    ASSERT_TRUE(db.Transaction().Active());
    EXPECT_EQ(1, Count("OS_CABECALHO"));
    db.Transaction().Rollback();
    EXPECT_EQ(0, Count("OS_CABECALHO"));
    EXPECT_EQ(0, Count("NFSE_CONFIG"));
    EXPECT_GT(id, 0);
}

TEST_F(TestSeedTest, FailureRollsBackOwnTransaction) {
    // A header row holding the id the generator hands out next makes the header insert fail after
    // the configuration and the catalogue service were written.
    const std::int64_t catalogo = Count("OS_SERVICOS");
    // A step of 0 reads the generator without advancing it; if it stands at 40, the next id handed
    // out is 41.
    const std::int64_t proximo = Scalar("SELECT GEN_ID(GEN_ID_OS_CABECALHO, 0) + 1 FROM RDB$DATABASE");
    // The order number is 1, not 900001, so the routine does not take this row for its own and
    // goes on to insert.
    Exec("INSERT INTO OS_CABECALHO (ID_OS_CABECALHO, C_NRO_OS) VALUES (" + std::to_string(proximo) + ", 1)");
    EXPECT_ANY_THROW(CriarOSTeste(&db));
    EXPECT_FALSE(db.Transaction().Active());
    EXPECT_EQ(0, Count("NFSE_CONFIG"));
    EXPECT_EQ(catalogo, Count("OS_SERVICOS"));
    // The one order left is the blocking row inserted above; the configuration and the service
    // written before the failure are gone.
    EXPECT_EQ(1, Count("OS_CABECALHO"));
}

}  // namespace
}  // namespace talvane
