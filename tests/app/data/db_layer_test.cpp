/*
 * Exercises the database layer against a real embedded Firebird database, apart from two tests
 * that check pure text functions. Each fixture test gets its own temporary folder, a new database
 * file and a table T with a column for each value type under test, so tests share no rows. Values
 * go in through named parameters of DbQuery and come back through its typed fields. DbConnection
 * supplies the transaction, the store of prepared statements and the hook for programmed failures.
 * Outside an explicit transaction each statement commits on its own, and many expected counts rest
 * on that.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "app/data/db_query.h"
#include "app/data/repository_base.h"
#include "tests/app/data/db_fixture.h"

namespace talvane {
namespace {

using testing::TempFolder;

// Each named marker becomes one "?" and its name is recorded in upper case. Text inside quotes and
// comments, and a CREATE TRIGGER body, must pass through untouched, because a colon there is not a
// client parameter.
TEST(SqlParamsTest, RewritesNamesOutsideLiteralsCommentsAndPsqlBodies) {
    // The names are listed in marker order and repeated for each use, since every "?" is a
    // position of its own: ":V ... :v" gives V twice.
    struct Case {
        const char* sql;
        const char* text;
        std::vector<std::string> names;
    };
    const Case cases[] = {
        {"select * from t where a = :A and b = :b_2", "select * from t where a = ? and b = ?", {"A", "B_2"}},
        {"update t set x = :V where y = :v", "update t set x = ? where y = ?", {"V", "V"}},
        {"select ':X', \":Y\" from t -- :Z\n where a = :A /* :W */",
         "select ':X', \":Y\" from t -- :Z\n where a = ? /* :W */", {"A"}},
        {"select 'it''s :X' from t where a=:A", "select 'it''s :X' from t where a=?", {"A"}},
        {"select a from t where b = ':'", "select a from t where b = ':'", {}},
        {"EXECUTE BLOCK (P VARCHAR(10) = :P, Q INTEGER = :Q) AS DECLARE X INTEGER; BEGIN X = :Q; "
         "SELECT 1 FROM T WHERE A = :P INTO :X; END",
         "EXECUTE BLOCK (P VARCHAR(10) = ?, Q INTEGER = ?) AS DECLARE X INTEGER; BEGIN X = :Q; "
         "SELECT 1 FROM T WHERE A = :P INTO :X; END",
         {"P", "Q"}},
        {"  create trigger T for X active before insert as begin new.a = :b; end",
         "  create trigger T for X active before insert as begin new.a = :b; end", {}},
        // Markers against words, numbers, signs and the statement's ends.
        {"select a:b, 1:C, x::D, e-:F, g/:H, (:I) from t where j=:J", "select a?, 1?, x:?, e-?, g/?, (?) from t where j=?",
         {"B", "C", "D", "F", "H", "I", "J"}},
        {":A", "?", {"A"}},
        {"select 1 from t where a = :", "select 1 from t where a = :", {}},
        {"select : A, :1, :_x$2 from t", "select : A, :1, ? from t", {"_X$2"}},
        {"select a - b / c from t -- x", "select a - b / c from t -- x", {}},
        {"select 'a'||:B||\"c\" from t/* :D", "select 'a'||?||\"c\" from t/* :D", {"B"}},
    };
    // The second time each rewriting comes from what was kept of the first.
    for (int vez = 0; vez < 2; ++vez) {
        for (const auto& c : cases) {
            auto p = ParseNamedParams(c.sql);
            EXPECT_EQ(p.Text, c.text) << c.sql << " " << vez;
            EXPECT_EQ(p.Names, c.names) << c.sql << " " << vez;
        }
    }
}

