#include "ui/widgets.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace talvane {

std::string TextoDe(const QLineEdit* edit) { return edit->text().toStdString(); }

QLineEdit* NovoEdit(QWidget* pai, const char* nome) {
    auto* edit = new QLineEdit(pai);
    edit->setObjectName(QString::fromLatin1(nome));
    return edit;
}

QComboBox* NovaLista(QWidget* pai, const char* nome) {
    auto* lista = new QComboBox(pai);
    lista->setObjectName(QString::fromLatin1(nome));
    lista->setEditable(false);
    return lista;
}

QCheckBox* NovaCaixa(QWidget* pai, const char* nome, const char* texto) {
    auto* caixa = new QCheckBox(QString::fromLatin1(texto), pai);
    caixa->setObjectName(QString::fromLatin1(nome));
    return caixa;
}

QPushButton* NovoBotao(QWidget* pai, const char* nome, const char* texto) {
    auto* botao = new QPushButton(QString::fromLatin1(texto), pai);
    botao->setObjectName(QString::fromLatin1(nome));
    botao->setAutoDefault(false);
    return botao;
}

QGroupBox* NovoGrupo(QWidget* pai, const char* nome, const char* titulo) {
    auto* grupo = new QGroupBox(QString::fromLatin1(titulo), pai);
    grupo->setObjectName(QString::fromLatin1(nome));
    return grupo;
}

QPlainTextEdit* NovoLog(QWidget* pai) {
    auto* log = new QPlainTextEdit(pai);
    log->setObjectName(QStringLiteral("mmoLog"));
    log->setReadOnly(true);
    return log;
}

void RolarConteudo(QWidget* form, QWidget* conteudo) {
    auto* rolagem = new QScrollArea(form);
    rolagem->setWidgetResizable(true);
    rolagem->setWidget(conteudo);
    auto* principal = new QVBoxLayout(form);
    principal->setContentsMargins(0, 0, 0, 0);
    principal->addWidget(rolagem);
}

}  // namespace talvane
