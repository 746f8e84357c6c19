/*
 * Drives the municipal rates form over a test database and a scripted engine, comparing its
 * labels, colours, buttons and grid with fixed texts. The fixture puts a shared ModuloParametros
 * behind the form's engine factory, and a started sweep runs on its own thread, blocked in that
 * module until the test releases a service. Its reports then wait in the main-thread queue until
 * the test delivers them, so the form can be examined between an answer and its arrival. The order
 * is release, wait for the answer, deliver, compare. A form that opens on a sweep already running
 * reads the database by timer instead, and the tests call that timer's handler by hand. The sweep
 * has to end before the fixture takes the database down.
 */
#include "ui/frm_aliquotas_mun.h"

#include <QProgressDialog>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QCursor>
#include <QProgressBar>
#include <QTableWidget>
#include <QTimer>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "app/data/database.h"
#include "app/data/param_municipal_repository.h"
#include "app/services/param_municipal_service.h"
#include "nfse/engine/nacional_rest.h"
#include "platform/currency.h"
#include "platform/datetime.h"
#include "platform/main_thread.h"
#include "tests/app/services/issuing_fixture.h"
#include "tests/ui/cadastro_fixture.h"

namespace talvane {
namespace {

// The form's busy box on screen, if any (boxes of earlier works may linger hidden until deleted).
const QProgressDialog* CaixaOcupadoVisivel(const QWidget& form) {
    // The search goes by object name, so a progress dialog of another purpose is not mistaken for
    // the busy box. A null result means that no busy box is showing.
    for (const QProgressDialog* c : form.findChildren<QProgressDialog*>(QStringLiteral("dlgOcupado")))
        if (c->isVisible()) return c;
    return nullptr;
}


// Another station's live sweep of the municipality: the municipality held by an attachment of its own.
struct OutraEstacaoVarrendo {
    // Copies the connection parameters of the test's database, so the second attachment opens the
    // same file, then takes the sweep lock for environment "2", the one the sweep rows in these
    // tests use. Tomar's result may be null, so the tests assert Trava before relying on it.
    explicit OutraEstacaoVarrendo(DbConnection& banco, int municipio) {
        for (const auto& [nome, valor] : banco.Params().Items()) Conexao.Params().Set(nome, valor);
        Conexao.Open();
        Trava = TNFSeTravaVarredura::Tomar(Conexao, "2", municipio);
    }
    // Declared before Trava on purpose: members are destroyed in reverse order, so the lock goes
    // away while the attachment it was taken on is still open.
    DbConnection Conexao;
    std::unique_ptr<TNFSeTravaVarredura> Trava;
};


using Resposta = TNFSeResultadoParametroMunicipal;
using Servico = TNFSeParametroMunicipalService;
using Relogio = std::chrono::steady_clock;

// An answer of the national environment as the engine hands it over (404: its "nothing published").
Resposta Json(const std::string& corpo, int status = 200) {
    // Starts from Ok even for a 404: the query itself worked and brought a body back. A query that
    // failed is scripted with Resposta::Falha instead, and the form paints the two differently
    // (maroon for no agreement, red for a failure).
    Resposta r = Resposta::Ok();
    r.RetornoJSON = corpo;
    r.StatusHttp = status;
    r.CorpoJson = true;
    return r;
}

// The recording engine with the municipal parameters scripted. The agreement is answered on the
// calling thread; a sweep's batch answers each service only once the test lets it through, so the
// test decides what the sweep thread has reported (every wait is bounded: no test can hang).
class ModuloParametros : public testing::ModuloGravador {
public:
    // The default is a municipality that takes part in both the national environment and the
    // national issuer. Tests replace this field, and the two below, from their own thread while no
    // query is running.
    Resposta RespostaConvenio =
        Json(R"({"parametrosConvenio":{"aderenteAmbienteNacional":1,"aderenteEmissorNacional":1}})");
    std::string FalhaConvenio;                  // raised by the agreement query when not empty
    std::function<void()> AoConsultarConvenio;  // runs inside the agreement query

    // Records the request and copies the script under the mutex, then runs the hook and raises the
    // failure after releasing it. The mutex is not recursive, so a hook that called Pedidos or
    // Liberar with it still held would deadlock.
    Resposta ConsultarParametroMunicipal(const TNFSeConfig&, const TNFSeConsultaParametroMunicipal& c) override {
        Resposta r;
        std::string falha;
        std::function<void()> ao;
        {
            std::lock_guard<std::mutex> g(m_);
            pedidos_.push_back(c);
            // A single rate query is answered at once, without waiting for a release; the gate
            // applies to the batch below.
            if (c.Tipo != TNFSeTipoParametroMunicipal::tpmConvenio) return RespostaAliquota(c.CodigoServico);
            r = RespostaConvenio;
            falha = FalhaConvenio;
            ao = AoConsultarConvenio;
        }
        if (ao) ao();
        // The hook has already run by now, so a test can observe the form during a query that ends
        // in an exception as well.
        if (!falha.empty()) throw std::runtime_error(falha);
        return r;
    }
    // Answers the services in order, holding each until enough releases were given. The callback
    // runs outside the mutex, so the test thread can release or inspect requests meanwhile.
    // Running out of time returns false with a text in `erro`, while a stop asked by the callback
    // still returns true.
    bool ConsultarParametroMunicipalLote(const TNFSeConfig&, const std::vector<TNFSeConsultaParametroMunicipal>& cs,
                                         const TNFSeParametroMunicipalItemEvent& aoItem, std::string& erro) override {
        for (std::size_t i = 0; i < cs.size(); ++i) {
            {
                std::unique_lock<std::mutex> g(m_);
                // Item i needs i + 1 releases: after Liberar(1) item 0 passes (1 > 0) and item 1
                // waits (1 > 1 is false) until one more arrives. The predicate also covers
                // releases given before the sweep got here, which a bare wait would miss.
                if (!cv_.wait_for(g, std::chrono::seconds(60), [&] { return liberados_ > i; })) {
                    erro = "servico nao liberado pelo teste";
                    return false;
                }
                // Recorded after the release and before the answer, so a service that was held
                // back or cut off by a cancellation does not appear in Pedidos.
                pedidos_.push_back(cs[i]);
            }
            bool parar = false;
            aoItem(static_cast<int>(i), RespostaAliquota(cs[i].CodigoServico), parar);
            {
                // Counted after the callback has returned, so whoever sees the new count knows
                // that the report of this service is already queued and can be delivered.
                std::lock_guard<std::mutex> g(m_);
                ++respondidos_;
            }
            cv_.notify_all();
            // The flag was filled in during the callback, so a cancellation asked after that point
            // takes effect after the next service and not before it.
            if (parar) break;
        }
        return true;
    }