// The server and port decide the form: an empty server gives the bare path and the port is
// ignored, a port of zero or less is left out, and a positive one is added as "server/port:path".
// An IPv6 address keeps its square brackets.
TEST(AttachmentStringTest, EmbeddedPathOrServerWithPort) {
    EXPECT_EQ(BuildAttachmentString("", 3050, "/x/y.fdb"), "/x/y.fdb");
    EXPECT_EQ(BuildAttachmentString("localhost", 0, "/x/y.fdb"), "localhost:/x/y.fdb");
    EXPECT_EQ(BuildAttachmentString("localhost", -1, "/x/y.fdb"), "localhost:/x/y.fdb");
    EXPECT_EQ(BuildAttachmentString("10.0.0.5", 3051, "/x/y.fdb"), "10.0.0.5/3051:/x/y.fdb");
    EXPECT_EQ(BuildAttachmentString("[::1]", 3051, "/x.fdb"), "[::1]/3051:/x.fdb");
    // The server text may not carry a protocol, a port, a space or a line break, and brackets must
    // be closed and hold an address. A port belongs only in its own argument, so "h/3050" and
    // "h:1" are refused.
    for (const char* bad : {"inet://h", "h/3050", "h:1", "a b", "h\n", "[::1", "[zz]"})
        EXPECT_THROW(BuildAttachmentString(bad, 0, "/x.fdb"), EDatabaseError) << bad;
}

// Gives each test an open connection to a new database holding an empty table T.
class DbLayerTest : public ::testing::Test {
protected:
    void SetUp() override {
        testing::CreateTestDatabase(db, tmp.File("layer.fdb"));
        db.ExecuteImmediate(
            "CREATE TABLE T (ID INTEGER NOT NULL PRIMARY KEY, BIG BIGINT, MONEY NUMERIC(18,4), "
            "CENTS NUMERIC(15,2), RATE NUMERIC(15,6), DBL DOUBLE PRECISION, NAME VARCHAR(20), "
            "CODE CHAR(3), D DATE, TS TIMESTAMP, TM TIME, MEMO BLOB SUB_TYPE TEXT, "
            "BIN BLOB SUB_TYPE 0, FLAG BOOLEAN)");
        db.ExecuteImmediate("CREATE GENERATOR GEN_T");
        // The trigger fills ID only when the insert leaves it NULL, so tests may either name their
        // own IDs or let the generator count from 1. The two do not know of each other: an
        // explicit ID does not advance GEN_T.
        db.ExecuteImmediate(
            "CREATE TRIGGER T_BI FOR T ACTIVE BEFORE INSERT POSITION 0 AS BEGIN "
            "IF (NEW.ID IS NULL) THEN NEW.ID = GEN_ID(GEN_T, 1); END");
    }

    // Reads the first column of the first row, so the SQL must yield at least one row; the counts
    // and casts used here do. The query is gone on return, which leaves its statement free for the
    // same text to use again.
    std::int64_t Scalar(const std::string& sql) {
        DbQuery q(db);
        q.SetSQL(sql);
        q.Open();
        return q.Field(0).AsInt64();
    }

    // The order of these two members matters: members are destroyed in reverse, so the connection
    // goes first and the folder with the database file is deleted after it.
    TempFolder tmp;
    DbConnection db;
};

