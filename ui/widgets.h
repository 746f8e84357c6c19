// Small factories for the controls of the forms: each control gets the object name by which the
// form's code and its tests find it.
#pragma once

#include <set>

#include <QObject>
#include <QString>

#include <functional>
#include <initializer_list>
#include <string>

class QCheckBox;
class QComboBox;
class QDateTimeEdit;
class QGroupBox;
class QLabel;
class QLineEdit;
class QLayout;
class QPlainTextEdit;
class QPushButton;
class QTableWidget;
class QVBoxLayout;
class QWidget;

namespace talvane {

inline QString Q(const std::string& s) { return QString::fromStdString(s); }
// The edit's text as typed.
std::string TextoDe(const QLineEdit* edit);
// The text of a multi-line field as typed, its line breaks as line feeds.
std::string TextoDe(const QPlainTextEdit* edit);
// A field of several lines for free text; Tab leaves it (it never types a tab).
QPlainTextEdit* NovoTextoLinhas(QWidget* pai, const char* nome, int linhasVisiveis);

QLineEdit* NovoEdit(QWidget* pai, const char* nome);
// An edit for a CPF or CNPJ: the letters of an alphanumeric CNPJ turn upper case as they are typed or
// pasted, as the registration is kept; masks and everything else stay as typed.
QLineEdit* NovoEditDocumento(QWidget* pai, const char* nome);
// A list the user picks from without typing. The layout keeps it as wide as its longest item, so
// that what the program lists reads whole; one of the company's own texts (`textosDaEmpresa`:
// catalogue services) may be narrower, so that the form keeps its width whatever the catalogue holds.
QComboBox* NovaLista(QWidget* pai, const char* nome, bool textosDaEmpresa = false);
QCheckBox* NovaCaixa(QWidget* pai, const char* nome, const char* texto);
// Never the dialog's default button, so that Enter in an edit does not press it.
QPushButton* NovoBotao(QWidget* pai, const char* nome, const char* texto);
QGroupBox* NovoGrupo(QWidget* pai, const char* nome, const char* titulo);
// A label for `campo` (its buddy, so that the label's shortcut reaches it); `nome` and `campo` may be
// null when the label needs neither.
QLabel* NovoRotulo(QWidget* pai, const char* nome, const char* texto, QWidget* campo);
// A heading: bold when asked, its font `aumentoFonte` points larger.
QLabel* NovoTitulo(QWidget* pai, const char* texto, bool negrito, int aumentoFonte);
// The federal withholdings group (PIS, COFINS, CSLL, IR and INSS rates and the two withholding
// flags) of the settings and the catalogue.
QGroupBox* NovoGrupoRetencoesFederais(QWidget* pai, QLineEdit*& edtAliqPis, QLineEdit*& edtAliqCofins,
                                      QLineEdit*& edtAliqCsll, QLineEdit*& edtAliqIr, QLineEdit*& edtAliqInss,
                                      QCheckBox*& chkRetemFederais, QCheckBox*& chkRetemInss);
// The form's log: a read-only memo named mmoLog.
QPlainTextEdit* NovoLog(QWidget* pai);
// The foot of the settings forms, added to `rodape` (see RolarConteudo): "Carregar" and "Salvar" on
// the right, then the log below them.
void AdicionarRodapeCarregarSalvar(QWidget* form, QVBoxLayout* rodape, QPushButton*& btnCarregar,
                                   QPushButton*& btnSalvar, QPlainTextEdit*& mmoLog);
// A click in the date field selects the section it lands on, as Tab does, so that typed digits
// replace it: with the cursor inside a full section the field refuses every digit.
void SelecionarSecaoAoClicar(QDateTimeEdit* campo);
// Puts the form's content in a scroll area that fills the form. `rodape`, when given (the form's
// buttons and its log), stays below the scroll area: what the form says after a click is in view
// whatever part of the content a small screen shows.
void RolarConteudo(QWidget* form, QWidget* conteudo, QLayout* rodape = nullptr);

// Watches what the user changes by hand in a form's edits, lists, check boxes, numbers and dates
// (what the program fills in does not count), so that closing the form (its title bar or Esc) with
// unsaved changes asks first. Owned by the form; `ignorar` are controls that hold no data (filters).
class TVigiaAlteracoes : public QObject {
public:
    TVigiaAlteracoes(QWidget* form, std::initializer_list<QWidget*> ignorar = {});
    bool Alterado() const { return !FAlterados.empty(); }
    // Nothing unsaved any more; with `parte`, only in that part of the form (saved on its own).
    void Limpar(QWidget* parte = nullptr);
    // A change the user made through a dialog (a file picked) inside `parte`.
    void Marcar(QWidget* parte) { FAlterados.insert(parte); }
    // The question before a close; true when the form may close.
    bool PodeFechar();

protected:
    bool eventFilter(QObject* alvo, QEvent* evento) override;

private:
    QWidget* FForm;
    std::set<QWidget*> FAlterados;  // the controls changed by hand since the last load or save
};

// After a form has loaded or saved what it shows: nothing is unsaved any more (with `parte`: in that
// part of the form, saved by a button of its own).
void MarcarSemAlteracoes(QWidget* form, QWidget* parte = nullptr);
// The user changed `parte` of the form through a dialog.
void MarcarAlterado(QWidget* form, QWidget* parte);
// Before the form shows something else where the user changed what it showed (another row, a new
// record, a new search): true when nothing is unsaved or the user agrees to discard it.
bool PodeDescartarAlteracoes(QWidget* form);
// Wires a list whose current row fills the form: a move that would drop unsaved changes asks first,
// and stays on the row it left when refused.
void AoMudarDeLinha(QWidget* form, QTableWidget* lista, std::function<void(int linha)> carregar);

}  // namespace talvane
