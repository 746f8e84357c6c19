/*
 * Holds a second process-wide set of dialog functions, apart from the one behind Dialogos():
 * replacing either leaves the other as it is. DialogosCadastro() fills it with Qt's boxes and
 * folder picker on first use, and TDialogosCadastroTemporarios swaps it out and later puts the
 * earlier set back.
 */
#include "ui/dialogos_cadastro.h"

#include <QFileDialog>
#include <QMessageBox>
#include <QString>

#include <utility>

namespace talvane {

namespace {

QString TextoTela(const std::string& texto) {
    QString s = QString::fromStdString(texto);
    // "a\r\nb" becomes "a\nb"; a lone LF stays as it is.
    s.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    return s;
}

QString TituloPrograma() { return QStringLiteral("Modulo Talvane"); }

}  // namespace

TDialogosCadastro TDialogosCadastro::Padrao() {
    TDialogosCadastro d;
    d.Aviso = [](QWidget* pai, const std::string& texto) {
        QMessageBox::warning(pai, TituloPrograma(), TextoTela(texto), QMessageBox::Ok);
    };
    d.Confirmar = [](QWidget* pai, const std::string& texto) {
        // Only the Yes button gives true, so dismissing the box counts as a refusal.
        return QMessageBox::question(pai, TituloPrograma(), TextoTela(texto), QMessageBox::Yes | QMessageBox::No,
                                     QMessageBox::No) == QMessageBox::Yes;
    };
    d.EscolherPasta = [](QWidget* pai, const std::string& titulo, const std::string& pastaAtual) {
        return QFileDialog::getExistingDirectory(pai, QString::fromStdString(titulo),
                                                 QString::fromStdString(pastaAtual))
            .toStdString();
    };
    return d;
}

TDialogosCadastro& DialogosCadastro() {
    static TDialogosCadastro dialogos = TDialogosCadastro::Padrao();
    return dialogos;
}

// The current set moves into anterior_ before the replacement takes its place. Between the two
// steps the shared set holds moved-from functions, so nothing may call it there.
TDialogosCadastroTemporarios::TDialogosCadastroTemporarios(TDialogosCadastro dialogos)
    : anterior_(std::move(DialogosCadastro())) {
    DialogosCadastro() = std::move(dialogos);
}

TDialogosCadastroTemporarios::~TDialogosCadastroTemporarios() { DialogosCadastro() = std::move(anterior_); }

void MostrarAviso(QWidget* pai, const std::string& texto) { DialogosCadastro().Aviso(pai, texto); }
bool Confirmar(QWidget* pai, const std::string& texto) { return DialogosCadastro().Confirmar(pai, texto); }
std::string EscolherPasta(QWidget* pai, const std::string& titulo, const std::string& pastaAtual) {
    return DialogosCadastro().EscolherPasta(pai, titulo, pastaAtual);
}

}  // namespace talvane