// Writes one row with every column type and reads it back. The values are picked so that a detour
// through a narrower type, a wrong character set or a lost part would show.
TEST_F(DbLayerTest, TypedValuesRoundTrip) {
    DbQuery ins(db);
    ins.SetSQL(
        "INSERT INTO T (ID, BIG, MONEY, CENTS, RATE, DBL, NAME, CODE, D, TS, TM, MEMO, BIN, FLAG) "
        "VALUES (:ID, :BIG, :MONEY, :CENTS, :RATE, :DBL, :NAME, :CODE, :D, :TS, :TM, :MEMO, :BIN, :FLAG)");
    // Both blobs exceed 65535 bytes, the most a single blob segment holds, so writing and reading
    // must cope with more than one piece. The accented tail of the memo also has to survive
    // conversion at the far end, and the binary one runs through all 256 byte values, zero
    // included.
    std::string memo(100000, 'x');
    memo += " São Paulo — ação €";
    std::string bin;
    for (int i = 0; i < 70000; ++i) bin.push_back(static_cast<char>(i % 256));
    ins.Param("ID").SetInteger(1);
    // This is 2^53 + 1, the first positive integer a double cannot hold; passing it through
    // floating point would give 9007199254740992.
    ins.Param("BIG").SetInteger(9007199254740993LL);
    ins.Param("MONEY").SetCurrency(Currency::FromRaw(12345678901234567LL));  // 1234567890123.4567
    ins.Param("CENTS").SetCurrency(Currency::FromRaw(12350));                // 1.2350
    ins.Param("RATE").SetString("0.654321");
    ins.Param("DBL").SetDouble(0.1);
    ins.Param("NAME").SetString("Conceição Ôlá ÿ");
    ins.Param("CODE").SetString("AB");
    ins.Param("D").SetDate(TDateTime(45658.75));      // 2025-01-01, the time part dropped
    // Dates are counted in days, so 0.5 is noon and 0.123 / 86400 is 123 milliseconds.
    ins.Param("TS").SetDateTime(TDateTime(45658.5 + 0.123 / 86400));
    ins.Param("TM").SetTime(TDateTime(0.25));
    ins.Param("MEMO").SetString(memo);
    std::istringstream binStream(bin);
    ins.Param("BIN").LoadFromStream(binStream);
    ins.Param("FLAG").SetBoolean(true);
    ins.ExecSQL();
    EXPECT_EQ(ins.RowsAffected(), 1);

    DbQuery q(db);
    // OCTET_LENGTH makes the server report the stored size, which a conversion undone on the way
    // back would otherwise hide. NAME takes 20 bytes in UTF-8 but 15 in the database.
    q.SetSQL("SELECT T.*, OCTET_LENGTH(NAME) AS NAME_BYTES, OCTET_LENGTH(MEMO) AS MEMO_BYTES FROM T WHERE ID = :ID");
    q.Param("ID").SetInteger(1);
    q.Open();
    ASSERT_FALSE(q.Eof());
    EXPECT_EQ(q.Field("BIG").AsInt64(), 9007199254740993LL);
    EXPECT_EQ(q.Field("MONEY").AsCurrency().Raw(), 12345678901234567LL);
    EXPECT_EQ(q.Field("MONEY").AsString(), "1234567890123.4567");
    EXPECT_EQ(q.Field("CENTS").AsCurrency().Raw(), 12400);  // the column's scale, half away from zero
    // Currency holds four decimals as a whole number of ten-thousandths, so 0.654321 from the
    // six-decimal column reads as 6543.
    EXPECT_EQ(q.Field("RATE").AsCurrency().Raw(), 6543);
    EXPECT_DOUBLE_EQ(q.Field("DBL").AsDouble(), 0.1);
    EXPECT_EQ(q.Field("NAME").AsString(), "Conceição Ôlá ÿ");
    EXPECT_EQ(q.Field("NAME_BYTES").AsInteger(), 15);  // one byte per character: stored as WIN1252
    // CHAR(3) is padded with blanks by the database; the field returns the text without them.
    EXPECT_EQ(q.Field("CODE").AsString(), "AB");
    EXPECT_DOUBLE_EQ(q.Field("D").AsDateTime(), 45658.0);
    EXPECT_NEAR(q.Field("TS").AsDateTime(), 45658.5 + 0.123 / 86400, 1e-9);
    EXPECT_EQ(q.Field("TS").AsString(), "2025-01-01 12:00:00.123");
    EXPECT_DOUBLE_EQ(q.Field("TM").AsDateTime(), 0.25);
    EXPECT_EQ(q.Field("MEMO").AsString(), memo);
    // The tail after the 100000 letters is 19 characters, the dash and the euro sign among them,
    // and each takes one byte in WIN1252.
    EXPECT_EQ(q.Field("MEMO_BYTES").AsInt64(), 100000 + 19);
    EXPECT_EQ(q.Field("BIN").AsBytes(), bin);
    EXPECT_TRUE(q.Field("FLAG").AsBoolean());
    q.Next();
    EXPECT_TRUE(q.Eof());
}

// A NULL converts to zero or empty text instead of raising, so a caller who must tell NULL from a
// real zero has to ask IsNull first. NAME and MEMO are never given a value here, and MONEY is not
// in the insert at all.
TEST_F(DbLayerTest, NullsReadAsEmptyValues) {
    DbQuery ins(db);
    ins.SetSQL("INSERT INTO T (ID, BIG, NAME, D, MEMO) VALUES (5, :BIG, :NAME, :D, :MEMO)");
    ins.Param("BIG").SetNull();
    ins.Param("D").SetNull();
    ins.ExecSQL();  // parameters never set are NULL too
    DbQuery q(db);
    q.SetSQL("SELECT BIG, NAME, D, MEMO, MONEY FROM T WHERE ID = 5");
    q.Open();
    for (size_t i = 0; i < q.FieldCount(); ++i) EXPECT_TRUE(q.Field(i).IsNull()) << q.Field(i).Name();
    EXPECT_EQ(q.Field("BIG").AsInt64(), 0);
    EXPECT_EQ(q.Field("NAME").AsString(), "");
    EXPECT_EQ(q.Field("D").AsDateTime(), 0);
    EXPECT_EQ(q.Field("MONEY").AsCurrency().Raw(), 0);
}

