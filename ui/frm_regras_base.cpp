/*
 * Runs the maintenance form for tax rules, one template instantiated at the end for the ISS rules
 * and for the retention rules. Rules read from the repository sit in FRegras, FVisiveis maps grid
 * rows to positions in it, and FEditandoId is above 0 while the panel holds a stored rule.
 * Selecting a row copies its rule into the panel; saving reads the panel back, validates, stores
 * and reloads. FAlterado marks unsaved edits, while FPreenchendo and FMontandoGrade mute the
 * signals of the form's own filling. FormCreate must run before the first show, as it creates the
 * database object FormShow uses.
 */
#include "ui/frm_regras_base.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QScrollArea>
#include <QShowEvent>
#include <QVBoxLayout>

#include <algorithm>
#include <stdexcept>

#include <fmt/format.h>

#include "app/services/catalogo_service.h"
#include "app/services/param_municipal_service.h"
#include "app/services/regras_repository.h"
#include "platform/text.h"
#include "ui/dialogos.h"
#include "ui/tela_utils.h"
#include "ui/trabalho_fundo.h"
#include "ui/widgets.h"

namespace talvane {

namespace {

// The two rule types keep their key in fields of different names. These overloads give the
// template one name for reading and one for writing it, so a further rule type needs its own pair.
int IdRegra(const TNFSeRegraISSDB& r) { return r.IdNFSeRegraISS; }
int IdRegra(const TNFSeRegraRetencaoDB& r) { return r.IdNFSeRegraRetencoes; }
void DefinirIdRegra(TNFSeRegraISSDB& r, int id) { r.IdNFSeRegraISS = id; }
void DefinirIdRegra(TNFSeRegraRetencaoDB& r, int id) { r.IdNFSeRegraRetencoes = id; }

// The time of day is dropped: a moment such as 14:30 on 5 March becomes the plain date 5 March.
QDate ParaQDate(TDateTime data) {
    const TDateTimeParts p = DecodeDateTime(data);
    return QDate(p.Year, p.Month, p.Day);
}
TDateTime DeQDate(const QDate& data) { return EncodeDate(data.year(), data.month(), data.day()); }

// There is no default case, so the compiler can warn when a new status is added without a colour.
// csInfo, and a value outside the enumeration, end at the gray below.
const char* CorCss(TCorStatus cor) {
    switch (cor) {
    case TCorStatus::csSucesso: return "color: green;";
    case TCorStatus::csSelecao: return "color: maroon;";
    case TCorStatus::csErro: return "color: red;";
    case TCorStatus::csInfo: break;
    }
    return "color: gray;";
}

QDateEdit* NovaData(QWidget* pai, const char* nome) {
    auto* data = new QDateEdit(pai);
    data->setObjectName(QString::fromLatin1(nome));
    data->setCalendarPopup(true);
    data->setDisplayFormat(QStringLiteral("dd/MM/yyyy"));
    SelecionarSecaoAoClicar(data);
    return data;
}


// Clears the flag however the filling ends.
struct TMarcador {
    // The destructor writes false, not the value found at the start. Two markers on the same flag
    // must therefore not nest, or the end of the inner one would unmute the signals while the
    // outer filling still runs.
    explicit TMarcador(bool& flag) : flag_(flag) { flag_ = true; }
    ~TMarcador() { flag_ = false; }
    bool& flag_;
};

// A code outside the list gives the nearest name instead of reading past the array: with five
// names, 9 gives the fifth and -1 the first. The list must hold at least one name, or the upper
// limit falls below the lower one.
const char* NomeLimitado(const auto& nomes, int indice) {
    return nomes[static_cast<std::size_t>(std::clamp(indice, 0, static_cast<int>(nomes.size()) - 1))];
}

}  // namespace




// A maximo of 0 or less leaves the length limit as it was. The pattern also accepts an empty text,
// so the field can be cleared, and it filters typing but not setText. The validator is a child of
// the field and is deleted with it.
void SomenteDigitosAte(QLineEdit* edit, int maximo) {
    if (maximo > 0) edit->setMaxLength(maximo);
    edit->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), edit));
}

// ---- grid ----

TGradeRegras::TGradeRegras(QWidget* pai) : QTableWidget(pai) {
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::SingleSelection);
    verticalHeader()->setVisible(false);
    horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
}

// Asks PodeSelecionar before the base class sees the press, so a refused row never becomes current
// and there is no selection to undo. A press on the current row, or below the last one where rowAt
// gives -1, goes through without a question.
void TGradeRegras::mousePressEvent(QMouseEvent* evento) {
    const int linha = rowAt(evento->position().toPoint().y());
    if (linha >= 0 && linha != currentRow() && PodeSelecionar && !PodeSelecionar(linha)) {
        evento->accept();
        return;
    }
    QTableWidget::mousePressEvent(evento);
}

// The keyboard's counterpart of mousePressEvent. Qt moves to the index returned here, so handing
// back the current one makes a refused arrow or page key do nothing. Moves within the same row are
// not questioned.
QModelIndex TGradeRegras::moveCursor(CursorAction acao, Qt::KeyboardModifiers modificadores) {
    const QModelIndex destino = QTableWidget::moveCursor(acao, modificadores);
    if (destino.isValid() && destino.row() != currentRow() && PodeSelecionar && !PodeSelecionar(destino.row()))
        return currentIndex();
    return destino;
}

// ---- form ----

