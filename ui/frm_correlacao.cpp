/*
 * Runs the modal search in which the user takes one row of the correlation table back to the
 * calling form. Selecionar drives it: it builds the dialog, hands over the service item, blocks in
 * exec and reads the outcome from FConfirmado and FSelecionado. A search replaces FItens and then
 * redraws the grid from it, so a grid row and a list entry share one index, and the choice relies
 * on that. Updating from the portal and importing spreadsheets both change the stored table and
 * refresh the import line, while the grid keeps the rows of the last search.
 */
#include "ui/frm_correlacao.h"

#include <QCheckBox>
#include <QDir>
#include <QEvent>
#include <QFileDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QShowEvent>
#include <QStandardPaths>
#include <QTableWidget>
#include <QVBoxLayout>

#include <algorithm>

#include <fmt/format.h>

#include "platform/datetime.h"
#include "platform/files.h"
#include "sheets/correlation_import.h"
#include "ui/dialogos.h"
#include "ui/tela_utils.h"
#include "ui/trabalho_fundo.h"
#include "ui/widgets.h"

namespace talvane {

namespace {

// Goes to the repository as the limit of each search, whether or not the item restriction is on.
constexpr int kLimiteBusca = 200;

}  // namespace

// Builds the widgets first, then the event filter and the signals, and calls FormCreate last
// because it writes into the finished grid. FItemLC116 is still empty here: Selecionar sets it
// afterwards, so nothing in the constructor may depend on the item.
TFrmNFSeTabelaCorrelacao::TFrmNFSeTabelaCorrelacao(QWidget* owner, DbConnection* conexao)
    : QDialog(owner), FConnection(conexao) {
    setObjectName(QStringLiteral("FrmNFSeTabelaCorrelacao"));
    setWindowTitle(QStringLiteral("Tabela oficial de correlacao (Anexo VII/VIII - IBS/CBS)"));

    pnlTopo = new QWidget(this);
    pnlTopo->setObjectName(QStringLiteral("pnlTopo"));
    lblFiltro = new QLabel(QStringLiteral("Buscar (NBS, item LC116, descricao ou cClassTrib):"), pnlTopo);
    lblFiltro->setObjectName(QStringLiteral("lblFiltro"));
    edtFiltro = NovoEdit(pnlTopo, "edtFiltro");
    lblFiltro->setBuddy(edtFiltro);
    chkSoItem = NovaCaixa(pnlTopo, "chkSoItem", "Somente do item LC116");
    chkSoItem->setToolTip(QStringLiteral("Restringe a lista ao item da LC 116 do servico (como no painel). Desmarque "
                                         "para buscar em toda a tabela."));
    btnPesquisar = NovoBotao(pnlTopo, "btnPesquisar", "Pesquisar");
    btnAtualizar = NovoBotao(pnlTopo, "btnAtualizar", "Atualizar tabela oficial");
    btnImportar = NovoBotao(pnlTopo, "btnImportar", "Importar planilhas...");
    btnImportar->setToolTip(QStringLiteral("Importa os Anexos VII e VIII a partir das planilhas baixadas do portal "
                                           "(quando este computador nao alcanca o portal)."));
    lblMeta = new QLabel(pnlTopo);
    lblMeta->setObjectName(QStringLiteral("lblMeta"));
    auto* topo = new QGridLayout(pnlTopo);
    topo->setContentsMargins(0, 0, 0, 0);
    topo->addWidget(lblFiltro, 0, 0, 1, 4);
    topo->addWidget(edtFiltro, 1, 0);
    topo->addWidget(btnPesquisar, 1, 1);
    topo->addWidget(btnAtualizar, 1, 2);
    topo->addWidget(btnImportar, 1, 3);
    topo->addWidget(chkSoItem, 2, 0, 1, 4);
    topo->addWidget(lblMeta, 3, 0, 1, 4);
    topo->setColumnStretch(0, 1);

    gridResultados = new QTableWidget(this);
    gridResultados->setObjectName(QStringLiteral("gridResultados"));
    gridResultados->setColumnCount(8);
    gridResultados->setSelectionBehavior(QAbstractItemView::SelectRows);
    gridResultados->setSelectionMode(QAbstractItemView::SingleSelection);
    gridResultados->setEditTriggers(QAbstractItemView::NoEditTriggers);
    gridResultados->verticalHeader()->setVisible(false);
    gridResultados->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    gridResultados->horizontalHeader()->setStretchLastSection(true);
    // Seven widths serve eight columns, because the last one stretches over what is left. The loop
    // therefore stops at 7; going on to 8 would read past the array.
    const int larguras[] = {85, 110, 220, 65, 45, 70, 85};
    for (int c = 0; c < 7; ++c) gridResultados->setColumnWidth(c, larguras[c]);

    pnlRodape = new QWidget(this);
    pnlRodape->setObjectName(QStringLiteral("pnlRodape"));
    btnUsar = NovoBotao(pnlRodape, "btnUsar", "Usar selecionado");
    // Enter outside the filter takes the selected row, since this is the default button of the
    // dialog.
    btnUsar->setDefault(true);
    btnCancelar = NovoBotao(pnlRodape, "btnCancelar", "Cancelar");
    auto* rodape = new QHBoxLayout(pnlRodape);
    rodape->setContentsMargins(0, 0, 0, 0);
    rodape->addStretch(1);
    rodape->addWidget(btnUsar);
    rodape->addWidget(btnCancelar);

    auto* principal = new QVBoxLayout(this);
    principal->addWidget(pnlTopo);
    principal->addWidget(gridResultados, 1);
    principal->addWidget(pnlRodape);
    DimensionarNaTela(this, 1000, 560);
    AjustarAreaDeTrabalho(this);
    CentralizarNaTela(this);

    // Enter in the filter searches instead of pressing the default button.
    edtFiltro->installEventFilter(this);
    // Links a button to a member function, with ExecutarTratado around the call. The slot keeps
    // its own copy of the member pointer, because this helper is gone once the constructor ends.
    const auto ligar = [this](QPushButton* botao, void (TFrmNFSeTabelaCorrelacao::*acao)()) {
        connect(botao, &QPushButton::clicked, this, [this, acao] { ExecutarTratado(this, [this, acao] { (this->*acao)(); }); });
    };
    ligar(btnPesquisar, &TFrmNFSeTabelaCorrelacao::btnPesquisarClick);
    ligar(btnAtualizar, &TFrmNFSeTabelaCorrelacao::btnAtualizarClick);
    ligar(btnImportar, &TFrmNFSeTabelaCorrelacao::btnImportarClick);
    ligar(btnUsar, &TFrmNFSeTabelaCorrelacao::btnUsarClick);
    ligar(btnCancelar, &TFrmNFSeTabelaCorrelacao::btnCancelarClick);
    // The toggled signal also fires when code changes the tick, as ConfigurarFiltroItem does
    // before the form shows; chkSoItemClick has to tell the two cases apart.
    connect(chkSoItem, &QCheckBox::toggled, this, [this] { ExecutarTratado(this, [this] { chkSoItemClick(); }); });
    connect(gridResultados, &QTableWidget::cellDoubleClicked, this,
            [this] { ExecutarTratado(this, [this] { gridResultadosDblClick(); }); });

    FormCreate();
}

TFrmNFSeTabelaCorrelacao::~TFrmNFSeTabelaCorrelacao() = default;

// Empties the caller's row first, so a refusal never leaves an older choice in it. The normalised
// item must be in place before ConfigurarFiltroItem, which takes both the caption and the tick
// from it.
bool TFrmNFSeTabelaCorrelacao::Selecionar(QWidget* owner, DbConnection* conexao, TNFSeClassTribRow& linha,
                                          const std::string& itemLC116) {
    linha = TNFSeClassTribRow();
    TFrmNFSeTabelaCorrelacao form(owner, conexao);
    form.FItemLC116 = TNFSeTabelaCorrelacaoRepository::NormalizarItemLC116(itemLC116);
    form.MostrarInfoImportacao();
    form.ConfigurarFiltroItem();
    // The result of exec is not used. FConfirmado turns true only in btnUsarClick, so Esc or the
    // window's close button counts as a refusal, just as "Cancelar" does.
    form.exec();
    if (form.FConfirmado) linha = form.FSelecionado;
    return form.FConfirmado;
}

// Needs the column count already set, since the eight labels fill existing columns. FItens is
// empty at this point, so PreencherGrade leaves a grid with headers and no rows.
void TFrmNFSeTabelaCorrelacao::FormCreate() {
    FConfirmado = false;
    gridResultados->setHorizontalHeaderLabels({QStringLiteral("Item LC116"), QStringLiteral("NBS"),
                                               QStringLiteral("Descricao NBS"), QStringLiteral("Onerosa"),
                                               QStringLiteral("Ext."), QStringLiteral("indOp"),
                                               QStringLiteral("cClassTrib"), QStringLiteral("Nome cClassTrib")});
    PreencherGrade();
}

void TFrmNFSeTabelaCorrelacao::MostrarInfoImportacao() {
    TNFSeCorrelacaoMeta meta;
    // Before the picker shows, the busy box stands over the form that opens it.
    QWidget* sobre = isVisible() ? this : parentWidget();
    // A false result means there is no import record to show, and the label then tells the user
    // how to get the table. The fields of meta are read only after a true result. Errors are not
    // caught here: they reach Selecionar's caller before the form shows, and the handlers of the
    // update and import buttons later.
    if (ExecutarNoBanco(sobre, "Lendo a tabela oficial de correlacao...",
                        [&] { return TNFSeTabelaCorrelacaoRepository(FConnection).CarregarMeta(meta); }))
        lblMeta->setText(Q(fmt::format("Tabela oficial importada em {} ({} cod. indOp, {} combinacoes cClassTrib).",
                                       TextoDataHora(meta.DataImportacao, true), meta.QtdIndOp, meta.QtdClassTrib)));
    else
        lblMeta->setText(QStringLiteral(
            "Tabela oficial ainda nao foi importada neste banco. Clique em \"Atualizar tabela oficial\"."));
}

void TFrmNFSeTabelaCorrelacao::ConfigurarFiltroItem() {
    // With an item the box starts ticked and the user may untick it. Without one it is unticked
    // and disabled, so a search cannot claim a restriction that has no item behind it.
    if (!FItemLC116.empty()) {
        chkSoItem->setText(Q(fmt::format("Somente do item LC116 {} (servico)", FItemLC116)));
        chkSoItem->setEnabled(true);
        chkSoItem->setChecked(true);
    } else {
        chkSoItem->setText(QStringLiteral("Somente do item LC116 (servico sem item informado)"));
        chkSoItem->setChecked(false);
        chkSoItem->setEnabled(false);
    }
}

// Qt can send a show event more than once, so FMostrado keeps the opening search to the first. It
// is set before the search, and a show event arriving during that search returns at once. Only a
// list restricted to an item is searched on opening; otherwise the grid stays empty until the user
// asks.
void TFrmNFSeTabelaCorrelacao::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (FMostrado) return;
    FMostrado = true;
    if (chkSoItem->isChecked()) BuscarCorrelacao();
    edtFiltro->setFocus();
}

