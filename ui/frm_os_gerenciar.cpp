/*
 * Drives the dialog that lists service orders and creates, edits or shows one of them for later
 * NFS-e issue. The constructor builds the widgets and the paged list, and FormCreate then opens
 * the database and starts an empty order. Choosing a grid row loads that order into the same
 * fields, and FModo decides which of them accept input. Saving goes the other way: the widgets are
 * read into a request and a taker record, TNFSeOSService writes them, and the form takes over the
 * ids it returns. FCatalogo mirrors the service combo position by position, and a snapshot of the
 * taker as last loaded accompanies each save.
 */
#include "ui/frm_os_gerenciar.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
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
#include <QScrollBar>
#include <QSignalBlocker>
#include <QTableWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <charconv>
#include <stdexcept>

#include <fmt/format.h>

#include "app/services/ibge_municipios.h"
#include "app/services/situacao_nfse.h"
#include "platform/cpf_cnpj.h"
#include "platform/currency.h"
#include "platform/datetime.h"
#include "platform/text.h"
#include "ui/consulta_cep.h"
#include "ui/consulta_cnpj.h"
#include "ui/dialogos.h"
#include "ui/frm_catalogo_servicos.h"
#include "app/services/os_service.h"
#include "ui/tela_utils.h"
#include "ui/trabalho_fundo.h"
#include "ui/widgets.h"

