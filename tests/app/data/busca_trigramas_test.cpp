// The lists' searches read their rows through the search index that the triggers keep: they must
// find exactly what a search that looks at every row finds, however the rows were written (by the
// program, by the ERP's own SQL, before the index existed) and after they change or go.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "app/data/busca_trigramas.h"
#include "app/data/db_error.h"
#include "app/data/documento_repository.h"
#include "app/data/migrations.h"
#include "app/data/os_repository.h"
#include "tests/app/data/repo_fixture.h"

namespace talvane {
namespace {

class BuscaTrigramasTest : public testing::RepoTest {
protected:
    // Orders and documents as the ERP and older versions write them: straight SQL.
    void SeedRows() {
        const char* const orders[] = {
            "1, 1234, '2026-01-01', 'JOSÉ DA SILVA', '11.222.333/0001-81'",
            "2, 77, '2026-01-02', 'Jose da Silva Serviços', '123.456.789-09'",
            "3, 500, '2026-01-03', 'Construção Ação Ltda', '98765432000155'",
            "4, 12, '2026-01-04', 'ACME', NULL",
            "5, 9123, '2026-01-05', NULL, '11222333000181'",
            "6, 61, '2026-01-06', 'Oficina do Zé', '00.000.000/0001-91'",
            "7, 4242, '2026-01-07', 'Maria Silva 5', '12.345.678/0001-95'",
            "8, 4243, '2026-01-08', 'Silva 57 Construções', NULL",
            "9, 90, '2026-01-09', 'Maria Silva 5', '12.345.678/0001-95'",
        };
        for (const char* o : orders)
            Exec(std::string("INSERT INTO OS_CABECALHO (ID_OS_CABECALHO, C_NRO_OS, C_DT_ABERTURA, "
                             "C_NOME_PARTICIPANTE, C_CNPJ_CPF, C_NOME_TIPO_OS, C_LIQUIDO_SERVICOS) VALUES (") +
                 o + ", 'SERVICO', 10)");
        const char* const documents[] = {
            "1, 'AUTORIZADA', '777', 'JOSÉ DA SILVA', '11222333000181'",
            "1, 'CANCELADA', '778', 'José da Silva', '11222333000181'",
            "2, 'AUTORIZADA', '1234', 'Jose da Silva Serviços', '12345678909'",
            "3, 'EMITINDO', NULL, 'Construção Ação Ltda', NULL",
            "3, 'ERRO', NULL, 'Construção Ação Ltda', '98765432000155'",
            "5, 'AUTORIZADA', '50', NULL, '11222333000181'",
            "6, 'AUTORIZADA', '100% Certo', 'Oficina do Zé', '00000000000191'",
            "8, 'ERRO', NULL, 'Silva 57 Construções', NULL",
            "9, 'AUTORIZADA', '4242', 'Maria Silva 5', '12345678000195'",
        };
        for (const char* d : documents)
            Exec(std::string("INSERT INTO NFSE_DOCUMENTO (ID_OS_CABECALHO, C_STATUS, C_NUMERO_NFSE, "
                             "C_TOMADOR_NOME, C_TOMADOR_CNPJ_CPF) VALUES (") +
                 d + ")");
        // What the orders' lists show of their documents: the refusals' codes, a cancelled note's,
        // and an attempt not yet sent, newer than its order's note.
        Exec("UPDATE NFSE_DOCUMENTO SET C_CODIGO_ERRO = 'E' || ID_NFSE_DOCUMENTO WHERE C_STATUS IN ('ERRO', 'CANCELADA')");
        Exec("INSERT INTO NFSE_DOCUMENTO (ID_OS_CABECALHO, C_STATUS, C_CODIGO_ERRO, C_TOMADOR_NOME) "
             "VALUES (6, 'PENDENTE', 'X1', 'Oficina do Zé')");
    }