// Text that does not fit raises an error instead of being stored altered or cut. The same query
// object accepts a new value and runs again after a failure.
TEST_F(DbLayerTest, TextOutsideTheDatabaseCharacterSetIsRefused) {
    DbQuery ins(db);
    ins.SetSQL("INSERT INTO T (ID, NAME) VALUES (1, :NAME)");
    ins.Param("NAME").SetString("日本");
    EXPECT_THROW(ins.ExecSQL(), EDatabaseError);
    // These letters all exist in WIN1252, so the length is the only reason for refusal.
    ins.Param("NAME").SetString(std::string(21, 'a'));  // longer than VARCHAR(20)
    try {
        ins.ExecSQL();
        FAIL();
    } catch (const EDatabaseError& e) {
        EXPECT_NE(std::string(e.what()).find("truncation"), std::string::npos) << e.what();
    }
}

TEST_F(DbLayerTest, ReturningRowCountsAndForwardReading) {
    DbQuery ins(db);
    ins.SetSQL("INSERT INTO T (NAME) VALUES (:NAME) RETURNING ID");
    for (int i = 1; i <= 250; ++i) {
        // The statement is set once and run 250 times with a new value. The trigger numbers the
        // rows from 1 in this new database, which is why the returned ID equals the loop counter.
        ins.Param("NAME").SetString("n" + std::to_string(i));
        ins.ExecSQL();
        ASSERT_FALSE(ins.Eof());
        EXPECT_EQ(ins.Field("ID").AsInteger(), i);
    }
    DbQuery upd(db);
    upd.SetSQL("UPDATE T SET CENTS = :V WHERE ID <= :N");
    upd.Param("V").SetCurrency(Currency::FromRaw(10000));
    upd.Param("N").SetInteger(100);
    upd.ExecSQL();
    EXPECT_EQ(upd.RowsAffected(), 100);

    // An update that matches nothing still lets its RETURNING field be read, as NULL. RowsAffected
    // is what tells that no row was changed.
    DbQuery none(db);
    none.SetSQL("UPDATE T SET CENTS = 1 WHERE ID = :ID RETURNING ID");
    none.Param("ID").SetInteger(9999);
    none.ExecSQL();
    EXPECT_EQ(none.RowsAffected(), 0);
    EXPECT_TRUE(none.Field("ID").IsNull());

    DbQuery q(db);
    q.SetSQL("SELECT ID, NAME FROM T ORDER BY ID");
    q.Open();
    int n = 0;
    // Comparing each name with the running count would reveal a row skipped, repeated or out of
    // order, and the total after the loop a reading that stopped early.
    for (; !q.Eof(); q.Next()) {
        ++n;
        EXPECT_EQ(q.Field("NAME").AsString(), "n" + std::to_string(n));
    }
    EXPECT_EQ(n, 250);
}

// Only :NAME in the header is a client parameter; :P_NAME and :X in the body belong to Firebird.
// The value stays set between runs: the first inserts the row with CENTS 0 and the next two add 1
// each, which leaves one row with 2.
TEST_F(DbLayerTest, ExecuteBlockKeepsItsVariables) {
    DbQuery q(db);
    q.SetSQL(
        "EXECUTE BLOCK (P_NAME VARCHAR(20) = :NAME) AS DECLARE VARIABLE X INTEGER; BEGIN "
        "SELECT FIRST 1 ID FROM T WHERE NAME = :P_NAME INTO :X; "
        "IF (X IS NULL) THEN INSERT INTO T (NAME, CENTS) VALUES (:P_NAME, 0); "
        "ELSE UPDATE T SET CENTS = CENTS + 1 WHERE ID = :X; END");
    q.Param("NAME").SetString("único");
    q.ExecSQL();
    q.ExecSQL();
    q.ExecSQL();
    EXPECT_EQ(Scalar("SELECT COUNT(*) FROM T"), 1);
    EXPECT_EQ(Scalar("SELECT CAST(CENTS AS INTEGER) FROM T"), 2);
}

