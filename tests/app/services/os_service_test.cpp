/*
 * Exercises creating, updating and saving service orders against a real database and reads the
 * rows back with SQL. A request is checked first, then the header and its single service line are
 * written in one transaction, opened by the function unless the caller already has one running.
 * Refusals are compared by their exact message, because users read them. The tests also look at
 * what a refusal leaves behind: no row, no used generator value and no open transaction. The last
 * test looks at the sample request alone and needs no database.
 */
#include "app/services/os_service.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "app/data/nfse_helpers.h"
#include "tests/app/data/repo_fixture.h"

namespace talvane {
namespace {

// Adds four catalogue services to the repository fixture. They differ in one point each: 9001 is
// active, 9002 has a NULL flag, 9003 is switched off and 9004 is a product. The orders below use
// 9001 or 9002 when they should succeed and the other two when the catalogue check should refuse
// them.
class OSCriacaoTest : public testing::RepoTest {
protected:
    void SetUp() override {
        RepoTest::SetUp();
        Exec("INSERT INTO OS_SERVICOS (ID_OS_SERVICOS, C_DESCRICAO, C_TIPO, C_NFSE_ATIVO) "
             "VALUES (9001, 'SUPORTE', 'SERVICO', 'S')");
        Exec("INSERT INTO OS_SERVICOS (ID_OS_SERVICOS, C_DESCRICAO, C_TIPO, C_NFSE_ATIVO) "
             "VALUES (9002, 'SEM FLAG', 'SERVICO', NULL)");
        Exec("INSERT INTO OS_SERVICOS (ID_OS_SERVICOS, C_DESCRICAO, C_TIPO, C_NFSE_ATIVO) "
             "VALUES (9003, 'INATIVO', 'SERVICO', 'N')");
        Exec("INSERT INTO OS_SERVICOS (ID_OS_SERVICOS, C_DESCRICAO, C_TIPO, C_NFSE_ATIVO) "
             "VALUES (9004, 'PECA', 'PRODUTO', 'S')");
    }

    // A request that passes every check, to be spoiled one field at a time. The name, the street
    // and the registration carry spaces on purpose, because creation stores the first two as typed
    // and trims only the registration.
    static TNFSeOSCreateRequest Pedido() {
        TNFSeOSCreateRequest r;
        r.NumeroOS = 77;
        r.IdParticipante = 5;
        r.TomadorNome = " Cliente ";
        r.TomadorCpfCnpj = "11.222.333/0001-81";
        r.TomadorEndereco = "Rua A ";
        r.TomadorNumero = "10";
        r.TomadorBairro = "Centro";
        r.TomadorCidade = "Sao Paulo";
        r.TomadorCodigoMunicipio = "3550308";
        r.TomadorUF = "SP";
        r.TomadorCEP = "01001000";
        r.TomadorFone = "1133334444";
        r.TomadorInscricao = "  12345 ";
        r.IdOSServicoCatalogo = 9001;
        r.ServicoDescricao = "Suporte mensal";
        r.ValorServico = Currency::FromRaw(1234500);  // 123.45
        return r;
    }

    // GEN_ID with a step of 0 reads the generator without moving it, so looking at the value does
    // not disturb what the tests compare.
    std::int64_t Gerador(const char* nome) { return Scalar(std::string("SELECT GEN_ID(") + nome + ", 0) FROM RDB$DATABASE"); }