template <typename TRegra, typename TRepositorio>
TFrmRegras<TRegra, TRepositorio>::TFrmRegras(QWidget* owner, const TTextosRegras& textos)
    : QDialog(owner), FTextos(textos) {
    // Builds the widgets and connects the handlers, but leaves the lists empty and the database
    // alone. FormCreate fills the lists and FormShow reads the data, so the constructor cannot
    // fail on a lost connection.
    setWindowTitle(QString::fromLatin1(textos.Titulo));

    auto* conteudo = new QWidget();
    auto* colunas = new QVBoxLayout(conteudo);

    lblTitulo = new QLabel(QString::fromLatin1(textos.Titulo), conteudo);
    lblTitulo->setObjectName(QStringLiteral("lblTitulo"));
    QFont fonte = lblTitulo->font();
    fonte.setBold(true);
    fonte.setPointSize(fonte.pointSize() + 4);
    lblTitulo->setFont(fonte);
    colunas->addWidget(lblTitulo);
    lblSubtitulo = new QLabel(QString::fromLatin1(textos.Subtitulo), conteudo);
    lblSubtitulo->setObjectName(QStringLiteral("lblSubtitulo"));
    lblSubtitulo->setWordWrap(true);
    colunas->addWidget(lblSubtitulo);

    auto* filtros = new QHBoxLayout();
    edtBusca = NovoEdit(conteudo, "edtBusca");
    edtBusca->setPlaceholderText(QString::fromLatin1(textos.DicaBusca));
    auto* lblBusca = NovoRotulo(conteudo, nullptr, "Buscar:", edtBusca);
    lblBusca->setObjectName(QStringLiteral("lblBusca"));
    filtros->addWidget(lblBusca);
    filtros->addWidget(edtBusca, 1);
    chkSoEmitente = NovaCaixa(conteudo, "chkSoEmitente", "Somente do municipio do emitente");
    chkSoEmitente->setChecked(true);
    filtros->addWidget(chkSoEmitente);
    cmbFiltroVigencia = NovaLista(conteudo, "cmbFiltroVigencia");
    auto* lblFiltroVigencia = NovoRotulo(conteudo, nullptr, "Vigencia:", cmbFiltroVigencia);
    lblFiltroVigencia->setObjectName(QStringLiteral("lblFiltroVigencia"));
    filtros->addWidget(lblFiltroVigencia);
    filtros->addWidget(cmbFiltroVigencia);
    btnAtualizar = NovoBotao(conteudo, "btnAtualizar", "Atualizar");
    filtros->addWidget(btnAtualizar);
    colunas->addLayout(filtros);

    gridRegras = new TGradeRegras(conteudo);
    gridRegras->setObjectName(QStringLiteral("gridRegras"));
    gridRegras->setMinimumHeight(200);
    colunas->addWidget(gridRegras, 1);

    grpRegra = new QGroupBox(conteudo);
    grpRegra->setObjectName(QStringLiteral("grpRegra"));
    auto* painel = new QGridLayout(grpRegra);
    int linha = 0;
    edtMunEmissor = NovoEdit(grpRegra, "edtMunEmissor");
    SomenteDigitosAte(edtMunEmissor, 7);
    painel->addWidget(NovoRotulo(grpRegra, nullptr, "Municipio do emitente (IBGE) *", edtMunEmissor), linha, 0);
    painel->addWidget(edtMunEmissor, linha, 1);
    cmbServico = NovaLista(grpRegra, "cmbServico", true);
    painel->addWidget(NovoRotulo(grpRegra, nullptr, "Servico do catalogo (0 = qualquer servico)", cmbServico), linha, 2);
    painel->addWidget(cmbServico, linha, 3, 1, 3);
    ++linha;
    cmbTomadorTipo = NovaLista(grpRegra, "cmbTomadorTipo");
    painel->addWidget(NovoRotulo(grpRegra, nullptr, "Tipo de tomador", cmbTomadorTipo), linha, 0);
    painel->addWidget(cmbTomadorTipo, linha, 1);
    cmbRegime = NovaLista(grpRegra, "cmbRegime");
    painel->addWidget(NovoRotulo(grpRegra, nullptr, "Regime do emitente", cmbRegime), linha, 2);
    painel->addWidget(cmbRegime, linha, 3, 1, 3);
    ++linha;
    edtMunTomador = NovoEdit(grpRegra, "edtMunTomador");
    SomenteDigitosAte(edtMunTomador, 7);
    edtMunTomador->setText(QStringLiteral("0"));
    painel->addWidget(NovoRotulo(grpRegra, nullptr, "Mun. do tomador (IBGE)", edtMunTomador), linha, 0);
    painel->addWidget(edtMunTomador, linha, 1);
    edtUFTomador = NovoEdit(grpRegra, "edtUFTomador");
    edtUFTomador->setMaxLength(2);
    edtUFTomador->setMaximumWidth(48);
    // textEdited is raised by typing and not by setText, so the correction does not call itself.
    // The cursor is put back because setText sends it to the end: typing s before P gives sP with
    // the cursor at 1, and without this it would jump to 2.
    connect(edtUFTomador, &QLineEdit::textEdited, this, [this](const QString& t) {
        if (t != t.toUpper()) {
            const int cursor = edtUFTomador->cursorPosition();
            edtUFTomador->setText(t.toUpper());
            edtUFTomador->setCursorPosition(cursor);
        }
    });
    painel->addWidget(NovoRotulo(grpRegra, nullptr, "UF", edtUFTomador), linha, 2);
    auto* linhaBusca = new QHBoxLayout();
    linhaBusca->addWidget(edtUFTomador);
    edtCidadeTomador = NovoEdit(grpRegra, "edtCidadeTomador");
    edtCidadeTomador->setMinimumWidth(edtCidadeTomador->fontMetrics().horizontalAdvance(QLatin1Char('x')) * 20);
    linhaBusca->addWidget(NovoRotulo(grpRegra, nullptr, "Nome do municipio (para buscar)", edtCidadeTomador));
    linhaBusca->addWidget(edtCidadeTomador, 1);
    btnBuscarMunicipio = NovoBotao(grpRegra, "btnBuscarMunicipio", "Buscar no IBGE");
    linhaBusca->addWidget(btnBuscarMunicipio);
    painel->addLayout(linhaBusca, linha, 3, 1, 3);
    ++linha;
    lblMunTomadorInfo = new QLabel(QStringLiteral("0 = aplica a qualquer municipio do tomador."), grpRegra);
    lblMunTomadorInfo->setObjectName(QStringLiteral("lblMunTomadorInfo"));
    painel->addWidget(lblMunTomadorInfo, linha, 1, 1, 5);
    ++linha;

    // A row left empty here for the fields that belong to one kind of rule. Zero margins keep
    // those fields in line with the shared ones around them.
    FPainelProprio = new QWidget(grpRegra);
    FLayoutProprio = new QGridLayout(FPainelProprio);
    FLayoutProprio->setContentsMargins(0, 0, 0, 0);
    painel->addWidget(FPainelProprio, linha, 0, 1, 6);
    ++linha;

    dtpInicio = NovaData(grpRegra, "dtpInicio");
    painel->addWidget(NovoRotulo(grpRegra, nullptr, "Inicio da vigencia *", dtpInicio), linha, 0);
    painel->addWidget(dtpInicio, linha, 1);
    chkFimVigencia = NovaCaixa(grpRegra, "chkFimVigencia", "Fim da vigencia (marque)");
    dtpFim = NovaData(grpRegra, "dtpFim");
    // Matches the unticked box beside it. The toggled connection at the end of the constructor
    // keeps the two in step from then on.
    dtpFim->setEnabled(false);
    painel->addWidget(chkFimVigencia, linha, 2);
    painel->addWidget(dtpFim, linha, 3);
    edtPrioridade = NovoEdit(grpRegra, "edtPrioridade");
    SomenteDigitosAte(edtPrioridade, 9);
    edtPrioridade->setText(QStringLiteral("1"));
    painel->addWidget(NovoRotulo(grpRegra, nullptr, "Prioridade", edtPrioridade), linha, 4);
    painel->addWidget(edtPrioridade, linha, 5);
    colunas->addWidget(grpRegra);

    auto* botoes = new QHBoxLayout();
    lblStatus = new QLabel(conteudo);
    lblStatus->setObjectName(QStringLiteral("lblStatus"));
    botoes->addWidget(lblStatus, 1);
    btnNova = NovoBotao(conteudo, "btnNova", "Nova regra");
    btnSalvar = NovoBotao(conteudo, "btnSalvar", "Cadastrar regra");
    btnExcluir = NovoBotao(conteudo, "btnExcluir", "Excluir");
    btnFechar = NovoBotao(conteudo, "btnFechar", "Fechar");
    for (QPushButton* b : {btnNova, btnSalvar, btnExcluir, btnFechar}) botoes->addWidget(b);
    colunas->addLayout(botoes);

    RolarConteudo(this, conteudo);
    DimensionarNaTela(this, 1100, 860);

    // Mouse and keyboard moves in the grid both come through this hook, so the question about
    // unsaved edits is written once and the grid knows nothing of rules.
    gridRegras->PodeSelecionar = [this](int l) {
        bool pode = true;
        ExecutarTratado(this, [&] { pode = gridRegrasSelectCell(l); });
        return pode;
    };
    connect(gridRegras, &QTableWidget::clicked, this, [this] { ExecutarTratado(this, [this] { gridRegrasClick(); }); });
    // clicked is raised by the user and not by setChecked. FormShow and btnSalvarClick untick this
    // box in code and reload on their own, and with toggled the list would be read twice. This
    // filter goes back to the database; the two below work on the rules already read.
    connect(chkSoEmitente, &QCheckBox::clicked, this, [this] { FiltroAlterado(true); });
    connect(edtBusca, &QLineEdit::textChanged, this, [this] { FiltroAlterado(false); });
    connect(cmbFiltroVigencia, &QComboBox::currentIndexChanged, this, [this] { FiltroAlterado(false); });
    connect(btnAtualizar, &QPushButton::clicked, this, [this] { btnAtualizarClick(); });
    connect(btnNova, &QPushButton::clicked, this, [this] { ExecutarTratado(this, [this] { btnNovaClick(); }); });
    connect(btnSalvar, &QPushButton::clicked, this, [this] { btnSalvarClick(); });
    connect(btnExcluir, &QPushButton::clicked, this, [this] { btnExcluirClick(); });
    connect(btnFechar, &QPushButton::clicked, this, [this] { btnFecharClick(); });
    connect(btnBuscarMunicipio, &QPushButton::clicked, this, [this] { btnBuscarMunicipioClick(); });
    connect(chkFimVigencia, &QCheckBox::toggled, dtpFim, &QWidget::setEnabled);
}