TEST_F(DbLayerTest, FirebirdMessagesReachTheCaller) {
    DbQuery q(db);
    q.SetSQL("SELECT * FROM NO_SUCH_TABLE");
    try {
        q.Open();
        FAIL();
    } catch (const EDatabaseError& e) {
        std::string m = e.what();
        EXPECT_NE(m.find("Table unknown"), std::string::npos) << m;
        EXPECT_NE(m.find("NO_SUCH_TABLE"), std::string::npos) << m;
    }
    DbQuery dup(db);
    dup.SetSQL("INSERT INTO T (ID) VALUES (1)");
    // The first insert has already been committed on its own, so the second meets a stored row and
    // fails on the primary key.
    dup.ExecSQL();
    try {
        dup.ExecSQL();
        FAIL();
    } catch (const EDatabaseError& e) {
        EXPECT_TRUE(e.HasCode(335544665L)) << e.what();  // unique key violation
    }
    // Asking for a parameter the SQL does not have raises at once, so a misspelt name cannot pass
    // silently as a NULL.
    EXPECT_THROW(q.Param("NOPE"), EDatabaseError);

    // Text sent as is, with a marker Firebird expects a value for, is refused and not kept.
    DbQuery raw(db);
    raw.SetSQL("SELECT * FROM T WHERE ID = ?", false);
    EXPECT_THROW(raw.Open(), EDatabaseError);
    EXPECT_THROW(raw.Open(), EDatabaseError);
}

TEST_F(DbLayerTest, TransactionsCommitAndRollBack) {
    auto& tr = db.Transaction();
    tr.StartTransaction();
    db.ExecuteImmediate("INSERT INTO T (ID) VALUES (1)");
    tr.Rollback();
    EXPECT_FALSE(tr.Active());
    EXPECT_EQ(Scalar("SELECT COUNT(*) FROM T"), 0);

    tr.StartTransaction();
    db.ExecuteImmediate("INSERT INTO T (ID) VALUES (2)");
    tr.Commit();
    // With no transaction active, Commit and Rollback return quietly, so a caller may end a
    // transaction without first checking whether one is open.
    tr.Commit();  // nothing to do
    tr.Rollback();
    // Outside a transaction each statement commits on its own: a second connection sees it.
    db.ExecuteImmediate("INSERT INTO T (ID) VALUES (3)");
    DbConnection other;
    // The copied parameters can open the file because the fixture took CreateDatabase out once the
    // file existed. This connection sees only committed rows: 2 and 3 count, while 1 was rolled
    // back.
    other.Params() = db.Params();
    other.Open();
    DbQuery q(other);
    q.SetSQL("SELECT COUNT(*) FROM T");
    q.Open();
    EXPECT_EQ(q.Field(0).AsInteger(), 2);
}

