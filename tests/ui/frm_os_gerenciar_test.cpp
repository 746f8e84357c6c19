/*
 * Drives the service-order form through its widgets, found by object name, and checks what comes
 * back in the fields, the log, the message boxes and the database rows. The fixture swaps the
 * process-wide number format and dialogs before a test and puts them back afterwards, and its
 * helpers seed rows, type, click and read results. A typical test prepares the database, builds
 * the form, which loads the catalogue and the order list at once, acts on it, and then queries the
 * tables through the fixture's own connection. Rows and host redirections therefore have to be in
 * place before the step that reads them.
 */
#include "ui/frm_os_gerenciar.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTableWidget>
#include <QTest>

#include <httplib.h>

#include <chrono>
#include <deque>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app/data/connection_settings.h"
#include "app/data/db_connection.h"
#include "app/data/db_query.h"
#include "app/data/nfse_config_repository.h"
#include "app/data/participante_repository.h"
#include "app/services/ibge_municipios.h"
#include "platform/format_settings.h"
#include "tests/app/data/repo_fixture.h"
#include "tests/ui/banco_lento.h"
#include "tests/ui/servico_publico_fixture.h"
#include "tests/ui/ui_fixture.h"
#include "ui/consulta_cep.h"
#include "ui/consulta_cnpj.h"
#include "ui/dialogos.h"
#include "ui/frm_catalogo_servicos.h"
#include "app/services/os_service.h"

namespace talvane {
namespace {

// Expected twice by the first test: bare as the text of the error box, and behind a prefix in the
// log line about the catalogue.
constexpr const char* kSemConexao =
    "Configure a conexao do banco na tela \"Conexao com o Banco de Dados\" (menu Configuracoes) antes de continuar.";

// Shared ground of the form tests. A test that skips PrepararBanco leaves db_ unopened and runs
// the form without a usable connection, which the postal-code, municipality and abroad-field tests
// do on purpose. The box texts collect in erros and avisos over the whole test, so a test that
// checks one step clears them first or counts from the start.
class FrmCriarOSTest : public testing_ui::PastaExecutavelTemporaria {
protected:
    // The base class goes first. The format in force is copied before the Brazilian one replaces
    // it, since TearDown has nothing else to restore from. With the Brazilian format 250 reads
    // "250,00", which the value checks below expect.
    void SetUp() override {
        PastaExecutavelTemporaria::SetUp();
        formato_ = FormatSettings();
        SetFormatSettings(TFormatSettings::Brazilian());
        // Boxes are recorded instead of shown, as a real modal box would wait for a user and hang
        // the run. The holder is on the heap because the replacement has to last from here until
        // TearDown, beyond the scope of this method.
        TDialogos d = testing_ui::DialogosGravados(avisos, erros);
        dialogos_ = std::make_unique<TDialogosTemporarios>(d);
    }
    // Undoes SetUp backwards: connection, dialogs, format, then the base class. The connection is
    // closed before the base class has its turn with the temporary folder, and the check on
    // Connected covers the tests that open no database.
    void TearDown() override {
        if (db_.Connected()) db_.Close();
        dialogos_.reset();
        SetFormatSettings(formato_);
        PastaExecutavelTemporaria::TearDown();
    }

    // The taker of the form's "Dados padrao", typed by hand: a new order starts empty.
    static void TomadorModelo(QWidget& f) {
        // The values come from the same default request that the "Dados padrao" button is expected
        // to show, so the checks for 900001 and 98.765.432/0001-98 depend on it. Service, value,
        // phone and registration fields are left as they are.
        const TNFSeOSCreateRequest r = TNFSeOSCreateRequest::DefaultKeld();
        // A number typed earlier is kept. With "5" already in the field the order stays 5, with an
        // empty field it becomes 900001. Tests that need their own number therefore type it before
        // calling this, while a different CNPJ/CPF has to be typed afterwards, since the document
        // is overwritten here.
        if (Texto(f, "edtNumeroOS").empty()) Digitar(f, "edtNumeroOS", std::to_string(r.NumeroOS).c_str());
        Digitar(f, "edtNome", r.TomadorNome.c_str());
        Digitar(f, "edtCnpjCpf", r.TomadorCpfCnpj.c_str());
        Digitar(f, "edtEndereco", r.TomadorEndereco.c_str());
        Digitar(f, "edtNumero", r.TomadorNumero.c_str());
        Digitar(f, "edtBairro", r.TomadorBairro.c_str());
        Digitar(f, "edtCidade", r.TomadorCidade.c_str());
        Digitar(f, "edtCodMun", r.TomadorCodigoMunicipio.c_str());
        Digitar(f, "edtUF", r.TomadorUF.c_str());
        Digitar(f, "edtCEP", r.TomadorCEP.c_str());
    }

    // A migrated database whose catalogue holds only two active services of the test.
    void PrepararBanco() {
        // Opens the database, then switches off the services it already holds, so that list
        // positions in the combo are known: 0 is 9001 and 1 is 9002. The inserts must follow the
        // update, or the new rows would be switched off with the rest.
        AbrirBancoDoTeste(db_);
        Exec("UPDATE OS_SERVICOS SET C_NFSE_ATIVO = 'N'");
        // Price 80 and default value 120 differ on purpose: a form showing "120,00" has taken the
        // default value, one showing "80,00" the price. The fiscal columns are filled too, so the
        // preview fields have something to show.
        Exec("INSERT INTO OS_SERVICOS (ID_OS_SERVICOS, C_DESCRICAO, C_TIPO, C_VALOR, C_NFSE_VALOR_PADRAO, "
             "C_NFSE_CODIGO_SERVICO, C_NFSE_ITEM_LISTA_SERVICO, C_NFSE_CNAE, C_NFSE_COD_TRIB_MUNICIPIO, "
             "C_NFSE_ALIQUOTA_ISS, C_NFSE_ISS_RETIDO, C_NFSE_ATIVO) VALUES (9001, 'AAA CONSULTORIA', 'SERVICO', 80, "
             "120, '010601', '01.06', '6204000', 'T01', 2.5, 'S', 'S')");
        // Has no default value, rate or withheld flag, so it covers the fallbacks: the price 80
        // becomes the value, the rate shows as "0" and the ISS box is unchecked.
        Exec("INSERT INTO OS_SERVICOS (ID_OS_SERVICOS, C_DESCRICAO, C_TIPO, C_VALOR, C_NFSE_CODIGO_SERVICO, "
             "C_NFSE_ITEM_LISTA_SERVICO, C_NFSE_ATIVO) VALUES (9002, 'BBB SUPORTE', 'SERVICO', 80, '010701', '01.07', "
             "'S')");
        // Inactive from the start, and so missing from the combo until a test activates it or
        // opens an order that is linked to it.
        Exec("INSERT INTO OS_SERVICOS (ID_OS_SERVICOS, C_DESCRICAO, C_TIPO, C_VALOR, C_NFSE_CODIGO_SERVICO, "
             "C_NFSE_ITEM_LISTA_SERVICO, C_NFSE_ATIVO) VALUES (9003, 'CCC ANTIGO', 'SERVICO', 10, '010101', '01.01', "
             "'N')");
    }

    void Exec(const std::string& sql) {
        DbQuery q(db_);
        q.SetSQL(sql, false);
        q.ExecSQL();
    }
    // Gives the first column of the first row as text and ignores further rows, so a test that
    // cares about their number asks for COUNT(*). A missing row and a null get texts of their own,
    // which keeps them apart from an empty string in a failed comparison. In standard SQL, joining
    // columns with || yields null as soon as one of them is null, and the result is then "<null>".
    std::string Banco(const std::string& sql) {
        DbQuery q(db_);
        q.SetSQL(sql, false);
        q.Open();
        if (q.Eof()) return "<no row>";
        return q.Field(0).IsNull() ? "<null>" : q.Field(0).AsString();
    }
    // An order with one line, optionally with a document of the given status.
    void InserirOS(int id, int numero, const std::string& nome, int idServico, const std::string& status,
                   const std::string& codigoErro = "") {
        // The day is id % 9 + 1, which stays between 1 and 9 and so fits behind the fixed "0": id
        // 8 gives 2024-01-09, id 9 gives 2024-01-01.
        Exec("INSERT INTO OS_CABECALHO (ID_OS_CABECALHO, C_NRO_OS, C_NOME_TIPO_OS, C_NOME_PARTICIPANTE, C_CNPJ_CPF, "
             "C_TOTAL, C_LIQUIDO_SERVICOS, C_DT_ABERTURA) VALUES (" +
             std::to_string(id) + ", " + std::to_string(numero) + ", 'SERVICO', '" + nome +
             "', '529.982.247-25', 99.5, 99.5, '2024-01-0" + std::to_string(id % 9 + 1) + "')");
        // A negative service means an order without a line. The service number is not looked up,
        // which lets a test link an order to 9999, a service that is not in the catalogue.
        if (idServico >= 0)
            Exec("INSERT INTO OS_CP_SERVICOS (ID_OS_CP_SERVICOS, ID_OS_CABECALHO, ID_OS_SERVICO, C_DESCRICAO, C_VALOR) "
                 "VALUES (" + std::to_string(id * 10) + ", " + std::to_string(id) + ", " + std::to_string(idServico) +
                 ", 'Linha da OS', 99.5)");
        // An empty status means that no document was ever made for the order. An empty error code
        // is stored as NULL and not as an empty text.
        if (!status.empty())
            Exec("INSERT INTO NFSE_DOCUMENTO (ID_NFSE_DOCUMENTO, ID_OS_CABECALHO, C_STATUS, C_AMBIENTE, C_NUMERO_RPS, "
                 "C_CODIGO_ERRO) VALUES (" + std::to_string(id) + ", " + std::to_string(id) + ", '" + status +
                 "', 2, " + std::to_string(id + 40) + ", " + (codigoErro.empty() ? "NULL" : "'" + codigoErro + "'") +
                 ")");
    }

    // Cuts the time stamp so that lines can be compared whatever the clock says: eight characters
    // of time and one blank, nine in all, turn "10:20:30 0 OS encontrada(s)." into "0 OS
    // encontrada(s).". It counts on a stamp at the start of each line; a message broken over two
    // lines would lose nine characters of its second one.
    static std::vector<std::string> Log(QWidget& f) {
        std::vector<std::string> linhas;
        for (const QString& l :
             Achar<QPlainTextEdit>(f, "mmoLog")->toPlainText().split(QLatin1Char('\n'), Qt::SkipEmptyParts))
            linhas.push_back(l.mid(9).toStdString());  // after "hh:nn:ss "
        return linhas;
    }
    // An empty log gives an empty text, because back() on an empty vector is undefined.
    static std::string UltimoLog(QWidget& f) {
        const auto l = Log(f);
        return l.empty() ? std::string() : l.back();
    }
    // Compares whole lines, not parts of them, so the expected text has to be complete, with its
    // final full stop.
    static bool Contem(const std::vector<std::string>& linhas, const std::string& texto) {
        for (const auto& l : linhas)
            if (l == texto) return true;
        return false;
    }
    static std::string Modo(QWidget& f) { return Achar<QLabel>(f, "lblModoAtual")->text().toStdString(); }
    static QComboBox* Combo(QWidget& f, const char* nome) { return Achar<QComboBox>(f, nome); }
    // Qt emits activated only when the user picks an item, not when the index is set by code. The
    // signal is sent by hand so the form reacts as it does to a real choice and refills
    // description, value and preview. Index -1 leaves nothing selected.
    static void Escolher(QWidget& f, const char* combo, int indice) {
        QComboBox* c = Combo(f, combo);
        c->setCurrentIndex(indice);
        emit c->activated(indice);
    }
    // Uses click so that the form sees what it sees from a user. A click toggles, so it is sent
    // only when the box is not yet in the wanted state; otherwise asking for "on" twice would
    // switch it off.
    static void Exterior(QWidget& f, bool ligado) {
        auto* chk = Achar<QCheckBox>(f, "chkExterior");
        if (chk->isChecked() != ligado) chk->click();
    }

