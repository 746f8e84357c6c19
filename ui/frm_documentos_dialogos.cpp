/*
 * Wraps Qt's message boxes, text prompts and the desktop's file opening in a set of functions that
 * can be replaced. Callers reach one shared set through DialogosDocumentos(); the temporary class
 * swaps it in its constructor and puts the previous set back in its destructor, so nested
 * replacements must end in reverse order.
 */
#include "ui/frm_documentos_dialogos.h"

#include <QDesktopServices>
#include <QInputDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QString>
#include <QUrl>

#include <utility>

namespace talvane {

namespace {

QString TextoTela(const std::string& texto) {
    QString s = QString::fromStdString(texto);
    s.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    return s;
}

QString TituloPrograma() { return QStringLiteral("Modulo Talvane"); }

}  // namespace

TDialogosDocumentos TDialogosDocumentos::Padrao() {
    TDialogosDocumentos d;
    d.Aviso = [](QWidget* pai, const std::string& texto) {
        QMessageBox::warning(pai, TituloPrograma(), TextoTela(texto), QMessageBox::Ok);
    };
    d.ConfirmarSimNao = [](QWidget* pai, const std::string& texto) {
        // An answer other than Yes, such as Escape, gives false.
        return QMessageBox::question(pai, TituloPrograma(), TextoTela(texto), QMessageBox::Yes | QMessageBox::No,
                                     QMessageBox::NoButton) == QMessageBox::Yes;
    };
    d.PerguntarTexto = [](QWidget* pai, const std::string& titulo, const std::string& rotulo, std::string& valor) {
        bool ok = false;
        const QString lido = QInputDialog::getText(pai, QString::fromStdString(titulo), QString::fromStdString(rotulo),
                                                   QLineEdit::Normal, QString::fromStdString(valor), &ok);
        // On cancel `valor` keeps the text it came with.
        if (ok) valor = lido.toStdString();
        return ok;
    };
    d.PedirTexto = [](QWidget* pai, const std::string& titulo, const std::string& rotulo, const std::string& padrao) {
        bool ok = false;
        const QString lido = QInputDialog::getText(pai, QString::fromStdString(titulo), QString::fromStdString(rotulo),
                                                   QLineEdit::Normal, QString::fromStdString(padrao), &ok);
        // Qt gives an empty string on cancel, so the default is chosen by `ok`; an accepted empty
        // text stays empty.
        return ok ? lido.toStdString() : padrao;
    };
    d.AbrirNoSistema = [](const std::string& caminho) {
        return QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(caminho)));
    };
    return d;
}

TDialogosDocumentos& DialogosDocumentos() {
    static TDialogosDocumentos dialogos = TDialogosDocumentos::Padrao();
    return dialogos;
}

TDialogosDocumentosTemporarios::TDialogosDocumentosTemporarios(TDialogosDocumentos dialogos)
    : anterior_(std::move(DialogosDocumentos())) {
    // The member took the old set above; installing the new one first would lose it.
    DialogosDocumentos() = std::move(dialogos);
}

TDialogosDocumentosTemporarios::~TDialogosDocumentosTemporarios() { DialogosDocumentos() = std::move(anterior_); }

}  // namespace talvane