// Handles both the main Enter key (Key_Return) and the one on the numeric keypad (Key_Enter).
// Returning true ends the key press here; if it went on, the dialog would press "Usar selecionado"
// and could close with a row the user did not mean to take. Other events follow the normal path.
bool TFrmNFSeTabelaCorrelacao::eventFilter(QObject* objeto, QEvent* evento) {
    if (objeto == edtFiltro && evento->type() == QEvent::KeyPress) {
        const int tecla = static_cast<QKeyEvent*>(evento)->key();
        if (tecla == Qt::Key_Return || tecla == Qt::Key_Enter) {
            ExecutarTratado(this, [this] { BuscarCorrelacao(); });
            return true;
        }
    }
    return QDialog::eventFilter(objeto, evento);
}

void TFrmNFSeTabelaCorrelacao::BuscarCorrelacao() {
    // The widgets are read here, before the job starts, because the search runs off the
    // user-interface thread and must not touch them. An unticked box gives an empty item, which
    // means no restriction.
    const std::string item = chkSoItem->isChecked() ? FItemLC116 : std::string();
    const std::string filtro = TextoDe(edtFiltro);
    try {
        // FItens is replaced only once the search has returned. If it throws, the old list and the
        // old grid both stay and still match each other.
        FItens = ExecutarNoBanco(this, "Buscando na tabela oficial de correlacao...", [&] {
            return TNFSeTabelaCorrelacaoRepository(FConnection).Buscar(filtro, kLimiteBusca, item);
        });
        PreencherGrade();
    } catch (const std::exception& e) {
        MostrarErro(this, e.what());
    }
}