namespace talvane {

namespace {

// The four leading digits are data, not decoration: PaisSelecionado reads the code from them and
// SelecionarPais compares the first four characters. "0639 - Argentina" is read as 639 and found
// again as "0639", so a new entry needs its code padded to four digits.
constexpr const char* kPaises[] = {
    "0230 - Alemanha", "0639 - Argentina", "1490 - Canada", "1589 - Chile", "1600 - China",
    "2453 - Espanha", "2496 - Estados Unidos", "2755 - Franca", "3867 - Italia", "3999 - Japao",
    "4936 - Mexico", "5860 - Paraguai", "6076 - Portugal", "6289 - Reino Unido", "8451 - Uruguai",
};

// The position matters: the motive is the index less one, so the first entry stands for -1 (a NIF
// is given) and the last for 2. Reordering would change the motive saved; adding an entry also
// needs the upper limit in SelecionarMotivoNIF raised.
constexpr const char* kMotivosNIF[] = {"(NIF informado)", "0 - Nao informado na origem", "1 - Dispensado do NIF",
                                       "2 - Nao exigencia do NIF"};

// Qt applies the limit to text set by code as well as to typed or pasted text, so a longer stored
// value appears cut on the screen and is read back cut.
QLineEdit* NovoEditLimitado(QWidget* pai, const char* nome, int maximo) {
    auto* e = NovoEdit(pai, nome);
    e->setMaxLength(maximo);
    return e;
}

// Read-only rather than disabled, so that the text can still be selected and copied.
QLineEdit* NovoEditLeitura(QWidget* pai, const char* nome) {
    auto* e = NovoEdit(pai, nome);
    e->setReadOnly(true);
    return e;
}

// Trimmed text read as a whole 32-bit integer (an optional sign), else `padrao`.
int InteiroOuPadrao(const std::string& texto, int padrao) {
    // from_chars skips no blanks, hence the trim before it. The end pointer must also reach the
    // end of the text: "1004" gives 1004, while "1004a", an empty text and 2147483648 (beyond int)
    // give `padrao`.
    const std::string s = Trim(texto);
    int v = 0;
    auto [fim, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    return !s.empty() && ec == std::errc() && fim == s.data() + s.size() ? v : padrao;
}

// A service with ID 7 and description "Suporte" shows as "7 - Suporte (cod. X / item Y)". The ID
// comes first so that two services with equal descriptions can be told apart in the combo.
std::string TextoItemCatalogo(const TNFSeServicoCatalogoDB& s) {
    return fmt::format("{} - {} (cod. {} / item {})", s.IdOSServicos, s.Descricao, s.CodigoServico,
                       s.ItemListaServico);
}

// Just these two statuses close an order here; a rejected or empty one does not. CarregarOS
// combines this with the reason given by MotivoParaNaoAlterar, and either of them is enough to
// make the order view-only.
bool StatusSomenteLeitura(const std::string& status) {
    const std::string s = Trim(status);
    return SameText(s, "AUTORIZADA") || SameText(s, "EMITINDO");
}

}  // namespace

// Builds everything before FormCreate runs, because FormCreate fills the widgets, writes to the
// log and lists the orders through FListaOS. The signals are connected before that too, so the
// filling code must block the grid's signals where a change of row is not the user's.
TFrmNFSeCriarOS::TFrmNFSeCriarOS(QWidget* owner) : QDialog(owner) {
    setObjectName(QStringLiteral("FrmNFSeCriarOS"));
    setWindowTitle(QStringLiteral("Gestao de OS para emissao de NFS-e"));

    // The contents scroll when the form is fitted to a smaller screen; the actions and the log stay
    // in view below them.
    auto* rolagem = new QScrollArea(this);
    rolagem->setObjectName(QStringLiteral("scrConteudo"));
    // Lets the content widget follow the width of the viewport; without it the widget would keep
    // its own preferred size when the dialog is enlarged.
    rolagem->setWidgetResizable(true);
    rolagem->setFrameShape(QFrame::NoFrame);
    auto* conteudo = new QWidget(rolagem);
    rolagem->setWidget(conteudo);
    LarguraDoConteudo(rolagem);
    auto* externo = new QVBoxLayout(this);
    externo->setContentsMargins(0, 0, 0, 0);
    // The stretch of 1 gives all spare height to the scrolling part, while the footer, added
    // without stretch, keeps its own height.
    externo->addWidget(rolagem, 1);
    auto* rodape = new QWidget(this);
    rodape->setObjectName(QStringLiteral("pnlRodape"));
    externo->addWidget(rodape);
    auto* principal = new QVBoxLayout(conteudo);

    // List of orders.
    auto* linhaFiltro = new QHBoxLayout();
    edtFiltroOS = NovoEdit(conteudo, "edtFiltroOS");
    linhaFiltro->addWidget(NovoRotulo(conteudo, "lblFiltroOS", "Filtrar OS (numero/nome/documento):", edtFiltroOS));
    linhaFiltro->addWidget(edtFiltroOS, 1);
    btnPesquisarOS = NovoBotao(conteudo, "btnPesquisarOS", "Pesquisar");
    btnNovaOS = NovoBotao(conteudo, "btnNovaOS", "Nova OS");
    linhaFiltro->addWidget(btnPesquisarOS);
    linhaFiltro->addWidget(btnNovaOS);
    principal->addLayout(linhaFiltro);

    gridOS = new QTableWidget(conteudo);
    gridOS->setObjectName(QStringLiteral("gridOS"));
    // Five columns are assumed in three places: here, in the headers set by FormCreate and in the
    // texts written by AcrescentarLinhasOS. They must change together.
    gridOS->setColumnCount(5);
    gridOS->verticalHeader()->setVisible(false);
    gridOS->setSelectionBehavior(QAbstractItemView::SelectRows);
    // Single selection of whole rows fits the form, which holds one order at a time.
    gridOS->setSelectionMode(QAbstractItemView::SingleSelection);
    gridOS->setEditTriggers(QAbstractItemView::NoEditTriggers);
    gridOS->horizontalHeader()->setStretchLastSection(true);
    gridOS->setMinimumHeight(160);
    principal->addWidget(gridOS);

    lblModoAtual = new QLabel(conteudo);
    lblModoAtual->setObjectName(QStringLiteral("lblModoAtual"));
    QFont negrito = lblModoAtual->font();
    negrito.setBold(true);
    lblModoAtual->setFont(negrito);
    principal->addWidget(lblModoAtual);

    // Order and taker.
    auto* grpOS = NovoGrupo(conteudo, "grpOS", " OS / Tomador ");
    auto* gOS = new QGridLayout(grpOS);
    edtNumeroOS = NovoEdit(grpOS, "edtNumeroOS");
    edtNome = NovoEdit(grpOS, "edtNome");
    edtCnpjCpf = NovoEditDocumento(grpOS, "edtCnpjCpf");
    edtFone = NovoEdit(grpOS, "edtFone");
    edtEndereco = NovoEdit(grpOS, "edtEndereco");
    edtNumero = NovoEdit(grpOS, "edtNumero");
    edtBairro = NovoEdit(grpOS, "edtBairro");
    edtCidade = NovoEdit(grpOS, "edtCidade");
    edtUF = NovoEdit(grpOS, "edtUF");
    edtCodMun = NovoEdit(grpOS, "edtCodMun");
    edtCEP = NovoEdit(grpOS, "edtCEP");
    edtInscricao = NovoEditLimitado(grpOS, "edtInscricao", 20);
    edtInscricao->setToolTip(QStringLiteral(
        "Inscricao municipal (IM) do tomador, opcional. Vai na DPS se tiver digitos (ex.: ISENTO nao vai)."));
    btnBuscarCliente = NovoBotao(grpOS, "btnBuscarCliente", "Buscar cliente");
    btnBuscarCEP = NovoBotao(grpOS, "btnBuscarCEP", "Buscar CEP");
    btnBuscarMunicipio = NovoBotao(grpOS, "btnBuscarMunicipio", "Buscar municipio");
    lblCpfCnpj = NovoRotulo(grpOS, "lblCpfCnpj", "CPF/CNPJ:", edtCnpjCpf);
    // Current grid row, advanced after each line of fields, so a line can be inserted without
    // renumbering those below it.
    int linha = 0;
    gOS->addWidget(NovoRotulo(grpOS, nullptr, "Numero OS:", edtNumeroOS), linha, 0);
    gOS->addWidget(edtNumeroOS, linha, 1);
    gOS->addWidget(NovoRotulo(grpOS, nullptr, "Tomador:", edtNome), linha, 2);
    gOS->addWidget(edtNome, linha, 3, 1, 3);
    ++linha;
    gOS->addWidget(lblCpfCnpj, linha, 0);
    gOS->addWidget(edtCnpjCpf, linha, 1);
    gOS->addWidget(btnBuscarCliente, linha, 2);
    gOS->addWidget(NovoRotulo(grpOS, nullptr, "Fone:", edtFone), linha, 4);
    gOS->addWidget(edtFone, linha, 5);
    ++linha;
    gOS->addWidget(NovoRotulo(grpOS, nullptr, "Endereco:", edtEndereco), linha, 0);
    gOS->addWidget(edtEndereco, linha, 1, 1, 3);
    gOS->addWidget(NovoRotulo(grpOS, nullptr, "Numero:", edtNumero), linha, 4);
    gOS->addWidget(edtNumero, linha, 5);
    ++linha;
    gOS->addWidget(NovoRotulo(grpOS, nullptr, "Bairro:", edtBairro), linha, 0);
    gOS->addWidget(edtBairro, linha, 1);
    gOS->addWidget(NovoRotulo(grpOS, nullptr, "Cidade:", edtCidade), linha, 2);
    gOS->addWidget(edtCidade, linha, 3);
    gOS->addWidget(NovoRotulo(grpOS, nullptr, "UF:", edtUF), linha, 4);
    gOS->addWidget(edtUF, linha, 5);
    ++linha;
    gOS->addWidget(NovoRotulo(grpOS, nullptr, "Cod. IBGE:", edtCodMun), linha, 0);
    gOS->addWidget(edtCodMun, linha, 1);
    gOS->addWidget(btnBuscarMunicipio, linha, 2);
    gOS->addWidget(NovoRotulo(grpOS, nullptr, "CEP:", edtCEP), linha, 4);
    gOS->addWidget(edtCEP, linha, 5);
    ++linha;
    gOS->addWidget(btnBuscarCEP, linha, 5);
    gOS->addWidget(NovoRotulo(grpOS, nullptr, "Insc. municipal:", edtInscricao), linha, 0);
    gOS->addWidget(edtInscricao, linha, 1);
    principal->addWidget(grpOS);

    // Taker abroad.
    auto* grpExterior = NovoGrupo(conteudo, "grpExterior", " Tomador no exterior ");
    auto* gExt = new QGridLayout(grpExterior);
    chkExterior = NovaCaixa(grpExterior, "chkExterior", "Tomador domiciliado no exterior (sem CPF/CNPJ)");
    cmbPais = new QComboBox(grpExterior);
    cmbPais->setObjectName(QStringLiteral("cmbPais"));
    // Editable because the list holds just some countries: for another one the user types the
    // code. NoInsert keeps Enter from adding the typed text to the list as a new item.
    cmbPais->setEditable(true);
    cmbPais->setInsertPolicy(QComboBox::NoInsert);
    cmbPais->setToolTip(QStringLiteral("Codigo BACEN do pais (4 digitos). Escolha na lista ou digite o codigo."));
    edtNIF = NovoEditLimitado(grpExterior, "edtNIF", 40);
    edtNIF->setToolTip(QStringLiteral("Numero de identificacao fiscal do tomador no pais de origem"));
    cmbMotivoNIF = NovaLista(grpExterior, "cmbMotivoNIF");
    // Added in array order, as MotivoNIFSelecionado and SelecionarMotivoNIF convert by index.
    for (const char* m : kMotivosNIF) cmbMotivoNIF->addItem(QString::fromLatin1(m));
    edtCidadeExt = NovoEditLimitado(grpExterior, "edtCidadeExt", 60);
    edtEstadoExt = NovoEditLimitado(grpExterior, "edtEstadoExt", 60);
    edtCodPostalExt = NovoEditLimitado(grpExterior, "edtCodPostalExt", 11);
    lblPais = NovoRotulo(grpExterior, "lblPais", "Pais:", cmbPais);
    lblNIF = NovoRotulo(grpExterior, "lblNIF", "NIF:", edtNIF);
    lblMotivoNIF = NovoRotulo(grpExterior, "lblMotivoNIF", "Sem NIF, pois:", cmbMotivoNIF);
    lblCidadeExt = NovoRotulo(grpExterior, "lblCidadeExt", "Cidade:", edtCidadeExt);
    lblEstadoExt = NovoRotulo(grpExterior, "lblEstadoExt", "Estado/provincia:", edtEstadoExt);
    lblCodPostalExt = NovoRotulo(grpExterior, "lblCodPostalExt", "Codigo postal:", edtCodPostalExt);
    // Ticking this box decides whether the fields below are enabled and whether TomadorDaTela
    // reads them.
    gExt->addWidget(chkExterior, 0, 0, 1, 6);
    gExt->addWidget(lblPais, 1, 0);
    gExt->addWidget(cmbPais, 1, 1);
    gExt->addWidget(lblNIF, 1, 2);
    gExt->addWidget(edtNIF, 1, 3);
    gExt->addWidget(lblMotivoNIF, 1, 4);
    gExt->addWidget(cmbMotivoNIF, 1, 5);
    gExt->addWidget(lblCidadeExt, 2, 0);
    gExt->addWidget(edtCidadeExt, 2, 1);
    gExt->addWidget(lblEstadoExt, 2, 2);
    gExt->addWidget(edtEstadoExt, 2, 3);
    gExt->addWidget(lblCodPostalExt, 2, 4);
    gExt->addWidget(edtCodPostalExt, 2, 5);
    auto* nota = new QLabel(QStringLiteral("Exterior: CPF/CNPJ, cod. IBGE e CEP nao sao obrigatorios."), grpExterior);
    nota->setObjectName(QStringLiteral("lblNotaExterior"));
    gExt->addWidget(nota, 3, 0, 1, 6);
    principal->addWidget(grpExterior);

    // Service.
    auto* grpServico = NovoGrupo(conteudo, "grpServico", " Servico ");
    auto* vServ = new QVBoxLayout(grpServico);
    auto* fServ = new QFormLayout();
    // Its items are filled by CarregarCatalogo and, for a service outside the active list, by
    // SelecionarServicoDaOS; both add the matching record to FCatalogo at the same position.
    cmbServicoCatalogo = NovaLista(grpServico, "cmbServicoCatalogo", true);
    btnGerenciarCatalogo = NovoBotao(grpServico, "btnGerenciarCatalogo", "Gerenciar catalogo");
    auto* linhaCatalogo = new QHBoxLayout();
    linhaCatalogo->addWidget(cmbServicoCatalogo, 1);
    linhaCatalogo->addWidget(btnGerenciarCatalogo);
    fServ->addRow(QStringLiteral("Servico (catalogo):"), linhaCatalogo);
    // Several lines: each one reaches the NFS-e as a line of the description.
    edtServico = NovoTextoLinhas(grpServico, "edtServico", 3);
    fServ->addRow(QStringLiteral("Descricao na OS:"), edtServico);
    edtValor = NovoEdit(grpServico, "edtValor");
    edtCompetencia = new QDateEdit(grpServico);
    edtCompetencia->setObjectName(QStringLiteral("edtCompetencia"));
    // The day is not shown. MostrarCompetencia sets it to 1, and MontarRequisicao sends day 1
    // whichever day the calendar popup left in the field.
    edtCompetencia->setDisplayFormat(QStringLiteral("MM/yyyy"));
    edtCompetencia->setCalendarPopup(true);
    SelecionarSecaoAoClicar(edtCompetencia);
    edtCompetencia->setToolTip(QStringLiteral(
        "Mes e ano em que o servico foi prestado: a competencia que a NFS-e declara (e o mes do ISS)."));
    auto* linhaValor = new QHBoxLayout();
    linhaValor->addWidget(edtValor, 1);
    linhaValor->addWidget(NovoRotulo(grpServico, "lblCompetencia", "Competencia (mes/ano):", edtCompetencia));
    linhaValor->addWidget(edtCompetencia);
    linhaValor->addStretch(1);
    fServ->addRow(QStringLiteral("Valor:"), linhaValor);
    edtObservacao = NovoEdit(grpServico, "edtObservacao");
    edtObservacao->setToolTip(QStringLiteral(
        "Opcional. O que for digitado aqui vai na descricao da NFS-e como \"Obs.: ...\"; vazio, nada e acrescentado."));
    fServ->addRow(QStringLiteral("Observacao (vai na NFS-e):"), edtObservacao);
    vServ->addLayout(fServ);
    vServ->addWidget(new QLabel(QStringLiteral("Dados fiscais do servico selecionado (somente leitura):"), grpServico));
    auto* gFiscal = new QGridLayout();
    // These previews are written by AtualizarDadosFiscais from the selected catalogue record and
    // are not read back on saving; the request carries the ID of the service instead.
    edtPreviewCodServico = NovoEditLeitura(grpServico, "edtPreviewCodServico");
    edtPreviewItemLista = NovoEditLeitura(grpServico, "edtPreviewItemLista");
    edtPreviewCNAE = NovoEditLeitura(grpServico, "edtPreviewCNAE");
    edtPreviewCodTrib = NovoEditLeitura(grpServico, "edtPreviewCodTrib");
    edtPreviewAliquota = NovoEditLeitura(grpServico, "edtPreviewAliquota");
    chkPreviewISSRetido = NovaCaixa(grpServico, "chkPreviewISSRetido", "ISS retido");
    // QCheckBox has no read-only state, so it is disabled to keep the user from changing it.
    chkPreviewISSRetido->setEnabled(false);
    gFiscal->addWidget(NovoRotulo(grpServico, nullptr, "Cod. servico:", edtPreviewCodServico), 0, 0);
    gFiscal->addWidget(edtPreviewCodServico, 0, 1);
    gFiscal->addWidget(NovoRotulo(grpServico, nullptr, "Item lista:", edtPreviewItemLista), 0, 2);
    gFiscal->addWidget(edtPreviewItemLista, 0, 3);
    gFiscal->addWidget(NovoRotulo(grpServico, nullptr, "CNAE:", edtPreviewCNAE), 0, 4);
    gFiscal->addWidget(edtPreviewCNAE, 0, 5);
    gFiscal->addWidget(NovoRotulo(grpServico, nullptr, "Cod. trib:", edtPreviewCodTrib), 1, 0);
    gFiscal->addWidget(edtPreviewCodTrib, 1, 1);
    gFiscal->addWidget(NovoRotulo(grpServico, nullptr, "Aliquota:", edtPreviewAliquota), 1, 2);
    gFiscal->addWidget(edtPreviewAliquota, 1, 3);
    gFiscal->addWidget(chkPreviewISSRetido, 1, 4, 1, 2);
    vServ->addLayout(gFiscal);
    principal->addWidget(grpServico);

    // Actions and log.
    principal->addStretch(1);
    // The footer's layout hangs on `rodape`, outside the scroll area, which keeps the save button
    // and the log visible while the fields scroll.
    auto* pe = new QVBoxLayout(rodape);
    auto* linhaAcoes = new QHBoxLayout();
    btnPadrao = NovoBotao(rodape, "btnPadrao", "Dados padrao");
    btnCriar = NovoBotao(rodape, "btnCriar", "Criar OS");
    linhaAcoes->addStretch(1);
    linhaAcoes->addWidget(btnPadrao);
    linhaAcoes->addWidget(btnCriar);
    pe->addLayout(linhaAcoes);
    mmoLog = NovoLog(rodape);
    mmoLog->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    mmoLog->setFixedHeight(80);
    pe->addWidget(mmoLog);

    // Connects a button to a method run inside ExecutarTratado. The method pointer is captured by
    // value because the click comes long after this constructor has returned and its locals are
    // gone.
    const auto ligar = [this](QPushButton* b, void (TFrmNFSeCriarOS::*acao)()) {
        connect(b, &QPushButton::clicked, this, [this, acao] { ExecutarTratado(this, [this, acao] { (this->*acao)(); }); });
    };
    ligar(btnPesquisarOS, &TFrmNFSeCriarOS::btnPesquisarOSClick);
    // Enter in the filter searches, as "Pesquisar" does (and not while it is off).
    connect(edtFiltroOS, &QLineEdit::returnPressed, btnPesquisarOS, &QPushButton::click);
    ligar(btnNovaOS, &TFrmNFSeCriarOS::btnNovaOSClick);
    ligar(btnBuscarCliente, &TFrmNFSeCriarOS::btnBuscarClienteClick);
    ligar(btnBuscarCEP, &TFrmNFSeCriarOS::btnBuscarCEPClick);
    ligar(btnBuscarMunicipio, &TFrmNFSeCriarOS::btnBuscarMunicipioClick);
    ligar(btnGerenciarCatalogo, &TFrmNFSeCriarOS::btnGerenciarCatalogoClick);
    ligar(btnPadrao, &TFrmNFSeCriarOS::btnPadraoClick);
    ligar(btnCriar, &TFrmNFSeCriarOS::btnCriarClick);
    // Uses clicked, which setChecked does not emit. Code that ticks or clears the box must
    // therefore refresh the dependent fields itself, as LimparTomadorExterior and
    // PreencherTomadorDoParticipante do, and CarregarOS through AtualizarModo.
    connect(chkExterior, &QCheckBox::clicked, this, [this] { ExecutarTratado(this, [this] { chkExteriorClick(); }); });
    // Only the user's choice refills description and value; the form's own selections do not.
    connect(cmbServicoCatalogo, &QComboBox::activated, this,
            [this] { ExecutarTratado(this, [this] { cmbServicoCatalogoChange(); }); });
    // A change of row loads the order. IniciarNovaOS, ListarOS and AtualizarListaOS block the
    // grid's signals while they move the current cell, or they would load an order over the
    // screen.
    AoMudarDeLinha(this, gridOS, [this](int linha) { gridOSSelectCell(linha); });
    // The list loads a page at a time: the next one when its end comes into view.
    FListaOS = std::make_unique<TListaPaginada<TOSResumoNFSe>>(
        gridOS, kOSPaginaLista,
        [this](const std::string& filtro, int limite, int inicio) {
            // The filter and the page limits are captured by copy, so the query does not depend on
            // the lifetime of the caller's arguments. The callbacks after this one give an order's
            // id, add the rows from index `de` on and log an error.
            return ExecutarNoBanco(this, "Buscando as ordens de servico...", [this, filtro, limite, inicio] {
                return TNFSeOSService(GarantirConexao()).ListarTodas(filtro, limite, inicio);
            });
        },
        [](const TOSResumoNFSe& o) { return o.IdOSCabecalho; }, [this](std::size_t de) { AcrescentarLinhasOS(de); },
        [this](const std::string& erro) { Log(erro); });

    DimensionarNaTela(this, 920, 900);
    // Comes after FListaOS is created, since it ends by listing the orders.
    FormCreate();
    // Created after the initial filling, so that the empty order and the first catalogue service
    // are already on the screen when it starts.
    new TVigiaAlteracoes(this, {edtFiltroOS});
}

// Defined here, where the list's full type is known: deleting an object held by std::unique_ptr
// needs its complete type.
TFrmNFSeCriarOS::~TFrmNFSeCriarOS() = default;

// The database object must exist before IniciarNovaOS and ListarOS, as both reach it through
// GarantirConexao, which dereferences FDatabase. Errors are shown here and do not leave the
// method, so the dialog still opens when the database cannot be reached.
void TFrmNFSeCriarOS::FormCreate() {
    AjustarAreaDeTrabalho(this);
    FDatabase = NovoBancoDaTela();
    gridOS->setHorizontalHeaderLabels({QStringLiteral("Numero"), QStringLiteral("Tomador"), QStringLiteral("CNPJ/CPF"),
                                       QStringLiteral("Situacao NFSe"), QStringLiteral("Valor")});
    gridOS->setRowCount(0);
    cmbPais->clear();
    for (const char* p : kPaises) cmbPais->addItem(QString::fromLatin1(p));
    // QComboBox makes the first item added to an empty list the current one; without this line a
    // new order would start with the first country chosen.
    cmbPais->setCurrentIndex(-1);
    try {
        IniciarNovaOS();
    } catch (const std::exception& e) {
        MostrarErro(this, e.what());
    }
    // A separate try, so that a failure while preparing the empty order does not prevent the list
    // from being read.
    try {
        ListarOS();
    } catch (const std::exception& e) {
        MostrarErro(this, e.what());
    }
}

// The qualified name calls the free function; unqualified, the lookup would stop at this member,
// which takes no argument.
DbConnection& TFrmNFSeCriarOS::GarantirConexao() { return talvane::GarantirConexao(*FDatabase); }

void TFrmNFSeCriarOS::Log(const std::string& texto) { AdicionarLog(mmoLog, texto); }

// Prepares a blank order, in an order that matters. The mode is set first because LimparDadosOS
// ends in AtualizarCamposExterior, which reads FModo. The catalogue is loaded after the clearing
// because it writes the first service's description and suggested value into the fields.
void TFrmNFSeCriarOS::IniciarNovaOS() {
    // Zero means that no stored order is on the screen; saved orders bring their own ID.
    FIdOSCabecalhoAtual = 0;
    FModo = TOSGestaoModo::omNovaOS;
    {
        // No listed order is the one on the screen: choosing any of them opens it.
        const QSignalBlocker bloqueio(gridOS);
        // With no current cell left, clicking even the row that was open before counts as a change
        // of row.
        gridOS->setCurrentCell(-1, -1);
    }
    // A new order starts empty: the sample taker is only behind "Dados padrao".
    LimparDadosOS();
    CarregarCatalogo();
    AtualizarModo();
}

// Empties the fields and the links to a registered taker. The service combo is left alone: its
// callers select the service afterwards.
void TFrmNFSeCriarOS::LimparDadosOS() {
    // Both ids go together: FIdParticipante is the participant the order is linked to,
    // FIdTomadorNaTela the one the snapshot in FTomadorNaTela belongs to. A leftover id would tie
    // the new taker to the previous order's participant when saved.
    FIdParticipante = 0;
    FIdTomadorNaTela = 0;
    for (QLineEdit* e : {edtNumeroOS, edtNome, edtCnpjCpf, edtEndereco, edtNumero, edtBairro, edtCidade, edtCodMun, edtUF,
                         edtCEP, edtFone, edtInscricao, edtValor})
        e->clear();
    edtServico->clear();
    edtObservacao->clear();
    MostrarCompetencia(0);
    LimparTomadorExterior();
}

// Shows the month of `competencia`, or the current month when it is 0 or negative, which is how
// the callers ask for the default. A date of 17 March 2025 appears as 03/2025 and is held as 1
// March, a day that exists in each month.
void TFrmNFSeCriarOS::MostrarCompetencia(TDateTime competencia) {
    QDate mes = QDate::currentDate();
    if (competencia > 0) {
        const TDateTimeParts p = DecodeDateTime(competencia);
        mes = QDate(p.Year, p.Month, 1);
    }
    edtCompetencia->setDate(QDate(mes.year(), mes.month(), 1));
}

// Replaces the taker, the number, the description and the value with the sample order, for
// instance number 900001 and a value of 250. The catalogue choice stays as it is, so the fiscal
// preview still belongs to the service selected before. AtualizarModo enables its button for a new
// order only.
void TFrmNFSeCriarOS::PreencherDadosPadrao() {
    // The sample taker is no registered participant, so links left by an earlier customer search
    // are dropped.
    FIdParticipante = 0;
    FIdTomadorNaTela = 0;
    const TNFSeOSCreateRequest r = TNFSeOSCreateRequest::DefaultKeld();
    edtNumeroOS->setText(QString::number(r.NumeroOS));
    edtNome->setText(Q(r.TomadorNome));
    edtCnpjCpf->setText(Q(r.TomadorCpfCnpj));
    edtEndereco->setText(Q(r.TomadorEndereco));
    edtNumero->setText(Q(r.TomadorNumero));
    edtBairro->setText(Q(r.TomadorBairro));
    edtCidade->setText(Q(r.TomadorCidade));
    edtCodMun->setText(Q(r.TomadorCodigoMunicipio));
    edtUF->setText(Q(r.TomadorUF));
    edtCEP->setText(Q(r.TomadorCEP));
    edtFone->setText(Q(r.TomadorFone));
    edtInscricao->clear();
    LimparTomadorExterior();
    edtServico->setPlainText(Q(r.ServicoDescricao));
    edtValor->setText(Q(FormatarValor(r.ValorServico)));
    edtObservacao->clear();
    MostrarCompetencia(0);
}

// Reloads the combo and FCatalogo together and selects the first service. Item i of the combo must
// describe FCatalogo[i], since ServicoSelecionado uses the combo index directly. A failed query is
// logged and not raised, which leaves an empty catalogue and lets the rest of the form work.
void TFrmNFSeCriarOS::CarregarCatalogo() {
    cmbServicoCatalogo->clear();
    FCatalogo.clear();
    try {
        std::vector<TNFSeServicoCatalogoDB> lista = ExecutarNoBanco(this, "Carregando o catalogo de servicos...", [this] {
            return TNFSeOSService(GarantirConexao()).CatalogoAtivo();
        });
        for (auto& s : lista) {
            // The text is built before the record is moved into FCatalogo, because a moved-from
            // record no longer has dependable strings.
            cmbServicoCatalogo->addItem(Q(TextoItemCatalogo(s)));
            FCatalogo.push_back(std::move(s));
        }
        if (FCatalogo.empty())
            Log("Nenhum servico ativo no catalogo fiscal. Cadastre um em \"Gerenciar catalogo\" antes de criar a OS.");
        else
            cmbServicoCatalogo->setCurrentIndex(0);
    } catch (const std::exception& e) {
        Log(std::string("Falha ao carregar o catalogo de servicos: ") + e.what());
    }
    // Called by hand because setCurrentIndex does not emit `activated`. It also runs for an empty
    // catalogue, where it blanks the fiscal preview and leaves description and value untouched.
    cmbServicoCatalogoChange();
}

// Returns null when nothing is selected (index -1) or the index has no record. The pointer leads
// into FCatalogo, so it must not be kept across CarregarCatalogo or SelecionarServicoDaOS, which
// may clear or reallocate the vector.
const TNFSeServicoCatalogoDB* TFrmNFSeCriarOS::ServicoSelecionado() const {
    const int i = cmbServicoCatalogo->currentIndex();
    return i >= 0 && i < static_cast<int>(FCatalogo.size()) ? &FCatalogo[static_cast<std::size_t>(i)] : nullptr;
}

// Touches the preview alone, never the order's description or value, so it can be used while an
// existing order is being loaded. With no service selected the texts are blanked and the box is
// cleared.
void TFrmNFSeCriarOS::AtualizarDadosFiscais() {
    const TNFSeServicoCatalogoDB* s = ServicoSelecionado();
    edtPreviewCodServico->setText(s ? Q(s->CodigoServico) : QString());
    edtPreviewItemLista->setText(s ? Q(s->ItemListaServico) : QString());
    edtPreviewCNAE->setText(s ? Q(s->CodigoCNAE) : QString());
    edtPreviewCodTrib->setText(s ? Q(s->CodigoTributacaoMunicipio) : QString());
    edtPreviewAliquota->setText(s ? Q(FormatarTaxa(s->AliquotaISS)) : QString());
    chkPreviewISSRetido->setChecked(s && s->ISSRetido);
}

// Takes the selected service's description over whatever was typed. The value is replaced only
// when the catalogue suggests one above zero; with a suggestion of 0 the typed value stays.
void TFrmNFSeCriarOS::cmbServicoCatalogoChange() {
    AtualizarDadosFiscais();
    if (const TNFSeServicoCatalogoDB* s = ServicoSelecionado()) {
        edtServico->setPlainText(Q(s->Descricao));
        if (s->ValorSugerido() > Currency()) edtValor->setText(Q(FormatarValor(s->ValorSugerido())));
    }
}

// Selects the service an existing order is linked to. When it is not in the loaded list, its
// record is fetched and appended, marked [INATIVO], so the order can still be shown.
// AtualizarDadosFiscais is used instead of cmbServicoCatalogoChange because the latter would
// overwrite the description and value stored in the order.
void TFrmNFSeCriarOS::SelecionarServicoDaOS(int idServico) {
    int indice = -1;
    for (std::size_t i = 0; i < FCatalogo.size(); ++i)
        if (FCatalogo[i].IdOSServicos == idServico) {
            indice = static_cast<int>(i);
            break;
        }
    if (indice < 0) {
        TNFSeServicoCatalogoDB s;
        if (ExecutarNoBanco(this, "Carregando o servico da OS...", [this, idServico, &s] {
                return TNFSeOSService(ConexaoDoBanco(*FDatabase)).ServicoDoCatalogo(idServico, s);
            })) {
            cmbServicoCatalogo->addItem(Q(TextoItemCatalogo(s) + " [INATIVO]"));
            // Appended to the vector as to the combo, keeping the positions equal: after five
            // services both get index 5. The entry stays until the next CarregarCatalogo, so
            // another order with the same service finds it in the loop above.
            FCatalogo.push_back(std::move(s));
            indice = static_cast<int>(FCatalogo.size()) - 1;
        } else {
            Log(fmt::format("ATENCAO: servico do catalogo (ID {}) vinculado a esta OS nao foi encontrado.", idServico));
        }
    }
    // When the service was not found the index is -1: the combo shows nothing, and
    // MontarRequisicao would send 0 as the service ID.
    cmbServicoCatalogo->setCurrentIndex(indice);
    AtualizarDadosFiscais();
}

// Brings the widgets into line with FModo, so it must be called after each change of it. The
// number and the sample data belong to a new order alone; the remaining fields and the save button
// are open in both new and editing modes. The number field must be filled beforehand, as the mode
// label quotes its text.
void TFrmNFSeCriarOS::AtualizarModo() {
    const bool nova = FModo == TOSGestaoModo::omNovaOS;
    const bool editavel = FModo != TOSGestaoModo::omVisualizar;
    edtNumeroOS->setEnabled(nova);
    btnPadrao->setEnabled(nova);
    for (QWidget* w : std::initializer_list<QWidget*>{edtNome, edtCnpjCpf, edtFone, edtEndereco, edtNumero, edtBairro,
                                                      edtCidade, edtUF, edtCodMun, edtCEP, edtInscricao, edtServico,
                                                      edtValor, edtCompetencia, edtObservacao, cmbServicoCatalogo,
                                                      btnBuscarCliente,
                                                      btnBuscarCEP, btnBuscarMunicipio, btnCriar})
        w->setEnabled(editavel);
    switch (FModo) {
        case TOSGestaoModo::omNovaOS:
            btnCriar->setText(QStringLiteral("Criar OS"));
            lblModoAtual->setText(QStringLiteral("Modo: nova OS."));
            break;
        case TOSGestaoModo::omEditar:
            btnCriar->setText(QStringLiteral("Salvar alteracoes"));
            lblModoAtual->setText(Q(fmt::format("Modo: editando OS {}.", Trim(TextoDe(edtNumeroOS)))));
            break;
        case TOSGestaoModo::omVisualizar:
            btnCriar->setText(QStringLiteral("Salvar alteracoes"));
            lblModoAtual->setText(Q(fmt::format(
                "Modo: somente visualizacao (OS {} ja possui NFS-e emitida/em emissao).", Trim(TextoDe(edtNumeroOS)))));
            break;
    }
    // Must come last: the loop above enabled the CEP and municipality buttons by mode alone, and
    // this call turns them off again for a taker abroad.
    AtualizarCamposExterior();
}

// Combines two conditions: the mode must allow editing and the box must be ticked. Clearing the
// box disables the fields without emptying them, so ticking it again brings back what was typed;
// TomadorDaTela ignores them meanwhile.
void TFrmNFSeCriarOS::AtualizarCamposExterior() {
    const bool exterior = chkExterior->isChecked();
    const bool editavel = FModo != TOSGestaoModo::omVisualizar;
    chkExterior->setEnabled(editavel);
    for (QWidget* w : std::initializer_list<QWidget*>{cmbPais, edtNIF, cmbMotivoNIF, edtCidadeExt, edtEstadoExt,
                                                      edtCodPostalExt})
        w->setEnabled(editavel && exterior);
    for (QLabel* l : {lblPais, lblNIF, lblMotivoNIF, lblCidadeExt, lblEstadoExt, lblCodPostalExt})
        l->setEnabled(exterior);
    lblCpfCnpj->setText(exterior ? QStringLiteral("CPF/CNPJ (opc.):") : QStringLiteral("CPF/CNPJ:"));
    // Both searches look up Brazilian addresses, so they are off for a taker abroad.
    btnBuscarCEP->setEnabled(editavel && !exterior);
    btnBuscarMunicipio->setEnabled(editavel && !exterior);
}

void TFrmNFSeCriarOS::chkExteriorClick() { AtualizarCamposExterior(); }

// Resets the section to a taker in Brazil, with no country and the motive at "(NIF informado)".
// The last call is needed because clearing the box by code emits no `clicked`.
void TFrmNFSeCriarOS::LimparTomadorExterior() {
    chkExterior->setChecked(false);
    SelecionarPais(0);
    edtNIF->clear();
    edtCidadeExt->clear();
    edtEstadoExt->clear();
    edtCodPostalExt->clear();
    cmbMotivoNIF->setCurrentIndex(0);
    AtualizarCamposExterior();
}

// Reads the code from the leading digits of the text, whether it was chosen or typed: "0639 -
// Argentina" and "639" both give 639. A text without leading digits, such as "Argentina", or a
// number too large for int gives 0, meaning no country.
int TFrmNFSeCriarOS::PaisSelecionado() const {
    const std::string s = Trim(cmbPais->currentText().toStdString());
    std::size_t n = 0;
    while (n < s.size() && s[n] >= '0' && s[n] <= '9') ++n;
    int codigo = 0;
    auto [fim, ec] = std::from_chars(s.data(), s.data() + n, codigo);
    (void)fim;
    return n > 0 && ec == std::errc() ? codigo : 0;
}

// Inverse of PaisSelecionado. The code is padded to four digits for the comparison, so 639 finds
// "0639 - Argentina"; a code not in the list is shown bare, 42 as "0042". Zero or a negative code
// clears the field.
void TFrmNFSeCriarOS::SelecionarPais(int codigo) {
    if (codigo <= 0) {
        cmbPais->setCurrentIndex(-1);
        cmbPais->setEditText(QString());
        return;
    }
    const QString texto = Q(fmt::format("{:04d}", codigo));
    for (int i = 0; i < cmbPais->count(); ++i)
        if (cmbPais->itemText(i).left(4) == texto) {
            cmbPais->setCurrentIndex(i);
            return;
        }
    // The index is dropped before the text is written, because changing the index rewrites the
    // edit text.
    cmbPais->setCurrentIndex(-1);
    cmbPais->setEditText(texto);
}

// Index 0, "(NIF informado)", gives -1; indexes 1 to 3 give the motives 0 to 2.
int TFrmNFSeCriarOS::MotivoNIFSelecionado() const { return cmbMotivoNIF->currentIndex() - 1; }

// Shifts the motive to its index, 2 becoming 3. A value outside 0 to 2, -1 included, falls back to
// the first entry.
void TFrmNFSeCriarOS::SelecionarMotivoNIF(int motivo) {
    cmbMotivoNIF->setCurrentIndex(motivo >= 0 && motivo <= 2 ? motivo + 1 : 0);
}

// Starts a new search with the text of the filter and leaves no row current, so the order on the
// screen stays open. Errors pass to the callers, which show them.
void TFrmNFSeCriarOS::ListarOS() {
    FListaOS->Listar(TextoDe(edtFiltroOS));
    PreencherGradeOS();
    {
        const QSignalBlocker bloqueio(gridOS);  // refilling is not a selection by the user
        gridOS->setCurrentCell(-1, -1);
    }
    Log(TextoDaListagem(FListaOS->Itens().size(), FListaOS->TemMais(), "OS"));
    // Asked for after the grid holds the rows read so far, as in AtualizarListaOS.
    FListaOS->Pedir();
}

// Reads the list again after a save and marks the saved order, keeping the user's place. Unlike
// ListarOS it does not take the filter text again, so a filter typed but not searched yet has no
// effect.
void TFrmNFSeCriarOS::AtualizarListaOS(int idOSCabecalho) {
    // Remembered first because PreencherGradeOS removes all rows, which sends the scroll bar back
    // to the top.
    const int rolagem = gridOS->verticalScrollBar()->value();
    FListaOS->Reler();
    PreencherGradeOS();
    {
        // The order on the screen is the saved one already.
        const QSignalBlocker bloqueio(gridOS);
        const int linha = FListaOS->Linha(idOSCabecalho);
        // A negative row means the order is not among the loaded ones; row and column are then
        // both -1, leaving no current cell.
        gridOS->setCurrentCell(linha, linha < 0 ? -1 : 0);
    }
    gridOS->verticalScrollBar()->setValue(rolagem);
    Log(TextoDaListagem(FListaOS->Itens().size(), FListaOS->TemMais(), "OS"));
    FListaOS->Pedir();
}

// Rebuilds the grid from the first item. The column widths are fitted here and not in
// AcrescentarLinhasOS, so they do not shift when further pages are added during scrolling.
void TFrmNFSeCriarOS::PreencherGradeOS() {
    const QSignalBlocker bloqueio(gridOS);
    gridOS->clearContents();
    gridOS->setRowCount(0);
    AcrescentarLinhasOS(0);
    AjustarColunasAoConteudo(gridOS);
}

// Adds the rows from index `de` on and leaves the earlier ones untouched: with 100 items and `de`
// at 50 it fills rows 50 to 99. Row i must show item i, since gridOSSelectCell uses the row as
// index into the same list. For that reason the grid must not be sorted on its own.
void TFrmNFSeCriarOS::AcrescentarLinhasOS(std::size_t de) {
    const QSignalBlocker bloqueio(gridOS);
    const std::vector<TOSResumoNFSe>& itens = FListaOS->Itens();
    gridOS->setRowCount(static_cast<int>(itens.size()));
    for (std::size_t i = de; i < itens.size(); ++i) {
        const TOSResumoNFSe& o = itens[i];
        // In the order of the headers set by FormCreate; the value at index 4 and the situation at
        // index 3 are addressed by number below.
        const std::string textos[] = {std::to_string(o.NumeroOS), o.NomeTomador, o.CpfCnpjTomador,
                                      TextoSituacaoNFSe(o.StatusUltimoDocumento, o.CodigoErroUltimoDocumento, false),
                                      FormatarValor(o.ValorTotal)};
        // The table takes ownership of each item and deletes it with its row.
        for (int c = 0; c < 5; ++c) gridOS->setItem(static_cast<int>(i), c, new QTableWidgetItem(Q(textos[c])));
        AlinharValor(gridOS->item(static_cast<int>(i), 4));
        if (const std::string orientacao =
                OrientacaoSituacaoNFSe(o.StatusUltimoDocumento, o.CodigoErroUltimoDocumento, false);
            !orientacao.empty())
            gridOS->item(static_cast<int>(i), 3)->setToolTip(Q(orientacao));
    }
}

// The bounds test covers row -1, meaning no current row, and a row without an item behind it.
void TFrmNFSeCriarOS::gridOSSelectCell(int row) {
    if (row < 0 || row >= static_cast<int>(FListaOS->Itens().size())) return;
    try {
        // Copied rather than referenced, because a refilled list would invalidate a reference
        // while CarregarOS still needs the status after its database call.
        const TOSResumoNFSe item = FListaOS->Itens()[static_cast<std::size_t>(row)];
        CarregarOS(item);
    } catch (const std::exception& e) {
        MostrarErro(this, e.what());
    }
}

// Reads the order first and changes the form afterwards: if the order is gone, or the query
// throws, the fields, ids and mode remain those of the previous order. AtualizarModo comes near
// the end because it needs the number, the exterior box and the mode already set.
void TFrmNFSeCriarOS::CarregarOS(const TOSResumoNFSe& item) {
    TOSCabecalhoNFSe os;
    std::vector<TOSServicoNFSe> servicos;
    const int idOS = item.IdOSCabecalho;
    std::string travada;
    const bool achou = ExecutarNoBanco(this, "Carregando a OS...", [this, idOS, &os, &servicos, &travada] {
        TNFSeOSService servico(GarantirConexao());
        if (!servico.Carregar(idOS, os, servicos)) return false;
        // Asked in the same database call, once the order is known to exist. A text that is not
        // empty explains why the order may not be changed; it makes the order view-only and is
        // logged below.
        travada = servico.MotivoParaNaoAlterar(idOS);
        return true;
    });
    if (!achou) {
        Log(fmt::format("OS {} nao encontrada.", item.NumeroOS));
        return;
    }

    FIdOSCabecalhoAtual = os.IdOSCabecalho;
    FIdParticipante = os.IdParticipante;
    edtNumeroOS->setText(QString::number(os.NumeroOS));
    edtNome->setText(Q(os.TomadorNome));
    edtCnpjCpf->setText(Q(os.TomadorCpfCnpj));
    edtEndereco->setText(Q(os.TomadorEndereco));
    edtNumero->setText(Q(os.TomadorNumero));
    edtBairro->setText(Q(os.TomadorBairro));
    edtCidade->setText(Q(os.TomadorCidade));
    edtCodMun->setText(Q(os.TomadorCodigoMunicipio));
    edtUF->setText(Q(os.TomadorUF));
    edtCEP->setText(Q(os.TomadorCEP));
    edtFone->setText(Q(os.TomadorFone));
    edtInscricao->setText(Q(os.TomadorInscricao));
    chkExterior->setChecked(os.TomadorExterior);
    SelecionarPais(os.TomadorCodigoPais);
    edtNIF->setText(Q(os.TomadorNIF));
    SelecionarMotivoNIF(os.TomadorMotivoNaoNIF);
    edtCidadeExt->setText(Q(os.TomadorCidadeExterior));
    edtEstadoExt->setText(Q(os.TomadorEstadoExterior));
    edtCodPostalExt->setText(Q(os.TomadorCodigoPostalExterior));
    // Has to follow the filling of the taker's fields, because the snapshot is read back from the
    // widgets. It thus contains the text as the screen holds it, after length limits, just like
    // the reading made on saving.
    LembrarTomadorNaTela(os.IdParticipante);
    edtObservacao->setText(Q(os.Observacao));
    MostrarCompetencia(os.Competencia);

    if (servicos.empty()) {
        edtServico->clear();
        edtValor->clear();
        // Selecting no service avoids showing the fiscal data of whichever service was chosen for
        // the previous order.
        cmbServicoCatalogo->setCurrentIndex(-1);
        AtualizarDadosFiscais();
        Log(fmt::format("ATENCAO: OS {} nao possui servico vinculado em OS_CP_SERVICOS.", os.NumeroOS));
    } else {
        // The form handles one service per order: further lines are neither shown nor edited here.
        const TOSServicoNFSe& s = servicos.front();
        edtServico->setPlainText(Q(s.Descricao));
        edtValor->setText(Q(FormatarValor(s.Valor)));
        SelecionarServicoDaOS(s.IdServicoCadastro);
    }

    // Two sources are checked because the status comes from the list row, which may have been read
    // some time ago, while `travada` has just been read from the database. An AUTORIZADA row is
    // view-only even if `travada` is empty.
    FModo = StatusSomenteLeitura(item.StatusNFSe) || !travada.empty() ? TOSGestaoModo::omVisualizar
                                                                        : TOSGestaoModo::omEditar;
    AtualizarModo();
    if (!travada.empty()) Log(fmt::format("OS {}: {}", os.NumeroOS, travada));
}

// Overwrites the taker's fields with the participant's, blanks included, so nothing of the
// previous taker remains mixed in. The phone is not part of the record and is set by the caller,
// which also records the participant's ID.
void TFrmNFSeCriarOS::PreencherTomadorDoParticipante(const TNFSeParticipanteDB& p) {
    edtNome->setText(Q(p.Nome));
    edtCnpjCpf->setText(Q(p.CnpjCpf));
    edtEndereco->setText(Q(p.Endereco));
    edtNumero->setText(Q(p.Numero));
    edtBairro->setText(Q(p.Bairro));
    edtCidade->setText(Q(p.Cidade));
    edtCodMun->setText(Q(p.CodigoMunicipio));
    edtUF->setText(Q(p.UF));
    edtCEP->setText(Q(p.CEP));
    edtInscricao->setText(Q(p.InscricaoRG));
    chkExterior->setChecked(p.Exterior);
    SelecionarPais(p.CodigoPais);
    edtNIF->setText(Q(p.NIF));
    SelecionarMotivoNIF(p.MotivoNaoNIF);
    edtCidadeExt->setText(Q(p.CidadeExterior));
    edtEstadoExt->setText(Q(p.EstadoExterior));
    edtCodPostalExt->setText(Q(p.CodigoPostalExterior));
    // Needed because setChecked above emits no `clicked`, and the exterior fields would keep the
    // state of the previous taker.
    AtualizarCamposExterior();
}

void TFrmNFSeCriarOS::btnPesquisarOSClick() {
    try {
        ListarOS();
    } catch (const std::exception& e) {
        MostrarErro(this, e.what());
    }
}

void TFrmNFSeCriarOS::btnNovaOSClick() {
    // Asked before anything is cleared; a refusal leaves the order on the screen as it was.
    if (!PodeDescartarAlteracoes(this)) return;
    try {
        IniciarNovaOS();
    } catch (const std::exception& e) {
        MostrarErro(this, e.what());
    }
}

void TFrmNFSeCriarOS::btnGerenciarCatalogoClick() {
    {
        // The inner block destroys the catalogue dialog before the list is read again.
        TFrmNFSeServicos catalogo(this);
        catalogo.exec();
    }
    CarregarCatalogo();
}

void TFrmNFSeCriarOS::btnPadraoClick() { PreencherDadosPadrao(); }

// Searches the local register by CPF/CNPJ or, for a taker abroad without one, by NIF. A match
// fills the taker and links the order to the participant; otherwise the typed data stay and the
// link is dropped. If the search was by document, the Receita Federal is then consulted for
// suggestions.
void TFrmNFSeCriarOS::btnBuscarClienteClick() {
    try {
        const std::string documento = TextoDe(edtCnpjCpf);
        const std::string nif = TextoDe(edtNIF);
        // A document takes precedence even for a taker abroad: the NIF becomes the key when the
        // box is ticked and the document is empty.
        const bool porNIF = chkExterior->isChecked() && Trim(documento).empty();
        const bool semChave = porNIF ? Trim(nif).empty() : Trim(documento).empty();
        TNFSeParticipanteDB p;
        std::string fone;
        // The connection is asked for first: without one, that is what the user reads.
        const bool achou = ExecutarNoBanco(this, "Buscando o cliente no cadastro...", [&, this] {
            DbConnection& conexao = GarantirConexao();
            if (semChave) return false;
            return TNFSeOSService(conexao).BuscarCliente(documento, nif, porNIF, p, fone);
        });
        if (semChave) {
            Log(porNIF ? "Tomador no exterior: informe o CPF/CNPJ ou o NIF para buscar o cliente."
                       : "Informe o CPF/CNPJ para buscar o cliente.");
            return;
        }
        if (achou) {
            FIdParticipante = p.IdParticipante;
            PreencherTomadorDoParticipante(p);
            // A participant without a phone does not erase the one already typed.
            if (!Trim(fone).empty()) edtFone->setText(Q(fone));
            // Taken after the fields are filled, so the snapshot equals the registered data and
            // later edits by the user can be told from it.
            LembrarTomadorNaTela(p.IdParticipante);
            Log(fmt::format("Cliente encontrado: {} (ID {}). Dados preenchidos automaticamente.", p.Nome,
                            p.IdParticipante));
        } else {
            // Without this the order would stay linked to the participant found or loaded before,
            // although the document now names someone else.
            FIdParticipante = 0;
            Log("Cliente nao encontrado no cadastro local.");
            if (!porNIF) SugerirDadosReceita();
        }
    } catch (const std::exception& e) {
        MostrarErro(this, e.what());
    }
}

// Only fills the screen; a failure is logged, never raised, as the local search already answered.
void TFrmNFSeCriarOS::SugerirDadosReceita() {
    const std::string documento = TextoDe(edtCnpjCpf);
    // A CNPJ has 14 characters and a CPF 11, so for an individual the method ends here without
    // consulting anything.
    if (NormalizeCpfCnpj(documento).size() != 14) return;
    try {
        TBrasilAPIEmpresa empresa;
        bool achou;
        achou = ExecutarEmFundo(this, "Consultando o CNPJ na Receita Federal...",
                                [&] { return ConsultarCNPJ(documento, empresa); });
        if (!achou) {
            Log("CNPJ nao encontrado na Receita Federal. Preencha manualmente.");
            return;
        }
        // Name and address are replaced by the registered ones; phone and municipal registration
        // keep what was typed. No participant ID is set, since these data do not come from the
        // local register.
        edtNome->setText(Q(empresa.RazaoSocial));
        edtEndereco->setText(Q(empresa.Logradouro));
        edtNumero->setText(Q(empresa.Numero));
        edtBairro->setText(Q(empresa.Bairro));
        edtCidade->setText(Q(empresa.Municipio));
        edtCodMun->setText(Q(empresa.CodigoMunicipioIBGE));
        edtUF->setText(Q(empresa.UF));
        edtCEP->setText(Q(empresa.CEP));
        Log(fmt::format("Dados sugeridos pela Receita Federal (situacao: {}). Confira antes de salvar a OS.",
                        empresa.SituacaoCadastral));
    } catch (const std::exception& e) {
        // Logged instead of shown in a message box, so the user can go on typing the taker by
        // hand.
        Log(std::string("Nao foi possivel consultar a Receita Federal: ") + e.what());
    }
}

void TFrmNFSeCriarOS::btnBuscarCEPClick() {
    try {
        const std::string cep = TextoDe(edtCEP);
        if (Trim(cep).empty()) {
            Log("Informe o CEP para buscar o endereco.");
            return;
        }
        TViaCEPEndereco endereco;
        bool achou;
        achou = ExecutarEmFundo(this, "Consultando o CEP...", [&] { return ConsultarCEP(cep, endereco); });
        if (!achou) {
            Log("CEP nao encontrado.");
            return;
        }
        // The house number is left alone, as a CEP does not identify it. The IBGE code comes with
        // the address, which spares a separate search for the municipality.
        edtEndereco->setText(Q(endereco.Logradouro));
        edtBairro->setText(Q(endereco.Bairro));
        edtCidade->setText(Q(endereco.Cidade));
        edtUF->setText(Q(endereco.UF));
        edtCodMun->setText(Q(endereco.CodigoMunicipioIBGE));
        Log("Endereco preenchido a partir do CEP.");
    } catch (const std::exception& e) {
        MostrarErro(this, e.what());
    }
}

// Turns the typed name and UF into the IBGE code. The fields change only when exactly one
// municipality matches; with none or several they stay as typed and the log says why, so a code is
// not chosen by chance.
void TFrmNFSeCriarOS::btnBuscarMunicipioClick() {
    try {
        const std::string uf = TextoDe(edtUF);
        const std::string cidade = Trim(TextoDe(edtCidade));
        if (Trim(uf).empty()) {
            Log("Informe a UF antes de buscar o municipio.");
            return;
        }
        if (cidade.empty()) {
            Log("Informe o nome do municipio para buscar.");
            return;
        }
        std::vector<TIBGEMunicipio> municipios;
        bool daLista = false;
        ExecutarEmFundo(this, "Consultando os municipios da UF...",
                        [&] { ConsultarMunicipiosUF(uf, municipios, &daLista); });
        if (municipios.empty()) {
            Log("Nenhum municipio retornado pelo IBGE para essa UF.");
            return;
        }
        // Holds pointers into `municipios`, so that vector must neither change nor go away while
        // the candidates are in use.
        const std::vector<const TIBGEMunicipio*> candidatos = MunicipiosComONome(municipios, cidade, true);
        if (candidatos.size() == 1) {
            const TIBGEMunicipio& m = *candidatos.front();
            edtCidade->setText(Q(m.Nome));
            edtCodMun->setText(Q(m.Codigo));
            edtUF->setText(Q(m.UF));
            // The flag filled by the query is turned into a closing remark on where the list came
            // from.
            Log(fmt::format("Municipio encontrado: {}/{} (codigo IBGE {}).", m.Nome, m.UF, m.Codigo) +
                OrigemMunicipio(daLista));
        } else if (candidatos.empty()) {
            Log(fmt::format("Municipio \"{}\" nao encontrado em {}.", cidade, uf));
        } else {
            Log(fmt::format("{} municipios encontrados com esse nome em {}. Informe o nome completo.",
                            candidatos.size(), uf));
        }
    } catch (const std::exception& e) {
        MostrarErro(this, e.what());
    }
}

// Reads the taker as it is on the screen, both for the snapshot and for saving. The participant ID
// and the phone are not taken here: the ID travels separately in the save data and the phone in
// the request.
TNFSeParticipanteDB TFrmNFSeCriarOS::TomadorDaTela() const {
    TNFSeParticipanteDB p = TNFSeParticipanteDB::Empty();
    p.Nome = TextoDe(edtNome);
    p.CnpjCpf = TextoDe(edtCnpjCpf);
    p.InscricaoRG = TextoDe(edtInscricao);
    p.Endereco = TextoDe(edtEndereco);
    p.Numero = TextoDe(edtNumero);
    p.Bairro = TextoDe(edtBairro);
    p.Cidade = TextoDe(edtCidade);
    p.CodigoMunicipio = TextoDe(edtCodMun);
    p.UF = TextoDe(edtUF);
    p.CEP = TextoDe(edtCEP);
    p.Exterior = chkExterior->isChecked();
    // With the box cleared, text left in the disabled fields is ignored and the record keeps the
    // values from Empty().
    if (p.Exterior) {
        p.CodigoPais = PaisSelecionado();
        p.NIF = Trim(TextoDe(edtNIF));
        p.CidadeExterior = Trim(TextoDe(edtCidadeExt));
        p.EstadoExterior = Trim(TextoDe(edtEstadoExt));
        p.CodigoPostalExterior = Trim(TextoDe(edtCodPostalExt));
        p.MotivoNaoNIF = MotivoNIFSelecionado();
    }
    return p;
}

// Only warns: the order can be saved without these data, which are needed when the note is issued.
void TFrmNFSeCriarOS::AvisarSemEnderecoExterior(bool falta) {
    if (falta)
        Log("ATENCAO: tomador no exterior sem cidade, estado/provincia ou codigo postal: a emissao da NFS-e exige "
            "esses dados.");
}

// Keeps the taker together with the participant it belongs to. Both go to Salvar beside a fresh
// reading of the screen, so they must be renewed whenever a taker is loaded, found or saved; an
// earlier snapshot would describe somebody else.
void TFrmNFSeCriarOS::LembrarTomadorNaTela(int id) {
    FIdTomadorNaTela = id;
    FTomadorNaTela = TomadorDaTela();
}

// Builds the order from the screen. It starts from the sample request, but each value the sample
// sets is overwritten below, so none of it reaches a real order. Throws EValorOSIlegivel when the
// value cannot be read. The exterior data and the participant are not included; they travel in
// TNFSeOSGravacaoTela.
TNFSeOSCreateRequest TFrmNFSeCriarOS::MontarRequisicao() const {
    TNFSeOSCreateRequest r = TNFSeOSCreateRequest::DefaultKeld();
    // A number that cannot be read becomes 0, which CriarOS refuses as not informed.
    r.NumeroOS = InteiroOuPadrao(TextoDe(edtNumeroOS), 0);
    r.TomadorNome = TextoDe(edtNome);
    r.TomadorCpfCnpj = TextoDe(edtCnpjCpf);
    r.TomadorEndereco = TextoDe(edtEndereco);
    r.TomadorNumero = TextoDe(edtNumero);
    r.TomadorBairro = TextoDe(edtBairro);
    r.TomadorCidade = TextoDe(edtCidade);
    r.TomadorCodigoMunicipio = TextoDe(edtCodMun);
    r.TomadorUF = TextoDe(edtUF);
    r.TomadorCEP = TextoDe(edtCEP);
    r.TomadorFone = TextoDe(edtFone);
    r.TomadorInscricao = TextoDe(edtInscricao);
    r.ServicoDescricao = TextoDe(edtServico);
    r.Observacao = TextoDe(edtObservacao);
    const QDate mes = edtCompetencia->date();
    // Day 1 whatever the calendar popup selected: 17 March 2025 is sent as 1 March 2025.
    r.Competencia = EncodeDate(mes.year(), mes.month(), 1);
    // An unreadable value is told by LerValorDoEdit; only a value read as 0 meets the order's own
    // "maior que zero".
    if (!LerValorDigitado(TextoDe(edtValor), kRegraDinheiro, r.ValorServico)) throw EValorOSIlegivel{};
    const TNFSeServicoCatalogoDB* s = ServicoSelecionado();
    // No selection is sent as 0, which CriarOS and AtualizarOS refuse with a request to choose a
    // service.
    r.IdOSServicoCatalogo = s ? s->IdOSServicos : 0;
    return r;
}

// Gathers the screen, has the service save it and then brings ids, snapshot, mode and list up to
// date. The form's state changes after Salvar has returned, so a failed save leaves the typed data
// and the mode ready for another try.
void TFrmNFSeCriarOS::btnCriarClick() {
    // The button is disabled in this mode already; the test keeps the rule even if the method is
    // called some other way.
    if (FModo == TOSGestaoModo::omVisualizar) {
        Log("Esta OS ja possui NFS-e emitida (ou em emissao) e nao pode ser editada.");
        return;
    }
    try {
        TNFSeOSGravacaoTela g;
        g.Tomador = TomadorDaTela();
        g.TomadorNaTela = FTomadorNaTela;
        g.IdParticipanteAntes = FIdParticipante;
        g.IdTomadorNaTela = FIdTomadorNaTela;
        g.Editar = FModo == TOSGestaoModo::omEditar;
        g.IdOSCabecalho = FIdOSCabecalhoAtual;
        try {
            g.Pedido = MontarRequisicao();
        } catch (const EValorOSIlegivel&) {
            // The unreadable value is noted, not reported at once: Salvar still receives the rest
            // and decides when to raise it. The assignment did not happen, so Pedido holds its
            // initial state and nothing typed.
            g.ValorLido = false;
        }
        // Declared outside the try so that the handlers can read what Salvar recorded before it
        // threw, such as the missing exterior address.
        TNFSeOSGravada gravada;
        try {
            ExecutarNoBanco(this, g.Editar ? "Salvando a OS..." : "Criando a OS...",
                            [&, this] { TNFSeOSService(GarantirConexao()).Salvar(g, gravada); });
        } catch (const EValorOSIlegivel&) {
            AvisarSemEnderecoExterior(gravada.SemEnderecoExterior);
            LerValorDoEdit(edtValor, "Valor", kRegraDinheiro);  // focuses the field and raises its message
            return;
        } catch (...) {
            AvisarSemEnderecoExterior(gravada.SemEnderecoExterior);
            throw;
        }
        AvisarSemEnderecoExterior(gravada.SemEnderecoExterior);
        const int id = gravada.IdOSCabecalho;
        // Taken from the result because the save may settle on another participant than the one
        // sent; the snapshot below is renewed with this ID.
        FIdParticipante = gravada.IdParticipante;
        Log(gravada.SobreTomador);
        LembrarTomadorNaTela(FIdParticipante);
        if (FModo == TOSGestaoModo::omEditar) {
            MarcarSemAlteracoes(this);
            Log(fmt::format("OS {} atualizada.", Trim(TextoDe(edtNumeroOS))));
            MostrarInformacao(this, "OS atualizada com sucesso.");
        } else {
            // The new order becomes the one being edited, so a second click on the button updates
            // it instead of creating another.
            FIdOSCabecalhoAtual = id;
            FModo = TOSGestaoModo::omEditar;
            // Renames the button and locks the number, now that the order exists.
            AtualizarModo();
            MarcarSemAlteracoes(this);
            Log(fmt::format("OS criada. ID: {}.", id));
            MostrarInformacao(this, "OS criada com sucesso.");
        }
        // Comes last, when FIdOSCabecalhoAtual holds the saved order in both branches, so that its
        // row can be marked in the list just read.
        AtualizarListaOS(FIdOSCabecalhoAtual);
    } catch (const std::exception& e) {
        MostrarErro(this, e.what());
    }
}

}  // namespace talvane