    // Runs the call and returns the text of its exception, or a marker that no real message
    // equals. Tests that only need some failure compare against the marker, since the database's
    // own wording is not theirs to fix.
    template <typename F>
    static std::string Erro(F f) {
        try {
            f();
        } catch (const std::exception& e) {
            return e.what();
        }
        return "<no exception>";
    }
};

constexpr const char* kCatalogo =
    "O servico do catalogo (ID {}) nao foi encontrado ou esta inativo. Cadastre/ative-o na tela de catalogo fiscal "
    "de servicos.";

std::string MensagemCatalogo(int id) {
    std::string m = kCatalogo;
    // Replaces the two characters of the first "{}" with the number; kCatalogo holds exactly one.
    return m.replace(m.find("{}"), 2, std::to_string(id));
}

// The sentence that refuses an order whose note's description would have `n` characters.
std::string DescricaoLonga(std::size_t n) {
    return "A descricao do servico na NFS-e teria " + std::to_string(n) +
           " caracteres (a descricao e a observacao da OS, com o numero da OS, a quantidade e o valor que o programa "
           "acrescenta, contando as quebras de linha); o maximo da NFS-e e 2000. Encurte a descricao ou a "
           "observacao da OS.";
}

// Many rows carry a second mistake that a later check would report, which fixes the order: number,
// name and value come first, the lengths of the texts before the catalogue, and the catalogue
// before the search for an existing number.
TEST_F(OSCriacaoTest, ChecksInOrderBeforeAnyGeneratorValue) {
    // Order 88 exists beforehand for the duplicate check. It is also the one header that must
    // remain at the end.
    Exec("INSERT INTO OS_CABECALHO (ID_OS_CABECALHO, C_NRO_OS, C_NOME_TIPO_OS) VALUES (500, 88, 'SERVICO')");
    struct Caso {
        const char* nome;
        void (*mudar)(TNFSeOSCreateRequest&);
        std::string mensagem;
    };
    // The observation row is 50 + 1 + 50 = 101 characters, the line break included. The
    // description row reaches 20 for "Ordem de Servico: 77", 1 for the break, 1954 and 26 for the
    // quantity and value, 2001 in all.
    const Caso casos[] = {
        {"numero 0", [](TNFSeOSCreateRequest& r) { r.NumeroOS = 0; r.TomadorNome = ""; }, "Numero da OS nao informado."},
        {"nome em branco", [](TNFSeOSCreateRequest& r) { r.TomadorNome = "  "; r.ValorServico = Currency(); },
         "Nome do tomador nao informado."},
        {"valor 0", [](TNFSeOSCreateRequest& r) { r.ValorServico = Currency(); r.IdOSServicoCatalogo = 0; },
         "Valor do servico deve ser maior que zero."},
        {"valor negativo", [](TNFSeOSCreateRequest& r) { r.ValorServico = -Currency::FromInteger(1); },
         "Valor do servico deve ser maior que zero."},
        {"sem catalogo", [](TNFSeOSCreateRequest& r) { r.IdOSServicoCatalogo = 0; r.NumeroOS = 88; },
         "Selecione um servico do catalogo fiscal antes de criar a OS."},
        {"catalogo inativo", [](TNFSeOSCreateRequest& r) { r.IdOSServicoCatalogo = 9003; r.NumeroOS = 88; },
         MensagemCatalogo(9003)},
        {"catalogo nao servico", [](TNFSeOSCreateRequest& r) { r.IdOSServicoCatalogo = 9004; }, MensagemCatalogo(9004)},
        {"catalogo ausente", [](TNFSeOSCreateRequest& r) { r.IdOSServicoCatalogo = 99; }, MensagemCatalogo(99)},
        {"numero existente", [](TNFSeOSCreateRequest& r) { r.NumeroOS = 88; }, "Ja existe OS com numero 88."},
        {"observacao de 101 caracteres",
         [](TNFSeOSCreateRequest& r) { r.Observacao = std::string(50, 'a') + "\n" + std::string(50, 'b'); r.NumeroOS = 88; },
         "A observacao na OS tem 101 caracteres (contando as quebras de linha); o maximo e 100."},
        {"descricao maior que a da NFS-e",
         [](TNFSeOSCreateRequest& r) { r.ServicoDescricao = std::string(1954, 'a'); r.IdOSServicoCatalogo = 0; },
         DescricaoLonga(2001)},
    };
    // A rollback does not give generator values back. Finding both generators unmoved after all
    // the refusals therefore proves that the checks ran before any number was drawn, which an
    // empty table alone would not show.
    const auto cab = Gerador("GEN_ID_OS_CABECALHO");
    const auto lin = Gerador("GEN_ID_OS_CP_SERVICOS");
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        TNFSeOSCreateRequest r = Pedido();
        c.mudar(r);
        EXPECT_EQ(Erro([&] { CriarOS(&db, r); }), c.mensagem);
        // CriarOS must not leave its own transaction open when it refuses, or the next row would
        // run inside it.
        EXPECT_FALSE(db.Transaction().Active());
    }
    EXPECT_EQ(Gerador("GEN_ID_OS_CABECALHO"), cab);
    EXPECT_EQ(Gerador("GEN_ID_OS_CP_SERVICOS"), lin);
    EXPECT_EQ(Scalar("SELECT COUNT(*) FROM OS_CABECALHO"), 1);
    // A missing connection is reported with a message of its own, for a request that is otherwise
    // valid.
    EXPECT_EQ(Erro([&] { CriarOS(nullptr, Pedido()); }), "Conexao FireDAC nao informada.");
}

TEST_F(OSCriacaoTest, CreatedOrderHasEveryTotalEqualToTheValueAndOneLine) {
    const auto antes = Gerador("GEN_ID_OS_CABECALHO");
    const int id = CriarOS(&db, Pedido());
    EXPECT_EQ(id, antes + 1);
    EXPECT_FALSE(db.Transaction().Active());
    const std::string where = " FROM OS_CABECALHO WHERE ID_OS_CABECALHO = " + std::to_string(id);
    // Nothing the user did not type: no observation, and the competence of the order's date.
    EXPECT_EQ(Text("SELECT C_SITUACAO || '|' || C_NRO_OS || '|' || ID_PARTICIPANTE || '|' || C_NOME_TIPO_OS || '|' || "
                   "COALESCE(C_OBS, '') || '|' || COALESCE(CAST(C_NFSE_COMPETENCIA AS VARCHAR(10)), 'null')" + where),
              "A|77|5|SERVICO||null");
    // The scaled amounts are compared as whole cents, 123.45 × 100 = 12345, which avoids comparing
    // decimals as text or floating point. With one service and no discount, all four totals equal
    // the value typed.
    for (const char* col : {"C_TOTAL_SERVICOS", "C_LIQUIDO_SERVICOS", "C_SUBTOTAL", "C_TOTAL"})
        EXPECT_EQ(Scalar(std::string("SELECT CAST(") + col + " * 100 AS INTEGER)" + where), 12345) << col;
    // These are checked as 0 and not NULL: a NULL would make later sums over the header NULL too.
    for (const char* col : {"C_TOTAL_PECAS", "C_DESC_PECAS", "C_LIQUIDO_PECAS", "C_DESC_SERVICOS", "C_TOTAL_OUTROS",
                            "C_DESC_OUTROS", "C_LIQUIDO_OUTROS", "C_DESC_GERAL"})
        EXPECT_EQ(Scalar(std::string("SELECT CAST(") + col + " * 100 AS INTEGER)" + where), 0) << col;
    // Opening and closing dates are both the server's current date. The comparison is made inside
    // the database, so the test's own clock plays no part.
    EXPECT_EQ(Scalar("SELECT COUNT(*)" + where +
                     " AND C_DT_ABERTURA = CURRENT_DATE AND C_DT_FECHAMENTO = CURRENT_DATE AND C_HORA_ABERTURA IS NOT NULL"),
              1);
    // Texts as given, the registration trimmed.
    EXPECT_EQ(Text("SELECT '[' || C_NOME_PARTICIPANTE || '][' || C_ENDERECO || '][' || C_INSC_RG || '][' || C_CNPJ_CPF || "
                   "'][' || C_COD_CID_IBGE || '][' || C_ESTADO || '][' || C_CEP || '][' || C_FONE || '][' || C_BAIRRO || "
                   "'][' || C_CIDADE || '][' || C_NRO_ENDERECO || ']'" + where),
              "[ Cliente ][Rua A ][12345][11.222.333/0001-81][3550308][SP][01001000][1133334444][Centro][Sao Paulo][10]");

    const std::string linha = " FROM OS_CP_SERVICOS WHERE ID_OS_CABECALHO = " + std::to_string(id);
    EXPECT_EQ(Scalar("SELECT COUNT(*)" + linha), 1);
    // The quantity is fixed at 1, so the unit price and the line's value are both the amount
    // typed. ID_OS_SERVICO keeps the catalogue service, which ties the line to its tax setup.
    EXPECT_EQ(Text("SELECT ID_OS_SERVICO || '|' || ID_PARTICIPANTE || '|' || C_DESCRICAO || '|' || C_QUANTIDADE || '|' || "
                   "C_UNITARIO || '|' || C_VALOR || '|' || C_ALT_PR_VENDA || '|' || C_VLR_DESCONTO || '|' || "
                   "C_PORC_COMISSAO || '|' || C_VLR_COMISSAO" + linha),
              "9001|5|Suporte mensal|1.00|123.45|123.45|N|0.00|0.000000|0.000000");
    EXPECT_EQ(Scalar("SELECT COUNT(*)" + linha + " AND C_DT_ABERTURA = CURRENT_DATE AND C_DT_FECHAMENTO = CURRENT_DATE"), 1);

    // A catalogue service without the flag counts as active; the observation and the competence typed
    // are kept, the competence as its month.
    TNFSeOSCreateRequest r = Pedido();
    // Another number is needed because 77 was taken by the first order and would be refused as
    // existing.
    r.NumeroOS = 78;
    r.IdOSServicoCatalogo = 9002;
    r.Observacao = " Pagar na entrega ";
    // The day is not kept: 23 November is stored as 2026-11-01, since the competence is a month.
    r.Competencia = EncodeDate(2026, 11, 23);
    const int outra = CriarOS(&db, r);
    EXPECT_GT(outra, id);
    EXPECT_EQ(Text("SELECT C_OBS || '|' || C_NFSE_COMPETENCIA FROM OS_CABECALHO WHERE ID_OS_CABECALHO = " +
                   std::to_string(outra)),
              " Pagar na entrega |2026-11-01");
}

// The order's description holds what the note's description holds, with what the program adds to it
// (the order's number, the quantity, the value and the observation), a line break being one character.
TEST_F(OSCriacaoTest, TheDescriptionHoldsWhatTheNoteHolds) {
    // "Ordem de Servico: 77", a line break, the description, " - Qtde: 1 - Valor: 123,45".
    const std::size_t livre = 2000 - 21 - 26;
    // The text has 44 + 1 + 28 + 1 + 40 = 114 characters over three lines. An observation stops at
    // 100, and this shows that the description is not held to that limit.
    const std::string tresLinhas = "Instalacao do sistema no servidor do cliente\nTreinamento de dois usuarios\n"
                                   "Suporte por telefone durante trinta dias";
    struct Caso {
        const char* nome;
        std::string descricao;
        std::string observacao;
        std::string mensagem;  // empty: created
    };
    // The limit here is livre, 1953 characters. The CR LF row has livre - 2 letters, one break and
    // one more letter, which fits exactly. In the last row the observation adds 1 + 6 + 4 = 11 to
    // livre - 10, one too many, so a short description can still be refused because of it.
    const Caso casos[] = {
        {"tres linhas com mais de 100 caracteres", tresLinhas, "", ""},
        {"tres linhas e uma observacao", tresLinhas, "Pagamento na entrega", ""},
        {"no limite", std::string(livre, 'a'), "", ""},
        {"um alem do limite", std::string(livre + 1, 'a'), "", DescricaoLonga(2001)},
        {"CR LF conta uma vez", std::string(livre - 2, 'a') + "\r\nb", "", ""},
        // A line break, "Obs.: " and the observation.
        {"a observacao passa do limite", std::string(livre - 10, 'a'), "Pago", DescricaoLonga(2001)},
    };
    int numero = 10;  // two digits, as 77
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        TNFSeOSCreateRequest r = Pedido();
        // Incremented before use, so the rows get 11 to 16. Each keeps two digits, because a third
        // would lengthen the heading and shift every limit by one.
        r.NumeroOS = ++numero;
        r.ServicoDescricao = c.descricao;
        r.Observacao = c.observacao;
        if (!c.mensagem.empty()) {
            EXPECT_EQ(Erro([&] { CriarOS(&db, r); }), c.mensagem);
            // A refused request must leave its number free, so that the user can shorten the text
            // and save again with the same one.
            EXPECT_FALSE(NumeroOSExiste(&db, r.NumeroOS));
            continue;
        }
        const int id = CriarOS(&db, r);
        // The text comes back exactly as typed, CR LF included. Counting a break as one character
        // concerns the limit only and does not change what is stored.
        EXPECT_EQ(Text("SELECT C_DESCRICAO FROM OS_CP_SERVICOS WHERE ID_OS_CABECALHO = " + std::to_string(id)),
                  c.descricao);
        EXPECT_EQ(Text("SELECT COALESCE(C_OBS, '') FROM OS_CABECALHO WHERE ID_OS_CABECALHO = " + std::to_string(id)),
                  c.observacao);
        // An update is held to the same.
        r.ServicoDescricao += std::string(livre + 1, 'z');
        // rfind with position 0 tests whether the message starts with this sentence. The total is
        // left out, as it differs from row to row with the length of the text already there.
        EXPECT_EQ(Erro([&] { AtualizarOS(&db, id, r); }).rfind("A descricao do servico na NFS-e teria ", 0), 0u);
    }
}

