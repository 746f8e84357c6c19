/*
 * Keeps one process-wide set of dialog functions, filled at first with Qt's own boxes and pickers,
 * and routes the free functions through it. They look up Dialogos() at the moment of the call, so
 * a set installed by TDialogosTemporarios takes effect at once for callers that know nothing of
 * it. The two error helpers at the end turn an exception into a message by the same path, so a
 * replaced set receives those too. A replacement must fill the functions its callers reach; only
 * ErroDetalhado is tested before use.
 */
#include "ui/dialogos.h"

#include <QAbstractItemView>
#include <QCompleter>
#include <QDesktopServices>
#include <QEvent>
#include <QFileDialog>
#include <QInputDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QString>
#include <QTimer>
#include <QUrl>

#include <utility>

namespace talvane {

namespace {

// The messages use CR LF as the line break; Qt's labels want a bare LF.
QString TextoTela(const std::string& texto) {
    QString s = QString::fromStdString(texto);
    s.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    return s;
}

QString TituloPrograma() { return QStringLiteral("Modulo Talvane"); }

// The file name's completer opens its list again when the folder it waited for has loaded, also
// after Enter closed the dialog: the list would stay over the form until a click. It opens only
// while its dialog shows, and closes with it.
class TListaDoNomeComODialogo : public QObject {
public:
    // As a child of the dialog the filter is destroyed along with it. The object name is what
    // ExecutarDialogoArquivo finds it by.
    explicit TListaDoNomeComODialogo(QFileDialog* dialogo) : QObject(dialogo), FDialogo(dialogo) {
        setObjectName(QStringLiteral("listaDoNomeComODialogo"));
    }
    // After the dialog closed (its completer exists by then).
    void Fechar() {
        // Hides a list that is open now and leaves the filter on each popup to catch one that
        // opens later.
        for (QCompleter* c : FDialogo->findChildren<QCompleter*>()) {
            c->popup()->installEventFilter(this);  // once: a filter installed again replaces itself
            if (c->popup()->isVisible()) c->popup()->hide();
        }
    }

protected:
    bool eventFilter(QObject* alvo, QEvent* evento) override {
        // Qt sends Show before the widget is on screen, so hiding it right here would be undone by
        // the show in progress; the zero timer hides it on a later turn of the event loop. With
        // the list as the timer's context, a list destroyed meanwhile cancels the call.
        if (evento->type() == QEvent::Show && !FDialogo->isVisible())
            if (auto* lista = qobject_cast<QWidget*>(alvo)) QTimer::singleShot(0, lista, &QWidget::hide);
        return false;
    }

private:
    QFileDialog* FDialogo;
};

QMessageBox::StandardButton Botao(TBotaoPadrao padrao) {
    switch (padrao) {
        case TBotaoPadrao::Sim: return QMessageBox::Yes;
        case TBotaoPadrao::Nao: return QMessageBox::No;
        case TBotaoPadrao::Nenhum: break;
    }
    return QMessageBox::NoButton;
}

// Qt's text prompt prefilled with `valor`; false when cancelled.
bool LerTexto(QWidget* pai, const std::string& titulo, const std::string& rotulo, std::string& valor) {
    bool ok = false;
    const QString lido = QInputDialog::getText(pai, QString::fromStdString(titulo), QString::fromStdString(rotulo),
                                               QLineEdit::Normal, QString::fromStdString(valor), &ok);
    // `valor` changes only on OK, so an accepted empty text stays distinct from a cancel: the
    // first gives true and "", the second gives false and the old text.
    if (ok) valor = lido.toStdString();
    return ok;
}

}  // namespace

TDialogos TDialogos::Padrao() {
    TDialogos d;
    d.Informacao = [](QWidget* pai, const std::string& texto) {
        QMessageBox::information(pai, TituloPrograma(), TextoTela(texto), QMessageBox::Ok);
    };
    d.Erro = [](QWidget* pai, const std::string& texto) {
        QMessageBox::critical(pai, TituloPrograma(), TextoTela(texto), QMessageBox::Ok);
    };
    d.ErroDetalhado = [](QWidget* pai, const std::string& texto, const std::string& detalhe) {
        QMessageBox caixa(QMessageBox::Critical, TituloPrograma(), TextoTela(texto), QMessageBox::Ok, pai);
        caixa.setObjectName(QStringLiteral("msgErroDetalhado"));
        if (!detalhe.empty()) caixa.setDetailedText(TextoTela(detalhe));
        caixa.exec();
    };
    d.ErroSimNao = [](QWidget* pai, const std::string& texto) {
        return QMessageBox::critical(pai, TituloPrograma(), TextoTela(texto),
                                     QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes) == QMessageBox::Yes;
    };
    d.Aviso = [](QWidget* pai, const std::string& texto) {
        QMessageBox::warning(pai, TituloPrograma(), TextoTela(texto), QMessageBox::Ok);
    };
    d.SimNao = [](QWidget* pai, const std::string& texto, TBotaoPadrao padrao) {
        return QMessageBox::question(pai, TituloPrograma(), TextoTela(texto), QMessageBox::Yes | QMessageBox::No,
                                     Botao(padrao)) == QMessageBox::Yes;
    };
    d.PerguntarTexto = &LerTexto;
    d.PedirTexto = [](QWidget* pai, const std::string& titulo, const std::string& rotulo, const std::string& padrao) {
        // LerTexto writes into this copy. With "A" as the default, clearing the field and pressing
        // OK returns "", while cancelling returns "A".
        std::string valor = padrao;
        return LerTexto(pai, titulo, rotulo, valor) ? valor : padrao;
    };
    d.AbrirArquivo = [](QWidget* pai, const std::string& arquivoAtual) {
        return QFileDialog::getOpenFileName(pai, QString(), QString::fromStdString(arquivoAtual)).toStdString();
    };
    d.ExecutarDialogoArquivo = [](QFileDialog* dialogo) {
        // A dialog run a second time gets the helper from its first run, so filters do not pile
        // up. The class declares no Q_OBJECT, so the name does the matching and must belong to
        // this helper alone among the dialog's direct children.
        auto* lista = dialogo->findChild<TListaDoNomeComODialogo*>(QStringLiteral("listaDoNomeComODialogo"),
                                                                   Qt::FindDirectChildrenOnly);
        if (!lista) lista = new TListaDoNomeComODialogo(dialogo);
        const int resultado = dialogo->exec();
        // Comes before the result is examined, so the list goes away after a cancel as well as
        // after a choice.
        lista->Fechar();
        // A dialog that allows several files still yields only the first one.
        if (resultado != QDialog::Accepted || dialogo->selectedFiles().isEmpty()) return std::string();
        return dialogo->selectedFiles().first().toStdString();
    };
    d.EscolherPasta = [](QWidget* pai, const std::string& titulo, const std::string& pastaAtual) {
        return QFileDialog::getExistingDirectory(pai, QString::fromStdString(titulo),
                                                 QString::fromStdString(pastaAtual))
            .toStdString();
    };
    d.AbrirNoSistema = [](const std::string& caminho) {
        return QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(caminho)));
    };
    return d;
}