    // An order saved as the form saves it, its taker kept in step with the register.
    void SalvarOS(int numero, const std::string& tomador) {
        // Looked up on the first call and kept for the later ones; 0 means not looked up yet. With
        // no active service in the catalogue, at(0) throws and the test fails here instead of
        // saving an order without a service.
        if (servicoAtivo_ == 0) servicoAtivo_ = TNFSeOSService(db_).CatalogoAtivo().at(0).IdOSServicos;
        TNFSeOSGravacaoTela g;
        g.Pedido = TNFSeOSCreateRequest::DefaultKeld();
        g.Pedido.NumeroOS = numero;
        g.Pedido.TomadorNome = tomador;
        g.Pedido.IdOSServicoCatalogo = servicoAtivo_;
        g.Tomador.Nome = tomador;
        g.Tomador.CnpjCpf = g.Pedido.TomadorCpfCnpj;
        g.Tomador.Cidade = g.Pedido.TomadorCidade;
        g.Tomador.CodigoMunicipio = g.Pedido.TomadorCodigoMunicipio;
        g.Tomador.UF = g.Pedido.TomadorUF;
        TNFSeOSGravada gravada;
        TNFSeOSService(db_).Salvar(g, gravada);
    }
    // Reads column 0, the order number, from top to bottom, so the result shows the order of the
    // list as well as its content. Every row needs an item in that column.
    static std::vector<std::string> Numeros(QTableWidget* grid) {
        std::vector<std::string> r;
        for (int l = 0; l < grid->rowCount(); ++l) r.push_back(grid->item(l, 0)->text().toStdString());
        return r;
    }