    // Lets `n` more services of the sweep be answered.
    void Liberar(std::size_t n) {
        {
            std::lock_guard<std::mutex> g(m_);
            liberados_ += n;
        }
        cv_.notify_all();
    }
    // Opens the gate for far more services than a test sweeps. Releases add up, so calling it in a
    // test and again in TearDown does no harm.
    void Soltar() { Liberar(100000); }
    // Until `n` services were answered and their reports queued.
    bool AguardarRespondidos(std::size_t n) {
        std::unique_lock<std::mutex> g(m_);
        return cv_.wait_for(g, std::chrono::seconds(60), [&] { return respondidos_ >= n; });
    }
    // Requests of one kind in the order they were made, as municipality/service:
    // "3550308/170101000" for a rate, and "3550308/" for the agreement, which has no service. The
    // list is copied under the mutex because a sweep thread may be adding to it.
    std::vector<std::string> Pedidos(TNFSeTipoParametroMunicipal tipo) {
        std::lock_guard<std::mutex> g(m_);
        std::vector<std::string> r;
        for (const auto& p : pedidos_)
            if (p.Tipo == tipo) r.push_back(p.CodigoMunicipio + "/" + p.CodigoServico);
        return r;
    }

private:
    // 17.01 has a published rate of 2%; every other service none.
    static Resposta RespostaAliquota(const std::string& codigo) {
        // Matches by prefix, so "170101000" gets the 2% rate, while "010701000" and "070201000"
        // get the 404. The JSON key is built from the queried code, so the answer belongs to the
        // service that was asked about.
        return codigo.rfind("1701", 0) == 0
                   ? Json(R"({"aliquotas":{")" + CodigoServicoNacional(codigo) + R"(":[{"Aliq":2}]}})")
                   : Json(R"({"dataHoraProcessamento":"15-01-2026 10:00:00"})", 404);
    }

    std::mutex m_;
    std::condition_variable cv_;
    // Total of releases over the module's life, not per batch. A second batch on the same module
    // counts from item 0 again and passes straight through as many services as were released
    // before.
    std::size_t liberados_ = 0;
    std::size_t respondidos_ = 0;
    // Accumulates over the whole test, so a test with several queries compares against the size it
    // read beforehand.
    std::vector<TNFSeConsultaParametroMunicipal> pedidos_;
};

// Gives every test a fresh scripted module, the seed data and short accessors to the form's
// widgets. The base fixture supplies the database and the lists used throughout: `erros` and
// `perguntas` collect what the form showed, and `respostas` holds the answers to its questions.
class FrmAliquotasMunTest : public testing_ui::CadastroTest {
protected:
    void SetUp() override {
        CadastroTest::SetUp();
        // Without a pause between services the sweep's pace depends on the module's gate alone.
        Servico::DefinirPausaVarredura(0);
        modulo = std::make_shared<ModuloParametros>();
        fabricaAnterior_ = FabricaModuloAliquotasMunicipio();
        // The factory hands out this same instance on each call, so the test scripts and inspects
        // the very module the form and the sweep thread use. The captured shared pointer keeps it
        // alive as long as the factory is installed.
        FabricaModuloAliquotasMunicipio() = [m = modulo] { return std::shared_ptr<INFSeModule>(m); };
    }
    void TearDown() override {
        // No sweep may outlive the database it writes to; the next test starts without cached agreements.
        modulo->Soltar();
        // The release above has to come first: a sweep blocked in the engine could otherwise sit
        // out its own 60 second wait, which is as long as the time allowed here.
        EXPECT_TRUE(Servico::FinalizarModulo(60000));
        // The factory is global to the process, so it is put back before the next test; otherwise
        // this test's module would stay in use behind other forms.
        FabricaModuloAliquotasMunicipio() = fabricaAnterior_;
        CadastroTest::TearDown();
    }

