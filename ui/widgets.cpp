/*
 * Builds the named controls, footer and scroll area that forms are made of, and keeps track of the
 * changes a user has not saved. A form creates and places its controls first; its TVigiaAlteracoes
 * must come after them, since it connects only to the controls it finds at that moment. The
 * watcher gathers the touched controls in a set, and the free functions at the end reach it
 * through the form by its object name, so a form need not pass it around. A form without a watcher
 * counts as having nothing unsaved. Objects made here are deleted by their Qt parent.
 */
#include "ui/widgets.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QEvent>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QFontMetrics>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QTableWidget>
#include <QTextDocument>
#include <QTimer>
#include <QValidator>
#include <QVBoxLayout>

#include <algorithm>
#include <iterator>

#include "ui/dialogos.h"
#include "ui/tela_utils.h"

namespace talvane {

std::string TextoDe(const QLineEdit* edit) { return edit->text().toStdString(); }

std::string TextoDe(const QPlainTextEdit* edit) { return edit->toPlainText().toStdString(); }

QPlainTextEdit* NovoTextoLinhas(QWidget* pai, const char* nome, int linhasVisiveis) {
    auto* edit = new QPlainTextEdit(pai);
    edit->setObjectName(QString::fromLatin1(nome));
    edit->setTabChangesFocus(true);
    const QFontMetrics fm(edit->font());
    const QMargins m = edit->contentsMargins();
    // Text lines plus everything drawn around them, so that the last line is not cut. With a line
    // spacing of 16, 3 lines, a document margin of 4, no contents margins and a frame of 1, the
    // height is 48 + 8 + 0 + 2 = 58. The font is read once: changing it later does not resize the
    // field.
    edit->setFixedHeight(fm.lineSpacing() * linhasVisiveis + static_cast<int>(2 * edit->document()->documentMargin()) +
                         m.top() + m.bottom() + 2 * edit->frameWidth());
    return edit;
}

QLineEdit* NovoEdit(QWidget* pai, const char* nome) {
    auto* edit = new QLineEdit(pai);
    edit->setObjectName(QString::fromLatin1(nome));
    return edit;
}

namespace {

// Accepts every text; only the ASCII lower-case letters change, so the cursor stays where it was.
class TDocumentoMaiusculo : public QValidator {
public:
    using QValidator::QValidator;
    // Rewrites the text in place, which QValidator allows, and never refuses it: "12ab" becomes
    // "12AB". One character replaces one, so the length and the cursor position stay valid.
    State validate(QString& texto, int&) const override {
        for (QChar& c : texto)
            if (c >= QLatin1Char('a') && c <= QLatin1Char('z')) c = QChar(c.unicode() - 'a' + 'A');
        return Acceptable;
    }
};

}  // namespace

QLineEdit* NovoEditDocumento(QWidget* pai, const char* nome) {
    QLineEdit* edit = NovoEdit(pai, nome);
    // setValidator does not take ownership; the edit as parent is what deletes the validator.
    edit->setValidator(new TDocumentoMaiusculo(edit));
    return edit;
}

namespace {

// Never narrower than its widest item, up to kLarguraMinimaLista, also for the items filled in
// after the form showed.
class TLista : public QComboBox {
public:
    using QComboBox::QComboBox;
    QSize minimumSizeHint() const override {
        constexpr int kLarguraMinimaLista = 600;
        QSize s = QComboBox::minimumSizeHint();
        // The layout may not shrink the list below this width. With a base minimum of 80, a size
        // hint of 350 gives 350 and one of 900 gives 600; a base minimum above 600 is kept as it
        // is.
        s.setWidth(std::max(s.width(), std::min(sizeHint().width(), kLarguraMinimaLista)));
        return s;
    }
};

}  // namespace

QComboBox* NovaLista(QWidget* pai, const char* nome, bool textosDaEmpresa) {
    QComboBox* lista = textosDaEmpresa ? new QComboBox(pai) : new TLista(pai);
    lista->setObjectName(QString::fromLatin1(nome));
    lista->setEditable(false);
    // The default policy measures the items at the first show only; this one follows items added
    // later, and TLista takes its minimum from that same size hint.
    if (!textosDaEmpresa) lista->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    return lista;
}

QCheckBox* NovaCaixa(QWidget* pai, const char* nome, const char* texto) {
    // fromLatin1 reads each byte as one character, here and in the other factories, so their texts
    // must not be UTF-8 with accents: each accented letter would show as two characters.
    auto* caixa = new QCheckBox(QString::fromLatin1(texto), pai);
    caixa->setObjectName(QString::fromLatin1(nome));
    return caixa;
}

QPushButton* NovoBotao(QWidget* pai, const char* nome, const char* texto) {
    auto* botao = new QPushButton(QString::fromLatin1(texto), pai);
    botao->setObjectName(QString::fromLatin1(nome));
    // Inside a QDialog a push button is auto-default unless told otherwise, so a button created
    // without this factory has to switch it off itself.
    botao->setAutoDefault(false);
    return botao;
}

QGroupBox* NovoGrupo(QWidget* pai, const char* nome, const char* titulo) {
    auto* grupo = new QGroupBox(QString::fromLatin1(titulo), pai);
    grupo->setObjectName(QString::fromLatin1(nome));
    return grupo;
}

QLabel* NovoRotulo(QWidget* pai, const char* nome, const char* texto, QWidget* campo) {
    auto* rotulo = new QLabel(QString::fromLatin1(texto), pai);
    if (nome) rotulo->setObjectName(QString::fromLatin1(nome));
    if (campo) rotulo->setBuddy(campo);
    return rotulo;
}

QLabel* NovoTitulo(QWidget* pai, const char* texto, bool negrito, int aumentoFonte) {
    auto* rotulo = new QLabel(QString::fromLatin1(texto), pai);
    QFont fonte = rotulo->font();
    fonte.setBold(negrito);
    // With an increase of 2, a 9-point font becomes 11; zero leaves the size alone.
    if (aumentoFonte > 0) fonte.setPointSize(fonte.pointSize() + aumentoFonte);
    rotulo->setFont(fonte);
    return rotulo;
}

// The reference parameters are outputs: whatever they held is overwritten. The group owns the
// controls, so the caller keeps the pointers but must not delete them.
QGroupBox* NovoGrupoRetencoesFederais(QWidget* pai, QLineEdit*& edtAliqPis, QLineEdit*& edtAliqCofins,
                                      QLineEdit*& edtAliqCsll, QLineEdit*& edtAliqIr, QLineEdit*& edtAliqInss,
                                      QCheckBox*& chkRetemFederais, QCheckBox*& chkRetemInss) {
    auto* grpRetencoes =
        NovoGrupo(pai, "grpRetencoesFederais", " Retencoes federais (PIS / COFINS / CSLL / IR / INSS) ");
    auto* fRetencoes = new QFormLayout(grpRetencoes);
    edtAliqPis = NovoEdit(grpRetencoes, "edtAliqPis");
    fRetencoes->addRow(QStringLiteral("Aliq. PIS (%):"), edtAliqPis);
    edtAliqCofins = NovoEdit(grpRetencoes, "edtAliqCofins");
    fRetencoes->addRow(QStringLiteral("Aliq. COFINS (%):"), edtAliqCofins);
    edtAliqCsll = NovoEdit(grpRetencoes, "edtAliqCsll");
    fRetencoes->addRow(QStringLiteral("Aliq. CSLL (%):"), edtAliqCsll);
    edtAliqIr = NovoEdit(grpRetencoes, "edtAliqIr");
    fRetencoes->addRow(QStringLiteral("Aliq. IR (%):"), edtAliqIr);
    edtAliqInss = NovoEdit(grpRetencoes, "edtAliqInss");
    fRetencoes->addRow(QStringLiteral("Aliq. INSS (%):"), edtAliqInss);
    chkRetemFederais = NovaCaixa(grpRetencoes, "chkRetemFederais", "Retem PIS/COFINS/CSLL/IR do prestador");
    fRetencoes->addRow(chkRetemFederais);
    chkRetemInss = NovaCaixa(grpRetencoes, "chkRetemInss", "Retem INSS (cessao de mao de obra)");
    fRetencoes->addRow(chkRetemInss);
    return grpRetencoes;
}

QPlainTextEdit* NovoLog(QWidget* pai) {
    auto* log = new QPlainTextEdit(pai);
    log->setObjectName(QStringLiteral("mmoLog"));
    // Being read-only also keeps the log out of TVigiaAlteracoes, so lines written to it do not
    // count as unsaved changes.
    log->setReadOnly(true);
    return log;
}

void AdicionarRodapeCarregarSalvar(QWidget* form, QVBoxLayout* rodape, QPushButton*& btnCarregar,
                                   QPushButton*& btnSalvar, QPlainTextEdit*& mmoLog) {
    btnCarregar = NovoBotao(form, "btnCarregar", "Carregar");
    btnSalvar = NovoBotao(form, "btnSalvar", "Salvar");
    auto* botoes = new QHBoxLayout();
    // The stretch comes before the buttons and takes the spare width, which pushes them to the
    // right.
    botoes->addStretch(1);
    botoes->addWidget(btnCarregar);
    botoes->addWidget(btnSalvar);
    rodape->addLayout(botoes);

    mmoLog = NovoLog(form);
    mmoLog->setFixedHeight(80);
    rodape->addWidget(mmoLog);
}

namespace {

// Listens to the line edit inside the date field, because that child, not the field, receives the
// mouse clicks on the text. Owned by the field, so both end together.
class TSecaoAoClicar : public QObject {
public:
    explicit TSecaoAoClicar(QDateTimeEdit* campo) : QObject(campo), FCampo(campo) {
        if (auto* texto = campo->findChild<QLineEdit*>()) texto->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* alvo, QEvent* evento) override {
        if (evento->type() == QEvent::MouseButtonRelease)
            // After the line edit has placed its cursor for the click.
            QTimer::singleShot(0, FCampo, [campo = FCampo] {
                // By the time the timer fires the focus may have moved on, or the cursor may be on
                // no section; the selection is then left alone.
                if (campo->hasFocus() && campo->currentSection() != QDateTimeEdit::NoSection)
                    campo->setSelectedSection(campo->currentSection());
            });
        return QObject::eventFilter(alvo, evento);
    }

private:
    QDateTimeEdit* FCampo;
};

}  // namespace

void SelecionarSecaoAoClicar(QDateTimeEdit* campo) { new TSecaoAoClicar(campo); }

// Call it once, on a form that has no layout yet, with the layout of `conteudo` already set: the
// scroll area takes the widget over as it stands. The form's own margins are zero, and the scroll
// area gets the spare height.
void RolarConteudo(QWidget* form, QWidget* conteudo, QLayout* rodape) {
    auto* rolagem = new QScrollArea(form);
    rolagem->setWidgetResizable(true);
    rolagem->setWidget(conteudo);
    LarguraDoConteudo(rolagem);
    auto* principal = new QVBoxLayout(form);
    principal->setContentsMargins(0, 0, 0, 0);
    principal->addWidget(rolagem, 1);
    if (!rodape) return;
    // The content keeps to the top of a screen taller than it.
    if (auto* colunas = qobject_cast<QBoxLayout*>(conteudo->layout())) colunas->addStretch(1);
    // Made apart, then placed: its widgets leave the form's focus chain and come back after the
    // content's, so that Tab goes through the fields before the buttons, as the screen shows them.
    auto* pe = new QWidget();
    pe->setObjectName(QStringLiteral("pnlRodape"));
    // Setting the layout moves the footer's widgets from the form into this panel.
    pe->setLayout(rodape);
    principal->addWidget(pe);
}

// `form` must be a window itself: controls whose window() is another widget are skipped. The
// read-only and checkable states are also read just once, here, so set them before creating the
// watcher.
TVigiaAlteracoes::TVigiaAlteracoes(QWidget* form, std::initializer_list<QWidget*> ignorar)
    : QObject(form), FForm(form) {
    // VigiaDe finds the watcher by this name; change both together.
    setObjectName(QStringLiteral("vigiaAlteracoes"));
    const auto ignorado = [&](QWidget* w) {
        // A dialog the form owns (a file picker, a message box) is a window of its own: what is done
        // there is not the form's data.
        if (w->window() != form) return true;
        // A container in `ignorar` excludes everything inside it. Null entries are skipped.
        for (QWidget* i : ignorar)
            if (i && (w == i || i->isAncestorOf(w))) return true;
        return false;
    };
    // textEdited is not emitted by setText, so fills by the program leave no mark.
    for (QLineEdit* e : form->findChildren<QLineEdit*>())
        if (!ignorado(e) && !e->isReadOnly()) connect(e, &QLineEdit::textEdited, this, [this, e] { Marcar(e); });
    // activated comes from the user's choice, not from setCurrentIndex; picking the item already
    // shown marks the list too.
    for (QComboBox* c : form->findChildren<QComboBox*>())
        if (!ignorado(c)) connect(c, &QComboBox::activated, this, [this, c] { Marcar(c); });
    // Push buttons are commands, not data, so they are left out even when checkable. clicked is
    // not emitted by setChecked.
    for (QAbstractButton* b : form->findChildren<QAbstractButton*>())
        if (!ignorado(b) && b->isCheckable() && !qobject_cast<QPushButton*>(b))
            connect(b, &QAbstractButton::clicked, this, [this, b] { Marcar(b); });
    // Numbers and dates have no signal of the user's own: a change while they have the focus is his.
    for (QSpinBox* n : form->findChildren<QSpinBox*>())
        if (!ignorado(n)) connect(n, &QSpinBox::valueChanged, this, [this, n] { if (n->hasFocus()) Marcar(n); });
    for (QDateTimeEdit* d : form->findChildren<QDateTimeEdit*>())
        if (!ignorado(d))
            connect(d, &QDateTimeEdit::dateTimeChanged, this, [this, d] { if (d->hasFocus()) Marcar(d); });
    // Focus is only a sign of the user's hand: a program fill that changes a focused field is
    // marked as well, so a form calls MarcarSemAlteracoes after filling, not before.
    for (QPlainTextEdit* t : form->findChildren<QPlainTextEdit*>())
        if (!ignorado(t) && !t->isReadOnly())
            connect(t, &QPlainTextEdit::textChanged, this, [this, t] { if (t->hasFocus()) Marcar(t); });
    form->installEventFilter(this);
}

void TVigiaAlteracoes::Limpar(QWidget* parte) {
    if (!parte) {
        FAlterados.clear();
        return;
    }
    // Drops `parte` and the marks inside it. A mark set on a container stays when only a child of
    // that container is cleared. isAncestorOf walks up from each stored control, so those must
    // still exist.
    for (auto i = FAlterados.begin(); i != FAlterados.end();)
        i = (*i == parte || parte->isAncestorOf(*i)) ? FAlterados.erase(i) : std::next(i);
}

bool TVigiaAlteracoes::PodeFechar() {
    if (FAlterados.empty()) return true;
    if (!Confirmar(FForm, "Ha alteracoes nao salvas nesta tela. Fechar e descartar as alteracoes?")) return false;
    // Cleared on agreement, so that a second check during the same closing does not ask again.
    FAlterados.clear();
    return true;
}

bool TVigiaAlteracoes::eventFilter(QObject* alvo, QEvent* evento) {
    if (alvo == FForm) {
        if (evento->type() == QEvent::Close && !PodeFechar()) {
            // QWidget::close looks at the event's accepted flag, so stopping the event here is not
            // enough: it must be ignored too for the form to stay open.
            evento->ignore();
            return true;
        }
        if (evento->type() == QEvent::KeyPress) {
            const auto* tecla = static_cast<QKeyEvent*>(evento);
            // A dialog closes on Esc from its key handler, possibly with no close event, hence the
            // separate check. Swallowing the key keeps the form open; when closing is allowed, the
            // key goes on to the form.
            if (tecla->key() == Qt::Key_Escape && tecla->modifiers() == Qt::NoModifier && !PodeFechar()) return true;
        }
    }
    return QObject::eventFilter(alvo, evento);
}

namespace {

// The class has no Q_OBJECT, so findChild and qobject_cast cannot look for its type; the name and
// dynamic_cast do it. Only direct children are searched, so a watcher deeper in the tree is not
// taken for this form's. Null when there is none.
TVigiaAlteracoes* VigiaDe(QWidget* form) {
    return dynamic_cast<TVigiaAlteracoes*>(
        form->findChild<QObject*>(QStringLiteral("vigiaAlteracoes"), Qt::FindDirectChildrenOnly));
}

}  // namespace

void MarcarSemAlteracoes(QWidget* form, QWidget* parte) {
    if (TVigiaAlteracoes* vigia = VigiaDe(form)) vigia->Limpar(parte);
}

void MarcarAlterado(QWidget* form, QWidget* parte) {
    if (TVigiaAlteracoes* vigia = VigiaDe(form)) vigia->Marcar(parte);
}

bool PodeDescartarAlteracoes(QWidget* form) {
    TVigiaAlteracoes* vigia = VigiaDe(form);
    if (!vigia || !vigia->Alterado()) return true;
    if (!Confirmar(form, "Ha alteracoes nao salvas nesta tela. Descartar as alteracoes?")) return false;
    // The user gave up all the changes, so the whole form is cleared and the next move does not
    // ask about them again.
    vigia->Limpar();
    return true;
}

void AoMudarDeLinha(QWidget* form, QTableWidget* lista, std::function<void(int linha)> carregar) {
    // `form` is the context, so the connection ends with it. `linha` can be -1, when the table is
    // left with no current cell, and `carregar` must cope with that.
    QObject::connect(lista, &QTableWidget::currentCellChanged, form,
                     [form, lista, carregar = std::move(carregar)](int linha, int, int anterior, int colunaAnterior) {
                         ExecutarTratado(form, [&] {
                             if (!PodeDescartarAlteracoes(form)) {
                                 // Captures by value because it runs a second time from the timer,
                                 // after this handler has returned.
                                 const auto voltar = [lista, anterior, colunaAnterior] {
                                     // Without the blocker, going back would emit
                                     // currentCellChanged again and repeat the question.
                                     const QSignalBlocker bloqueio(lista);
                                     lista->setCurrentCell(anterior, colunaAnterior);
                                 };
                                 // Moving from row 2 to row 5 and refusing puts the list back on
                                 // row 2, and row 5 is never loaded.
                                 voltar();
                                 // A click selects its row once this signal is over: the row left is
                                 // selected again after it.
                                 QTimer::singleShot(0, lista, voltar);
                                 return;
                             }
                             carregar(linha);
                         });
                     });
}

}  // namespace talvane
