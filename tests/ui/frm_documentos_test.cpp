#include "ui/frm_documentos.h"
#include "ui/frm_nfse_cancelar.h"
#include "ui/trabalho_fundo.h"

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressDialog>
#include <QPushButton>
#include <QScrollBar>
#include <QTableWidget>
#include <QTest>
#include <QTimer>

#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "app/data/connection_settings.h"
#include "app/data/db_connection.h"
#include "app/data/db_query.h"
#include "app/data/empresa_repository.h"
#include "app/data/nfse_helpers.h"
#include "app/services/catalogo_service.h"
#include "app/services/emissao_os_service.h"
#include "app/services/eventos_nacionais.h"
#include "app/services/os_service.h"
#include "app/data/nfse_config_repository.h"
#include "platform/datetime.h"
#include "platform/files.h"
#include "platform/format_settings.h"
#include "platform/main_thread.h"
#include "tests/app/services/issuing_fixture.h"
#include "tests/ui/ui_fixture.h"
#include "ui/dialogos.h"
#include "ui/frm_evento_picker.h"

namespace talvane {
namespace {

// Inserir gives this one key to every row it writes, so tests with several documents must tell
// them apart by id or number, not by key.
constexpr const char* kChave = "35503082211222333000181000000000000126010000000001";
// The Signature element is what matters here: the XML test expects this text to be opened, while a
// bare NFSe element is answered as having no signed XML.
constexpr const char* kXmlAssinado = "<NFSe><infNFSe Id=\"NFS1\"><nNFSe>7</nNFSe></infNFSe><Signature/></NFSe>";

// Shared ground of the tests: SetUp replaces the process-wide settings, the helpers seed rows and
// read widgets, and the public-style members at the end are the knobs a test turns before a click.
// The database is not opened by SetUp, because some tests need a form that has no connection
// configured.
class FrmDocumentosTest : public testing_ui::PastaExecutavelTemporaria {
protected:
    void SetUp() override {
        PastaExecutavelTemporaria::SetUp();
        formato_ = FormatSettings();
        // The expected texts rely on this format, for instance 1500.5 shown as 1.500,50. The
        // format in force before was saved one line up, for TearDown.
        TFormatSettings fs = TFormatSettings::Brazilian();
        SetFormatSettings(fs);
        testing::MigratedDatabase::Template();  // made once per process, before TMPDIR moves
        const char* tmp = std::getenv("TMPDIR");
        // The text is copied at once, because the pointer returned by getenv may stop being valid
        // once setenv changes the same variable below.
        tmpdirAnterior_ = tmp ? std::optional<std::string>(tmp) : std::nullopt;
        std::filesystem::create_directories(raiz_ / "tmp");
        // Temporary copies now land in a folder of this test's own, so a test can compare their
        // path with Temporaria() and plant files there without touching the real temporary folder.
        setenv("TMPDIR", (raiz_ / "tmp").c_str(), 1);

        // Each replacement writes one line with a prefix for its kind of box and returns at once.
        // Comparing the whole vector therefore checks the kind, the text, the order and the
        // absence of further boxes.
        TDialogos d;
        d.Informacao = [this](QWidget*, const std::string& t) { caixas.push_back("info: " + t); };
        d.Erro = [this](QWidget*, const std::string& t) { caixas.push_back("erro: " + t); };
        // Uses the same prefix as a plain error, so the two cannot be told apart in caixas, and it
        // answers no to the question.
        d.ErroSimNao = [this](QWidget*, const std::string& t) {
            caixas.push_back("erro: " + t);
            return false;
        };
        d.AbrirArquivo = [](QWidget*, const std::string&) { return std::string(); };
        d.Aviso = [this](QWidget*, const std::string& t) { caixas.push_back("aviso: " + t); };
        d.SimNao = [this](QWidget*, const std::string& t, TBotaoPadrao) {
            caixas.push_back("confirma: " + t);
            return confirmar;
        };
        // An empty codigo plays the user who cancels the prompt: valor keeps its text and the
        // result is false. Otherwise valor is overwritten with codigo.
        d.PerguntarTexto = [this](QWidget*, const std::string& titulo, const std::string& rotulo, std::string& valor) {
            caixas.push_back("pergunta: " + titulo + " | " + rotulo + " | " + valor);
            if (!codigo) return false;
            valor = *codigo;
            return true;
        };
        d.PedirTexto = [this](QWidget*, const std::string& titulo, const std::string& rotulo, const std::string& padrao) {
            caixas.push_back("pede: " + titulo + " | " + rotulo + " | " + padrao);
            return motivo;
        };
        // The path is recorded before the answer is given, so with abrirFunciona false a test
        // still finds in abertos what the form tried to open.
        d.AbrirNoSistema = [this](const std::string& caminho) {
            abertos.push_back(caminho);
            return abrirFunciona;
        };
        // Held in a member so that the replacements outlast SetUp. They capture this, which is why
        // TearDown drops them while the fixture is still alive.
        dialogos_ = std::make_unique<TDialogosTemporarios>(d);
        modulo = std::make_shared<testing::ModuloGravador>();
    }
    // Undoes SetUp, with the base class last because its own SetUp ran first. The connection is
    // closed only if the test opened it.
    void TearDown() override {
        if (db_.Connected()) db_.Close();
        dialogos_.reset();
        // A variable that was unset must become unset again: restoring it as an empty string would
        // leave a different environment for the next test in the process.
        if (tmpdirAnterior_)
            setenv("TMPDIR", tmpdirAnterior_->c_str(), 1);
        else
            unsetenv("TMPDIR");
        SetFormatSettings(formato_);
        PastaExecutavelTemporaria::TearDown();
    }

    // A migrated database with an active configuration that passes the contract's checks and one
    // service order.
    void PrepararBanco() {
        AbrirBancoDoTeste(db_);
        SemearEmissor(db_);
        // The id 10 and the number 1234 differ on purpose of the checks: the grid and the messages
        // must show 1234, while the rows of Inserir link by 10.
        Exec("INSERT INTO OS_CABECALHO (ID_OS_CABECALHO, C_NRO_OS, C_NOME_TIPO_OS) VALUES (10, 1234, 'SERVICO')");
    }

    // What varies between the seeded documents. A null xmlEnvio and an empty pdf are stored as
    // NULL, while the two file paths are stored as empty strings when not given. The default
    // ambiente 2 is listed as Homol, and 1 as Prod.
    struct Doc {
        int id = 0;
        const char* status = "";
        int ambiente = 2;
        const char* tomador = "TOMADOR";
        const char* xmlEnvio = nullptr;
        std::string pdf = {};
        std::string arquivoXML = {};
        std::string arquivoPDF = {};
    };
    // Writes one document for order 10, so PrepararBanco must have run. Numbers follow from the
    // id: document 1 gets RPS 41 in series 1, listed as 1/41, and note number 1. The customer's
    // tax number and the amount are the same in all rows.
    void Inserir(const Doc& d) {
        DbQuery q(db_);
        q.SetSQL(
            "INSERT INTO NFSE_DOCUMENTO (ID_NFSE_DOCUMENTO, ID_OS_CABECALHO, C_STATUS, C_AMBIENTE, C_SERIE_RPS, "
            "C_NUMERO_RPS, C_NUMERO_NFSE, C_CHAVE_NFSE, C_PROTOCOLO, C_DTHR_AUTORIZACAO, C_TOMADOR_NOME, "
            "C_TOMADOR_CNPJ_CPF, C_VALOR_SERVICOS, C_XML_ENVIO, C_XML_RETORNO, C_PDF, C_ARQUIVO_XML, C_ARQUIVO_PDF) "
            "VALUES (:ID, 10, :STATUS, :AMB, '1', :RPS, :NFSE, :CHAVE, 'PROT1', :AUT, :NOME, '529.982.247-25', 1500.5, "
            ":XML, :RET, :PDF, :ARQ_XML, :ARQ_PDF)");
        q.Param("ID").SetInteger(d.id);
        q.Param("STATUS").SetString(d.status);
        q.Param("AMB").SetInteger(d.ambiente);
        q.Param("RPS").SetInteger(40 + d.id);
        q.Param("NFSE").SetString(std::to_string(d.id));
        q.Param("CHAVE").SetString(kChave);
        // The 15 seconds are there to be dropped: the grid is expected to show 05/01/2024 08:30.
        q.Param("AUT").SetDateTime(EncodeDateTime(2024, 1, 5, 8, 30, 15, 0));
        q.Param("NOME").SetString(d.tomador);
        if (d.xmlEnvio)
            q.Param("XML").SetString(d.xmlEnvio);
        else
            q.Param("XML").SetNull();
        // The returned XML is present in every row but carries no Signature, so it counts as
        // stored XML without being a signed one that can be opened.
        q.Param("RET").SetString(std::string("<NFSe><infNFSe Id=\"NFS") + std::to_string(d.id) + "\"/></NFSe>");
        if (d.pdf.empty())
            q.Param("PDF").SetNull();
        else
            q.Param("PDF").SetBytes(d.pdf);
        q.Param("ARQ_XML").SetString(d.arquivoXML);
        q.Param("ARQ_PDF").SetString(d.arquivoPDF);
        q.ExecSQL();
    }
    // Changes the data through the fixture's connection, without the form knowing. The grid keeps
    // the old values until the form reads the list again, which some tests use to see what an
    // action reads for itself.
    void Exec(const std::string& sql) {
        DbQuery q(db_);
        q.SetSQL(sql, false);
        q.ExecSQL();
    }
    // Reads the first column of the first row. A missing row and a null value come back as
    // different marker texts, so a failed comparison tells which of the two happened.
    std::string Banco(const std::string& sql) {
        DbQuery q(db_);
        q.SetSQL(sql, false);
        q.Open();
        if (q.Eof()) return "<no row>";
        return q.Field(0).IsNull() ? "<null>" : q.Field(0).AsString();
    }