template <typename TRegra, typename TRepositorio>
TFrmRegras<TRegra, TRepositorio>::~TFrmRegras() = default;

template <typename TRegra, typename TRepositorio>
void TFrmRegras<TRegra, TRepositorio>::FormCreate() {
    AjustarAreaDeTrabalho(this);
    FDatabase = NovoBancoDaTela();

    // The order must match the cells built in MontarGrade: six shared columns, the ones of this
    // kind of rule, then three shared ones. ColunasProprias must give as many cells as
    // FTextos.ColunasProprias has headings, or the last three land under the wrong heading.
    QStringList cabecalho = {QStringLiteral("ID"), QStringLiteral("Mun. emitente"), QStringLiteral("Servico"),
                             QStringLiteral("Mun. tomador"), QStringLiteral("Tomador"), QStringLiteral("Regime")};
    for (const char* c : FTextos.ColunasProprias) cabecalho << QString::fromLatin1(c);
    cabecalho << QStringLiteral("Vigencia") << QStringLiteral("Situacao") << QStringLiteral("Prior.");
    gridRegras->setColumnCount(static_cast<int>(cabecalho.size()));
    gridRegras->setHorizontalHeaderLabels(cabecalho);
    gridRegras->setRowCount(0);

    // The position of an item is the code stored in the rule. PreencherPainel and LerPainel use
    // the index as the value, so these names may not be sorted or filtered here.
    for (int i = 0; i < static_cast<int>(NomesTipoTomador.size()); ++i)
        cmbTomadorTipo->addItem(Q(fmt::format("{} - {}", i, NomesTipoTomador[static_cast<std::size_t>(i)])));
    for (int i = 0; i < static_cast<int>(NomesRegimeTributario.size()); ++i)
        cmbRegime->addItem(Q(fmt::format("{} - {}", i, NomesRegimeTributario[static_cast<std::size_t>(i)])));
    PreencherListasProprias();
    {
        // The first item moves the index of an empty list from -1 to 0, which would signal a
        // filter change before there are rules to filter. MontarGrade tests the positions: 1 keeps
        // the rules in force and 2 the others.
        const QSignalBlocker bloqueio(cmbFiltroVigencia);
        cmbFiltroVigencia->addItems(
            {QStringLiteral("Todas"), QStringLiteral("Vigentes hoje"), QStringLiteral("Encerradas ou futuras")});
        cmbFiltroVigencia->setCurrentIndex(0);
    }

    // The search is recursive, so fields already placed in FPainelProprio are watched too. A
    // QDateEdit holds a line edit of its own; those two are skipped because dateChanged below
    // reports them. The connections come after the lists are filled, so that filling is not taken
    // for an edit.
    for (QLineEdit* e : grpRegra->findChildren<QLineEdit*>())
        if (e->parent() != dtpInicio && e->parent() != dtpFim)
            connect(e, &QLineEdit::textChanged, this, [this] { CampoAlterado(); });
    for (QComboBox* c : grpRegra->findChildren<QComboBox*>())
        connect(c, &QComboBox::currentIndexChanged, this, [this] { CampoAlterado(); });
    for (QDateEdit* d : grpRegra->findChildren<QDateEdit*>())
        connect(d, &QDateEdit::dateChanged, this, [this] { CampoAlterado(); });
    // Boxes for which TemCliqueProprio answers true are left out, and their changes do not reach
    // CampoAlterado from here.
    for (QCheckBox* c : grpRegra->findChildren<QCheckBox*>())
        if (!TemCliqueProprio(c)) connect(c, &QCheckBox::toggled, this, [this] { CampoAlterado(); });

    PreencherPainel(RegraNova());
}