// When the caller has already started a transaction, CriarOS works inside it and leaves its end to
// the caller. Committing here would make permanent whatever else the caller had pending, and
// rolling back would discard it.
TEST_F(OSCriacaoTest, InsideTheCallersTransactionNothingIsCommittedOrRolledBack) {
    db.Transaction().StartTransaction();
    const int id = CriarOS(&db, Pedido());
    EXPECT_TRUE(db.Transaction().Active());
    // The row is visible inside the transaction that wrote it. The counts after the rollback then
    // show that neither the header nor the line had been committed.
    EXPECT_EQ(Scalar("SELECT COUNT(*) FROM OS_CABECALHO WHERE ID_OS_CABECALHO = " + std::to_string(id)), 1);
    db.Transaction().Rollback();
    EXPECT_EQ(Scalar("SELECT COUNT(*) FROM OS_CABECALHO"), 0);
    EXPECT_EQ(Scalar("SELECT COUNT(*) FROM OS_CP_SERVICOS"), 0);

    // A failing insert leaves the caller's transaction running.
    db.Transaction().StartTransaction();
    TNFSeOSCreateRequest r = Pedido();
    r.TomadorNumero = "123456";  // wider than the column
    EXPECT_NE(Erro([&] { CriarOS(&db, r); }), "<no exception>");
    // The caller must still be able to decide what to do with its earlier work, so a failed insert
    // does not end the transaction.
    EXPECT_TRUE(db.Transaction().Active());
    db.Transaction().Rollback();
}