    std::unique_ptr<TFrmNFSeDocumentos> Form() {
        auto f = std::make_unique<TFrmNFSeDocumentos>();
        // The lambda keeps its own shared pointer to the recorder, and every call hands out that
        // same object. A test can therefore change the answers after the form exists, but pointing
        // modulo at a new object would not reach a form already made.
        f->FabricaModulo = [m = modulo] { return m; };
        return f;
    }
    static QTableWidget* Grade(QWidget& f) { return Achar<QTableWidget>(f, "gridDocumentos"); }
    // Returns the log without its clock times, so that texts can be compared exactly. It suits
    // entries of one line: if an entry had a second line, that line would lose its first nine
    // characters as well.
    static std::vector<std::string> Log(QWidget& f) {
        std::vector<std::string> linhas;
        for (const QString& l :
             Achar<QPlainTextEdit>(f, "mmoLog")->toPlainText().split(QLatin1Char('\n'), Qt::SkipEmptyParts))
            linhas.push_back(l.mid(9).toStdString());  // after "hh:nn:ss "
        return linhas;
    }
    // An empty log gives an empty string, so a comparison fails cleanly instead of reading the
    // back of an empty vector.
    static std::string UltimoLog(QWidget& f) {
        const auto l = Log(f);
        return l.empty() ? std::string() : l.back();
    }
    // Selects the row of the document.
    static void Selecionar(QWidget& f, int id) {
        QTableWidget* g = Grade(f);
        for (int r = 0; r < g->rowCount(); ++r)
            if (g->item(r, 0) && g->item(r, 0)->text() == QString::number(id)) {
                // Column 3 here and column 0 in other tests: the form's actions go by the current
                // row, whichever cell of it is current.
                g->setCurrentCell(r, 3);
                return;
            }
        // Records a failure but does not stop the test, which goes on with whatever row was
        // current before.
        ADD_FAILURE() << "document " << id << " not listed";
    }
    // Ends with a slash because the tests compare it with ExtractFilePath, whose result keeps the
    // final separator.
    std::string Temporaria() const { return (raiz_ / "tmp").string() + "/"; }

    // A note issued as the emission list issues it: an order saved as the management form saves it,
    // then authorised by the environment under the next number. The catalogue's first service gets
    // its approximate taxes, as the catalogue form saves them, the first time.
    void EmitirNota(const std::string& tomador) {
        // Zero means that the catalogue service has not been prepared in this test yet. After the
        // first note the id is reused and the taxes are not saved again.
        if (servicoAtivo_ == 0) {
            // The at call throws if the migrated database has no active catalogue service, which
            // fails the test here rather than later with an invalid id.
            TNFSeServicoCatalogoDB servico = TNFSeOSService(db_).CatalogoAtivo().at(0);
            servico.TributosAproximados.Federal = Currency::FromInteger(13);
            servico.TributosAproximados.Municipal = Currency::FromInteger(2);
            TNFSeCatalogoService(db_).SalvarMapeamentoFiscal(servico);
            servicoAtivo_ = servico.IdOSServicos;
        }
        TNFSeOSGravacaoTela g;
        g.Pedido = TNFSeOSCreateRequest::DefaultKeld();
        // The counter is raised here and used again below for the note's number and key, so the
        // first call saves order 5001 and has it authorised as note 1. Raising it later in the
        // method would break that pairing.
        g.Pedido.NumeroOS = 5000 + ++notas_;
        g.Pedido.TomadorNome = tomador;
        g.Pedido.IdOSServicoCatalogo = servicoAtivo_;
        g.Tomador.Nome = tomador;
        g.Tomador.CnpjCpf = g.Pedido.TomadorCpfCnpj;
        g.Tomador.Cidade = g.Pedido.TomadorCidade;
        g.Tomador.CodigoMunicipio = g.Pedido.TomadorCodigoMunicipio;
        g.Tomador.UF = g.Pedido.TomadorUF;
        TNFSeOSGravada gravada;
        TNFSeOSService(db_).Salvar(g, gravada);
        // The answer has to be in place before EmitirOS runs, since the recorder returns what it
        // holds at that moment. A fresh Ok also clears whatever an earlier note left in it.
        modulo->RespostaEmissao = TNFSeResultadoEmissao::Ok();
        modulo->RespostaEmissao.NumeroNFSe = std::to_string(notas_);
        // Forty fixed digits and the counter padded to ten give a key of 50 characters that
        // differs for each note: note 12 ends in 0000000012.
        modulo->RespostaEmissao.ChaveNFSe = fmt::format("3550308221122233300018100000000000012601{:010d}", notas_);
        const TNFSeEmissaoOSResultado r = TNFSeEmissaoOSService(&db_, modulo).EmitirOS(gravada.IdOSCabecalho);
        // A fatal assertion in a helper leaves only the helper. The calling test carries on, and
        // its later counts then fail too.
        ASSERT_TRUE(r.Resultado.Sucesso) << r.Resultado.Mensagem;
    }
    // The ids in the order shown, read from column 0, which must have an item in every row.
    static std::vector<std::string> Ids(QTableWidget* g) {
        std::vector<std::string> r;
        for (int l = 0; l < g->rowCount(); ++l) r.push_back(g->item(l, 0)->text().toStdString());
        return r;
    }