template <typename TRegra, typename TRepositorio>
void TFrmRegras<TRegra, TRepositorio>::CampoAlterado() {
    // Fields signal in the same way whether the user or PreencherPainel changes them. FPreenchendo
    // tells the two apart; without it, loading a rule would at once mark it as edited.
    if (!FPreenchendo) FAlterado = true;
}

template <typename TRegra, typename TRepositorio>
void TFrmRegras<TRegra, TRepositorio>::showEvent(QShowEvent* evento) {
    QDialog::showEvent(evento);
    // Qt raises this event on each showing, and the load belongs to the first. The flag is set
    // before FormShow, so another show event during the load does not start a second one. It stays
    // set if the load fails; the Atualizar button can still connect and read the rules.
    if (FCarregado) return;
    FCarregado = true;
    FormShow();
}

template <typename TRegra, typename TRepositorio>
void TFrmRegras<TRegra, TRepositorio>::FormShow() {
    // The order matters. The catalogue comes first because the panel selects a service from it,
    // and the issuer's municipality comes before Recarregar, which filters by it.
    Tratar(
        [this] {
            GarantirConexao();
            struct TAbertura {
                std::vector<TNFSeServicoCatalogoDB> Servicos;
                int MunicipioEmitente = 0;
            };
            // Both reads go in one job that returns plain data. The job touches no widget; the
            // screen is filled from the result afterwards.
            const TAbertura lido =
                ExecutarNoBanco(this, "Carregando o catalogo de servicos...", [db = FDatabase.get()] {
                    TAbertura r;
                    r.Servicos = TNFSeCatalogoService(ConexaoDoBanco(*db)).Listar("", false);
                    r.MunicipioEmitente = TNFSeParametroMunicipalService(&ConexaoDoBanco(*db)).MunicipioEmitente();
                    return r;
                });
            {
                // Filling the list changes its index and would reach CampoAlterado. FAlterado
                // would then be set, and btnNovaClick below would ask about discarding edits
                // nobody made.
                TMarcador marcador(FPreenchendo);
                PreencherServicosCatalogo(cmbServico, lido.Servicos);
            }
            FMunicipioEmitente = lido.MunicipioEmitente;
            // With no municipality configured there is nothing to filter by, so the box is
            // unticked and disabled, and Recarregar passes 0 to the repository.
            if (FMunicipioEmitente > 0) {
                chkSoEmitente->setEnabled(true);
                chkSoEmitente->setText(Q(fmt::format("Somente do municipio do emitente ({})", FMunicipioEmitente)));
            } else {
                chkSoEmitente->setEnabled(false);
                chkSoEmitente->setChecked(false);
                chkSoEmitente->setText(QStringLiteral("Somente do municipio do emitente (configuracao sem municipio)"));
            }
            // Id 0 matches no rule, so the list is shown without loading one into the panel.
            // btnNovaClick comes last: it refills the panel now that the issuer's municipality is
            // known, and its status text replaces the count written by MontarGrade.
            Recarregar(0, true);
            btnNovaClick();
        },
        true);
}