    // Seeds the company, the issuing settings and two services that share one LC 116 item under
    // different spellings, "17.01" and "1701". They have to come out as one: a single grid row
    // with both descriptions, and a single query in a sweep. An empty municipality gives the form
    // nothing to query for.
    void Preparar(const std::string& municipio = "3550308") {
        PrepararBanco();
        SemearEmpresa("11.222.333/0001-81", "SP", municipio);
        auto c = TNFSeConfigDB::Empty();
        c.Config.IM = "12345";
        SemearConfig(c);
        Exec("INSERT INTO OS_SERVICOS (ID_OS_SERVICOS, C_DESCRICAO, C_TIPO, C_NFSE_ITEM_LISTA_SERVICO) "
             "VALUES (9010, 'ZZ Consultoria', 'SERVICO', '17.01')");
        Exec("INSERT INTO OS_SERVICOS (ID_OS_SERVICOS, C_DESCRICAO, C_TIPO, C_NFSE_ITEM_LISTA_SERVICO) "
             "VALUES (9011, 'ZZ Assessoria', 'SERVICO', '1701')");
    }
    // Caches one rate as an earlier query would have left it. The situation decides the filter and
    // the text of the row: "OK" shows as "Com aliquota", "SEM_ALIQUOTA" as "Sem aliquota" and
    // "ERRO" as "Erro na consulta". The municipality is fixed, so it suits tests that call
    // Preparar with its default.
    void Aliquota(const char* item, const char* codigo, const char* situacao, const char* aliquota) {
        TNFSeParamMunAliquotaDB a;
        a.Ambiente = "2";
        a.CodigoMunicipio = 3550308;
        a.CodigoServico = CodigoServicoNove(codigo);
        a.ItemLC116 = item;
        a.Situacao = situacao;
        a.Aliquota = StrToCurrInvariant(aliquota);
        a.DtIniVigencia = EncodeDate(2024, 1, 1);
        a.Mensagem = std::string("msg ") + situacao;
        a.Competencia = Today();
        // A fixed moment, like the start of validity above, so the grid's date cells can be
        // compared in full.
        a.ConsultadoEm = EncodeDateTime(2024, 3, 2, 10, 30, 0, 0);
        TNFSeParametroMunicipalRepository(&db_).GravarAliquota(a);
    }
    static QTableWidget* Grade(QWidget& f) { return Achar<QTableWidget>(f, "gridAliquotas"); }
    static std::string Celula(QWidget& f, int linha, int coluna) {
        // A cell without an item reads as empty text, so a grid with too few rows or columns fails
        // the comparison instead of dereferencing null.
        QTableWidgetItem* item = Grade(f)->item(linha, coluna);
        return item ? item->text().toStdString() : std::string();
    }
    static QComboBox* Situacao(QWidget& f) { return Achar<QComboBox>(f, "cmbSituacao"); }
    static bool Habilitado(QWidget& f, const char* nome) { return Achar<QWidget>(f, nome)->isEnabled(); }
    static std::string Cor(QWidget& f, const char* nome) {
        return Achar<QLabel>(f, nome)->styleSheet().toStdString();
    }
    static QProgressBar* Progresso(QWidget& f) { return Achar<QProgressBar>(f, "pbVarredura"); }

    // The services swept: 01.07 (no published rate) and 17.01 (2%); 07.02 only through the official
    // table.
    void PrepararVarredura() {
        Preparar();
        // Leaves the services the tests insert themselves, whose ids start at 9010, so the sweep's
        // total is known: 2 services, or 3 when the official table is included.
        Exec("DELETE FROM OS_SERVICOS WHERE ID_OS_SERVICOS < 9000");  // the starter catalogue
        Exec("INSERT INTO OS_SERVICOS (ID_OS_SERVICOS, C_DESCRICAO, C_TIPO, C_NFSE_ITEM_LISTA_SERVICO) "
             "VALUES (9012, 'ZZ Suporte', 'SERVICO', '01.07')");
        SemearCorrelacao({{"07.02", "Obras", "107029000", "Obras", "1", "0", "020101", "", "01", "Integral"}});
    }
    // Yes to the confirmation, then the sweep's start.
    void Iniciar(QWidget& f) {
        // The answer is queued before the click because the form asks its question while the click
        // is being handled.
        respostas.push_back(true);
        Clicar(f, "btnIniciarVarredura");
    }
    // Until the sweep thread has left (bounded); its last reports stay queued.
    static bool AguardarFimDaThread(int id) {
        // Polls without running the event loop, which is what leaves the last reports undelivered.
        // A test can therefore stand between the end of the thread and the moment the form hears
        // of it.
        const auto fim = Relogio::now() + std::chrono::seconds(60);
        while (Servico::VarreduraEmExecucao(id) && Relogio::now() < fim)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        // Asks once more instead of returning the loop's reason, so a thread that ended right at
        // the limit still counts as ended.
        return !Servico::VarreduraEmExecucao(id);
    }
    // Delivers the reports queued so far, as the event loop does.
    static void Entregar() { ProcessQueuedCalls(); }
    // Reads the sweep record from the database, independently of what the form shows. If none
    // exists the expectation fails and an empty record is returned, so the caller's comparisons
    // still run.
    TNFSeParamMunVarreduraDB Ultima() {
        TNFSeParamMunVarreduraDB v;
        EXPECT_TRUE(TNFSeParametroMunicipalRepository(&db_).UltimaVarredura("2", 3550308, v));
        return v;
    }
    // The suffix the form adds to the situation when it loads a finished sweep from the database.
    // A form that followed the sweep by its reports shows the situation without it.
    static std::string Periodo(const TNFSeParamMunVarreduraDB& v) {
        return " (iniciada " + FormatDateTime("dd/mm/yyyy hh:nn", v.IniciadoEm) + ", finalizada " +
               FormatDateTime("dd/mm/yyyy hh:nn", v.FinalizadoEm) + ")";
    }
    // Start (unticked), cancel and check box enabled as a sweep's following allows.
    void BotoesSeguindo(QWidget& f, bool seguindo) {
        EXPECT_EQ(Habilitado(f, "btnIniciarVarredura"), !seguindo);
        EXPECT_EQ(Habilitado(f, "chkIncluirCatalogo"), !seguindo);
        EXPECT_EQ(Habilitado(f, "btnCancelarVarredura"), seguindo);
        EXPECT_TRUE(Habilitado(f, "btnConsultarConvenio"));
    }