    // Boxes and opened paths pile up in the order they happen. Tests clear them before the step
    // they want to look at alone.
    std::vector<std::string> caixas, abertos;
    std::optional<std::string> codigo = "1";
    std::string motivo = "Emitida com erro";
    // The answer given to yes/no questions. False plays the user who backs out at the final
    // confirmation.
    bool confirmar = true;
    bool abrirFunciona = true;
    int servicoAtivo_ = 0, notas_ = 0;
    // One recorder for the form and for EmitirNota. It holds the answers to give and what was last
    // asked of it, and an empty Chamadas proves that nothing was sent.
    std::shared_ptr<testing::ModuloGravador> modulo;
    DbConnection db_;
    std::unique_ptr<TDialogosTemporarios> dialogos_;
    TFormatSettings formato_;
    std::optional<std::string> tmpdirAnterior_;
};

// Runs without a database on purpose. The actions must ask for a selection before they try to
// connect, and only the search gets as far as complaining about the missing connection settings.
TEST_F(FrmDocumentosTest, ControlsAndEveryActionButSearchWantsASelection) {
    auto f = Form();
    EXPECT_EQ(f->windowTitle().toStdString(), "NFS-e emitidas");
    QTableWidget* g = Grade(*f);
    // Fatal because the loop below dereferences the header item of each of the 12 columns, and a
    // missing one would be a null pointer.
    ASSERT_EQ(g->columnCount(), 12);
    std::vector<std::string> cabecalhos;
    for (int c = 0; c < 12; ++c) cabecalhos.push_back(g->horizontalHeaderItem(c)->text().toStdString());
    EXPECT_EQ(cabecalhos, (std::vector<std::string>{"ID", "OS", "Status", "Amb.", "RPS", "NFS-e", "Autorizacao",
                                                    "Tomador", "CPF/CNPJ", "Valor", "XML", "PDF"}));
    struct Botao {
        const char *nome, *texto;
    };
    const Botao botoes[] = {{"btnPesquisar", "Pesquisar"},           {"btnAbrirXML", "Abrir XML"},
                            {"btnAbrirPDF", "Abrir PDF"},            {"btnConsultarStatus", "Consultar status"},
                            {"btnCancelar", "Cancelar NFS-e"},       {"btnConsultarEvento", "Consultar Evento..."}};
    for (const Botao& b : botoes) EXPECT_EQ(Achar<QPushButton>(*f, b.nome)->text().toStdString(), b.texto);
    // Creating the form without showing it neither searches nor complains, even though no
    // connection is configured.
    EXPECT_TRUE(caixas.empty());
    EXPECT_TRUE(Achar<QPlainTextEdit>(*f, "mmoLog")->isReadOnly());

    for (const Botao& b : botoes) {
        // The search is left out since it needs no selected row. It is checked on its own at the
        // end.
        if (std::string(b.nome) == "btnPesquisar") continue;
        SCOPED_TRACE(b.nome);
        caixas.clear();
        Clicar(*f, b.nome);
        EXPECT_EQ(caixas, std::vector<std::string>{"info: Selecione uma NFS-e."});
    }
    EXPECT_TRUE(modulo->Chamadas.empty());

    caixas.clear();
    Clicar(*f, "btnPesquisar");
    EXPECT_EQ(caixas, std::vector<std::string>{
                          "erro: Configure a conexao do banco na tela \"Conexao com o Banco de Dados\" (menu "
                          "Configuracoes) antes de listar as NFS-e."});
}

// Of the five statuses seeded, PENDENTE and ERRO must stay out of the list, which leaves 5, 4 and
// 1 in that order. The rest follows the current row through repeated and filtered searches.
TEST_F(FrmDocumentosTest, ListsOnlySentDocumentsNewestFirstAndKeepsTheRowOnRefresh) {
    PrepararBanco();
    Inserir({.id = 1, .status = "AUTORIZADA", .ambiente = 1, .tomador = "ALFA", .pdf = "%PDF"});
    Inserir({.id = 2, .status = "PENDENTE"});
    Inserir({.id = 3, .status = "ERRO"});
    Inserir({.id = 4, .status = "CANCELADA", .tomador = "BETA"});
    Inserir({.id = 5, .status = "EMITINDO", .tomador = "ALFA"});
    auto f = Form();
    EXPECT_EQ(Grade(*f)->rowCount(), 0);  // empty until the first search, without a blank row
    Clicar(*f, "btnPesquisar");
    // The streamed part is evaluated only when the expectation fails, so caixas[0] is not read
    // while the vector is empty. The same form is used throughout these tests.
    EXPECT_TRUE(caixas.empty()) << caixas[0];
    EXPECT_EQ(UltimoLog(*f), "3 NFS-e encontrada(s).");
    QTableWidget* g = Grade(*f);
    ASSERT_EQ(g->rowCount(), 3);
    std::vector<std::string> ids;
    for (int r = 0; r < 3; ++r) ids.push_back(g->item(r, 0)->text().toStdString());
    EXPECT_EQ(ids, (std::vector<std::string>{"5", "4", "1"}));
    std::vector<std::string> linha;
    // Row 2 is document 1, the oldest. Its XML column reads Sim although C_XML_ENVIO is null,
    // because the row does have the returned XML, and its amount 1500.5 reads 1.500,50.
    for (int c = 0; c < 12; ++c) linha.push_back(g->item(2, c)->text().toStdString());
    EXPECT_EQ(linha, (std::vector<std::string>{"1", "1234", "AUTORIZADA", "Prod", "1/41", "1", "05/01/2024 08:30", "ALFA",
                                               "529.982.247-25", "1.500,50", "Sim", "Sim"}));
    EXPECT_EQ(g->item(0, 3)->text().toStdString(), "Homol");
    // Row 1 is document 4, seeded without PDF bytes and without a PDF path.
    EXPECT_EQ(g->item(1, 11)->text().toStdString(), "Nao");
    EXPECT_EQ(g->currentRow(), 0);  // the first document is the selection after a search

    g->setCurrentCell(2, 0);
    Clicar(*f, "btnPesquisar");
    EXPECT_EQ(g->currentRow(), 2);

    // The filter ignores case: alfa finds the two ALFA documents, 5 and 1. Document 1 moves from
    // row 2 to row 1 and stays current, so the selection follows the document and not the row
    // position.
    Achar<QLineEdit>(*f, "edtFiltro")->setText(QStringLiteral("alfa"));
    Clicar(*f, "btnPesquisar");
    EXPECT_EQ(g->rowCount(), 2);
    EXPECT_EQ(g->currentRow(), 1);
    EXPECT_EQ(UltimoLog(*f), "2 NFS-e encontrada(s).");

    Achar<QLineEdit>(*f, "edtFiltro")->setText(QStringLiteral("ninguem"));
    QTest::keyClick(Achar<QLineEdit>(*f, "edtFiltro"), Qt::Key_Return);  // Enter searches as the button does
    EXPECT_EQ(g->rowCount(), 0);
    EXPECT_EQ(UltimoLog(*f), "0 NFS-e encontrada(s).");
    // With no rows left nothing is selected, so an action must again ask for a selection instead
    // of acting on the document that was current before the filter.
    caixas.clear();
    Clicar(*f, "btnConsultarStatus");
    EXPECT_EQ(caixas, std::vector<std::string>{"info: Selecione uma NFS-e."});
}

// A user who opens the list sees its rows, with the amounts in the Brazilian form.
TEST_F(FrmDocumentosTest, ShownTheListLoadsItsRows) {
    PrepararBanco();
    Inserir({.id = 1, .status = "AUTORIZADA", .ambiente = 1, .tomador = "ALFA", .pdf = "%PDF"});
    auto f = Form();
    // The first show searches by itself and returns with the list already filled, so the checks
    // can follow directly without waiting.
    f->show();
    EXPECT_TRUE(caixas.empty()) << caixas[0];
    EXPECT_EQ(UltimoLog(*f), "1 NFS-e encontrada(s).");
    ASSERT_EQ(Grade(*f)->rowCount(), 1);
    EXPECT_EQ(Grade(*f)->item(0, 9)->text().toStdString(), "1.500,50");
    f->hide();
    f->show();  // once, when it opens
    // Counts the search result in the whole log: a second show that searched again would make it
    // 2.
    EXPECT_EQ(Achar<QPlainTextEdit>(*f, "mmoLog")->toPlainText().count(QStringLiteral("encontrada")), 1);
}

// The list loads a page at a time: the next one as its end comes into view, by the scroll bar or the
// keyboard, each note once and newest first, also when a note was issued elsewhere between pages; a
// search starts from its own first page; an action on a note reads the list again as far as it was
// read, with that note current and the scroll where it was.
TEST_F(FrmDocumentosTest, ScrolledToItsEndTheListLoadsTheNextPages) {
    AbrirBancoDoTeste(db_);
    SemearEmissor(db_);
    // With 30 notes a page, 74 make two full pages and a last one of 14, so the test covers both a
    // page that follows another and a page that comes short.
    for (int i = 1; i <= 74; ++i) EmitirNota("CLIENTE " + std::to_string(i));
    std::vector<std::string> esperadas;
    // The expected order is read in one go, with a limit of 500 well above the 74 notes, and
    // before the extra note is issued. It is the yardstick for what the paged list must add up to.
    for (const auto& d : TNFSeDocumentosLeitura(db_).Listar("", 500)) esperadas.push_back(std::to_string(d.IdNFSeDocumento));
    ASSERT_EQ(esperadas.size(), 74u);
    auto f = Form();
    f->show();
    QTableWidget* g = Grade(*f);
    const auto linhas = [&] { return g->rowCount(); };
    ASSERT_EQ(linhas(), kDocumentosPaginaLista);
    EXPECT_EQ(UltimoLog(*f), "30 NFS-e listadas; as seguintes aparecem ao rolar a lista.");
    EmitirNota("OUTRA ESTACAO");  // issued elsewhere: every other note moves down by one
    // The note that was 30th is now 31st in the database. A next page fetched by counting rows
    // would show it a second time, which the comparison with esperadas would catch.
    g->verticalScrollBar()->setValue(g->verticalScrollBar()->maximum());
    ASSERT_TRUE(QTest::qWaitFor([&] { return linhas() >= 2 * kDocumentosPaginaLista; }, 60000));
    g->setFocus();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            // Pressed again at each poll, because one key press moves by a single view and the
            // next page is asked for only when the end of the list comes into view.
            QTest::keyClick(g, Qt::Key_PageDown);
            return linhas() == 74;
        },
        60000));
    // Goes to the very end once more and lets pending events run, so that a page too many would
    // show. The total stays at 74, without the note issued in between, because that one is newer
    // than the first page already read.
    QTest::keyClick(g, Qt::Key_End, Qt::ControlModifier);
    QApplication::processEvents();
    EXPECT_EQ(Ids(g), esperadas);
    EXPECT_TRUE(caixas.empty()) << caixas[0];

    Achar<QLineEdit>(*f, "edtFiltro")->setText(QStringLiteral("cliente 1"));
    Clicar(*f, "btnPesquisar");
    EXPECT_EQ(linhas(), 11);  // 1 and 10 to 19
    EXPECT_EQ(UltimoLog(*f), "11 NFS-e encontrada(s).");

    // The search starts over from the newest note, so the first page now includes the one issued
    // in between.
    Achar<QLineEdit>(*f, "edtFiltro")->clear();
    Clicar(*f, "btnPesquisar");
    g->verticalScrollBar()->setValue(g->verticalScrollBar()->maximum());
    ASSERT_TRUE(QTest::qWaitFor([&] { return linhas() >= 2 * kDocumentosPaginaLista; }, 60000));
    // Row 35 lies on the second page. Had the refresh after the action read only the first 30
    // rows, this note would be gone from the grid.
    const int linha = kDocumentosPaginaLista + 5;
    const std::string id = g->item(linha, 0)->text().toStdString();
    g->setCurrentCell(linha, 0);
    // Making the cell current may scroll the grid, so pending events run before the scroll
    // position is taken as the reference.
    QApplication::processEvents();
    const int rolagem = g->verticalScrollBar()->value();
    const int antes = linhas();
    modulo->RespostaConsulta = TNFSeResultadoConsulta::Ok();
    // Column 5 is the note's number. Answering with the same number keeps the consultation from
    // changing the row that is being followed.
    modulo->RespostaConsulta.NumeroNFSe = g->item(linha, 5)->text().toStdString();
    Clicar(*f, "btnConsultarStatus");
    EXPECT_EQ(caixas, std::vector<std::string>{"info: NFS-e autorizada. Numero: " + modulo->RespostaConsulta.NumeroNFSe});
    // At least as many rows as before, not exactly as many, since restoring the view may bring in
    // a further page.
    EXPECT_GE(linhas(), antes);
    EXPECT_EQ(g->currentRow(), linha);
    EXPECT_EQ(g->item(g->currentRow(), 0)->text().toStdString(), id);
    EXPECT_EQ(g->verticalScrollBar()->value(), rolagem);
    // A set drops repeated ids, so equal sizes mean that no note is listed twice after the reload.
    const auto lista = Ids(g);
    EXPECT_EQ(std::set<std::string>(lista.begin(), lista.end()).size(), lista.size());
}