    // What each list shows, found by looking at every row: the row's key, and what the row says of
    // the order's documents (the newest not cancelled, and the newest) or of the document's order.
    static std::string ColunasDaOrdem() {
        std::string r = "O.ID_OS_CABECALHO || '|' || COALESCE(O.C_NRO_OS, '')";
        for (const char* c : {"C_STATUS", "C_NUMERO_NFSE", "C_CODIGO_ERRO"})
            r += std::string(" || '|' || COALESCE((SELECT FIRST 1 D.") + c +
                 " FROM NFSE_DOCUMENTO D WHERE D.ID_OS_CABECALHO = O.ID_OS_CABECALHO AND D.C_STATUS <> 'CANCELADA' "
                 "ORDER BY D.ID_NFSE_DOCUMENTO DESC), '')";
        for (const char* c : {"C_STATUS", "C_CODIGO_ERRO"})
            r += std::string(" || '|' || COALESCE((SELECT FIRST 1 D.") + c +
                 " FROM NFSE_DOCUMENTO D WHERE D.ID_OS_CABECALHO = O.ID_OS_CABECALHO ORDER BY D.ID_NFSE_DOCUMENTO DESC), '')";
        return r;
    }
    static std::string Linha(const TOSResumoNFSe& o) {
        return std::to_string(o.IdOSCabecalho) + "|" + std::to_string(o.NumeroOS) + "|" + o.StatusNFSe + "|" +
               o.NumeroNFSe + "|" + o.CodigoErroNFSe + "|" + o.StatusUltimoDocumento + "|" +
               o.CodigoErroUltimoDocumento;
    }
    static std::string Linha(const TNFSeDocumentoListItem& d) {
        return std::to_string(d.IdNFSeDocumento) + "|" + std::to_string(d.IdOSCabecalho) + "|" +
               std::to_string(d.NumeroOS) + "|" + d.Status + "|" + d.NumeroNFSe;
    }
    std::vector<std::string> ScanOfOrders(const std::string& f) {
        return Rows("SELECT " + ColunasDaOrdem() + " FROM OS_CABECALHO O WHERE (O.C_NOME_PARTICIPANTE CONTAINING CAST(:F AS VARCHAR(200)) OR "
                    "O.C_CNPJ_CPF CONTAINING CAST(:F AS VARCHAR(200)) OR CAST(O.C_NRO_OS AS VARCHAR(20)) CONTAINING CAST(:F AS VARCHAR(200))) AND "
                    "O.C_NOME_TIPO_OS = 'SERVICO' ORDER BY O.C_DT_ABERTURA DESC, O.C_NRO_OS DESC",
                    f);
    }
    std::vector<std::string> ScanOfEligible(const std::string& f) {
        return Rows("SELECT " + ColunasDaOrdem() + " FROM OS_CABECALHO O WHERE (O.C_NOME_PARTICIPANTE CONTAINING CAST(:F AS VARCHAR(200)) OR "
                    "O.C_CNPJ_CPF CONTAINING CAST(:F AS VARCHAR(200)) OR CAST(O.C_NRO_OS AS VARCHAR(20)) CONTAINING CAST(:F AS VARCHAR(200))) AND "
                    "COALESCE(O.C_LIQUIDO_SERVICOS, O.C_TOTAL_SERVICOS, 0) > 0 AND NOT EXISTS (SELECT 1 FROM NFSE_DOCUMENTO D "
                    "WHERE D.ID_OS_CABECALHO = O.ID_OS_CABECALHO AND D.C_STATUS IN ('AUTORIZADA', 'EMITINDO', 'CANCELADA')) "
                    "ORDER BY O.C_DT_ABERTURA DESC, O.C_NRO_OS DESC",
                    f);
    }
    std::vector<std::string> ScanOfDocuments(const std::string& f) {
        return Rows("SELECT D.ID_NFSE_DOCUMENTO || '|' || D.ID_OS_CABECALHO || '|' || COALESCE(O.C_NRO_OS, 0) || '|' || "
                    "D.C_STATUS || '|' || COALESCE(D.C_NUMERO_NFSE, '') FROM NFSE_DOCUMENTO D LEFT JOIN OS_CABECALHO O ON "
                    "O.ID_OS_CABECALHO = D.ID_OS_CABECALHO WHERE D.C_STATUS IN ('AUTORIZADA', 'CANCELADA', "
                    "'EMITINDO') AND (D.C_TOMADOR_NOME CONTAINING CAST(:F AS VARCHAR(200)) OR D.C_TOMADOR_CNPJ_CPF CONTAINING CAST(:F AS VARCHAR(200)) OR "
                    "D.C_NUMERO_NFSE CONTAINING CAST(:F AS VARCHAR(200)) OR CAST(O.C_NRO_OS AS VARCHAR(20)) CONTAINING CAST(:F AS VARCHAR(200))) "
                    "ORDER BY D.ID_NFSE_DOCUMENTO DESC",
                    f);
    }
    std::vector<std::string> Rows(const std::string& sql, const std::string& f) {
        DbQuery q(db);
        q.SetSQL(sql);
        q.Param("F").SetString(f);
        std::vector<std::string> r;
        for (q.Open(); !q.Eof(); q.Next()) r.push_back(q.Field(0).AsString());
        return r;
    }