template <typename TRegra, typename TRepositorio>
void TFrmRegras<TRegra, TRepositorio>::GarantirConexao() {
    // Cheap to call before any database work, as an open connection returns at once. The call
    // below needs the talvane:: prefix, since this method's name hides the free function.
    if (BancoConectado(*FDatabase)) return;
    ExecutarNoBanco(this, "Conectando ao banco de dados...", [db = FDatabase.get()] { talvane::GarantirConexao(*db); });
}

template <typename TRegra, typename TRepositorio>
bool TFrmRegras<TRegra, TRepositorio>::ConfirmarDescarte() {
    // True means the caller may replace the panel. FAlterado is not cleared here, even when the
    // user agrees: PreencherPainel does that, and FiltroAlterado and btnAtualizarClick rely on the
    // flag to see whether the panel was really replaced.
    if (!FAlterado) return true;
    return Confirmar(this, "A regra no painel tem alteracoes nao salvas. Descartar alteracoes?");
}

template <typename TRegra, typename TRepositorio>
void TFrmRegras<TRegra, TRepositorio>::PreencherPainel(const TRegra& regra) {
    {
        // The inner block ends the marker before FAlterado is reset, and until then the changes
        // below are muted. Title, button text and the delete button follow the id, so the panel
        // shows whether saving changes a stored rule or adds one.
        TMarcador marcador(FPreenchendo);
        FEditandoId = IdRegra(regra);
        grpRegra->setTitle(Q(FEditandoId > 0 ? fmt::format(" Editando a regra {} #{} ", FTextos.Tipo, FEditandoId)
                                              : fmt::format(" Nova regra {} ", FTextos.Tipo)));
        btnSalvar->setText(FEditandoId > 0 ? QStringLiteral("Salvar alteracoes") : QStringLiteral("Cadastrar regra"));
        btnExcluir->setEnabled(FEditandoId > 0);
        // The rule's own municipality wins, then the configured issuer's as a suggestion for a new
        // rule. With neither the field stays blank, as a 0 would look like a code.
        if (regra.MunicipioEmissor > 0)
            edtMunEmissor->setText(QString::number(regra.MunicipioEmissor));
        else if (FMunicipioEmitente > 0)
            edtMunEmissor->setText(QString::number(FMunicipioEmitente));
        else
            edtMunEmissor->clear();
        // FormCreate calls this before the catalogue is read. The list is still empty then, and
        // the selection waits for the next filling.
        if (cmbServico->count() > 0) SelecionarServicoCatalogo(cmbServico, regra.IdOSServicos, regra.ServicoDescricao);
        edtMunTomador->setText(QString::number(regra.MunicipioTomador));
        // State and city name are search aids for btnBuscarMunicipioClick and are not read by
        // LerPainel. They are cleared so that those of the previous rule do not stand beside this
        // one's code.
        edtUFTomador->clear();
        edtCidadeTomador->clear();
        InfoMunTomador(TCorStatus::csInfo, regra.MunicipioTomador <= 0
                                               ? "0 = aplica a qualquer municipio do tomador."
                                               : "Clique em \"Buscar no IBGE\" para ver o nome do municipio.");
        // A stored code outside the list is shown as the nearest item: 7 would select position 4
        // here and position 5 in the regime list. Saving then stores the shown position.
        cmbTomadorTipo->setCurrentIndex(std::clamp(regra.TomadorTipo, 0, 4));
        cmbRegime->setCurrentIndex(std::clamp(regra.RegimeTributario, 0, 5));
        PreencherProprios(regra);
        dtpInicio->setDate(ParaQDate(regra.DtInicioVigencia > 0 ? regra.DtInicioVigencia : Today()));
        // A rule without an end holds 0, which is not a date worth showing, so today stands in the
        // field. The tick below is what says whether an end exists, and it also enables or
        // disables the date.
        dtpFim->setDate(ParaQDate(regra.DtFimVigencia > 0 ? regra.DtFimVigencia : Today()));
        chkFimVigencia->setChecked(regra.DtFimVigencia > 0);
        edtPrioridade->setText(QString::number(regra.Prioridade));
    }
    // What the panel shows is now the starting point for edits. Resetting FManterNoFiltro lets the
    // next edit raise the discard question again.
    FAlterado = false;
    FManterNoFiltro = false;
}

template <typename TRegra, typename TRepositorio>
TRegra TFrmRegras<TRegra, TRepositorio>::LerPainel() {
    // The reverse of PreencherPainel, starting from an empty rule so that a field not read here
    // has a defined value. The id being edited goes along with the rule.
    TRegra regra = TRegra::Empty();
    DefinirIdRegra(regra, FEditandoId);
    regra.MunicipioEmissor = LerInteiro(edtMunEmissor, "Municipio do emitente", 0);
    regra.IdOSServicos = ServicoCatalogoSelecionado(cmbServico);
    regra.MunicipioTomador = LerInteiro(edtMunTomador, "Municipio do tomador", 0);
    // An index of -1, meaning no item selected, is stored as 0.
    regra.TomadorTipo = std::max(cmbTomadorTipo->currentIndex(), 0);
    regra.RegimeTributario = std::max(cmbRegime->currentIndex(), 0);
    LerProprios(regra);
    regra.DtInicioVigencia = DeQDate(dtpInicio->date());
    // Without the tick the date in the disabled field is ignored and 0 is stored, which
    // PreencherPainel reads back as no end.
    regra.DtFimVigencia = chkFimVigencia->isChecked() ? DeQDate(dtpFim->date()) : 0;
    regra.Prioridade = LerInteiro(edtPrioridade, "Prioridade", 1);
    return regra;
}