// A programmed failure raises what a real one raises, where a real one would, and only once: the
// transaction of a failed statement or commit keeps nothing, a failed rollback has ended its own.
TEST_F(DbLayerTest, AProgrammedFailureStrikesTheNthOperationAsFirebirdWould) {
    // The row with ID 1 is committed before any failure is set. It is the one the road updates,
    // and the duplicate that makes the insert fail in the rollback case.
    db.ExecuteImmediate("INSERT INTO T (ID) VALUES (1)");
    using Modo = TFalhaProgramada::TModo;
    // One way to fail and what must remain. The count n is kept per kind of operation and starts
    // when the failure is set, so the second commit is the one that insert 20 makes by itself.
    // Modo::Uma strikes once, Modo::Permanente fails from the nth operation on, and
    // Modo::CommitSemAviso lets the commit happen but still reports an error.
    struct Caso {
        const char* nome;
        TOperacaoBanco operacao;
        int n;
        Modo modo;
        TFalhaProgramada::TErro erro;
        // What ConexaoPerdida must answer for the error that reaches the caller; an update
        // conflict is an error on a connection that still works.
        bool conexaoPerdida;
        const char* falhou;
        std::int64_t linhasDepois;  // rows in T once the road's transaction has ended
        std::int64_t atualizadas;   // rows the road's update left
    };
    const auto perdida = TFalhaProgramada::ConexaoPerdida();
    // The row counts follow from where the road breaks. If its own commit fails, only row 1 is
    // left; if the commit of insert 20 fails, rows 1 and 10 are left and the update stands. If
    // that second commit went through and just its answer was lost, all three rows are there
    // although the caller saw an error.
    const Caso casos[] = {
        // The road: start; insert 10; update 1; commit. Then, on its own, insert 20 (and its commit).
        {"second statement", TOperacaoBanco::Comando, 2, Modo::Uma, perdida, true,
         "UPDATE T SET NAME = 'x' WHERE ID = 1", 1, 0},
        {"the road's commit", TOperacaoBanco::Commit, 1, Modo::Uma, perdida, true, "COMMIT", 1, 0},
        {"a statement's own commit", TOperacaoBanco::Commit, 2, Modo::Uma, TFalhaProgramada::ConflitoDeAtualizacao(),
         false, "COMMIT", 2, 1},
        {"the rollback after a failure", TOperacaoBanco::Rollback, 1, Modo::Uma, perdida, true, "ROLLBACK", 1, 0},
        {"the road's commit done, its answer lost", TOperacaoBanco::Commit, 1, Modo::CommitSemAviso, perdida, true,
         "COMMIT", 2, 1},
        {"a statement's own commit done, its answer lost", TOperacaoBanco::Commit, 2, Modo::CommitSemAviso, perdida,
         true, "COMMIT", 3, 1},
        // The rollback after the failed update fails too; the server has ended the transaction.
        {"down from the second statement on", TOperacaoBanco::Comando, 2, Modo::Permanente, perdida, true,
         "UPDATE T SET NAME = 'x' WHERE ID = 1", 1, 0},
    };
    for (const Caso& caso : casos) {
        SCOPED_TRACE(caso.nome);
        // The table is put back to row 1 with no name before the failure is set, so these
        // statements and their commits are not counted.
        db.ExecuteImmediate("DELETE FROM T WHERE ID <> 1");
        db.ExecuteImmediate("UPDATE T SET NAME = NULL");
        auto falha = std::make_shared<TFalhaProgramada>(caso.operacao, caso.n, caso.modo, caso.erro);
        db.SetFalhaProgramada(falha);
        std::string erro;
        auto& tr = db.Transaction();
        try {
            tr.StartTransaction();
            try {
                db.ExecuteImmediate("INSERT INTO T (ID) VALUES (10)");
                db.ExecuteImmediate(caso.operacao == TOperacaoBanco::Rollback
                                        ? "INSERT INTO T (ID) VALUES (1)"  // a real failure, then the rollback
                                        : "UPDATE T SET NAME = 'x' WHERE ID = 1");
                tr.Commit();
            } catch (const EDatabaseError&) {
                // A failed commit may already have ended the transaction, hence the check. If the
                // rollback fails too, its error leaves this handler in place of the first one,
                // which is how the rollback case reports a lost connection and not the duplicate
                // key.
                if (tr.Active()) tr.Rollback();
                throw;
            }
            db.ExecuteImmediate("INSERT INTO T (ID) VALUES (20)");
        } catch (const EDatabaseError& e) {
            erro = e.what();
            EXPECT_EQ(ConexaoPerdida(e), caso.conexaoPerdida) << erro;
        }
        if (caso.modo == Modo::Permanente) {
            // The rollback was tried once and failed as well, and a later statement must go on
            // failing for as long as the failure is set.
            EXPECT_EQ(falha->Contagem(TOperacaoBanco::Rollback), 1);
            EXPECT_THROW(db.ExecuteImmediate("INSERT INTO T (ID) VALUES (40)"), EDatabaseError) << "still down";
        }
        // The failure must be removed before the checks below, as their queries would be counted
        // too and, in the permanent case, fail. The connection then works again without being
        // reopened, since only the programmed failure kept it down.
        db.SetFalhaProgramada(nullptr);
        EXPECT_FALSE(tr.Active());
        EXPECT_TRUE(falha->Disparou());
        // Falhou names the operation struck first: in the permanent case it is still the update,
        // not the rollback that failed after it.
        EXPECT_EQ(falha->Falhou(), caso.falhou);
        EXPECT_FALSE(erro.empty());
        if (caso.conexaoPerdida) {
            EXPECT_NE(erro.find("localhost"), std::string::npos) << "Firebird's own text: " << erro;
        }
        EXPECT_EQ(Scalar("SELECT COUNT(*) FROM T"), caso.linhasDepois);
        EXPECT_EQ(Scalar("SELECT COUNT(*) FROM T WHERE NAME IS NOT NULL"), caso.atualizadas);
    }

    // Unarmed (N 0) it only counts, for this connection or for the process.
    auto contagem = std::make_shared<TFalhaProgramada>();
    DbConnection::SetFalhaProgramadaGlobal(contagem);
    auto& tr = db.Transaction();
    tr.StartTransaction();
    db.ExecuteImmediate("INSERT INTO T (ID) VALUES (30)");
    tr.Rollback();
    db.ExecuteImmediate("INSERT INTO T (ID) VALUES (31)");
    // The global counter must be taken away again, or it would go on counting for connections of
    // later tests. It saw inserts 30 and 31, the rollback of the first and the second one's own
    // commit; insert 32 comes too late to count.
    DbConnection::SetFalhaProgramadaGlobal(nullptr);
    db.ExecuteImmediate("INSERT INTO T (ID) VALUES (32)");
    EXPECT_EQ(contagem->Contagem(TOperacaoBanco::Comando), 2);
    EXPECT_EQ(contagem->Contagem(TOperacaoBanco::Commit), 1);
    EXPECT_EQ(contagem->Contagem(TOperacaoBanco::Rollback), 1);
    EXPECT_FALSE(contagem->Disparou());
}