    void ExpectListsFindWhatTheScanFinds() {
        const char* const filters[] = {
            "josé", "JOSE", "jose da s", "silva", "ILV", "ação", "acao", "construção ação ltda", "serviços",
            "11.222", "0001-81", "000181", "123", "1234", "77", "50", "500", "9123", "12", "1", "-09",
            "100%", "% C", "zé", "do ze", "acme", "zzz", "da silva serviços ltda", "x",
            // One or two characters, looked up by pieces of their own length.
            "é", "E", "ç", "Ã", "z", "%", "0", "-", "-0", "zq", "81", "ze",
            // Pieces each in several rows, found together in fewer; digits of numbers and CNPJs.
            "silva 5", "a 5", "4242", "424", "5", "padaria", "99888", "44555666000177", "& filhos",
            // Four characters and more, read by pieces of four: pieces across words, with blanks
            // on either side (" DA ", "LVA ": a key's trailing blanks are not compared), of
            // numbers and signs, found nowhere.
            "silv", "va 5", "ilva 5", "a da s", "da s", "ção a", "ão l", "4243", "0001", "12.3",
            "maria silva 5", "silva 57 c", "a 57", "zzzz", "ção ação",
        };
        TOSRepository orders(&db);
        TNFSeDocumentoRepository documents(&db);
        for (const char* f : filters) {
            SCOPED_TRACE(f);
            std::vector<std::string> got;
            for (const auto& o : orders.ListarTodas(f, 1000)) got.push_back(Linha(o));
            EXPECT_EQ(got, ScanOfOrders(f));
            // Read two at a time, as a list that loads its rows as they are scrolled to.
            got.clear();
            for (int inicio = 0;; inicio += 2) {
                const auto pagina = orders.ListarTodas(f, 2, inicio);
                for (const auto& o : pagina) got.push_back(Linha(o));
                if (pagina.size() < 2) break;
            }
            EXPECT_EQ(got, ScanOfOrders(f));
            got.clear();
            for (int inicio = 0;; inicio += 2) {
                const auto pagina = orders.ListarElegiveis(f, 2, inicio);
                for (const auto& o : pagina) got.push_back(Linha(o));
                if (pagina.size() < 2) break;
            }
            EXPECT_EQ(got, ScanOfEligible(f));
            got.clear();
            for (const auto& d : documents.Listar(f, 1000)) got.push_back(Linha(d));
            EXPECT_EQ(got, ScanOfDocuments(f));
            // Pages end among the documents of orders read later, or of the same order.
            got.clear();
            for (int inicio = 0;; inicio += 2) {
                const auto pagina = documents.Listar(f, 2, inicio);
                for (const auto& d : pagina) got.push_back(Linha(d));
                if (pagina.size() < 2) break;
            }
            EXPECT_EQ(got, ScanOfDocuments(f));
        }
    }

