/*
 * Lets the user search the service catalogue and edit the fiscal mapping of one service at a time.
 * A search loads the records into FItens, PreencherGrade mirrors them row by row in the grid, and
 * the current row's record fills the panel below. Saving reads the panel back into a copy of that
 * record, writes it to the database and only then replaces the one in FItens. The municipality
 * look-up and the official table fill in fields but save nothing. Database calls need
 * GarantirConexao first, and work that may block goes through ExecutarNoBanco or ExecutarEmFundo.
 */
#include "ui/frm_catalogo_servicos.h"

#include <QApplication>
#include <QCheckBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QTableWidget>
#include <QShowEvent>
#include <QVBoxLayout>

#include <stdexcept>

#include <fmt/format.h>

#include "app/services/catalogo_service.h"
#include "app/services/param_municipal_service.h"
#include "app/services/validacoes_fiscais.h"
#include "platform/currency.h"
#include "platform/datetime.h"
#include "platform/format_settings.h"
#include "platform/text.h"
#include "ui/dialogos.h"
#include "ui/frm_correlacao.h"
#include "ui/tela_utils.h"
#include "ui/trabalho_fundo.h"
#include "ui/widgets.h"

namespace talvane {

namespace {

// Shown at start-up and again each time a service is loaded into the panel, so that the answer
// obtained for one service is not left standing beside another.
constexpr const char* kResultadoInicial =
    "Aliquota do municipio: clique em \"Consultar municipio\" (consulta real ao Ambiente Nacional, com o certificado "
    "da configuracao).";




// Serves the grid's ISS rate column as well as its money columns; the panel formats rates with
// FormatarTaxa instead.
std::string Dinheiro(Currency valor) { return FormatarValor(valor); }

// An approximate tax burden in percent of the price, as the NFS-e carries it: 0 to 100 with at most
// two decimals (a third one would be rounded away from what the company typed).
Currency LerPercentualAproximado(QLineEdit* edit, const char* campo) {
    // Currency keeps four decimals in Raw(), so a value with at most two is a multiple of 100. For
    // example, 13,45 is 134500 and passes, while 13,455 is 134550, leaves a remainder of 50 and is
    // refused. Both 0 and 100 are accepted.
    const Currency v = LerValorConfig(edit, campo);
    if (v < Currency() || v > Currency::FromInteger(100) || v.Raw() % 100 != 0) {
        // Focus moves before the throw so that the user lands on the field the message names. In
        // btnSalvarClick the exception also ends the save before anything is written.
        edit->setFocus();
        throw std::runtime_error(
            fmt::format("{}: informe um percentual de 0 a 100, com ate duas casas decimais (ex.: 13,45).", campo));
    }
    return v;
}

}  // namespace

// Applies the rule kRegraDinheiroPositivo to the typed text and reports failure through the return
// value instead of throwing. The caller therefore words the message and sets the focus itself, and
// must not use valor after a false.
bool TFrmNFSeServicos::LerValorPadrao(const std::string& digitado, Currency& valor) {
    return LerValorDigitado(digitado, kRegraDinheiroPositivo, valor);
}

// Builds the widgets first, then connects the signals, and runs FormCreate last because it already
// writes to the grid and to the result label. No database work happens here; the first search
// waits for showEvent.
TFrmNFSeServicos::TFrmNFSeServicos(QWidget* owner) : QDialog(owner) {
    setObjectName(QStringLiteral("FrmNFSeServicos"));
    setWindowTitle(QStringLiteral("Catalogo fiscal de servicos"));

    auto* conteudo = new QWidget();
    auto* colunas = new QVBoxLayout(conteudo);

    auto* linhaFiltro = new QHBoxLayout();
    edtFiltro = NovoEdit(conteudo, "edtFiltro");
    linhaFiltro->addWidget(NovoRotulo(conteudo, "lblFiltro", "Filtro:", edtFiltro));
    linhaFiltro->addWidget(edtFiltro, 1);
    btnPesquisar = NovoBotao(conteudo, "btnPesquisar", "Pesquisar");
    linhaFiltro->addWidget(btnPesquisar);
    colunas->addLayout(linhaFiltro);

    // The grid is read-only, since editing is done in the panel, and it selects one whole row at a
    // time. That lets the current row alone identify the service being edited.
    gridServicos = new QTableWidget(conteudo);
    gridServicos->setObjectName(QStringLiteral("gridServicos"));
    gridServicos->setEditTriggers(QAbstractItemView::NoEditTriggers);
    gridServicos->setSelectionBehavior(QAbstractItemView::SelectRows);
    gridServicos->setSelectionMode(QAbstractItemView::SingleSelection);
    gridServicos->verticalHeader()->setVisible(false);
    gridServicos->setMinimumHeight(180);
    colunas->addWidget(gridServicos, 1);

    lblServicoSelecionado = new QLabel(QStringLiteral("Nenhum servico selecionado."), conteudo);
    lblServicoSelecionado->setObjectName(QStringLiteral("lblServicoSelecionado"));
    colunas->addWidget(lblServicoSelecionado);

    auto* grpDados = new QGroupBox(QStringLiteral(" Dados fiscais do servico "), conteudo);
    grpDados->setObjectName(QStringLiteral("grpDadosServico"));
    auto* gDados = new QGridLayout(grpDados);
    edtCodServico = NovoEdit(grpDados, "edtCodServico");
    gDados->addWidget(NovoRotulo(grpDados, "lblCodServico", "Cod. servico:", edtCodServico), 0, 0);
    gDados->addWidget(edtCodServico, 0, 1);
    edtItemLista = NovoEdit(grpDados, "edtItemLista");
    gDados->addWidget(NovoRotulo(grpDados, "lblItemLista", "Item lista:", edtItemLista), 0, 2);
    gDados->addWidget(edtItemLista, 0, 3);
    edtCNAE = NovoEdit(grpDados, "edtCNAE");
    gDados->addWidget(NovoRotulo(grpDados, "lblCNAE", "CNAE:", edtCNAE), 1, 0);
    gDados->addWidget(edtCNAE, 1, 1);
    edtCodTrib = NovoEdit(grpDados, "edtCodTrib");
    gDados->addWidget(NovoRotulo(grpDados, "lblCodTrib", "Cod. trib. mun:", edtCodTrib), 1, 2);
    gDados->addWidget(edtCodTrib, 1, 3);
    edtAliquota = NovoEdit(grpDados, "edtAliquota");
    gDados->addWidget(NovoRotulo(grpDados, "lblAliquota", "Aliquota ISS (%):", edtAliquota), 2, 0);
    gDados->addWidget(edtAliquota, 2, 1);
    chkISSRetido = NovaCaixa(grpDados, "chkISSRetido", "ISS retido");
    gDados->addWidget(chkISSRetido, 2, 2);
    chkAtivo = NovaCaixa(grpDados, "chkAtivo", "Ativo p/ NFS-e");
    // Starts checked, matching what PreencherPainel sets when no service is selected.
    chkAtivo->setChecked(true);
    gDados->addWidget(chkAtivo, 2, 3);
    btnConsultarMunicipio = NovoBotao(grpDados, "btnConsultarMunicipio", "Consultar municipio");
    btnConsultarMunicipio->setToolTip(
        QStringLiteral("Consulta no Sistema Nacional NFS-e a aliquota que o municipio da empresa publicou para o item "
                       "LC 116 informado"));
    gDados->addWidget(btnConsultarMunicipio, 3, 0);
    edtValorPadrao = NovoEdit(grpDados, "edtValorPadrao");
    gDados->addWidget(NovoRotulo(grpDados, "lblValorPadrao", "Valor padrao (R$):", edtValorPadrao), 3, 1);
    gDados->addWidget(edtValorPadrao, 3, 2);
    gDados->addWidget(NovoRotulo(grpDados, "lblDicaValorPadrao", "0 = usa o preco do ERP (Valor)", edtValorPadrao), 3,
                      3);
    lblMunicipioResultado = new QLabel(grpDados);
    lblMunicipioResultado->setObjectName(QStringLiteral("lblMunicipioResultado"));
    lblMunicipioResultado->setWordWrap(true);
    gDados->addWidget(lblMunicipioResultado, 4, 0, 1, 4);
    colunas->addWidget(grpDados);

    // The rate fields and the two withholding boxes are created inside this call, which receives
    // the member pointers. It has to run before FormCreate and any fill of the panel, because
    // PreencherPainel uses those pointers without checking them.
    colunas->addWidget(NovoGrupoRetencoesFederais(conteudo, edtAliqPis, edtAliqCofins, edtAliqCsll, edtAliqIr,
                                                  edtAliqInss, chkRetemFederais, chkRetemInss));

    // The approximate tax burden (Lei 12.741/2012) the NFS-e states; left empty, it says "not informed".
    auto* grpAprox = NovoGrupo(conteudo, "grpTributosAproximados", " Tributos aproximados (Lei 12.741/2012) ");
    auto* gAprox = new QGridLayout(grpAprox);
    edtAproxFederal = NovoEdit(grpAprox, "edtAproxFederal");
    edtAproxEstadual = NovoEdit(grpAprox, "edtAproxEstadual");
    edtAproxMunicipal = NovoEdit(grpAprox, "edtAproxMunicipal");
    gAprox->addWidget(NovoRotulo(grpAprox, "lblAproxFederal", "Federais (%):", edtAproxFederal), 0, 0);
    gAprox->addWidget(edtAproxFederal, 0, 1);
    gAprox->addWidget(NovoRotulo(grpAprox, "lblAproxEstadual", "Estaduais (%):", edtAproxEstadual), 0, 2);
    gAprox->addWidget(edtAproxEstadual, 0, 3);
    gAprox->addWidget(NovoRotulo(grpAprox, "lblAproxMunicipal", "Municipais (%):", edtAproxMunicipal), 0, 4);
    gAprox->addWidget(edtAproxMunicipal, 0, 5);
    gAprox->addWidget(NovoRotulo(grpAprox, "lblDicaAprox",
                                 "Percentuais sobre o preco do servico. Todos vazios: a NFS-e diz \"nao informados\".",
                                 nullptr),
                      1, 0, 1, 6);
    colunas->addWidget(grpAprox);

    auto* grpIBSCBS = new QGroupBox(QStringLiteral(" Reforma Tributaria - Grupo IBS/CBS "), conteudo);
    grpIBSCBS->setObjectName(QStringLiteral("grpIBSCBS"));
    auto* fIBSCBS = new QFormLayout(grpIBSCBS);
    edtIBSCBSCST = NovoEdit(grpIBSCBS, "edtIBSCBSCST");
    fIBSCBS->addRow(QStringLiteral("CST IBS/CBS:"), edtIBSCBSCST);
    edtIBSCBSClassTrib = NovoEdit(grpIBSCBS, "edtIBSCBSClassTrib");
    fIBSCBS->addRow(QStringLiteral("cClassTrib:"), edtIBSCBSClassTrib);
    edtIBSCBSIndOp = NovoEdit(grpIBSCBS, "edtIBSCBSIndOp");
    fIBSCBS->addRow(QStringLiteral("cIndOp:"), edtIBSCBSIndOp);
    edtIBSCBSNBS = NovoEdit(grpIBSCBS, "edtIBSCBSNBS");
    fIBSCBS->addRow(QStringLiteral("NBS:"), edtIBSCBSNBS);
    btnBuscarTabelaOficial = NovoBotao(grpIBSCBS, "btnBuscarTabelaOficial", "Buscar tabela oficial...");
    fIBSCBS->addRow(btnBuscarTabelaOficial);
    colunas->addWidget(grpIBSCBS);

    // The save button and the log belong to the dialog rather than to conteudo. They go into the
    // footer layout, which RolarConteudo receives separately from the content.
    btnSalvar = NovoBotao(this, "btnSalvar", "Salvar mapeamento");
    auto* botoes = new QHBoxLayout();
    botoes->addStretch(1);
    botoes->addWidget(btnSalvar);
    auto* rodape = new QVBoxLayout();
    rodape->addLayout(botoes);

    mmoLog = NovoLog(this);
    mmoLog->setFixedHeight(80);
    rodape->addWidget(mmoLog);

    RolarConteudo(this, conteudo, rodape);
    DimensionarNaTela(this, 980, 960);

    // Search, save and the official table can throw, so their handlers run inside ExecutarTratado.
    // An exception must not escape into Qt's event loop.
    connect(btnPesquisar, &QPushButton::clicked, this, [this] { ExecutarTratado(this, [this] { btnPesquisarClick(); }); });
    connect(btnSalvar, &QPushButton::clicked, this, [this] { ExecutarTratado(this, [this] { btnSalvarClick(); }); });
    // Connected directly, unlike the others, because btnConsultarMunicipioClick catches its own
    // exceptions and shows them in the result label too.
    connect(btnConsultarMunicipio, &QPushButton::clicked, this, &TFrmNFSeServicos::btnConsultarMunicipioClick);
    connect(btnBuscarTabelaOficial, &QPushButton::clicked, this,
            [this] { ExecutarTratado(this, [this] { btnBuscarTabelaOficialClick(); }); });
    AoMudarDeLinha(this, gridServicos, [this](int linha) { gridServicosSelectCell(linha); });

    FormCreate();
    // Created once all the input fields exist. The filter is handed over separately because it is
    // a search term and not part of a service's mapping.
    new TVigiaAlteracoes(this, {edtFiltro});
}

TFrmNFSeServicos::~TFrmNFSeServicos() = default;

// Prepares what the first search relies on: the database object, the grid's columns and the
// initial look-up text. Creating the database object does not connect it; GarantirConexao does
// that when a connection is first needed.
void TFrmNFSeServicos::FormCreate() {
    AjustarAreaDeTrabalho(this);
    FDatabase = NovoBancoDaTela();
    // The order must match the celulas array in PreencherGrade, which fills columns by position.
    // Both have eleven entries, so a column added or moved here has to change there as well.
    const QStringList cabecalho = {QStringLiteral("ID"),         QStringLiteral("Descricao"), QStringLiteral("Valor"),
                                   QStringLiteral("Cod. servico"), QStringLiteral("Item lista"), QStringLiteral("CNAE"),
                                   QStringLiteral("Cod. trib."), QStringLiteral("Aliquota"),  QStringLiteral("ISS ret."),
                                   QStringLiteral("Ativo"),      QStringLiteral("Vlr. padrao")};
    gridServicos->setColumnCount(static_cast<int>(cabecalho.size()));
    gridServicos->setHorizontalHeaderLabels(cabecalho);
    ResultadoMunicipio("gray", kResultadoInicial);
}

// Returns at once when the connection is already up, so each handler can call it before touching
// the database. Otherwise it connects through ExecutarNoBanco.
void TFrmNFSeServicos::GarantirConexao() {
    if (BancoConectado(*FDatabase)) return;
    // The talvane:: prefix is required. Inside the class the plain name finds this member, which
    // takes no arguments, and hides the free function that does the connecting.
    ExecutarNoBanco(this, "Conectando ao banco de dados...", [db = FDatabase.get()] { talvane::GarantirConexao(*db); });
}

// Runs the first search when the dialog is first shown, not in the constructor, so the window
// exists before the database is contacted.
void TFrmNFSeServicos::showEvent(QShowEvent* evento) {
    QDialog::showEvent(evento);
    if (FListadoAoAbrir) return;
    // Set before the search, so a failed attempt is not repeated each time the dialog is shown
    // again. The user can still retry with the search button.
    FListadoAoAbrir = true;
    try {
        btnPesquisarClick();
    } catch (const std::exception& e) {
        // A failure on opening goes to the log only, and the dialog stays open with an empty list.
        AdicionarLog(mmoLog, e.what());
    }
}

// Turns the grid's current row into an index in FItens, or -1 when there is none. This works
// because PreencherGrade puts FItens[l] in row l; sorting the grid on its own would make edits go
// to the wrong service.
int TFrmNFSeServicos::IndiceSelecionado() const {
    const int linha = gridServicos->currentRow();
    return linha >= 0 && linha < static_cast<int>(FItens.size()) ? linha : -1;
}

void TFrmNFSeServicos::btnPesquisarClick() {
    // Asked before anything else, because the search refills the panel and would overwrite unsaved
    // edits. A refusal leaves the list, the panel and the connection as they were.
    if (!PodeDescartarAlteracoes(this)) return;
    GarantirConexao();
    const std::string filtro = edtFiltro->text().toStdString();
    // filtro can be captured by reference because the call hands back the finished list and so
    // outlives the work. FItens is assigned only from that result, so if the query throws, the
    // previous list stays in place and still matches the grid.
    FItens = ExecutarNoBanco(this, "Buscando os servicos...", [db = FDatabase.get(), &filtro] {
        return TNFSeCatalogoService(ConexaoDoBanco(*db)).Listar(filtro, false);
    });
    PreencherGrade();
    AdicionarLog(mmoLog, fmt::format("{} servico(s) encontrado(s).", FItens.size()));
}

// Rebuilds the grid from FItens, then loads the panel for whichever row ends up current. It is
// used after a search and after a save, so both also rewrite the panel's fields.
void TFrmNFSeServicos::PreencherGrade() {
    {
        // Keeps the table's own signals quiet while rows are cleared, filled and reselected. The
        // block ends before PreencherPainel, which is called once, explicitly, with the final row.
        const QSignalBlocker bloqueio(gridServicos);
        const int atual = gridServicos->currentRow();  // clearing the grid forgets it
        gridServicos->clearContents();
        gridServicos->setRowCount(static_cast<int>(FItens.size()));
        for (int l = 0; l < static_cast<int>(FItens.size()); ++l) {
            const TNFSeServicoCatalogoDB& s = FItens[static_cast<std::size_t>(l)];
            // The cells follow the order of the headers set in FormCreate. A default price of zero
            // is left blank, since it means the ERP price applies.
            const std::string celulas[] = {std::to_string(s.IdOSServicos),
                                           s.Descricao,
                                           Dinheiro(s.Valor),
                                           s.CodigoServico,
                                           s.ItemListaServico,
                                           s.CodigoCNAE,
                                           s.CodigoTributacaoMunicipio,
                                           Dinheiro(s.AliquotaISS),
                                           s.ISSRetido ? "S" : "N",
                                           s.Ativo ? "S" : "N",
                                           s.ValorPadrao > Currency() ? Dinheiro(s.ValorPadrao) : std::string()};
            // The table takes ownership of each item and deletes the old ones in clearContents.
            for (int c = 0; c < static_cast<int>(std::size(celulas)); ++c)
                gridServicos->setItem(l, c, new QTableWidgetItem(Q(celulas[c])));
        }
        AjustarColunasAoConteudo(gridServicos);
        // Restores the row position, not the service: after a new search the same row may hold
        // another record. The position is clamped to the last row, so row 7 with only 3 results
        // becomes min(7, 2) = 2. With no previous row or no results, nothing is selected.
        if (atual >= 0 && gridServicos->rowCount() > 0)
            gridServicos->setCurrentCell(std::min(atual, gridServicos->rowCount() - 1), 0);
    }
    PreencherPainel(IndiceSelecionado());
}

void TFrmNFSeServicos::gridServicosSelectCell(int linha) {
    // A row outside FItens becomes -1, which makes PreencherPainel clear the panel.
    PreencherPainel(linha >= 0 && linha < static_cast<int>(FItens.size()) ? linha : -1);
}

// Loads the record at indice into the fields, replacing whatever they hold without asking. A
// negative indice empties them and restores the default boxes; any other value must be a valid
// position in FItens, as it is not checked here.
void TFrmNFSeServicos::PreencherPainel(int indice) {
    if (indice < 0) {
        lblServicoSelecionado->setText(QStringLiteral("Nenhum servico selecionado."));
        for (QLineEdit* e : {edtCodServico, edtItemLista, edtCNAE, edtCodTrib, edtAliquota, edtValorPadrao, edtAliqPis,
                             edtAliqCofins, edtAliqCsll, edtAliqIr, edtAliqInss, edtIBSCBSCST, edtIBSCBSClassTrib,
                             edtIBSCBSIndOp, edtIBSCBSNBS, edtAproxFederal, edtAproxEstadual, edtAproxMunicipal})
            e->clear();
        chkISSRetido->setChecked(false);
        chkRetemFederais->setChecked(false);
        chkRetemInss->setChecked(false);
        chkAtivo->setChecked(true);
        return;
    }
    const TNFSeServicoCatalogoDB& s = FItens[static_cast<std::size_t>(indice)];
    ResultadoMunicipio("gray", kResultadoInicial);
    lblServicoSelecionado->setText(Q(fmt::format("{} - {}", s.IdOSServicos, s.Descricao)));
    edtCodServico->setText(Q(s.CodigoServico));
    edtItemLista->setText(Q(s.ItemListaServico));
    edtCNAE->setText(Q(s.CodigoCNAE));
    edtCodTrib->setText(Q(s.CodigoTributacaoMunicipio));
    edtAliquota->setText(Q(FormatarTaxa(s.AliquotaISS)));
    edtAliqPis->setText(Q(FormatarTaxa(s.AliquotaPIS)));
    edtAliqCofins->setText(Q(FormatarTaxa(s.AliquotaCOFINS)));
    edtAliqCsll->setText(Q(FormatarTaxa(s.AliquotaCSLL)));
    edtAliqIr->setText(Q(FormatarTaxa(s.AliquotaIR)));
    edtAliqInss->setText(Q(FormatarTaxa(s.AliquotaINSS)));
    chkISSRetido->setChecked(s.ISSRetido);
    chkRetemFederais->setChecked(s.RetemFederais);
    chkRetemInss->setChecked(s.RetemINSS);
    chkAtivo->setChecked(s.Ativo);
    edtIBSCBSCST->setText(Q(s.IBSCBSCST));
    edtIBSCBSClassTrib->setText(Q(s.IBSCBSClassTrib));
    edtIBSCBSIndOp->setText(Q(s.IBSCBSIndOp));
    edtIBSCBSNBS->setText(Q(s.IBSCBSNBS));
    // Zero is shown as an empty field, which on saving again means that the ERP price is used.
    edtValorPadrao->setText(s.ValorPadrao > Currency() ? Q(Dinheiro(s.ValorPadrao)) : QString());
    // Not informed shows empty: a zero would read as a burden of zero.
    const TTributosAproximados& a = s.TributosAproximados;
    // One shared test decides for all three fields, so they are either all filled or all empty. A
    // part that is zero still appears as zero when the group counts as informed.
    edtAproxFederal->setText(a.Informados() ? Q(FormatarTaxa(a.Federal)) : QString());
    edtAproxEstadual->setText(a.Informados() ? Q(FormatarTaxa(a.Estadual)) : QString());
    edtAproxMunicipal->setText(a.Informados() ? Q(FormatarTaxa(a.Municipal)) : QString());
}

// Validates the panel, writes the mapping and refreshes the screen, in that order. An exception at
// any point up to the database write leaves FItens and the grid unchanged and the typed text in
// the fields.
void TFrmNFSeServicos::btnSalvarClick() {
    const int indice = IndiceSelecionado();
    if (indice < 0) {
        AdicionarLog(mmoLog, "Selecione um servico na lista antes de salvar.");
        return;
    }
    GarantirConexao();
    // Works on a copy, which also carries along what the panel does not edit, such as the id, the
    // description and the ERP price.
    TNFSeServicoCatalogoDB s = FItens[static_cast<std::size_t>(indice)];
    s.CodigoServico = edtCodServico->text().toStdString();
    s.ItemListaServico = edtItemLista->text().toStdString();
    s.CodigoCNAE = edtCNAE->text().toStdString();
    s.CodigoTributacaoMunicipio = edtCodTrib->text().toStdString();
    s.IBSCBSCST = edtIBSCBSCST->text().toStdString();
    s.IBSCBSClassTrib = edtIBSCBSClassTrib->text().toStdString();
    s.IBSCBSIndOp = edtIBSCBSIndOp->text().toStdString();
    s.IBSCBSNBS = edtIBSCBSNBS->text().toStdString();
    s.AliquotaISS = LerValorConfig(edtAliquota, "Aliquota ISS (%)");
    s.AliquotaPIS = LerValorConfig(edtAliqPis, "Aliq. PIS (%)");
    s.AliquotaCOFINS = LerValorConfig(edtAliqCofins, "Aliq. COFINS (%)");
    s.AliquotaCSLL = LerValorConfig(edtAliqCsll, "Aliq. CSLL (%)");
    s.AliquotaIR = LerValorConfig(edtAliqIr, "Aliq. IR (%)");
    s.AliquotaINSS = LerValorConfig(edtAliqInss, "Aliq. INSS (%)");
    // Values go in by position: federal, state, municipal. A braced list is evaluated left to
    // right, so when several are invalid the message names the first.
    s.TributosAproximados = {LerPercentualAproximado(edtAproxFederal, "Tributos aproximados federais (%)"),
                             LerPercentualAproximado(edtAproxEstadual, "Tributos aproximados estaduais (%)"),
                             LerPercentualAproximado(edtAproxMunicipal, "Tributos aproximados municipais (%)")};
    s.ISSRetido = chkISSRetido->isChecked();
    s.RetemFederais = chkRetemFederais->isChecked();
    s.RetemINSS = chkRetemInss->isChecked();
    s.Ativo = chkAtivo->isChecked();
    const std::string padrao = edtValorPadrao->text().toStdString();
    // An empty or zero value is accepted and means the ERP price. Anything rejected stops the save
    // here, with the focus on the field.
    if (!LerValorPadrao(padrao, s.ValorPadrao)) {
        edtValorPadrao->setFocus();
        throw std::runtime_error(fmt::format(
            "Valor padrao invalido: \"{}\" (ex.: 1.500,00; vazio ou 0 = usa o preco do ERP).", padrao));
    }
    ExecutarNoBanco(this, "Salvando o mapeamento fiscal...", [db = FDatabase.get(), &s] {
        TNFSeCatalogoService(ConexaoDoBanco(*db)).SalvarMapeamentoFiscal(s);
    });
    // Done only after the write has succeeded. The record is replaced in place without repeating
    // the search, so it stays in the list even if it no longer matches the filter.
    FItens[static_cast<std::size_t>(indice)] = s;
    PreencherGrade();
    // Comes after PreencherGrade, which rewrites the fields, and after the write, so a failed save
    // leaves the edits marked as pending.
    MarcarSemAlteracoes(this);
    AdicionarLog(mmoLog, fmt::format("Mapeamento fiscal salvo para \"{}\".", s.Descricao));
}

// The colour name goes straight into a style sheet, so it must be one Qt understands. Callers use
// gray for the initial text and a query in progress, green for a rate found, red for no published
// rate or an exception, and maroon for a missing item or any other status.
void TFrmNFSeServicos::ResultadoMunicipio(const char* cor, const std::string& texto) {
    lblMunicipioResultado->setStyleSheet(QStringLiteral("color: %1;").arg(QString::fromLatin1(cor)));
    lblMunicipioResultado->setText(Q(texto));
}

// Looks up the rate the issuer's municipality publishes for the item typed in the panel, which may
// differ from the saved one. A rate found is placed in the field only; storing it takes a separate
// save.
void TFrmNFSeServicos::btnConsultarMunicipioClick() {
    const std::string item = edtItemLista->text().toStdString();
    const std::string codigo = NormalizarCodigoTributacaoNacional(item);
    // No usable code means there is nothing to ask, so it stops before opening a connection or
    // starting the query.
    if (codigo.empty()) {
        ResultadoMunicipio("maroon", "Informe o item da lista LC 116 (ex.: 01.07) antes de consultar o municipio.");
        return;
    }
    try {
        GarantirConexao();
        TNFSeParamMunConsulta r;
        int municipio = 0;
        {
            // Prevents a second look-up from starting while this one runs. The local struct
            // enables the button again when the block ends, including when an exception leaves it,
            // so no exit path can forget to.
            btnConsultarMunicipio->setEnabled(false);
            struct TReabilitar {
                QPushButton* botao;
                ~TReabilitar() { botao->setEnabled(true); }
            } reabilitar{btnConsultarMunicipio};
            ResultadoMunicipio("gray", "Consultando o Sistema Nacional NFS-e...");
            // The issuer's municipality is read on the same worker as the look-up.
            r = ExecutarEmFundo(this, "Consultando o Sistema Nacional NFS-e...",
                                [db = FDatabase.get(), &municipio, &codigo] {
                                    // The service is built inside the worker, so its database
                                    // reads run there too. Captured locals stay valid because the
                                    // result is returned before the method goes on. A municipality
                                    // below 1 throws before any rate is requested.
                                    TNFSeParametroMunicipalService servico(&ConexaoDoBanco(*db));
                                    municipio = servico.MunicipioEmitente();
                                    if (municipio < 1)
                                        throw std::runtime_error(
                                            "Municipio (codigo IBGE) da empresa nao informado: confira o cadastro da "
                                            "Empresa.");
                                    return servico.Aliquota(municipio, codigo, Today(), true, false);
                                });
        }
        std::string texto;
        if (r.Status == "ok") {
            edtAliquota->setText(Q(FormatarValor(r.Aliquota)));
            // The value came from code and not from typing, so it is marked explicitly as a
            // pending change.
            MarcarAlterado(this, edtAliquota);
            std::string vigencia;
            // Each part is added only when present, with a date of zero meaning none. An answer
            // with just a start date that came from the cache gives the start date followed by the
            // time of the cached query.
            if (r.DtIniVigencia > 0) vigencia += " - vigencia desde " + TextoData(r.DtIniVigencia);
            if (r.DtFimVigencia > 0) vigencia += " ate " + TextoData(r.DtFimVigencia);
            if (!TrimView(r.Incidencia).empty()) vigencia += " - incidencia: " + r.Incidencia;
            if (r.Cache) vigencia += fmt::format(" (consulta de {}, em cache)", TextoDataHora(r.ConsultadoEm));
            texto = fmt::format("Municipio {}: aliquota publicada {}% para o cTribNac {}{}", municipio,
                                FormatarValor(r.Aliquota), codigo, vigencia) +
                    ". Aliquota preenchida - clique em \"Salvar mapeamento\" para gravar.";
            ResultadoMunicipio("green", texto);
        } else if (r.Status == "sem_aliquota") {
            // The rate field keeps its earlier value here; only the message says that the
            // municipality published none.
            texto = fmt::format("O municipio {} nao publicou aliquota para o servico {} (cTribNac {}): a emissao deve "
                                "ser rejeitada pelo Sistema Nacional (E0312). {}",
                                municipio, Trim(item), codigo, r.Mensagem);
            ResultadoMunicipio("red", texto);
        } else {
            // Covers every status other than the two above, and appends the raw status so that the
            // log tells them apart.
            texto = "Nao foi possivel consultar o municipio: " + r.Mensagem + " (" + r.Status + ")";
            ResultadoMunicipio("maroon", texto);
        }
        // Reached by all three outcomes. A missing item returns earlier, and an exception goes to
        // the label and an error box instead of the log.
        AdicionarLog(mmoLog, texto);
    } catch (const std::exception& e) {
        ResultadoMunicipio("red", std::string("Erro na consulta: ") + e.what());
        MostrarErro(this, e.what());
    }
}

// Lets the user pick a row from the official table, starting from the service list item in the
// panel, and copies its codes into the IBS/CBS fields. Cancelling changes nothing.
void TFrmNFSeServicos::btnBuscarTabelaOficialClick() {
    GarantirConexao();
    TNFSeClassTribRow linha;
    if (!TFrmNFSeTabelaCorrelacao::Selecionar(this, &ConexaoDoBanco(*FDatabase), linha, TextoDe(edtItemLista))) return;
    edtIBSCBSClassTrib->setText(Q(linha.CClassTrib));
    edtIBSCBSIndOp->setText(Q(linha.CIndOp));
    edtIBSCBSNBS->setText(Q(linha.NBS));
    // The CST is the first three characters of cClassTrib, so 000001 gives 000. With fewer than
    // three characters the CST field keeps what it had.
    if (Utf8Length(linha.CClassTrib) > 2) edtIBSCBSCST->setText(Q(linha.CClassTrib).left(3));
    // The user's choice, unsaved until "Salvar mapeamento".
    for (QWidget* e : {edtIBSCBSClassTrib, edtIBSCBSIndOp, edtIBSCBSNBS, edtIBSCBSCST}) MarcarAlterado(this, e);
    AdicionarLog(mmoLog, fmt::format("Selecionado da tabela oficial: NBS {} - cClassTrib {} ({}).", linha.NBS,
                                     linha.CClassTrib, linha.NomeCClassTrib));
}

}  // namespace talvane
