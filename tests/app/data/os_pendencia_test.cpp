// The rows of the orders that await a note, which the database's triggers keep from the orders and
// their documents (whoever writes them): after every kind of write they are exactly what the
// orders and documents say, as a query over the whole history would find them.
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>

#include "app/data/documento_repository.h"
#include "app/data/os_repository.h"
#include "tests/app/data/repo_fixture.h"

namespace talvane {
namespace {

// The base class keeps Exec protected, and the using line makes it public. The step lambdas below
// are not members of this class and reach the fixture through an OsPendenciaTest reference, so
// they could not call it otherwise. Inserir and Documento are public for the same reason.
class OsPendenciaTest : public testing::RepoTest {
public:
    using RepoTest::Exec;

protected:
    // Collects the first column of a query into a set, so neither row order nor duplicates affect
    // a comparison.
    std::set<int> Ids(const std::string& sql) {
        std::set<int> r;
        DbQuery q(db);
        q.SetSQL(sql, false);
        for (q.Open(); !q.Eof(); q.Next()) r.insert(q.Field(0).AsInteger());
        return r;
    }
    // The orders to issue and to settle as the whole history says, and as the rows say.
    void ExpectRowsAsTheHistorySays() {
        // The net value wins whenever it is not null, and the total counts only in its absence: a
        // net of 0 with a total of 100 is not to be issued. A document in ERRO does not block the
        // order, while one cancelled does.
        EXPECT_EQ(Ids("SELECT O.ID_OS_CABECALHO FROM OS_CABECALHO O WHERE COALESCE(O.C_LIQUIDO_SERVICOS, "
                      "O.C_TOTAL_SERVICOS, 0) > 0 AND NOT EXISTS (SELECT 1 FROM NFSE_DOCUMENTO D WHERE "
                      "D.ID_OS_CABECALHO = O.ID_OS_CABECALHO AND D.C_STATUS IN ('AUTORIZADA', 'EMITINDO', "
                      "'CANCELADA'))"),
                  Ids("SELECT ID_OS_CABECALHO FROM NFSE_OS_PENDENCIA WHERE C_ELEGIVEL = 'S'"));
        // An error without a code becomes '' through COALESCE and so still counts as unsettled; a
        // bare NOT IN on null would drop it. With code E0001 the order stays to settle, with
        // VALIDACAO it does not. An authorised or cancelled document on the same order settles its
        // older attempts too.
        EXPECT_EQ(Ids("SELECT DISTINCT ID_OS_CABECALHO FROM NFSE_DOCUMENTO WHERE COALESCE(C_NUMERO_NFSE, '') = '' "
                      "AND COALESCE(C_CHAVE_NFSE, '') = '' AND (C_STATUS = 'EMITINDO' OR (C_STATUS = 'ERRO' AND "
                      "COALESCE(C_CODIGO_ERRO, '') NOT IN ('EMISSAO_NAO_CONFIRMADA', 'VALIDACAO', "
                      "'DPS_NAO_GUARDADA', 'DPS_NAO_ENCONTRADA'))) AND NOT EXISTS (SELECT 1 FROM NFSE_DOCUMENTO A "
                      "WHERE A.ID_OS_CABECALHO = NFSE_DOCUMENTO.ID_OS_CABECALHO AND A.C_STATUS IN "
                      "('AUTORIZADA', 'CANCELADA'))"),
                  Ids("SELECT ID_OS_CABECALHO FROM NFSE_OS_PENDENCIA WHERE C_CONCILIAR = 'S'"));
        // No row for an order that awaits nothing; each row in step with its order.
        EXPECT_EQ(Scalar("SELECT COUNT(*) FROM NFSE_OS_PENDENCIA WHERE C_ELEGIVEL = 'N' AND C_CONCILIAR = 'N'"), 0);
        // IS DISTINCT FROM treats two nulls as equal and a null against a value as different. With
        // <> such a mismatch would yield null and go uncounted.
        EXPECT_EQ(Scalar("SELECT COUNT(*) FROM NFSE_OS_PENDENCIA P JOIN OS_CABECALHO O ON O.ID_OS_CABECALHO = "
                         "P.ID_OS_CABECALHO WHERE P.C_DT_ABERTURA IS DISTINCT FROM O.C_DT_ABERTURA OR "
                         "P.C_NRO_OS IS DISTINCT FROM O.C_NRO_OS"),
                  0);
    }
public:
    // Takes the value in whole units and scales it to four decimal places: 100 becomes the raw
    // 1000000. The tests ignore the returned value and find orders by number.
    int Inserir(int numero, int valor) {
        TOSGravacaoDB g;
        g.NumeroOS = numero;
        g.TomadorNome = "Cliente " + std::to_string(numero);
        g.ServicoDescricao = "Manutencao";
        g.ValorServico = Currency::FromRaw(valor * 10000LL);
        return TOSRepository(&db).Inserir(g);
    }
    // A document of the order of that number.
    void Documento(int os, const char* status, const char* numero = nullptr, const char* codigo = nullptr) {
        DbQuery q(db);
        // The order is given by its number and the subselect turns that into its id. The number
        // must belong to exactly one order at that moment: two matches make the statement fail,
        // and after a renumbering the new number has to be used.
        q.SetSQL("INSERT INTO NFSE_DOCUMENTO (ID_OS_CABECALHO, C_STATUS, C_NUMERO_NFSE, C_CODIGO_ERRO) "
                 "VALUES ((SELECT ID_OS_CABECALHO FROM OS_CABECALHO WHERE C_NRO_OS = :OS), :S, :N, :C)");
        q.Param("OS").SetInteger(os);
        q.Param("S").SetString(status);
        if (numero) q.Param("N").SetString(numero);
        if (codigo) q.Param("C").SetString(codigo);
        q.ExecSQL();
    }
};

// The steps build on each other: each starts from the orders and documents the previous ones left,
// so moving or removing one changes what the later ones should expect.
TEST_F(OsPendenciaTest, RowsFollowEveryWriteOfOrdersAndDocuments) {
    const struct Step {
        const char* what;
        std::function<void(OsPendenciaTest&)> run;
        std::set<int> toIssue;   // by order number
        std::set<int> toSettle;
    } steps[] = {
        {"orders made, one without value",
         [](OsPendenciaTest& t) {
             // Order 3 has value 0, so it is missing from the expected set until a later step
             // gives it a value.
             t.Inserir(1, 100);
             t.Inserir(2, 100);
             t.Inserir(3, 0);
             t.Inserir(4, 100);
         },
         {1, 2, 4}, {}},
        {"an emission in flight", [](OsPendenciaTest& t) { t.Documento(1, "EMITINDO"); }, {2, 4}, {1}},
        {"refused by the environment", [](OsPendenciaTest& t) {
             // Order 1 is now in both sets: an error no longer blocks issuing, yet E0001 is not
             // among the codes that count as settled.
             t.Exec("UPDATE NFSE_DOCUMENTO SET C_STATUS = 'ERRO', C_CODIGO_ERRO = 'E0001' WHERE "
                    "ID_OS_CABECALHO = (SELECT ID_OS_CABECALHO FROM OS_CABECALHO WHERE C_NRO_OS = 1)");
         },
         {1, 2, 4}, {1}},
        {"refused by our own checks", [](OsPendenciaTest& t) { t.Documento(2, "ERRO", nullptr, "VALIDACAO"); },
         {1, 2, 4}, {1}},
        {"authorised at last", [](OsPendenciaTest& t) { t.Documento(1, "AUTORIZADA", "77"); }, {2, 4}, {}},
        {"the authorised note cancelled", [](OsPendenciaTest& t) {
             // Order 1 still has its older E0001 document. The cancelled one must keep the order
             // from returning to either set.
             t.Exec("UPDATE NFSE_DOCUMENTO SET C_STATUS = 'CANCELADA' WHERE C_NUMERO_NFSE = '77'");
         },
         {2, 4}, {}},
        {"the ERP gives a value, moves and renumbers orders", [](OsPendenciaTest& t) {
             // A net value of 50 is enough to bring order 3 in, although it was created with 0.
             t.Exec("UPDATE OS_CABECALHO SET C_LIQUIDO_SERVICOS = 50 WHERE C_NRO_OS = 3");
             // Date and number change in one statement, and the row holds copies of both. The
             // expected set names 40, and the comparison with the order catches a stale date.
             t.Exec("UPDATE OS_CABECALHO SET C_DT_ABERTURA = DATE '2021-05-01', C_NRO_OS = 40 WHERE C_NRO_OS = 4");
         },
         {2, 3, 40}, {}},
        {"a document removed", [](OsPendenciaTest& t) {
             // Insert and delete happen within one step, so only the state after the delete is
             // checked. The status filter on the delete spares the VALIDACAO document that order 2
             // already has.
             t.Documento(2, "EMITINDO");
             t.Exec("DELETE FROM NFSE_DOCUMENTO WHERE ID_OS_CABECALHO = (SELECT ID_OS_CABECALHO FROM OS_CABECALHO "
                    "WHERE C_NRO_OS = 2) AND C_STATUS = 'EMITINDO'");
         },
         {2, 3, 40}, {}},
        {"an order's value taken away, an order removed", [](OsPendenciaTest& t) {
             t.Exec("UPDATE OS_CABECALHO SET C_LIQUIDO_SERVICOS = 0, C_TOTAL_SERVICOS = 0 WHERE C_NRO_OS = 3");
             // The service lines are found through the order's number, so they have to go while
             // the order still exists.
             t.Exec("DELETE FROM OS_CP_SERVICOS WHERE ID_OS_CABECALHO = (SELECT ID_OS_CABECALHO FROM OS_CABECALHO "
                    "WHERE C_NRO_OS = 40)");
             // This order has no documents, so its row must vanish because of the order's own
             // deletion.
             t.Exec("DELETE FROM OS_CABECALHO WHERE C_NRO_OS = 40");
         },
         {2}, {}},
    };
    // Reads the order number held in the row itself rather than joining the order, so a missed
    // renumbering shows. The flag is a column name, which SQL cannot take as a parameter, hence
    // the concatenation.
    auto numbers = [&](const char* flag) {
        return Ids(std::string("SELECT C_NRO_OS FROM NFSE_OS_PENDENCIA WHERE ") + flag + " = 'S'");
    };
    for (const auto& s : steps) {
        // Puts the step's label on each failure below, including those raised inside the helper.
        SCOPED_TRACE(s.what);
        s.run(*this);
        // The literal sets would catch a mistake that the triggers and the history queries had in
        // common, which comparing those two alone would miss.
        EXPECT_EQ(numbers("C_ELEGIVEL"), s.toIssue);
        EXPECT_EQ(numbers("C_CONCILIAR"), s.toSettle);
        ExpectRowsAsTheHistorySays();
    }
    // What the repositories read through them.
    std::set<int> listed;
    for (const auto& o : TOSRepository(&db).ListarElegiveis("", 0)) listed.insert(o.NumeroOS);
    // Order 1 was cancelled, 3 lost its value and 40 was deleted, which leaves 2.
    EXPECT_EQ(listed, std::set<int>{2});
}

// A database that had orders and documents before the rows existed gets them from its history.
TEST_F(OsPendenciaTest, HistoryWrittenBeforeTheRowsIsTakenIn) {
    Inserir(1, 100);
    Inserir(2, 100);
    Inserir(3, 100);
    Documento(2, "AUTORIZADA", "5");
    Documento(3, "EMITINDO");
    Exec("DELETE FROM NFSE_OS_PENDENCIA");
    // Forgetting version 35 makes the next run apply it again, this time over existing orders and
    // documents. That migration therefore has to work on a schema that is already complete.
    Exec("DELETE FROM KELD_DB_MIGRATION WHERE VERSION = 35");
    ExecutarMigracoes(&db);
    ExpectRowsAsTheHistorySays();
    // Order 1 is to issue and order 3 to settle; order 2 is authorised and gets no row.
    EXPECT_EQ(Scalar("SELECT COUNT(*) FROM NFSE_OS_PENDENCIA"), 2);
}

}  // namespace
}  // namespace talvane