    // Texts of the error and information boxes in the order they came up. Declared before
    // dialogos_, they are destroyed after it.
    std::vector<std::string> erros, avisos;
    int servicoAtivo_ = 0;
    // The connection of the test itself, used for seeding and for checking what the form wrote.
    DbConnection db_;
    std::unique_ptr<TDialogosTemporarios> dialogos_;
    // The number format in force before the test, written in SetUp and put back in TearDown.
    TFormatSettings formato_;
};

// No database is opened here, so both the catalogue and the order list fail while the form is
// being built. The catalogue's failure goes to the log with its prefix, the box shows the bare
// text, and there is exactly one box. The form must still be usable: a new order, empty fields,
// the fixed lists filled.
TEST_F(FrmCriarOSTest, WithoutSettingsANewEmptyOrderIsShownAndTheListingFails) {
    TFrmNFSeCriarOS f;
    EXPECT_EQ(f.windowTitle().toStdString(), "Gestao de OS para emissao de NFS-e");
    ASSERT_EQ(erros.size(), 1u);
    EXPECT_EQ(erros[0], kSemConexao);
    EXPECT_EQ(Log(f), std::vector<std::string>{std::string("Falha ao carregar o catalogo de servicos: ") + kSemConexao});
    EXPECT_EQ(f.Modo(), TOSGestaoModo::omNovaOS);
    EXPECT_EQ(Modo(f), "Modo: nova OS.");
    EXPECT_EQ(Achar<QPushButton>(f, "btnCriar")->text().toStdString(), "Criar OS");
    // No sample taker and no order number that may be in use: the sample is behind "Dados padrao".
    for (const char* nome : {"edtNumeroOS", "edtNome", "edtCnpjCpf", "edtEndereco", "edtNumero", "edtBairro", "edtCidade",
                             "edtCodMun", "edtUF", "edtCEP", "edtFone", "edtInscricao", "edtServico", "edtValor"})
        EXPECT_EQ(Texto(f, nome), "") << nome;
    EXPECT_EQ(Combo(f, "cmbServicoCatalogo")->count(), 0);
    // The sample appears on demand. Its texts are checked in full, and the fields must be empty
    // again after "Nova OS", so the sample cannot slip into a real order unnoticed.
    Clicar(f, "btnPadrao");
    EXPECT_EQ(Texto(f, "edtNumeroOS"), "900001");
    EXPECT_EQ(Texto(f, "edtNome"), "EMPRESA MODELO DE SERVICOS LTDA");
    EXPECT_EQ(Texto(f, "edtServico"), "SUPORTE TECNICO EM SISTEMAS");
    EXPECT_EQ(Texto(f, "edtValor"), "250,00");
    Clicar(f, "btnNovaOS");
    EXPECT_EQ(Texto(f, "edtNome"), "");

    // The columns are checked by position because the tests below read cells by number: 0 the
    // order, 1 the taker, 3 the NFS-e situation, 4 the value.
    auto* grid = Achar<QTableWidget>(f, "gridOS");
    ASSERT_EQ(grid->columnCount(), 5);
    std::vector<std::string> cabecalhos;
    for (int c = 0; c < 5; ++c) cabecalhos.push_back(grid->horizontalHeaderItem(c)->text().toStdString());
    EXPECT_EQ(cabecalhos, (std::vector<std::string>{"Numero", "Tomador", "CNPJ/CPF", "Situacao NFSe", "Valor"}));
    EXPECT_EQ(grid->rowCount(), 0);

    // Positions matter here: the tests for takers abroad select countries by index, 6 being the
    // United States. The combo is editable so that a code outside the fifteen entries can be
    // typed, and it starts with no text, meaning no country chosen.
    QComboBox* pais = Combo(f, "cmbPais");
    ASSERT_EQ(pais->count(), 15);
    EXPECT_TRUE(pais->isEditable());
    EXPECT_EQ(pais->itemText(0).toStdString(), "0230 - Alemanha");
    EXPECT_EQ(pais->itemText(6).toStdString(), "2496 - Estados Unidos");
    EXPECT_EQ(pais->itemText(14).toStdString(), "8451 - Uruguai");
    EXPECT_TRUE(pais->currentText().isEmpty());
    // Entry 0 stands for a NIF that was given, so the reason code is the index minus one: index 3
    // is code 2, and index 2, used further down, is stored as 1.
    QComboBox* motivo = Combo(f, "cmbMotivoNIF");
    ASSERT_EQ(motivo->count(), 4);
    EXPECT_EQ(motivo->itemText(0).toStdString(), "(NIF informado)");
    EXPECT_EQ(motivo->itemText(3).toStdString(), "2 - Nao exigencia do NIF");
    EXPECT_EQ(Edit(f, "edtInscricao")->maxLength(), 20);
    EXPECT_EQ(Edit(f, "edtNIF")->maxLength(), 40);
    EXPECT_EQ(Edit(f, "edtCodPostalExt")->maxLength(), 11);
    // The preview fields mirror the fiscal data of the chosen service. They are read-only because
    // their values belong to the catalogue and not to the order.
    for (const char* nome : {"edtPreviewCodServico", "edtPreviewItemLista", "edtPreviewCNAE", "edtPreviewCodTrib",
                             "edtPreviewAliquota"})
        EXPECT_TRUE(Edit(f, nome)->isReadOnly()) << nome;
    // isEnabledTo(&f) asks whether the widget is enabled up to the form without counting the form
    // itself, so the answer tells about this control and not about the state of the window.
    EXPECT_FALSE(Achar<QCheckBox>(f, "chkPreviewISSRetido")->isEnabledTo(&f));
    auto* catalogo = Achar<QPushButton>(f, "btnGerenciarCatalogo");
    EXPECT_EQ(catalogo->text().toStdString(), "Gerenciar catalogo");
    EXPECT_TRUE(catalogo->isEnabledTo(&f));
    EXPECT_TRUE(catalogo->toolTip().isEmpty());
    auto* cep = Achar<QPushButton>(f, "btnBuscarCEP");
    EXPECT_EQ(cep->text().toStdString(), "Buscar CEP");
    EXPECT_TRUE(cep->isEnabledTo(&f));
    EXPECT_TRUE(cep->toolTip().isEmpty());
}

// Follows the service fields through their sources in turn: the first catalogue entry on opening,
// the user's own choice, the sample from "Dados padrao", and an empty catalogue.
TEST_F(FrmCriarOSTest, CatalogueReplacesTheSampleServiceAndTheUsersChoiceRefillsIt) {
    PrepararBanco();
    TFrmNFSeCriarOS f;
    // The message after << is evaluated only when the check fails, that is, when erros holds
    // something. That is why erros[0] can be written here and in the later tests although the
    // vector is normally empty.
    EXPECT_TRUE(erros.empty()) << erros[0];
    EXPECT_EQ(Log(f), std::vector<std::string>{"0 OS encontrada(s)."});
    QComboBox* cat = Combo(f, "cmbServicoCatalogo");
    ASSERT_EQ(cat->count(), 2);
    EXPECT_EQ(cat->itemText(0).toStdString(), "9001 - AAA CONSULTORIA (cod. 010601 / item 01.06)");
    EXPECT_EQ(cat->itemText(1).toStdString(), "9002 - BBB SUPORTE (cod. 010701 / item 01.07)");
    // The first entry is selected without any action, and the description, value and preview below
    // come from that selection. The taker stays empty.
    EXPECT_EQ(cat->currentIndex(), 0);
    EXPECT_EQ(Texto(f, "edtServico"), "AAA CONSULTORIA");
    EXPECT_EQ(Texto(f, "edtValor"), "120,00");  // the default value before the price
    EXPECT_EQ(Texto(f, "edtPreviewCodServico"), "010601");
    EXPECT_EQ(Texto(f, "edtPreviewItemLista"), "01.06");
    EXPECT_EQ(Texto(f, "edtPreviewCNAE"), "6204000");
    EXPECT_EQ(Texto(f, "edtPreviewCodTrib"), "T01");
    EXPECT_EQ(Texto(f, "edtPreviewAliquota"), "2,5");
    EXPECT_TRUE(Achar<QCheckBox>(f, "chkPreviewISSRetido")->isChecked());
    EXPECT_EQ(Texto(f, "edtNumeroOS"), "");
    EXPECT_EQ(Texto(f, "edtNome"), "");

    // Service 9002 leaves its default value and rate null, so the value falls back to the price,
    // "80,00", and the rate shows "0". The check box must be cleared too, since it was left
    // checked by 9001.
    Escolher(f, "cmbServicoCatalogo", 1);
    EXPECT_EQ(Texto(f, "edtServico"), "BBB SUPORTE");
    EXPECT_EQ(Texto(f, "edtValor"), "80,00");
    EXPECT_EQ(Texto(f, "edtPreviewAliquota"), "0");
    EXPECT_FALSE(Achar<QCheckBox>(f, "chkPreviewISSRetido")->isChecked());

    // "Dados padrao" refills the sample, not the catalogue's service.
    Digitar(f, "edtNome", "x");
    Clicar(f, "btnPadrao");
    EXPECT_EQ(Texto(f, "edtNome"), "EMPRESA MODELO DE SERVICOS LTDA");
    EXPECT_EQ(Texto(f, "edtServico"), "SUPORTE TECNICO EM SISTEMAS");
    EXPECT_EQ(Texto(f, "edtValor"), "250,00");
    // The combo stays on 9002 although description and value now hold the sample: the button
    // changes the texts and not the selected service.
    EXPECT_EQ(cat->currentIndex(), 1);

    // The catalogue is emptied behind the open form, which learns of it when "Nova OS" reads the
    // services again.
    Exec("UPDATE OS_SERVICOS SET C_NFSE_ATIVO = 'N'");
    std::vector<std::string> perguntas;
    TDialogos d = testing_ui::DialogosGravados(avisos, erros);
    // Answers yes and notes the question, which lets the test check both that it was asked once
    // and that the form went on after it.
    d.SimNao = [&perguntas](QWidget*, const std::string& t, TBotaoPadrao) {
        perguntas.push_back(t);
        return true;
    };
    // Lies over the replacement made in SetUp and ends with the test body, before TearDown removes
    // the outer one, so the two are undone in reverse order.
    TDialogosTemporarios descartar(d);
    Clicar(f, "btnNovaOS");
    // The service chosen by hand is the user's: dropped only once he agrees.
    EXPECT_EQ(perguntas, std::vector<std::string>{"Ha alteracoes nao salvas nesta tela. Descartar as alteracoes?"});
    EXPECT_EQ(cat->count(), 0);
    EXPECT_EQ(Texto(f, "edtServico"), "");  // a new order starts empty
    EXPECT_TRUE(Texto(f, "edtPreviewCodServico").empty());
    EXPECT_EQ(UltimoLog(f),
              "Nenhum servico ativo no catalogo fiscal. Cadastre um em \"Gerenciar catalogo\" antes de criar a OS.");
}

// The services are switched while the catalogue window is open: 9001 goes off and 9003 comes on.
// The combo must change from 9001 and 9002 to 9002 and 9003 once that window closes.
TEST_F(FrmCriarOSTest, ManagingTheCatalogueReloadsTheServicesWhenItCloses) {
    PrepararBanco();
    TFrmNFSeCriarOS f;
    f.show();
    Escolher(f, "cmbServicoCatalogo", 1);
    // Needed for the check at the end. Service 9002 is selected now and is also the first entry
    // after the reload, so its description would be the same even if nothing had been refilled.
    // The typed word makes the difference visible.
    Digitar(f, "edtServico", "digitado");
    bool aberto = false;
    // Set up before the click, because the click does not return until the modal window is closed.
    // The handler has to close it, or the test would wait for ever. The flag shows that the window
    // really opened, was of the right type and had this form as its parent.
    testing_ui::QuandoModalAbrir<TFrmNFSeServicos>([&](QWidget* modal) {
        aberto = qobject_cast<TFrmNFSeServicos*>(modal) && modal->parentWidget() == &f;
        // What the user changes in the catalogue shows once it closes.
        Exec("UPDATE OS_SERVICOS SET C_NFSE_ATIVO = 'N' WHERE ID_OS_SERVICOS = 9001");
        Exec("UPDATE OS_SERVICOS SET C_NFSE_ATIVO = 'S' WHERE ID_OS_SERVICOS = 9003");
        modal->close();
    });
    Clicar(f, "btnGerenciarCatalogo");
    EXPECT_TRUE(aberto);
    // The window must be gone and not merely hidden, or one more child would stay with the form
    // after each opening.
    EXPECT_TRUE(f.findChildren<TFrmNFSeServicos*>().isEmpty());
    EXPECT_TRUE(erros.empty()) << erros[0];
    QComboBox* cat = Combo(f, "cmbServicoCatalogo");
    ASSERT_EQ(cat->count(), 2);
    EXPECT_EQ(cat->itemText(0).toStdString(), "9002 - BBB SUPORTE (cod. 010701 / item 01.07)");
    EXPECT_EQ(cat->itemText(1).toStdString(), "9003 - CCC ANTIGO (cod. 010101 / item 01.01)");
    EXPECT_EQ(cat->currentIndex(), 0);
    // Description and value come from the first service again.
    EXPECT_EQ(Texto(f, "edtServico"), "BBB SUPORTE");
    EXPECT_EQ(Texto(f, "edtValor"), "80,00");
    EXPECT_EQ(Texto(f, "edtPreviewCodServico"), "010701");
}

// The description takes several lines as the user types them (Enter starts a new line).
TEST_F(FrmCriarOSTest, TheDescriptionTakesSeveralLines) {
    PrepararBanco();
    TFrmNFSeCriarOS f;
    TomadorModelo(f);
    auto* d = Achar<QPlainTextEdit>(f, "edtServico");
    ASSERT_NE(d, nullptr);
    // The field already holds the description of the first catalogue service, which would
    // otherwise be mixed with the typed text.
    d->clear();
    QTest::keyClicks(d, "Instalacao");
    // Sent as a key so that it passes through the form's own key handling, where Return could have
    // been taken for something else, such as a default button. The line break is stored as "\n",
    // and the vertical bar is kept like other text.
    QTest::keyClick(d, Qt::Key_Return);
    QTest::keyClicks(d, "Treinamento | turma 2");
    Clicar(f, "btnCriar");
    ASSERT_TRUE(erros.empty()) << erros[0];
    EXPECT_EQ(Banco("SELECT C_DESCRICAO FROM OS_CP_SERVICOS"), "Instalacao\nTreinamento | turma 2");
    EXPECT_EQ(Texto(f, "edtServico"), "Instalacao\nTreinamento | turma 2");
}

// Takes one order through its life on the form: creation, which also registers the taker, and then
// a change of both through the same button, whose caption and meaning depend on the mode.
TEST_F(FrmCriarOSTest, CreatingRegistersANewTakerThenSavingUpdatesBoth) {
    PrepararBanco();
    TFrmNFSeCriarOS f;
    TomadorModelo(f);
    // The blanks around it are dropped on saving: the order row below holds 4455.
    Digitar(f, "edtInscricao", " 4455 ");
    Digitar(f, "edtFone", "1133334444");
    Clicar(f, "btnCriar");
    ASSERT_TRUE(erros.empty()) << erros[0];
    EXPECT_EQ(avisos, std::vector<std::string>{"OS criada com sucesso."});
    const std::string idPart = Banco("SELECT ID_PARTICIPANTE FROM PARTICIPANTE WHERE C_CNPJ_CPF = '98.765.432/0001-98'");
    const std::string idOS = Banco("SELECT ID_OS_CABECALHO FROM OS_CABECALHO WHERE C_NRO_OS = 900001");
    const auto log = Log(f);
    // The line written on opening plus three from the save make four. The three come in a fixed
    // order, taker, order, list, so they are read from the end of the log.
    ASSERT_GE(log.size(), 4u);
    EXPECT_EQ(log[log.size() - 3], "Novo cliente cadastrado (ID " + idPart + ").");
    EXPECT_EQ(log[log.size() - 2], "OS criada. ID: " + idOS + ".");
    EXPECT_EQ(log.back(), "1 OS encontrada(s).");
    EXPECT_EQ(f.IdOSCabecalhoAtual(), std::stoi(idOS));
    EXPECT_EQ(f.IdParticipante(), std::stoi(idPart));
    // After creating, the form stays on the order just saved in edit mode. The number and the
    // sample button are locked, as the number identifies a stored order and the sample would
    // overwrite it.
    EXPECT_EQ(f.Modo(), TOSGestaoModo::omEditar);
    EXPECT_EQ(Modo(f), "Modo: editando OS 900001.");
    EXPECT_EQ(Achar<QPushButton>(f, "btnCriar")->text().toStdString(), "Salvar alteracoes");
    EXPECT_FALSE(Edit(f, "edtNumeroOS")->isEnabledTo(&f));
    EXPECT_FALSE(Achar<QPushButton>(f, "btnPadrao")->isEnabledTo(&f));
    // Joined into one text so that a single comparison covers the link to the taker, the trimmed
    // registration, the phone and the total. The total comes back with a dot and two decimals,
    // unlike the "120,00" on the screen.
    EXPECT_EQ(Banco("SELECT ID_PARTICIPANTE || '|' || C_INSC_RG || '|' || C_FONE || '|' || C_TOTAL FROM OS_CABECALHO"),
              idPart + "|4455|1133334444|120.00");
    EXPECT_EQ(Banco("SELECT ID_OS_SERVICO || '|' || C_DESCRICAO FROM OS_CP_SERVICOS"), "9001|AAA CONSULTORIA");
    auto* grid = Achar<QTableWidget>(f, "gridOS");
    ASSERT_EQ(grid->rowCount(), 1);
    std::vector<std::string> linha;
    for (int c = 0; c < 5; ++c) linha.push_back(grid->item(0, c)->text().toStdString());
    EXPECT_EQ(linha, (std::vector<std::string>{"900001", "EMPRESA MODELO DE SERVICOS LTDA", "98.765.432/0001-98",
                                               "NAO EMITIDA", "120,00"}));

    Digitar(f, "edtNome", "EMPRESA MODELO RENOMEADA");
    Digitar(f, "edtValor", "130,5");
    Escolher(f, "cmbServicoCatalogo", 1);
    // Typed a second time because choosing the service refills the value, here with the 80,00 of
    // service 9002. Without this line the order would be saved with 80 instead of 130.50.
    Digitar(f, "edtValor", "130,5");
    avisos.clear();
    Clicar(f, "btnCriar");
    ASSERT_TRUE(erros.empty()) << erros[0];
    EXPECT_EQ(avisos, std::vector<std::string>{"OS atualizada com sucesso."});
    const auto log2 = Log(f);
    EXPECT_EQ(log2[log2.size() - 3], "Cadastro do cliente (ID " + idPart + ") sincronizado com os dados atuais da tela.");
    EXPECT_EQ(log2[log2.size() - 2], "OS 900001 atualizada.");
    EXPECT_EQ(Banco("SELECT C_NOME_PARTICIPANTE || '|' || C_TOTAL FROM OS_CABECALHO"), "EMPRESA MODELO RENOMEADA|130.50");
    EXPECT_EQ(Banco("SELECT C_NOMEPARTICIPANTE FROM PARTICIPANTE WHERE ID_PARTICIPANTE = " + idPart),
              "EMPRESA MODELO RENOMEADA");
    // One order in the table proves that the second save changed the row and did not insert
    // another.
    EXPECT_EQ(Banco("SELECT COUNT(*) FROM OS_CABECALHO"), "1");
    EXPECT_EQ(Banco("SELECT ID_OS_SERVICO || '|' || C_DESCRICAO || '|' || C_VALOR FROM OS_CP_SERVICOS"),
              "9002|BBB SUPORTE|130.50");
}

// Saving the taker and the order on a slow database server: the window repaints behind its busy
// box until both are written together.
TEST_F(FrmCriarOSTest, SavingOnASlowDatabaseKeepsTheWindowRunningUntilTheOrderIsWritten) {
    PrepararBanco();
    TFrmNFSeCriarOS f;
    // Shown because a hidden window receives no paint events, and the count of repaints below
    // would stay at zero.
    f.show();
    TomadorModelo(f);
    testing_ui::TBancoLento lento;
    testing_ui::TSondaBancoLento sonda(lento, &f);
    // Armed after the form has loaded its lists and just before the click, so the delay falls on
    // the save and the single box counted below belongs to it.
    lento.Armar();
    Clicar(f, "btnCriar");
    ASSERT_TRUE(erros.empty()) << erros[0];
    ASSERT_EQ(sonda.Caixas().size(), 1u);
    EXPECT_EQ(sonda.Caixas()[0].Etapa, "Criando a OS...");
    EXPECT_EQ(sonda.Caixas()[0].Sobre, &f);
    EXPECT_GT(sonda.Pinturas(), 0);
    EXPECT_EQ(avisos, std::vector<std::string>{"OS criada com sucesso."});
    // The join finds a row only if order and taker are both stored and linked, so one query checks
    // the whole save.
    EXPECT_EQ(Banco("SELECT P.C_CNPJ_CPF FROM OS_CABECALHO O JOIN PARTICIPANTE P ON P.ID_PARTICIPANTE = "
                    "O.ID_PARTICIPANTE WHERE O.C_NRO_OS = 900001"),
              "98.765.432/0001-98");
    EXPECT_EQ(UltimoLog(f), "1 OS encontrada(s).");
}

// The taker is registered beforehand without a mask and with an e-mail, which the form has no
// field for. The save has to find the row by the masked document, update its name and leave the
// e-mail alone.
TEST_F(FrmCriarOSTest, AnExistingTakerIsUpdatedKeepingWhatTheScreenDoesNotShow) {
    PrepararBanco();
    TNFSeParticipanteDB p = TNFSeParticipanteDB::Empty();
    p.Nome = "NOME ANTIGO";
    p.CnpjCpf = "98765432000198";
    p.Email = "contato@cliente.com.br";
    const int id = TNFSeParticipanteRepository(&db_).Salvar(p);
    TFrmNFSeCriarOS f;
    TomadorModelo(f);
    Clicar(f, "btnCriar");
    ASSERT_TRUE(erros.empty()) << erros[0];
    EXPECT_TRUE(Contem(Log(f), "Cadastro do cliente (ID " + std::to_string(id) +
                                   ") sincronizado com os dados atuais da tela."));
    EXPECT_EQ(Banco("SELECT C_NOMEPARTICIPANTE || '|' || C_EMAIL FROM PARTICIPANTE WHERE ID_PARTICIPANTE = " +
                    std::to_string(id)),
              "EMPRESA MODELO DE SERVICOS LTDA|contato@cliente.com.br");
    EXPECT_EQ(Banco("SELECT COUNT(*) FROM PARTICIPANTE WHERE C_NOMEPARTICIPANTE = 'EMPRESA MODELO DE SERVICOS LTDA'"),
              "1");

    // A second order with the same number: the order refused.
    Clicar(f, "btnNovaOS");
    // "Nova OS" emptied the number, so the sample number 900001 is filled in again and collides
    // with the order saved above.
    TomadorModelo(f);
    Clicar(f, "btnCriar");
    ASSERT_EQ(erros.size(), 1u);
    EXPECT_EQ(erros[0], "Ja existe OS com numero 900001.");
    EXPECT_EQ(Banco("SELECT COUNT(*) FROM OS_CABECALHO"), "1");
}

// The register row of a taker, every column the form and the ERP keep.
static const char* kLinhaCadastro =
    "SELECT C_NOMEPARTICIPANTE || '|' || C_CNPJ_CPF || '|' || COALESCE(C_INSCRICAO_RG, '') || '|' || "
    "COALESCE(C_ENDERECO, '') || '|' || COALESCE(C_NRO_END_PARTICIPANTE, '') || '|' || COALESCE(ID_BAIRRO, 0) || '|' || "
    "COALESCE(ID_CIDADE, '') || '|' || COALESCE(C_ESTADO, '') || '|' || COALESCE(C_CEP, '') || '|' || "
    "COALESCE(C_EMAIL, '') || '|' || COALESCE(C_FANTASIA, '') FROM PARTICIPANTE WHERE C_CNPJ_CPF = '98.765.432/0001-98'";

// Saves three orders for one taker: the first registers it, the second uses it unchanged, the
// third changes one field. A fourth save then reopens the first order after the register was
// altered from outside. The rule checked throughout is that a save writes to the register what the
// user changed and nothing more.
TEST_F(FrmCriarOSTest, AClientLookedUpKeepsWhatTheUserDidNotChange) {
    PrepararBanco();
    TFrmNFSeCriarOS f;
    Digitar(f, "edtNumeroOS", "1");
    TomadorModelo(f);
    Digitar(f, "edtFone", "(11) 5555-6666");
    Clicar(f, "btnCriar");
    ASSERT_TRUE(erros.empty()) << erros[0];
    const std::string id = Banco("SELECT ID_PARTICIPANTE FROM PARTICIPANTE WHERE C_CNPJ_CPF = '98.765.432/0001-98'");
    // What only the ERP shows of the client.
    Exec("UPDATE PARTICIPANTE SET C_EMAIL = 'fiscal@cliente.com.br', C_FANTASIA = 'MODELO' WHERE ID_PARTICIPANTE = " + id);
    // The register row as one text. Comparing it before and after a save shows a change in any of
    // its columns, not just in those the form edits.
    const std::string cadastro = Banco(kLinhaCadastro);

    // Looked up and used as it is: the phone comes back, the register is not written.
    Clicar(f, "btnNovaOS");
    Digitar(f, "edtNumeroOS", "2");
    Digitar(f, "edtCnpjCpf", "98.765.432/0001-98");
    Clicar(f, "btnBuscarCliente");
    EXPECT_EQ(Texto(f, "edtFone"), "(11) 5555-6666");
    EXPECT_EQ(Texto(f, "edtNome"), "EMPRESA MODELO DE SERVICOS LTDA");
    Digitar(f, "edtValor", "100");
    Clicar(f, "btnCriar");
    ASSERT_TRUE(erros.empty()) << erros[0];
    // Two checks on the log tell the cases apart: the line for an untouched register must be there
    // and the one for a synchronised register must not. Comparing the row alone would not show a
    // rewrite with the same values.
    EXPECT_TRUE(Contem(Log(f), "Cadastro do cliente (ID " + id + ") mantido: nada nele mudou na tela.")) << UltimoLog(f);
    EXPECT_FALSE(Contem(Log(f), "Cadastro do cliente (ID " + id + ") sincronizado com os dados atuais da tela."));
    EXPECT_EQ(Banco(kLinhaCadastro), cadastro);
    EXPECT_EQ(Banco("SELECT C_FONE FROM OS_CABECALHO WHERE C_NRO_OS = 2"), "(11) 5555-6666");

    // Looked up, one field changed by hand: only that field is written.
    Clicar(f, "btnNovaOS");
    Digitar(f, "edtNumeroOS", "3");
    Digitar(f, "edtCnpjCpf", "98765432000198");
    Clicar(f, "btnBuscarCliente");
    Digitar(f, "edtNumero", "77");
    Clicar(f, "btnCriar");
    ASSERT_TRUE(erros.empty()) << erros[0];
    std::string esperado = cadastro;
    // The search stops at the first "|0|". The street number stands before the district id in the
    // query, so a district id of 0 further on cannot be hit by mistake. The three characters
    // become "|77|" and the rest of the text must match unchanged.
    const std::size_t numero = esperado.find("|0|");  // the sample's street number
    ASSERT_NE(numero, std::string::npos) << cadastro;
    esperado.replace(numero, 3, "|77|");
    EXPECT_EQ(Banco(kLinhaCadastro), esperado);

    // An order opened again while the ERP moved the client: saving its value keeps the new address.
    Exec("UPDATE PARTICIPANTE SET C_ENDERECO = 'RUA NOVA' WHERE ID_PARTICIPANTE = " + id);
    Digitar(f, "edtFiltroOS", "");
    Clicar(f, "btnPesquisarOS");
    auto* grid = Achar<QTableWidget>(f, "gridOS");
    // The row is looked up by order number, since three orders are listed and their positions are
    // the list's own affair. -1 means not found and stops the test before a wrong order is opened.
    int linha = -1;
    for (int r = 0; r < grid->rowCount(); ++r)
        if (grid->item(r, 0) && grid->item(r, 0)->text() == QLatin1String("1")) linha = r;
    ASSERT_GE(linha, 0);
    grid->setCurrentCell(linha, 0);
    ASSERT_EQ(f.Modo(), TOSGestaoModo::omEditar);
    // Only the value is typed, while the address changed in the register behind the order's back.
    // The save must leave "RUA NOVA" there even though the order was written with the old address.
    Digitar(f, "edtValor", "130");
    Clicar(f, "btnCriar");
    ASSERT_TRUE(erros.empty()) << erros[0];
    EXPECT_EQ(Banco("SELECT C_ENDERECO || '|' || C_EMAIL FROM PARTICIPANTE WHERE ID_PARTICIPANTE = " + id),
              "RUA NOVA|fiscal@cliente.com.br");
    EXPECT_EQ(Banco("SELECT C_TOTAL FROM OS_CABECALHO WHERE C_NRO_OS = 1"), "130.00");
}

// The taker is registered together with the order: when the order is refused, nobody is registered.
TEST_F(FrmCriarOSTest, ARefusedOrderRegistersNoTaker) {
    PrepararBanco();
    {
        TFrmNFSeCriarOS f;
        Digitar(f, "edtNumeroOS", "900001");
        TomadorModelo(f);
        // Replaces the document TomadorModelo has just typed, which would otherwise register the
        // very taker the cases below expect to be absent.
        Digitar(f, "edtCnpjCpf", "529.982.247-25");
        Clicar(f, "btnCriar");
        ASSERT_TRUE(erros.empty()) << erros[0];
    }
    struct Caso {
        const char* nome;
        const char* numero;
        const char* valor;
        int servico;  // catalogue item, -1 none
        const char* erro;
    };
    const Caso casos[] = {
        {"numero ja usado", "900001", "100", 0, "Ja existe OS com numero 900001."},
        {"valor ilegivel", "5", "abc",
         0, "Valor invalido em \"Valor\": abc (use virgula como separador decimal, ex.: 1.500,00 ou 2,50)."},
        {"valor zero", "6", "0", 0, "Valor do servico deve ser maior que zero."},
        {"sem servico", "7", "100", -1, "Selecione um servico do catalogo fiscal antes de criar a OS."},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        erros.clear();
        TFrmNFSeCriarOS f;
        Digitar(f, "edtNumeroOS", c.numero);
        TomadorModelo(f);
        // Chosen before the value is typed, because the choice writes the service's own value into
        // the field. Index -1 takes the selection away for the case without a service.
        Escolher(f, "cmbServicoCatalogo", c.servico);
        Digitar(f, "edtValor", c.valor);
        Clicar(f, "btnCriar");
        EXPECT_EQ(erros, std::vector<std::string>{c.erro});
        EXPECT_EQ(Banco("SELECT COUNT(*) FROM PARTICIPANTE WHERE C_CNPJ_CPF = '98.765.432/0001-98'"), "0");
        EXPECT_EQ(f.IdParticipante(), 0);
        // rfind with position 0 can match only at the start of the line, so this reads "does not
        // begin with". The log must not announce a taker whose registration was undone with the
        // order.
        for (const std::string& l : Log(f)) EXPECT_EQ(l.rfind("Novo cliente cadastrado", 0), std::string::npos) << l;
    }
    // The order from the block above, and none from the four refused saves.
    EXPECT_EQ(Banco("SELECT COUNT(*) FROM OS_CABECALHO"), "1");
}

// The nine digits 111222333 weigh 90 under the CPF rule; 90 modulo 11 is 2, which makes the first
// check digit 9, so the typed 44 cannot be right. The save has to stop before the order is
// written, and the form stays on a new order.
TEST_F(FrmCriarOSTest, TakerValidationStopsTheSaveWithItsMessage) {
    PrepararBanco();
    TFrmNFSeCriarOS f;
    TomadorModelo(f);
    Digitar(f, "edtCnpjCpf", "111.222.333-44");
    Clicar(f, "btnCriar");
    ASSERT_EQ(erros.size(), 1u);
    EXPECT_EQ(erros[0], "CPF/CNPJ invalido (digito verificador nao confere).");
    EXPECT_EQ(Banco("SELECT COUNT(*) FROM OS_CABECALHO"), "0");
    EXPECT_EQ(f.Modo(), TOSGestaoModo::omNovaOS);
}

// A taker with an alphanumeric CNPJ: typed in lower case it shows and is kept in upper case, with its
// mask; a wrong check digit still stops the save; typed again without the mask it is found.
TEST_F(FrmCriarOSTest, ATakerWithAnAlphanumericCnpjIsKeptAsTypedAndFoundAgain) {
    PrepararBanco();
    {
        TFrmNFSeCriarOS f;
        TomadorModelo(f);
        QLineEdit* doc = Edit(f, "edtCnpjCpf");
        doc->clear();
        // Typed key by key, so the change to upper case is seen as it happens to a user's input.
        QTest::keyClicks(doc, QStringLiteral("ab.222.333/0001-63"));
        EXPECT_EQ(Texto(f, "edtCnpjCpf"), "AB.222.333/0001-63");
        Clicar(f, "btnCriar");
        ASSERT_EQ(erros.size(), 1u);
        EXPECT_EQ(erros[0], "CPF/CNPJ invalido (digito verificador nao confere).");
        erros.clear();
        doc->clear();
        QTest::keyClicks(doc, QStringLiteral("ab.222.333/0001-36"));
        Clicar(f, "btnCriar");
        ASSERT_TRUE(erros.empty()) << erros[0];
        EXPECT_EQ(avisos, std::vector<std::string>{"OS criada com sucesso."});
    }
    // The query has no condition because the taker just saved is the one row expected in the
    // register.
    EXPECT_EQ(Banco("SELECT C_CNPJ_CPF FROM PARTICIPANTE"), "AB.222.333/0001-36");
    EXPECT_EQ(Banco("SELECT C_CNPJ_CPF FROM OS_CABECALHO"), "AB.222.333/0001-36");
    const std::string idPart = Banco("SELECT ID_PARTICIPANTE FROM PARTICIPANTE");
    TFrmNFSeCriarOS f;
    // Typed without mask and in lower case into a fresh form, which knows nothing of the first
    // one. The search has to bring it to the stored form, and the field then shows the register's
    // masked text.
    QTest::keyClicks(Edit(f, "edtCnpjCpf"), QStringLiteral("ab222333000136"));
    Clicar(f, "btnBuscarCliente");
    EXPECT_EQ(UltimoLog(f), "Cliente encontrado: EMPRESA MODELO DE SERVICOS LTDA (ID " + idPart +
                                "). Dados preenchidos automaticamente.");
    EXPECT_EQ(Texto(f, "edtCnpjCpf"), "AB.222.333/0001-36");
}

// Saves the same texts under two number formats, the Brazilian one and one with dot and comma
// exchanged, and expects the same results. The reading of the field must not depend on the
// settings of the machine.
TEST_F(FrmCriarOSTest, ValueReadsTheBrazilianThePlainAndTheDottedFormsAlike) {
    PrepararBanco();
    TFormatSettings ponto = TFormatSettings::Brazilian();
    ponto.DecimalSeparator = '.';
    ponto.ThousandSeparator = ',';
    constexpr const char* kZero = "Valor do servico deve ser maior que zero.";
    struct Caso {
        const char* texto;
        const char* gravado;  // or the error
        const char* erro;
    };
    // A comma marks the decimals and dots before it group thousands: "1.250,50" is 1250.50.
    // Without a comma a dot marks the decimals, so "250.5" is 250.50. A comma followed by a dot,
    // as in "1,250.50", is refused instead of guessed. An empty or negative value is readable but
    // fails the later rule of being greater than zero, hence the other message.
    const Caso casos[] = {
        {"250.5", "250.50", nullptr},      {"250,5", "250.50", nullptr},      {" 99 ", "99.00", nullptr},
        {"1.250,50", "1250.50", nullptr},  {"1250,50", "1250.50", nullptr},   {"1250.50", "1250.50", nullptr},
        {"R$ 1.250,50", "1250.50", nullptr},
        {"1,250.50", nullptr,
         "Valor invalido em \"Valor\": 1,250.50 (use virgula como separador decimal, ex.: 1.500,00 ou 2,50)."},
        {"abc", nullptr, "Valor invalido em \"Valor\": abc (use virgula como separador decimal, ex.: 1.500,00 ou 2,50)."},
        {"", nullptr, kZero},
        {"-5", nullptr, kZero},
    };
    // Raised before each use and not reset between the formats, so the eleven cases take 101 to
    // 111 and then 112 to 122. No save can be refused for a number in use, which would hide the
    // result for the value.
    int numero = 100;
    for (const TFormatSettings& fs : {TFormatSettings::Brazilian(), ponto}) {
        // Set before the form is built, so the whole life of the form runs under the format being
        // tested. TearDown puts the earlier one back.
        SetFormatSettings(fs);
        TFrmNFSeCriarOS f;
        for (const Caso& c : casos) {
            SCOPED_TRACE(std::string(1, fs.DecimalSeparator) + " " + c.texto);
            Clicar(f, "btnNovaOS");
            Digitar(f, "edtNumeroOS", std::to_string(++numero).c_str());
            TomadorModelo(f);
            Digitar(f, "edtValor", c.texto);
            erros.clear();
            Clicar(f, "btnCriar");
            // A case with a stored amount must be saved without a box; one without it must give
            // exactly its error.
            if (c.gravado) {
                EXPECT_TRUE(erros.empty()) << erros[0];
                EXPECT_EQ(Banco("SELECT C_TOTAL FROM OS_CABECALHO WHERE C_NRO_OS = " + std::to_string(numero)),
                          c.gravado);
            } else {
                EXPECT_EQ(erros, std::vector<std::string>{c.erro});
            }
        }
    }
}

// Opens orders in the various states a document can be in and checks which may be edited.
// Inserting them directly in the tables allows states that saving on the form does not produce,
// such as a missing line or a service that does not exist.
TEST_F(FrmCriarOSTest, ListedOrdersOpenForEditingOrReadOnly) {
    PrepararBanco();
    InserirOS(1, 501, "LIVRE", 9002, "");
    InserirOS(2, 502, "EMITINDO", 9001, "EMITINDO");
    // Stored in lower case on purpose: the order must be locked just like one whose status is in
    // capitals.
    InserirOS(3, 503, "AUTORIZADA", 9001, "autorizada");
    InserirOS(4, 504, "ERRO", 9003, "ERRO", "VALIDACAO");  // its service is no longer active
    InserirOS(5, 505, "SEM LINHA", -1, "");
    InserirOS(6, 506, "SEM SERVICO", 9999, "");
    // Failed attempts that may have issued the note (a lost answer) or whose signed DPS the next
    // emission sends again (the environment held no note for it).
    InserirOS(7, 507, "RESPOSTA PERDIDA", 9002, "ERRO", "TIMEOUT");
    InserirOS(8, 508, "DPS AUSENTE", 9002, "ERRO", "DPS_NAO_ENCONTRADA");
    TFrmNFSeCriarOS f;
    auto* grid = Achar<QTableWidget>(f, "gridOS");
    ASSERT_EQ(grid->rowCount(), 8);
    EXPECT_EQ(UltimoLog(f), "8 OS encontrada(s).");
    // Finds a row by taker name, so the test does not rest on how the list is sorted. A name that
    // is missing is reported as a failure, and row 0 is returned so the run can go on.
    const auto linhaDe = [&](const char* nome) {
        for (int r = 0; r < grid->rowCount(); ++r)
            if (grid->item(r, 1)->text() == QLatin1String(nome)) return r;
        ADD_FAILURE() << nome;
        return 0;
    };
    // Sent and never confirmed: what it is and what to do, never the stored word.
    EXPECT_EQ(grid->item(linhaDe("EMITINDO"), 3)->text().toStdString(), "SEM CONFIRMACAO - emita de novo");
    EXPECT_EQ(grid->item(linhaDe("LIVRE"), 3)->text().toStdString(), "NAO EMITIDA");
    EXPECT_EQ(grid->item(linhaDe("LIVRE"), 4)->text().toStdString(), "99,50");

    // Making a cell current is enough to open its order; no click is needed, and the column does
    // not matter, as the loop below uses another one.
    grid->setCurrentCell(linhaDe("LIVRE"), 0);
    EXPECT_EQ(f.Modo(), TOSGestaoModo::omEditar);
    EXPECT_EQ(f.IdOSCabecalhoAtual(), 1);
    EXPECT_EQ(Modo(f), "Modo: editando OS 501.");
    EXPECT_EQ(Texto(f, "edtNumeroOS"), "501");
    EXPECT_EQ(Texto(f, "edtCnpjCpf"), "529.982.247-25");
    EXPECT_EQ(Texto(f, "edtServico"), "Linha da OS");  // the order's own text, not the catalogue's
    EXPECT_EQ(Texto(f, "edtValor"), "99,50");
    EXPECT_EQ(Combo(f, "cmbServicoCatalogo")->currentIndex(), 1);
    EXPECT_EQ(Texto(f, "edtPreviewCodServico"), "010701");

    // Both orders have a document that is issued or on its way, so the fields, the lookups and the
    // save button must all be locked. The combo and the check box are checked separately because
    // they are other widget types.
    for (const char* nome : {"EMITINDO", "AUTORIZADA"}) {
        SCOPED_TRACE(nome);
        grid->setCurrentCell(linhaDe(nome), 2);
        EXPECT_EQ(f.Modo(), TOSGestaoModo::omVisualizar);
        EXPECT_EQ(Modo(f), "Modo: somente visualizacao (OS " + Texto(f, "edtNumeroOS") +
                               " ja possui NFS-e emitida/em emissao).");
        for (const char* w : {"edtNumeroOS", "edtNome", "edtCnpjCpf", "edtFone", "edtEndereco", "edtNumero", "edtBairro",
                              "edtCidade", "edtUF", "edtCodMun", "edtCEP", "edtInscricao", "edtServico", "edtValor",
                              "edtNIF", "edtCidadeExt"})
            EXPECT_FALSE(Achar<QWidget>(f, w)->isEnabledTo(&f)) << w;
        for (const char* w : {"btnCriar", "btnPadrao", "btnBuscarCliente", "btnBuscarCEP", "btnBuscarMunicipio"})
            EXPECT_FALSE(Achar<QPushButton>(f, w)->isEnabledTo(&f)) << w;
        EXPECT_FALSE(Combo(f, "cmbServicoCatalogo")->isEnabledTo(&f));
        EXPECT_FALSE(Achar<QCheckBox>(f, "chkExterior")->isEnabledTo(&f));
        EXPECT_EQ(Achar<QPushButton>(f, "btnCriar")->text().toStdString(), "Salvar alteracoes");
        // A disabled button ignores clicks, so the handler is called directly. It has to refuse by
        // itself and not rely on the button being greyed out.
        f.btnCriarClick();
        EXPECT_EQ(UltimoLog(f), "Esta OS ja possui NFS-e emitida (ou em emissao) e nao pode ser editada.");
    }

    // What went out may be issued as it went: the order stays as it was sent, and the form says why
    // and what to do.
    const struct {
        const char* nome;
        const char* motivo;
    } enviadas[] = {
        {"RESPOSTA PERDIDA",
         "OS 507: A emissao desta OS (RPS 47) ficou sem resposta certa do ambiente nacional: a NFS-e pode ter sido "
         "emitida com os dados que a OS tem agora, por isso ela nao pode ser alterada. Transmita a OS em \"Emitir "
         "NFS-e por OS\": o programa confere com o ambiente nacional antes de enviar qualquer coisa."},
        {"DPS AUSENTE",
         "OS 508: A DPS desta OS (RPS 48) ja foi enviada ao ambiente nacional, que nao tem NFS-e para ela; a proxima "
         "emissao envia de novo essa mesma DPS, com os dados que a OS tem agora, por isso ela nao pode ser alterada. "
         "Para emitir a NFS-e com outros dados, crie uma nova OS."},
    };
    for (const auto& c : enviadas) {
        SCOPED_TRACE(c.nome);
        grid->setCurrentCell(linhaDe(c.nome), 0);
        EXPECT_EQ(f.Modo(), TOSGestaoModo::omVisualizar);
        EXPECT_EQ(UltimoLog(f), c.motivo);
        EXPECT_FALSE(Achar<QWidget>(f, "edtValor")->isEnabledTo(&f));
        EXPECT_FALSE(Achar<QPushButton>(f, "btnCriar")->isEnabledTo(&f));
    }

    // A failure in validation left nothing that could have been issued, so this order may be
    // edited. Its service is inactive and not among the loaded entries, yet the combo must show it
    // with a mark instead of silently showing another service.
    grid->setCurrentCell(linhaDe("ERRO"), 0);
    EXPECT_EQ(f.Modo(), TOSGestaoModo::omEditar);
    QComboBox* cat = Combo(f, "cmbServicoCatalogo");
    EXPECT_EQ(cat->currentText().toStdString(), "9003 - CCC ANTIGO (cod. 010101 / item 01.01) [INATIVO]");
    EXPECT_EQ(Texto(f, "edtPreviewCodServico"), "010101");
    EXPECT_EQ(Texto(f, "edtServico"), "Linha da OS");
    // Saving it is refused by the catalogue check.
    Clicar(f, "btnCriar");
    ASSERT_EQ(erros.size(), 1u);
    EXPECT_EQ(erros[0], "O servico do catalogo (ID 9003) nao foi encontrado ou esta inativo. Cadastre/ative-o na tela de "
                        "catalogo fiscal de servicos.");
    erros.clear();

    // Opened right after an order with a service, so the checks for empty fields prove that
    // nothing of the previous order is left on the screen.
    grid->setCurrentCell(linhaDe("SEM LINHA"), 0);
    EXPECT_EQ(UltimoLog(f), "ATENCAO: OS 505 nao possui servico vinculado em OS_CP_SERVICOS.");
    EXPECT_TRUE(Texto(f, "edtServico").empty());
    EXPECT_TRUE(Texto(f, "edtValor").empty());
    EXPECT_EQ(cat->currentIndex(), -1);
    EXPECT_TRUE(Texto(f, "edtPreviewCodServico").empty());

    // Differs from the order before it: a line exists, but its service 9999 does not. The log
    // names the missing service and the combo stays without a selection.
    grid->setCurrentCell(linhaDe("SEM SERVICO"), 0);
    EXPECT_EQ(UltimoLog(f), "ATENCAO: servico do catalogo (ID 9999) vinculado a esta OS nao foi encontrado.");
    EXPECT_EQ(cat->currentIndex(), -1);

    // An order deleted after it was listed.
    Exec("DELETE FROM OS_CP_SERVICOS WHERE ID_OS_CABECALHO = 1");
    Exec("DELETE FROM OS_CABECALHO WHERE ID_OS_CABECALHO = 1");
    // The row is still in the grid, which was read before the deletion. Opening it has to end in a
    // log line with the number, not in a failure.
    grid->setCurrentCell(linhaDe("LIVRE"), 0);
    EXPECT_EQ(UltimoLog(f), "OS 501 nao encontrada.");

    Clicar(f, "btnNovaOS");
    EXPECT_EQ(f.Modo(), TOSGestaoModo::omNovaOS);
    EXPECT_EQ(f.IdOSCabecalhoAtual(), 0);
    EXPECT_TRUE(Edit(f, "edtNumeroOS")->isEnabledTo(&f));

    // Matches part of the taker's name, here "SEM LINHA" and "SEM SERVICO".
    Digitar(f, "edtFiltroOS", "SEM");
    Clicar(f, "btnPesquisarOS");
    EXPECT_EQ(grid->rowCount(), 2);
    EXPECT_EQ(UltimoLog(f), "2 OS encontrada(s).");
    Digitar(f, "edtFiltroOS", "nada disso");
    QTest::keyClick(Edit(f, "edtFiltroOS"), Qt::Key_Return);  // Enter searches as the button does
    EXPECT_EQ(grid->rowCount(), 0);
    EXPECT_EQ(UltimoLog(f), "0 OS encontrada(s).");
    grid->setCurrentCell(0, 0);  // the empty row loads nothing
    EXPECT_EQ(f.Modo(), TOSGestaoModo::omNovaOS);
}

// What was typed on an order is not dropped by a click on another order or by "Nova OS" without a
// question; refused, the form stays on the order and the text typed.
TEST_F(FrmCriarOSTest, AnotherOrderOrANewOneAsksBeforeDroppingWhatWasTyped) {
    PrepararBanco();
    InserirOS(1, 501, "PRIMEIRA", 9002, "");
    InserirOS(2, 502, "SEGUNDA", 9002, "");
    std::vector<std::string> perguntas;
    std::deque<bool> respostas;
    TDialogos d = testing_ui::DialogosGravados(avisos, erros);
    // Takes the answers from the queue in turn and says no once the queue is empty. A question the
    // test did not expect therefore keeps the typed text, and it still shows up in the list of
    // questions.
    d.SimNao = [&](QWidget*, const std::string& t, TBotaoPadrao) {
        perguntas.push_back(t);
        const bool r = !respostas.empty() && respostas.front();
        if (!respostas.empty()) respostas.pop_front();
        return r;
    };
    TDialogosTemporarios dialogos(d);
    TFrmNFSeCriarOS f;
    f.show();
    auto* grid = Achar<QTableWidget>(f, "gridOS");
    ASSERT_EQ(grid->rowCount(), 2);
    const auto linhaDe = [&](const char* nome) {
        for (int r = 0; r < grid->rowCount(); ++r)
            if (grid->item(r, 1)->text() == QLatin1String(nome)) return r;
        ADD_FAILURE() << nome;
        return 0;
    };
    grid->setCurrentCell(linhaDe("PRIMEIRA"), 0);
    ASSERT_EQ(f.IdOSCabecalhoAtual(), 1);
    Edit(f, "edtNome")->setFocus();
    // Puts the cursor at the end without selecting, so the typed " ME" is added to the name and
    // does not replace it.
    Edit(f, "edtNome")->end(false);
    QTest::keyClicks(Edit(f, "edtNome"), " ME");
    const std::string pergunta = "Ha alteracoes nao salvas nesta tela. Descartar as alteracoes?";

    grid->setCurrentCell(linhaDe("SEGUNDA"), 0);  // No
    Clicar(f, "btnNovaOS");  // No
    EXPECT_EQ(perguntas, (std::vector<std::string>{pergunta, pergunta}));
    EXPECT_EQ(f.IdOSCabecalhoAtual(), 1);
    EXPECT_EQ(f.Modo(), TOSGestaoModo::omEditar);
    // The grid has already moved to the other row when the question is asked. After a refusal it
    // must go back, or the marked row and the order on the form would differ.
    EXPECT_EQ(grid->currentRow(), linhaDe("PRIMEIRA"));
    EXPECT_EQ(Texto(f, "edtNome"), "PRIMEIRA ME");

    // One answer for one question. The step after it must not ask, because the second order was
    // just opened and not touched; the count stays at three.
    respostas = {true};
    grid->setCurrentCell(linhaDe("SEGUNDA"), 0);
    EXPECT_EQ(f.IdOSCabecalhoAtual(), 2);
    EXPECT_EQ(Texto(f, "edtNome"), "SEGUNDA");
    EXPECT_EQ(Banco("SELECT C_NOME_PARTICIPANTE FROM OS_CABECALHO WHERE ID_OS_CABECALHO = 1"), "PRIMEIRA");
    Clicar(f, "btnNovaOS");  // nothing unsaved: no question
    EXPECT_EQ(perguntas.size(), 3u);
    EXPECT_EQ(f.Modo(), TOSGestaoModo::omNovaOS);
}

// The list loads a page at a time: the next one as its end comes into view, by the scroll bar or the
// keyboard, each order once and in the list's order; a search starts from its own first page; a
// save reads the list again as far as it was read, with the saved order as the current row.
TEST_F(FrmCriarOSTest, ScrolledToItsEndTheListLoadsTheNextPages) {
    AbrirBancoDoTeste(db_);
    for (int i = 1; i <= 74; ++i) SalvarOS(5000 + i, "CLIENTE " + std::to_string(i));
    std::vector<std::string> esperadas;
    // The expected sequence comes from the service itself, with a limit well above 74, so the test
    // checks that the pages join up to the same list and does not repeat the sorting rule.
    for (const auto& o : TNFSeOSService(db_).ListarTodas("", 500)) esperadas.push_back(std::to_string(o.NumeroOS));
    ASSERT_EQ(esperadas.size(), 74u);
    TFrmNFSeCriarOS f;
    f.show();
    auto* grid = Achar<QTableWidget>(f, "gridOS");
    const auto linhas = [&] { return grid->rowCount(); };
    ASSERT_EQ(linhas(), kOSPaginaLista);
    EXPECT_EQ(UltimoLog(f), "30 OS listadas; as seguintes aparecem ao rolar a lista.");
    // Saved at another station after the first page: it moves every other order down by one.
    SalvarOS(6000, "OUTRA ESTACAO");
    grid->verticalScrollBar()->setValue(grid->verticalScrollBar()->maximum());
    // The rows need not be there when the scroll bar has moved, so the test keeps the event loop
    // running until they arrive, for up to 60 seconds.
    ASSERT_TRUE(QTest::qWaitFor([&] { return linhas() >= 2 * kOSPaginaLista; }, 60000));
    grid->setFocus();
    // The key is pressed again on every poll, as one page down may not reach the end of what is
    // loaded. Reaching the end brings the last 14 orders and ends the wait.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            QTest::keyClick(grid, Qt::Key_PageDown);
            return linhas() == 74;
        },
        60000));
    QTest::keyClick(grid, Qt::Key_End, Qt::ControlModifier);
    QApplication::processEvents();
    EXPECT_EQ(Numeros(grid), esperadas);
    EXPECT_EQ(f.Modo(), TOSGestaoModo::omEditar);  // the keys moved through the orders, opening each

    Digitar(f, "edtFiltroOS", "cliente 1");
    Clicar(f, "btnPesquisarOS");
    EXPECT_EQ(linhas(), 11);  // 1 and 10 to 19
    EXPECT_EQ(UltimoLog(f), "11 OS encontrada(s).");
    // A search leaves no row current, so it does not open an order by itself.
    EXPECT_EQ(grid->currentRow(), -1);

    Digitar(f, "edtFiltroOS", "");
    Clicar(f, "btnPesquisarOS");
    grid->verticalScrollBar()->setValue(grid->verticalScrollBar()->maximum());
    ASSERT_TRUE(QTest::qWaitFor([&] { return linhas() >= 2 * kOSPaginaLista; }, 60000));
    // Row 35 lies on the second page. A save that read just the first page again would lose it, so
    // this position tests that the list is read as far as before.
    const int linhaEditada = kOSPaginaLista + 5;
    const std::string numero = grid->item(linhaEditada, 0)->text().toStdString();
    grid->setCurrentCell(linhaEditada, 0);
    QApplication::processEvents();
    ASSERT_EQ(Texto(f, "edtNumeroOS"), numero);
    // Position and row count are noted before the save, which reads the list anew and must bring
    // both back.
    const int rolagem = grid->verticalScrollBar()->value();
    const int antes = linhas();
    Digitar(f, "edtValor", "300");
    Clicar(f, "btnCriar");
    ASSERT_TRUE(erros.empty()) << erros[0];
    EXPECT_EQ(avisos, std::vector<std::string>{"OS atualizada com sucesso."});
    EXPECT_GE(linhas(), antes);
    ASSERT_GE(grid->currentRow(), 0);
    EXPECT_EQ(grid->item(grid->currentRow(), 0)->text().toStdString(), numero);
    EXPECT_EQ(grid->item(grid->currentRow(), 4)->text().toStdString(), "300,00");
    EXPECT_EQ(grid->verticalScrollBar()->value(), rolagem);
    const auto lista = Numeros(grid);
    EXPECT_EQ(lista.front(), "6000");  // read again from the start
    // A set drops repeated values, so equal sizes mean that no order is listed twice.
    EXPECT_EQ(std::set<std::string>(lista.begin(), lista.end()).size(), lista.size());
}

