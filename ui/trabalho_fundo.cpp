#include "ui/trabalho_fundo.h"

#include <QCloseEvent>
#include <QEventLoop>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QProgressDialog>
#include <QWidget>

#include <QThread>
#include <QTimer>

#include <mutex>
#include <thread>

#include "app/services/situacao_nfse.h"
#include "platform/text.h"
#include "ui/barra_ocupado.h"

namespace talvane {

namespace {

// The busy box: it cannot be dismissed while the work runs. Its bar keeps the frames of its
// animation (a box may wait seconds for a server).
class TCaixaOcupado : public QProgressDialog {
public:
    explicit TCaixaOcupado(QWidget* pai) : QProgressDialog(pai) { setBar(new TBarraOcupado(this)); }
    void reject() override {}

protected:
    void closeEvent(QCloseEvent* e) override { e->ignore(); }
};

// Held by the worker for the whole work: a form's connection is never used by two threads at once,
// also when a timer's work starts while another work's loop runs.
std::mutex& TrabalhoDaVez() {
    static std::mutex m;
    return m;
}

// Tests' hook for a work that finds another running; read only then.
std::mutex& AoEsperarAVezMutex() {
    static std::mutex m;
    return m;
}
std::shared_ptr<const std::function<void()>>& AoEsperarAVez() {
    static std::shared_ptr<const std::function<void()>> g;
    return g;
}

std::string Detalhe(const std::string& codigo, const std::string& mensagem) {
    const std::string m = Trim(mensagem);
    const std::string c = Trim(codigo);
    if (c.empty()) return m;
    return m.empty() ? "Codigo: " + c : m + "\n\nCodigo: " + c;
}

}  // namespace

struct TTrabalhoEmFundo::TEstado {
    QPointer<QWidget> Form;
    bool SobreForm = false;  // made for a form (modal over it), not over the whole application
    QObject Contexto;  // receives the calls posted by the worker, on the user-interface thread
    QPointer<TCaixaOcupado> Caixa;
    QString Etapa;  // the step the box shows, also before it is made
    std::chrono::milliseconds AtrasoCaixa{0};

    // Made when it is to show: most works end before their delay, and a box never shown costs
    // nothing (the first one of the process would load the fonts of its texts).
    TCaixaOcupado* CaixaMostrada() {
        if (Caixa) return Caixa;
        if (SobreForm && !Form) return nullptr;  // the form is gone: no box over it
        auto* caixa = new TCaixaOcupado(Form);
        caixa->setObjectName(QStringLiteral("dlgOcupado"));
        caixa->setWindowTitle(QStringLiteral("Aguarde"));
        caixa->setCancelButton(nullptr);
        caixa->setRange(0, 0);  // busy, no percentage
        caixa->setMinimumDuration(0);
        caixa->setAutoClose(false);
        caixa->setAutoReset(false);
        caixa->setWindowModality(SobreForm ? Qt::WindowModal : Qt::ApplicationModal);
        caixa->setLabelText(Etapa);
        caixa->setMinimumWidth(360);
        // A progress dialog arms a timer of its own at construction that shows it a few seconds
        // later (its minimum duration); reset() stops it. The box shows only when Rodar shows it.
        caixa->reset();
        caixa->hide();
        Caixa = caixa;
        return caixa;
    }
};

TTrabalhoEmFundo::TTrabalhoEmFundo(QWidget* form, const std::string& etapa, std::chrono::milliseconds atrasoCaixa)
    : FEstado(std::make_shared<TEstado>()) {
    FEstado->Form = form;
    FEstado->SobreForm = form != nullptr;
    FEstado->AtrasoCaixa = atrasoCaixa;
    FEstado->Etapa = QString::fromStdString(etapa);
}

TTrabalhoEmFundo::~TTrabalhoEmFundo() {
    // Deleted here, not later: a deferred deletion waits for the event loop the work was started
    // from, and a form's first load runs before the form's own loop, which would meanwhile hold a
    // box whose work is over.
    if (FEstado->Caixa) {
        FEstado->Caixa->hide();
        delete FEstado->Caixa.data();
    }
}

void TTrabalhoEmFundo::Etapa(const std::string& texto) {
    std::shared_ptr<TEstado> estado = FEstado;
    NaTela([estado, texto] {
        estado->Etapa = QString::fromStdString(texto);
        if (estado->Caixa) estado->Caixa->setLabelText(estado->Etapa);
    });
}

void TTrabalhoEmFundo::NaTela(std::function<void()> acao) {
    if (FEstado->Contexto.thread() == QThread::currentThread()) {
        acao();
        return;
    }
    QMetaObject::invokeMethod(&FEstado->Contexto, std::move(acao), Qt::QueuedConnection);
}

void TTrabalhoEmFundo::Rodar(const std::function<void()>& trabalho) {
    auto mostrar = [estado = FEstado.get()] {
        if (TCaixaOcupado* caixa = estado->CaixaMostrada()) {
            caixa->show();
            caixa->raise();
        }
    };
    QTimer atraso;
    if (FEstado->AtrasoCaixa.count() > 0) {
        atraso.setSingleShot(true);
        QObject::connect(&atraso, &QTimer::timeout, &FEstado->Contexto, mostrar);
        atraso.start(FEstado->AtrasoCaixa);
    } else {
        mostrar();
    }
    QEventLoop laco;
    std::exception_ptr erro;
    std::thread trabalhador([&] {
        try {
            std::unique_lock<std::mutex> vez(TrabalhoDaVez(), std::try_to_lock);
            if (!vez.owns_lock()) {
                std::shared_ptr<const std::function<void()>> gancho;
                {
                    std::lock_guard<std::mutex> lock(AoEsperarAVezMutex());
                    gancho = AoEsperarAVez();
                }
                if (gancho) (*gancho)();
                vez.lock();
            }
            trabalho();
        } catch (...) {
            erro = std::current_exception();
        }
        // Posted after every call the work posted, so those have run when the loop ends.
        QMetaObject::invokeMethod(&FEstado->Contexto, [&laco] { laco.quit(); }, Qt::QueuedConnection);
    });
    // A box that shows late leaves the form open to input meanwhile: a click or key then waits for
    // the work to end. A box shown at once is modal over the form.
    laco.exec(FEstado->AtrasoCaixa.count() > 0 ? QEventLoop::ExcludeUserInputEvents : QEventLoop::AllEvents);
    trabalhador.join();
    atraso.stop();
    if (FEstado->Caixa) FEstado->Caixa->hide();
    if (erro) std::rethrow_exception(erro);
}

void SetAoEsperarAVez(std::function<void()> gancho) {
    auto novo = gancho ? std::make_shared<const std::function<void()>>(std::move(gancho)) : nullptr;
    std::lock_guard<std::mutex> lock(AoEsperarAVezMutex());
    AoEsperarAVez() = std::move(novo);
}

TFalhaExplicada ExplicarFalhaEmissao(const TNFSeResultadoEmissao& r) {
    TFalhaExplicada f;
    f.Detalhe = Detalhe(r.CodigoErro, r.Mensagem);
    f.Texto = FraseDaEmissao(r);
    return f;
}

TFalhaExplicada ExplicarCancelamento(const TNFSeResultadoCancelamento& r) {
    TFalhaExplicada f;
    f.Detalhe = Detalhe(r.CodigoErro, r.Mensagem);
    f.Texto = FraseDoCancelamento(r);
    return f;
}

}  // namespace talvane