// A database server that is slow to answer: every statement of a form's connection waits, on the
// thread that runs it, until the test lets it go.
class BancoLento {
public:
    BancoLento() {
        // The hook is process-wide and captures this, so the object must outlive its use and two
        // of them cannot be active together. It runs before each statement, on the thread that is
        // about to execute it.
        DbConnection::SetAntesDoComando([this](const DbConnection& c, const std::string& sql) {
            // Connections not marked as working off the main thread pass at once, so only the
            // form's background work is held.
            if (!c.ForaDaThreadPrincipal()) return;
            std::unique_lock<std::mutex> lock(m_);
            if (IsMainThread()) {
                // Held there, nothing could let it go: noted, and it runs at once.
                naThreadPrincipal_ = true;
                return;
            }
            // Noted before the wait begins. The test's timer learns from this list that a
            // statement is being held right now.
            retidos_.push_back(sql);
            // Bounded: a test that never lets go fails on what it expected instead of hanging.
            livre_.wait_for(lock, std::chrono::minutes(2), [this] { return liberado_; });
        });
    }
    // Releases first, since a held thread is waiting on members that are about to go, and then
    // removes the hook that points to this object.
    ~BancoLento() {
        Liberar();
        DbConnection::SetAntesDoComando({});
    }
    // The release is permanent: the flag is not set back, so later statements are still recorded
    // but find the condition true and do not wait.
    void Liberar() {
        std::lock_guard<std::mutex> lock(m_);
        liberado_ = true;
        livre_.notify_all();
    }
    // Returns a copy taken under the lock, because a database thread may add to the list while the
    // test reads it.
    std::vector<std::string> Retidos() {
        std::lock_guard<std::mutex> lock(m_);
        return retidos_;
    }
    bool NaThreadPrincipal() {
        std::lock_guard<std::mutex> lock(m_);
        return naThreadPrincipal_;
    }

private:
    // Guards the flags and the list below, which are written from the hook on a database thread
    // and read from the test's thread.
    std::mutex m_;
    std::condition_variable livre_;
    bool liberado_ = false, naThreadPrincipal_ = false;
    std::vector<std::string> retidos_;
};

// A user opens the list while the database server is slow to answer: the window keeps running with
// the busy box saying what it waits for, and the list arrives once the server answers.
TEST_F(FrmDocumentosTest, WhileTheDatabaseIsSlowTheWindowRunsAndTheListArrivesAfter) {
    // Used only to create the database and closed before the hook exists. The form then has to
    // connect by itself, and that connection is the first thing held.
    DbConnection semente;
    AbrirBancoDoTeste(semente);  // a new database: nothing was issued yet
    semente.Close();
    auto f = Form();
    // Declared after the form, so it is destroyed first and releases any held statement before the
    // form goes away.
    BancoLento lento;
    int voltasRetido = 0;
    std::string etapa;
    // Only the user-interface thread's timer lets the server answer: were that thread waiting for the
    // database, nothing would release it and no step would be seen.
    const auto limite = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    QTimer sonda;
    // Ticks inside the call to show below, which is possible only if that call keeps the event
    // loop turning. Each tick with a statement held is counted. Once the busy box's text is read,
    // or a minute has passed, the timer stops and the server is let go.
    QObject::connect(&sonda, &QTimer::timeout, &sonda, [&] {
        if (lento.Retidos().empty()) return;
        ++voltasRetido;
        for (const QProgressDialog* c : f->findChildren<QProgressDialog*>(QStringLiteral("dlgOcupado")))
            if (c->isVisible()) etapa = c->labelText().toStdString();
        // The one-minute limit is shorter than the hook's own two minutes, so if no busy box
        // appears the probe releases the statement and the test fails on its expectations.
        if (!etapa.empty() || std::chrono::steady_clock::now() > limite) {
            sonda.stop();
            lento.Liberar();
        }
    });
    sonda.start(10);
    f->show();
    sonda.stop();
    EXPECT_EQ(etapa, "Buscando as NFS-e...");
    // More than one tick while the statement was held shows that the window kept handling events,
    // not just that it got one turn.
    EXPECT_GT(voltasRetido, 1);
    const std::vector<std::string> retidos = lento.Retidos();
    ASSERT_FALSE(retidos.empty());
    EXPECT_EQ(retidos.front(), "(conexao com o banco de dados)");  // connecting is a round trip too
    EXPECT_FALSE(lento.NaThreadPrincipal());
    EXPECT_TRUE(caixas.empty()) << caixas[0];
    EXPECT_EQ(UltimoLog(*f), "0 NFS-e encontrada(s).");
    EXPECT_EQ(Grade(*f)->rowCount(), 0);
    EXPECT_TRUE(f->findChildren<QProgressDialog*>(QStringLiteral("dlgOcupado")).isEmpty());
}