// The public postal-code and company-registration services on a loopback port.
class ServicosPublicos {
public:
    // The fake server is a member and is thus running before this body asks for its address.
    // Created at the start of a test, the object keeps both lookups away from the real services
    // for as long as it lives.
    ServicosPublicos() {
        DefinirHostViaCEP(servico.Origem());
        DefinirHostBrasilAPI(servico.Origem());
    }
    // Runs before the member is destroyed, so neither lookup is left pointing at a server that has
    // gone.
    ~ServicosPublicos() {
        DefinirHostViaCEP("");
        DefinirHostBrasilAPI("");
    }
    testing_ui::ServicoPublicoFalso servico;
};

// Walks one form through the search: empty input, a taker abroad by NIF, one at home by CPF, and
// two that are not registered. Using the same form shows what a search must replace and what it
// must leave.
TEST_F(FrmCriarOSTest, ClientSearchByDocumentOrNif) {
    ServicosPublicos servicos;
    PrepararBanco();
    TNFSeParticipanteDB p = TNFSeParticipanteDB::Empty();
    p.Nome = "ACME INC";
    p.Exterior = true;
    p.CodigoPais = 2496;
    p.NIF = "77-ABC";
    // The combo has no entry for this code, so the search has to fall back to entry 0 instead of
    // failing.
    p.MotivoNaoNIF = 5;  // outside the list
    p.CidadeExterior = "Miami";
    p.EstadoExterior = "FL";
    p.CodigoPostalExterior = "33101";
    const int idExterior = TNFSeParticipanteRepository(&db_).Salvar(p);
    p = TNFSeParticipanteDB::Empty();
    p.Nome = "JOAO DA SILVA";
    p.CnpjCpf = "529.982.247-25";
    p.InscricaoRG = "MG123";
    p.Endereco = "RUA B";
    p.Cidade = "Belo Horizonte";
    p.UF = "MG";
    const int idDomestico = TNFSeParticipanteRepository(&db_).Salvar(p);

    TFrmNFSeCriarOS f;
    Digitar(f, "edtCnpjCpf", "  ");
    Clicar(f, "btnBuscarCliente");
    EXPECT_EQ(UltimoLog(f), "Informe o CPF/CNPJ para buscar o cliente.");
    Exterior(f, true);
    Clicar(f, "btnBuscarCliente");
    EXPECT_EQ(UltimoLog(f), "Tomador no exterior: informe o CPF/CNPJ ou o NIF para buscar o cliente.");

    // Found in spite of the blanks and the lower case; the register holds "77-ABC".
    Digitar(f, "edtNIF", " 77-abc ");
    Clicar(f, "btnBuscarCliente");
    EXPECT_EQ(UltimoLog(f), "Cliente encontrado: ACME INC (ID " + std::to_string(idExterior) +
                                "). Dados preenchidos automaticamente.");
    EXPECT_EQ(f.IdParticipante(), idExterior);
    EXPECT_EQ(Texto(f, "edtNome"), "ACME INC");
    EXPECT_EQ(Combo(f, "cmbPais")->currentText().toStdString(), "2496 - Estados Unidos");
    EXPECT_EQ(Combo(f, "cmbMotivoNIF")->currentIndex(), 0);
    EXPECT_EQ(Texto(f, "edtCidadeExt"), "Miami");
    EXPECT_EQ(Achar<QLabel>(f, "lblCpfCnpj")->text().toStdString(), "CPF/CNPJ (opc.):");

    Exterior(f, false);
    Digitar(f, "edtCnpjCpf", "52998224725");
    Clicar(f, "btnBuscarCliente");
    EXPECT_EQ(UltimoLog(f), "Cliente encontrado: JOAO DA SILVA (ID " + std::to_string(idDomestico) +
                                "). Dados preenchidos automaticamente.");
    EXPECT_EQ(Texto(f, "edtInscricao"), "MG123");
    EXPECT_FALSE(Achar<QCheckBox>(f, "chkExterior")->isChecked());
    // The country of the taker found before must not stay behind when one at home is loaded.
    EXPECT_TRUE(Combo(f, "cmbPais")->currentText().isEmpty());
    EXPECT_EQ(Achar<QLabel>(f, "lblCpfCnpj")->text().toStdString(), "CPF/CNPJ:");

    // Not in the register: only the log line (no outside request is made for a CPF).
    Digitar(f, "edtCnpjCpf", "111.444.777-35");
    Clicar(f, "btnBuscarCliente");
    EXPECT_EQ(UltimoLog(f), "Cliente nao encontrado no cadastro local.");
    // A search without a result drops the link to the taker loaded earlier, or the next save could
    // be tied to the wrong person. The typed fields stay, as the user may be about to register
    // somebody new.
    EXPECT_EQ(f.IdParticipante(), 0);
    EXPECT_EQ(Texto(f, "edtNome"), "JOAO DA SILVA");
    // Nor for a NIF that is not in the register.
    Exterior(f, true);
    Digitar(f, "edtCnpjCpf", "");
    Digitar(f, "edtNIF", "NAO-EXISTE");
    Clicar(f, "btnBuscarCliente");
    EXPECT_EQ(UltimoLog(f), "Cliente nao encontrado no cadastro local.");
    // The fake server notes the paths it is asked for. None means that a CPF and a NIF are
    // searched in the register alone.
    EXPECT_TRUE(servicos.servico.Caminhos().empty());
    EXPECT_TRUE(erros.empty()) << erros[0];
}

