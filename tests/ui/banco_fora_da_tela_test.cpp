// The forms' database work runs off the user-interface thread. Every test of this program is also
// a check of it: a form's connection used on the user-interface thread fails the test it happened
// in, naming what it was doing.
#include <QDialog>
#include <QMetaObject>
#include <QProgressDialog>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app/data/database.h"
#include "app/data/db_connection.h"
#include "app/data/db_query.h"
#include "tests/ui/banco_lento.h"
#include "tests/ui/ui_fixture.h"
#include "ui/tela_utils.h"
#include "ui/trabalho_fundo.h"

namespace talvane {
namespace {

// One failure per statement and test: a list that fetches many rows reports once.
class TVigiaDaThreadPrincipal : public ::testing::EmptyTestEventListener {
public:
    static TVigiaDaThreadPrincipal& Instancia() {
        static auto* vigia = new TVigiaDaThreadPrincipal;
        return *vigia;
    }
    void Registrar(const std::string& oQue) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (!vistos_.insert(oQue).second) return;
        }
        ADD_FAILURE() << "A form's database connection was used on the user-interface thread (the window waits "
                         "for the database server meanwhile): "
                      << oQue;
    }
    void OnTestStart(const ::testing::TestInfo&) override {
        std::lock_guard<std::mutex> lock(mutex_);
        vistos_.clear();
    }
    // The forms closed by the test let their connections go in the background: done before the next.
    void OnTestEnd(const ::testing::TestInfo&) override {
        (void)DbConnection::AguardarDesligamentos(std::chrono::minutes(2));
    }

private:
    std::mutex mutex_;
    std::set<std::string> vistos_;
};

const bool kVigiaInstalada = [] {
    ::testing::UnitTest::GetInstance()->listeners().Append(&TVigiaDaThreadPrincipal::Instancia());
    DbConnection::SetObservadorThreadPrincipal(
        [](const std::string& oQue) { TVigiaDaThreadPrincipal::Instancia().Registrar(oQue); });
    return true;
}();

class BancoForaDaTela : public testing_ui::PastaExecutavelTemporaria {
protected:
    void SetUp() override {
        PastaExecutavelTemporaria::SetUp();
        DbConnection semente;
        AbrirBancoDoTeste(semente);
        semente.Close();
    }
};

int ContarOrdens(TNFSeDatabase& db) {
    GarantirConexao(db);
    auto q = db.NewQuery();
    q->SetSQL("SELECT COUNT(*) AS N FROM OS_CABECALHO");
    q->Open();
    return static_cast<int>(q->Field("N").AsInteger());
}

TEST_F(BancoForaDaTela, AFormsConnectionUsedOnTheUserInterfaceThreadIsReported) {
    std::vector<std::string> vistos;
    DbConnection::SetObservadorThreadPrincipal([&](const std::string& oQue) { vistos.push_back(oQue); });
    auto db = NovoBancoDaTela();
    ContarOrdens(*db);
    DbConnection::SetObservadorThreadPrincipal(
        [](const std::string& oQue) { TVigiaDaThreadPrincipal::Instancia().Registrar(oQue); });
    ASSERT_FALSE(vistos.empty());
    EXPECT_EQ(vistos.front(), "(conexao com o banco de dados)");
    EXPECT_NE(std::find(vistos.begin(), vistos.end(), "SELECT COUNT(*) AS N FROM OS_CABECALHO"), vistos.end());

    // The same work through the runner is not reported (the program's check would fail this test).
    QDialog form;
    EXPECT_EQ(ExecutarNoBanco(&form, "Contando...", [&] { return ContarOrdens(*db); }), 0);
}

TEST_F(BancoForaDaTela, ASlowServerLeavesTheWindowRunningAndShowsTheBusyBoxLate) {
    QDialog form;
    form.show();
    auto db = NovoBancoDaTela();
    testing_ui::TBancoLento lento;
    lento.Armar();
    // The user-interface thread's timer releases the database once it has seen the box: were that
    // thread waiting for the database, nothing would release it.
    int voltas = 0, voltasComOBancoRetido = 0;
    bool caixaViu = false;
    QTimer sonda;
    QObject::connect(&sonda, &QTimer::timeout, &sonda, [&] {
        ++voltas;
        if (lento.Retendo()) ++voltasComOBancoRetido;
        auto* caixa = form.findChild<QProgressDialog*>(QStringLiteral("dlgOcupado"));
        if (caixa && caixa->isVisible() && caixa->labelText() == QStringLiteral("Buscando as ordens...")) {
            caixaViu = true;
            sonda.stop();
            lento.Liberar();
        }
    });
    sonda.start(10);
    const auto antes = std::chrono::steady_clock::now();
    const int n = ExecutarNoBanco(&form, "Buscando as ordens...", [&] { return ContarOrdens(*db); });
    EXPECT_EQ(n, 0);
    EXPECT_TRUE(caixaViu);
    EXPECT_GT(voltasComOBancoRetido, 0);
    // The box waited its moment before showing.
    EXPECT_GE(std::chrono::steady_clock::now() - antes, kAtrasoCaixaBanco);
    // The box went with its work.
    EXPECT_EQ(form.findChild<QProgressDialog*>(QStringLiteral("dlgOcupado")), nullptr);
}