// Four documents for four sources: only stored XML, a stored file, a file with another extension,
// and XML without a signature. They show which source wins, and how a temporary copy is named,
// written and protected.
TEST_F(FrmDocumentosTest, XmlOpensTheStoredFileOrANewTemporaryCopy) {
    PrepararBanco();
    const std::string arquivo = Pasta() + "nota.xml";
    WriteFileText(arquivo, kXmlAssinado);
    const std::string estranho = Pasta() + "nota.sh";
    WriteFileText(estranho, kXmlAssinado);
    Inserir({.id = 1, .status = "AUTORIZADA", .xmlEnvio = kXmlAssinado});
    Inserir({.id = 2, .status = "AUTORIZADA", .xmlEnvio = kXmlAssinado, .arquivoXML = arquivo});
    // This row has no XML in C_XML_ENVIO, while its file has signed content but the wrong
    // extension. The form must then open a temporary .xml copy instead of the file.
    Inserir({.id = 3, .status = "AUTORIZADA", .arquivoXML = estranho});
    Inserir({.id = 4, .status = "AUTORIZADA", .xmlEnvio = "<NFSe/>"});  // not signed
    auto f = Form();
    Clicar(*f, "btnPesquisar");

    Selecionar(*f, 1);
    Clicar(*f, "btnAbrirXML");
    // The second click shows that a copy is made anew each time: the two paths must differ even if
    // both fall in the same instant.
    Clicar(*f, "btnAbrirXML");
    ASSERT_EQ(abertos.size(), 2u);
    // Seventeen digits are the date and time to the second, 14, plus 3 for the milliseconds. The
    // optional suffix is the counter used when that name is already taken.
    const std::regex nome(R"(nfse_\d{17}(_\d+)?\.xml)");
    for (const std::string& a : abertos) {
        EXPECT_EQ(ExtractFilePath(a), Temporaria());
        EXPECT_TRUE(std::regex_match(ExtractFileName(a), nome)) << a;
        // The copy starts with the three bytes of the UTF-8 byte order mark, which the stored text
        // does not have.
        EXPECT_EQ(ReadFileString(a), std::string("\xEF\xBB\xBF") + kXmlAssinado);
        struct stat st {};
        ASSERT_EQ(::stat(a.c_str(), &st), 0);
        // Only the permission bits are compared. 0600 lets the owner read and write and nobody
        // else, which matters for a fiscal document in a temporary folder.
        EXPECT_EQ(st.st_mode & 0777, 0600u);
    }
    EXPECT_NE(abertos[0], abertos[1]);
    EXPECT_EQ(UltimoLog(*f), "XML aberto: " + abertos[1]);

    abertos.clear();
    Selecionar(*f, 2);
    Clicar(*f, "btnAbrirXML");
    // The stored file itself is opened, not a copy, although the row also holds the XML text.
    EXPECT_EQ(abertos, std::vector<std::string>{arquivo});

    // A stored file of another type is not handed to the desktop.
    abertos.clear();
    Selecionar(*f, 3);
    Clicar(*f, "btnAbrirXML");
    ASSERT_EQ(abertos.size(), 1u);
    EXPECT_EQ(ExtractFilePath(abertos[0]), Temporaria());
    EXPECT_EQ(ExtractFileExt(abertos[0]), ".xml");

    abertos.clear();
    caixas.clear();
    Selecionar(*f, 4);
    Clicar(*f, "btnAbrirXML");
    EXPECT_TRUE(abertos.empty());
    EXPECT_EQ(caixas, std::vector<std::string>{"info: XML assinado nao encontrado para esta NFS-e."});

    caixas.clear();
    abrirFunciona = false;
    // Document 2 again, because its path is known beforehand and can be written into the expected
    // message.
    Selecionar(*f, 2);
    Clicar(*f, "btnAbrirXML");
    // No program on the computer opens it: where the file is and what opens it.
    EXPECT_EQ(caixas, std::vector<std::string>{"erro: Nao foi possivel abrir o arquivo: " + arquivo +
                                               "\r\nVerifique se este computador tem um programa que abra arquivos "
                                               "XML (um navegador, por exemplo) ou abra o arquivo acima por ele."});
}

// Checks the order of the sources: the stored file, then the stored bytes when the file is gone. A
// cancelled note comes first to a PDF made anew with the watermark, and falls back to the
// emission's PDF with a warning.
TEST_F(FrmDocumentosTest, PdfFromTheStoredFileItsBytesOrWithTheWatermark) {
    PrepararBanco();
    const std::string arquivo = Pasta() + "nota.pdf";
    WriteFileText(arquivo, "%PDF-file");
    // The path movido.pdf is never created, so the row points to a file that does not exist while
    // its bytes are still in the database.
    Inserir({.id = 1, .status = "AUTORIZADA", .pdf = "%PDF-bytes", .arquivoPDF = Pasta() + "movido.pdf"});
    Inserir({.id = 2, .status = "AUTORIZADA", .arquivoPDF = arquivo});
    Inserir({.id = 3, .status = "CANCELADA", .pdf = "%PDF-old"});
    Inserir({.id = 4, .status = "AUTORIZADA"});
    auto f = Form();
    Clicar(*f, "btnPesquisar");

    // The stored file was moved: a temporary copy of the stored bytes.
    Selecionar(*f, 1);
    Clicar(*f, "btnAbrirPDF");
    ASSERT_EQ(abertos.size(), 1u);
    EXPECT_EQ(ExtractFilePath(abertos[0]), Temporaria());
    EXPECT_EQ(ExtractFileExt(abertos[0]), ".pdf");
    EXPECT_EQ(ReadFileString(abertos[0]), "%PDF-bytes");
    EXPECT_EQ(UltimoLog(*f), "PDF aberto: " + abertos[0]);
    EXPECT_TRUE(caixas.empty()) << caixas[0];

    abertos.clear();
    Selecionar(*f, 2);
    Clicar(*f, "btnAbrirPDF");
    EXPECT_EQ(abertos, std::vector<std::string>{arquivo});

    // Cancelled: regenerated with the watermark.
    abertos.clear();
    Selecionar(*f, 3);
    Clicar(*f, "btnAbrirPDF");
    ASSERT_EQ(abertos.size(), 1u);
    // The recorder's generated PDF is just %PDF, unlike the stored %PDF-old, so the content shows
    // which of the two was opened.
    EXPECT_EQ(ReadFileString(abertos[0]), "%PDF");
    EXPECT_TRUE(modulo->UltimoCancelada);
    EXPECT_EQ(UltimoLog(*f), "PDF aberto (com marca d'agua da situacao): " + abertos[0]);

    // The watermark cannot be made: the warning, then the emission's PDF.
    modulo->RespostaPDF = false;
    modulo->ErroPDF = "sem fonte";
    abertos.clear();
    // Document 3 is still the current row, so the same click now takes the failing path.
    Clicar(*f, "btnAbrirPDF");
    ASSERT_EQ(abertos.size(), 1u);
    EXPECT_EQ(ReadFileString(abertos[0]), "%PDF-old");
    ASSERT_EQ(caixas.size(), 1u);
    EXPECT_EQ(caixas[0],
              "aviso: Esta NFS-e esta cancelada/substituida, mas o PDF com a marca d'agua nao pode ser gerado; sera "
              "aberto o PDF da emissao.\r\nPDF sem marca d'agua: sem fonte");
    const auto log = Log(*f);
    // The reason is logged before the opening, so it stands second to last. In the box the same
    // line follows the explanation.
    EXPECT_EQ(log[log.size() - 2], "PDF sem marca d'agua: sem fonte");
    EXPECT_EQ(log.back(), "PDF aberto: " + abertos[0]);

    caixas.clear();
    abertos.clear();
    Selecionar(*f, 4);
    Clicar(*f, "btnAbrirPDF");
    EXPECT_TRUE(abertos.empty());
    EXPECT_EQ(caixas, std::vector<std::string>{"info: PDF nao encontrado para esta NFS-e. Verifique se o Norq gerou o "
                                               "DANFSE/PDF na emissao."});

    // Cancelled without any PDF: the warning goes along.
    Exec("UPDATE NFSE_DOCUMENTO SET C_PDF = NULL WHERE ID_NFSE_DOCUMENTO = 3");
    caixas.clear();
    // The list was not searched again after the update, yet the PDF is reported missing: the form
    // reads it from the database at the click and does not rely on the row in the grid. The
    // recorder still refuses the watermark here.
    Selecionar(*f, 3);
    Clicar(*f, "btnAbrirPDF");
    EXPECT_EQ(caixas, std::vector<std::string>{"info: PDF nao encontrado para esta NFS-e. Verifique se o Norq gerou o "
                                               "DANFSE/PDF na emissao.\r\nPDF sem marca d'agua: sem fonte"});
    EXPECT_EQ(UltimoLog(*f), "PDF sem marca d'agua: sem fonte");

    caixas.clear();
    abrirFunciona = false;
    Selecionar(*f, 2);
    Clicar(*f, "btnAbrirPDF");
    EXPECT_EQ(caixas, std::vector<std::string>{"erro: Nao foi possivel abrir o arquivo: " + arquivo +
                                               "\r\nVerifique se este computador tem um programa que abra arquivos "
                                               "PDF (um leitor de PDF) ou abra o arquivo acima por ele."});
}

