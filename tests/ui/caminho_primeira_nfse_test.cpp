// A new user's road to a first NFS-e, through the screens only, on the database the program creates
// at its first start, against the loopback national environment: company and certificate, emission
// settings with the environment's trusted authorities, the service's fiscal mapping, an ISS rule, a
// new order with its taker, the emission through the review, the documents (XML and DANFSe) and the
// cancellation.
// The engine before Qt: its model has a member named "emit", which Qt's headers define away.
#include "nfse/engine/norq_nfsex.h"
#include "app/services/nfse_module_norq.h"
#include "nfse/xml/nfse_reader_nacional.h"
#include "tests/danfse/danfse_fixture.h"
#include "tests/nfse/xml/reader_provider.h"

#include <QComboBox>
#include <QDate>
#include <QDateEdit>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableWidget>

#include <algorithm>
#include <array>
#include <filesystem>
#include <functional>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/data/connection_settings.h"
#include "app/data/database.h"
#include "app/data/db_connection.h"
#include "app/data/db_query.h"
#include "app/data/nfse_config_repository.h"
#include "platform/datetime.h"
#include "platform/files.h"
#include "platform/format_settings.h"
#include "platform/ini.h"
#include "tests/support/env_guard.h"
#include "tests/support/national_env_peer.h"
#include "tests/support/test_pki.h"
#include "tests/ui/ui_fixture.h"
#include "ui/dialogos.h"
#include "ui/frm_catalogo_servicos.h"
#include "ui/frm_config_emissao.h"
#include "ui/frm_documentos.h"
#include "ui/frm_emissao_revisao.h"
#include "ui/frm_empresa.h"
#include "ui/frm_nfse_cancelar.h"
#include "ui/frm_os_gerenciar.h"
#include "ui/frm_os_lista.h"
#include "ui/frm_regras_iss.h"
#include "ui/inicializacao.h"

namespace talvane {
namespace {

namespace fs = std::filesystem;
using testsupport::TestPki;

// The cancellation motive as the user types it, accents and all.
constexpr const char* kMotivo = "Serviço não prestado: nota emitida com valor errado";

// The program's engine; only the municipality list is named, as the file a user puts beside the
// executable would be (the test's executable folder is shared by other tests). The environment's
// authorities come from the emission settings.
class TModuloComListaDoAmbiente : public TNFSeModuleNorq {
public:
    // Takes the path by value and moves it into FLista, so the module keeps its own copy. A screen
    // may go on using the module after the string it was built from has changed or gone.
    explicit TModuloComListaDoAmbiente(std::string lista) : FLista(std::move(lista)) {}

protected:
    // Sets the list path on the component it is handed and touches no other setting; the base
    // version is not called. The file itself must already be on disk, which SetUp sees to before a
    // module can be made.
    void PrepararComponente(TNorqNFSeX& c) override { c.Configuracoes().Arquivos().SetIniServicos(FLista); }

private:
    std::string FLista;
};

// Runs the real screens with the process-wide pieces replaced: dialogs, module factory, formats,
// time zone and LC_ALL. Message boxes land in caixas, files handed to the system in abertos, and
// file dialogs answer with arquivoEscolhido. A test clicks, then reads these lists, the labels,
// the peer's records or the database through Banco. All the replaced pieces are put back in
// TearDown, since other tests share the process.
class CaminhoPrimeiraNFSe : public testing_ui::PastaExecutavelTemporaria {
protected:
    // The order matters. The base class comes first because Pasta() is used below. Format and time
    // zone are saved before DefinirFormatoDatas can change them, and the peer is started before it
    // is asked for its municipality list. Dialogs and factory go in last, when all they refer to
    // exists.
    void SetUp() override {
        PastaExecutavelTemporaria::SetUp();
        formato_ = FormatSettings();
        fuso_ = GetTimeZoneSettings();
        // A Debian machine without regional settings: numbers are still Brazilian.
        lcAll_.emplace("LC_ALL", "C.UTF-8");
        // Called after LC_ALL is forced, so that whatever it takes from the environment comes from
        // C.UTF-8 and not from the machine running the test. Amounts such as "1500,00" below
        // depend on the format it sets.
        DefinirFormatoDatas();
        peer.Iniciar();
        lista = Pasta() + "NorqNFSeXServicos.ini";
        // The stream is a temporary, so it is flushed and closed at the end of this statement and
        // the list is complete before a module opens it. Binary mode keeps the line ends as the
        // peer wrote them.
        std::ofstream(lista, std::ios::binary) << peer.ListaMunicipiosIni();

        // Each box is recorded with a prefix for its kind and answered at once; a real modal box
        // would stop the test waiting for a click. TemErro and the exact comparisons in the tests
        // rely on these prefixes, so changing one changes what counts as an error.
        TDialogos d;
        d.Informacao = [this](QWidget*, const std::string& t) { caixas.push_back("info: " + t); };
        d.Aviso = [this](QWidget*, const std::string& t) { caixas.push_back("aviso: " + t); };
        d.Erro = [this](QWidget*, const std::string& t) { caixas.push_back("erro: " + t); };
        // An error that asks a question is recorded like a plain error, so TemErro finds it too,
        // and it is answered with no: the test stops at the problem rather than agreeing to go on.
        d.ErroSimNao = [this](QWidget*, const std::string& t) {
            caixas.push_back("erro: " + t);
            return false;
        };
        // Questions are answered yes, which lets the cancellation pass its confirmation. The text
        // is kept under "pergunta: ", so a test can still check what the user was asked.
        d.SimNao = [this](QWidget*, const std::string& t, TBotaoPadrao) {
            caixas.push_back("pergunta: " + t);
            return true;
        };
        // Both ways of choosing a file give arquivoEscolhido, so a test sets it before clicking
        // the button. The value stays until replaced: the certificate's path would be given again
        // to the CA button if it were not overwritten first.
        d.ExecutarDialogoArquivo = [this](QFileDialog*) { return arquivoEscolhido; };
        d.AbrirArquivo = [this](QWidget*, const std::string&) { return arquivoEscolhido; };
        d.EscolherPasta = [](QWidget*, const std::string&, const std::string&) { return std::string(); };
        // Records the path instead of starting a viewer, and reports success so that the screen
        // goes on as usual. The test then opens the recorded file itself to check its content.
        d.AbrirNoSistema = [this](const std::string& caminho) {
            abertos.push_back(caminho);
            return true;
        };
        // The handlers stay installed for as long as this object lives. They capture the fixture,
        // so TearDown drops the object while the fixture is still whole.
        dialogos_ = std::make_unique<TDialogosTemporarios>(d);

        fabricaAntes_ = FabricaModuloEmissao();
        // The factory is a global reached by reference, hence the copy taken just before. The
        // lambda reads lista when called, so a module made at any moment of the test gets the
        // fixture's list. It captures the fixture too and must not outlive it.
        FabricaModuloEmissao() = [this] { return Modulo(); };
    }
    // Undoes SetUp from the outside in. The factory goes first because its lambda points at this
    // fixture, the test's own connection is closed before the base class cleans up, and the base
    // TearDown comes last, after all that was built upon it.
    void TearDown() override {
        FabricaModuloEmissao() = fabricaAntes_;
        banco_.reset();
        dialogos_.reset();
        SetTimeZoneSettings(fuso_);
        SetFormatSettings(formato_);
        lcAll_.reset();
        PastaExecutavelTemporaria::TearDown();
    }

    // Gives a fresh module at each call, so the emission and the documents screen share no module
    // state; what they have in common has to come from the database and the files.
    std::shared_ptr<INFSeModule> Modulo() const { return std::make_shared<TModuloComListaDoAmbiente>(lista); }

