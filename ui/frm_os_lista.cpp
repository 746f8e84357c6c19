/*
 * Lists the service orders eligible for emission and issues the NFS-e of the selected one. The
 * constructor builds the window and the paged list, then opens the connection; the first show
 * settles emissions left without an outcome and runs the first search. Rows reach the grid from
 * the list's items, row i being item i, so the current row is enough to find the order. Emission
 * passes through the review dialog, then a background job whose log lines return to the screen,
 * and ends by rereading the list. Database work goes through ExecutarNoBanco or the background
 * job, and failures end up in the log or a message box.
 */
#include "ui/frm_os_lista.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTableWidget>
#include <QShowEvent>
#include <QVBoxLayout>

#include <fmt/format.h>

#include <algorithm>

#include "app/services/emissao_os_service.h"
#include "app/services/os_service.h"
#include "app/services/situacao_nfse.h"
#include "app/services/test_seed.h"
#include "platform/currency.h"
#include "platform/datetime.h"
#include "platform/text.h"
#include "ui/dialogos.h"
#include "ui/frm_emissao_revisao.h"
#include "ui/tela_utils.h"
#include "ui/trabalho_fundo.h"
#include "ui/widgets.h"

namespace talvane {

namespace {

constexpr const char* kConectando = "Conectando ao banco de dados...";

// Disables the buttons for its lifetime; they come back on every path out.
class TBotoesDesabilitados {
public:
    // Takes plain pointers, so the buttons must outlive this object. The earlier enabled state is
    // not recorded: the destructor enables every button given, so pass only buttons that are meant
    // to be on afterwards.
    explicit TBotoesDesabilitados(std::vector<QPushButton*> botoes) : botoes_(std::move(botoes)) {
        for (QPushButton* b : botoes_) b->setEnabled(false);
    }
    ~TBotoesDesabilitados() {
        for (QPushButton* b : botoes_) b->setEnabled(true);
    }
    // A copy would enable the buttons when it died, while the original was still meant to hold
    // them off.
    TBotoesDesabilitados(const TBotoesDesabilitados&) = delete;
    TBotoesDesabilitados& operator=(const TBotoesDesabilitados&) = delete;

private:
    std::vector<QPushButton*> botoes_;
};

}  // namespace

// The order matters: the grid and log exist before the list whose callbacks use them, and
// FormCreate comes last because it already reads the list and writes to the log.
TFrmNFSeOS::TFrmNFSeOS(QWidget* owner) : QDialog(owner) {
    setObjectName(QStringLiteral("FrmNFSeOS"));
    setWindowTitle(QStringLiteral("Emissao de NFS-e por OS"));

    auto* lblFiltro = new QLabel(QStringLiteral("Filtro:"), this);
    edtFiltro = NovoEdit(this, "edtFiltro");
    lblFiltro->setBuddy(edtFiltro);
    btnPesquisar = NovoBotao(this, "btnPesquisar", "Pesquisar");
    btnCriarTeste = NovoBotao(this, "btnCriarTeste", "Criar OS teste");
    btnEmitir = NovoBotao(this, "btnEmitir", "Emitir NFS-e");
    auto* topo = new QHBoxLayout();
    topo->addWidget(lblFiltro);
    topo->addWidget(edtFiltro, 1);
    topo->addWidget(btnPesquisar);
    topo->addWidget(btnCriarTeste);
    topo->addWidget(btnEmitir);

    gridOS = new QTableWidget(this);
    gridOS->setObjectName(QStringLiteral("gridOS"));
    gridOS->setSelectionBehavior(QAbstractItemView::SelectRows);
    gridOS->setSelectionMode(QAbstractItemView::SingleSelection);
    gridOS->setEditTriggers(QAbstractItemView::NoEditTriggers);
    gridOS->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    gridOS->verticalHeader()->setVisible(false);

    mmoLog = NovoLog(this);
    mmoLog->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    mmoLog->setMinimumHeight(120);

    auto* principal = new QVBoxLayout(this);
    principal->addLayout(topo);
    principal->addWidget(gridOS, 3);
    principal->addWidget(mmoLog, 1);
    DimensionarNaTela(this, 980, 620);

    // Takes a member function pointer, so each button is tied to its slot in one line and every
    // click runs inside ExecutarTratado.
    const auto ligar = [this](QPushButton* botao, void (TFrmNFSeOS::*acao)()) {
        connect(botao, &QPushButton::clicked, this, [this, acao] { ExecutarTratado(this, [this, acao] { (this->*acao)(); }); });
    };
    ligar(btnPesquisar, &TFrmNFSeOS::btnPesquisarClick);
    // Enter in the filter searches, as "Pesquisar" does (and not while it is off).
    connect(edtFiltro, &QLineEdit::returnPressed, btnPesquisar, &QPushButton::click);
    ligar(btnCriarTeste, &TFrmNFSeOS::btnCriarTesteClick);
    ligar(btnEmitir, &TFrmNFSeOS::btnEmitirClick);
    // The list loads a page at a time: the next one when its end comes into view.
    FLista = std::make_unique<TListaPaginada<TOSResumoNFSe>>(
        gridOS, kOSPaginaLista,
        [this](const std::string& filtro, int limite, int inicio) {
            // Filter, limit and start are captured by value, so the query holds its own copies of
            // what the list asked for.
            return ExecutarNoBanco(this, "Buscando as ordens de servico...", [this, filtro, limite, inicio] {
                return TNFSeOSService(GarantirConexao()).ListarElegiveis(filtro, limite, inicio);
            });
        },
        [](const TOSResumoNFSe& o) { return o.IdOSCabecalho; }, [this](std::size_t de) { AcrescentarLinhas(de); },
        [this](const std::string& erro) { AdicionarLog("ERRO", erro); });

    FormCreate();
}

TFrmNFSeOS::~TFrmNFSeOS() = default;

void TFrmNFSeOS::FormCreate() {
    // Must precede any GarantirConexao, which dereferences FDatabase.
    FDatabase = NovoBancoDaTela();
    gridOS->setColumnCount(9);
    gridOS->setHorizontalHeaderLabels({QStringLiteral("ID"), QStringLiteral("OS"), QStringLiteral("Abertura"),
                                       QStringLiteral("Cliente"), QStringLiteral("CPF/CNPJ"), QStringLiteral("Cidade"),
                                       QStringLiteral("UF"), QStringLiteral("Valor Serv."), QStringLiteral("Status")});
    // Nothing has been searched yet; this still sizes the columns to their headings.
    PreencherGrade();
    try {
        // A failed connection is reported but does not stop the window from opening. The button
        // actions call GarantirConexao again, so a later click retries it.
        ExecutarNoBanco(this, kConectando, [this] { GarantirConexao(); });
        AdicionarLog("INFO", "Conexao aberta e migrations verificados.");
    } catch (const std::exception& e) {
        AdicionarLog("ERRO", e.what());
        MostrarErro(this, e.what());
    }
}

// The qualified name is needed: inside the class the plain name finds this member, which takes no
// argument, and hides the namespace function.
DbConnection& TFrmNFSeOS::GarantirConexao() { return talvane::GarantirConexao(*FDatabase); }

// Qt sends a show event each time the window is shown, but the opening work must run once. The
// flag is set before that work, so neither a failure nor another show event during it starts it
// again.
void TFrmNFSeOS::showEvent(QShowEvent* evento) {
    QDialog::showEvent(evento);
    if (FListadoAoAbrir) return;
    FListadoAoAbrir = true;
    // Without a connection the opening has said why already.
    if (!BancoConectado(*FDatabase)) return;
    // Two separate try blocks: a failed check is logged and the list is still loaded. The check
    // goes first so that the search reads the orders as the check left them.
    try {
        ConciliarAoAbrir();
    } catch (const std::exception& e) {
        AdicionarLog("ERRO", e.what());
    }
    try {
        Pesquisar();
    } catch (const std::exception& e) {
        AdicionarLog("ERRO", e.what());
    }
}

// Needs a connection already open, which showEvent tests. Exceptions are left to the caller.
void TFrmNFSeOS::ConciliarAoAbrir() {
    DbConnection* conexao = &ConexaoDoBanco(*FDatabase);
    TNFSeEmissaoOSService servico(conexao, FabricaModuloEmissao()(), FonteAliquotaMunicipal(conexao, FabricaModuloEmissao()));
    // Asks the database first, so that with nothing pending the opening goes straight on to the
    // list without the second busy box.
    if (!ExecutarNoBanco(this, "Procurando emissoes sem desfecho...", [&] { return servico.TemTentativasAConciliar(); }))
        return;
    TTrabalhoEmFundo trabalho(this, "Conferindo com o ambiente nacional as emissoes sem desfecho...");
    // The callback holds `trabalho` by reference, so it may fire only while that object lives,
    // that is, during Executar below. The level and text are copied into the inner lambda, which
    // NaTela takes over to the screen.
    servico.OnLog = [this, &trabalho](const std::string& nivel, const std::string& mensagem) {
        trabalho.NaTela([this, nivel, mensagem] { AdicionarLog(nivel, mensagem); });
    };
    const TNFSeConferenciaPendentes achados = trabalho.Executar([&] { return servico.ConciliarPendentes(); });
    // No findings means no message box; otherwise each sentence goes both to the log and to one
    // box shown at the end.
    if (achados.Frases.empty()) return;
    std::string texto = "Conferencia com o ambiente nacional das emissoes que tinham ficado sem desfecho:";
    for (const auto& a : achados.Frases) {
        AdicionarLog("INFO", a);
        texto += "\n" + a;
    }
    MostrarInformacao(this, texto);
}

void TFrmNFSeOS::AdicionarLog(const std::string& nivel, const std::string& texto) {
    talvane::AdicionarLog(mmoLog, "[" + nivel + "] " + texto);
}

// Rebuilds the whole grid from the items already loaded, without querying. Dropping the rows to
// zero first clears old cells and tooltips.
void TFrmNFSeOS::PreencherGrade() {
    gridOS->clearContents();
    gridOS->setRowCount(0);
    AcrescentarLinhas(0);
    AjustarColunasAoConteudo(gridOS);
    // Like a grid that always has a current row: the first one unless the previous is still there.
    if (gridOS->rowCount() > 0 && (gridOS->currentRow() < 0 || gridOS->currentRow() >= gridOS->rowCount()))
        gridOS->setCurrentCell(0, 0);
}

// Writes the items from index `de` onwards and leaves earlier rows alone. With 50 rows shown and
// 80 items loaded, `de` = 50 grows the grid to 80 rows and fills rows 50 to 79; `de` = 0 fills
// them all.
void TFrmNFSeOS::AcrescentarLinhas(std::size_t de) {
    const std::vector<TOSResumoNFSe>& itens = FLista->Itens();
    gridOS->setRowCount(static_cast<int>(itens.size()));
    for (std::size_t i = de; i < itens.size(); ++i) {
        const TOSResumoNFSe& os = itens[i];
        // The order must match the nine headings set in FormCreate, and the fixed columns below
        // depend on it: 7 is the value, 8 the status. A blank status gives an empty cell.
        const std::string textos[] = {std::to_string(os.IdOSCabecalho),
                                      std::to_string(os.NumeroOS),
                                      TextoData(os.DataAbertura),
                                      os.NomeTomador,
                                      os.CpfCnpjTomador,
                                      os.CidadeTomador,
                                      os.UFTomador,
                                      FormatarValor(os.ValorServicos),
                                      Trim(os.StatusNFSe).empty() ? std::string()
                                                                  : TextoSituacaoNFSe(os.StatusNFSe, os.CodigoErroNFSe, false)};
        for (int c = 0; c < 9; ++c)
            gridOS->setItem(static_cast<int>(i), c, new QTableWidgetItem(QString::fromStdString(textos[c])));
        AlinharValor(gridOS->item(static_cast<int>(i), 7));
        if (const std::string o = OrientacaoSituacaoNFSe(os.StatusNFSe, os.CodigoErroNFSe, false); !o.empty())
            gridOS->item(static_cast<int>(i), 8)->setToolTip(Q(o));
    }
}

// Starts a new listing from the typed filter. Database errors pass through to the callers, each of
// which catches them.
void TFrmNFSeOS::Pesquisar() {
    FLista->Listar(edtFiltro->text().toStdString());
    PreencherGrade();
    AdicionarLog("INFO", TextoDaListagem(Itens().size(), FLista->TemMais(), "OS"));
    // Comes after the grid is filled, since whether another page is due depends on the rows in
    // view.
    FLista->Pedir();
}

// Rereads the current listing instead of starting one from the filter box, and keeps the user's
// place. If the last of five rows (index 4) leaves, four remain and the clamp gives index 3; with
// no current row, -1 becomes 0. An empty grid skips the clamp, whose upper bound would fall below
// the lower.
void TFrmNFSeOS::Atualizar() {
    // Row and scroll are read before PreencherGrade, which empties the grid and loses both.
    const int linha = gridOS->currentRow();
    const int rolagem = gridOS->verticalScrollBar()->value();
    FLista->Reler();
    PreencherGrade();
    // An issued order leaves the list: the one below takes its place.
    if (gridOS->rowCount() > 0) gridOS->setCurrentCell(std::clamp(linha, 0, gridOS->rowCount() - 1), 0);
    // Set after the current cell, because changing that cell can itself scroll the grid.
    gridOS->verticalScrollBar()->setValue(rolagem);
    AdicionarLog("INFO", TextoDaListagem(Itens().size(), FLista->TemMais(), "OS"));
    FLista->Pedir();
}

// Returns null when no row is current or the row has no item. The pointer leads into the list's
// own storage, so use it before anything reloads the list or adds a page. Sorting the grid on its
// own would break the match between row and item.
const TOSResumoNFSe* TFrmNFSeOS::Selecionado() const {
    const int linha = gridOS->currentRow();
    if (linha < 0 || static_cast<std::size_t>(linha) >= Itens().size()) return nullptr;
    return &Itens()[static_cast<std::size_t>(linha)];
}

void TFrmNFSeOS::btnPesquisarClick() {
    try {
        Pesquisar();
    } catch (const std::exception& e) {
        AdicionarLog("ERRO", e.what());
        MostrarErro(this, e.what());
    }
}

void TFrmNFSeOS::btnCriarTesteClick() {
    try {
        const int id = ExecutarNoBanco(this, "Criando a OS de teste...", [this] {
            return CriarOSTeste(&GarantirConexao());
        });
        // The search that follows uses whatever filter is typed.
        AdicionarLog("INFO", fmt::format("OS de teste pronta. ID: {} / Numero: {}.", id, kNumeroOSTeste));
        Pesquisar();
    } catch (const std::exception& e) {
        AdicionarLog("ERRO", e.what());
        MostrarErro(this, e.what());
    }
}

// Works in two stages, each with its own error handling: the review, where giving up or failing
// ends the action before EmitirOS is called, and then the emission with the decisions taken there.
void TFrmNFSeOS::btnEmitirClick() {
    const TOSResumoNFSe* os = Selecionado();
    const int id = os ? os->IdOSCabecalho : 0;
    if (id <= 0) {
        MostrarInformacao(this, "Selecione uma OS para emitir.");
        return;
    }
    // Copied while `os` is still good; from here on only the copies are used, as dialogs and the
    // reread may change the list.
    const int numero = os->NumeroOS;

    TNFSeNotaDecisoes decisoes;
    try {
        ExecutarNoBanco(this, kConectando, [this] { GarantirConexao(); });
        if (!TFrmNFSeEmissaoConferencia::Executar(this, &ConexaoDoBanco(*FDatabase), id, numero, decisoes)) return;
    } catch (const std::exception& e) {
        MostrarErro(this, std::string("Nao foi possivel montar a conferencia da NFS-e: ") + e.what());
        return;
    }

    try {
        // Asked again because the review stays open for as long as the user takes.
        ExecutarNoBanco(this, kConectando, [this] { GarantirConexao(); });
        TNFSeEmissaoOSResultado r;
        {
            // Holds until the end of the block, through the result box and the reread, so neither
            // a second emission nor a search can start from these buttons meanwhile. Enter in the
            // filter is covered too, as it clicks btnPesquisar.
            TBotoesDesabilitados desabilitados({btnEmitir, btnPesquisar});
            DbConnection* conexao = &ConexaoDoBanco(*FDatabase);
            TNFSeEmissaoOSService servico(conexao, FabricaModuloEmissao()(),
                                          FonteAliquotaMunicipal(conexao, FabricaModuloEmissao()));
            // The service runs off the user-interface thread; its lines reach the log in order and
            // each stage shows in the busy box.
            TTrabalhoEmFundo trabalho(this, "Preparando a emissao da NFS-e...");
            servico.OnLog = [this, &trabalho](const std::string& nivel, const std::string& mensagem) {
                trabalho.NaTela([this, nivel, mensagem] { AdicionarLog(nivel, mensagem); });
            };
            servico.OnProgress = [this, &trabalho](const std::string& etapa) {
                // A stage "X" shows as "X..." in the busy box and as "[INFO] X" in the log.
                trabalho.Etapa(etapa + "...");
                trabalho.NaTela([this, etapa] { AdicionarLog("INFO", etapa); });
            };
            r = trabalho.Executar([&] { return servico.EmitirOS(id, decisoes); });
            const TNFSeResultadoEmissao& res = r.Resultado;
            // Only this outcome counts as issued; every other one, the unknown included, takes the
            // explained-failure path.
            if (res.Desfecho == TNFSeDesfecho::Autorizada) {
                AdicionarLog("INFO", "NFS-e emitida. Numero: " + res.NumeroNFSe);
                if (!res.AvisoLeiaute.empty()) AdicionarLog("INFO", res.AvisoLeiaute);
                MostrarInformacao(this, "NFS-e emitida com sucesso: " + res.NumeroNFSe +
                                            (res.AvisoLeiaute.empty() ? std::string() : "\n\n" + res.AvisoLeiaute));
            } else {
                // The engine has logged the technical text already: the log gets the plain sentence,
                // the box both, the technical text once in its detail area.
                const TFalhaExplicada falha = ExplicarFalhaEmissao(res);
                // An outcome not known is no error: the note may exist.
                AdicionarLog(res.Desfecho == TNFSeDesfecho::Desconhecido ? "SEM CONFIRMACAO" : "ERRO", falha.Texto);
                MostrarErroDetalhado(this, falha.Texto, falha.Detalhe);
            }
            // Runs for refused and unknown outcomes as well, since the attempt may have changed
            // the order's status. An exception skips it.
            Atualizar();
        }
    } catch (const std::exception& e) {
        // By now the block has been unwound, so the buttons are enabled again before the error box
        // opens.
        AdicionarLog("ERRO", e.what());
        MostrarErro(this, e.what());
    }
}

}  // namespace talvane