// One form goes through a chain of answers, and each step starts from the status the previous one
// left in the row. The wording depends on both the answer and that status, so the steps cannot be
// reordered freely.
TEST_F(FrmDocumentosTest, StatusConsultationReportsEitherAnswerAndRefreshes) {
    PrepararBanco();
    Inserir({.id = 1, .status = "EMITINDO"});
    auto f = Form();
    Clicar(*f, "btnPesquisar");
    // Not confirmed yet: the failure says so.
    modulo->RespostaConsulta = TNFSeResultadoConsulta::Falha("CONSULTA_NAO_CONFIRMADA", "sem resposta");
    Clicar(*f, "btnConsultarStatus");
    EXPECT_EQ(caixas, std::vector<std::string>{"info: A prefeitura ainda nao confirmou esta NFS-e: sem resposta"});
    // Each consultation ends by reading the list again, which logs the count as the last line. The
    // consultation's own line is therefore the one before it.
    EXPECT_EQ(Log(*f)[Log(*f).size() - 2], "Consulta: A prefeitura ainda nao confirmou esta NFS-e: sem resposta");

    caixas.clear();
    modulo->RespostaConsulta = TNFSeResultadoConsulta::Ok();
    modulo->RespostaConsulta.NumeroNFSe = "77";
    modulo->RespostaConsulta.ChaveNFSe = kChave;
    Clicar(*f, "btnConsultarStatus");
    EXPECT_EQ(caixas, std::vector<std::string>{"info: NFS-e autorizada. Numero: 77"});
    auto log = Log(*f);
    EXPECT_EQ(log[log.size() - 2], "Consulta: NFS-e autorizada. Numero: 77");
    EXPECT_EQ(log.back(), "1 NFS-e encontrada(s).");
    EXPECT_EQ(Grade(*f)->item(0, 2)->text().toStdString(), "AUTORIZADA");

    caixas.clear();
    // The same failure as in the first step, but the row is now AUTORIZADA instead of EMITINDO, so
    // the message has to be a different one.
    modulo->RespostaConsulta = TNFSeResultadoConsulta::Falha("CONSULTA_NAO_CONFIRMADA", "sem resposta");
    Clicar(*f, "btnConsultarStatus");
    // An authorised note whose check failed is still authorised: never said to be unconfirmed.
    EXPECT_EQ(caixas, std::vector<std::string>{
                          "info: A consulta nao foi concluida, e a NFS-e continua autorizada como estava: sem resposta"});
    log = Log(*f);
    EXPECT_EQ(log[log.size() - 2], "Consulta: A consulta nao foi concluida, e a NFS-e continua autorizada como estava: "
                                   "sem resposta");
    // A failed consultation leaves the document as it was.
    EXPECT_EQ(Grade(*f)->item(0, 2)->text().toStdString(), "AUTORIZADA");

    // The environment not reached: said by the transport's word, the engine's text as the detail.
    caixas.clear();
    modulo->RespostaConsulta = TNFSeResultadoConsulta::Falha("CONSULTA_NAO_CONFIRMADA", "Erro Interno: 111");
    modulo->RespostaConsulta.Comunicacao = TComunicacao::SemConexao;
    Clicar(*f, "btnConsultarStatus");
    EXPECT_EQ(caixas, std::vector<std::string>{
                          "info: A consulta nao foi concluida, e a NFS-e continua autorizada como estava: nao foi "
                          "possivel falar com o ambiente nacional. Confira a conexao com a internet e consulte de "
                          "novo.\r\nDetalhe: Erro Interno: 111"});

    // A cancelled note is reported as cancelled, not as authorised.
    caixas.clear();
    Exec("UPDATE NFSE_DOCUMENTO SET C_STATUS = 'CANCELADA' WHERE ID_NFSE_DOCUMENTO = 1");
    // The consultation succeeds, as the note does exist. The status CANCELADA in the row must win
    // over that answer, both in the message and in the grid afterwards.
    modulo->RespostaConsulta = TNFSeResultadoConsulta::Ok();
    modulo->RespostaConsulta.NumeroNFSe = "77";
    modulo->RespostaConsulta.ChaveNFSe = kChave;
    Clicar(*f, "btnConsultarStatus");
    EXPECT_EQ(caixas, std::vector<std::string>{"info: NFS-e cancelada. Numero: 77"});
    EXPECT_EQ(Grade(*f)->item(0, 2)->text().toStdString(), "CANCELADA");

    // A note left sending that the environment does not hold: nothing was issued, and the order is
    // issued again from its list (the document leaves this one).
    Inserir({.id = 2, .status = "EMITINDO"});
    // The new row gets into the grid only through a search, and Selecionar needs it there.
    Clicar(*f, "btnPesquisar");
    Selecionar(*f, 2);
    caixas.clear();
    modulo->RespostaConsulta = TNFSeResultadoConsulta::Inexistente("Nenhuma NFS-e foi emitida para a DPS.");
    Clicar(*f, "btnConsultarStatus");
    EXPECT_EQ(caixas, std::vector<std::string>{
                          "info: O ambiente nacional nao tem NFS-e para a DPS deste documento: nada foi emitido por "
                          "ele. Emita a OS de novo em \"Emitir NFS-e por OS\" (o programa confere com o ambiente antes "
                          "de enviar).\r\nDetalhe: Nenhuma NFS-e foi emitida para a DPS."});
    // Document 2 was EMITINDO, which is listed, and leaves with a status that is not. Only
    // document 1 remains.
    EXPECT_EQ(Grade(*f)->rowCount(), 1);
    Selecionar(*f, 1);

    // An error of the service: an error box, the list as it was.
    caixas.clear();
    // Without an active configuration the service fails instead of answering, which takes the path
    // of the error box and must not empty the grid.
    Exec("UPDATE NFSE_CONFIG SET C_ATIVO = 'N'");
    Clicar(*f, "btnConsultarStatus");
    EXPECT_EQ(caixas, std::vector<std::string>{"erro: Configuracao de NFS-e ativa nao encontrada."});
    EXPECT_EQ(Grade(*f)->rowCount(), 1);
}

