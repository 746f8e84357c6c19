/*
 * Runs the order, participant and service repositories against a real database and checks both
 * what they return and what they store. The tests put rows in with plain SQL through Exec, call a
 * repository built on the fixture's db, then compare the returned structures or read the columns
 * back with Text and Scalar. Row ids are chosen by hand and reused from test to test, so a test
 * counts on finding none of another test's rows. Several tests also reuse one result structure
 * across calls, which shows whether a load clears what the previous one left.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "app/data/os_repository.h"
#include "app/data/participante_repository.h"
#include "app/data/servico_repository.h"
#include "tests/app/data/repo_fixture.h"

namespace talvane {
namespace {

// Expected amounts are written as decimal text, so no floating-point literal enters an exact
// comparison.
Currency C(const char* text) { return StrToCurrInvariant(text); }

// The helpers paste their arguments into SQL text, so a name containing an apostrophe would break
// the statement.
class OSRepoTest : public testing::RepoTest {
protected:
    // The net value and the total go in as raw SQL, which lets a caller pass NULL, while the date,
    // type and name are quoted here. The orders share one CNPJ and a grand total of 99.5, so a
    // search by document matches each of them.
    void Order(int id, int numero, const std::string& abertura, const std::string& nome, const char* liquido,
               const char* tipo = "SERVICO", const char* total = "NULL") {
        Exec("INSERT INTO OS_CABECALHO (ID_OS_CABECALHO, C_NRO_OS, C_DT_ABERTURA, C_NOME_TIPO_OS, "
             "C_NOME_PARTICIPANTE, C_CNPJ_CPF, C_LIQUIDO_SERVICOS, C_TOTAL_SERVICOS, C_TOTAL, C_SITUACAO) VALUES (" +
             std::to_string(id) + ", " + std::to_string(numero) + ", '" + abertura + "', '" + tipo + "', '" + nome +
             "', '11.222.333/0001-81', " + liquido + ", " + total + ", 99.5, 'A')");
    }
    // The number is raw SQL, so a caller brings the quotes itself, as in "'555'". No document id
    // is given: the order of the calls decides which document of an order is the last.
    void Document(int os, const char* status, const char* numero = "NULL") {
        Exec(std::string("INSERT INTO NFSE_DOCUMENTO (ID_OS_CABECALHO, C_STATUS, C_NUMERO_NFSE) VALUES (") +
             std::to_string(os) + ", '" + status + "', " + numero + ")");
    }
    // Keeps the listing's order, so comparing the result checks the sorting as well as the
    // selection.
    static std::vector<int> Ids(const std::vector<TOSResumoNFSe>& l) {
        std::vector<int> r;
        for (const auto& o : l) r.push_back(o.IdOSCabecalho);
        return r;
    }
};

// Orders 2 to 5 each miss the eligible list for one reason: an authorised document, one being
// issued, a cancelled one after an error, and a net value of zero. Order 1 stays because a failed
// issue may be tried again.
TEST_F(OSRepoTest, EligibleOrdersAndTheirLastDocument) {
    Order(1, 1234, "2026-03-01", "ACME SERVICOS", "100");
    Order(2, 20, "2026-03-02", "Beta", "50");
    Order(3, 30, "2026-03-03", "Gama", "50");
    Order(4, 40, "2026-03-04", "Delta", "50");
    Order(5, 50, "2026-03-05", "Epsilon", "0");
    Order(6, 60, "2026-03-05", "Zeta", "NULL", "SERVICO", "10");  // net value from the service total
    Order(7, 70, "2026-03-05", "Eta", "10", "PRODUTO");
    Document(1, "ERRO");
    Document(2, "AUTORIZADA", "'555'");
    Document(3, "EMITINDO");
    Document(4, "ERRO");
    Document(4, "CANCELADA");
    TOSRepository repo(&db);
    const auto eleg = repo.ListarElegiveis("", 0);
    // Orders 7 and 6 opened on the same day, so the higher number, 70, comes before 60. The
    // PRODUTO type does not keep order 7 out of this list.
    EXPECT_EQ(Ids(eleg), (std::vector<int>{7, 6, 1}));  // newest opening first, then number
    EXPECT_EQ(eleg[2].StatusNFSe, "ERRO");
    EXPECT_EQ(eleg[2].NumeroOS, 1234);
    EXPECT_EQ(eleg[2].ValorServicos, C("100"));
    EXPECT_EQ(eleg[2].ValorTotal, C("99.5"));
    EXPECT_EQ(eleg[2].DataAbertura, EncodeDate(2026, 3, 1));
    EXPECT_EQ(eleg[1].StatusNFSe, "");

    const auto todas = repo.ListarTodas("", 0);
    // This listing drops order 7 for its type but keeps order 5, whose net value is zero, and the
    // orders that already have documents.
    EXPECT_EQ(Ids(todas), (std::vector<int>{6, 5, 4, 3, 2, 1}));
    EXPECT_EQ(todas[4].StatusNFSe, "AUTORIZADA");
    EXPECT_EQ(todas[4].NumeroNFSe, "555");
    EXPECT_EQ(todas[2].StatusNFSe, "ERRO");  // the last document that is not cancelled

    // Search ignores case and also looks at the order number: "123" finds 1234, as the shared CNPJ
    // does not contain that run of digits.
    EXPECT_EQ(Ids(repo.ListarElegiveis("acme", 0)), (std::vector<int>{1}));
    EXPECT_EQ(Ids(repo.ListarElegiveis("123", 0)), (std::vector<int>{1}));
    // The fragment lies in the middle of the shared CNPJ and so matches all six listed orders; the
    // limit of 2 then keeps the first two in sorted order.
    EXPECT_EQ(Ids(repo.ListarTodas("333/0001", 2)), (std::vector<int>{6, 5}));
    // A percent sign is searched for as a plain character. Taken as a LIKE wildcard, it would
    // return the whole list.
    EXPECT_EQ(Ids(repo.ListarTodas("%", 0)), (std::vector<int>{}));
    // A search text of 150 characters has to give an empty list, not a database error.
    EXPECT_TRUE(repo.ListarTodas(std::string(150, '1'), 0).empty());

    EXPECT_TRUE(repo.PossuiNFSeAutorizada(2));
    EXPECT_FALSE(repo.PossuiNFSeAutorizada(4));
}

TEST_F(OSRepoTest, ListingsAreBoundedTo200ByDefault) {
    // One Firebird block inserts 201 orders, one more than the default bound, so a listing that
    // ignored the bound would return 201 instead of 200.
    Exec("EXECUTE BLOCK AS DECLARE I INTEGER = 1; BEGIN WHILE (I <= 201) DO BEGIN "
         "INSERT INTO OS_CABECALHO (ID_OS_CABECALHO, C_NRO_OS, C_NOME_TIPO_OS, C_LIQUIDO_SERVICOS) "
         "VALUES (:I, :I, 'SERVICO', 1); I = I + 1; END END");
    TOSRepository repo(&db);
    EXPECT_EQ(repo.ListarElegiveis("", 0).size(), 200u);
    EXPECT_EQ(repo.ListarTodas("", -1).size(), 200u);
    // Zero and negative limits select the default, but 200 is not a ceiling: an explicit 500 is
    // honoured and returns all 201.
    EXPECT_EQ(repo.ListarTodas("", 500).size(), 201u);
}

// The list of orders to issue loads a page at a time: the pages follow one another with nothing
// left out or repeated, browsed and searched.
TEST_F(OSRepoTest, PagesOfTheOrdersToIssueFollowOneAnother) {
    // Ninety-five orders spread over seven opening dates leave 13 or 14 orders on each date. Pages
    // can therefore break inside a date, where only a second sort key keeps the sequence stable
    // from one query to the next.
    Exec("EXECUTE BLOCK AS DECLARE I INTEGER = 1; BEGIN WHILE (I <= 95) DO BEGIN "
         "INSERT INTO OS_CABECALHO (ID_OS_CABECALHO, C_NRO_OS, C_NOME_TIPO_OS, C_LIQUIDO_SERVICOS, C_DT_ABERTURA, "
         "C_NOME_PARTICIPANTE) VALUES (:I, :I, 'SERVICO', 1, DATEADD(MOD(:I, 7) DAY TO DATE '2026-03-01'), "
         "IIF(MOD(:I, 3) = 0, 'Xavier', 'Cliente')); I = I + 1; END END");
    TOSRepository repo(&db);
    for (const char* f : {"", "x", "cliente", "9"}) {
        SCOPED_TRACE(f);
        std::vector<int> paginas;
        for (int inicio = 0;; inicio += kOSPaginaLista) {
            const auto pagina = repo.ListarElegiveis(f, kOSPaginaLista, inicio);
            for (int id : Ids(pagina)) paginas.push_back(id);
            // A page shorter than the page size is the last one. When the total is an exact
            // multiple, one more query returns an empty page and ends the loop.
            if (pagina.size() < static_cast<std::size_t>(kOSPaginaLista)) break;
        }
        const auto todas = Ids(repo.ListarElegiveis(f, 500));
        // Without this check, two empty lists would compare equal and a search that finds nothing
        // would pass.
        EXPECT_FALSE(todas.empty());
        EXPECT_EQ(paginas, todas);
    }
}

// The order carries its own copy of the taker's name, document and address, while the e-mail and
// the foreign-taker data come from the PARTICIPANTE row. The two names differ so that the test can
// tell which source was read.
TEST_F(OSRepoTest, HeaderWithTakerAndServiceLines) {
    Exec("INSERT INTO PARTICIPANTE (ID_PARTICIPANTE, C_NOMEPARTICIPANTE, C_EMAIL, C_NFSE_EXTERIOR, C_NFSE_COD_PAIS, "
         "C_NFSE_NIF, C_NFSE_CIDADE_EXT) VALUES (5, 'Foreign Co', 'f@x.com', 'S', 249, 'N1', 'Miami')");
    Exec("INSERT INTO OS_CABECALHO (ID_OS_CABECALHO, ID_PARTICIPANTE, C_NRO_OS, C_TOTAL_SERVICOS, C_DESC_SERVICOS, "
         "C_LIQUIDO_SERVICOS, C_TOTAL, C_OBS, C_NOME_PARTICIPANTE, C_CNPJ_CPF, C_INSC_RG, C_CIDADE, C_COD_CID_IBGE, "
         "C_ESTADO, C_CEP) VALUES (1, 5, 77, 100, 10.5, 89.5, 89.5, 'obs', 'Snapshot', '', 'RG1', 'Cidade', "
         "'3550308', 'SP', '01000-000')");
    // This order has no participant, so the load must not depend on finding one.
    Exec("INSERT INTO OS_CABECALHO (ID_OS_CABECALHO, C_NRO_OS) VALUES (2, 78)");
    Exec("INSERT INTO OS_CP_SERVICOS (ID_OS_CP_SERVICOS, ID_OS_CABECALHO, ID_OS_SERVICO, C_DESCRICAO, C_QUANTIDADE, "
         "C_UNITARIO, C_VALOR, C_VLR_DESCONTO) VALUES (12, 1, 3, 'Segunda', 1, 50, 50, 0)");
    Exec("INSERT INTO OS_CP_SERVICOS (ID_OS_CP_SERVICOS, ID_OS_CABECALHO, ID_OS_SERVICO, C_DESCRICAO, C_QUANTIDADE, "
         "C_UNITARIO, C_VALOR, C_VLR_DESCONTO) VALUES (11, 1, 4, 'Primeira', 2, 25, 50, 10.5)");
    TOSRepository repo(&db);
    TOSCabecalhoNFSe os;
    ASSERT_TRUE(repo.CarregarCabecalho(1, os));
    EXPECT_EQ(os.NumeroOS, 77);
    EXPECT_EQ(os.ValorServicos, C("100"));
    EXPECT_EQ(os.DescontoServicos, C("10.5"));
    EXPECT_EQ(os.LiquidoServicos, C("89.5"));
    EXPECT_EQ(os.TomadorNome, "Snapshot");
    EXPECT_EQ(os.TomadorInscricao, "RG1");
    EXPECT_EQ(os.TomadorCodigoMunicipio, "3550308");
    EXPECT_EQ(os.TomadorEmail, "f@x.com");
    EXPECT_TRUE(os.TomadorExterior);
    EXPECT_EQ(os.TomadorCodigoPais, 249);
    EXPECT_EQ(os.TomadorNIF, "N1");
    // The column was left NULL and reads as -1. Zero could not stand for "not given", because it
    // is a valid reason in the participant validation.
    EXPECT_EQ(os.TomadorMotivoNaoNIF, -1);
    EXPECT_EQ(os.TomadorCidadeExterior, "Miami");
    // The structure still holds the foreign taker of order 1, so any field this load failed to
    // reset would show up in the next two checks.
    ASSERT_TRUE(repo.CarregarCabecalho(2, os));
    EXPECT_EQ(os.TomadorEmail, "");
    EXPECT_FALSE(os.TomadorExterior);
    EXPECT_FALSE(repo.CarregarCabecalho(3, os));
    // A failed load also clears the structure: the number is 0, not the 78 left by order 2.
    EXPECT_EQ(os.NumeroOS, 0);

    const auto linhas = repo.CarregarServicos(1);
    ASSERT_EQ(linhas.size(), 2u);
    // The field names are easy to confuse: IdOSServico holds the line's own key,
    // ID_OS_CP_SERVICOS, while IdServicoCadastro holds the column ID_OS_SERVICO, which points at
    // the catalogue.
    EXPECT_EQ(linhas[0].IdOSServico, 11);
    EXPECT_EQ(linhas[0].IdServicoCadastro, 4);
    EXPECT_EQ(linhas[0].Quantidade, C("2"));
    EXPECT_EQ(linhas[0].Desconto, C("10.5"));
    EXPECT_EQ(linhas[1].Descricao, "Segunda");
    EXPECT_TRUE(repo.CarregarServicos(2).empty());
}

// The competence an order declares: its own month, else the month of its closing, else of its
// opening; the observation as stored, but for the text the program once wrote by itself.
TEST_F(OSRepoTest, CompetenceAndObservationOfAnOrder) {
    // The dates and the stored observation are raw SQL, quotes included, so that a case can pass
    // NULL. The expected values are what the repository returns.
    struct Caso {
        const char* competencia;
        const char* abertura;
        const char* fechamento;
        const char* obs;
        TDateTime esperada;
        const char* obsLida;
    };
    // A competence is brought to the first day of its month: 2026-10-17 gives 2026-10-01. In the
    // third case the closing on 2 October wins over the opening on 30 September. The automatic
    // observation is dropped only when it is the whole text apart from outer blanks; with "em
    // 2026" added it is kept.
    const Caso casos[] = {
        {"'2026-11-01'", "'2026-12-03'", "'2026-12-04'", "'Pago na entrega'", EncodeDate(2026, 11, 1),
         "Pago na entrega"},
        {"'2026-10-17'", "NULL", "NULL", "NULL", EncodeDate(2026, 10, 1), ""},
        {"NULL", "'2026-09-30'", "'2026-10-02'", "' OS criada pelo modulo Talvane '", EncodeDate(2026, 10, 1), ""},
        {"NULL", "'2026-09-30'", "NULL", "'OS criada pelo modulo Talvane em 2026'", EncodeDate(2026, 9, 1),
         "OS criada pelo modulo Talvane em 2026"},
        {"NULL", "NULL", "NULL", "''", 0, ""},
    };
    TOSRepository repo(&db);
    // The counter serves as key, order number and trace label. The last check reads row 3 by this
    // number, so the cases cannot be reordered without changing it.
    int id = 0;
    for (const Caso& c : casos) {
        ++id;
        SCOPED_TRACE(id);
        Exec("INSERT INTO OS_CABECALHO (ID_OS_CABECALHO, C_NRO_OS, C_NFSE_COMPETENCIA, C_DT_ABERTURA, "
             "C_DT_FECHAMENTO, C_OBS) VALUES (" + std::to_string(id) + ", " + std::to_string(id) + ", " +
             c.competencia + ", " + c.abertura + ", " + c.fechamento + ", " + c.obs + ")");
        TOSCabecalhoNFSe os;
        ASSERT_TRUE(repo.CarregarCabecalho(id, os));
        // An order with none of the three dates yields 0, the empty TDateTime.
        EXPECT_EQ(os.Competencia, c.esperada);
        EXPECT_EQ(os.Observacao, c.obsLida);
    }
    // Stored as it was.
    EXPECT_EQ(Text("SELECT C_OBS FROM OS_CABECALHO WHERE ID_OS_CABECALHO = 3"), " OS criada pelo modulo Talvane ");
}

class ParticipanteRepoTest : public testing::RepoTest {
protected:
    // A valid participant with untidy input: blanks around the name and the municipality code, and
    // a lower-case state. The city name differs from the one Lookup returns, so a test can see
    // which was stored.
    TNFSeParticipanteDB Domestic() {
        auto p = TNFSeParticipanteDB::Empty();
        p.Nome = "  Cliente Um  ";
        p.CnpjCpf = "11.222.333/0001-81";
        p.Endereco = "Rua A";
        p.Bairro = "Centro";
        p.Cidade = "Vila Bela";
        p.CodigoMunicipio = " 5105507 ";
        p.UF = "mt";
        p.CEP = "78000-000";
        return p;
    }
    // Valid without a CPF or CNPJ, because the country and the NIF identify it. The blanks and
    // lower case in the NIF matter to the lookup test.
    TNFSeParticipanteDB Foreign() {
        auto p = TNFSeParticipanteDB::Empty();
        p.Nome = "Foreign Inc";
        p.Exterior = true;
        p.CodigoPais = 249;
        p.NIF = " ab-123 ";
        p.CidadeExterior = "Miami";
        return p;
    }
    // Counts the calls to the municipality lookup, so a test can prove that a known municipality
    // is not asked for again.
    int lookups = 0;
    // The returned function captures the fixture, so a repository holding it must not outlive the
    // test. It expects the code already trimmed, although Domestic supplies it with blanks.
    TConsultaMunicipio Lookup() {
        return [this](const std::string& codigo, std::string& nome, std::string& uf) {
            ++lookups;
            EXPECT_EQ(codigo, "5105507");
            nome = "Vila Bela da Santíssima Trindade";
            uf = "MT";
            return true;
        };
    }
};

TEST_F(ParticipanteRepoTest, ValidationMessages) {
    struct Case {
        // A plain function pointer is enough because the lambdas in the table capture nothing.
        void (*change)(TNFSeParticipanteDB&);
        bool foreign;
        const char* message;
    };
    const Case cases[] = {
        {[](TNFSeParticipanteDB& p) { p.Nome = " "; }, false, "Nome do participante nao informado."},
        {[](TNFSeParticipanteDB& p) { p.CnpjCpf = " "; }, false, "CPF/CNPJ do participante nao informado."},
        {[](TNFSeParticipanteDB& p) { p.CnpjCpf = "11.222.333/0001-80"; }, false,
         "CPF/CNPJ invalido (digito verificador nao confere)."},
        {[](TNFSeParticipanteDB&) {}, false, ""},
        {[](TNFSeParticipanteDB& p) { p.CodigoPais = 1058; }, true,
         "Tomador do exterior: informe o pais (codigo IBGE, diferente de 1058 - Brasil)."},
        {[](TNFSeParticipanteDB& p) { p.CodigoPais = 0; }, true,
         "Tomador do exterior: informe o pais (codigo IBGE, diferente de 1058 - Brasil)."},
        {[](TNFSeParticipanteDB& p) {
             p.NIF = "";
             // A reason of 3 is refused just like a missing one, whereas the next case shows that
             // 0 is accepted in place of a NIF.
             p.MotivoNaoNIF = 3;
         },
         true, "Tomador do exterior: informe o NIF ou o motivo de nao informa-lo."},
        {[](TNFSeParticipanteDB& p) {
             p.NIF = "";
             p.MotivoNaoNIF = 0;
         },
         true, ""},
        {[](TNFSeParticipanteDB& p) { p.CnpjCpf = "123"; }, true, "CPF/CNPJ invalido (digito verificador nao confere)."},
        {[](TNFSeParticipanteDB&) {}, true, ""},
    };
    for (const auto& c : cases) {
        // Each case changes a fresh valid participant, so the message can come only from that one
        // change. An empty message means valid. A foreign taker may omit the document, but one
        // that is given is still checked.
        auto p = c.foreign ? Foreign() : Domestic();
        c.change(p);
        EXPECT_EQ(TNFSeParticipanteRepository::Validar(p), c.message);
    }
    // A database error that is not recognised is passed on unchanged.
    EXPECT_EQ(TNFSeParticipanteRepository::TraduzirErroGravacao("lost connection", Domestic()), "lost connection");
}

TEST_F(ParticipanteRepoTest, SaveCreatesMunicipalityOnceAndReusesDistricts) {
    // The district exists in upper case under id 50. Saving "Centro" must link to it instead of
    // adding a second row.
    Exec("INSERT INTO BAIRROS (ID_BAIRRO, C_NOMEBAIRRO) VALUES (50, 'CENTRO')");
    TNFSeParticipanteRepository repo(&db, Lookup());
    const int id = repo.Salvar(Domestic());
    ASSERT_GT(id, 0);
    EXPECT_EQ(lookups, 1);
    // The looked-up name replaces the typed one and is cut to 30 characters. They are counted as
    // characters: the accented letter takes two bytes, so a byte count would stop one letter
    // earlier.
    EXPECT_EQ(Text("SELECT C_NOMECIDADE FROM CIDADES WHERE ID_CIDADE = '5105507'"), "Vila Bela da Santíssima Trinda");
    EXPECT_EQ(Text("SELECT C_ESTADO FROM CIDADES WHERE ID_CIDADE = '5105507'"), "MT");
    EXPECT_EQ(Scalar("SELECT ID_BAIRRO FROM PARTICIPANTE"), 50);
    // Joining with || gives NULL if either column is NULL, so this one comparison also proves that
    // both were filled in for a new participant.
    EXPECT_EQ(Text("SELECT C_TIPOPARTICIPANTE || C_ATIVO FROM PARTICIPANTE"), "CS");
    EXPECT_EQ(Text("SELECT C_NOMEPARTICIPANTE FROM PARTICIPANTE"), "Cliente Um");
    EXPECT_EQ(Text("SELECT C_ESTADO FROM PARTICIPANTE"), "MT");
    EXPECT_EQ(Text("SELECT C_NFSE_EXTERIOR FROM PARTICIPANTE"), "N");
    // A missing NIF is stored as NULL, not as empty text.
    EXPECT_EQ(Text("SELECT C_NFSE_NIF FROM PARTICIPANTE"), "<null>");

    // Sets values that the program does not edit, so the update below can be seen to leave them
    // alone.
    Exec("UPDATE PARTICIPANTE SET C_TIPOPARTICIPANTE = 'F', C_FANTASIA = 'ERP', C_ATIVO = 'N'");
    auto p = Domestic();
    p.IdParticipante = id;
    p.Bairro = "  centro ";
    p.Cidade = "Outro nome";
    EXPECT_EQ(repo.Salvar(p), id);
    EXPECT_EQ(lookups, 1);  // the existing municipality is not asked for or touched
    EXPECT_EQ(Text("SELECT C_NOMECIDADE FROM CIDADES"), "Vila Bela da Santíssima Trinda");
    EXPECT_EQ(Scalar("SELECT COUNT(*) FROM BAIRROS"), 1);
    EXPECT_EQ(Text("SELECT C_TIPOPARTICIPANTE || C_FANTASIA || C_ATIVO FROM PARTICIPANTE"), "FERPN");

    p.IdParticipante = id + 50;
    // Updating an id that does not exist returns 0 and does not fall back to an insert, as the
    // final count confirms.
    EXPECT_EQ(repo.Salvar(p), 0);

    // A failing directory leaves the typed names.
    TNFSeParticipanteRepository offline(&db, [](const std::string&, std::string&, std::string&) -> bool {
        throw std::runtime_error("sem rede");
    });
    auto q = Domestic();
    q.CnpjCpf = "111.444.777-35";
    q.CodigoMunicipio = "3550308";
    q.Cidade = " Sao Paulo ";
    q.UF = " sp";
    q.Bairro = "Bela Vista";
    // The exception from the lookup has to stay inside Salvar; if it escaped, the test would end
    // here. The typed city and state are stored trimmed, with the state in upper case.
    offline.Salvar(q);
    EXPECT_EQ(Text("SELECT C_NOMECIDADE || C_ESTADO FROM CIDADES WHERE ID_CIDADE = '3550308'"), "Sao PauloSP");
    EXPECT_EQ(Scalar("SELECT COUNT(*) FROM BAIRROS"), 2);

    auto bad = Domestic();
    bad.CnpjCpf = "1";
    try {
        repo.Salvar(bad);
        // Reached only if Salvar did not throw.
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "CPF/CNPJ invalido (digito verificador nao confere).");
    }
    // The two rows are the first participant and the one saved offline; neither the unknown id nor
    // the refused document added one.
    EXPECT_EQ(Scalar("SELECT COUNT(*) FROM PARTICIPANTE"), 2);
}

// Stored documents match with or without the usual mask, but not with blanks between the digits,
// as in row 103. Row 102 is found with C_ATIVO left NULL, so only an explicit 'N' hides a
// participant from the document search.
TEST_F(ParticipanteRepoTest, Lookups) {
    TNFSeParticipanteRepository repo(&db, Lookup());
    Exec("INSERT INTO PARTICIPANTE (ID_PARTICIPANTE, C_NOMEPARTICIPANTE, C_CNPJ_CPF, C_ATIVO) VALUES "
         "(101, 'Pontuado', '11.222.333/0001-81', 'S')");
    Exec("INSERT INTO PARTICIPANTE (ID_PARTICIPANTE, C_NOMEPARTICIPANTE, C_CNPJ_CPF) VALUES (102, 'Plain', '11144477735')");
    Exec("INSERT INTO PARTICIPANTE (ID_PARTICIPANTE, C_NOMEPARTICIPANTE, C_CNPJ_CPF) VALUES (103, 'Espaco', '529 982 247 25')");
    Exec("INSERT INTO PARTICIPANTE (ID_PARTICIPANTE, C_NOMEPARTICIPANTE, C_CNPJ_CPF, C_ATIVO) VALUES "
         "(104, 'Inativo', '45.723.174/0001-10', 'N')");
    Exec("INSERT INTO PARTICIPANTE (ID_PARTICIPANTE, C_NOMEPARTICIPANTE, C_CNPJ_CPF) VALUES (105, 'Alfa', 'AB.222.333/0001-36')");
    TNFSeParticipanteDB p;
    // An alphanumeric CNPJ is found by its letters, typed in either case, with or without the mask.
    for (const char* doc : {"AB222333000136", "ab.222.333/0001-36"}) {
        ASSERT_TRUE(repo.BuscarPorDocumento(doc, p)) << doc;
        EXPECT_EQ(p.IdParticipante, 105);
    }
    // The digits alone must not find AB.222.333/0001-36, which would happen if the letters were
    // stripped before comparing.
    EXPECT_FALSE(repo.BuscarPorDocumento("222333000136", p));
    ASSERT_TRUE(repo.BuscarPorDocumento("11222333000181", p));
    EXPECT_EQ(p.IdParticipante, 101);
    EXPECT_EQ(p.MotivoNaoNIF, -1);
    ASSERT_TRUE(repo.BuscarPorDocumento("111.444.777-35", p));
    EXPECT_EQ(p.IdParticipante, 102);
    EXPECT_FALSE(repo.BuscarPorDocumento("52998224725", p));
    EXPECT_FALSE(repo.BuscarPorDocumento("45723174000110", p));
    // A search that fails clears the structure, so the caller cannot go on using the participant
    // found before.
    EXPECT_EQ(p.IdParticipante, 0);
    EXPECT_FALSE(repo.BuscarPorDocumento("abc", p));
    // Unlike the document search, the search by id returns inactive participants too.
    ASSERT_TRUE(repo.BuscarPorId(104, p));
    EXPECT_EQ(p.Nome, "Inativo");
    EXPECT_FALSE(repo.BuscarPorId(0, p));

    const int f = repo.Salvar(Foreign());
    // Saving trims the NIF but keeps its case; the search below ignores case instead.
    EXPECT_EQ(Text("SELECT C_NFSE_NIF FROM PARTICIPANTE WHERE ID_PARTICIPANTE = " + std::to_string(f)), "ab-123");
    ASSERT_TRUE(repo.BuscarPorNIF("  AB-123", p));
    EXPECT_EQ(p.IdParticipante, f);
    EXPECT_TRUE(p.Exterior);
    EXPECT_EQ(p.CodigoPais, 249);
    EXPECT_EQ(p.CidadeExterior, "Miami");
    // A blank NIF finds nobody; otherwise it could match participants stored without one.
    EXPECT_FALSE(repo.BuscarPorNIF(" ", p));
    ASSERT_TRUE(repo.BuscarExteriorPorNomePais(" foreign inc ", 249, p));
    EXPECT_EQ(p.IdParticipante, f);
    // The name identifies a foreign taker only together with its country, so another country or 0
    // finds nothing.
    EXPECT_FALSE(repo.BuscarExteriorPorNomePais("foreign inc", 250, p));
    EXPECT_FALSE(repo.BuscarExteriorPorNomePais("foreign inc", 0, p));
}

TEST_F(ParticipanteRepoTest, UniqueDocumentOfAnErpDatabaseGivesTheLongMessage) {
    // Adds the constraint some ERP databases have. Firebird lets NULL repeat in a unique index, so
    // the clash below shows that a missing document is stored as a value.
    Exec("CREATE UNIQUE INDEX UQ_TEST_DOC ON PARTICIPANTE (C_CNPJ_CPF)");
    TNFSeParticipanteRepository repo(&db, Lookup());
    repo.Salvar(Foreign());
    auto other = Foreign();
    // The NIF is changed so that the missing document is the only thing the two participants have
    // in conflict.
    other.NIF = "X2";
    try {
        repo.Salvar(other);
        FAIL();
    } catch (const EDatabaseError& e) {
        const std::string m = e.what();
        // rfind with position 0 tests for a prefix: the database's own text follows "Detalhe: "
        // and is not fixed here, apart from having to name the index.
        EXPECT_EQ(m.rfind("Nao foi possivel gravar o tomador do exterior sem CPF/CNPJ: o banco do ERP exige documento "
                          "unico por participante (ja existe outro participante sem documento). Informe um documento "
                          "ou ajuste o cadastro no ERP.\r\nDetalhe: ",
                          0),
                  0u)
            << m;
        EXPECT_NE(m.find("UQ_TEST_DOC"), std::string::npos) << m;
    }
    repo.Salvar(Domestic());
    try {
        // The same document saved again without an id is a second insert. It breaks the same index
        // but gets the shorter message, because here a document was given.
        repo.Salvar(Domestic());
        FAIL();
    } catch (const EDatabaseError& e) {
        EXPECT_EQ(std::string(e.what()).rfind("CPF/CNPJ ja cadastrado em outro participante.\r\nDetalhe: ", 0), 0u);
    }
}

using ServicoRepoTest = testing::RepoTest;

TEST_F(ServicoRepoTest, ServiceCatalogue) {
    // Clears any rows the table starts with, since the counts below are exact.
    Exec("DELETE FROM OS_SERVICOS");
    Exec("INSERT INTO OS_SERVICOS (ID_OS_SERVICOS, C_DESCRICAO, C_TIPO, C_VALOR, C_NFSE_ATIVO) VALUES "
         "(1, 'Suporte tecnico', 'SERVICO', 150, NULL)");
    Exec("INSERT INTO OS_SERVICOS (ID_OS_SERVICOS, C_DESCRICAO, C_TIPO, C_VALOR, C_NFSE_ATIVO) VALUES "
         "(2, 'Analise', 'SERVICO', 10, 'N')");
    Exec("INSERT INTO OS_SERVICOS (ID_OS_SERVICOS, C_DESCRICAO, C_TIPO, C_VALOR) VALUES (3, 'Peca', 'PRODUTO', 5)");
    TNFSeServicoRepository repo(&db);
    auto ativos = repo.Listar("", true);
    // Only service 1 is left: NULL in C_NFSE_ATIVO counts as active, service 2 is switched off and
    // row 3 is a product.
    ASSERT_EQ(ativos.size(), 1u);
    EXPECT_EQ(ativos[0].IdOSServicos, 1);
    EXPECT_TRUE(ativos[0].Ativo);
    auto todos = repo.Listar("", false);
    ASSERT_EQ(todos.size(), 2u);
    // Service 2 comes before service 1, so the list follows the description and not the id.
    EXPECT_EQ(todos[0].Descricao, "Analise");
    EXPECT_FALSE(todos[0].Ativo);
    EXPECT_EQ(repo.Listar("TECNICO", false).size(), 1u);
    EXPECT_EQ(repo.Listar("%", false).size(), 0u);

    TNFSeServicoCatalogoDB s;
    // The search by id does not filter by type, so it returns the product that the lists leave
    // out.
    ASSERT_TRUE(repo.BuscarPorId(3, s));
    EXPECT_EQ(s.Descricao, "Peca");
    EXPECT_FALSE(repo.BuscarPorId(99, s));
    EXPECT_EQ(s.IdOSServicos, 0);
    // After a failed search the structure is back at its defaults, where a service is active.
    EXPECT_TRUE(s.Ativo);

    ASSERT_TRUE(repo.BuscarPorId(1, s));
    // The description belongs to the catalogue: saving the fiscal mapping must not write it, as
    // the reload below proves.
    s.Descricao = "ignored";
    s.CodigoServico = " 0107 ";
    s.AliquotaISS = C("2.125");
    s.ISSRetido = true;
    s.IBSCBSNBS = " 101010101 ";
    s.Ativo = false;
    s.ValorPadrao = C("120");
    repo.SalvarMapeamentoFiscal(s);
    ASSERT_TRUE(repo.BuscarPorId(1, s));
    EXPECT_EQ(s.Descricao, "Suporte tecnico");
    EXPECT_EQ(s.CodigoServico, "0107");
    EXPECT_EQ(s.AliquotaISS, C("2.125"));
    EXPECT_TRUE(s.ISSRetido);
    EXPECT_EQ(s.IBSCBSNBS, "101010101");
    EXPECT_FALSE(s.Ativo);
    // The default value saved with the mapping, 120, takes precedence over the catalogue price of
    // 150.
    EXPECT_EQ(s.ValorSugerido(), C("120"));
    // Zero means that no service was chosen and gets its own message, distinct from an id that is
    // no longer in the table.
    s.IdOSServicos = 0;
    try {
        repo.SalvarMapeamentoFiscal(s);
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Servico nao selecionado.");
    }
    // Removed by another station: refused, never a save that wrote nothing.
    s.IdOSServicos = 99;
    try {
        repo.SalvarMapeamentoFiscal(s);
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "O servico (ID 99) nao existe mais no catalogo (removido em outra estacao?): nada foi "
                               "gravado. Recarregue a lista.");
    }
}

}  // namespace
}  // namespace talvane