TDialogos& Dialogos() {
    static TDialogos dialogos = TDialogos::Padrao();
    return dialogos;
}

// anterior_ takes the current set before the body installs the new one; in the other order the old
// set would be lost. Each object puts back what it found, so nested replacements must end in
// reverse order, as local objects do.
TDialogosTemporarios::TDialogosTemporarios(TDialogos dialogos) : anterior_(std::move(Dialogos())) {
    Dialogos() = std::move(dialogos);
}

TDialogosTemporarios::~TDialogosTemporarios() { Dialogos() = std::move(anterior_); }

void MostrarInformacao(QWidget* pai, const std::string& texto) { Dialogos().Informacao(pai, texto); }
void MostrarErro(QWidget* pai, const std::string& texto) { Dialogos().Erro(pai, texto); }
void MostrarErroDetalhado(QWidget* pai, const std::string& texto, const std::string& detalhe) {
    // A set without ErroDetalhado still shows `texto`, and `detalhe` is dropped. Calling an empty
    // std::function would throw std::bad_function_call instead.
    if (Dialogos().ErroDetalhado)
        Dialogos().ErroDetalhado(pai, texto, detalhe);
    else
        Dialogos().Erro(pai, texto);
}
bool PerguntarErroSimNao(QWidget* pai, const std::string& texto) { return Dialogos().ErroSimNao(pai, texto); }
std::string EscolherArquivo(QFileDialog* dialogo) { return Dialogos().ExecutarDialogoArquivo(dialogo); }
void MostrarAviso(QWidget* pai, const std::string& texto) { Dialogos().Aviso(pai, texto); }
bool PerguntarSimNao(QWidget* pai, const std::string& texto, TBotaoPadrao padrao) {
    return Dialogos().SimNao(pai, texto, padrao);
}
bool Confirmar(QWidget* pai, const std::string& texto) { return PerguntarSimNao(pai, texto, TBotaoPadrao::Nao); }
std::string EscolherPasta(QWidget* pai, const std::string& titulo, const std::string& pastaAtual) {
    return Dialogos().EscolherPasta(pai, titulo, pastaAtual);
}

void MostrarErroPadrao(QWidget* pai, std::exception_ptr erro) {
    try {
        // An exception_ptr cannot be inspected directly, so it is thrown again to let the catch
        // clauses sort it by type; it must not be null. A std::runtime_error("x") shows "x", a
        // thrown int shows the fixed text.
        std::rethrow_exception(std::move(erro));
    } catch (const std::exception& e) {
        MostrarErro(pai, e.what());
    } catch (...) {
        MostrarErro(pai, "Erro desconhecido.");
    }
}

void ExecutarTratado(QWidget* pai, const std::function<void()>& acao) {
    try {
        acao();
    } catch (...) {
        // Inside a catch block current_exception() is not null, as MostrarErroPadrao requires.
        // What `acao` did before it threw is not undone.
        MostrarErroPadrao(pai, std::current_exception());
    }
}

}  // namespace talvane