template <typename TRegra, typename TRepositorio>
void TFrmRegras<TRegra, TRepositorio>::Recarregar(int idSelecionar, bool carregar) {
    GarantirConexao();
    // The box is read here and the job receives a copied number, so it does not reach for a
    // widget. If the read throws, the assignment below does not happen and the previous list
    // stays.
    const int municipio = chkSoEmitente->isChecked() ? FMunicipioEmitente : 0;
    FRegras = ExecutarNoBanco(this, fmt::format("Buscando as regras {}...", FTextos.Tipo),
                              [db = FDatabase.get(), municipio] {
                                  return TRepositorio(&ConexaoDoBanco(*db)).Listar(municipio);
                              });
    MontarGrade(idSelecionar, carregar);
}

template <typename TRegra, typename TRepositorio>
void TFrmRegras<TRegra, TRepositorio>::MontarGrade(int idSelecionar, bool carregar) {
    // Works from the rules already in FRegras and does not touch the database. FVisiveis holds
    // positions, so it has to be rebuilt whenever FRegras is replaced. If rules 1 and 4 pass the
    // filters it holds {1, 4}, and grid row 1 stands for FRegras[4].
    const QString busca = edtBusca->text().trimmed();
    const int filtro = cmbFiltroVigencia->currentIndex();
    FVisiveis.clear();
    for (int i = 0; i < static_cast<int>(FRegras.size()); ++i) {
        const TRegra& r = FRegras[static_cast<std::size_t>(i)];
        const bool vigente = SituacaoVigencia(r.DtInicioVigencia, r.DtFimVigencia) == "Vigente";
        if (filtro == 1 && !vigente) continue;
        if (filtro == 2 && vigente) continue;
        if (!busca.isEmpty() && !Q(TextoBusca(r)).contains(busca, Qt::CaseInsensitive)) continue;
        FVisiveis.push_back(i);
    }

    int linhaSelecionar = -1;
    {
        // Moving the current cell below is the form's doing. The flag lets gridRegrasSelectCell
        // and gridRegrasClick pass without a question and without loading a rule.
        TMarcador marcador(FMontandoGrade);
        const int linhas = static_cast<int>(FVisiveis.size());
        const int atual = gridRegras->currentRow();  // clearing the grid forgets it
        gridRegras->clearContents();
        gridRegras->setRowCount(linhas);
        for (int l = 0; l < static_cast<int>(FVisiveis.size()); ++l) {
            const TRegra& r = FRegras[static_cast<std::size_t>(FVisiveis[static_cast<std::size_t>(l)])];
            std::vector<std::string> celulas = {
                std::to_string(IdRegra(r)),
                std::to_string(r.MunicipioEmissor),
                TextoServicoCatalogo(r.IdOSServicos, r.ServicoDescricao),
                r.MunicipioTomador > 0 ? std::to_string(r.MunicipioTomador) : std::string("Qualquer"),
                NomeLimitado(NomesTipoTomador, r.TomadorTipo),
                NomeLimitado(NomesRegimeTributario, r.RegimeTributario)};
            for (std::string& c : ColunasProprias(r)) celulas.push_back(std::move(c));
            celulas.push_back(TextoVigencia(r.DtInicioVigencia, r.DtFimVigencia));
            celulas.push_back(SituacaoVigencia(r.DtInicioVigencia, r.DtFimVigencia));
            celulas.push_back(std::to_string(r.Prioridade));
            for (int c = 0; c < static_cast<int>(celulas.size()); ++c)
                gridRegras->setItem(l, c, new QTableWidgetItem(Q(celulas[static_cast<std::size_t>(c)])));
            if (idSelecionar > 0 && IdRegra(r) == idSelecionar) linhaSelecionar = l;
        }
        AjustarColunasAoConteudo(gridRegras);
        // The requested rule wins. Otherwise the highlight stays at the same height, limited to
        // the last row: from row 7 with three rows left it goes to row 2. That fallback moves the
        // highlight alone, and the panel keeps its rule.
        if (linhaSelecionar >= 0)
            gridRegras->setCurrentCell(linhaSelecionar, 0);
        else if (atual >= 0 && linhas > 0)
            gridRegras->setCurrentCell(std::min(atual, linhas - 1), 0);
    }
    // Runs after the marker has ended. Callers pass carregar as false to keep unsaved edits in the
    // panel while the list around them changes.
    if (linhaSelecionar >= 0 && carregar) CarregarLinha(linhaSelecionar);
    Status(TCorStatus::csInfo, fmt::format("{} regra(s) {} exibida(s) de {}.", FVisiveis.size(), FTextos.Tipo,
                                           FRegras.size()));
}

template <typename TRegra, typename TRepositorio>
TRegra TFrmRegras<TRegra, TRepositorio>::RegraGuardadaOuNova(int id) const {
    // Searches FRegras and not the visible rows, so a rule hidden by the search text is still
    // found. An id of 0 or less, or one no longer in the list, gives a new rule.
    for (const TRegra& r : FRegras)
        if (id > 0 && IdRegra(r) == id) return r;
    return RegraNova();
}

template <typename TRegra, typename TRepositorio>
int TFrmRegras<TRegra, TRepositorio>::IdDaLinha(int linha) const {
    // -1 means the row stands for no rule, as when the grid is empty and its current row is -1.
    if (linha < 0 || linha >= static_cast<int>(FVisiveis.size())) return -1;
    return IdRegra(FRegras[static_cast<std::size_t>(FVisiveis[static_cast<std::size_t>(linha)])]);
}