// Draws FItens from the start, putting entry i on row i. Sorting or filtering the grid on its own
// would break that match, and IndiceSelecionado would then lead to the wrong row.
void TFrmNFSeTabelaCorrelacao::PreencherGrade() {
    const int linhas = static_cast<int>(FItens.size());
    gridResultados->clearContents();
    gridResultados->setRowCount(linhas);
    for (int i = 0; i < static_cast<int>(FItens.size()); ++i) {
        const TNFSeClassTribRow& r = FItens[static_cast<std::size_t>(i)];
        // The order must follow the header labels set in FormCreate. Pointers are used so that the
        // eight strings of each row are not copied before they are turned into cell text.
        const std::string* colunas[] = {&r.ItemLC116, &r.NBS,    &r.DescNBS,    &r.PSOnerosa,
                                        &r.AdqExterior, &r.CIndOp, &r.CClassTrib, &r.NomeCClassTrib};
        for (int c = 0; c < 8; ++c) gridResultados->setItem(i, c, new QTableWidgetItem(Q(*colunas[c])));
    }
    AjustarColunasAoConteudo(gridResultados);
    // Selects the first result, so "Usar selecionado" works right after a search without a click
    // in the grid.
    if (linhas > 0) gridResultados->setCurrentCell(0, 0);
}