    // The boxes shown since the last call.
    std::vector<std::string> Caixas() { return std::exchange(caixas, {}); }
    // rfind with position 0 is a "starts with" test: "erro: x" counts, "info: erro: x" does not.
    // Warnings and questions do not count as errors. The list is only read, so the caller can
    // still print it with Juntas.
    static bool TemErro(const std::vector<std::string>& lista) {
        for (const auto& c : lista)
            if (c.rfind("erro: ", 0) == 0) return true;
        return false;
    }
    // One box per line, for failure messages and for searching all the boxes at once. An empty
    // list gives an empty string.
    static std::string Juntas(const std::vector<std::string>& lista) {
        std::string r;
        for (const auto& c : lista) r += c + "\n";
        return r;
    }
    static QComboBox* Lista(QWidget& f, const char* nome) { return Achar<QComboBox>(f, nome); }
    static std::string LogDe(QWidget& f) { return Achar<QPlainTextEdit>(f, "mmoLog")->toPlainText().toStdString(); }
    // Index of the first entry containing the fragment, or -1, which callers must rule out before
    // selecting. The fragment is read as Latin-1 and the comparison minds case, so it has to be
    // plain ASCII, in the case the list shows.
    static int IndiceComTexto(QComboBox* c, const char* trecho) {
        for (int i = 0; i < c->count(); ++i)
            if (c->itemText(i).contains(QString::fromLatin1(trecho))) return i;
        return -1;
    }
    // A cell without an item is a null pointer in QTableWidget, hence the check before its text is
    // read. It matches fragments, so "1001" would also find "11001"; the tests keep their order
    // numbers far enough apart for one match.
    static int LinhaComTexto(QTableWidget* g, int coluna, const char* trecho) {
        for (int r = 0; r < g->rowCount(); ++r)
            if (g->item(r, coluna) && g->item(r, coluna)->text().contains(QString::fromLatin1(trecho))) return r;
        return -1;
    }
    // Runs a query and gives the first field of its first row as text, so a count of zero comes
    // back as "0". The connection is opened at the first call with the settings the program itself
    // saved, which shows that those settings work, and is reused until FecharBanco.
    std::string Banco(const std::string& sql) {
        if (!banco_) {
            TNFSeDBConnectionConfig c;
            // EXPECT and not ASSERT, because GoogleTest's fatal assertions return without a value
            // and this function has to return a string.
            EXPECT_TRUE(LerConfigBanco(c));
            banco_ = std::make_unique<TNFSeDatabase>();
            banco_->ConfigureFirebird(c.Database, c.UserName, c.Password, c.Server, c.Port, c.CharacterSet);
            banco_->Connect();
        }
        DbConnection& db = banco_->Connection();
        // Ends a transaction left from an earlier query before reading. Under snapshot isolation
        // an old transaction would go on seeing the data as it was when it began and miss what a
        // screen has committed since.
        if (db.Transaction().Active()) db.Transaction().Commit();
        DbQuery q(db);
        q.SetSQL(sql, false);
        q.Open();
        // The end of the result is tested first, so no field is read from a row that is not there.
        // The two markers keep "no row" and "null" apart from a stored empty string in a failed
        // comparison.
        const std::string r = q.Eof() ? "<no row>" : q.Field(0).IsNull() ? "<null>" : q.Field(0).AsString();
        q.Close();
        if (db.Transaction().Active()) db.Transaction().Commit();
        return r;
    }

    // Returns void so that it can use fatal assertions. Such a failure leaves this helper only,
    // not the test calling it, which is why the callers look at HasFatalFailure() right after.
    void PrepararEmpresaEEmissao();
    // The three texts are the federal, state and municipal percentages, in that order. The result
    // is 0 when the catalogue has no such service, so callers require a value above 0.
    int MapearServico(const char* descricao, const char* codigo, const char* item,
                      const std::array<const char*, 3>& aproximados);