    // The index as it stands (its rows with the list keys they carry, and those of the orders to
    // issue), and as it is when made again from the rows. The documents key is any id that no
    // document of the order exceeds: it depends on when the row was written, and is checked apart.
    std::vector<std::string> IndexRows() {
        std::vector<std::string> r;
        for (const char* sql :
             {"SELECT 'T ' || C_TRIGRAMA || '|' || ID_OS_CABECALHO || '|' || COALESCE(C_DT_ABERTURA, '') || '|' || "
              "COALESCE(C_NRO_OS, '') FROM NFSE_BUSCA_TRIGRAMA ORDER BY ID_OS_CABECALHO, C_TRIGRAMA",
              "SELECT 'E ' || C_TRIGRAMA || '|' || ID_OS_CABECALHO || '|' || COALESCE(C_DT_ABERTURA, '') || '|' || "
              "COALESCE(C_NRO_OS, '') FROM NFSE_BUSCA_ELEGIVEL ORDER BY ID_OS_CABECALHO, C_TRIGRAMA"}) {
            DbQuery q(db);
            q.SetSQL(sql);
            for (q.Open(); !q.Eof(); q.Next()) r.push_back(q.Field(0).AsString());
        }
        return r;
    }
    // Rows whose documents key is below one of their order's documents, or missing.
    int RowsBehindTheirDocuments() {
        DbQuery q(db);
        q.SetSQL(
            "SELECT COUNT(*) FROM NFSE_BUSCA_TRIGRAMA B WHERE B.C_DOC_RECENTE IS NULL OR EXISTS (SELECT 1 FROM "
            "NFSE_DOCUMENTO D WHERE D.ID_OS_CABECALHO = B.ID_OS_CABECALHO AND D.ID_NFSE_DOCUMENTO > B.C_DOC_RECENTE)");
        q.Open();
        return q.Field(0).AsInteger();
    }
    std::vector<std::string> IndexRowsRebuilt() {
        Exec("DELETE FROM NFSE_BUSCA_TRIGRAMA");
        Exec("DELETE FROM NFSE_BUSCA_ELEGIVEL");
        Exec("EXECUTE BLOCK AS DECLARE ID INTEGER; BEGIN FOR SELECT ID_OS_CABECALHO FROM OS_CABECALHO INTO :ID DO "
             "EXECUTE PROCEDURE NFSE_BUSCA_INDEXAR_OS(:ID); END");
        return IndexRows();
    }
};

TEST_F(BuscaTrigramasTest, SearchesFindWhatLookingAtEveryRowFinds) {
    SeedRows();
    {
        SCOPED_TRACE("as written");
        ExpectListsFindWhatTheScanFinds();
    }
    // The ERP renames a taker, renumbers an order, drops one; the program numbers a document.
    Exec("UPDATE OS_CABECALHO SET C_NOME_PARTICIPANTE = 'Silva & Filhos', C_CNPJ_CPF = NULL WHERE ID_OS_CABECALHO = 2");
    Exec("UPDATE OS_CABECALHO SET C_NRO_OS = 4321 WHERE ID_OS_CABECALHO = 1");
    Exec("UPDATE OS_CABECALHO SET C_SITUACAO = 'F' WHERE ID_OS_CABECALHO = 3");
    Exec("DELETE FROM OS_CABECALHO WHERE ID_OS_CABECALHO = 4");
    Exec("UPDATE NFSE_DOCUMENTO SET C_NUMERO_NFSE = '98765', C_STATUS = 'AUTORIZADA' WHERE C_STATUS = 'EMITINDO'");
    Exec("DELETE FROM NFSE_DOCUMENTO WHERE C_STATUS = 'ERRO'");
    // Orders change places in the lists: a new opening, a new document of an old order; one order
    // to issue is issued, another opened anew.
    Exec("UPDATE OS_CABECALHO SET C_DT_ABERTURA = '2026-02-01' WHERE ID_OS_CABECALHO = 1");
    Exec("UPDATE OS_CABECALHO SET C_DT_ABERTURA = '2026-03-01' WHERE ID_OS_CABECALHO = 8");
    // Refused attempts of another order first, so that these documents outgrow the keys their
    // orders' rows took as they were written.
    Exec("EXECUTE BLOCK AS DECLARE I INTEGER = 0; BEGIN WHILE (I < 2 * " + std::to_string(kBuscaFolgaDocumento) +
         ") DO BEGIN INSERT INTO NFSE_DOCUMENTO (ID_OS_CABECALHO, C_STATUS, C_TOMADOR_NOME) VALUES (3, 'ERRO', "
         "'Construção Ação Ltda'); I = I + 1; END END");
    Exec("INSERT INTO NFSE_DOCUMENTO (ID_OS_CABECALHO, C_STATUS, C_NUMERO_NFSE, C_TOMADOR_NOME) "
         "VALUES (2, 'AUTORIZADA', '779', 'Jose da Silva Serviços')");
    Exec("INSERT INTO NFSE_DOCUMENTO (ID_OS_CABECALHO, C_STATUS, C_NUMERO_NFSE, C_TOMADOR_NOME) "
         "VALUES (7, 'AUTORIZADA', '780', 'Maria Silva 5')");
    // Documents that copied their order's taker keep it when the order's changes: the order's
    // pieces stood for theirs.
    Exec("UPDATE OS_CABECALHO SET C_NOME_PARTICIPANTE = 'Padaria Central', C_CNPJ_CPF = '99888777000166' "
         "WHERE ID_OS_CABECALHO = 9");
    Exec("UPDATE OS_CABECALHO SET C_CNPJ_CPF = '44555666000177' WHERE ID_OS_CABECALHO = 5");
    Exec("UPDATE NFSE_DOCUMENTO SET C_TOMADOR_NOME = 'Silva & Filhos' WHERE C_NUMERO_NFSE = '1234'");
    {
        SCOPED_TRACE("after changes");
        ExpectListsFindWhatTheScanFinds();
        TOSRepository orders(&db);
        EXPECT_TRUE(orders.ListarTodas("acme", 0).empty());
        EXPECT_EQ(orders.ListarTodas("filhos", 0).size(), 1u);
        EXPECT_EQ(orders.ListarTodas("4321", 0).size(), 1u);
        TNFSeDocumentoRepository documents(&db);
        EXPECT_EQ(documents.Listar("maria silva 5", 0).size(), 2u);
        EXPECT_EQ(documents.Listar("11222333000181", 0).size(), 3u);
    }
    // An order written after those documents, issued within the keys' lead and after it.
    Exec("INSERT INTO OS_CABECALHO (ID_OS_CABECALHO, C_NRO_OS, C_DT_ABERTURA, C_NOME_PARTICIPANTE, C_CNPJ_CPF, "
         "C_NOME_TIPO_OS, C_LIQUIDO_SERVICOS) VALUES (10, 5151, '2026-03-02', 'Maria Silva 5', NULL, 'SERVICO', 10)");
    Exec("INSERT INTO NFSE_DOCUMENTO (ID_OS_CABECALHO, C_STATUS, C_NUMERO_NFSE, C_TOMADOR_NOME) "
         "VALUES (10, 'AUTORIZADA', '781', 'Maria Silva 5')");
    {
        SCOPED_TRACE("an order issued within its keys' lead");
        ExpectListsFindWhatTheScanFinds();
    }
    Exec("EXECUTE BLOCK AS DECLARE I INTEGER = 0; BEGIN WHILE (I < 2 * " + std::to_string(kBuscaFolgaDocumento) +
         ") DO BEGIN INSERT INTO NFSE_DOCUMENTO (ID_OS_CABECALHO, C_STATUS, C_TOMADOR_NOME) VALUES (3, 'ERRO', "
         "'Construção Ação Ltda'); I = I + 1; END END");
    Exec("INSERT INTO NFSE_DOCUMENTO (ID_OS_CABECALHO, C_STATUS, C_NUMERO_NFSE, C_TOMADOR_NOME) "
         "VALUES (10, 'CANCELADA', '782', 'Maria Silva 5')");
    {
        SCOPED_TRACE("and after it");
        ExpectListsFindWhatTheScanFinds();
    }
    // What the triggers left is what the rows hold now: nothing of an old value or a dropped row,
    // and every documents key at or above its order's documents.
    EXPECT_EQ(RowsBehindTheirDocuments(), 0);
    const std::vector<std::string> kept = IndexRows();
    EXPECT_FALSE(kept.empty());
    EXPECT_EQ(kept, IndexRowsRebuilt());
    EXPECT_EQ(RowsBehindTheirDocuments(), 0);
}

TEST(BuscaTrigramasPecas, PiecesOfAFilter) {
    const struct {
        const char* filtro;
        std::vector<std::string> pecas;
    } casos[] = {
        {"", {}},
        {"é", {"É"}},
        {"ab", {"AB"}},
        {"zé", {"ZÉ"}},
        {"abc", {"ABC"}},  // up to the longest piece, the filter is its own piece
        {"ação", {"AÇÃO"}},  // characters, not bytes
        {"ações", {"AÇÕE", "ÇÕES"}},
        {"va 5", {"VA 5"}},
        // Side by side from the start, and the one that ends the filter, each once.
        {"silva 5", {"SILV", "VA 5"}},
        {"maria silva 5", {"MARI", "A SI", "LVA ", "VA 5"}},
        {"abcdefgh", {"ABCD", "EFGH"}},
        {"abab ABAB", {"ABAB", " ABA"}},
    };
    for (const auto& c : casos) EXPECT_EQ(PecasDoFiltro(c.filtro), c.pecas) << c.filtro;
    const auto longo = PecasDoFiltro("abcdefghijklmnopqrstuvwxyz");
    EXPECT_EQ(longo, (std::vector<std::string>{"ABCD", "EFGH", "IJKL", "MNOP", "QRST", "UVWX", "WXYZ"}));
    // A filter as long as the search takes is read by at most eight of them, its start and its end
    // among them.
    std::string alfabetos;
    for (int i = 0; i < 3; ++i) alfabetos += "abcdefghijklmnopqrstuvwxyz0123456789";
    const auto maisLongo = PecasDoFiltro(alfabetos);
    ASSERT_EQ(maisLongo.size(), 8u);
    EXPECT_EQ(maisLongo.front(), "ABCD");
    EXPECT_EQ(maisLongo.back(), "6789");
}

// Rows written before the index existed are indexed by the migration that makes it.
TEST(BuscaTrigramasMigracao, RowsAlreadyThereAreFound) {
    testing::TempFolder tmp;
    DbConnection db;
    testing::CreateTestDatabase(db, tmp.File("antes.fdb"));
    {
        ScopedDdlObserver stop([](std::string_view sql) {
            if (sql.find("NFSE_BUSCA_TRIGRAMA") != std::string_view::npos) throw EDatabaseError("parada");
        });
        EXPECT_THROW(ExecutarMigracoes(&db), EDatabaseError);
    }
    db.ExecuteImmediate(
        "INSERT INTO OS_CABECALHO (ID_OS_CABECALHO, C_NRO_OS, C_NOME_PARTICIPANTE, C_NOME_TIPO_OS) "
        "VALUES (8, 808, 'Padaria Pão Quente', 'SERVICO')");
    db.ExecuteImmediate(
        "INSERT INTO NFSE_DOCUMENTO (ID_OS_CABECALHO, C_STATUS, C_NUMERO_NFSE, C_TOMADOR_NOME) "
        "VALUES (8, 'AUTORIZADA', '4455', 'Padaria Pão Quente')");
    db.ExecuteImmediate(
        "INSERT INTO OS_CABECALHO (ID_OS_CABECALHO, C_NRO_OS, C_NOME_PARTICIPANTE, C_NOME_TIPO_OS, C_LIQUIDO_SERVICOS) "
        "VALUES (9, 909, 'Bom Gosto Doceria', 'SERVICO', 10)");
    ExecutarMigracoes(&db);
    // Read in the lists' orders by the keys that a later migration gives the rows indexed before it.
    const auto todas = TOSRepository(&db).ListarTodas("ria", 0);
    ASSERT_EQ(todas.size(), 2u);
    EXPECT_EQ(todas[0].IdOSCabecalho, 9);
    const auto aEmitir = TOSRepository(&db).ListarElegiveis("ria", 0);
    ASSERT_EQ(aEmitir.size(), 1u);
    EXPECT_EQ(aEmitir[0].IdOSCabecalho, 9);
    EXPECT_EQ(TOSRepository(&db).ListarTodas("pão quente", 0).size(), 1u);
    EXPECT_EQ(TNFSeDocumentoRepository(&db).Listar("445", 0).size(), 1u);
    EXPECT_EQ(TNFSeDocumentoRepository(&db).Listar("808", 0).size(), 1u);  // its order's number
    // And by their short pieces, which a later migration adds to the rows indexed before it.
    EXPECT_EQ(TOSRepository(&db).ListarTodas("pã", 0).size(), 1u);
    EXPECT_EQ(TOSRepository(&db).ListarTodas("Q", 0).size(), 1u);
    EXPECT_EQ(TNFSeDocumentoRepository(&db).Listar("55", 0).size(), 1u);
    // And by their pieces of four, which a later migration adds too.
    EXPECT_EQ(TOSRepository(&db).ListarTodas("o que", 0).size(), 1u);
    EXPECT_EQ(TOSRepository(&db).ListarElegiveis("doceria", 0).size(), 1u);
    EXPECT_EQ(TNFSeDocumentoRepository(&db).Listar("4455", 0).size(), 1u);
    db.Close();
}

// A database whose index holds pieces of up to three characters, in the columns of that time,
// gains the pieces of four of every row: the same rows the triggers write, whichever statement of
// the migration stopped a run before.
TEST_F(BuscaTrigramasTest, AnIndexOfShorterPiecesGainsTheLongerOnes) {
    db.DropDatabase();
    testing::CreateTestDatabase(db, DatabaseFile());
    db.ExecuteImmediate("CREATE TABLE NFSE_BUSCA_TRIGRAMA (C_TRIGRAMA VARCHAR(3) NOT NULL, ID_OS_CABECALHO INTEGER NOT NULL)");
    db.ExecuteImmediate(
        "CREATE TABLE NFSE_BUSCA_ELEGIVEL (C_TRIGRAMA VARCHAR(3) NOT NULL, ID_OS_CABECALHO INTEGER NOT NULL, "
        "C_DT_ABERTURA DATE, C_NRO_OS INTEGER)");
    auto migrarParandoEm = [&](const char* trecho) {
        ScopedDdlObserver parar([&](std::string_view sql) {
            if (sql.find(trecho) != std::string_view::npos) throw EDatabaseError("parada");
        });
        EXPECT_THROW(ExecutarMigracoes(&db), EDatabaseError) << trecho;
    };
    migrarParandoEm("DROP CONSTRAINT PK_NFSE_BUSCA_TRIGRAMA");
    EXPECT_EQ(TamanhoColuna(db, "NFSE_BUSCA_TRIGRAMA", "C_TRIGRAMA"), 3);
    SeedRows();
    migrarParandoEm("PRIMARY KEY (ID_OS_CABECALHO, C_TRIGRAMA)");
    migrarParandoEm("C_DOC_RECENTE) VALUES (:T, :ID, :DT, :NRO, :DOC)");
    ExecutarMigracoes(&db);
    EXPECT_EQ(TamanhoColuna(db, "NFSE_BUSCA_TRIGRAMA", "C_TRIGRAMA"), kBuscaPecaMaxima);
    EXPECT_EQ(TamanhoColuna(db, "NFSE_BUSCA_ELEGIVEL", "C_TRIGRAMA"), kBuscaPecaMaxima);
    EXPECT_TRUE(ConstraintExiste(db, "PK_NFSE_BUSCA_TRIGRAMA"));
    EXPECT_TRUE(ConstraintExiste(db, "PK_NFSE_BUSCA_ELEGIVEL"));
    ExpectListsFindWhatTheScanFinds();
    EXPECT_EQ(RowsBehindTheirDocuments(), 0);
    const std::vector<std::string> preenchidas = IndexRows();
    EXPECT_EQ(preenchidas, IndexRowsRebuilt());
}

}  // namespace
}  // namespace talvane