// Checks the sequence of the search for a CNPJ: the register first, and the outside service only
// when the register has no such company. What the service returns fills the screen without being
// stored, and its failures are no reason for an error box.
TEST_F(FrmCriarOSTest, UnknownCompanyIsSuggestedByTheRegistrationServiceAndFailuresOnlyLogged) {
    ServicosPublicos s;
    s.servico.Responder("/api/cnpj/v1/11222333000181", 200,
                        R"({"razao_social":"EMPRESA TESTE LTDA","nome_fantasia":"TESTE","logradouro":"RUA A",)"
                        R"("numero":"10","bairro":"CENTRO","municipio":"SÃO PAULO","uf":"SP","cep":"01001000",)"
                        R"("codigo_municipio_ibge":3550308,"email":"x@teste.com.br","ddd_telefone_1":"1133334444",)"
                        R"("descricao_situacao_cadastral":"ATIVA"})");
    s.servico.Responder("/api/cnpj/v1/99888777000100", 500, "");
    s.servico.Responder("/api/cnpj/v1/55666777000188", 200, "<html>");
    PrepararBanco();
    TNFSeParticipanteDB p = TNFSeParticipanteDB::Empty();
    p.Nome = "JA CADASTRADA SA";
    p.CnpjCpf = "11.444.777/0001-61";
    const int idLocal = TNFSeParticipanteRepository(&db_).Salvar(p);
    const auto contar = [this] { return Banco("SELECT COUNT(*) FROM PARTICIPANTE"); };
    // The number of registered takers before the searches, compared later to show that a
    // suggestion is not written.
    const std::string antes = contar();
    TFrmNFSeCriarOS f;
    Digitar(f, "edtFone", "11 9999-0000");
    Digitar(f, "edtInscricao", "IM-1");

    // In the register: no outside request.
    Digitar(f, "edtCnpjCpf", "11444777000161");
    Clicar(f, "btnBuscarCliente");
    EXPECT_EQ(f.IdParticipante(), idLocal);
    EXPECT_TRUE(s.servico.Caminhos().empty());

    Digitar(f, "edtCnpjCpf", "11.222.333/0001-81");
    // Typed again because the taker loaded just before brings its own registration field. The
    // checks below can then tell that the suggestion left it alone.
    Digitar(f, "edtInscricao", "IM-1");
    Clicar(f, "btnBuscarCliente");
    auto log = Log(f);
    ASSERT_GE(log.size(), 2u);
    EXPECT_EQ(log[log.size() - 2], "Cliente nao encontrado no cadastro local.");
    EXPECT_EQ(log.back(), "Dados sugeridos pela Receita Federal (situacao: ATIVA). Confira antes de salvar a OS.");
    // One request, with the mask removed: 11.222.333/0001-81 is asked for as 11222333000181.
    EXPECT_EQ(s.servico.Caminhos(), std::vector<std::string>{"/api/cnpj/v1/11222333000181"});
    EXPECT_EQ(f.IdParticipante(), 0);
    EXPECT_EQ(Texto(f, "edtNome"), "EMPRESA TESTE LTDA");
    EXPECT_EQ(Texto(f, "edtEndereco"), "RUA A");
    EXPECT_EQ(Texto(f, "edtNumero"), "10");
    EXPECT_EQ(Texto(f, "edtBairro"), "CENTRO");
    EXPECT_EQ(Texto(f, "edtCidade"), "SÃO PAULO");
    EXPECT_EQ(Texto(f, "edtCodMun"), "3550308");
    EXPECT_EQ(Texto(f, "edtUF"), "SP");
    EXPECT_EQ(Texto(f, "edtCEP"), "01001000");
    // Not part of the suggestion.
    EXPECT_EQ(Texto(f, "edtCnpjCpf"), "11.222.333/0001-81");
    EXPECT_EQ(Texto(f, "edtFone"), "11 9999-0000");
    EXPECT_EQ(Texto(f, "edtInscricao"), "IM-1");
    EXPECT_EQ(contar(), antes);  // only suggested, nothing written

    // Not found and failures: a log line after the local one, the screen as it was, no error box.
    struct Caso {
        const char *cnpj, *host, *log;
    };
    const std::string origem = s.servico.Origem();
    // The first number has no prepared answer at the fake server, the next two get a status 500
    // and a body that is not JSON. The last one is sent to a port where no connection is expected;
    // its text ends at the colon because the rest depends on the network error.
    const Caso casos[] = {
        {"11.444.777/0002-42", nullptr, "CNPJ nao encontrado na Receita Federal. Preencha manualmente."},
        {"99.888.777/0001-00", nullptr, "Nao foi possivel consultar a Receita Federal: BrasilAPI retornou status 500."},
        {"55.666.777/0001-88", nullptr, "Nao foi possivel consultar a Receita Federal: Resposta invalida da BrasilAPI."},
        {"11.222.333/0001-81", "http://127.0.0.1:1",
         "Nao foi possivel consultar a Receita Federal: Falha ao consultar o CNPJ na Receita (sem conexao?): "},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.cnpj);
        // Set for each case, since a case with its own host would otherwise affect the one after
        // it.
        DefinirHostBrasilAPI(c.host ? c.host : origem);
        Digitar(f, "edtNome", "DIGITADO");
        Digitar(f, "edtCnpjCpf", c.cnpj);
        Clicar(f, "btnBuscarCliente");
        log = Log(f);
        ASSERT_GE(log.size(), 2u);
        EXPECT_EQ(log[log.size() - 2], "Cliente nao encontrado no cadastro local.");
        EXPECT_EQ(log.back().rfind(c.log, 0), 0u) << log.back();
        EXPECT_EQ(Texto(f, "edtNome"), "DIGITADO");
        // The street from the successful suggestion is still there, next to the name typed for
        // this case: a failed request changes neither.
        EXPECT_EQ(Texto(f, "edtEndereco"), "RUA A");
    }
    EXPECT_TRUE(erros.empty()) << erros[0];

    // A CPF or a CNPJ with a digit missing is not asked for.
    DefinirHostBrasilAPI(origem);
    s.servico.EsquecerCaminhos();
    // The first has eleven digits, the second thirteen. A request is made for the fourteen digits
    // of a complete CNPJ.
    for (const char* doc : {"111.444.777-35", "11.222.333/0001-8"}) {
        Digitar(f, "edtCnpjCpf", doc);
        Clicar(f, "btnBuscarCliente");
        EXPECT_EQ(UltimoLog(f), "Cliente nao encontrado no cadastro local.") << doc;
    }
    EXPECT_TRUE(s.servico.Caminhos().empty());
}