TEST_F(BancoForaDaTela, AQuickLookUpShowsNoBoxAndWhatItRaisesReachesTheCaller) {
    QDialog form;
    form.show();
    bool caixaViu = false;
    QTimer sonda;
    QObject::connect(&sonda, &QTimer::timeout, &sonda, [&] {
        auto* caixa = form.findChild<QProgressDialog*>(QStringLiteral("dlgOcupado"));
        caixaViu = caixaViu || (caixa && caixa->isVisible());
    });
    sonda.start(1);
    std::thread::id fio;
    EXPECT_EQ(ExecutarNoBanco(&form, "Lendo...", [&] {
                  fio = std::this_thread::get_id();
                  return 7;
              }),
              7);
    EXPECT_NE(fio, std::this_thread::get_id());
    EXPECT_FALSE(caixaViu);
    try {
        ExecutarNoBanco(&form, "Gravando...", []() -> int { throw std::runtime_error("banco fora do ar"); });
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "banco fora do ar");
    }
}

TEST_F(BancoForaDaTela, AFormGoingAwayLetsItsConnectionGoWithoutWaitingForTheServer) {
    QDialog form;
    auto db = NovoBancoDaTela();
    ASSERT_EQ(ExecutarNoBanco(&form, "Contando...", [&] { return ContarOrdens(*db); }), 0);
    std::mutex m;
    std::condition_variable cv;
    bool solto = false, chegou = false;
    DbConnection::SetAntesDeDesligarEmFundo([&] {
        std::unique_lock<std::mutex> lock(m);
        chegou = true;
        cv.notify_all();
        cv.wait_for(lock, std::chrono::minutes(2), [&] { return solto; });
    });
    db.reset();  // the form's destructor: returns while the server has not answered
    {
        std::unique_lock<std::mutex> lock(m);
        EXPECT_TRUE(cv.wait_for(lock, std::chrono::minutes(1), [&] { return chegou; }));
    }
    EXPECT_FALSE(DbConnection::AguardarDesligamentos(std::chrono::milliseconds(0)));
    {
        std::lock_guard<std::mutex> lock(m);
        solto = true;
        cv.notify_all();
    }
    EXPECT_TRUE(DbConnection::AguardarDesligamentos(std::chrono::minutes(1)));
    DbConnection::SetAntesDeDesligarEmFundo({});
}

// A timer's database work that starts while another work's loop runs waits for it: the form's
// connection is never used by two threads at once. The first work holds its turn before the second
// is started, and leaves only once the second has been seen waiting (or, were the two allowed at
// once, inside): the order is forced by the works themselves, the time-outs only end a broken run.
TEST_F(BancoForaDaTela, WorksStartedDuringAnotherWorkRunOneAtATime) {
    QDialog form;
    form.show();
    std::mutex m;
    std::condition_variable mudou;
    std::vector<std::string> passos;
    bool segundoEsperou = false, segundoTerminou = false;
    int dentro = 0, maximo = 0;
    std::thread::id fioQueEsperou, fioDoSegundo;
    auto passo = [&](const char* qual, int entra) {
        std::lock_guard<std::mutex> lock(m);
        passos.push_back(qual);
        dentro += entra;
        maximo = std::max(maximo, dentro);
        mudou.notify_all();
    };
    SetAoEsperarAVez([&] {
        std::lock_guard<std::mutex> lock(m);
        segundoEsperou = true;
        fioQueEsperou = std::this_thread::get_id();
        passos.push_back("2 espera");
        mudou.notify_all();
    });
    struct TDesligarGancho {
        ~TDesligarGancho() { SetAoEsperarAVez({}); }
    } desligar;
    ExecutarNoBanco(&form, "Buscando...", [&] {
        passo("1 entra", +1);
        // Run by the user-interface thread's loop, as a timer's work would be, while this one holds its turn.
        QMetaObject::invokeMethod(
            &form,
            [&] {
                ExecutarNoBanco(&form, "Atualizando...", [&] {
                    fioDoSegundo = std::this_thread::get_id();
                    passo("2 entra", +1);
                    passo("2 sai", -1);
                });
                segundoTerminou = true;
            },
            Qt::QueuedConnection);
        std::unique_lock<std::mutex> lock(m);
        EXPECT_TRUE(mudou.wait_for(lock, std::chrono::minutes(3), [&] { return segundoEsperou || maximo > 1; }));
        passos.push_back("1 sai");
        --dentro;
    });
    // The second work was started from this loop, so it has ended when the first's call returns.
    EXPECT_TRUE(segundoTerminou);
    EXPECT_EQ(maximo, 1);
    EXPECT_EQ(passos, (std::vector<std::string>{"1 entra", "2 espera", "1 sai", "2 entra", "2 sai"}));
    EXPECT_EQ(fioQueEsperou, fioDoSegundo);
}

}  // namespace
}  // namespace talvane