// Closing a connection ends its open queries but leaves the DbQuery objects usable: after a new
// Open the same query runs again with its text kept.
TEST_F(DbLayerTest, ClosingTheConnectionReleasesOpenStatements) {
    DbQuery q(db);
    q.SetSQL("SELECT RDB$RELATION_NAME FROM RDB$RELATIONS");
    q.Open();
    EXPECT_FALSE(q.Eof());
    db.Close();
    EXPECT_FALSE(q.Active());
    db.Open();
    q.Open();
    EXPECT_FALSE(q.Eof());

    auto other = std::make_unique<DbConnection>();
    other->Params() = db.Params();
    other->Open();
    DbQuery late(*other);
    late.SetSQL("SELECT 1 FROM RDB$DATABASE");
    late.Open();
    // The query now outlives its connection. Opening it must raise an error, not reach into the
    // destroyed object.
    other.reset();
    EXPECT_THROW(late.Open(), EDatabaseError);
}

// What runs again on a connection is prepared once: a query of the same text takes the statement
// that an earlier one finished with, with its own values; two queries open at once have one each;
// a schema statement, or a closed connection, lets the kept ones go.
// Old record versions are cleaned by the transactions that reach them, not by a collector of the
// engine's own, which would write every page it cleans in a forced write of its own.
TEST_F(DbLayerTest, TheEmbeddedEngineCleansOldVersionsInTheTransactionsThatReachThem) {
    EXPECT_EQ(Scalar("SELECT COUNT(*) FROM MON$ATTACHMENTS WHERE MON$SYSTEM_FLAG = 1 "
                     "AND MON$USER = 'Garbage Collector'"),
              0);
    DbQuery ins(db);
    ins.SetSQL("INSERT INTO T (ID, NAME) VALUES (1, 'a')");
    ins.ExecSQL();
    for (int i = 0; i < 5; ++i) {
        DbQuery upd(db);
        upd.SetSQL("UPDATE T SET NAME = :N WHERE ID = 1");
        // Each pass commits a longer name, from two to six letters, so every update replaces a
        // committed version that no other transaction still needs.
        upd.Param("N").SetString(std::string(static_cast<std::size_t>(i + 2), 'b'));
        upd.ExecSQL();
    }
    EXPECT_EQ(Scalar("SELECT COUNT(*) FROM T"), 1);
    // Each update found its predecessor's old version unneeded by anyone and cleaned it itself.
    EXPECT_GT(Scalar("SELECT COALESCE(SUM(R.MON$RECORD_PURGES + R.MON$RECORD_EXPUNGES), 0) FROM MON$RECORD_STATS R "
                     "JOIN MON$ATTACHMENTS A ON A.MON$STAT_ID = R.MON$STAT_ID "
                     "WHERE A.MON$ATTACHMENT_ID = CURRENT_CONNECTION"),
              0);
}