// Separates the outcomes by where they show: success, a blank code and an unknown code go to the
// log, while a malformed code and a failing service raise an error box.
TEST_F(FrmCriarOSTest, AddressFromThePostalCode) {
    ServicosPublicos s;
    s.servico.Responder("/ws/01310100/json/", 200,
                        R"({"logradouro":"Avenida Paulista","complemento":"lado par","bairro":"Bela Vista",)"
                        R"("localidade":"São Paulo","uf":"SP","ibge":3550308})");
    s.servico.Responder("/ws/99999999/json/", 200, R"({"erro":true})");
    s.servico.Responder("/ws/50000000/json/", 500, "");
    TFrmNFSeCriarOS f;  // no database: the lookup does not need it
    // Building the form without a database has already recorded an error, which would spoil the
    // counts below.
    erros.clear();
    Digitar(f, "edtNumero", "1000");
    Digitar(f, "edtNome", "CLIENTE");

    Digitar(f, "edtCEP", "  ");
    Clicar(f, "btnBuscarCEP");
    EXPECT_EQ(UltimoLog(f), "Informe o CEP para buscar o endereco.");
    EXPECT_TRUE(s.servico.Caminhos().empty());

    // The request uses the bare digits, 01310100, while the field keeps the text as typed. The
    // house number and the name are not part of the answer and must survive.
    Digitar(f, "edtCEP", "01.310-100");
    Clicar(f, "btnBuscarCEP");
    EXPECT_EQ(UltimoLog(f), "Endereco preenchido a partir do CEP.");
    EXPECT_EQ(Texto(f, "edtEndereco"), "Avenida Paulista");
    EXPECT_EQ(Texto(f, "edtBairro"), "Bela Vista");
    EXPECT_EQ(Texto(f, "edtCidade"), "São Paulo");
    EXPECT_EQ(Texto(f, "edtUF"), "SP");
    EXPECT_EQ(Texto(f, "edtCodMun"), "3550308");
    EXPECT_EQ(Texto(f, "edtNumero"), "1000");
    EXPECT_EQ(Texto(f, "edtNome"), "CLIENTE");
    EXPECT_EQ(Texto(f, "edtCEP"), "01.310-100");
    EXPECT_TRUE(erros.empty()) << erros[0];

    Digitar(f, "edtCEP", "99999-999");
    Clicar(f, "btnBuscarCEP");
    EXPECT_EQ(UltimoLog(f), "CEP nao encontrado.");
    EXPECT_EQ(Texto(f, "edtEndereco"), "Avenida Paulista");
    EXPECT_TRUE(erros.empty()) << erros[0];

    // An invalid code and a failing service are error boxes; the screen stays as it was.
    const std::size_t linhas = Log(f).size();
    // Seven digits, nine digits, and a proper code for which the server answers 500. The first two
    // must be refused before a request is made.
    for (const char* cep : {"1234-567", "123456789", "50000-000"}) {
        Digitar(f, "edtCEP", cep);
        Clicar(f, "btnBuscarCEP");
    }
    // The field still holds 50000-000 from the loop, so this click passes the check of the digits
    // and fails at the connection.
    DefinirHostViaCEP("http://127.0.0.1:1");
    Clicar(f, "btnBuscarCEP");
    ASSERT_EQ(erros.size(), 4u);
    EXPECT_EQ(std::vector<std::string>(erros.begin(), erros.begin() + 3),
              (std::vector<std::string>{"CEP invalido. Informe 8 digitos.", "CEP invalido. Informe 8 digitos.",
                                        "ViaCEP retornou status 500."}));
    EXPECT_EQ(erros[3].rfind("Falha ao consultar o CEP (sem conexao?): ", 0), 0u) << erros[3];
    EXPECT_EQ(Log(f).size(), linhas);
    EXPECT_EQ(Texto(f, "edtEndereco"), "Avenida Paulista");
    EXPECT_EQ(Texto(f, "edtCodMun"), "3550308");
    // Three requests for six clicks with a code: the two malformed ones were stopped in the form
    // and the last one went to the dead address.
    EXPECT_EQ(s.servico.Caminhos(),
              (std::vector<std::string>{"/ws/01310100/json/", "/ws/99999999/json/", "/ws/50000000/json/"}));
}