TEST_F(OSCriacaoTest, AFailureInItsOwnTransactionLeavesNoHeader) {
    TNFSeOSCreateRequest r = Pedido();
    // The length checks let this single character through, so the failure comes from the database
    // at the line, once the header has been written. With no transaction of the caller's, CriarOS
    // must undo that header itself.
    r.ServicoDescricao = "\xe6\xbc\xa2";  // the line's column has no such character
    EXPECT_NE(Erro([&] { CriarOS(&db, r); }), "<no exception>");
    EXPECT_FALSE(db.Transaction().Active());
    EXPECT_EQ(Scalar("SELECT COUNT(*) FROM OS_CABECALHO"), 0);
}

// The management form's save: the taker and the order in one transaction, so that an order refused
// (or a value that could not be read) registers no taker either.
TEST_F(OSCriacaoTest, TheTakerIsRegisteredOnlyWithItsOrder) {
    // Builds a form that saves correctly, with a taker not yet registered. Pedido already names
    // participant 5, but that must be replaced by the id of the taker registered in the same save.
    const auto gravacao = [] {
        TNFSeOSGravacaoTela g;
        g.Pedido = Pedido();
        g.Tomador = TNFSeParticipanteDB::Empty();
        g.Tomador.Nome = "Cliente Novo";
        g.Tomador.CnpjCpf = "11.222.333/0001-81";
        return g;
    };
    struct Caso {
        const char* nome;
        void (*ajustar)(TNFSeOSGravacaoTela&);
        std::string erro;
    };
    // The three refusals come from different places: the form's unread value, the order's
    // catalogue service and the taker's own check digit, where the valid ending 81 is changed to
    // 82.
    const Caso recusas[] = {
        {"value not read", [](TNFSeOSGravacaoTela& g) { g.ValorLido = false; }, "<valor>"},
        {"inactive service", [](TNFSeOSGravacaoTela& g) { g.Pedido.IdOSServicoCatalogo = 9003; }, MensagemCatalogo(9003)},
        {"taker refused", [](TNFSeOSGravacaoTela& g) { g.Tomador.CnpjCpf = "11.222.333/0001-82"; },
         "CPF/CNPJ invalido (digito verificador nao confere)."},
    };
    for (const Caso& c : recusas) {
        TNFSeOSGravacaoTela g = gravacao();
        c.ajustar(g);
        TNFSeOSGravada gravada;
        std::string erro;
        try {
            TNFSeOSService(db).Salvar(g, gravada);
        } catch (const EValorOSIlegivel&) {
            // The exception is recognised by its type and turned into a marker, so the row checks
            // which error is raised and not its wording.
            erro = "<valor>";
        } catch (const std::exception& e) {
            erro = e.what();
        }
        EXPECT_EQ(erro, c.erro) << c.nome;
        EXPECT_FALSE(db.Transaction().Active()) << c.nome;
        // This matters most for the inactive service, where the taker's data is good and it is the
        // order that fails. A taker registered outside the order's transaction would remain here.
        EXPECT_EQ(Scalar("SELECT COUNT(*) FROM PARTICIPANTE"), 0) << c.nome;
        EXPECT_EQ(Scalar("SELECT COUNT(*) FROM OS_CABECALHO"), 0) << c.nome;
    }

    // A taker abroad without its address is told of also when the save fails.
    TNFSeOSGravacaoTela exterior = gravacao();
    exterior.Tomador.CnpjCpf.clear();
    exterior.Tomador.Exterior = true;
    exterior.Tomador.CodigoPais = 2496;
    exterior.Tomador.NIF = "123456789";
    // Makes the save fail, while the taker above is valid but has no foreign address. The warning
    // flag must be set in the result before the exception leaves Salvar, or the user would not
    // learn of the missing address.
    exterior.ValorLido = false;
    TNFSeOSGravada avisada;
    EXPECT_THROW(TNFSeOSService(db).Salvar(exterior, avisada), EValorOSIlegivel);
    EXPECT_TRUE(avisada.SemEnderecoExterior);

    TNFSeOSGravada gravada;
    TNFSeOSService(db).Salvar(gravacao(), gravada);
    EXPECT_GT(gravada.IdOSCabecalho, 0);
    EXPECT_EQ(gravada.SobreTomador, "Novo cliente cadastrado (ID " + std::to_string(gravada.IdParticipante) + ").");
    // The order must point to the participant that this save registered, not to the 5 of the
    // request.
    EXPECT_EQ(Scalar("SELECT ID_PARTICIPANTE FROM OS_CABECALHO WHERE ID_OS_CABECALHO = " +
                     std::to_string(gravada.IdOSCabecalho)),
              gravada.IdParticipante);
    // Exactly one taker: the successful save added it, and none of the refused ones left any.
    EXPECT_EQ(Scalar("SELECT COUNT(*) FROM PARTICIPANTE"), 1);
}