// Gives the index into FItens, or -1 when no row is current or the row lies outside the list. With
// three results, row 2 gives 2; with an empty grid the current row is -1 and so is the answer.
int TFrmNFSeTabelaCorrelacao::IndiceSelecionado() const {
    const int i = gridResultados->currentRow();
    return i < 0 || i >= static_cast<int>(FItens.size()) ? -1 : i;
}

void TFrmNFSeTabelaCorrelacao::btnPesquisarClick() { BuscarCorrelacao(); }

void TFrmNFSeTabelaCorrelacao::chkSoItemClick() {
    // The tick set before the form shows does not search.
    if (isVisible()) BuscarCorrelacao();
}

void TFrmNFSeTabelaCorrelacao::btnUsarClick() {
    const int i = IndiceSelecionado();
    if (i < 0) {
        MostrarAviso(this, "Selecione uma linha na lista de resultados.");
        return;
    }
    // Copies the row out of the list before closing, since Selecionar reads FSelecionado after
    // exec returns. The flag and the copy are set together, so a true flag has a row behind it.
    FSelecionado = FItens[static_cast<std::size_t>(i)];
    FConfirmado = true;
    accept();
}

// The first press of the double click has already made that row current, so the button's path
// finds it.
void TFrmNFSeTabelaCorrelacao::gridResultadosDblClick() { btnUsarClick(); }

void TFrmNFSeTabelaCorrelacao::btnCancelarClick() {
    FConfirmado = false;
    reject();
}

void TFrmNFSeTabelaCorrelacao::btnAtualizarClick() {
    try {
        // Download and import run off the user-interface thread, each step in the busy box.
        TTrabalhoEmFundo trabalho(this, "Atualizando a tabela oficial...");
        const std::string mensagem = trabalho.Executar([&] {
            return AtualizarTabelaCorrelacaoOficial(FConnection, [&trabalho](const std::string& e) { trabalho.Etapa(e); });
        });
        MostrarInfoImportacao();
        MostrarInformacao(this, mensagem);
    } catch (const EPortalCorrelacao& e) {
        MostrarErro(this, std::string(e.what()) +
                              "\n\nSe este computador nao alcanca o portal, baixe em outro as planilhas dos Anexos VII "
                              "e VIII (" + EnderecoDocumentacaoRTC() + ") e use \"Importar planilhas...\".");
    } catch (const std::exception& e) {
        MostrarErro(this, e.what());
    }
}

std::string TFrmNFSeTabelaCorrelacao::EscolherPlanilha(const char* titulo) {
    QFileDialog dialogo(this, QString::fromUtf8(titulo));
    dialogo.setObjectName(QStringLiteral("dlgPlanilha"));
    dialogo.setFileMode(QFileDialog::ExistingFile);
    dialogo.setAcceptMode(QFileDialog::AcceptOpen);
    dialogo.setNameFilters({QStringLiteral("Planilhas do Excel (*.xlsx)"), QStringLiteral("Todos os arquivos (*)")});
    // First where the browser saves its downloads, then where the last spreadsheet came from.
    QString pasta = QString::fromStdString(FPastaPlanilhas);
    if (pasta.isEmpty()) pasta = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    if (pasta.isEmpty() || !QDir(pasta).exists()) pasta = QDir::homePath();
    dialogo.setDirectory(pasta);
    const std::string arquivo = EscolherArquivo(&dialogo);
    // A cancelled dialog gives an empty name and leaves the remembered folder as it was.
    if (!arquivo.empty()) FPastaPlanilhas = ExtractFilePath(arquivo);
    return arquivo;
}

// Asks for both files before any work begins, so cancelling either dialog leaves the stored table
// untouched. The order matters: Annex VII goes first and Annex VIII second, in the questions and
// in the call.
void TFrmNFSeTabelaCorrelacao::btnImportarClick() {
    const std::string vii = EscolherPlanilha("Anexo VII (indOp): escolha a planilha baixada do portal");
    if (vii.empty()) return;
    const std::string viii = EscolherPlanilha("Anexo VIII (correlacao cClassTrib): escolha a planilha baixada do portal");
    if (viii.empty()) return;
    try {
        TTrabalhoEmFundo trabalho(this, "Importando a tabela oficial...");
        const std::string mensagem = trabalho.Executar([&] {
            return ImportarPlanilhasCorrelacao(FConnection, vii, viii,
                                               [&trabalho](const std::string& e) { trabalho.Etapa(e); });
        });
        MostrarInfoImportacao();
        MostrarInformacao(this, mensagem);
    } catch (const std::exception& e) {
        MostrarErro(this, e.what());
    }
}

}  // namespace talvane
