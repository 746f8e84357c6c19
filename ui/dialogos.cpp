#include "ui/dialogos.h"

#include <QFileDialog>
#include <QMessageBox>
#include <QString>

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

}  // namespace

TDialogos TDialogos::Padrao() {
    TDialogos d;
    d.Informacao = [](QWidget* pai, const std::string& texto) {
        QMessageBox::information(pai, TituloPrograma(), TextoTela(texto), QMessageBox::Ok);
    };
    d.Erro = [](QWidget* pai, const std::string& texto) {
        QMessageBox::critical(pai, TituloPrograma(), TextoTela(texto), QMessageBox::Ok);
    };
    d.ErroSimNao = [](QWidget* pai, const std::string& texto) {
        return QMessageBox::critical(pai, TituloPrograma(), TextoTela(texto),
                                     QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes) == QMessageBox::Yes;
    };
    d.AbrirArquivo = [](QWidget* pai, const std::string& arquivoAtual) {
        return QFileDialog::getOpenFileName(pai, QString(), QString::fromStdString(arquivoAtual)).toStdString();
    };
    d.ExecutarDialogoArquivo = [](QFileDialog* dialogo) {
        if (dialogo->exec() != QDialog::Accepted || dialogo->selectedFiles().isEmpty()) return std::string();
        return dialogo->selectedFiles().first().toStdString();
    };
    return d;
}

TDialogos& Dialogos() {
    static TDialogos dialogos = TDialogos::Padrao();
    return dialogos;
}

TDialogosTemporarios::TDialogosTemporarios(TDialogos dialogos) : anterior_(std::move(Dialogos())) {
    Dialogos() = std::move(dialogos);
}

TDialogosTemporarios::~TDialogosTemporarios() { Dialogos() = std::move(anterior_); }

void MostrarInformacao(QWidget* pai, const std::string& texto) { Dialogos().Informacao(pai, texto); }
void MostrarErro(QWidget* pai, const std::string& texto) { Dialogos().Erro(pai, texto); }
bool PerguntarErroSimNao(QWidget* pai, const std::string& texto) { return Dialogos().ErroSimNao(pai, texto); }
std::string EscolherArquivo(QFileDialog* dialogo) { return Dialogos().ExecutarDialogoArquivo(dialogo); }

void MostrarErroPadrao(QWidget* pai, std::exception_ptr erro) {
    try {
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
        MostrarErroPadrao(pai, std::current_exception());
    }
}

}  // namespace talvane
