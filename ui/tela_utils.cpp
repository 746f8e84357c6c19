/*
 * Turns what the user types into amounts, integers and catalogue or municipality choices, writes
 * values back as text, and keeps the forms within the screen. The readers of amounts end in
 * LerValorDigitado, which reports failure by its result; the ones that take an edit turn that
 * failure into focus on the field and an exception for the form to show. Formatting and reading
 * share ConfiguracaoNumerica, so a money text shown on screen reads back under the money rule.
 * Window fitting relies on two event filters, each owned by the widget it serves, so they need no
 * state elsewhere and end with that widget. SalvarConfigFiscalDaTela ties the parts together: it
 * reads the form, validates, saves, and shows an error box for whatever fails.
 */
#include "ui/tela_utils.h"

#include <QApplication>
#include <QComboBox>
#include <QGuiApplication>
#include <QHeaderView>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTableWidget>
#include <QWidget>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <limits>
#include <stdexcept>

#include <fmt/format.h>

#include "app/services/configuracao_service.h"
#include "app/services/ibge_municipios.h"
#include "infra/xml_helpers.h"
#include "platform/regex.h"
#include "platform/text.h"
#include "ui/dialogos.h"
#include "ui/trabalho_fundo.h"

namespace talvane {

namespace {

std::string TextoDoEdit(const QLineEdit* edit) { return edit ? edit->text().toStdString() : std::string(); }

// A disabled or unfocusable edit is passed over; the callers raise afterwards in either case.
void FocarSePossivel(QLineEdit* edit) {
    if (edit && edit->isEnabled() && edit->focusPolicy() != Qt::NoFocus) edit->setFocus();
}

void RemoverTodos(std::string& texto, char c) {
    std::string saida;
    saida.reserve(texto.size());
    for (char ch : texto)
        if (ch != c) saida += ch;
    texto.swap(saida);
}

// Erases one "R$" or "r$" wherever it stands. The test is i + 1 < size() because size() - 1 would
// wrap to a huge number on an empty text.
void RemoverPrimeiroRS(std::string& texto) {
    for (std::size_t i = 0; i + 1 < texto.size(); ++i) {
        if ((texto[i] == 'R' || texto[i] == 'r') && texto[i + 1] == '$') {
            texto.erase(i, 2);
            return;
        }
    }
}

bool DataDefinida(TDateTime d) { return d > 0; }

}  // namespace

TFormatSettings ConfiguracaoNumerica() {
    TFormatSettings fs = FormatSettings();
    fs.DecimalSeparator = ',';
    fs.ThousandSeparator = '.';
    return fs;
}

// Brings the text to one shape, no thousands dots and a decimal comma, before parsing it. `valor`
// is set only after every check has passed, so each refusal leaves it at 0.
bool LerValorDigitado(const std::string& texto, TRegraValor regra, Currency& valor) {
    valor = Currency();
    std::string s = texto;
    RemoverPrimeiroRS(s);
    s = Trim(s);
    RemoverTodos(s, ' ');
    if (regra.RemovePercentual) RemoverTodos(s, '%');
    // Tested after the removals, so "R$" alone, or "%" alone where the rule drops it, also reads
    // as 0.
    if (s.empty()) return true;

    const std::size_t virgula = s.find(',');
    if (virgula != std::string::npos) {
        const std::size_t ultimoPonto = s.rfind('.');
        // In "1,500.00" the comma is at 1 and the last dot at 5, so the text is refused; without
        // this rule the dots go and "1,50000" reads 1,5. rfind's "not found" is the largest
        // possible position, so it must be excluded before comparing.
        if (regra.RecusaPontoAposVirgula && ultimoPonto != std::string::npos && ultimoPonto > virgula) return false;
        RemoverTodos(s, '.');
    } else if (regra.PontoMilhar && Regex::IsMatch(s, R"(^[-+]?\d{1,3}(\.\d{3})+$)")) {
        // One to three digits followed by groups of exactly three: "1.500" and "12.345.678" come
        // here, while "1500.00" and "1.50" fall to the decimal branch below.
        RemoverTodos(s, '.');
    } else if (std::size_t ponto = s.find('.'); ponto != std::string::npos) {
        // For a rate "1.500" becomes "1,500", that is 1,5. Only the first dot is changed.
        s[ponto] = ',';
    }

    try {
        // The separators passed here must be the ones the text was just brought to, whatever the
        // user's own settings are.
        auto lido = TryStrToCurr(s, ConfiguracaoNumerica());
        if (!lido) return false;
        if (!regra.AceitaNegativo && *lido < Currency()) return false;
        valor = *lido;
        return true;
    } catch (const std::exception&) {
        // out of the currency range
        return false;
    }
}

// A null edit gives an empty text and so reads as 0 instead of raising.
Currency LerValorDoEdit(QLineEdit* edit, const std::string& campo, TRegraValor regra) {
    const std::string texto = TextoDoEdit(edit);
    Currency valor;
    if (!LerValorDigitado(texto, regra, valor)) {
        FocarSePossivel(edit);
        throw std::runtime_error(fmt::format(
            "Valor invalido em \"{}\": {} (use virgula como separador decimal, ex.: 1.500,00 ou 2,50).", campo,
            texto));
    }
    return valor;
}

// The two rules differ only in the thousands dot: "2.500" reads 2500 with `aceitaPontoMilhar` and
// 2,5 without it.
bool TentarConverterValor(const std::string& texto, Currency& valor, bool aceitaPontoMilhar) {
    return LerValorDigitado(texto, aceitaPontoMilhar ? kRegraDinheiro : kRegraTaxa, valor);
}

Currency LerValor(QLineEdit* edit, const std::string& campo, bool aceitaPontoMilhar) {
    return LerValorDoEdit(edit, campo, aceitaPontoMilhar ? kRegraDinheiro : kRegraTaxa);
}

Currency LerValorSimples(QLineEdit* edit, const std::string& campo) { return LerValorDoEdit(edit, campo, kRegraTaxa); }

Currency LerValorConfig(QLineEdit* edit, const char* campo) { return LerValorDoEdit(edit, campo, kRegraTaxa); }

int LerInteiro(QLineEdit* edit, const std::string& campo, int padrao) {
    const std::string texto = TextoDoEdit(edit);
    const std::string s = Trim(texto);
    if (s.empty()) return padrao;
    int valor = 0;
    // Refuses signs, separators and inner blanks before from_chars, which by itself would accept a
    // leading minus.
    bool ok = DigitsOnly(s) == s;
    if (ok) {
        auto [fim, ec] = std::from_chars(s.data(), s.data() + s.size(), valor);
        // from_chars reports a number too big for an int, such as 2147483648, through `ec`; it is
        // then refused with the same message as a text with letters.
        ok = ec == std::errc() && fim == s.data() + s.size();
    }
    if (!ok) {
        FocarSePossivel(edit);
        throw std::runtime_error(fmt::format("Numero invalido em \"{}\": {} (use so' digitos).", campo, texto));
    }
    return valor;
}

std::string FormatarValor(Currency valor) { return FormatCurr("#,##0.00", valor, ConfiguracaoNumerica()); }

// Any number other than 1 is worded as the test environment.
std::string TextoAmbienteNFSe(int ambiente) {
    return ambiente == 1 ? "PRODUCAO (NFS-e com validade fiscal)" : "HOMOLOGACAO (teste)";
}

void AlinharValor(QTableWidgetItem* item) {
    if (item) item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
}

std::string TextoData(TDateTime data) {
    // The separator is written literally: the day reads the same whatever the process's settings.
    return DataDefinida(data) ? FormatDateTime("dd'/'mm'/'yyyy", data) : std::string();
}

std::string TextoDataHora(TDateTime data, bool segundos) {
    if (!DataDefinida(data)) return {};
    // "nn" stands for the minutes, since "mm" is already the month; the quoted "/" and ":" are
    // literal, so the system's separators do not replace them.
    return FormatDateTime(segundos ? "dd'/'mm'/'yyyy hh':'nn':'ss" : "dd'/'mm'/'yyyy hh':'nn", data);
}

std::string FormatarValorOuVazio(Currency valor) { return valor.IsZero() ? std::string() : FormatarValor(valor); }

std::string FormatarTaxa(Currency valor) { return CurrToStr(valor, ConfiguracaoNumerica()); }

// An id of 0 or less is the "any service" choice and its description is ignored; a positive id
// without a description still shows its number, so the user can tell which one is stored.
std::string TextoServicoCatalogo(int id, const std::string& descricao) {
    if (id <= 0) return "0 - Qualquer servico";
    const std::string d = Trim(descricao);
    if (d.empty()) return fmt::format("{} - (servico nao encontrado no catalogo)", id);
    return fmt::format("{} - {}", id, d);
}

// Suspending updates saves a repaint per item but does not block signals: handlers of the combo's
// index change still run while it is refilled.
void PreencherServicosCatalogo(QComboBox* combo, const std::vector<TNFSeServicoCatalogoDB>& servicos) {
    combo->setUpdatesEnabled(false);
    combo->clear();
    combo->addItem(QString::fromStdString(TextoServicoCatalogo(0, {})), 0);
    for (const auto& s : servicos) {
        std::string texto = TextoServicoCatalogo(s.IdOSServicos, s.Descricao);
        const std::string item = Trim(s.ItemListaServico);
        if (!item.empty()) texto += " (item " + item + ")";
        if (!s.Ativo) texto += " [inativo]";
        combo->addItem(QString::fromStdString(texto), s.IdOSServicos);
    }
    combo->setCurrentIndex(0);
    combo->setUpdatesEnabled(true);
}

// Selects by the id each item carries, not by its text. A negative id is taken as 0, which matches
// the first item that PreencherServicosCatalogo adds.
void SelecionarServicoCatalogo(QComboBox* combo, int id, const std::string& descricao) {
    if (id < 0) id = 0;
    for (int i = 0; i < combo->count(); ++i) {
        if (combo->itemData(i).toInt() == id) {
            combo->setCurrentIndex(i);
            return;
        }
    }
    // An id missing from the list gets an item of its own, so that ServicoCatalogoSelecionado
    // gives the same id back instead of silently turning it into another service.
    combo->addItem(QString::fromStdString(TextoServicoCatalogo(id, descricao)), id);
    combo->setCurrentIndex(combo->count() - 1);
}

int ServicoCatalogoSelecionado(QComboBox* combo) {
    const int i = combo->currentIndex();
    // A combo with nothing selected has index -1 and counts as 0, "any service".
    return i < 0 ? 0 : combo->itemData(i).toInt();
}

// The typed texts are replaced only on success; after a failure the user still has what was typed,
// with `mensagem` saying what to correct.
bool BuscarMunicipioIBGE(std::string& codigo, std::string& nome, std::string& uf, std::string& mensagem) {
    mensagem.clear();
    const std::string digitos = DigitsOnly(codigo);
    const std::string nomeDigitado = Trim(nome);
    bool daLista = false;

    // A typed name takes precedence: a seven-digit code that comes with a name is ignored and the
    // search goes by name and state.
    if (digitos.size() == 7 && nomeDigitado.empty()) {
        TIBGEMunicipio m;
        if (ConsultarMunicipioIBGE(digitos, m, &daLista)) {
            nome = m.Nome;
            uf = m.UF;
            mensagem = fmt::format("Municipio {}/{} (codigo IBGE {}).", nome, uf, digitos) + OrigemMunicipio(daLista);
            return true;
        }
        mensagem = fmt::format("Codigo IBGE {} nao encontrado.", digitos);
        return false;
    }
    const std::string ufDigitada = Trim(uf);
    if (ufDigitada.empty()) {
        mensagem = "Informe a UF e o nome do municipio (ou so' o codigo IBGE) para buscar.";
        return false;
    }
    if (nomeDigitado.empty()) {
        mensagem = "Informe o nome do municipio para buscar.";
        return false;
    }
    std::vector<TIBGEMunicipio> todos;
    if (!ConsultarMunicipiosUF(ufDigitada, todos, &daLista) || todos.empty()) {
        mensagem = "Nenhum municipio retornado pelo IBGE para essa UF.";
        return false;
    }
    const std::vector<const TIBGEMunicipio*> candidatos = MunicipiosComONome(todos, nomeDigitado, true);
    if (candidatos.size() == 1) {
        codigo = candidatos.front()->Codigo;
        nome = candidatos.front()->Nome;
        uf = candidatos.front()->UF;
        mensagem = fmt::format("Municipio {}/{} (codigo IBGE {}).", nome, uf, codigo) + OrigemMunicipio(daLista);
        return true;
    }
    // Several matches are not resolved by picking the first; the user is asked for the full name.
    if (candidatos.size() > 1) {
        mensagem = fmt::format("{} municipios encontrados com esse nome em {}. Informe o nome completo.",
                               candidatos.size(), UpperCase(ufDigitada));
        return false;
    }
    mensagem = fmt::format("Municipio \"{}\" nao encontrado em {}.", nomeDigitado, UpperCase(ufDigitada));
    return false;
}

// The pointers returned refer to the elements of `lista`: they hold only while the caller keeps
// that vector and does not change its size.
std::vector<const TIBGEMunicipio*> MunicipiosComONome(const std::vector<TIBGEMunicipio>& lista,
                                                      const std::string& nome, bool parcial) {
    // Both sides of each comparison go through this key, so "sao paulo" finds "São Paulo".
    const auto chave = [](const std::string& texto) { return UpperCase(RemoverAcentos(Trim(texto))); };
    const std::string procurado = chave(nome);
    std::vector<const TIBGEMunicipio*> achados;
    for (const auto& m : lista)
        if (chave(m.Nome) == procurado) achados.push_back(&m);
    // The partial pass runs only when no whole name matched. Otherwise a name that is also the
    // beginning of longer ones, as "Santa Rita" is of "Santa Rita do Sapucaí", would stay
    // ambiguous however exactly it was typed.
    if (achados.empty() && parcial)
        for (const auto& m : lista)
            if (chave(m.Nome).find(procurado) != std::string::npos) achados.push_back(&m);
    return achados;
}

std::string OrigemMunicipio(bool daLista) {
    return daLista ? " O IBGE nao respondeu: dados da tabela do IBGE que acompanha o programa." : "";
}

// Gives "01/01/2026 a 31/12/2026", or "01/01/2026 (sem fim)" without an end; a start not set shows
// as "-".
std::string TextoVigencia(TDateTime inicio, TDateTime fim) {
    std::string texto = DataDefinida(inicio) ? TextoData(inicio) : std::string("-");
    if (DataDefinida(fim))
        texto += " a " + TextoData(fim);
    else
        texto += " (sem fim)";
    return texto;
}

std::string SituacaoVigencia(TDateTime inicio, TDateTime fim) { return SituacaoVigencia(inicio, fim, Today()); }

std::string SituacaoVigencia(TDateTime inicio, TDateTime fim, TDateTime hoje) {
    // Times of day are dropped so that both limits count as whole days. From 10/03 to 20/03, the
    // 9th is "Futura", the 10th and the 20th are "Vigente" and the 21st is "Encerrada".
    const TDateTime dia = DateOf(hoje);
    if (DataDefinida(inicio) && dia < DateOf(inicio)) return "Futura";
    if (DataDefinida(fim) && DateOf(fim) < dia) return "Encerrada";
    return "Vigente";
}

void AdicionarLog(QPlainTextEdit* memo, const std::string& texto) {
    memo->appendPlainText(QString::fromStdString(FormatDateTime("hh:nn:ss", Now()) + " " + texto));
    // Appending follows the text only if the view was already at the end; this brings the new line
    // into view also after the user has scrolled up.
    memo->verticalScrollBar()->setValue(memo->verticalScrollBar()->maximum());
}

// Qt keeps override cursors on a stack, so these objects may be nested, and the destructor undoes
// its own entry also when an exception leaves the scope.
TCursorEspera::TCursorEspera() { QGuiApplication::setOverrideCursor(Qt::WaitCursor); }
TCursorEspera::~TCursorEspera() { QGuiApplication::restoreOverrideCursor(); }

void AjustarColunasAoConteudo(QTableWidget* grade) {
    constexpr int kLarguraMaxima = 480;
    grade->resizeColumnsToContents();
    for (int c = 0; c < grade->columnCount(); ++c)
        if (grade->columnWidth(c) > kLarguraMaxima) grade->setColumnWidth(c, kLarguraMaxima);
    // Sizing the last column to its content ends its stretch until the grid is resized: on a grid
    // already showing, the stretch is set again so that the last column still reaches the right edge.
    QHeaderView* cabecalho = grade->horizontalHeader();
    cabecalho->setStretchLastSection(false);
    cabecalho->setStretchLastSection(true);
}

namespace {

// The primary screen may be null too, so callers test the result.
QScreen* TelaDe(const QWidget* w) { return w->screen() ? w->screen() : QGuiApplication::primaryScreen(); }

// Opens a form centred over its owner's window (over the screen when it has none showing) and keeps
// it, title bar included, inside the screen's work area: a form bigger than its owner may otherwise
// start with its title bar above the screen. The frame is known only once the window system has
// framed the window, so the first moves after showing are checked again. The centring is done here
// because moving the form on showing stops the dialog's own centring.
class TEncaixeNaTela : public QObject {
public:
    // The form is the parent and therefore deletes the filter. The object name is what
    // DimensionarNaTela searches for, so the two must stay equal.
    explicit TEncaixeNaTela(QWidget* form) : QObject(form) {
        setObjectName(QStringLiteral("encaixeNaTela"));
        form->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* alvo, QEvent* evento) override {
        if (alvo == parent()) {
            auto* form = static_cast<QWidget*>(alvo);
            if (evento->type() == QEvent::Show) {
                FConferir = 3;
                // Placed by the program (a position given before showing): only kept inside.
                Encaixar(form, !form->testAttribute(Qt::WA_Moved));
            } else if (evento->type() == QEvent::Move && FConferir > 0 && form->isVisible()) {
                // Counted down before Encaixar, because its move() can deliver another Move event
                // inside this call. The limit ends that recursion and afterwards lets the user
                // drag the window freely.
                --FConferir;
                Encaixar(form, false);
            }
        }
        return QObject::eventFilter(alvo, evento);
    }

private:
    static void Encaixar(QWidget* form, bool centrar) {
        QScreen* tela = TelaDe(form);
        if (!tela) return;
        const QMargins moldura = MolduraDaJanela(form);
        // The area in which the window's inside may lie: a work area of 1920 by 1040 with margins
        // 8, 40, 8, 8 leaves 1904 by 992.
        const QRect livre = tela->availableGeometry().marginsRemoved(moldura);
        const QRect atual = form->geometry();
        const QSize tamanho = atual.size().boundedTo(livre.size());
        if (tamanho != atual.size()) form->resize(tamanho);
        QRect desejado(atual.topLeft(), tamanho);
        if (centrar) {
            const QWidget* dono = form->parentWidget() ? form->parentWidget()->window() : nullptr;
            desejado.moveCenter(dono && dono->isVisible() ? dono->geometry().center() : livre.center());
        }
        // Built from left() + width() because QRect::right() is one pixel short of the edge. With
        // a free area starting at 8 and 1904 wide, an 800-wide form asked to stand at 1500 goes to
        // 8 + 1904 - 800 = 1112. The outer max gives priority to the left edge, and below to the
        // top, where the title bar is.
        const int x = std::max(livre.left(), std::min(desejado.x(), livre.left() + livre.width() - tamanho.width()));
        const int y = std::max(livre.top(), std::min(desejado.y(), livre.top() + livre.height() - tamanho.height()));
        // Staying put when nothing changes avoids needless Move events, which would come back to
        // the filter.
        if (x == atual.x() && y == atual.y()) return;
        // move() places the frame once it is known, the window's inside before.
        const bool molduraConhecida = form->frameGeometry() != form->geometry();
        // x and y are where the inside should be. With a known frame of 8 at the left and 40 at
        // the top, an inside at (100, 140) needs move(92, 100).
        form->move(molduraConhecida ? QPoint(x - moldura.left(), y - moldura.top()) : QPoint(x, y));
    }