template <typename TRegra, typename TRepositorio>
void TFrmRegras<TRegra, TRepositorio>::CarregarLinha(int linha) {
    if (linha < 0 || linha >= static_cast<int>(FVisiveis.size())) return;
    PreencherPainel(FRegras[static_cast<std::size_t>(FVisiveis[static_cast<std::size_t>(linha)])]);
}

template <typename TRegra, typename TRepositorio>
void TFrmRegras<TRegra, TRepositorio>::Status(TCorStatus cor, const std::string& texto) {
    FCorStatus = cor;
    lblStatus->setStyleSheet(QString::fromLatin1(CorCss(cor)));
    lblStatus->setText(Q(texto));
}

template <typename TRegra, typename TRepositorio>
void TFrmRegras<TRegra, TRepositorio>::InfoMunTomador(TCorStatus cor, const std::string& texto) {
    FCorMunTomador = cor;
    lblMunTomadorInfo->setStyleSheet(QString::fromLatin1(CorCss(cor)));
    lblMunTomadorInfo->setText(Q(texto));
}

template <typename TRegra, typename TRepositorio>
void TFrmRegras<TRegra, TRepositorio>::Tratar(const std::function<void()>& acao, bool statusEmErro) {
    // Handlers run from Qt signals, and an exception must not travel through Qt's event loop, so
    // it ends here in a message. With statusEmErro the text also stays in the status line after
    // the message is closed.
    try {
        acao();
    } catch (const std::exception& e) {
        if (statusEmErro) Status(TCorStatus::csErro, e.what());
        MostrarErro(this, e.what());
    } catch (...) {
        if (statusEmErro) Status(TCorStatus::csErro, "Erro desconhecido.");
        MostrarErro(this, "Erro desconhecido.");
    }
}

// ---- handlers ----

template <typename TRegra, typename TRepositorio>
void TFrmRegras<TRegra, TRepositorio>::btnAtualizarClick() {
    Tratar(
        [this] {
            if (!ConfirmarDescarte()) return;
            Recarregar(FEditandoId, true);
            // If the rule is among the visible rows, Recarregar has loaded it and FAlterado is
            // already false. Still set, it means the discarded edits are on screen because no row
            // matched, so the panel is put back by hand.
            if (FAlterado) PreencherPainel(RegraGuardadaOuNova(FEditandoId));
        },
        false);
}

template <typename TRegra, typename TRepositorio>
void TFrmRegras<TRegra, TRepositorio>::FiltroAlterado(bool recarregarDoBanco) {
    // Filter signals before the first load are ignored, as there is nothing to filter yet.
    if (!FCarregado) return;
    Tratar(
        [this, recarregarDoBanco] {
            bool recarregarPainel = true;
            if (FAlterado) {
                // A refusal is remembered so the question does not return with each letter typed
                // in the search. With an edited rule, typing a asks; after a no, typing b rebuilds
                // the list and leaves the panel alone. PreencherPainel ends this state.
                if (FManterNoFiltro) {
                    recarregarPainel = false;
                } else if (!ConfirmarDescarte()) {
                    FManterNoFiltro = true;
                    recarregarPainel = false;
                }
            }
            if (recarregarDoBanco)
                Recarregar(FEditandoId, recarregarPainel);
            else
                MontarGrade(FEditandoId, recarregarPainel);
            // Discarded while the list shows no row of it (a new rule, or one filtered out): the
            // panel goes back to the rule as stored, or to a new one.
            if (recarregarPainel && FAlterado) PreencherPainel(RegraGuardadaOuNova(FEditandoId));
        },
        false);
}

template <typename TRegra, typename TRepositorio>
bool TFrmRegras<TRegra, TRepositorio>::gridRegrasSelectCell(int linha) {
    if (FMontandoGrade) return true;
    // The panel already holds this rule unchanged, so there is nothing to load or lose. With edits
    // pending the question is asked even for the same rule, because loading it again would
    // overwrite them.
    if (IdDaLinha(linha) == FEditandoId && !FAlterado) return true;
    if (ConfirmarDescarte()) {
        CarregarLinha(linha);
        return true;
    }
    // Lets gridRegrasClick recognise a click that belongs to the refused press, so the same
    // question is not asked twice.
    FRecusaTick = TickCount64();
    return false;
}

template <typename TRegra, typename TRepositorio>
void TFrmRegras<TRegra, TRepositorio>::gridRegrasClick() {
    if (FMontandoGrade) return;
    // Zero means nothing was refused so far. After a refusal at tick 5000, a click at 5400 is 400
    // ticks later and is ignored, while one at 6200 goes on.
    if (FRecusaTick != 0 && TickCount64() - FRecusaTick < 1000) return;
    const int linha = gridRegras->currentRow();
    const int id = IdDaLinha(linha);
    if (id < 0) return;
    // After a normal press the rule is already in the panel and the ids agree, so nothing happens.
    // This serves a row that MontarGrade highlighted without loading: it is already current, so
    // the grid asks no question on the press and the click has to load it.
    if (id != FEditandoId && ConfirmarDescarte()) CarregarLinha(linha);
}

template <typename TRegra, typename TRepositorio>
void TFrmRegras<TRegra, TRepositorio>::btnNovaClick() {
    if (!ConfirmarDescarte()) return;
    PreencherPainel(RegraNova());
    Status(TCorStatus::csInfo, FTextos.StatusNova);
    // The combo can take the focus only on a visible form and while enabled.
    if (isVisible() && cmbServico->isEnabled()) cmbServico->setFocus();
}