    std::shared_ptr<ModuloParametros> modulo;

private:
    // What SetUp found in the factory, kept for TearDown to put back.
    TNFSeFabricaModuloNFSe fabricaAnterior_;
};

// Opening without a municipality is not an error: the form explains itself in its labels and
// disables the three actions.
TEST_F(FrmAliquotasMunTest, WithoutMunicipalityTheActionsAreDisabled) {
    Preparar("");
    TFrmNFSeServicosMunicipio f;
    EXPECT_EQ(f.windowTitle().toStdString(), "Servicos do municipio (parametrizacao nacional)");
    f.show();
    ASSERT_TRUE(erros.empty()) << erros[0];
    EXPECT_EQ(Rotulo(f, "lblMunicipio"),
              "Municipio do emitente nao informado: confira a configuracao de emissao e o cadastro da Empresa.");
    for (const char* nome : {"btnIniciarVarredura", "btnCancelarVarredura", "btnConsultarConvenio"})
        EXPECT_FALSE(Habilitado(f, nome)) << nome;
    EXPECT_EQ(Rotulo(f, "lblVarrSituacao"), "Nenhuma varredura feita para este municipio.");
    EXPECT_EQ(Rotulo(f, "lblStatus"),
              "Nenhum servico consultado ainda para este municipio. Use \"Iniciar varredura\".");
    // Called directly because a click on a disabled button would not reach the handler, which has
    // to refuse by itself.
    f.btnIniciarVarreduraClick();
    ASSERT_EQ(erros.size(), 1u);
    EXPECT_EQ(erros[0], "Municipio do emitente nao informado: confira a configuracao de emissao.");
}

// One cached rate of each situation gives every filter a count of 1 and a total of 3. As at least
// one service has a rate, the form opens on "Com aliquota" and shows a single row.
TEST_F(FrmAliquotasMunTest, NeverSweptMunicipalityWithCachedRates) {
    Preparar();
    Aliquota("17.01", "170101", "OK", "2");
    Aliquota("01.07", "010701", "SEM_ALIQUOTA", "0");
    Aliquota("07.02", "070201", "ERRO", "0");
    TFrmNFSeServicosMunicipio f;
    f.show();
    ASSERT_TRUE(erros.empty()) << erros[0];
    EXPECT_EQ(Rotulo(f, "lblMunicipio"),
              "Municipio do emitente: 3550308 - ambiente de homologacao. Servico sem aliquota publicada e' rejeitado "
              "na emissao (E0312).");
    EXPECT_EQ(Rotulo(f, "lblConvenio"),
              "Convenio: nao consultado nesta sessao. Clique em \"Consultar convenio\" (consulta real ao Ambiente "
              "Nacional).");
    EXPECT_EQ(Rotulo(f, "lblVarrSituacao"), "Nenhuma varredura feita para este municipio.");
    EXPECT_EQ(Rotulo(f, "lblVarrContadores"), "");
    EXPECT_TRUE(Habilitado(f, "btnIniciarVarredura"));
    EXPECT_TRUE(Habilitado(f, "chkIncluirCatalogo"));
    EXPECT_FALSE(Habilitado(f, "btnCancelarVarredura"));
    EXPECT_TRUE(Habilitado(f, "btnConsultarConvenio"));
    EXPECT_FALSE(f.TimerAcompanhar()->isActive());

    ASSERT_EQ(Situacao(f)->count(), 4);
    EXPECT_EQ(Situacao(f)->itemText(0).toStdString(), "Com aliquota (1)");
    EXPECT_EQ(Situacao(f)->itemText(1).toStdString(), "Sem aliquota (1)");
    EXPECT_EQ(Situacao(f)->itemText(2).toStdString(), "Erros (1)");
    EXPECT_EQ(Situacao(f)->itemText(3).toStdString(), "Todos (3)");
    EXPECT_EQ(Situacao(f)->currentIndex(), 0);
    ASSERT_EQ(Grade(f)->rowCount(), 1);
    const std::vector<std::string> linha = {"17.01",
                                            "170101",
                                            "ZZ Assessoria / ZZ Consultoria",  // by description
                                            "2,00%",
                                            "Com aliquota",
                                            FormatDateTime("dd/mm/yyyy", EncodeDate(2024, 1, 1)) + " a atual",
                                            "",
                                            FormatDateTime("dd/mm/yyyy hh:nn", EncodeDateTime(2024, 3, 2, 10, 30, 0, 0)),
                                            "msg OK"};
    for (int c = 0; c < 9; ++c) EXPECT_EQ(Celula(f, 0, c), linha[static_cast<std::size_t>(c)]) << c;
    EXPECT_EQ(Rotulo(f, "lblStatus"), "1 servico(s) exibido(s) de 3 no cache.");

    Situacao(f)->setCurrentIndex(3);
    // In code order the rows are 010701, 070201 and 170101, so row 0 is the one without a rate and
    // row 1 the failed one.
    ASSERT_EQ(Grade(f)->rowCount(), 3);
    EXPECT_EQ(Celula(f, 0, 4), "Sem aliquota");  // code order
    EXPECT_EQ(Celula(f, 0, 3), "-");
    EXPECT_EQ(Celula(f, 0, 5), "-");
    EXPECT_EQ(Celula(f, 1, 4), "Erro na consulta");
    // Typed in lower case and found in "ZZ Assessoria", the first half of a merged description:
    // the search ignores case and looks inside the text.
    Digitar(f, "edtBusca", "assessoria");
    ASSERT_EQ(Grade(f)->rowCount(), 1);
    EXPECT_EQ(Celula(f, 0, 1), "170101");
    Digitar(f, "edtBusca", "");
    Clicar(f, "btnRecarregar");
    EXPECT_EQ(Situacao(f)->currentIndex(), 3);  // the chosen filter stays
    EXPECT_EQ(Grade(f)->rowCount(), 3);
}

TEST_F(FrmAliquotasMunTest, WithoutRatesTheFilterStartsOnAll) {
    Preparar();
    Aliquota("01.07", "010701", "SEM_ALIQUOTA", "0");
    TFrmNFSeServicosMunicipio f;
    f.show();
    EXPECT_EQ(Situacao(f)->currentText().toStdString(), "Todos (1)");
    EXPECT_EQ(Grade(f)->rowCount(), 1);
    EXPECT_EQ(Celula(f, 0, 4), "Sem aliquota");
}

// No answer is queued, which the fixture takes as a no. The ticked box changes the question's
// wording to the whole official table, and refusing leaves no sweep record behind.
TEST_F(FrmAliquotasMunTest, AnsweringNoStartsNoSweep) {
    Preparar();
    TFrmNFSeServicosMunicipio f;
    f.show();
    Achar<QCheckBox>(f, "chkIncluirCatalogo")->setChecked(true);
    Clicar(f, "btnIniciarVarredura");
    ASSERT_EQ(perguntas.size(), 1u);
    EXPECT_EQ(perguntas[0],
              "A varredura consulta o Sistema Nacional NFS-e (Ambiente Nacional REAL, ambiente de homologacao), com o "
              "certificado da configuracao, um servico por vez: os itens da LC 116 dos servicos cadastrados e todos "
              "os itens da tabela oficial importada (cerca de 200).\r\n\r\nPode levar alguns minutos. Voce pode "
              "fechar esta tela: a varredura continua enquanto o programa estiver aberto.\r\n\r\nIniciar a varredura "
              "do municipio 3550308?");
    EXPECT_EQ(f.IdVarredura(), 0);
    EXPECT_FALSE(f.EmExecucao());
    TNFSeParamMunVarreduraDB v;
    EXPECT_FALSE(TNFSeParametroMunicipalRepository(&db_).UltimaVarredura("2", 3550308, v));
}

TEST_F(FrmAliquotasMunTest, SweepRunningAtOpeningIsFollowedByTheTimerUntilItEnds) {
    Preparar();
    TNFSeParametroMunicipalRepository repo(&db_);
    // The lock is held from a second attachment before the record is written, so what the form
    // finds at opening is a sweep that another station has in hand. It stays held to the end of
    // the test.
    const OutraEstacaoVarrendo outra(db_, 3550308);
    ASSERT_TRUE(outra.Trava);
    const int id = repo.IniciarVarredura("2", 3550308, 40, "Consultando");
    // 10 processed, 4 with a rate and 1 error, out of the 40 given at the start: the figures that
    // the counters and the progress bar have to repeat.
    repo.AtualizarVarredura(id, kVarreduraExecutando, 10, 4, 1, "Consultando", false);
    TFrmNFSeServicosMunicipio f;
    f.show();
    ASSERT_TRUE(erros.empty()) << erros[0];
    EXPECT_EQ(f.IdVarredura(), id);
    EXPECT_TRUE(f.EmExecucao());
    EXPECT_TRUE(f.TimerAcompanhar()->isActive());
    EXPECT_EQ(f.TimerAcompanhar()->interval(), 2000);
    EXPECT_EQ(Rotulo(f, "lblVarrSituacao").rfind("Varredura em execucao - Consultando (iniciada ", 0), 0u)
        << Rotulo(f, "lblVarrSituacao");
    EXPECT_EQ(Rotulo(f, "lblVarrContadores"), "Processados: 10 de 40  |  Com aliquota: 4  |  Erros: 1");
    EXPECT_EQ(Achar<QProgressBar>(f, "pbVarredura")->maximum(), 40);
    EXPECT_EQ(Achar<QProgressBar>(f, "pbVarredura")->value(), 10);
    EXPECT_FALSE(Habilitado(f, "btnIniciarVarredura"));
    EXPECT_FALSE(Habilitado(f, "chkIncluirCatalogo"));
    EXPECT_TRUE(Habilitado(f, "btnCancelarVarredura"));

    Clicar(f, "btnCancelarVarredura");  // no thread of it in this process
    EXPECT_EQ(Rotulo(f, "lblStatus"), "A varredura nao esta em execucao neste programa.");

    f.tmrAcompanharTimer();  // still running: the timer goes on
    EXPECT_TRUE(f.TimerAcompanhar()->isActive());
    EXPECT_TRUE(f.EmExecucao());

    // Cached while the form still believes the sweep is running. It appears in the grid only after
    // the tick that sees the end, which proves that this tick reloads the rates.
    Aliquota("17.01", "170101", "OK", "2");
    repo.AtualizarVarredura(id, kVarreduraConcluida, 40, 5, 1, "Concluida", true);
    f.tmrAcompanharTimer();
    EXPECT_FALSE(f.TimerAcompanhar()->isActive());
    EXPECT_FALSE(f.EmExecucao());
    EXPECT_EQ(Rotulo(f, "lblVarrSituacao").rfind("Varredura concluida - Concluida (iniciada ", 0), 0u)
        << Rotulo(f, "lblVarrSituacao");
    EXPECT_TRUE(Habilitado(f, "btnIniciarVarredura"));
    EXPECT_FALSE(Habilitado(f, "btnCancelarVarredura"));
    EXPECT_EQ(Situacao(f)->itemText(3).toStdString(), "Todos (1)");  // the rates were reloaded
    EXPECT_EQ(Grade(f)->rowCount(), 1);
    EXPECT_EQ(Celula(f, 0, 1), "170101");
}

// Follows a sweep of two services from the click to its end, delivering the reports in two steps
// to check the form in between.
TEST_F(FrmAliquotasMunTest, StartedSweepIsFollowedByItsReportsUntilItEnds) {
    PrepararVarredura();
    TFrmNFSeServicosMunicipio f;
    f.show();
    Iniciar(f);
    ASSERT_TRUE(erros.empty()) << erros[0];
    ASSERT_EQ(perguntas.size(), 1u);
    // The line break right after "configuracao." matters: with the box unticked the sentence ends
    // there, without the official table.
    EXPECT_NE(perguntas[0].find("um servico por vez: os itens da LC 116 dos servicos cadastrados e da "
                                "configuracao.\r\n"),
              std::string::npos)
        << perguntas[0];
    const int id = f.IdVarredura();
    ASSERT_GT(id, 0);
    EXPECT_TRUE(f.EmExecucao());
    EXPECT_FALSE(f.TimerAcompanhar()->isActive());  // progress comes through the reports
    EXPECT_EQ(Rotulo(f, "lblVarrSituacao"), "Varredura em execucao - Consultando o Sistema Nacional NFS-e...");
    EXPECT_EQ(Cor(f, "lblVarrSituacao"), "color: navy;");
    // The total is still 0 because the form learns it from the first report, which has not been
    // delivered.
    EXPECT_EQ(Rotulo(f, "lblVarrContadores"), "Processados: 0 de 0  |  Com aliquota: 0  |  Erros: 0");
    EXPECT_EQ(Rotulo(f, "lblStatus"), fmt::format("Varredura #{} iniciada.", id));
    EXPECT_EQ(Cor(f, "lblStatus"), "color: navy;");
    BotoesSeguindo(f, true);

    modulo->Liberar(1);
    // Released is not yet answered: without this wait the delivery below could find the queue
    // empty and the labels unchanged.
    ASSERT_TRUE(modulo->AguardarRespondidos(1));
    Entregar();
    EXPECT_EQ(Rotulo(f, "lblVarrSituacao"), "Varredura em execucao - Consultando 01.07 (1 de 2)...");
    EXPECT_EQ(Rotulo(f, "lblVarrContadores"), "Processados: 1 de 2  |  Com aliquota: 0  |  Erros: 0");
    EXPECT_EQ(Progresso(f)->maximum(), 2);
    EXPECT_EQ(Progresso(f)->value(), 1);
    EXPECT_TRUE(f.EmExecucao());
    BotoesSeguindo(f, true);

    // The thread has ended but its last report is not delivered yet.
    modulo->Soltar();
    ASSERT_TRUE(AguardarFimDaThread(id));
    // The cancel button is still enabled, as the form has not heard of the end. The click must
    // find that no thread is running and say so, rather than promise a cancellation.
    Clicar(f, "btnCancelarVarredura");
    EXPECT_EQ(Rotulo(f, "lblStatus"), "A varredura nao esta em execucao neste programa.");
    EXPECT_EQ(Cor(f, "lblStatus"), "color: maroon;");

    Entregar();
    EXPECT_EQ(Rotulo(f, "lblVarrSituacao"), "Varredura concluida - 1 de 2 servicos com aliquota publicada.");
    EXPECT_EQ(Cor(f, "lblVarrSituacao"), "color: green;");
    EXPECT_EQ(Rotulo(f, "lblVarrContadores"), "Processados: 2 de 2  |  Com aliquota: 1  |  Erros: 0");
    EXPECT_EQ(Progresso(f)->value(), 2);
    EXPECT_FALSE(f.EmExecucao());
    EXPECT_FALSE(f.TimerAcompanhar()->isActive());
    BotoesSeguindo(f, false);
    // Two requests for three registered services: "17.01" and "1701" were merged before the sweep
    // began.
    EXPECT_EQ(modulo->Pedidos(TNFSeTipoParametroMunicipal::tpmAliquota),
              (std::vector<std::string>{"3550308/010701000", "3550308/170101000"}));
    // The rates were reloaded; the filter chosen at opening (nothing cached: all) stays.
    EXPECT_EQ(Situacao(f)->currentText().toStdString(), "Todos (2)");
    EXPECT_EQ(Situacao(f)->itemText(0).toStdString(), "Com aliquota (1)");
    ASSERT_EQ(Grade(f)->rowCount(), 2);
    EXPECT_EQ(Celula(f, 0, 1), "010701");
    EXPECT_EQ(Celula(f, 0, 4), "Sem aliquota");
    EXPECT_EQ(Celula(f, 1, 1), "170101");
    EXPECT_EQ(Celula(f, 1, 3), "2,00%");
    EXPECT_EQ(Rotulo(f, "lblStatus"), "2 servico(s) exibido(s) de 2 no cache.");
    EXPECT_TRUE(erros.empty());
}

// The ticked box adds 07.02 between 01.07 and 17.01. Which services get asked is fixed: the first
// answer's stop flag was read before the click, so 07.02 is still queried, and its own report then
// stops the sweep ahead of 17.01.
TEST_F(FrmAliquotasMunTest, CancelStopsTheSweepOnceTheServiceBeingQueriedIsDone) {
    PrepararVarredura();
    TFrmNFSeServicosMunicipio f;
    f.show();
    Achar<QCheckBox>(f, "chkIncluirCatalogo")->setChecked(true);
    Iniciar(f);
    ASSERT_TRUE(erros.empty()) << erros[0];
    const int id = f.IdVarredura();
    ASSERT_GT(id, 0);
    modulo->Liberar(1);
    ASSERT_TRUE(modulo->AguardarRespondidos(1));
    Entregar();
    EXPECT_EQ(Rotulo(f, "lblVarrContadores"), "Processados: 1 de 3  |  Com aliquota: 0  |  Erros: 0");  // 07.02 too

    Clicar(f, "btnCancelarVarredura");
    EXPECT_EQ(Rotulo(f, "lblStatus"), "Cancelando: a varredura para ao terminar o servico em consulta.");
    EXPECT_EQ(Cor(f, "lblStatus"), "color: maroon;");
    EXPECT_FALSE(Habilitado(f, "btnCancelarVarredura"));  // a second click finds it disabled
    EXPECT_FALSE(Habilitado(f, "btnIniciarVarredura"));
    EXPECT_TRUE(f.EmExecucao());

    // Everything is released, so the engine would go on to 17.01 if the cancellation did not stop
    // it.
    modulo->Soltar();
    ASSERT_TRUE(AguardarFimDaThread(id));
    Entregar();
    EXPECT_EQ(Rotulo(f, "lblVarrSituacao"),
              "Varredura interrompida - Cancelada pelo usuario: 2 de 3 servicos consultados, 0 com aliquota.");
    EXPECT_EQ(Cor(f, "lblVarrSituacao"), "color: maroon;");
    EXPECT_EQ(Rotulo(f, "lblVarrContadores"), "Processados: 2 de 3  |  Com aliquota: 0  |  Erros: 0");
    // 17.01, the one service with a rate, was not reached, hence "2 de 3" and 0 with a rate.
    EXPECT_EQ(modulo->Pedidos(TNFSeTipoParametroMunicipal::tpmAliquota),
              (std::vector<std::string>{"3550308/010701000", "3550308/070201000"}));
    EXPECT_FALSE(f.EmExecucao());
    BotoesSeguindo(f, false);
    EXPECT_EQ(Situacao(f)->currentText().toStdString(), "Todos (2)");
    EXPECT_EQ(Ultima().Situacao, kVarreduraInterrompida);
}

// The sweep belongs to the process and not to the form that started it: a report addressed to a
// destroyed form must be dropped, and a second form has to take up the same sweep from the
// database.
TEST_F(FrmAliquotasMunTest, ClosedFormGetsNoReportAndTheSweepGoesOnFollowedByTheNextForm) {
    PrepararVarredura();
    auto primeira = std::make_unique<TFrmNFSeServicosMunicipio>();
    primeira->show();
    Iniciar(*primeira);
    const int id = primeira->IdVarredura();
    ASSERT_GT(id, 0);
    modulo->Liberar(1);
    ASSERT_TRUE(modulo->AguardarRespondidos(1));
    // The second service is still held by the gate, so the sweep cannot end by itself before the
    // next form opens.
    primeira.reset();  // closed with a report of its sweep queued
    Entregar();        // reaches no form
    EXPECT_TRUE(Servico::VarreduraEmExecucao(id));

    TFrmNFSeServicosMunicipio f;
    f.show();
    ASSERT_TRUE(erros.empty()) << erros[0];
    EXPECT_EQ(f.IdVarredura(), id);
    EXPECT_TRUE(f.EmExecucao());
    EXPECT_TRUE(f.TimerAcompanhar()->isActive());
    EXPECT_EQ(f.TimerAcompanhar()->interval(), 2000);
    // The progress text comes from the database record, which the sweep updated although no form
    // was listening. The "(iniciada" part marks it as loaded and not reported.
    EXPECT_EQ(Rotulo(f, "lblVarrSituacao").rfind("Varredura em execucao - Consultando 01.07 (1 de 2)... (iniciada ", 0),
              0u)
        << Rotulo(f, "lblVarrSituacao");
    EXPECT_EQ(Rotulo(f, "lblVarrContadores"), "Processados: 1 de 2  |  Com aliquota: 0  |  Erros: 0");
    BotoesSeguindo(f, true);

    f.tmrAcompanharTimer();  // still running
    EXPECT_TRUE(f.TimerAcompanhar()->isActive());
    modulo->Soltar();
    ASSERT_TRUE(AguardarFimDaThread(id));
    Entregar();  // this form follows by the timer only
    // The thread has ended and its reports were delivered, yet this form still shows the sweep as
    // running until its next tick reads the record.
    EXPECT_TRUE(f.EmExecucao());

    f.tmrAcompanharTimer();
    const TNFSeParamMunVarreduraDB v = Ultima();
    EXPECT_EQ(v.Situacao, kVarreduraConcluida);
    EXPECT_EQ(Rotulo(f, "lblVarrSituacao"),
              "Varredura concluida - 1 de 2 servicos com aliquota publicada." + Periodo(v));
    EXPECT_EQ(Rotulo(f, "lblVarrContadores"), "Processados: 2 de 2  |  Com aliquota: 1  |  Erros: 0");
    EXPECT_FALSE(f.TimerAcompanhar()->isActive());
    EXPECT_FALSE(f.EmExecucao());
    BotoesSeguindo(f, false);
    EXPECT_EQ(Situacao(f)->currentText().toStdString(), "Todos (2)");
    EXPECT_EQ(Grade(f)->rowCount(), 2);
}

// With no registered service there is nothing to sweep. The start fails after the confirmation,
// tells the user in an error and in the status line, and leaves neither a sweep id nor a record.
TEST_F(FrmAliquotasMunTest, SweepThatCannotStartReportsWhy) {
    Preparar();
    Exec("DELETE FROM OS_SERVICOS");
    TFrmNFSeServicosMunicipio f;
    f.show();
    Iniciar(f);
    ASSERT_EQ(erros.size(), 1u);
    EXPECT_EQ(erros[0], "Nenhum servico com item da LC 116 cadastrado para consultar.");
    EXPECT_EQ(Rotulo(f, "lblStatus"), erros[0]);
    EXPECT_EQ(Cor(f, "lblStatus"), "color: red;");
    EXPECT_EQ(f.IdVarredura(), 0);
    EXPECT_FALSE(f.EmExecucao());
    BotoesSeguindo(f, false);
    EXPECT_EQ(Rotulo(f, "lblVarrSituacao"), "Nenhuma varredura feita para este municipio.");
}

TEST_F(FrmAliquotasMunTest, ConsultarConvenioAsksTheNationalSystemAndPaintsTheAnswer) {
    // One scripted answer and the label it must produce. An agreement's flags may come as 1 or as
    // "true"; an issuer flag that is absent reads "nao informado", while the MAN and RFB parts are
    // left out altogether.
    struct Caso {
        const char* nome;
        Resposta resposta;
        const char* falha;  // raised by the engine
        std::string texto;  // up to " (consultado em" for an agreement
        // Also tells the cases apart in the loop: green has a time of query after the text, maroon
        // is an answer without an agreement, and red is a failure, which is not kept for the next
        // opening.
        const char* cor;
    };
    const std::vector<Caso> casos = {
        {"every flag",
         Json(R"({"parametrosConvenio":{"aderenteAmbienteNacional":1,"aderenteEmissorNacional":0,"aderenteMAN":1,)"
              R"("situacaoEmissaoPadraoContribuintesRFB":"LIBERADA"}})"),
         "",
         "Convenio: aderente ao Ambiente Nacional: sim; ao Emissor Nacional: nao; MAN: sim; emissao padrao RFB: "
         "LIBERADA",
         "green"},
        {"flags not informed", Json(R"({"parametrosConvenio":{"aderenteAmbienteNacional":"true"}})"), "",
         "Convenio: aderente ao Ambiente Nacional: sim; ao Emissor Nacional: nao informado", "green"},
        {"no agreement",
         Json(R"({"dataHoraProcessamento":"15-01-2026 10:00:00","mensagem":"Municipio sem convenio"})", 404), "",
         "Convenio: Municipio sem convenio",
         "maroon"},
        {"failed query", Resposta::Falha("PARAM_COMUNICACAO", "Tempo esgotado"), "",
         "Convenio: nao foi possivel consultar - Tempo esgotado", "red"},
        {"engine raised", Resposta::Ok(), "sem certificado", "Convenio: nao foi possivel consultar - sem certificado",
         "red"},
    };
    Preparar();
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        ASSERT_TRUE(Servico::FinalizarModulo(60000));  // no agreement cached
        modulo->RespostaConvenio = c.resposta;
        modulo->FalhaConvenio = c.falha;
        // The recorded requests carry over from one case to the next, so each case checks for an
        // increase of exactly one.
        const std::size_t antes = modulo->Pedidos(TNFSeTipoParametroMunicipal::tpmConvenio).size();
        TFrmNFSeServicosMunicipio f;
        f.show();
        EXPECT_EQ(modulo->Pedidos(TNFSeTipoParametroMunicipal::tpmConvenio).size(), antes);  // opening: cache only
        EXPECT_EQ(Rotulo(f, "lblConvenio").rfind("Convenio: nao consultado nesta sessao.", 0), 0u);
        // Both start at the opposite of what is expected, so the checks after the click fail if
        // the hook did not run.
        bool esperaDurante = false, botaoDurante = true;
        std::string rotuloDurante;
        modulo->AoConsultarConvenio = [&] {
            // The busy box over the form while the query runs off the user-interface thread.
            esperaDurante = CaixaOcupadoVisivel(f) != nullptr;
            botaoDurante = Habilitado(f, "btnConsultarConvenio");
            rotuloDurante = Rotulo(f, "lblConvenio");
        };
        // Returns when the query is over, so the values the hook stored are complete and the label
        // has its final text.
        Clicar(f, "btnConsultarConvenio");
        EXPECT_TRUE(erros.empty()) << erros[0];
        const std::vector<std::string> pedidos = modulo->Pedidos(TNFSeTipoParametroMunicipal::tpmConvenio);
        ASSERT_EQ(pedidos.size(), antes + 1);
        EXPECT_EQ(pedidos.back(), "3550308/");
        EXPECT_TRUE(esperaDurante);
        EXPECT_FALSE(botaoDurante);
        EXPECT_EQ(rotuloDurante, "Convenio: consultando o Sistema Nacional NFS-e...");
        // A wait cursor left behind would cover the whole application, hence the check after the
        // failed cases too.
        EXPECT_EQ(QApplication::overrideCursor(), nullptr);
        EXPECT_TRUE(Habilitado(f, "btnConsultarConvenio"));
        const std::string rotulo = Rotulo(f, "lblConvenio");
        // The time of the query varies, so an agreement is compared up to it and then by its
        // closing parenthesis; the other answers carry no time and must match in full.
        if (std::string(c.cor) == "green") {
            EXPECT_EQ(rotulo.rfind(c.texto + " (consultado em ", 0), 0u) << rotulo;
            EXPECT_EQ(rotulo.back(), ')') << rotulo;
        } else {
            EXPECT_EQ(rotulo, c.texto);
        }
        EXPECT_EQ(Cor(f, "lblConvenio"), std::string("color: ") + c.cor + ";");

        // The next opening shows the agreement from the cache, without asking again; a failed
        // query is not shown again, its cause may be gone.
        TFrmNFSeServicosMunicipio outra;
        outra.show();
        if (std::string(c.cor) == "red")
            EXPECT_EQ(Rotulo(outra, "lblConvenio").rfind("Convenio: nao consultado nesta sessao.", 0), 0u);
        else
            EXPECT_EQ(Rotulo(outra, "lblConvenio"), rotulo);
        EXPECT_EQ(modulo->Pedidos(TNFSeTipoParametroMunicipal::tpmConvenio).size(), antes + 1);
        // The hook refers to locals of this iteration, while the module outlives it.
        modulo->AoConsultarConvenio = nullptr;
    }
}

// The form loses its database while following another station's sweep, and each of its two ways to
// the data has to report that in its own manner and leave the buttons usable.
TEST_F(FrmAliquotasMunTest, LostDatabaseDuringTheAgreementQueryAndTheFollowing) {
    Preparar();
    TNFSeParametroMunicipalRepository repo(&db_);
    const OutraEstacaoVarrendo outra(db_, 3550308);
    ASSERT_TRUE(outra.Trava);
    const int id = repo.IniciarVarredura("2", 3550308, 40, "Consultando");
    TFrmNFSeServicosMunicipio f;
    f.show();
    ASSERT_TRUE(f.EmExecucao());
    ASSERT_EQ(f.IdVarredura(), id);
    // Closing alone would let the form connect again from its settings; with the file removed as
    // well, the next attempt has nothing to connect with and raises the message below.
    f.Database().Connection().Close();
    ASSERT_EQ(std::remove((Pasta() + "database.ini").c_str()), 0);
    const std::string semConexao =
        "Configure a conexao do banco na tela \"Conexao com o Banco de Dados\" (menu Configuracoes) antes de "
        "continuar.";

    // A failure of an action the user asked for appears both as an error and in the status line.
    Clicar(f, "btnConsultarConvenio");
    ASSERT_EQ(erros.size(), 1u);
    EXPECT_EQ(erros[0], semConexao);
    EXPECT_EQ(Rotulo(f, "lblStatus"), semConexao);
    EXPECT_EQ(Cor(f, "lblStatus"), "color: red;");
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    EXPECT_TRUE(Habilitado(f, "btnConsultarConvenio"));

    // The tick gives up following instead of failing again every 2 seconds: the timer stops and
    // the start button comes back, although the other station still holds its lock.
    f.tmrAcompanharTimer();
    EXPECT_EQ(erros.size(), 1u);  // following failures go to the status line only
    EXPECT_EQ(Rotulo(f, "lblStatus"), "Nao foi possivel obter o andamento: " + semConexao);
    EXPECT_EQ(Cor(f, "lblStatus"), "color: red;");
    EXPECT_FALSE(f.EmExecucao());
    EXPECT_FALSE(f.TimerAcompanhar()->isActive());
    BotoesSeguindo(f, false);
}

}  // namespace
}  // namespace talvane