// Follows the cancellation from the motive's length check, through the confirmation, to each
// outcome: refused, unknown and accepted. Up to the accepted one the note stays AUTORIZADA, so the
// same row serves for all attempts.
TEST_F(FrmDocumentosTest, CancellationDialogChecksTheMotiveBeforeTheIrreversibleConfirmation) {
    PrepararBanco();
    Inserir({.id = 1, .status = "AUTORIZADA"});
    auto f = Form();
    Clicar(*f, "btnPesquisar");
    // Fills the dialog, presses "Cancelar NFS-e..." and, when the dialog is still open, "Voltar".
    struct Resultado {
        // Tells a dialog that refused to go on, and waits for the user, from one that closed
        // itself after success.
        bool abertoAposConfirmar = false;
        std::vector<std::string> codigos;
        int largura = 0, larguraTitulo = 0;
    };
    const auto cancelar = [&](int indiceCodigo, const std::string& texto) {
        Resultado r;
        // The handler is set up before the click because the click does not return until the modal
        // dialog closes. That is also why it may hold r by reference: it has finished with it when
        // the click returns.
        testing_ui::QuandoModalAbrir<TFrmNFSeCancelar>([&r, indiceCodigo, texto](QWidget* w) {
            auto* d = qobject_cast<TFrmNFSeCancelar*>(w);
            ASSERT_NE(d, nullptr);
            auto* lista = d->findChild<QComboBox*>(QStringLiteral("cmbCodigo"));
            for (int i = 0; i < lista->count(); ++i) r.codigos.push_back(lista->itemText(i).toStdString());
            r.largura = d->width();
            r.larguraTitulo = d->fontMetrics().horizontalAdvance(d->windowTitle());
            lista->setCurrentIndex(indiceCodigo);
            d->findChild<QPlainTextEdit*>(QStringLiteral("edtMotivo"))->setPlainText(QString::fromStdString(texto));
            d->findChild<QPushButton*>(QStringLiteral("btnConfirmar"))->click();
            r.abertoAposConfirmar = d->isVisible();
            // A dialog still open has to be left by Voltar, otherwise the modal loop would not end
            // and neither would the click that opened it.
            if (r.abertoAposConfirmar) d->findChild<QPushButton*>(QStringLiteral("btnVoltar"))->click();
        });
        Clicar(*f, "btnCancelar");
        return r;
    };
    const std::string confirma2 =
        "confirma: Confirma o cancelamento da NFS-e 1 da OS 1234 (TOMADOR, R$ 1.500,50) no Ambiente Nacional da NFS-e "
        "(2 - Serviço não Prestado)?\r\nAmbiente: HOMOLOGACAO (teste)\r\nEsta acao nao pode ser desfeita.";
    // The number in the message counts the motive without the blanks around it: the blank one
    // gives 0, and the second case gives 14 although 17 characters were typed.
    const auto curto = [](int n) {
        return "erro: O motivo do cancelamento deve ter de 15 a 255 caracteres; o informado tem " + std::to_string(n) +
               ".";
    };
    // One refused attempt and the exact boxes it must cause. A length error stands alone in its
    // list, which proves that the irreversible question is not asked for a motive that cannot be
    // sent.
    struct Caso {
        const char* nome;
        int codigo;
        std::string motivo;
        bool confirmar;
        std::vector<std::string> caixas;
    };
    const Caso casos[] = {
        {"motivo em branco", 0, "   ", true, {curto(0)}},
        {"14 caracteres", 0, "  Nota com erro. ", true, {curto(14)}},
        {"256 caracteres", 0, std::string(256, 'x'), true, {curto(256)}},
        {"nao confirmado", 1, "Servico nao foi prestado", false, {confirma2}},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        caixas.clear();
        confirmar = c.confirmar;
        // The number of log lines is kept to show that an attempt given up here leaves no trace in
        // the log.
        const auto linhas = Log(*f).size();
        const Resultado r = cancelar(c.codigo, c.motivo);
        EXPECT_EQ(caixas, c.caixas);
        EXPECT_TRUE(r.abertoAposConfirmar) << "the user may correct the motive";
        EXPECT_EQ(r.codigos, (std::vector<std::string>{"1 - Erro na Emissão", "2 - Serviço não Prestado", "9 - Outros"}));
        // Leaves 150 pixels beyond the title's text, so that the title is not cut short by the
        // window's frame and buttons.
        EXPECT_GT(r.largura, r.larguraTitulo + 150);
        EXPECT_EQ(Log(*f).size(), linhas);
    }
    EXPECT_TRUE(modulo->Chamadas.empty());

    // Refused by the national environment.
    caixas.clear();
    confirmar = true;
    modulo->RespostaCancelamento = TNFSeResultadoCancelamento::Falha("E1", "Evento rejeitado.");
    modulo->RespostaCancelamento.Desfecho = TNFSeDesfechoCancelamento::Recusado;
    // The question is answered with yes this time, so its box comes first and the refusal is the
    // last one.
    cancelar(1, " Servico nao foi prestado ");
    EXPECT_EQ(caixas.back(), "erro: " + ExplicarCancelamento(modulo->RespostaCancelamento).Texto);
    EXPECT_EQ(Banco("SELECT C_STATUS FROM NFSE_DOCUMENTO"), "AUTORIZADA");

    // The answer lost and the events out of reach: a status check finds the note but never calls
    // it plainly authorised while that cancellation is unsettled.
    modulo->RespostaCancelamento = TNFSeResultadoCancelamento::Falha("X", "sem resposta");
    modulo->RespostaCancelamento.Desfecho = TNFSeDesfechoCancelamento::Desconhecido;
    modulo->RespostaEvento = TNFSeResultadoConsultaEvento::Falha("X", "sem resposta");
    // Leaves the cancellation without a known outcome: its answer was lost and the events cannot
    // be read either. The next steps depend on that pending state.
    cancelar(1, " Servico nao foi prestado ");
    caixas.clear();
    modulo->RespostaConsulta = TNFSeResultadoConsulta::Ok();
    modulo->RespostaConsulta.NumeroNFSe = "1";
    Clicar(*f, "btnConsultarStatus");
    EXPECT_EQ(caixas, std::vector<std::string>{
                          "info: NFS-e autorizada. Numero: 1. O cancelamento enviado antes ainda nao foi confirmado: os "
                          "eventos desta NFS-e nao puderam ser consultados. Consulte de novo em instantes; o programa "
                          "confere o evento antes de qualquer novo cancelamento."});
    // The events answer that no cancellation took effect: the next one is sent.
    modulo->RespostaEvento = TNFSeResultadoConsultaEvento::Ok();

    caixas.clear();
    modulo->RespostaCancelamento = TNFSeResultadoCancelamento::Ok();
    modulo->RespostaCancelamento.ProtocoloCancelamento = "CANC-9";
    const Resultado r = cancelar(1, " Servico nao foi prestado ");
    // After success the dialog closes by itself, so the helper did not need to press Voltar.
    EXPECT_FALSE(r.abertoAposConfirmar);
    EXPECT_EQ(caixas, (std::vector<std::string>{confirma2, "info: NFS-e cancelada com sucesso."}));
    // Sent without the blanks around it, which the schema does not take.
    EXPECT_EQ(modulo->UltimoCancelamento.Motivo, "Servico nao foi prestado");
    // The second entry of the list has code 2. The code is not the list position, as the entries
    // are 1, 2 and 9.
    EXPECT_EQ(modulo->UltimoCancelamento.CodigoMotivo, 2);
    const auto log = Log(*f);
    EXPECT_EQ(log[log.size() - 2], "NFS-e cancelada. Protocolo: CANC-9");
    EXPECT_EQ(log.back(), "1 NFS-e encontrada(s).");
    EXPECT_EQ(Grade(*f)->item(0, 2)->text().toStdString(), "CANCELADA");
}

// The dialog covers the list: it names the note picked there and its environment, a production
// note as one with fiscal validity.
TEST_F(FrmDocumentosTest, TheCancellationDialogNamesTheNoteAndItsEnvironment) {
    PrepararBanco();
    Inserir({.id = 1, .status = "AUTORIZADA", .tomador = "CLIENTE HOMOLOGACAO"});
    Inserir({.id = 2, .status = "AUTORIZADA", .ambiente = 1, .tomador = "CLIENTE PRODUCAO"});
    auto f = Form();
    Clicar(*f, "btnPesquisar");
    // Newest first puts document 2, the production one, in row 0 and document 1 in row 1.
    const struct {
        int linha;
        std::string nota;
    } casos[] = {
        {0, "NFS-e 2 da OS 1234 (CLIENTE PRODUCAO, R$ 1.500,50)\nAmbiente: PRODUCAO (NFS-e com validade fiscal)"},
        {1, "NFS-e 1 da OS 1234 (CLIENTE HOMOLOGACAO, R$ 1.500,50)\nAmbiente: HOMOLOGACAO (teste)"},
    };
    for (const auto& c : casos) {
        Grade(*f)->setCurrentCell(c.linha, 0);
        // Filled by the handler while the dialog is open. If the dialog did not open it would stay
        // empty and the comparison would fail.
        std::string nota;
        testing_ui::QuandoModalAbrir<TFrmNFSeCancelar>([&nota](QWidget* w) {
            nota = w->findChild<QLabel*>(QStringLiteral("lblNota"))->text().toStdString();
            w->findChild<QPushButton*>(QStringLiteral("btnVoltar"))->click();
        });
        Clicar(*f, "btnCancelar");
        EXPECT_EQ(nota, c.nota);
    }
    EXPECT_TRUE(modulo->Chamadas.empty());
}

// Leaving by Voltar must cause no confirmation, no message and no call to the module.
TEST_F(FrmDocumentosTest, TheCancellationDialogCanBeLeftWithoutSendingAnything) {
    PrepararBanco();
    Inserir({.id = 1, .status = "AUTORIZADA"});
    auto f = Form();
    Clicar(*f, "btnPesquisar");
    caixas.clear();
    testing_ui::QuandoModalAbrir<TFrmNFSeCancelar>([](QWidget* w) { w->findChild<QPushButton*>(QStringLiteral("btnVoltar"))->click(); });
    Clicar(*f, "btnCancelar");
    EXPECT_TRUE(caixas.empty());
    EXPECT_TRUE(modulo->Chamadas.empty());
}