    // Keeps what it received in order of arrival, for the whole test. With one emission index 0 is
    // enough; tests that emit several notes compare the count before and after and read the last
    // one.
    testsupport::NationalEnvPeer peer;
    std::string lista;
    // The dialog handlers append to both. Caixas() empties the first between steps, while abertos
    // keeps growing through the test, so its indices count from the first file opened.
    std::vector<std::string> caixas, abertos;
    std::string arquivoEscolhido;
    // Read-only looks at the outcome, on a connection of their own, closed between the screens.
    void FecharBanco() { banco_.reset(); }

private:
    // Held by pointer, like banco_, and lcAll_ by optional, so that SetUp can create them at the
    // right moment and TearDown can drop them in its own order rather than in the order of the
    // members.
    std::unique_ptr<TDialogosTemporarios> dialogos_;
    TNFSeFabricaModuloNFSe fabricaAntes_;
    TFormatSettings formato_;
    std::optional<testsupport::EnvGuard> lcAll_;
    TTimeZoneSettings fuso_;
    std::unique_ptr<TNFSeDatabase> banco_;
};

TEST_F(CaminhoPrimeiraNFSe, FromAnEmptyDatabaseToACancelledNote) {
    const auto& pki = TestPki::Get();

    // First start: the program creates its database.
    ASSERT_TRUE(VerificarBancoDeDados([] {}));
    // Creating the database tells the user exactly once. Calling Caixas() also empties the list,
    // so the company screen starts with no boxes pending.
    ASSERT_EQ(Caixas().size(), 1u);
    // The new database holds neither company nor emission settings, so what later steps find there
    // was put in by the screens and not by the creation script.
    EXPECT_EQ(Banco("SELECT COUNT(*) FROM EMPRESA"), "0");
    EXPECT_EQ(Banco("SELECT COUNT(*) FROM NFSE_CONFIG"), "0");
    FecharBanco();

    // ---- Company, then its certificate: a wrong password is refused, the right one is shown. ----
    {
        // Each screen lives in its own block and is destroyed before the next opens. What one step
        // hands to the next therefore passes through the database, as it would for a user closing
        // one window and opening another.
        TFrmEmpresa f;
        Digitar(f, "edtRazaoSocial", TestPki::kRazaoEmpresa);
        // Typed with its punctuation, as the screens show it. The same number has to come back
        // from the certificate's data below, and the DPS must carry it as bare digits,
        // 11222333000181.
        Digitar(f, "edtCNPJ", "11.222.333/0001-81");
        Digitar(f, "edtInscMunicipal", "1234567");
        Digitar(f, "edtEmail", "fiscal@empresa.com.br");
        Digitar(f, "edtFone", "(11) 3333-4444");
        Digitar(f, "edtEndereco", "Rua das Flores");
        Digitar(f, "edtNumero", "100");
        Digitar(f, "edtBairro", "Centro");
        Digitar(f, "edtCEP", "01001-000");
        Digitar(f, "edtCidade", "Sao Paulo");
        Digitar(f, "edtCodMunicipio", "3550308");
        Digitar(f, "edtUF", "SP");
        Lista(f, "cmbRegime")->setCurrentIndex(2);  // 3 - Regime Normal
        Clicar(f, "btnSalvar");
        // Reads the caixas member rather than calling Caixas(), which would empty it and leave the
        // failure message with nothing to print. The list is emptied on the next line, once it has
        // been checked.
        ASSERT_FALSE(TemErro(caixas)) << Juntas(caixas);
        Caixas();

        arquivoEscolhido = pki.Company().pfx.string();
        Clicar(f, "btnSelecionarCertificado");
        Digitar(f, "edtCertSenha", "senha errada");
        Clicar(f, "btnSalvarCertificado");
        // Exactly one box for the refused password: a second one would mean that the screen went
        // on after failing to open the file.
        const auto recusa = Caixas();
        ASSERT_EQ(recusa.size(), 1u) << Juntas(recusa);
        EXPECT_EQ(recusa[0].rfind("erro: Nao foi possivel abrir o certificado", 0), 0u) << recusa[0];
        // After a refusal the status must not claim a stored certificate; an error box followed by
        // a saved file would fail here.
        EXPECT_EQ(Achar<QLabel>(f, "lblCertStatus")->text().toStdString().find("possui certificado"), std::string::npos);

        // Only the password is typed again. The file chosen before stays selected, so a user who
        // mistypes does not have to look for it a second time.
        Digitar(f, "edtCertSenha", TestPki::kSenha);
        Clicar(f, "btnSalvarCertificado");
        EXPECT_FALSE(TemErro(caixas)) << Juntas(caixas);
        Caixas();
        EXPECT_EQ(Achar<QLabel>(f, "lblCertStatus")->text().toStdString(), "Empresa possui certificado cadastrado.");
        // Holder, issuer and CNPJ are compared with the test PKI's own constants, which shows that
        // the label was read from this certificate and not from the company fields typed above.
        const std::string dados = Achar<QLabel>(f, "lblCertDados")->text().toStdString();
        EXPECT_NE(dados.find(std::string("Titular: ") + TestPki::kRazaoEmpresa), std::string::npos) << dados;
        EXPECT_NE(dados.find("CNPJ: 11.222.333/0001-81"), std::string::npos) << dados;
        EXPECT_NE(dados.find(std::string("Emissor: ") + TestPki::kNomeAC), std::string::npos) << dados;
        EXPECT_NE(dados.find("Validade: "), std::string::npos) << dados;
    }

    // ---- Emission settings: the first record, the company's certificate, the environment's CA. ----
    {
        TFrmNFSeConfig f;
        // Checked before any click, because opening the screen already loads data and could show
        // an error by itself.
        ASSERT_FALSE(TemErro(caixas)) << Juntas(caixas);
        Caixas();
        EXPECT_EQ(Texto(f, "edtEmpCNPJ"), "11.222.333/0001-81");
        // The button depends on the certificate stored in the step before. Asserting that it is
        // enabled gives a clear failure here rather than a click without effect and an empty
        // validity later.
        ASSERT_TRUE(Achar<QPushButton>(f, "btnUsarCertEmpresa")->isEnabled());
        Clicar(f, "btnUsarCertEmpresa");
        EXPECT_FALSE(Texto(f, "edtCertValidade").empty());
        // Replaces the .pfx path left by the company screen; the next file dialog has to give the
        // authority's PEM file instead.
        arquivoEscolhido = pki.Ca().certPem.string();
        Clicar(f, "btnArquivoCA");
        EXPECT_EQ(Texto(f, "edtArquivoCA"), pki.Ca().certPem.string());
        // Not chosen by the test: a new configuration has to start in the test environment by
        // itself. The cancellation question further down states the same environment.
        EXPECT_EQ(Lista(f, "cmbAmbiente")->currentText().toStdString(), "Homologacao");
        Digitar(f, "edtTimeout", "60000");
        // Both output folders lie under the test's own folder, so the XML and PDF written by the
        // emission do not mix with those of other runs.
        Digitar(f, "edtXml", (Pasta() + "Docs/xml").c_str());
        Digitar(f, "edtPdf", (Pasta() + "Docs/pdf").c_str());
        Digitar(f, "edtSchemas", TALVANE_SCHEMAS_DIR);
        Clicar(f, "btnSalvar");
        ASSERT_FALSE(TemErro(caixas)) << Juntas(caixas);
        Caixas();
        // An id above zero shows that the screen now edits a stored record, so saving again would
        // have a row to refer to.
        EXPECT_GT(f.ConfigId(), 0);
    }

    // ---- The service's fiscal mapping in the catalogue. ----
    std::string idServico;
    {
        TFrmNFSeServicos f;
        f.show();
        Digitar(f, "edtFiltro", "SUPORTE TECNICO");
        Clicar(f, "btnPesquisar");
        auto* grade = Achar<QTableWidget>(f, "gridServicos");
        const int linha = LinhaComTexto(grade, 1, "SUPORTE TECNICO");
        ASSERT_GE(linha, 0) << LogDe(f);
        idServico = grade->item(linha, 0)->text().toStdString();
        // A real mouse click on the row, sent to the viewport because item views take their mouse
        // events there. visualRect gives the cell in viewport coordinates, which is why the screen
        // is shown first. The row is picked before the fields are typed, so that the mapping saved
        // belongs to this service.
        QTest::mouseClick(grade->viewport(), Qt::LeftButton, {},
                          grade->visualRect(grade->model()->index(linha, 1)).center());
        Digitar(f, "edtCodServico", "010701");
        Digitar(f, "edtItemLista", "01.07");
        // The rate is typed as 2 here and as 0,02 on the ISS rule screen for the same service, so
        // the two fields are not filled in alike.
        Digitar(f, "edtAliquota", "2");
        // A company outside the Simples states the service's approximate taxes.
        Digitar(f, "edtAproxFederal", "13,45");
        Digitar(f, "edtAproxMunicipal", "2");
        Clicar(f, "btnSalvar");
        ASSERT_FALSE(TemErro(caixas)) << Juntas(caixas);
        Caixas();
        EXPECT_NE(LogDe(f).find("Mapeamento fiscal salvo"), std::string::npos) << LogDe(f);
    }

    // ---- An ISS rule for the service in the issuer's municipality. ----
    {
        TFrmNFSeRegrasISS f;
        f.show();
        auto* servicos = Lista(f, "cmbServico");
        // The id read as text from the grid is turned into a number to match the list's item data.
        // findData gives -1 for an unknown id and setCurrentIndex(-1) clears the selection, so the
        // assertion below catches a service missing from the list.
        servicos->setCurrentIndex(servicos->findData(std::stoi(idServico)));
        ASSERT_GE(servicos->currentIndex(), 0);
        Digitar(f, "edtAliquota", "0,02");
        Clicar(f, "btnSalvar");
        ASSERT_FALSE(TemErro(caixas)) << Juntas(caixas);
        Caixas();
        EXPECT_GT(f.EditandoId(), 0) << Achar<QLabel>(f, "lblStatus")->text().toStdString();
    }

    // ---- A new order with its taker (typed over whatever the form starts with). ----
    {
        TFrmNFSeCriarOS f;
        // Drops whatever boxes opening the screen showed, so that the check after btnCriar speaks
        // for the creation of this order alone.
        Caixas();
        Clicar(f, "btnNovaOS");
        Digitar(f, "edtNumeroOS", "1001");
        Digitar(f, "edtNome", "CLIENTE EXEMPLO LTDA");
        Digitar(f, "edtCnpjCpf", "11.444.777/0001-61");
        Digitar(f, "edtInscricao", "");
        Digitar(f, "edtFone", "(11) 5555-6666");
        Digitar(f, "edtEndereco", "Avenida Paulista");
        Digitar(f, "edtNumero", "1578");
        Digitar(f, "edtBairro", "Bela Vista");
        Digitar(f, "edtCidade", "Sao Paulo");
        Digitar(f, "edtUF", "SP");
        Digitar(f, "edtCodMun", "3550308");
        Digitar(f, "edtCEP", "01310-200");
        auto* catalogo = Lista(f, "cmbServicoCatalogo");
        const int indice = IndiceComTexto(catalogo, "SUPORTE TECNICO");
        ASSERT_GE(indice, 0);
        catalogo->setCurrentIndex(indice);
        // setCurrentIndex does not emit activated, which Qt keeps for a choice made by the user.
        // The signal is sent by hand so that the screen reacts as it would to a click on the
        // entry.
        emit catalogo->activated(indice);
        // Typed after the service is chosen, so the text entered here has the last word over
        // anything the choice puts in the field.
        Digitar(f, "edtServico", "Suporte tecnico mensal");
        Digitar(f, "edtValor", "1500,00");  // a form the current reader takes
        Clicar(f, "btnCriar");
        ASSERT_FALSE(TemErro(caixas)) << Juntas(caixas) << LogDe(f);
        Caixas();
        EXPECT_EQ(Banco("SELECT COUNT(*) FROM PARTICIPANTE WHERE C_CNPJ_CPF = '11.444.777/0001-61'"), "1");
        // Compared in cents as a whole number, 1500.00 * 100 = 150000, so the check does not
        // depend on how a decimal column is turned into text.
        EXPECT_EQ(Banco("SELECT CAST(C_TOTAL * 100 AS INTEGER) FROM OS_CABECALHO WHERE C_NRO_OS = 1001"), "150000");
        FecharBanco();
    }

    // ---- Emission through the review, against the national environment. ----
    std::string statusRevisao;
    {
        TFrmNFSeOS f;
        f.show();
        Clicar(f, "btnPesquisar");
        auto* grade = Achar<QTableWidget>(f, "gridOS");
        int linha = -1;
        // Looks through the columns from the left and stops at the first that holds the number, so
        // the test does not depend on where this grid shows it.
        for (int c = 0; c < grade->columnCount() && linha < 0; ++c) linha = LinhaComTexto(grade, c, "1001");
        ASSERT_GE(linha, 0) << LogDe(f);
        grade->setCurrentCell(linha, 0);
        // Registered before the click on btnEmitir, because that click does not return while the
        // review is open. The handler runs inside it and must leave the dialog closed, or the test
        // would wait forever.
        testing_ui::QuandoModalAbrir<TFrmNFSeEmissaoConferencia>([&statusRevisao](QWidget* modal) {
            auto* transmitir = modal->findChild<QPushButton*>(QStringLiteral("btnTransmitir"));
            if (transmitir->isEnabled()) transmitir->click();
            // A review still visible after the click was not sent, or its button was disabled. Its
            // status is kept for the failure message and the dialog cancelled, so that the
            // emission returns and the assertions below can report the reason.
            if (modal->isVisible()) {
                statusRevisao = modal->findChild<QLabel*>(QStringLiteral("lblStatus"))->text().toStdString();
                modal->findChild<QPushButton*>(QStringLiteral("btnCancelar"))->click();
            }
        });
        Clicar(f, "btnEmitir");
        const auto depois = Caixas();
        ASSERT_FALSE(TemErro(depois)) << Juntas(depois) << statusRevisao << "\n" << LogDe(f);
        ASSERT_TRUE(statusRevisao.empty()) << statusRevisao;
        // What the environment received decides, not what the screen says: a success message
        // without a note at the peer fails here. It also makes the index 0 used from here on
        // valid.
        ASSERT_EQ(peer.Emitidas().size(), 1u) << Juntas(depois) << LogDe(f);
        EXPECT_NE(Juntas(depois).find("info: NFS-e emitida com sucesso: " + peer.Emitidas()[0].NumeroNFSe),
                  std::string::npos)
            << Juntas(depois);
    }
    // The access key ties the rest together: the file opened must contain it, and the peer's note
    // and cancellation event are looked up by it.
    const std::string chave = peer.Emitidas()[0].Chave;
    // The environment was reached over TLS with the company's certificate, trusted through the
    // settings' CA file alone.
    EXPECT_NE(peer.Emitidas()[0].DpsXml.find("<CNPJ>11222333000181</CNPJ>"), std::string::npos);
    // The description the program writes from the order shows the amount with a decimal comma.
    EXPECT_NE(peer.Emitidas()[0].DpsXml.find("- Valor: 1500,00"), std::string::npos) << peer.Emitidas()[0].DpsXml;

    // ---- Documents: list, XML, DANFSe, cancellation, status. ----
    {
        TFrmNFSeDocumentos f;
        // This screen takes its module factory from a member of its own instead of the global one,
        // so it is set separately, before a button needs a module.
        f.FabricaModulo = [this] { return Modulo(); };
        Clicar(f, "btnPesquisar");
        auto* grade = Achar<QTableWidget>(f, "gridDocumentos");
        ASSERT_GE(grade->rowCount(), 1);
        ASSERT_NE(grade->item(0, 2), nullptr);
        EXPECT_EQ(grade->item(0, 2)->text().toStdString(), "AUTORIZADA");
        // The row is what counts: the buttons below act on the current one. The note just issued
        // is in the first row.
        grade->setCurrentCell(0, 3);

        Clicar(f, "btnAbrirXML");
        ASSERT_EQ(abertos.size(), 1u) << Juntas(Caixas());
        // Reads the very file the program asked the system to open, so a path that is wrong or not
        // yet written fails here.
        EXPECT_NE(ReadFileText(abertos[0]).find(chave), std::string::npos) << abertos[0];
        Clicar(f, "btnAbrirPDF");
        ASSERT_EQ(abertos.size(), 2u) << Juntas(Caixas());
        // Checks the signature at position 0: a PDF starts with "%PDF-", so an empty file or an
        // error page saved under that name is told apart.
        EXPECT_EQ(ReadFileText(abertos[1]).rfind("%PDF-", 0), 0u) << abertos[1];
        Caixas();

        // Too short a motive is refused in the dialog, before any confirmation.
        std::vector<std::string> noDialogo;
        // Both attempts happen in one dialog: the refused motive must leave it open with its
        // fields usable, or the second confirmation would have nothing to click.
        testing_ui::QuandoModalAbrir<TFrmNFSeCancelar>([this, &noDialogo](QWidget* modal) {
            modal->findChild<QPlainTextEdit*>(QStringLiteral("edtMotivo"))->setPlainText(QStringLiteral("erro"));
            modal->findChild<QPushButton*>(QStringLiteral("btnConfirmar"))->click();
            // Emptied inside the handler, so the refusal is kept apart from the question and the
            // result, which are counted after the dialog closes.
            noDialogo = Caixas();
            // Then a valid one.
            modal->findChild<QComboBox*>(QStringLiteral("cmbCodigo"))->setCurrentIndex(0);
            modal->findChild<QPlainTextEdit*>(QStringLiteral("edtMotivo"))
                ->setPlainText(QString::fromUtf8(kMotivo));
            modal->findChild<QPushButton*>(QStringLiteral("btnConfirmar"))->click();
        });
        Clicar(f, "btnCancelar");
        ASSERT_EQ(noDialogo.size(), 1u) << Juntas(noDialogo);
        // The message counts the motive typed: "erro" has 4 characters, under the minimum of 15.
        EXPECT_EQ(noDialogo[0],
                  "erro: O motivo do cancelamento deve ter de 15 a 255 caracteres; o informado tem 4.");
        const auto cancelamento = Caixas();
        // One question, then one result, in that order. A third box, or a result without its
        // question, fails the test.
        ASSERT_EQ(cancelamento.size(), 2u) << Juntas(cancelamento);
        // Reads the grid when called, so the question is compared with what the user sees in the
        // row: number, order, date and amount are not repeated as constants here.
        const auto celula = [&](int c) { return grade->item(0, c)->text().toStdString(); };
        EXPECT_EQ(cancelamento[0], "pergunta: Confirma o cancelamento da NFS-e " + celula(5) + " da OS " + celula(1) +
                                       " (" + celula(7) + ", R$ " + celula(9) +
                                       ") no Ambiente Nacional da NFS-e (1 - Erro na Emissão)?\r\nAmbiente: "
                                       "HOMOLOGACAO (teste)\r\nEsta acao nao pode ser desfeita.");
        EXPECT_EQ(cancelamento[1], "info: NFS-e cancelada com sucesso.");
        EXPECT_EQ(grade->item(0, 2)->text().toStdString(), "CANCELADA");
        // Asserted first because the result is dereferenced on the next line; an unknown key would
        // otherwise break the test instead of failing it.
        ASSERT_TRUE(peer.NFSe(chave));
        EXPECT_TRUE(peer.NFSe(chave)->Cancelada);
        ASSERT_EQ(peer.Eventos(chave).size(), 1u);
        // The motive goes out and is kept as typed, accents included.
        EXPECT_NE(peer.Eventos(chave)[0].PedidoXml.find(std::string("<xMotivo>") + kMotivo + "</xMotivo>"),
                  std::string::npos)
            << peer.Eventos(chave)[0].PedidoXml;

        // "Consultar status" tells that the note is cancelled.
        grade->setCurrentCell(0, 3);
        Clicar(f, "btnConsultarStatus");
        const auto status = Caixas();
        ASSERT_EQ(status.size(), 1u) << Juntas(status);
        // Lowercased before the search, so the check holds whether the message writes the status
        // in capitals or within a sentence.
        EXPECT_NE(QString::fromStdString(status[0]).toLower().indexOf(QStringLiteral("cancelada")), -1) << status[0];
        EXPECT_EQ(grade->item(0, 2)->text().toStdString(), "CANCELADA");
    }
    // No WHERE is needed: the database began empty and a single note was issued, so the table has
    // one row.
    EXPECT_EQ(Banco("SELECT C_STATUS FROM NFSE_DOCUMENTO"), "CANCELADA");
    EXPECT_EQ(Banco("SELECT C_MOTIVO_CANCELAMENTO FROM NFSE_DOCUMENTO"), kMotivo);
    FecharBanco();

    // ---- The order's screens say what the database holds: the note is cancelled. ----
    {
        // A new form reads the list from the database when opened. Here the order's number is in
        // column 0 and its status in column 3.
        TFrmNFSeCriarOS f;
        auto* grade = Achar<QTableWidget>(f, "gridOS");
        const int linha = LinhaComTexto(grade, 0, "1001");
        ASSERT_GE(linha, 0) << LogDe(f);
        EXPECT_EQ(grade->item(linha, 3)->text().toStdString(), "CANCELADA");
    }
}

// The text of the first element of that name in the document ("(sem ...)" when there is none).
std::string TextoDoElemento(const std::string& xml, const std::string& nome) {
    // Plain text search for "<nome>", so an element written with attributes is not found, and
    // entities are left as they are. In "<vRetIRRF>15.00</vRetIRRF>" the name has 8 letters, the
    // text starts at 0 + 8 + 2 = 10, the closing tag is at 15 and the 5 characters "15.00" come
    // back. Without a closing tag the rest of the document is returned.
    const std::size_t ini = xml.find("<" + nome + ">");
    if (ini == std::string::npos) return "(sem " + nome + ")";
    const std::size_t de = ini + nome.size() + 2;
    return xml.substr(de, xml.find("</" + nome + ">", de) - de);
}

// The company, its certificate and the emission settings, as a new user sets them on the screens.
void CaminhoPrimeiraNFSe::PrepararEmpresaEEmissao() {
    const auto& pki = TestPki::Get();
    ASSERT_TRUE(VerificarBancoDeDados([] {}));
    // Discards the notice of the new database, so the single check after the certificate covers
    // the company and certificate steps and nothing earlier.
    Caixas();
    {
        TFrmEmpresa f;
        Digitar(f, "edtRazaoSocial", TestPki::kRazaoEmpresa);
        Digitar(f, "edtCNPJ", "11.222.333/0001-81");
        Digitar(f, "edtInscMunicipal", "1234567");
        Digitar(f, "edtEmail", "fiscal@empresa.com.br");
        Digitar(f, "edtFone", "(11) 3333-4444");
        Digitar(f, "edtEndereco", "Rua das Flores");
        Digitar(f, "edtNumero", "100");
        Digitar(f, "edtBairro", "Centro");
        Digitar(f, "edtCEP", "01001-000");
        Digitar(f, "edtCidade", "Sao Paulo");
        Digitar(f, "edtCodMunicipio", "3550308");
        Digitar(f, "edtUF", "SP");
        Lista(f, "cmbRegime")->setCurrentIndex(2);  // 3 - Regime Normal
        Clicar(f, "btnSalvar");
        arquivoEscolhido = pki.Company().pfx.string();
        Clicar(f, "btnSelecionarCertificado");
        Digitar(f, "edtCertSenha", TestPki::kSenha);
        Clicar(f, "btnSalvarCertificado");
        // One check for both saves: boxes pile up in caixas until emptied, so an error while
        // saving the company would still be seen here.
        ASSERT_FALSE(TemErro(caixas)) << Juntas(caixas);
        Caixas();
    }
    {
        TFrmNFSeConfig f;
        Clicar(f, "btnUsarCertEmpresa");
        arquivoEscolhido = pki.Ca().certPem.string();
        Clicar(f, "btnArquivoCA");
        Digitar(f, "edtTimeout", "60000");
        Digitar(f, "edtXml", (Pasta() + "Docs/xml").c_str());
        Digitar(f, "edtPdf", (Pasta() + "Docs/pdf").c_str());
        Digitar(f, "edtSchemas", TALVANE_SCHEMAS_DIR);
        Clicar(f, "btnSalvar");
        ASSERT_FALSE(TemErro(caixas)) << Juntas(caixas);
        Caixas();
    }
}

// The service's fiscal mapping in the catalogue, with its approximate taxes as typed, and its ISS
// rule; gives the service's id.
int CaminhoPrimeiraNFSe::MapearServico(const char* descricao, const char* codigo, const char* item,
                                       const std::array<const char*, 3>& aproximados) {
    int id = 0;
    {
        TFrmNFSeServicos f;
        f.show();
        // The same text filters the catalogue and then finds the row, so it has to be a fragment
        // of the description exactly as the grid shows it.
        Digitar(f, "edtFiltro", descricao);
        Clicar(f, "btnPesquisar");
        auto* grade = Achar<QTableWidget>(f, "gridServicos");
        const int linha = LinhaComTexto(grade, 1, descricao);
        // EXPECT records the failure without leaving, since the function returns a value; the line
        // below then leaves by hand before row -1 is read.
        EXPECT_GE(linha, 0) << LogDe(f);
        if (linha < 0) return 0;
        id = std::stoi(grade->item(linha, 0)->text().toStdString());
        QTest::mouseClick(grade->viewport(), Qt::LeftButton, {},
                          grade->visualRect(grade->model()->index(linha, 1)).center());
        Digitar(f, "edtCodServico", codigo);
        Digitar(f, "edtItemLista", item);
        Digitar(f, "edtAliquota", "2");
        // An empty text leaves the percentage unset. The tests rely on the difference: one typed
        // percentage is enough for the group to be stated, with the others beside it as zero.
        Digitar(f, "edtAproxFederal", aproximados[0]);
        Digitar(f, "edtAproxEstadual", aproximados[1]);
        Digitar(f, "edtAproxMunicipal", aproximados[2]);
        Clicar(f, "btnSalvar");
        EXPECT_FALSE(TemErro(caixas)) << Juntas(caixas);
        Caixas();
    }
    {
        TFrmNFSeRegrasISS f;
        f.show();
        auto* servicos = Lista(f, "cmbServico");
        // Works only for a service already in the catalogue; the id comes from the grid above, so
        // both screens speak of the same record.
        servicos->setCurrentIndex(servicos->findData(id));
        EXPECT_GE(servicos->currentIndex(), 0);
        Digitar(f, "edtAliquota", "0,02");
        Clicar(f, "btnSalvar");
        EXPECT_FALSE(TemErro(caixas)) << Juntas(caixas);
        Caixas();
    }
    return id;
}

// What the company types reaches the NFS-e as typed: the order's description, on as many lines as it
// was typed or pasted, with "|" and backslashes as they are, shown so in the review, carried so by the
// DPS, read back so from the NFS-e, printed line by line on the DANFSe; the approximate taxes are the
// catalogue's percentages (never the withholdings typed in the review, never zeros).
TEST_F(CaminhoPrimeiraNFSe, TypedDescriptionsAndApproximateTaxesFromTheScreensToTheNote) {
    PrepararEmpresaEEmissao();
    // A fatal assertion inside the helper ends the helper only. Without this check the test would
    // go on with no certificate or settings and fail later with misleading messages.
    if (HasFatalFailure()) return;
    // The mapping shared by three of the cases: "13,45", nothing and "2,9" have to reach the DPS
    // as 13.45, 0.00 and 2.90, with a point and two decimals.
    ASSERT_GT(MapearServico("ANALISE E DESENVOLVIMENTO", "010101", "01.01", {"13,45", "", "2,9"}), 0);
    ASSERT_GT(MapearServico("SUPORTE TECNICO", "010701", "01.07", {"", "", "5"}), 0);

    const std::string comAproximados =
        "<totTrib><pTotTrib><pTotTribFed>13.45</pTotTribFed><pTotTribEst>0.00</pTotTribEst>"
        "<pTotTribMun>2.90</pTotTribMun></pTotTrib></totTrib>";
    // Only the municipal percentage typed: the others go out as zero, beside it.
    const std::string soMunicipal =
        "<totTrib><pTotTrib><pTotTribFed>0.00</pTotTribFed><pTotTribEst>0.00</pTotTribEst>"
        "<pTotTribMun>5.00</pTotTribMun></pTotTrib></totTrib>";
    // Exactly 100 characters: 60 letters, " | " (3), 20 letters and the line break make 84, and
    // the last line fills the remaining 16. It holds a bar, a break and the full length at once.
    std::string cem = std::string(60, 'a') + " | " + std::string(20, 'b') + "\n";
    cem += std::string(100 - cem.size(), 'c');
    // One order per case. The input is a function because typing and pasting reach the editor by
    // different roads, while descricao states the one form in which both must be stored.
    struct Caso {
        const char* nome;
        const char* servico;
        std::function<void(QPlainTextEdit*)> digitar;
        std::string descricao;   // the description as the order keeps it
        bool retencoes;          // IRRF and CSLL withheld, typed in the review
        std::string totTrib;     // the group as the DPS carries it
        // Searched for as a fragment, so a case may give only the start of the sentence, such as
        // "federais 13,45%".
        const char* aproximados; // as the review states them
    };
    // Types line by line with key events, pressing Return between lines and not after the last, so
    // no empty line is added at the end. The lines are captured by copy because the returned
    // function runs long after this call has ended.
    const auto teclas = [](std::vector<const char*> linhas) {
        return [linhas](QPlainTextEdit* e) {
            e->clear();
            for (std::size_t i = 0; i < linhas.size(); ++i) {
                if (i > 0) QTest::keyClick(e, Qt::Key_Return);
                QTest::keyClicks(e, QString::fromUtf8(linhas[i]));
            }
        };
    };
    // Inserts the text in one piece, as a paste does, with its line ends untouched. A "\r\n" must
    // be stored as a single "\n", which the second case checks.
    const auto colar = [](std::string texto) {
        return [texto](QPlainTextEdit* e) {
            e->clear();
            e->insertPlainText(QString::fromStdString(texto));
        };
    };
    // The backslash case holds a backslash followed by the letter n, twice. These are two
    // characters and must stay so; treating them as a line break anywhere on the way would split
    // the path into three lines.
    const std::vector<Caso> casos = {
        {"Enter", "ANALISE E DESENVOLVIMENTO", teclas({"Instalacao", "Treinamento"}), "Instalacao\nTreinamento",
         false, comAproximados, "federais 13,45%, estaduais 0%, municipais 2,9%"},
        {"CRLF colado, com retencoes", "SUPORTE TECNICO", colar("Linha 1\r\nLinha 2\r\nLinha 3"),
         "Linha 1\nLinha 2\nLinha 3", true, soMunicipal, "federais 0%, estaduais 0%, municipais 5%"},
        {"barra vertical", "ANALISE E DESENVOLVIMENTO", teclas({"Plano A | Plano B"}), "Plano A | Plano B", false,
         comAproximados, "federais 13,45%"},
        {"barra invertida e n", "SUPORTE TECNICO", teclas({"Caminho C:\\notas\\nova"}), "Caminho C:\\notas\\nova",
         false, soMunicipal, "federais 0%, estaduais 0%, municipais 5%"},
        {"100 caracteres com | e uma quebra", "ANALISE E DESENVOLVIMENTO", colar(cem), cem, false, comAproximados,
         "federais 13,45%"},
    };

    // Raised before use, so the orders are 2001 to 2005. Each case has its own number, which is
    // how the grid and the database tell its order from those of earlier cases.
    int numeroOS = 2000;
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        const std::string numero = std::to_string(++numeroOS);
        {
            TFrmNFSeCriarOS f;
            Caixas();
            Clicar(f, "btnNovaOS");
            Digitar(f, "edtNumeroOS", numero.c_str());
            Digitar(f, "edtNome", "CLIENTE EXEMPLO LTDA");
            Digitar(f, "edtCnpjCpf", "11.444.777/0001-61");
            Digitar(f, "edtEndereco", "Avenida Paulista");
            Digitar(f, "edtNumero", "1578");
            Digitar(f, "edtBairro", "Bela Vista");
            Digitar(f, "edtCidade", "Sao Paulo");
            Digitar(f, "edtUF", "SP");
            Digitar(f, "edtCodMun", "3550308");
            Digitar(f, "edtCEP", "01310-200");
            auto* catalogo = Lista(f, "cmbServicoCatalogo");
            const int indice = IndiceComTexto(catalogo, c.servico);
            ASSERT_GE(indice, 0);
            catalogo->setCurrentIndex(indice);
            emit catalogo->activated(indice);
            // Called after the catalogue signal, and both input helpers clear the editor first, so
            // the description is the case's text alone.
            c.digitar(Achar<QPlainTextEdit>(f, "edtServico"));
            Digitar(f, "edtValor", "1000,00");
            Clicar(f, "btnCriar");
            ASSERT_FALSE(TemErro(caixas)) << Juntas(caixas) << LogDe(f);
            Caixas();
        }
        EXPECT_EQ(Banco("SELECT S.C_DESCRICAO FROM OS_CP_SERVICOS S JOIN OS_CABECALHO O ON O.ID_OS_CABECALHO = "
                        "S.ID_OS_CABECALHO WHERE O.C_NRO_OS = " + numero),
                  c.descricao);
        FecharBanco();

        // The order's header line, the item as typed with its quantity and value; no observation typed.
        const std::string esperada = "Ordem de Servico: " + numero + "\n" + c.descricao + " - Qtde: 1 - Valor: 1000,00";
        std::string revisada, resumo, statusRevisao;
        // The peer keeps the notes of earlier cases, so this one's emission is seen as a rise of
        // exactly one over this count.
        const std::size_t antes = peer.Emitidas().size();
        {
            TFrmNFSeOS f;
            f.show();
            Clicar(f, "btnPesquisar");
            auto* grade = Achar<QTableWidget>(f, "gridOS");
            int linha = -1;
            for (int col = 0; col < grade->columnCount() && linha < 0; ++col)
                linha = LinhaComTexto(grade, col, numero.c_str());
            ASSERT_GE(linha, 0) << LogDe(f);
            grade->setCurrentCell(linha, 0);
            testing_ui::QuandoModalAbrir<TFrmNFSeEmissaoConferencia>([&, retencoes = c.retencoes](QWidget* modal) {
                // Description and summary are read before anything is typed or sent, since the
                // dialog closes itself once the note is accepted.
                revisada = modal->findChild<QPlainTextEdit*>(QStringLiteral("mmoDescricaoServico"))
                               ->toPlainText()
                               .toStdString();
                resumo = modal->findChild<QLabel*>(QStringLiteral("lblResumo"))->text().toStdString();
                // Typed after the summary was read and just before sending. They must appear in
                // the DPS as withholdings, 15.00 and 10.00, and leave the approximate taxes at the
                // catalogue's percentages.
                if (retencoes) {
                    modal->findChild<QLineEdit*>(QStringLiteral("edtRetIR"))->setText(QStringLiteral("15,00"));
                    modal->findChild<QLineEdit*>(QStringLiteral("edtRetCSLL"))->setText(QStringLiteral("10,00"));
                }
                auto* transmitir = modal->findChild<QPushButton*>(QStringLiteral("btnTransmitir"));
                if (transmitir->isEnabled()) transmitir->click();
                if (modal->isVisible()) {
                    statusRevisao = modal->findChild<QLabel*>(QStringLiteral("lblStatus"))->text().toStdString();
                    modal->findChild<QPushButton*>(QStringLiteral("btnCancelar"))->click();
                }
            });
            Clicar(f, "btnEmitir");
            const auto depois = Caixas();
            ASSERT_FALSE(TemErro(depois)) << Juntas(depois) << statusRevisao << "\n" << LogDe(f);
            ASSERT_EQ(peer.Emitidas().size(), antes + 1) << Juntas(depois) << statusRevisao << LogDe(f);
        }
        EXPECT_EQ(revisada, esperada);
        EXPECT_NE(resumo.find(std::string("Tributos aproximados: ") + c.aproximados), std::string::npos) << resumo;

        // Copied from the peer's list, so the reference to the DPS below points into this local
        // object for the rest of the case.
        const testsupport::NationalEnvNFSe emitida = peer.Emitidas().back();
        const std::string& dps = emitida.DpsXml;
        // The DPS travels on one line: its line feeds are character references.
        std::string xDescServ = TextoDoElemento(dps, "xDescServ");
        // Turns each five-character reference back into one line feed. The loop ends because the
        // replacement never contains the text searched for.
        for (std::size_t p; (p = xDescServ.find("&#10;")) != std::string::npos;) xDescServ.replace(p, 5, "\n");
        EXPECT_EQ(xDescServ, esperada);
        // The helper gives only what is inside the element, so the tags are put back to compare
        // the whole group, including the order of its three percentages.
        EXPECT_EQ("<totTrib>" + TextoDoElemento(dps, "totTrib") + "</totTrib>", c.totTrib);
        // Checked only where they were typed; the expected totTrib of that case is the same as for
        // the other order of this service, without withholdings.
        if (c.retencoes) {
            EXPECT_EQ(TextoDoElemento(dps, "vRetIRRF"), "15.00") << dps;
            EXPECT_EQ(TextoDoElemento(dps, "vRetCSLL"), "10.00") << dps;
        }

        // The NFS-e read back gives the description the DPS carried.
        teste::TProvedorLeitura provedor;
        // A list with the one municipality used here is enough for the reader to look up names. It
        // is passed by address, like the note to fill, so both must live until the reading is
        // done.
        const IniFile municipios = IniFile::FromText("[3550308]\nNome=São Paulo\nUF=SP\n");
        TNFSe lida;
        TNFSeR_PadraoNacional leitor(provedor);
        leitor.NFSe = &lida;
        leitor.IniParams = &municipios;
        leitor.Arquivo = emitida.NFSeXml;
        // Reads the XML the environment returned, not the DPS sent, with note, municipality list
        // and text all assigned beforehand. The description is only compared if the reading
        // succeeded.
        ASSERT_TRUE(leitor.LerXml());
        EXPECT_EQ(lida.Servico.Discriminacao, esperada);

        // The DANFSe the program keeps prints each line of the description on a line of its own.
        const std::string pdf = Banco("SELECT C_ARQUIVO_PDF FROM NFSE_DOCUMENTO WHERE C_CHAVE_NFSE = '" +
                                      emitida.Chave + "'");
        FecharBanco();
        // The path comes from the document's row, looked up by access key, so this is the PDF
        // stored for this very note. Its texts are compared one by one below: in the first case
        // "Ordem de Servico: 2001", "Instalacao" and "Treinamento - Qtde: 1 - Valor: 1000,00" must
        // each occur exactly once, so lines joined or split in print fail.
        const std::vector<std::string> pagina = danfse_teste::TextosDaPagina(ReadFileString(pdf));
        for (const std::string& l : SplitLines(esperada))
            EXPECT_EQ(std::count(pagina.begin(), pagina.end(), l), 1) << l << " in " << pdf;
    }
}

// An order as a company types it: a description of three lines, longer than a line of 100
// characters, an observation typed or left empty, and the month the service belongs to. The note
// carries the description and the observation as typed and nothing else, and declares the order's
// competence (last month's service billed this month); a month not yet begun is refused before
// anything is sent.
TEST_F(CaminhoPrimeiraNFSe, AnOrdersDescriptionObservationAndCompetenceReachTheNote) {
    PrepararEmpresaEEmissao();
    if (HasFatalFailure()) return;
    // A company outside the Simples states the approximate taxes of what it bills.
    ASSERT_GT(MapearServico("SUPORTE TECNICO", "010701", "01.07", {"", "", "5"}), 0);

    // Taken once, so that the months chosen, the dates expected and the text of the refusal all
    // start from the same day.
    const QDate hoje = QDate::currentDate();
    const QDate esteMes(hoje.year(), hoje.month(), 1);
    const std::vector<const char*> linhas = {"Instalacao do sistema de gestao no servidor do cliente",
                                             "Treinamento de dois usuarios do financeiro",
                                             "Suporte por telefone durante trinta dias"};
    std::string descricao;
    // Joins the lines with a break between them and none at either end. The result has 54 + 42 +
    // 40 letters and 2 breaks, 138 characters, above the 100 required next.
    for (const char* l : linhas) descricao += (descricao.empty() ? "" : "\n") + std::string(l);
    ASSERT_GT(descricao.size(), 100u);
    struct Caso {
        const char* nome;
        const char* observacao;  // typed in the order form ("" : left empty)
        QDate competencia;       // chosen in the order form (invalid: the form's default)
        // Also left invalid for the refused case, where it is not read: the loop moves on before
        // looking at a DPS.
        QDate declarada;         // dCompet (invalid: the emission's day)
        bool recusada;           // before sending
    };
    // Months are counted from the first of the current one, so last month and next month are right
    // across a year's end as well.
    const Caso casos[] = {
        {"mes anterior, com observacao", "Pagamento via PIX na entrega", esteMes.addMonths(-1), esteMes.addMonths(-1),
         false},
        {"sem observacao, competencia padrao", "", QDate(), QDate(), false},
        {"mes que ainda nao comecou", "", esteMes.addMonths(1), QDate(), true},
    };
    int numeroOS = 3000;
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        const std::string numero = std::to_string(++numeroOS);
        {
            TFrmNFSeCriarOS f;
            Caixas();
            Clicar(f, "btnNovaOS");
            // A new order starts empty, in the current month.
            EXPECT_EQ(Texto(f, "edtObservacao"), "");
            // The field holds a full date but stands for a month, so the default is the first day
            // and the text shown has no day.
            EXPECT_EQ(Achar<QDateEdit>(f, "edtCompetencia")->date(), esteMes);
            EXPECT_EQ(Achar<QDateEdit>(f, "edtCompetencia")->text().toStdString(),
                      esteMes.toString(QStringLiteral("MM/yyyy")).toStdString());
            Digitar(f, "edtNumeroOS", numero.c_str());
            Digitar(f, "edtNome", "CLIENTE EXEMPLO LTDA");
            Digitar(f, "edtCnpjCpf", "11.444.777/0001-61");
            Digitar(f, "edtEndereco", "Avenida Paulista");
            Digitar(f, "edtNumero", "1578");
            Digitar(f, "edtBairro", "Bela Vista");
            Digitar(f, "edtCidade", "Sao Paulo");
            Digitar(f, "edtUF", "SP");
            Digitar(f, "edtCodMun", "3550308");
            Digitar(f, "edtCEP", "01310-200");
            auto* catalogo = Lista(f, "cmbServicoCatalogo");
            const int indice = IndiceComTexto(catalogo, "SUPORTE TECNICO");
            ASSERT_GE(indice, 0);
            catalogo->setCurrentIndex(indice);
            emit catalogo->activated(indice);
            auto* servico = Achar<QPlainTextEdit>(f, "edtServico");
            servico->clear();
            for (std::size_t i = 0; i < linhas.size(); ++i) {
                if (i > 0) QTest::keyClick(servico, Qt::Key_Return);
                QTest::keyClicks(servico, QString::fromUtf8(linhas[i]));
            }
            Digitar(f, "edtValor", "1000,00");
            // The first character tells whether there is anything to type. With no observation the
            // field is left untouched, which is what a user who skips it does.
            if (*c.observacao) QTest::keyClicks(Edit(f, "edtObservacao"), QString::fromUtf8(c.observacao));
            if (c.competencia.isValid()) Achar<QDateEdit>(f, "edtCompetencia")->setDate(c.competencia);
            Clicar(f, "btnCriar");
            ASSERT_FALSE(TemErro(caixas)) << Juntas(caixas) << LogDe(f);
            Caixas();

            // Opened again, the order shows what was typed.
            Clicar(f, "btnNovaOS");
            auto* grade = Achar<QTableWidget>(f, "gridOS");
            const int linha = LinhaComTexto(grade, 0, numero.c_str());
            ASSERT_GE(linha, 0) << LogDe(f);
            // btnNovaOS was clicked before, so the fields no longer hold what was typed; choosing
            // the row has to bring it back from the stored order.
            grade->setCurrentCell(linha, 0);
            EXPECT_EQ(Texto(f, "edtServico"), descricao);
            EXPECT_EQ(Texto(f, "edtObservacao"), c.observacao);
            EXPECT_EQ(Achar<QDateEdit>(f, "edtCompetencia")->date(),
                      c.competencia.isValid() ? c.competencia : esteMes);
        }
        EXPECT_EQ(Banco("SELECT S.C_DESCRICAO FROM OS_CP_SERVICOS S JOIN OS_CABECALHO O ON O.ID_OS_CABECALHO = "
                        "S.ID_OS_CABECALHO WHERE O.C_NRO_OS = " + numero),
                  descricao);
        FecharBanco();

        std::string esperada = "Ordem de Servico: " + numero + "\n" + descricao + " - Qtde: 1 - Valor: 1000,00";
        // The observation adds one line of its own after the value. Without one there must be no
        // "Obs.:" label left over, which the equality below would show.
        if (*c.observacao) esperada += std::string("\nObs.: ") + c.observacao;
        const QDate mes = c.competencia.isValid() ? c.competencia : esteMes;
        std::string revisada, resumo, statusRevisao;
        std::vector<std::string> naRevisao;
        const std::size_t antes = peer.Emitidas().size();
        {
            TFrmNFSeOS f;
            f.show();
            Clicar(f, "btnPesquisar");
            auto* grade = Achar<QTableWidget>(f, "gridOS");
            int linha = -1;
            for (int col = 0; col < grade->columnCount() && linha < 0; ++col)
                linha = LinhaComTexto(grade, col, numero.c_str());
            ASSERT_GE(linha, 0) << LogDe(f);
            grade->setCurrentCell(linha, 0);
            testing_ui::QuandoModalAbrir<TFrmNFSeEmissaoConferencia>([&](QWidget* modal) {
                revisada = modal->findChild<QPlainTextEdit*>(QStringLiteral("mmoDescricaoServico"))
                               ->toPlainText()
                               .toStdString();
                resumo = modal->findChild<QLabel*>(QStringLiteral("lblResumo"))->text().toStdString();
                auto* transmitir = modal->findChild<QPushButton*>(QStringLiteral("btnTransmitir"));
                if (transmitir->isEnabled()) transmitir->click();
                if (modal->isVisible()) {
                    // Taken while the review is still open, so these are the words the user reads
                    // there. They are empty when the note was sent, because the dialog has then
                    // closed by itself.
                    naRevisao = Caixas();
                    statusRevisao = modal->findChild<QLabel*>(QStringLiteral("lblStatus"))->text().toStdString();
                    modal->findChild<QPushButton*>(QStringLiteral("btnCancelar"))->click();
                }
            });
            Clicar(f, "btnEmitir");
            // Discarded, since sent and refused cases both come through here; which of them
            // happened is judged by the peer's count below.
            Caixas();
        }
        // Checked for the refused case too: the review shows the description and the month before
        // the user tries to send.
        EXPECT_EQ(revisada, esperada);
        EXPECT_NE(resumo.find("Competencia: " + mes.toString(QStringLiteral("MM/yyyy")).toStdString()),
                  std::string::npos)
            << resumo;
        if (c.recusada) {
            // Refused in the review, in words, with nothing sent.
            EXPECT_EQ(peer.Emitidas().size(), antes);
            const std::string caixa = Juntas(naRevisao);
            // The message must name both the month chosen and today's date, so the user can see
            // which of them to change.
            EXPECT_NE(caixa.find("A competencia " + mes.toString(QStringLiteral("MM/yyyy")).toStdString() +
                                 " e posterior a data de emissao da NFS-e (" +
                                 hoje.toString(QStringLiteral("dd/MM/yyyy")).toStdString() + ")"),
                      std::string::npos)
                << caixa << statusRevisao;
            // No note exists for this order, so the checks on the DPS and the stored document do
            // not apply.
            continue;
        }
        ASSERT_EQ(peer.Emitidas().size(), antes + 1) << Juntas(naRevisao) << statusRevisao;
        const std::string dps = peer.Emitidas().back().DpsXml;
        std::string xDescServ = TextoDoElemento(dps, "xDescServ");
        for (std::size_t p; (p = xDescServ.find("&#10;")) != std::string::npos;) xDescServ.replace(p, 5, "\n");
        EXPECT_EQ(xDescServ, esperada);
        EXPECT_EQ(xDescServ.find("Talvane"), std::string::npos);
        // The competence declared: the month chosen, or the emission's day (at the issuer's clock).
        const std::string dCompet = c.declarada.isValid() ? c.declarada.toString(Qt::ISODate).toStdString()
                                                          : TextoDoElemento(dps, "dhEmi").substr(0, 10);
        // With no month chosen, the expected day is the first 10 characters of dhEmi, its date
        // part. Taking it from the same DPS avoids a difference between the test's clock and the
        // issuer's.
        EXPECT_EQ(TextoDoElemento(dps, "dCompet"), dCompet) << dps;
        // Only for a chosen month, where the day is known beforehand. The cast to ten characters
        // gives year, month and day in the same form as the XML, so both can be compared with one
        // text.
        if (c.declarada.isValid()) {
            EXPECT_EQ(Banco("SELECT CAST(D.C_DT_COMPETENCIA AS VARCHAR(10)) FROM NFSE_DOCUMENTO D JOIN OS_CABECALHO "
                            "O ON O.ID_OS_CABECALHO = D.ID_OS_CABECALHO WHERE O.C_NRO_OS = " + numero),
                      dCompet);
        }
        FecharBanco();
    }
}

}  // namespace
}  // namespace talvane