template <typename TRegra, typename TRepositorio>
void TFrmRegras<TRegra, TRepositorio>::btnSalvarClick() {
    Tratar(
        [this] {
            GarantirConexao();
            const TRegra regra = LerPainel();
            // Checked before anything is written. An empty text means no problem; otherwise the
            // panel stays as typed, for the user to correct it.
            if (const std::string problema = TRepositorio::Validar(regra); !problema.empty()) {
                Status(TCorStatus::csErro, problema);
                MostrarAviso(this, problema);
                return;
            }
            // Noted before the reload, which moves FEditandoId to the new id. Asked afterwards, a
            // rule just added would be reported as changed.
            const bool armazenada = FEditandoId > 0;
            const int id = ExecutarNoBanco(this, fmt::format("Salvando a regra {}...", FTextos.Tipo),
                                           [db = FDatabase.get(), &regra] {
                                               return TRepositorio(&ConexaoDoBanco(*db)).Salvar(regra);
                                           });
            // The edits are stored from here on, so a failure in the reload below does not leave
            // the form asking whether to discard them.
            FAlterado = false;
            // A rule of another issuer would vanish from the filtered list.
            if (chkSoEmitente->isChecked() && regra.MunicipioEmissor != FMunicipioEmitente)
                chkSoEmitente->setChecked(false);
            Recarregar(id, true);
            // A rule just added may be hidden by the search or the validity filter, and then the
            // reload did not load it. It is read by its id so that the panel edits the stored
            // rule; still in new-rule mode, another save would add it again.
            if (FEditandoId != id) {
                TRegra salva;
                if (ExecutarNoBanco(this, fmt::format("Lendo a regra {}...", FTextos.Tipo),
                                    [db = FDatabase.get(), id, &salva] {
                                        return TRepositorio(&ConexaoDoBanco(*db)).Obter(id, salva);
                                    }))
                    PreencherPainel(salva);
            }
            // Comes last because MontarGrade, called by the reload, writes its count in the same
            // label.
            Status(TCorStatus::csSucesso,
                   fmt::format("Regra {} #{} {}.", FTextos.Tipo, id, armazenada ? "alterada" : "cadastrada"));
        },
        true);
}

template <typename TRegra, typename TRepositorio>
void TFrmRegras<TRegra, TRepositorio>::btnExcluirClick() {
    Tratar(
        [this] {
            if (FEditandoId <= 0) {
                Status(TCorStatus::csSelecao, "Selecione na lista a regra a excluir.");
                return;
            }
            // Copied because PreencherPainel below replaces FEditandoId, while the final message
            // still needs the number of the deleted rule.
            const int id = FEditandoId;
            if (!Confirmar(this, fmt::format("Excluir a regra {} #{}?", FTextos.Tipo, id))) return;
            GarantirConexao();
            ExecutarNoBanco(this, fmt::format("Excluindo a regra {}...", FTextos.Tipo),
                            [db = FDatabase.get(), id] { TRepositorio(&ConexaoDoBanco(*db)).Excluir(id); });
            // The panel leaves the deleted rule before the list is read, so a failed reload does
            // not leave it open for saving. Pending edits go without a second question, as the
            // deletion was already confirmed.
            PreencherPainel(RegraNova());
            Recarregar(0, true);
            Status(TCorStatus::csSucesso, fmt::format("Regra {} #{} excluida.", FTextos.Tipo, id));
        },
        true);
}

template <typename TRegra, typename TRepositorio>
void TFrmRegras<TRegra, TRepositorio>::btnFecharClick() {
    // For a visible dialog QDialog answers close by calling reject, so the question about unsaved
    // edits is asked there and not here.
    close();
}

template <typename TRegra, typename TRepositorio>
void TFrmRegras<TRegra, TRepositorio>::reject() {
    // Esc, the window's close button and btnFechar meet here. Starting from false keeps the form
    // open if the question itself fails, so edits are not lost by an error.
    bool fechar = false;
    ExecutarTratado(this, [&] { fechar = ConfirmarDescarte(); });
    if (fechar) QDialog::reject();
}

template <typename TRegra, typename TRepositorio>
void TFrmRegras<TRegra, TRepositorio>::btnBuscarMunicipioClick() {
    std::string codigo = Trim(edtMunTomador->text().toStdString());
    // In the field 0 means any municipality, which is not a code to look up, so the search goes by
    // name and state instead.
    if (codigo == "0") codigo.clear();
    std::string nome = Trim(edtCidadeTomador->text().toStdString());
    std::string uf = Trim(edtUFTomador->text().toStdString());
    std::string mensagem;
    try {
        // The texts were copied from the fields beforehand, and the job works on those copies and
        // not on widgets. It holds references to these locals, so it must have ended when
        // ExecutarEmFundo returns.
        const bool achou = ExecutarEmFundo(this, "Consultando o municipio no IBGE...",
                                           [&] { return BuscarMunicipioIBGE(codigo, nome, uf, mensagem); });
        if (achou) {
            // Written with setText, which still raises textChanged, so a result that changes a
            // field counts as an unsaved edit. When nothing is found the fields keep what was
            // typed.
            edtMunTomador->setText(Q(codigo));
            edtCidadeTomador->setText(Q(nome));
            edtUFTomador->setText(Q(uf));
            InfoMunTomador(TCorStatus::csSucesso, mensagem);
        } else {
            InfoMunTomador(TCorStatus::csSelecao, mensagem);
        }
    } catch (const std::exception& e) {
        // A failed lookup is reported beside the field and not in a message box, as the code can
        // still be typed by hand.
        InfoMunTomador(TCorStatus::csErro, std::string("Erro na busca: ") + e.what());
    }
}

// The method bodies are in this source file, so other units can link only to the instantiations
// made here. A new kind of rule needs a line of its own, besides its IdRegra and DefinirIdRegra
// overloads.
template class TFrmRegras<TNFSeRegraISSDB, TNFSeRegraISSRepository>;
template class TFrmRegras<TNFSeRegraRetencaoDB, TNFSeRegraRetencaoRepository>;

}  // namespace talvane
