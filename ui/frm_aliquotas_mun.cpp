/*
 * Shows the cached service rates of the issuer's municipality, the state of its agreement and the
 * progress of a sweep of the national system, which can be started and cancelled here. The first
 * show reads everything in one pass and hands the result to the painting methods; FItens then
 * holds the rows and FVisiveis the indices that pass the filter. A sweep started here reports
 * through AcompanharVarredura, while one found running at opening is polled by tmrAcompanhar; when
 * it ends, either path reloads the rates. FMunicipio, FAmbiente, FIdVarredura and FEmExecucao
 * decide which buttons work, so AtualizarBotoes must follow a change to them.
 */
#include "ui/frm_aliquotas_mun.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QShowEvent>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <map>
#include <stdexcept>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "app/services/catalogo_service.h"
#include "app/services/param_municipal_service.h"
#include "app/services/validacoes_fiscais.h"
#include "platform/datetime.h"
#include "platform/text.h"
#include "ui/dialogos.h"
#include "ui/tela_utils.h"
#include "ui/trabalho_fundo.h"
#include "ui/widgets.h"

namespace talvane {

namespace {

// Any code other than "1" and "2", an empty one included, reads as not configured.
std::string TextoAmbiente(const std::string& ambiente) {
    if (ambiente == "1") return "producao";
    if (ambiente == "2") return "homologacao";
    return "nao configurado";
}

// Values other than 0 and 1 mean that the answer is not known; -1, for example, gives "nao
// informado".
std::string TextoFlag(int valor) {
    if (valor == 0) return "nao";
    if (valor == 1) return "sim";
    return "nao informado";
}

std::string DataHoraOuTraco(TDateTime valor) {
    // Zero or less stands for a moment that was not recorded.
    return valor > 0 ? TextoDataHora(valor) : std::string("-");
}

std::string TextoSituacao(const std::string& situacao) {
    if (situacao == "OK") return "Com aliquota";
    if (situacao == "SEM_ALIQUOTA") return "Sem aliquota";
    if (situacao == "ERRO") return "Erro na consulta";
    // An unknown code is shown as it came, so the row does not end up with an empty cell.
    return situacao;
}

void Pintar(QLabel* rotulo, const char* cor, const std::string& texto) {
    // Replaces the label's whole style sheet, so the colour is the only style that survives a
    // call. `cor` may be a colour name or a "#rrggbb" value.
    rotulo->setStyleSheet(QStringLiteral("color: %1;").arg(QString::fromLatin1(cor)));
    rotulo->setText(Q(texto));
}

// The catalogue's descriptions by national service code (several services of a code joined by " / ").
std::map<std::string, std::string> LerDescricoes(DbConnection& conexao) {
    std::map<std::string, std::string> descricoes;
    for (const TNFSeServicoCatalogoDB& s : TNFSeCatalogoService(conexao).Listar("", false)) {
        const std::string codigo = NormalizarCodigoTributacaoNacional(s.ItemListaServico);
        // A service without a usable code would otherwise put its text under the empty key.
        if (codigo.empty()) continue;
        const std::string descricao = Trim(s.Descricao);
        std::string& atual = descricoes[codigo];
        // Adds a description only if the text gathered so far does not contain it, ignoring case.
        // "Consultoria" followed by "CONSULTORIA" stays "Consultoria"; "Projetos" after that gives
        // "Consultoria / Projetos". An empty description adds nothing, because every string
        // contains the empty one.
        if (atual.empty())
            atual = descricao;
        else if (!Q(atual).contains(Q(descricao), Qt::CaseInsensitive))
            atual += " / " + descricao;
    }
    return descricoes;
}

// Shared by CarregarAliquotas and btnRecarregarClick, so both name the step alike.
constexpr const char* kEtapaAliquotas = "Carregando as aliquotas do municipio...";

}  // namespace

// Returns a reference, so another factory can be assigned through it; Servico() reads it anew on
// each call and passes on whatever is set then.
TNFSeFabricaModuloNFSe& FabricaModuloAliquotasMunicipio() {
    static TNFSeFabricaModuloNFSe fabrica = &CriarModuloNFSe;
    return fabrica;
}

// Builds the widgets, connects them and only then prepares FDatabase. The rates, the agreement and
// the sweep are read later, by FormShow, so the buttons that depend on a configured municipality
// start disabled.
TFrmNFSeServicosMunicipio::TFrmNFSeServicosMunicipio(QWidget* owner) : QDialog(owner) {
    setObjectName(QStringLiteral("FrmNFSeServicosMunicipio"));
    setWindowTitle(QStringLiteral("Servicos do municipio (parametrizacao nacional)"));

    auto* conteudo = new QWidget();
    auto* colunas = new QVBoxLayout(conteudo);
    lblTitulo = new QLabel(QStringLiteral("Servicos do municipio (parametrizacao nacional)"), conteudo);
    lblTitulo->setObjectName(QStringLiteral("lblTitulo"));
    QFont fonte = lblTitulo->font();
    fonte.setBold(true);
    fonte.setPointSize(16);
    lblTitulo->setFont(fonte);
    colunas->addWidget(lblTitulo);
    lblMunicipio = new QLabel(QStringLiteral("Municipio do emitente: -"), conteudo);
    lblMunicipio->setObjectName(QStringLiteral("lblMunicipio"));
    lblMunicipio->setWordWrap(true);
    colunas->addWidget(lblMunicipio);
    auto* linhaConvenio = new QHBoxLayout();
    lblConvenio = new QLabel(conteudo);
    lblConvenio->setObjectName(QStringLiteral("lblConvenio"));
    lblConvenio->setWordWrap(true);
    Pintar(lblConvenio, "gray", "Convenio: -");
    linhaConvenio->addWidget(lblConvenio, 1);
    btnConsultarConvenio = NovoBotao(conteudo, "btnConsultarConvenio", "Consultar convenio");
    btnConsultarConvenio->setEnabled(false);
    linhaConvenio->addWidget(btnConsultarConvenio);
    colunas->addLayout(linhaConvenio);

    auto* grpVarredura = NovoGrupo(conteudo, "grpVarredura", " Busca no Sistema Nacional (varredura) ");
    auto* vVarredura = new QVBoxLayout(grpVarredura);
    lblVarrSituacao = new QLabel(grpVarredura);
    lblVarrSituacao->setObjectName(QStringLiteral("lblVarrSituacao"));
    vVarredura->addWidget(lblVarrSituacao);
    pbVarredura = new QProgressBar(grpVarredura);
    pbVarredura->setObjectName(QStringLiteral("pbVarredura"));
    vVarredura->addWidget(pbVarredura);
    lblVarrContadores = new QLabel(grpVarredura);
    lblVarrContadores->setObjectName(QStringLiteral("lblVarrContadores"));
    vVarredura->addWidget(lblVarrContadores);
    lblVarrAviso = new QLabel(
        QStringLiteral("A varredura consulta o Ambiente Nacional REAL (com o certificado da configuracao) cada item da "
                       "LC 116, um por vez, e leva alguns minutos; so' comeca ao clicar em \"Iniciar varredura\" e "
                       "confirmar. Pode fechar esta tela: ela continua enquanto o programa estiver aberto. Na emissao, "
                       "dados com mais de 30 dias ou fora da vigencia publicada sao consultados de novo."),
        grpVarredura);
    lblVarrAviso->setObjectName(QStringLiteral("lblVarrAviso"));
    lblVarrAviso->setWordWrap(true);
    lblVarrAviso->setStyleSheet(QStringLiteral("color: gray;"));
    vVarredura->addWidget(lblVarrAviso);
    auto* linhaVarredura = new QHBoxLayout();
    chkIncluirCatalogo =
        NovaCaixa(grpVarredura, "chkIncluirCatalogo", "Incluir todos os itens da tabela oficial LC 116 importada");
    linhaVarredura->addWidget(chkIncluirCatalogo, 1);
    btnIniciarVarredura = NovoBotao(grpVarredura, "btnIniciarVarredura", "Iniciar varredura...");
    btnIniciarVarredura->setEnabled(false);
    linhaVarredura->addWidget(btnIniciarVarredura);
    btnCancelarVarredura = NovoBotao(grpVarredura, "btnCancelarVarredura", "Cancelar varredura");
    btnCancelarVarredura->setEnabled(false);
    linhaVarredura->addWidget(btnCancelarVarredura);
    vVarredura->addLayout(linhaVarredura);
    colunas->addWidget(grpVarredura);

    auto* linhaFiltro = new QHBoxLayout();
    cmbSituacao = NovaLista(conteudo, "cmbSituacao");
    auto* lblSituacao = new QLabel(QStringLiteral("Situacao:"), conteudo);
    lblSituacao->setObjectName(QStringLiteral("lblSituacao"));
    lblSituacao->setBuddy(cmbSituacao);
    linhaFiltro->addWidget(lblSituacao);
    linhaFiltro->addWidget(cmbSituacao);
    edtBusca = NovoEdit(conteudo, "edtBusca");
    edtBusca->setToolTip(QStringLiteral("Item, cTribNac ou descricao"));
    edtBusca->setPlaceholderText(QStringLiteral("Item, cTribNac ou descricao"));
    auto* lblBusca = new QLabel(QStringLiteral("Buscar:"), conteudo);
    lblBusca->setObjectName(QStringLiteral("lblBusca"));
    lblBusca->setBuddy(edtBusca);
    linhaFiltro->addWidget(lblBusca);
    linhaFiltro->addWidget(edtBusca, 1);
    btnRecarregar = NovoBotao(conteudo, "btnRecarregar", "Recarregar lista");
    linhaFiltro->addWidget(btnRecarregar);
    colunas->addLayout(linhaFiltro);

    gridAliquotas = new QTableWidget(conteudo);
    gridAliquotas->setObjectName(QStringLiteral("gridAliquotas"));
    gridAliquotas->setEditTriggers(QAbstractItemView::NoEditTriggers);
    gridAliquotas->setSelectionBehavior(QAbstractItemView::SelectRows);
    gridAliquotas->setSelectionMode(QAbstractItemView::SingleSelection);
    gridAliquotas->verticalHeader()->setVisible(false);
    gridAliquotas->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    gridAliquotas->setMinimumHeight(220);
    colunas->addWidget(gridAliquotas, 1);

    auto* rodape = new QHBoxLayout();
    lblStatus = new QLabel(conteudo);
    lblStatus->setObjectName(QStringLiteral("lblStatus"));
    lblStatus->setWordWrap(true);
    rodape->addWidget(lblStatus, 1);
    btnFechar = NovoBotao(conteudo, "btnFechar", "Fechar");
    rodape->addWidget(btnFechar);
    colunas->addLayout(rodape);

    auto* rolagem = new QScrollArea(this);
    // The scroll area resizes `conteudo` along with the window, which lets the grid take the extra
    // height; scroll bars appear once the content's minimum size no longer fits.
    rolagem->setWidgetResizable(true);
    rolagem->setWidget(conteudo);
    LarguraDoConteudo(rolagem);
    auto* principal = new QVBoxLayout(this);
    principal->setContentsMargins(0, 0, 0, 0);
    principal->addWidget(rolagem);
    DimensionarNaTela(this, 1000, 760);

    tmrAcompanhar = new QTimer(this);
    tmrAcompanhar->setObjectName(QStringLiteral("tmrAcompanhar"));
    // Two seconds run from the end of one reading to the start of the next, because the handler
    // restarts the timer only after it has read.
    tmrAcompanhar->setInterval(2000);

    connect(btnConsultarConvenio, &QPushButton::clicked, this, &TFrmNFSeServicosMunicipio::btnConsultarConvenioClick);
    connect(btnIniciarVarredura, &QPushButton::clicked, this, &TFrmNFSeServicosMunicipio::btnIniciarVarreduraClick);
    // The cancel and reload handlers have no try block of their own, so ExecutarTratado catches
    // for them. The handlers connected directly either catch for themselves or only filter and
    // close.
    connect(btnCancelarVarredura, &QPushButton::clicked, this,
            [this] { ExecutarTratado(this, [this] { btnCancelarVarreduraClick(); }); });
    connect(btnRecarregar, &QPushButton::clicked, this, [this] { ExecutarTratado(this, [this] { btnRecarregarClick(); }); });
    connect(btnFechar, &QPushButton::clicked, this, &TFrmNFSeServicosMunicipio::btnFecharClick);
    connect(cmbSituacao, &QComboBox::currentIndexChanged, this, &TFrmNFSeServicosMunicipio::FiltroAlterado);
    connect(edtBusca, &QLineEdit::textChanged, this, &TFrmNFSeServicosMunicipio::FiltroAlterado);
    connect(tmrAcompanhar, &QTimer::timeout, this, &TFrmNFSeServicosMunicipio::tmrAcompanharTimer);

    // FormCreate
    AjustarAreaDeTrabalho(this);
    FDatabase = NovoBancoDaTela();
    // The count must agree with the labels below, with the `celulas` array in PreencherGrade and
    // with the loop that copies it.
    gridAliquotas->setColumnCount(9);
    gridAliquotas->setHorizontalHeaderLabels(
        {QStringLiteral("Item LC 116"), QStringLiteral("cTribNac"), QStringLiteral("Descricao (catalogo)"),
         QStringLiteral("Aliquota"), QStringLiteral("Situacao"), QStringLiteral("Vigencia"),
         QStringLiteral("Incidencia"), QStringLiteral("Consultado em"), QStringLiteral("Mensagem")});
    // Paints the state without a sweep until FormShow has read the real one.
    Pintor("NUNCA", "", 0, 0, 0, 0);
}

TFrmNFSeServicosMunicipio::~TFrmNFSeServicosMunicipio() {
    tmrAcompanhar->stop();
    // The sweep goes on; only its reports to this form end.
    if (FIdVarredura > 0) TNFSeParametroMunicipalService::RemoverObservador(FIdVarredura);
}

// The qualified name is needed: inside the class the plain name finds this method, which takes no
// argument and hides the free function.
void TFrmNFSeServicosMunicipio::GarantirConexao() { talvane::GarantirConexao(*FDatabase); }

// Builds a short-lived service around the form's connection. Call GarantirConexao first, and do
// not keep the result beyond the life of FDatabase, since it is given a pointer to that
// connection.
TNFSeParametroMunicipalService TFrmNFSeServicosMunicipio::Servico() {
    return TNFSeParametroMunicipalService(&ConexaoDoBanco(*FDatabase), FabricaModuloAliquotasMunicipio());
}

void TFrmNFSeServicosMunicipio::Status(const char* cor, const std::string& texto) { Pintar(lblStatus, cor, texto); }

void TFrmNFSeServicosMunicipio::showEvent(QShowEvent* evento) {
    QDialog::showEvent(evento);
    // A dialog gets a show event each time it is shown again. The flag is set before FormShow
    // runs, so the first load happens once even if another show event arrives during it, and even
    // if it fails.
    if (FCarregado) return;
    FCarregado = true;
    FormShow();
}

void TFrmNFSeServicosMunicipio::FormShow() {
    try {
        // Everything the reading step finds travels in this one value, so the widgets and the
        // form's fields change only after the whole reading has succeeded.
        struct TAbertura {
            int Municipio = 0;
            std::string Ambiente;
            TNFSeConvenioMunicipal Convenio;
            TNFSeParamMunVarreduraDB Varredura;
            std::map<std::string, std::string> Descricoes;
            std::vector<TNFSeParamMunAliquotaDB> Aliquotas;
        };
        TAbertura a = ExecutarNoBanco(this, "Carregando os servicos do municipio...", [this] {
            TAbertura a;
            // Stands when there is no municipality, since StatusVarredura is then skipped;
            // PintarVarredura thus paints "no sweep". The descriptions are read in either case.
            a.Varredura.Situacao = "NUNCA";
            GarantirConexao();
            TNFSeParametroMunicipalService servico = Servico();
            a.Municipio = servico.MunicipioEmitente();
            a.Ambiente = servico.Ambiente();
            if (a.Municipio > 0) {
                a.Convenio = servico.Convenio(a.Municipio, false);
                a.Varredura = servico.StatusVarredura(a.Municipio);
            }
            a.Descricoes = LerDescricoes(ConexaoDoBanco(*FDatabase));
            if (a.Municipio > 0) a.Aliquotas = servico.ListarAliquotas(a.Municipio, "");
            return a;
        });
        FMunicipio = a.Municipio;
        FAmbiente = a.Ambiente;
        if (FMunicipio <= 0) {
            lblMunicipio->setText(QStringLiteral("Municipio do emitente nao informado: confira a configuracao de "
                                                 "emissao e o cadastro da Empresa."));
            lblConvenio->clear();
        } else {
            lblMunicipio->setText(Q(fmt::format("Municipio do emitente: {} - ambiente de {}. Servico sem aliquota "
                                                "publicada e' rejeitado na emissao (E0312).",
                                                FMunicipio, TextoAmbiente(FAmbiente))));
            PintarConvenio(a.Convenio);
        }
        // Must come before MostrarAliquotas, which fills the grid and looks up FDescricoes while
        // doing so.
        FDescricoes = std::move(a.Descricoes);
        MostrarAliquotas(std::move(a.Aliquotas));
        const TNFSeParamMunVarreduraDB& varredura = a.Varredura;
        PintarVarredura(varredura);
        // This form gave no progress callback to a sweep that was already running, so the timer
        // follows it. The id is kept so that the cancel button can name the sweep.
        if (varredura.Situacao == kVarreduraExecutando) {
            FIdVarredura = varredura.IdNFSeParamMunVarredura;
            FEmExecucao = true;
            tmrAcompanhar->start();
        }
        AtualizarBotoes();
    } catch (const std::exception& e) {
        AtualizarBotoes();
        // The status line keeps the message after the box has been closed.
        Status("red", e.what());
        MostrarErro(this, e.what());
    }
}

// Works from its parameter and touches no widget, so it can run inside the step given to
// ExecutarNoBanco. Without a municipality it returns an empty list and does not need the
// connection.
std::vector<TNFSeParamMunAliquotaDB> TFrmNFSeServicosMunicipio::LerAliquotas(int municipio) {
    if (municipio <= 0) return {};
    GarantirConexao();
    return Servico().ListarAliquotas(municipio, "");
}

// Reads the rates again but keeps FDescricoes. Errors go to the caller; AcompanharVarredura and
// tmrAcompanharTimer both call it inside a try block.
void TFrmNFSeServicosMunicipio::CarregarAliquotas() {
    const int municipio = FMunicipio;
    MostrarAliquotas(ExecutarNoBanco(this, kEtapaAliquotas, [this, municipio] { return LerAliquotas(municipio); }));
}

void TFrmNFSeServicosMunicipio::MostrarAliquotas(std::vector<TNFSeParamMunAliquotaDB> aliquotas) {
    FItens = std::move(aliquotas);
    int comAliquota = 0, semAliquota = 0, erros = 0;
    for (const auto& r : FItens) {
        if (r.Situacao == "OK")
            ++comAliquota;
        else if (r.Situacao == "SEM_ALIQUOTA")
            ++semAliquota;
        else
            ++erros;
    }
    {
        // clear() and addItem() change the current index, and each change would run FiltroAlterado
        // and fill the grid from a half-built list. With the signals blocked, the single
        // PreencherGrade below does the work.
        const QSignalBlocker bloqueio(cmbSituacao);
        // Read before clear(), which resets the index to -1; this is how the user's choice
        // survives a reload.
        int indice = cmbSituacao->currentIndex();
        cmbSituacao->clear();
        cmbSituacao->addItem(Q(fmt::format("Com aliquota ({})", comAliquota)));
        cmbSituacao->addItem(Q(fmt::format("Sem aliquota ({})", semAliquota)));
        cmbSituacao->addItem(Q(fmt::format("Erros ({})", erros)));
        cmbSituacao->addItem(Q(fmt::format("Todos ({})", FItens.size())));
        if (indice < 0) indice = comAliquota > 0 ? 0 : 3;
        cmbSituacao->setCurrentIndex(indice);
    }
    PreencherGrade();
}

void TFrmNFSeServicosMunicipio::PreencherGrade() {
    static const char* const kSituacoes[] = {"OK", "SEM_ALIQUOTA", "ERRO"};
    const int filtro = cmbSituacao->currentIndex();
    const QString busca = edtBusca->text().trimmed();
    FVisiveis.clear();
    for (int i = 0; i < static_cast<int>(FItens.size()); ++i) {
        const auto& r = FItens[static_cast<std::size_t>(i)];
        if (filtro >= 0 && filtro <= 2 && r.Situacao != kSituacoes[filtro]) continue;
        if (!busca.isEmpty()) {
            // substr(0, 6) returns a shorter code whole instead of throwing. A code without a
            // description is still found by its item or its own digits.
            const std::string seis = r.CodigoServico.substr(0, 6);
            const auto d = FDescricoes.find(seis);
            const std::string texto = r.ItemLC116 + " " + seis + " " + (d != FDescricoes.end() ? d->second : "");
            if (!Q(texto).contains(busca, Qt::CaseInsensitive)) continue;
        }
        // FVisiveis holds positions in FItens, not copies, so it has to be rebuilt whenever FItens
        // is replaced; MostrarAliquotas does so by ending in PreencherGrade.
        FVisiveis.push_back(i);
    }
    gridAliquotas->clearContents();
    gridAliquotas->setRowCount(static_cast<int>(FVisiveis.size()));
    for (int l = 0; l < static_cast<int>(FVisiveis.size()); ++l) {
        const auto& r = FItens[static_cast<std::size_t>(FVisiveis[static_cast<std::size_t>(l)])];
        const std::string seis = r.CodigoServico.substr(0, 6);
        const auto d = FDescricoes.find(seis);
        const bool ok = r.Situacao == "OK";
        std::string vigencia = "-";
        // Only a row with a rate shows its validity. A start without an end gives the start
        // followed by " a atual", both dates give "start a end", and any other situation keeps the
        // "-".
        if (ok) {
            vigencia = (r.DtIniVigencia > 0 ? TextoData(r.DtIniVigencia) : std::string("-")) +
                       (r.DtFimVigencia > 0 ? " a " + TextoData(r.DtFimVigencia)
                                            : std::string(" a atual"));
        }
        // The order is that of the column headings set in the constructor. The rate is formatted
        // only for "OK" rows, so a failed query does not look like a rate of zero.
        const std::string celulas[] = {r.ItemLC116,
                                       seis,
                                       d != FDescricoes.end() ? d->second : std::string(),
                                       ok ? FormatarValor(r.Aliquota) + "%" : std::string("-"),
                                       TextoSituacao(r.Situacao),
                                       vigencia,
                                       r.Incidencia,
                                       DataHoraOuTraco(r.ConsultadoEm),
                                       r.Mensagem};
        // The table takes ownership of each item, which is why nothing here deletes them.
        for (int c = 0; c < 9; ++c) gridAliquotas->setItem(l, c, new QTableWidgetItem(Q(celulas[c])));
    }
    AjustarColunasAoConteudo(gridAliquotas);
    // Tells an empty cache apart from a filter that hides everything: with 200 rows and no match
    // the line reads "0 servico(s) exibido(s) de 200 no cache."
    if (FItens.empty())
        Status("gray", "Nenhum servico consultado ainda para este municipio. Use \"Iniciar varredura\".");
    else
        Status("gray", fmt::format("{} servico(s) exibido(s) de {} no cache.", FVisiveis.size(), FItens.size()));
}

void TFrmNFSeServicosMunicipio::PintarConvenio(const TNFSeConvenioMunicipal& c) {
    // The status picks both colour and text. The first two flags are always written, as "nao
    // informado" when unknown, while MAN and the default emission appear only when they carry a
    // value.
    if (c.Status == "ok") {
        std::string texto = fmt::format("Convenio: aderente ao Ambiente Nacional: {}; ao Emissor Nacional: {}",
                                        TextoFlag(c.AderenteAmbienteNacional), TextoFlag(c.AderenteEmissorNacional));
        if (c.AderenteMAN >= 0) texto += "; MAN: " + TextoFlag(c.AderenteMAN);
        if (!TrimView(c.SituacaoEmissaoPadraoRFB).empty()) texto += "; emissao padrao RFB: " + c.SituacaoEmissaoPadraoRFB;
        texto += fmt::format(" (consultado em {})", DataHoraOuTraco(c.ConsultadoEm));
        Pintar(lblConvenio, "green", texto);
    } else if (c.Status == "nao_consultado") {
        Pintar(lblConvenio, "gray",
               "Convenio: nao consultado nesta sessao. Clique em \"Consultar convenio\" (consulta real ao Ambiente "
               "Nacional).");
    } else if (c.Status == "sem_dados") {
        Pintar(lblConvenio, "maroon", "Convenio: " + c.Mensagem);
    } else {
        // Takes any status not named above, so a new one shows in red with its message.
        Pintar(lblConvenio, "red", "Convenio: nao foi possivel consultar - " + c.Mensagem);
    }
}

void TFrmNFSeServicosMunicipio::PintarVarredura(const TNFSeParamMunVarreduraDB& v) {
    std::string texto = v.Mensagem;
    // Adds the times that a stored sweep carries: a running one gets only its start, a finished
    // one both. Progress reports skip this method and go straight to Pintor, without times.
    if (v.IniciadoEm > 0) {
        texto = Trim(texto) + " (iniciada " + DataHoraOuTraco(v.IniciadoEm);
        if (v.FinalizadoEm > 0) texto += ", finalizada " + DataHoraOuTraco(v.FinalizadoEm);
        texto += ")";
    }
    Pintor(v.Situacao, texto, v.Total, v.Processados, v.Encontrados, v.Erros);
}

void TFrmNFSeServicosMunicipio::Pintor(const std::string& situacao, const std::string& texto, int total,
                                       int processados, int encontrados, int erros) {
    // Returns early, so the text and the counts passed along with "NUNCA" are ignored.
    if (situacao == "NUNCA") {
        Pintar(lblVarrSituacao, "gray", "Nenhuma varredura feita para este municipio.");
        lblVarrContadores->clear();
        pbVarredura->setMaximum(1);
        pbVarredura->setValue(0);
        return;
    }
    // These two values stand for any situation that the tests below do not recognise.
    const char* cor = "red";
    std::string rotulo = "Varredura com erro";
    if (situacao == kVarreduraExecutando) {
        cor = "navy";
        rotulo = "Varredura em execucao";
    } else if (situacao == kVarreduraConcluida) {
        cor = "green";
        rotulo = "Varredura concluida";
    } else if (situacao == kVarreduraParcial) {
        cor = "#b35900";
        rotulo = "Varredura concluida com falhas";
    } else if (situacao == kVarreduraInterrompida) {
        cor = "maroon";
        rotulo = "Varredura interrompida";
    }
    if (!TrimView(texto).empty()) rotulo += " - " + texto;
    Pintar(lblVarrSituacao, cor, rotulo);
    // A range of 0 to 0 would turn the bar into Qt's busy indicator, so the maximum is at least 1:
    // a total of 0 gives an empty bar.
    const int maximo = total < 2 ? 1 : total;
    pbVarredura->setMaximum(maximo);
    // QProgressBar ignores a value outside its range, so the maximum is set first and the value
    // clamped: 60 processed of 50 shows a full bar, while the label keeps the real numbers.
    pbVarredura->setValue(std::clamp(processados, 0, maximo));
    lblVarrContadores->setText(Q(fmt::format("Processados: {} de {}  |  Com aliquota: {}  |  Erros: {}", processados,
                                             total, encontrados, erros)));
}

void TFrmNFSeServicosMunicipio::AtualizarBotoes() {
    // Both are needed: municipality 0 or an empty environment keeps the sweep and the agreement
    // query disabled. The query stays available during a sweep, which only blocks starting another
    // one.
    const bool configurado = FMunicipio > 0 && !FAmbiente.empty();
    btnIniciarVarredura->setEnabled(configurado && !FEmExecucao);
    chkIncluirCatalogo->setEnabled(configurado && !FEmExecucao);
    btnCancelarVarredura->setEnabled(FEmExecucao && FIdVarredura > 0);
    btnConsultarConvenio->setEnabled(configurado);
}

void TFrmNFSeServicosMunicipio::btnConsultarConvenioClick() {
    try {
        // Disabled during the query against a second click; AtualizarBotoes enables it again on
        // both the normal and the error path.
        btnConsultarConvenio->setEnabled(false);
        Pintar(lblConvenio, "gray", "Convenio: consultando o Sistema Nacional NFS-e...");
        const int municipio = FMunicipio;
        PintarConvenio(ExecutarEmFundo(this, "Consultando o convenio no Sistema Nacional NFS-e...", [this, municipio] {
            GarantirConexao();
            // FormShow passes false for this argument, so this click is the only place in the form
            // that passes true.
            return Servico().Convenio(municipio, true);
        }));
        AtualizarBotoes();
    } catch (const std::exception& e) {
        AtualizarBotoes();
        Status("red", e.what());
        MostrarErro(this, e.what());
    }
}

void TFrmNFSeServicosMunicipio::btnIniciarVarreduraClick() {
    try {
        // Caught below like any other failure, so the text reaches both the status line and the
        // error box.
        if (FMunicipio <= 0) throw std::runtime_error("Municipio do emitente nao informado: confira a configuracao de emissao.");
        const std::string escopo =
            chkIncluirCatalogo->isChecked()
                ? "os itens da LC 116 dos servicos cadastrados e todos os itens da tabela oficial importada (cerca de 200)"
                : "os itens da LC 116 dos servicos cadastrados e da configuracao";
        // No is the default button, and any answer but Yes returns before the form or the service
        // has changed. TextoTela turns the CR LF pairs into plain line breaks.
        if (!Confirmar(this, fmt::format("A varredura consulta o Sistema Nacional NFS-e (Ambiente Nacional REAL, ambiente "
                                         "de {}), com o certificado da configuracao, um servico por vez: {}.\r\n\r\nPode "
                                         "levar alguns minutos. Voce pode fechar esta tela: a varredura continua "
                                         "enquanto o programa estiver aberto.\r\n\r\nIniciar a varredura do municipio "
                                         "{}?",
                                         TextoAmbiente(FAmbiente), escopo, FMunicipio)))
            return;
        // The checkbox and the field are read before the call, so the step below uses plain values
        // and touches no widget.
        const int municipio = FMunicipio;
        const bool incluirCatalogo = chkIncluirCatalogo->isChecked();
        // The sweep can outlast the form. QPointer turns null when the form is destroyed, so a
        // late report is dropped instead of reaching a dead object.
        QPointer<TFrmNFSeServicosMunicipio> form(this);
        // The reports come on the user-interface thread (the service posts them there).
        const TNFSeVarreduraProgressoEvent aoProgresso = [form](const TNFSeVarreduraProgresso& p) {
            if (form) form->AcompanharVarredura(p);
        };
        // Capturing by reference works because the call returns only with the id or an exception,
        // while these locals still exist. On an exception neither FIdVarredura nor FEmExecucao
        // changes.
        FIdVarredura = ExecutarNoBanco(this, "Iniciando a varredura...", [&] {
            GarantirConexao();
            return Servico().IniciarVarredura(municipio, aoProgresso, incluirCatalogo);
        });
        FEmExecucao = true;
        // The callback now brings the progress, so polling is no longer needed.
        tmrAcompanhar->stop();
        Pintor(kVarreduraExecutando, "Consultando o Sistema Nacional NFS-e...", 0, 0, 0, 0);
        Status("navy", fmt::format("Varredura #{} iniciada.", FIdVarredura));
        AtualizarBotoes();
    } catch (const std::exception& e) {
        Status("red", e.what());
        MostrarErro(this, e.what());
        AtualizarBotoes();
    }
}

void TFrmNFSeServicosMunicipio::AcompanharVarredura(const TNFSeVarreduraProgresso& p) {
    // Leaves out reports of another sweep, which would otherwise overwrite the bar and end the
    // current one on screen.
    if (p.IdVarredura != FIdVarredura) return;
    Pintor(p.Situacao, p.Mensagem, p.Total, p.Processados, p.Encontrados, p.Erros);
    // Intermediate reports only repaint; the steps below run for the final one, when the cache is
    // worth reading again.
    if (!p.Finalizada) return;
    FEmExecucao = false;
    tmrAcompanhar->stop();
    AtualizarBotoes();
    try {
        CarregarAliquotas();
    } catch (const std::exception& e) {
        // A failed reload goes to the status line alone, with no message box, and the sweep's
        // painted result stays.
        Status("red", e.what());
    }
}

void TFrmNFSeServicosMunicipio::tmrAcompanharTimer() {
    // Stopped before reading, so a reading slower than the interval does not cause another tick.
    // Only the branch for a sweep still running starts the timer again.
    tmrAcompanhar->stop();
    try {
        const int municipio = FMunicipio;
        const TNFSeParamMunVarreduraDB v = ExecutarNoBanco(this, "Lendo o andamento da varredura...", [this, municipio] {
            GarantirConexao();
            return Servico().StatusVarredura(municipio);
        });
        PintarVarredura(v);
        if (v.Situacao != kVarreduraExecutando) {
            FEmExecucao = false;
            AtualizarBotoes();
            CarregarAliquotas();
        } else {
            tmrAcompanhar->start();
        }
    } catch (const std::exception& e) {
        // After an error the timer stays stopped, so polling ends here instead of repeating the
        // failure every two seconds.
        FEmExecucao = false;
        AtualizarBotoes();
        Status("red", std::string("Nao foi possivel obter o andamento: ") + e.what());
    }
}

void TFrmNFSeServicosMunicipio::btnCancelarVarreduraClick() {
    if (FIdVarredura <= 0) return;
    // A sweep recorded as running may not belong to this program; only one that runs here can be
    // told to stop.
    if (TNFSeParametroMunicipalService::VarreduraEmExecucao(FIdVarredura)) {
        TNFSeParametroMunicipalService::CancelarVarredura(FIdVarredura);
        // The request takes effect between services, so FEmExecucao stays true until the final
        // report or the next polling sees the end. Disabling the button by hand prevents a second
        // request meanwhile.
        btnCancelarVarredura->setEnabled(false);
        Status("maroon", "Cancelando: a varredura para ao terminar o servico em consulta.");
    } else {
        Status("maroon", "A varredura nao esta em execucao neste programa.");
    }
}

void TFrmNFSeServicosMunicipio::btnRecarregarClick() {
    const int municipio = FMunicipio;
    auto [descricoes, aliquotas] = ExecutarNoBanco(this, kEtapaAliquotas, [this, municipio] {
        // Needed although LerAliquotas does the same: the order in which the two arguments below
        // are evaluated is not fixed, and LerDescricoes expects an open connection.
        GarantirConexao();
        return std::make_pair(LerDescricoes(ConexaoDoBanco(*FDatabase)), LerAliquotas(municipio));
    });
    // Both lists are replaced only after both were read; if either reading throws, the grid keeps
    // its old content and ExecutarTratado shows the error.
    FDescricoes = std::move(descricoes);
    MostrarAliquotas(std::move(aliquotas));
}

void TFrmNFSeServicosMunicipio::FiltroAlterado() {
    // Before the first show there are no rows to filter, so changes to the controls are ignored
    // until then.
    if (FCarregado) PreencherGrade();
}

void TFrmNFSeServicosMunicipio::btnFecharClick() { close(); }

}  // namespace talvane