TEST_F(OSCriacaoTest, UpdateChecksInOrder) {
    const int id = CriarOS(&db, Pedido());
    struct Caso {
        int id;
        void (*mudar)(TNFSeOSCreateRequest&);
        std::string mensagem;
    };
    // An update follows the same order as creation, with the order's id checked first: the id 0 is
    // reported even though the name is empty too. The rows for the long texts also lack a
    // catalogue service, which shows that lengths are checked before the catalogue.
    const Caso casos[] = {
        {0, [](TNFSeOSCreateRequest& r) { r.TomadorNome = ""; }, "OS invalida para atualizacao."},
        {id, [](TNFSeOSCreateRequest& r) { r.TomadorNome = " "; r.ValorServico = Currency(); },
         "Nome do tomador nao informado."},
        {id, [](TNFSeOSCreateRequest& r) { r.ValorServico = Currency(); r.IdOSServicoCatalogo = 0; },
         "Valor do servico deve ser maior que zero."},
        {id, [](TNFSeOSCreateRequest& r) { r.IdOSServicoCatalogo = 0; },
         "Selecione um servico do catalogo fiscal antes de salvar a OS."},
        {id, [](TNFSeOSCreateRequest& r) { r.IdOSServicoCatalogo = 9003; }, MensagemCatalogo(9003)},
        {id, [](TNFSeOSCreateRequest& r) { r.ServicoDescricao = std::string(1954, 'a'); r.IdOSServicoCatalogo = 0; },
         DescricaoLonga(2001)},
        {id, [](TNFSeOSCreateRequest& r) { r.Observacao = std::string(101, 'o'); r.IdOSServicoCatalogo = 0; },
         "A observacao na OS tem 101 caracteres (contando as quebras de linha); o maximo e 100."},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.mensagem);
        TNFSeOSCreateRequest r = Pedido();
        c.mudar(r);
        EXPECT_EQ(Erro([&] { AtualizarOS(&db, c.id, r); }), c.mensagem);
    }
    EXPECT_EQ(Erro([&] { AtualizarOS(nullptr, id, Pedido()); }), "Conexao FireDAC nao informada.");
    // The name still has the spaces it was created with, so none of the refused updates reached
    // the header.
    EXPECT_EQ(Text("SELECT C_NOME_PARTICIPANTE FROM OS_CABECALHO"), " Cliente ");
}