    // Moves still to be checked since the last showing; at 0 the position is left to the user.
    int FConferir = 0;
};

// Keeps a scroll area as wide as its content's minimum (re-read whenever the content's layout changes),
// so that the form widens instead of hiding the content's right side behind a horizontal bar.
class TLarguraDoConteudo : public QObject {
public:
    // The filter goes on the widget the area holds at this moment, so the content must be set
    // before LarguraDoConteudo is called.
    explicit TLarguraDoConteudo(QScrollArea* rolagem) : QObject(rolagem) {
        if (QWidget* conteudo = rolagem->widget()) conteudo->installEventFilter(this);
        Ajustar();
    }

protected:
    bool eventFilter(QObject* alvo, QEvent* evento) override {
        if (evento->type() == QEvent::LayoutRequest) {
            // Null while the scroll area is being destroyed.
            const auto* rolagem = qobject_cast<QScrollArea*>(parent());
            if (rolagem && alvo == rolagem->widget()) Ajustar();
        }
        return QObject::eventFilter(alvo, evento);
    }

private:
    void Ajustar() {
        auto* rolagem = qobject_cast<QScrollArea*>(parent());
        QWidget* conteudo = rolagem ? rolagem->widget() : nullptr;
        if (!conteudo) return;
        // The vertical bar is counted even while hidden, so its appearance does not take width
        // from the content. A minimum of 600, a bar of 16 and a frame of 1 give 600 + 16 + 2 =
        // 618.
        int largura = conteudo->minimumSizeHint().width() + rolagem->verticalScrollBar()->sizeHint().width() +
                      2 * rolagem->frameWidth();
        // Wider than the screen: the horizontal bar takes over.
        if (QScreen* tela = TelaDe(rolagem)) {
            const QMargins moldura = MolduraDaJanela(rolagem->window());
            largura = std::min(largura, tela->availableGeometry().width() - moldura.left() - moldura.right());
        }
        // Setting the minimum only when it differs keeps this from causing a new layout pass on
        // every layout request.
        if (largura != rolagem->minimumWidth()) rolagem->setMinimumWidth(largura);
    }
};

}  // namespace

void LarguraDoConteudo(QScrollArea* rolagem) { new TLarguraDoConteudo(rolagem); }

void DimensionarNaTela(QWidget* form, int largura, int altura) {
    form->setProperty("tamanhoProjetado", QSize(largura, altura));
    form->resize(largura, altura);
    AjustarAreaDeTrabalho(form);
    // A second call for the same form keeps the filter it has. Only direct children are searched,
    // since a dialog owned by the form may carry a filter of the same name.
    if (!form->findChild<QObject*>(QStringLiteral("encaixeNaTela"), Qt::FindDirectChildrenOnly))
        new TEncaixeNaTela(form);
}

QMargins MolduraDaJanela(const QWidget* form) {
    if (form->isVisible()) {
        const QRect fora = form->frameGeometry();
        const QRect dentro = form->geometry();
        const QMargins m(dentro.left() - fora.left(), dentro.top() - fora.top(), fora.right() - dentro.right(),
                         fora.bottom() - dentro.bottom());
        // A frame equal to the inside says nothing about borders, so it falls through to the
        // allowance below.
        if (!m.isNull()) return m;
    }
    // Not mapped yet (or a platform without frames): a title bar and borders of a usual desktop.
    return QMargins(8, 40, 8, 8);
}

// Changes the size only, never the position; Encaixar takes care of that when the form is shown.
void AjustarAreaDeTrabalho(QWidget* form) {
    QScreen* tela = TelaDe(form);
    if (!tela) return;
    const QMargins moldura = MolduraDaJanela(form);
    const QRect area = tela->availableGeometry().marginsRemoved(moldura);
    QSize tamanho = form->size();
    if (tamanho.height() > area.height()) tamanho.setHeight(area.height());
    if (tamanho.width() > area.width()) tamanho.setWidth(area.width());
    if (tamanho != form->size()) form->resize(tamanho);
}

void CentralizarNaTela(QWidget* form) {
    QScreen* tela = TelaDe(form);
    if (!tela) return;
    // move() places the window's frame.
    QRect r(QPoint(0, 0), form->size().grownBy(MolduraDaJanela(form)));
    // With margins of 8, 40, 8, 8 an 800 by 600 form is centred as a block of 816 by 648, so the
    // title bar counts in the centring.
    r.moveCenter(tela->availableGeometry().center());
    form->move(r.topLeft());
}

// `salvo` is assigned only after the save has returned, so a refusal or an error leaves the
// caller's last saved configuration as it was.
bool SalvarConfigFiscalDaTela(QWidget* form, TNFSeDatabase& db, const std::function<TNFSeConfigDB()>& daTela,
                              TNFSeConfigDB& salvo) {
    if (!BancoConectado(db)) {
        MostrarErro(form, kSemConexaoBanco);
        return false;
    }
    try {
        // Reading the form may raise, as LerValorDoEdit does on an unreadable amount; the catch
        // below shows that text, and nothing has been written by then.
        TNFSeConfigDB config = daTela();
        if (std::string problema = ValidarConfiguracaoFiscal(config); !problema.empty()) {
            MostrarErro(form, problema);
            return false;
        }
        const int id = ExecutarNoBanco(form, "Salvando a configuracao...",
                                       [&db, &config] { return TNFSeConfiguracaoService(ConexaoDoBanco(db)).Salvar(config); });
        // An id that is not positive leaves the one the form supplied.
        if (id > 0) config.IdNFSeConfig = id;
        salvo = config;
        return true;
    } catch (const std::exception& e) {
        MostrarErro(form, e.what());
        return false;
    }
}

}  // namespace talvane