// Goes through the picker and then the outcomes: cancelled by the user, event found, event not
// found, and a failed query. A cancellation event that is found also changes the note's status.
TEST_F(FrmDocumentosTest, EventConsultationThroughThePicker) {
    PrepararBanco();
    Inserir({.id = 1, .status = "AUTORIZADA"});
    auto f = Form();
    Clicar(*f, "btnPesquisar");
    // Confirms the picker as it opens, or with the given type and number, or cancels it.
    const auto picker = [](int indice, const char* sequencial, bool cancelar) {
        // The arguments are copied into the handler, because it runs only when the dialog opens,
        // after this lambda has returned.
        testing_ui::QuandoModalAbrir<TFrmNFSeConsultarEvento>([=](QWidget* modal) {
            auto* p = qobject_cast<TFrmNFSeConsultarEvento*>(modal);
            ASSERT_NE(p, nullptr);
            if (cancelar) {
                p->findChild<QPushButton*>(QStringLiteral("btnCancelar"))->click();
                return;
            }
            // A negative index and a null sequence leave the fields as the dialog opened, which
            // lets a test check the defaults.
            if (indice >= 0) p->findChild<QComboBox*>(QStringLiteral("cmbTipoEvento"))->setCurrentIndex(indice);
            if (sequencial) p->findChild<QLineEdit*>(QStringLiteral("edtSequencial"))->setText(QString::fromLatin1(sequencial));
            p->findChild<QPushButton*>(QStringLiteral("btnConsultar"))->click();
        });
    };

    picker(-1, nullptr, true);
    Clicar(*f, "btnConsultarEvento");
    EXPECT_TRUE(modulo->Chamadas.empty());
    EXPECT_TRUE(caixas.empty());

    modulo->RespostaEvento.EventoEncontrado = true;
    modulo->RespostaEvento.TipoEvento = "Cancelamento de NFS-e";
    modulo->RespostaEvento.CodigoTipoEvento = 101101;
    modulo->RespostaEvento.NumeroSequencial = 1;
    modulo->RespostaEvento.IdEvento = "EV1";
    modulo->RespostaEvento.DataProcessamento = EncodeDateTime(2024, 3, 2, 10, 4, 5, 0);
    picker(-1, nullptr, false);
    Clicar(*f, "btnConsultarEvento");
    // Confirmed untouched, the picker sends the first type of the list and sequence 0.
    EXPECT_EQ(modulo->UltimaConsultaEvento.TipoEvento, "101101");
    EXPECT_EQ(modulo->UltimaConsultaEvento.NumeroSequencial, 0);
    const std::string data = DateTimeToStr(modulo->RespostaEvento.DataProcessamento);
    EXPECT_EQ(caixas, std::vector<std::string>{"info: Evento encontrado: Cancelamento de NFS-e\r\nSequencial: 1\r\nData: " +
                                               data});
    auto log = Log(*f);
    EXPECT_EQ(log[log.size() - 2], "Evento encontrado: Cancelamento de NFS-e (seq 1, " + data + ").");
    EXPECT_EQ(log.back(), "1 NFS-e encontrada(s).");
    // The row was AUTORIZADA. Finding the cancellation event, not a cancellation sent from here,
    // is what changed it, and the refresh shows it.
    EXPECT_EQ(Grade(*f)->item(0, 2)->text().toStdString(), "CANCELADA");  // the event cancelled it

    caixas.clear();
    modulo->RespostaEvento = TNFSeResultadoConsultaEvento::Ok();
    // Text that is not a number is taken as sequence 0 and is not refused.
    picker(2, "abc", false);
    Clicar(*f, "btnConsultarEvento");
    EXPECT_EQ(modulo->UltimaConsultaEvento.TipoEvento, TiposEventoNacional()[2].Codigo);
    EXPECT_EQ(modulo->UltimaConsultaEvento.NumeroSequencial, 0);
    EXPECT_EQ(caixas, std::vector<std::string>{
                          "info: Nenhum evento desse tipo/sequencial foi encontrado para esta NFS-e.\r\n(Esse evento "
                          "especifico pode nunca ter ocorrido, ou o numero sequencial informado esta errado.)"});
    EXPECT_EQ(UltimoLog(*f), "Consulta de evento: nenhum evento desse tipo/sequencial encontrado.");

    caixas.clear();
    modulo->RespostaEvento = TNFSeResultadoConsultaEvento::Falha("CONSULTA_EVENTO_NAO_CONFIRMADA", "sem retorno");
    // The blanks around the digit are dropped, so this asks for sequence 3.
    picker(0, " 3 ", false);
    Clicar(*f, "btnConsultarEvento");
    EXPECT_EQ(modulo->UltimaConsultaEvento.NumeroSequencial, 3);
    EXPECT_EQ(caixas, std::vector<std::string>{"erro: Nao foi possivel consultar o evento: sem retorno"});
    EXPECT_EQ(UltimoLog(*f), "Consulta de evento: sem retorno");
}

// Uses the picker first as a plain widget, which needs no modal loop, and then through Selecionar
// as the form does. Either way only btnConsultar with a type chosen confirms.
TEST_F(FrmDocumentosTest, PickerListsTheNationalEventTypes) {
    TFrmNFSeConsultarEvento p;
    EXPECT_EQ(p.windowTitle().toStdString(), "Consultar Evento");
    auto* combo = Achar<QComboBox>(p, "cmbTipoEvento");
    const auto tipos = TiposEventoNacional();
    ASSERT_EQ(combo->count(), static_cast<int>(tipos.size()));
    ASSERT_EQ(tipos.size(), 16u);
    for (std::size_t i = 0; i < tipos.size(); ++i)
        EXPECT_EQ(combo->itemText(static_cast<int>(i)).toStdString(), tipos[i].Codigo + " - " + tipos[i].Descricao);
    EXPECT_FALSE(combo->isEditable());
    EXPECT_EQ(combo->currentIndex(), 0);
    EXPECT_EQ(Achar<QLineEdit>(p, "edtSequencial")->text().toStdString(), "0");
    EXPECT_FALSE(p.Confirmado());

    // An index of -1 means that no type is chosen. The picker must warn and stay unconfirmed.
    combo->setCurrentIndex(-1);
    Clicar(p, "btnConsultar");
    EXPECT_EQ(caixas, std::vector<std::string>{"aviso: Selecione o tipo de evento."});
    EXPECT_FALSE(p.Confirmado());

    combo->setCurrentIndex(1);
    // A negative number passes through unchanged, since the picker does not check the range.
    Achar<QLineEdit>(p, "edtSequencial")->setText(QStringLiteral("-2"));
    Clicar(p, "btnConsultar");
    EXPECT_TRUE(p.Confirmado());
    EXPECT_EQ(p.TipoEvento(), tipos[1].Codigo);
    EXPECT_EQ(p.Sequencial(), -2);

    // Closing the window other than by "Consultar" confirms nothing.
    std::string tipo = "inalterado";
    int seq = 99;
    testing_ui::QuandoModalAbrir<TFrmNFSeConsultarEvento>([](QWidget* modal) { modal->close(); });
    // On a false result both output arguments keep what the caller had in them, so callers may
    // pass their current values.
    EXPECT_FALSE(TFrmNFSeConsultarEvento::Selecionar(nullptr, tipo, seq));
    EXPECT_EQ(tipo, "inalterado");
    EXPECT_EQ(seq, 99);
    testing_ui::QuandoModalAbrir<TFrmNFSeConsultarEvento>(
        [](QWidget* modal) { modal->findChild<QPushButton*>(QStringLiteral("btnConsultar"))->click(); });
    EXPECT_TRUE(TFrmNFSeConsultarEvento::Selecionar(nullptr, tipo, seq));
    EXPECT_EQ(tipo, "101101");
    EXPECT_EQ(seq, 0);
}

// First makes copies in quick succession, which may share a time stamp, and then occupies the
// time-based names beforehand. In both cases each copy must get a file of its own.
TEST_F(FrmDocumentosTest, TemporaryCopiesNeverReuseOrFollowAName) {
    std::vector<std::string> caminhos;
    for (int i = 0; i < 5; ++i) caminhos.push_back(CriarCopiaTemporaria(".pdf", "c" + std::to_string(i)));
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(ReadFileString(caminhos[i]), "c" + std::to_string(i));
        for (int j = 0; j < i; ++j) EXPECT_NE(caminhos[i], caminhos[j]);
    }
    // Every name of this second and the next is taken by a link planted towards another file: the
    // copy gets a counter and the file behind the link stays as it was.
    const std::string alvo = Temporaria() + "alvo.txt";
    WriteFileText(alvo, "intocado");
    const TDateTime agora = Now();
    // Times count in days, so 1/86400 is one second. Two seconds of 1000 milliseconds give 2000
    // names, all taken as long as the copy below is made within them.
    for (TDateTime t : {agora, agora + 1.0 / 86400})
        for (int ms = 0; ms < 1000; ++ms)
            std::filesystem::create_symlink(
                alvo, Temporaria() + "nfse_" + FormatDateTime("yyyymmddhhnnss", t) + fmt::format("{:03d}", ms) + ".xml");
    const std::string nova = CriarCopiaTemporaria(".xml", "novo");
    // The suffix _1 shows that the plain name was found taken and that the first counter value was
    // free.
    EXPECT_TRUE(std::regex_match(ExtractFileName(nova), std::regex(R"(nfse_\d{17}_1\.xml)"))) << nova;
    EXPECT_EQ(ReadFileString(alvo), "intocado");
    EXPECT_EQ(ReadFileString(nova), "novo");
}

}  // namespace
}  // namespace talvane