TEST_F(OSCriacaoTest, UpdateRewritesTakerAndValueAndOnlyTheFirstLine) {
    const int id = CriarOS(&db, Pedido());
    // Puts values in columns that the request does not carry, so the test can tell what an update
    // leaves alone: the situation, the total of parts and the opening date must survive. The
    // observation is in the request and is replaced.
    Exec("UPDATE OS_CABECALHO SET C_OBS = 'obs do ERP', C_SITUACAO = 'F', C_TOTAL_PECAS = 9, "
         "C_DT_ABERTURA = '2024-01-05' WHERE ID_OS_CABECALHO = " + std::to_string(id));
    const int primeira = static_cast<int>(Scalar("SELECT ID_OS_CP_SERVICOS FROM OS_CP_SERVICOS"));
    // The second line gets a higher id than the one CriarOS made, so which of them comes first is
    // certain.
    Exec("INSERT INTO OS_CP_SERVICOS (ID_OS_CP_SERVICOS, ID_OS_CABECALHO, ID_OS_SERVICO, C_DESCRICAO, C_VALOR) "
         "VALUES (" + std::to_string(primeira + 100) + ", " + std::to_string(id) + ", 1, 'segunda', 7)");

    TNFSeOSCreateRequest r = Pedido();
    r.NumeroOS = 999;  // not changed by an update
    r.IdParticipante = 8;
    r.TomadorNome = "Outro";
    r.TomadorInscricao = " ISENTO ";
    r.IdOSServicoCatalogo = 9002;
    r.ServicoDescricao = "Novo texto";
    r.ValorServico = Currency::FromInteger(300);
    r.Observacao = "obs revista";
    // 31 January is stored as 1 January, the same reduction to the month that creation makes.
    r.Competencia = EncodeDate(2024, 1, 31);
    AtualizarOS(&db, id, r);
    EXPECT_FALSE(db.Transaction().Active());

    const std::string where = " FROM OS_CABECALHO WHERE ID_OS_CABECALHO = " + std::to_string(id);
    EXPECT_EQ(Text("SELECT C_NRO_OS || '|' || ID_PARTICIPANTE || '|' || C_NOME_PARTICIPANTE || '|' || C_INSC_RG || '|' || "
                   "C_OBS || '|' || C_SITUACAO || '|' || C_DT_ABERTURA || '|' || C_TOTAL_PECAS || '|' || "
                   "C_NFSE_COMPETENCIA" + where),
              "77|8|Outro|ISENTO|obs revista|F|2024-01-05|9.00|2024-01-01");
    // The header totals take the value typed, 300. The second line's 7 is not added in.
    for (const char* col : {"C_TOTAL_SERVICOS", "C_LIQUIDO_SERVICOS", "C_SUBTOTAL", "C_TOTAL"})
        EXPECT_EQ(Scalar(std::string("SELECT CAST(") + col + " AS INTEGER)" + where), 300) << col;
    EXPECT_EQ(Text("SELECT ID_OS_SERVICO || '|' || ID_PARTICIPANTE || '|' || C_DESCRICAO || '|' || C_VALOR || '|' || "
                   "C_UNITARIO || '|' || C_QUANTIDADE FROM OS_CP_SERVICOS WHERE ID_OS_CP_SERVICOS = " +
                   std::to_string(primeira)),
              "9002|8|Novo texto|300.00|300.00|1.00");
    // An update rewrites the first line only, so a line added by other means keeps its text and
    // value.
    EXPECT_EQ(Text("SELECT C_DESCRICAO || '|' || C_VALOR FROM OS_CP_SERVICOS WHERE ID_OS_CP_SERVICOS = " +
                   std::to_string(primeira + 100)),
              "segunda|7.00");
}