TEST_F(DbLayerTest, StatementsRunAgainArePreparedOnce) {
    // Both helpers build a new DbQuery for every call. What saves the preparation is therefore the
    // connection's store, found by the SQL text, and not a query object that is kept.
    auto inserir = [&](int id, const std::string& nome) {
        DbQuery q(db);
        q.SetSQL("INSERT INTO T (ID, NAME) VALUES (:ID, :NAME)");
        q.Param("ID").SetInteger(id);
        q.Param("NAME").SetString(nome);
        q.ExecSQL();
    };
    auto nome = [&](int id) {
        DbQuery q(db);
        q.SetSQL("SELECT NAME FROM T WHERE ID = :ID");
        q.Param("ID").SetInteger(id);
        q.Open();
        return q.Eof() ? std::string("<none>") : q.Field("NAME").AsString();
    };
    inserir(1, "um");
    EXPECT_EQ(nome(1), "um");
    const auto antes = db.ComandosPreparados();
    for (int i = 2; i <= 20; ++i) inserir(i, std::string(static_cast<std::size_t>(i), 'x'));
    EXPECT_EQ(nome(20), std::string(20, 'x'));
    EXPECT_EQ(nome(99), "<none>");
    // Nineteen inserts and two reads ran without preparing anything. The search for 99 also shows
    // that a reused statement brings back no row or value from its previous run.
    EXPECT_EQ(db.ComandosPreparados(), antes);

    {  // Open side by side: the second is prepared for itself, and both read their own rows.
        DbQuery a(db), b(db);
        a.SetSQL("SELECT ID FROM T WHERE ID <= :N ORDER BY ID");
        b.SetSQL("SELECT ID FROM T WHERE ID <= :N ORDER BY ID");
        a.Param("N").SetInteger(3);
        b.Param("N").SetInteger(2);
        db.Transaction().StartTransaction();
        a.Open();
        b.Open();
        a.Next();
        b.Next();
        EXPECT_EQ(a.Field(0).AsInteger(), 2);
        EXPECT_EQ(b.Field(0).AsInteger(), 2);
        b.Next();
        EXPECT_TRUE(b.Eof());
        a.Next();
        EXPECT_EQ(a.Field(0).AsInteger(), 3);
        db.Transaction().Commit();
    }
    // This text was new, so the first query cost one preparation; its statement was still in use
    // when the second opened, which cost another.
    EXPECT_EQ(db.ComandosPreparados(), antes + 2);

    // A column added by a schema statement is seen by the next run of the same text.
    const std::string todas = "SELECT * FROM T WHERE ID = 1";
    // The star is expanded when the statement is prepared, so a statement kept across the ALTER
    // TABLE would still show the old number of columns.
    auto colunas = [&] {
        DbQuery q(db);
        q.SetSQL(todas);
        q.Open();
        return q.FieldCount();
    };
    const auto n = colunas();
    db.ExecuteImmediate("ALTER TABLE T ADD EXTRA INTEGER");
    EXPECT_EQ(colunas(), n + 1);

    // The least recently used go first once the connection keeps its fill.
    const auto cheio = db.ComandosPreparados();
    // The loop runs one text more than the connection keeps, each different, so all are prepared
    // and the oldest is dropped. The last text is then still there and costs nothing, while
    // "SELECT 0", the first of the loop, has to be prepared again.
    for (std::size_t i = 0; i <= DbConnection::kComandosGuardados; ++i) Scalar("SELECT " + std::to_string(i) + " FROM RDB$DATABASE");
    EXPECT_EQ(db.ComandosPreparados(), cheio + DbConnection::kComandosGuardados + 1);
    Scalar("SELECT " + std::to_string(DbConnection::kComandosGuardados) + " FROM RDB$DATABASE");
    EXPECT_EQ(db.ComandosPreparados(), cheio + DbConnection::kComandosGuardados + 1);
    Scalar("SELECT 0 FROM RDB$DATABASE");
    EXPECT_EQ(db.ComandosPreparados(), cheio + DbConnection::kComandosGuardados + 2);

    db.Close();
    db.Open();
    // The count is taken after reopening, so whatever Open itself may prepare stays out of it. The
    // one preparation that follows shows that the statement for this text did not survive the
    // close.
    const auto reaberta = db.ComandosPreparados();
    EXPECT_EQ(nome(1), "um");
    EXPECT_EQ(db.ComandosPreparados(), reaberta + 1);
}

}  // namespace
}  // namespace talvane