// A taker abroad may have no CNPJ/CPF, so a save has to recognise it in other ways. The three ways
// are tested one after another on the same register row, and the number of takers abroad tells
// whether a duplicate was made.
TEST_F(FrmCriarOSTest, TakerAbroadIsFoundByNifThenByTheLoadedIdThenByNameAndCountry) {
    PrepararBanco();
    TNFSeParticipanteDB p = TNFSeParticipanteDB::Empty();
    p.Nome = "ACME INC";
    p.Exterior = true;
    p.CodigoPais = 2496;
    p.NIF = "77-ABC";
    const int id = TNFSeParticipanteRepository(&db_).Salvar(p);
    const std::string sincronizado = "Cadastro do cliente (ID " + std::to_string(id) +
                                     ") sincronizado com os dados atuais da tela.";
    const auto contar = [&] { return Banco("SELECT COUNT(*) FROM PARTICIPANTE WHERE C_NFSE_EXTERIOR = 'S'"); };

    TFrmNFSeCriarOS f;
    // Starts from "Nova OS", so no taker is loaded from the save before. Entry 6 is the United
    // States, the country of the registered row. Without a NIF a reason must be given: index 2,
    // stored as code 1.
    const auto preencher = [&](const char* numero, const char* nome, const char* nif) {
        Clicar(f, "btnNovaOS");
        Digitar(f, "edtNumeroOS", numero);
        Exterior(f, true);
        Digitar(f, "edtCnpjCpf", "");
        Digitar(f, "edtNome", nome);
        Digitar(f, "edtNIF", nif);
        Combo(f, "cmbPais")->setCurrentIndex(6);
        Combo(f, "cmbMotivoNIF")->setCurrentIndex(*nif ? 0 : 2);
    };

    // By NIF; without city, state and postal code abroad only a warning.
    preencher("601", "ACME INC", "77-abc");
    Clicar(f, "btnCriar");
    ASSERT_TRUE(erros.empty()) << erros[0];
    auto log = Log(f);
    EXPECT_TRUE(Contem(log, "ATENCAO: tomador no exterior sem cidade, estado/provincia ou codigo postal: a emissao da "
                            "NFS-e exige esses dados."));
    EXPECT_TRUE(Contem(log, sincronizado));
    EXPECT_EQ(contar(), "1");

    // By name and country (no participant loaded, no NIF).
    preencher("602", "acme inc", "");
    Digitar(f, "edtCidadeExt", "Miami");
    Digitar(f, "edtEstadoExt", "FL");
    Digitar(f, "edtCodPostalExt", "33101");
    Clicar(f, "btnCriar");
    ASSERT_TRUE(erros.empty()) << erros[0];
    // The third line from the end is the one about the taker; the order and the list follow it.
    EXPECT_EQ(Log(f)[Log(f).size() - 3], sincronizado);
    EXPECT_EQ(contar(), "1");
    // The screen had no NIF, and the save writes that to the register. From here on the row can no
    // longer be found by its NIF, which the next step depends on.
    EXPECT_EQ(Banco("SELECT C_NFSE_NIF FROM PARTICIPANTE WHERE ID_PARTICIPANTE = " + std::to_string(id)),
              "<null>");  // emptied by the screen
    EXPECT_EQ(Banco("SELECT C_NFSE_MOTIVO_NAO_NIF || '|' || C_NFSE_CIDADE_EXT || '|' || C_NFSE_COD_PAIS FROM "
                    "PARTICIPANTE WHERE ID_PARTICIPANTE = " + std::to_string(id)),
              "1|Miami|2496");

    // By the loaded participant's id: a new name no longer matches by name.
    Digitar(f, "edtNome", "ACME CORPORATION");
    Clicar(f, "btnCriar");
    ASSERT_TRUE(erros.empty()) << erros[0];
    EXPECT_EQ(Log(f)[Log(f).size() - 3], sincronizado);
    EXPECT_EQ(contar(), "1");
    EXPECT_EQ(Banco("SELECT C_NOMEPARTICIPANTE FROM PARTICIPANTE WHERE ID_PARTICIPANTE = " + std::to_string(id)),
              "ACME CORPORATION");

    // Another country: a new participant.
    preencher("603", "ACME CORPORATION", "");
    // The name equals that of the registered taker, and only the country differs, which is enough
    // to make it somebody else.
    Combo(f, "cmbPais")->setCurrentIndex(12);
    Clicar(f, "btnCriar");
    ASSERT_TRUE(erros.empty()) << erros[0];
    EXPECT_EQ(contar(), "2");
    EXPECT_EQ(Log(f)[Log(f).size() - 3].rfind("Novo cliente cadastrado (ID ", 0), 0u);
}