TEST_F(OSCriacaoTest, UpdatingAnOrderWithoutLinesInsertsOneAndAMissingOrderIsRefused) {
    // A header without lines, as another program might leave it. Updating it has nothing to
    // rewrite, so a complete line must be inserted, with the quantity 1 and the other defaults
    // that creation uses.
    Exec("INSERT INTO OS_CABECALHO (ID_OS_CABECALHO, C_NRO_OS, C_NOME_TIPO_OS) VALUES (40, 4000, 'SERVICO')");
    TNFSeOSCreateRequest r = Pedido();
    AtualizarOS(&db, 40, r);
    EXPECT_EQ(Text("SELECT ID_OS_SERVICO || '|' || C_DESCRICAO || '|' || C_QUANTIDADE || '|' || C_UNITARIO || '|' || "
                   "C_ALT_PR_VENDA FROM OS_CP_SERVICOS WHERE ID_OS_CABECALHO = 40"),
              "9001|Suporte mensal|1.00|123.45|N");

    // Removed by another workstation: no orphan line, no success.
    EXPECT_EQ(Erro([&] { AtualizarOS(&db, 41, r); }), "OS (ID 41) nao encontrada para atualizacao.");
    // Writing the line without noticing that the header is gone would leave an orphan here, so the
    // update must fail as a whole and close its transaction.
    EXPECT_EQ(Scalar("SELECT COUNT(*) FROM OS_CP_SERVICOS WHERE ID_OS_CABECALHO = 41"), 0);
    EXPECT_FALSE(db.Transaction().Active());
}

TEST_F(OSCriacaoTest, GeneratorLookupsAndTheirGuards) {
    const auto antes = Gerador("GEN_ID_OS_CP_SERVICOS");
    // The call draws a value and advances the generator by one, unlike Gerador, which only reads
    // it.
    EXPECT_EQ(ProximoIdGenerator(&db, "GEN_ID_OS_CP_SERVICOS"), antes + 1);
    // A generator name is an identifier and cannot be bound as a query parameter, so it has to be
    // checked before it enters the SQL text. The first name is well formed and is refused all the
    // same, which shows that a correct shape is not enough to be accepted.
    for (const char* nome : {"GEN_ID_PARTICIPANTE", "GEN_ID_OS_CABECALHO, 1) as ID from rdb$database --", ""})
        EXPECT_THROW(ProximoIdGenerator(&db, nome), std::invalid_argument) << nome;
    EXPECT_EQ(Erro([&] { ProximoIdGenerator(nullptr, "GEN_ID_OS_CABECALHO"); }), "Conexao FireDAC nao informada.");

    // A NULL flag, on 9002, counts as active, while an explicit N does not. Service 9004 is
    // flagged active but is refused because it is a product.
    EXPECT_TRUE(ServicoCatalogoAtivo(&db, 9001));
    EXPECT_TRUE(ServicoCatalogoAtivo(&db, 9002));
    EXPECT_FALSE(ServicoCatalogoAtivo(&db, 9003));
    EXPECT_FALSE(ServicoCatalogoAtivo(&db, 9004));
    EXPECT_FALSE(NumeroOSExiste(&db, 77));
    CriarOS(&db, Pedido());
    EXPECT_TRUE(NumeroOSExiste(&db, 77));
}

// The sample gives a valid taker document and a city code of 7 digits, but its participant and
// catalogue ids are 0. A catalogue service still has to be chosen before CriarOS would accept it.
TEST(OSCriacaoDefault, SampleRequest) {
    const TNFSeOSCreateRequest r = TNFSeOSCreateRequest::DefaultKeld();
    EXPECT_EQ(r.NumeroOS, 900001);
    EXPECT_TRUE(CNPJValido(r.TomadorCpfCnpj));
    EXPECT_EQ(r.TomadorNumero, "0");
    EXPECT_EQ(r.TomadorBairro, "CENTRO");
    EXPECT_EQ(SomenteDigitos(r.TomadorCodigoMunicipio).size(), 7u);
    EXPECT_FALSE(r.TomadorUF.empty());
    EXPECT_FALSE(r.TomadorCEP.empty());
    EXPECT_EQ(r.ServicoDescricao, "SUPORTE TECNICO EM SISTEMAS");
    EXPECT_EQ(r.ValorServico, Currency::FromInteger(250));
    EXPECT_EQ(r.IdParticipante, 0);
    EXPECT_EQ(r.IdOSServicoCatalogo, 0);
    EXPECT_TRUE(r.TomadorFone.empty());
    EXPECT_TRUE(r.TomadorInscricao.empty());
}

}  // namespace
}  // namespace talvane