// Goes on and then off, so both directions are checked. The municipality and postal-code searches
// are the reverse of the other fields, as they serve addresses in Brazil.
TEST_F(FrmCriarOSTest, AbroadFieldsFollowTheCheckBoxAndTheCountryCode) {
    TFrmNFSeCriarOS f;
    const char* campos[] = {"edtNIF", "edtCidadeExt", "edtEstadoExt", "edtCodPostalExt"};
    const char* rotulos[] = {"lblPais", "lblNIF", "lblMotivoNIF", "lblCidadeExt", "lblEstadoExt", "lblCodPostalExt"};
    for (bool ligado : {true, false}) {
        SCOPED_TRACE(ligado);
        Exterior(f, ligado);
        for (const char* c : campos) EXPECT_EQ(Edit(f, c)->isEnabledTo(&f), ligado) << c;
        EXPECT_EQ(Combo(f, "cmbPais")->isEnabledTo(&f), ligado);
        EXPECT_EQ(Combo(f, "cmbMotivoNIF")->isEnabledTo(&f), ligado);
        for (const char* r : rotulos) EXPECT_EQ(Achar<QLabel>(f, r)->isEnabledTo(&f), ligado) << r;
        EXPECT_EQ(Achar<QPushButton>(f, "btnBuscarMunicipio")->isEnabledTo(&f), !ligado);
        EXPECT_EQ(Achar<QPushButton>(f, "btnBuscarCEP")->isEnabledTo(&f), !ligado);
        EXPECT_EQ(Achar<QLabel>(f, "lblCpfCnpj")->text().toStdString(), ligado ? "CPF/CNPJ (opc.):" : "CPF/CNPJ:");
    }
    // "Dados padrao" clears the taker abroad.
    Exterior(f, true);
    Digitar(f, "edtNIF", "X");
    Combo(f, "cmbPais")->setCurrentIndex(3);
    Combo(f, "cmbMotivoNIF")->setCurrentIndex(2);
    Clicar(f, "btnPadrao");
    EXPECT_FALSE(Achar<QCheckBox>(f, "chkExterior")->isChecked());
    EXPECT_TRUE(Texto(f, "edtNIF").empty());
    EXPECT_TRUE(Combo(f, "cmbPais")->currentText().isEmpty());
    EXPECT_EQ(Combo(f, "cmbMotivoNIF")->currentIndex(), 0);
    EXPECT_FALSE(Edit(f, "edtNIF")->isEnabledTo(&f));
}

TEST_F(FrmCriarOSTest, CountryCodeOutsideTheListIsShownWithFourDigitsAndReadBack) {
    PrepararBanco();
    TNFSeParticipanteDB p = TNFSeParticipanteDB::Empty();
    p.Nome = "LONGE LTDA";
    p.Exterior = true;
    // Not among the listed countries, so the field shows the bare code padded to four digits,
    // 0105. Reason code 2 selects the entry at index 3.
    p.CodigoPais = 105;
    p.NIF = "N1";
    p.MotivoNaoNIF = 2;
    TNFSeParticipanteRepository(&db_).Salvar(p);
    TFrmNFSeCriarOS f;
    Exterior(f, true);
    Digitar(f, "edtCnpjCpf", "");
    Digitar(f, "edtNIF", "N1");
    Clicar(f, "btnBuscarCliente");
    EXPECT_EQ(Combo(f, "cmbPais")->currentText().toStdString(), "0105");
    EXPECT_EQ(Combo(f, "cmbMotivoNIF")->currentText().toStdString(), "2 - Nao exigencia do NIF");
    // The typed text's leading digits are the code.
    Combo(f, "cmbPais")->setEditText(QStringLiteral("  0639 - outro nome"));
    Digitar(f, "edtNumeroOS", "700");
    Clicar(f, "btnCriar");
    ASSERT_TRUE(erros.empty()) << erros[0];
    EXPECT_EQ(Banco("SELECT C_NFSE_COD_PAIS FROM PARTICIPANTE WHERE C_NOMEPARTICIPANTE = 'LONGE LTDA'"), "639");
    // No digits: no country, refused by the register's validation.
    Clicar(f, "btnNovaOS");
    Digitar(f, "edtNome", "LONGE LTDA");
    Exterior(f, true);
    Digitar(f, "edtCnpjCpf", "");
    Digitar(f, "edtNIF", "N2");
    // A country name without a code gives no number to read, even though the name itself is clear,
    // and the save is refused.
    Combo(f, "cmbPais")->setEditText(QStringLiteral("Argentina"));
    Clicar(f, "btnCriar");
    ASSERT_EQ(erros.size(), 1u);
    EXPECT_EQ(erros[0], "Tomador do exterior: informe o pais (codigo IBGE, diferente de 1058 - Brasil).");
}

using DiretorioIBGE = testing_ui::DiretorioMunicipiosMG;

// Checks the search for a municipality code: first by the full name, then by a part of it. The
// fields are filled only when a single municipality remains.
TEST_F(FrmCriarOSTest, MunicipalityByNameThenByPartOfTheName) {
    DiretorioIBGE diretorio;
    TFrmNFSeCriarOS f;  // no database: the lookup does not need it
    erros.clear();
    struct Caso {
        // The first row is what is typed and the expected log line, the second what the three
        // fields hold afterwards. In the unsuccessful cases they must come back exactly as typed,
        // blanks included.
        const char *uf, *cidade, *log;
        const char *cidadeDepois, *codigoDepois, *ufDepois;
    };
    // "belo HORIZONTE" matches a full name regardless of case and outer blanks. "josé da" is part
    // of one name and is completed from it. "Belo" is part of two names and is left alone, and
    // "Repetida" stays ambiguous as well. The messages quote the UF as typed, which explains the
    // lower-case "mg" and the double blank before " MG".
    const Caso casos[] = {
        {" ", "Belo Horizonte", "Informe a UF antes de buscar o municipio.", "Belo Horizonte", "", " "},
        {"MG", "  ", "Informe o nome do municipio para buscar.", "  ", "", "MG"},
        {"mg", "  belo HORIZONTE ", "Municipio encontrado: Belo Horizonte/MG (codigo IBGE 3106200).", "Belo Horizonte",
         "3106200", "MG"},
        {"MG", "josé da", "Municipio encontrado: São José da Lapa/MG (codigo IBGE 3165537).", "São José da Lapa",
         "3165537", "MG"},
        {"mg", "Belo", "2 municipios encontrados com esse nome em mg. Informe o nome completo.", "Belo", "", "mg"},
        {"MG", "Repetida", "2 municipios encontrados com esse nome em MG. Informe o nome completo.", "Repetida", "",
         "MG"},
        {" MG", " Uberaba ", "Municipio \"Uberaba\" nao encontrado em  MG.", " Uberaba ", "", " MG"},
        {"XX", "Qualquer", "Nenhum municipio retornado pelo IBGE para essa UF.", "Qualquer", "", "XX"},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(std::string(c.uf) + "/" + c.cidade);
        Digitar(f, "edtUF", c.uf);
        Digitar(f, "edtCidade", c.cidade);
        // Emptied for each case, or the code found by the one before would make a failed search
        // look successful.
        Edit(f, "edtCodMun")->clear();
        Clicar(f, "btnBuscarMunicipio");
        EXPECT_EQ(UltimoLog(f), c.log);
        EXPECT_EQ(Texto(f, "edtCidade"), c.cidadeDepois);
        EXPECT_EQ(Texto(f, "edtCodMun"), c.codigoDepois);
        EXPECT_EQ(Texto(f, "edtUF"), c.ufDepois);
    }
    EXPECT_TRUE(erros.empty()) << erros[0];
    // One letter is treated differently from a blank UF: it raises an error box, while the blank
    // one in the table above gave only a log line.
    Digitar(f, "edtUF", "M");
    Clicar(f, "btnBuscarMunicipio");
    ASSERT_EQ(erros.size(), 1u);
    EXPECT_EQ(erros[0], "Informe a UF (2 letras) para buscar os municipios.");
}

}  // namespace
}  // namespace talvane
