/*
 * Lists the issued notes a page at a time and runs the actions on the selected one: opening its
 * XML or PDF, asking for its status, cancelling it and looking up an event. FLista holds the
 * loaded entries and grid row i shows entry i, which is how an action finds the document id. The
 * work on the database and the national environment runs inside ExecutarNoBanco or
 * ExecutarEmFundo, and each job calls GarantirConexao before it uses FDatabase. A status query or
 * a cancellation ends by reading the list again, with the selection and the scroll position kept.
 */
#include "ui/frm_documentos.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QTableWidget>
#include <QShowEvent>
#include <QVBoxLayout>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <stdexcept>

#include <fmt/format.h>

#include "app/services/configuracao_service.h"
#include "app/services/documentos_leitura.h"
#include "app/services/documentos_service.h"
#include "app/services/nfse_module.h"
#include "app/services/situacao_nfse.h"
#include "platform/currency.h"
#include "platform/datetime.h"
#include "platform/files.h"
#include "platform/text.h"
#include "ui/dialogos.h"
#include "ui/frm_evento_picker.h"
#include "ui/frm_nfse_cancelar.h"
#include "ui/tela_utils.h"
#include "ui/trabalho_fundo.h"
#include "ui/widgets.h"

namespace talvane {

namespace {

// Sizes the grid and the text array of a row. The header labels in FormCreate must stay equal in
// number and order.
constexpr int kColunas = 12;

// A stored file is handed to the desktop only when it is a regular file of the expected type;
// anything else is opened from a copy.
bool ArquivoDoTipo(const std::string& caminho, const char* extensao) {
    return !caminho.empty() && FileExists(caminho) && SameText(ExtractFileExt(caminho), extensao);
}

// Repeats because write may take only part of the data: of 10 bytes it can accept 4, and the next
// turn sends the other 6. A call interrupted by a signal is tried again. On false, errno still
// holds the cause for the caller. Empty content succeeds without a write.
bool EscreverTudo(int fd, const std::string& conteudo) {
    std::size_t escrito = 0;
    while (escrito < conteudo.size()) {
        const ssize_t n = ::write(fd, conteudo.data() + escrito, conteudo.size() - escrito);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        escrito += static_cast<std::size_t>(n);
    }
    return true;
}

// The note as its cancellation names it: "NFS-e 12 da OS 1004 (EMPRESA MODELO LTDA, R$ 250,00)".
std::string DescricaoNota(const TNFSeDocumentoListItem& d) {
    // A note without a number is named by its RPS, and the work order and the customer appear only
    // when known. With series 1, RPS 57, no order and no customer, the text is "NFS-e do RPS 1/57
    // (R$ 250,00)".
    std::string t = d.NumeroNFSe.empty() ? fmt::format("NFS-e do RPS {}/{}", d.SerieRPS, d.NumeroRPS)
                                         : "NFS-e " + d.NumeroNFSe;
    if (d.NumeroOS > 0) t += fmt::format(" da OS {}", d.NumeroOS);
    std::string entre = d.TomadorNome.empty() ? std::string() : d.TomadorNome + ", ";
    return t + " (" + entre + "R$ " + FormatarValor(d.ValorServicos) + ")";
}

}  // namespace

// Returns the path of a new file holding the content, readable and writable by its owner alone, or
// throws. The file is left in place, since the program that opens it reads it after this function
// has returned.
std::string CriarCopiaTemporaria(const std::string& extensao, const std::string& conteudo) {
    const std::string base = TempFolder() + "nfse_" + FormatDateTime("yyyymmddhhnnsszzz", Now());
    // The name carries the time to the millisecond, and a number is added only when that name is
    // taken: base.pdf, then base_1.pdf, up to base_999.pdf.
    for (int tentativa = 0; tentativa < 1000; ++tentativa) {
        const std::string caminho = tentativa == 0 ? base + extensao : fmt::format("{}_{}{}", base, tentativa, extensao);
        // Exclusive creation: never through a link planted in the shared folder, never over a file.
        const int fd = ::open(caminho.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) {
            // Only a name already in use leads to another attempt. A missing folder or a refused
            // permission would fail the same way under each name, so it is reported at once.
            if (errno == EEXIST) continue;
            throw std::runtime_error(
                fmt::format("Nao foi possivel criar o arquivo temporario {}: {}", caminho, std::strerror(errno)));
        }
        const bool ok = EscreverTudo(fd, conteudo);
        // Saved before close and unlink, either of which may change errno and make the message
        // name the wrong cause.
        const int erro = errno;
        ::close(fd);
        // A partly written file is removed, so no viewer is handed a truncated document.
        if (!ok) {
            ::unlink(caminho.c_str());
            throw std::runtime_error(
                fmt::format("Nao foi possivel gravar o arquivo temporario {}: {}", caminho, std::strerror(erro)));
        }
        return caminho;
    }
    // Reached only when all 1000 names were taken.
    throw std::runtime_error("Nao foi possivel criar o arquivo temporario " + base + extensao);
}

// Creates the widgets, the signals and the paged list, and leaves FDatabase to FormCreate at the
// end. No query runs here: the first one waits for the form to show.
TFrmNFSeDocumentos::TFrmNFSeDocumentos(QWidget* owner) : QDialog(owner) {
    setObjectName(QStringLiteral("FrmNFSeDocumentos"));
    setWindowTitle(QStringLiteral("NFS-e emitidas"));
    // Holds a way to create the module instead of the module itself. The PDF, status, cancellation
    // and event actions each call it inside their background job, so each job works with a module
    // of its own.
    FabricaModulo = [] { return CriarModuloNFSe(); };

    pnlAcoes = new QWidget(this);
    pnlAcoes->setObjectName(QStringLiteral("pnlAcoes"));
    auto* acoes = new QHBoxLayout(pnlAcoes);
    edtFiltro = NovoEdit(pnlAcoes, "edtFiltro");
    lblFiltro = new QLabel(QStringLiteral("Filtro:"), pnlAcoes);
    lblFiltro->setObjectName(QStringLiteral("lblFiltro"));
    lblFiltro->setBuddy(edtFiltro);
    btnPesquisar = NovoBotao(pnlAcoes, "btnPesquisar", "Pesquisar");
    btnAbrirXML = NovoBotao(pnlAcoes, "btnAbrirXML", "Abrir XML");
    btnAbrirPDF = NovoBotao(pnlAcoes, "btnAbrirPDF", "Abrir PDF");
    btnConsultarStatus = NovoBotao(pnlAcoes, "btnConsultarStatus", "Consultar status");
    btnCancelar = NovoBotao(pnlAcoes, "btnCancelar", "Cancelar NFS-e");
    btnConsultarEvento = NovoBotao(pnlAcoes, "btnConsultarEvento", "Consultar Evento...");
    acoes->addWidget(lblFiltro);
    acoes->addWidget(edtFiltro, 1);
    for (QPushButton* b : {btnPesquisar, btnAbrirXML, btnAbrirPDF, btnConsultarStatus, btnCancelar, btnConsultarEvento})
        acoes->addWidget(b);

    gridDocumentos = new QTableWidget(this);
    gridDocumentos->setObjectName(QStringLiteral("gridDocumentos"));
    gridDocumentos->setColumnCount(kColunas);
    gridDocumentos->verticalHeader()->setVisible(false);
    gridDocumentos->setSelectionBehavior(QAbstractItemView::SelectRows);
    gridDocumentos->setSelectionMode(QAbstractItemView::SingleSelection);
    gridDocumentos->setEditTriggers(QAbstractItemView::NoEditTriggers);
    gridDocumentos->horizontalHeader()->setStretchLastSection(true);

    mmoLog = NovoLog(this);
    mmoLog->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    mmoLog->setMaximumHeight(140);

    auto* principal = new QVBoxLayout(this);
    principal->addWidget(pnlAcoes);
    principal->addWidget(gridDocumentos, 1);
    principal->addWidget(mmoLog);

    // Sends each click through ExecutarTratado, which also covers what an action does before its
    // own try block, such as finding the selected document.
    const auto ligar = [this](QPushButton* b, void (TFrmNFSeDocumentos::*acao)()) {
        connect(b, &QPushButton::clicked, this, [this, acao] { ExecutarTratado(this, [this, acao] { (this->*acao)(); }); });
    };
    ligar(btnPesquisar, &TFrmNFSeDocumentos::btnPesquisarClick);
    // Enter in the filter searches, as "Pesquisar" does (and not while it is off).
    connect(edtFiltro, &QLineEdit::returnPressed, btnPesquisar, &QPushButton::click);
    ligar(btnAbrirXML, &TFrmNFSeDocumentos::btnAbrirXMLClick);
    ligar(btnAbrirPDF, &TFrmNFSeDocumentos::btnAbrirPDFClick);
    ligar(btnConsultarStatus, &TFrmNFSeDocumentos::btnConsultarStatusClick);
    ligar(btnCancelar, &TFrmNFSeDocumentos::btnCancelarClick);
    ligar(btnConsultarEvento, &TFrmNFSeDocumentos::btnConsultarEventoClick);

    // The list loads a page at a time: the next one when its end comes into view.
    FLista = std::make_unique<TListaPaginada<TNFSeDocumentoListItem>>(
        gridDocumentos, kDocumentosPaginaLista,
        [this](const std::string& filtro, int limite, int inicio) {
            // Fetches one page: at most limite notes, beginning at position inicio. The job
            // connects first because the form opens without a connection, and the opening list is
            // what usually makes it.
            return ExecutarNoBanco(this, "Buscando as NFS-e...", [this, filtro, limite, inicio] {
                GarantirConexao();
                return TNFSeDocumentosLeitura(ConexaoDoBanco(*FDatabase)).Listar(filtro, limite, inicio);
            });
        },
        [](const TNFSeDocumentoListItem& d) { return d.IdNFSeDocumento; },
        [this](std::size_t de) { AcrescentarLinhas(de); }, [this](const std::string& erro) { Log(erro); });

    DimensionarNaTela(this, 1100, 600);
    // Must precede any use of FLista, whose page function dereferences FDatabase; that is still
    // unset until FormCreate runs.
    FormCreate();
}

TFrmNFSeDocumentos::~TFrmNFSeDocumentos() = default;

void TFrmNFSeDocumentos::FormCreate() {
    AjustarAreaDeTrabalho(this);
    FDatabase = NovoBancoDaTela();
    gridDocumentos->setHorizontalHeaderLabels(
        {QStringLiteral("ID"), QStringLiteral("OS"), QStringLiteral("Status"), QStringLiteral("Amb."),
         QStringLiteral("RPS"), QStringLiteral("NFS-e"), QStringLiteral("Autorizacao"), QStringLiteral("Tomador"),
         QStringLiteral("CPF/CNPJ"), QStringLiteral("Valor"), QStringLiteral("XML"), QStringLiteral("PDF")});
    gridDocumentos->setRowCount(0);
}

// Costs nothing once connected, so every job can call it first. Otherwise it checks that a saved
// configuration exists, so that a user who never set one is told which screen to open. The
// configuration read here serves only for that check.
void TFrmNFSeDocumentos::GarantirConexao() {
    if (BancoConectado(*FDatabase)) return;
    TNFSeDBConnectionConfig config;
    if (!LerConexaoSalva(config))
        throw std::runtime_error(
            "Configure a conexao do banco na tela \"Conexao com o Banco de Dados\" (menu Configuracoes) antes de "
            "listar as NFS-e.");
    // The namespace is required: without it the name means this member function, which takes no
    // argument and hides the free one.
    talvane::GarantirConexao(*FDatabase);
}

void TFrmNFSeDocumentos::Log(const std::string& texto) { AdicionarLog(mmoLog, texto); }

// Lists the notes on the first show only. A failure goes to the log instead of a message box, so
// the form still opens, and the flag, set beforehand, keeps later shows from trying again;
// "Pesquisar" is the way to retry.
void TFrmNFSeDocumentos::showEvent(QShowEvent* evento) {
    QDialog::showEvent(evento);
    if (FListadoAoAbrir) return;
    FListadoAoAbrir = true;
    try {
        Pesquisar();
    } catch (const std::exception& e) {
        Log(e.what());
    }
}

// Returns the id of the current row, or 0 after telling the user to choose a note. Callers stop on
// 0 without another message.
int TFrmNFSeDocumentos::DocumentoSelecionado() {
    const int linha = gridDocumentos->currentRow();
    if (linha >= 0 && linha < static_cast<int>(Itens().size())) return Itens()[static_cast<std::size_t>(linha)].IdNFSeDocumento;
    MostrarInformacao(this, "Selecione uma NFS-e.");
    return 0;
}

// The desktop opens the file with the program it has for its type; when it has none, the user is told
// where the file is and what opens it.
void TFrmNFSeDocumentos::AbrirArquivo(const std::string& caminho, const char* tipo, const char* programa) {
    // Throws on failure, so callers write their "aberto" line to the log only when the file was
    // really handed over.
    if (!Dialogos().AbrirNoSistema(caminho))
        throw std::runtime_error(fmt::format("Nao foi possivel abrir o arquivo: {}\r\nVerifique se este computador tem "
                                             "um programa que abra arquivos {} ({}) ou abra o arquivo acima por ele.",
                                             caminho, tipo, programa));
}

void TFrmNFSeDocumentos::Pesquisar() {
    FLista->Listar(edtFiltro->text().toStdString());
    // Read before PreencherGrade, which empties the grid and with it the current row.
    const int anterior = gridDocumentos->currentRow();
    PreencherGrade();
    // The current row stays where it was, as far as the new list reaches; the first otherwise.
    if (const int linhas = gridDocumentos->rowCount(); linhas > 0) {
        const QSignalBlocker bloqueio(gridDocumentos);
        // With 3 rows now listed, an earlier row 7 becomes row 2, and -1, meaning no current row,
        // becomes row 0.
        gridDocumentos->setCurrentCell(std::clamp(anterior, 0, linhas - 1), 0);
    }
    Log(TextoDaListagem(Itens().size(), FLista->TemMais(), "NFS-e"));
    FLista->Pedir();
}

// Reads the list again after an action, following the selected note by its id because its position
// may have changed. Pesquisar, in contrast, takes a new filter and keeps only the row number.
void TFrmNFSeDocumentos::Atualizar() {
    const int anterior = gridDocumentos->currentRow();
    const int id = anterior >= 0 && anterior < static_cast<int>(Itens().size())
                       ? Itens()[static_cast<std::size_t>(anterior)].IdNFSeDocumento
                       : 0;
    // Taken before the grid is emptied, which would reset the scroll bar.
    const int rolagem = gridDocumentos->verticalScrollBar()->value();
    FLista->Reler();
    PreencherGrade();
    if (const int linhas = gridDocumentos->rowCount(); linhas > 0) {
        const QSignalBlocker bloqueio(gridDocumentos);
        const int linha = FLista->Linha(id);
        // If note 57 was on row 4 and is now on row 5, row 5 becomes current. If it is no longer
        // listed, Linha gives a negative number and row 4 is kept, or the last row when the list
        // is shorter.
        gridDocumentos->setCurrentCell(linha >= 0 ? linha : std::clamp(anterior, 0, linhas - 1), 0);
    }
    // Comes after the current cell is set, because that can scroll the grid to bring the cell into
    // view.
    gridDocumentos->verticalScrollBar()->setValue(rolagem);
    Log(TextoDaListagem(Itens().size(), FLista->TemMais(), "NFS-e"));
    FLista->Pedir();
}

// Redraws everything from entry 0. Column widths are fitted here and not in AcrescentarLinhas, so
// they do not shift under the user when a further page arrives.
void TFrmNFSeDocumentos::PreencherGrade() {
    const QSignalBlocker bloqueio(gridDocumentos);
    gridDocumentos->clearContents();
    gridDocumentos->setRowCount(0);
    AcrescentarLinhas(0);
    AjustarColunasAoConteudo(gridDocumentos);
}

// Adds the entries from index de onwards and leaves the earlier rows alone. With 50 rows shown and
// 100 entries loaded, de is 50 and rows 50 to 99 are written. The grid grows first, because
// setItem needs an existing row.
void TFrmNFSeDocumentos::AcrescentarLinhas(std::size_t de) {
    const std::vector<TNFSeDocumentoListItem>& itens = Itens();
    const QSignalBlocker bloqueio(gridDocumentos);
    gridDocumentos->setRowCount(static_cast<int>(itens.size()));
    for (std::size_t i = de; i < itens.size(); ++i) {
        const TNFSeDocumentoListItem& d = itens[i];
        // The order must match the labels in FormCreate. The lines below also rely on it, using
        // column 9 for the amount and column 2 for the status.
        const std::string textos[kColunas] = {
            std::to_string(d.IdNFSeDocumento),
            std::to_string(d.NumeroOS),
            TextoSituacaoNFSe(d.Status, {}, true),
            d.Ambiente == 1 ? "Prod" : "Homol",
            d.SerieRPS + "/" + std::to_string(d.NumeroRPS),
            d.NumeroNFSe,
            TextoDataHora(d.DataHoraAutorizacao),
            d.TomadorNome,
            d.TomadorCpfCnpj,
            FormatarValor(d.ValorServicos),
            d.TemXML ? "Sim" : "Nao",
            d.TemPDF ? "Sim" : "Nao",
        };
        for (int c = 0; c < kColunas; ++c)
            gridDocumentos->setItem(static_cast<int>(i), c, new QTableWidgetItem(Q(textos[c])));
        AlinharValor(gridDocumentos->item(static_cast<int>(i), 9));
        if (const std::string o = OrientacaoSituacaoNFSe(d.Status, {}, true); !o.empty())
            gridDocumentos->item(static_cast<int>(i), 2)->setToolTip(Q(o));
    }
}

// The same search as on opening, but here the user asked for it, so an error appears in a message
// box.
void TFrmNFSeDocumentos::btnPesquisarClick() {
    try {
        Pesquisar();
    } catch (const std::exception& e) {
        MostrarErro(this, e.what());
    }
}

void TFrmNFSeDocumentos::btnAbrirXMLClick() {
    const int id = DocumentoSelecionado();
    if (id == 0) return;
    try {
        std::string xml, arquivo;
        // Fills both the XML text and the stored path; a false result means there is no signed XML
        // to open, which is reported as information and not as an error.
        const bool achou = ExecutarNoBanco(this, "Carregando o XML da NFS-e...", [&] {
            GarantirConexao();
            return TNFSeDocumentosLeitura(ConexaoDoBanco(*FDatabase)).CarregarXML(id, xml, arquivo);
        });
        if (!achou) {
            MostrarInformacao(this, "XML assinado nao encontrado para esta NFS-e.");
            return;
        }
        std::string caminho = arquivo;
        // The stored file is opened directly when it qualifies. Otherwise the text from the
        // database goes into a temporary copy, with the UTF-8 byte order mark added only if it is
        // not there yet, so that it never appears twice.
        if (!ArquivoDoTipo(caminho, ".xml"))
            caminho = CriarCopiaTemporaria(".xml", HasUtf8Bom(xml) ? xml : "\xEF\xBB\xBF" + xml);
        AbrirArquivo(caminho, "XML", "um navegador, por exemplo");
        Log("XML aberto: " + caminho);
    } catch (const std::exception& e) {
        MostrarErro(this, e.what());
    }
}

void TFrmNFSeDocumentos::btnAbrirPDFClick() {
    const int id = DocumentoSelecionado();
    if (id == 0) return;
    try {
        std::vector<std::uint8_t> bytes;
        std::string arquivo, aviso;
        bool marcaDagua = false;
        // The DANFSe may come from the national environment.
        const bool achou = ExecutarEmFundo(this, "Carregando o DANFSe...", [&] {
            GarantirConexao();
            return TNFSeDocumentoService(&ConexaoDoBanco(*FDatabase), FabricaModulo())
                .CarregarPDF(id, bytes, arquivo, marcaDagua, aviso);
        });
        // The notice, when there is one, explains why no PDF came, so it goes to the log and is
        // added to the message.
        if (!achou) {
            if (!aviso.empty()) Log(aviso);
            std::string texto = "PDF nao encontrado para esta NFS-e. Verifique se o Norq gerou o DANFSE/PDF na emissao.";
            if (!aviso.empty()) texto += "\r\n" + aviso;
            MostrarInformacao(this, texto);
            return;
        }
        std::string caminho = arquivo;
        if (!ArquivoDoTipo(caminho, ".pdf")) {
            // Covers a stored file that exists but lacks the .pdf extension: when no content came
            // with it, its bytes are read and written to a copy with the right extension, which
            // the desktop can match to a reader.
            if (bytes.empty() && !caminho.empty() && FileExists(caminho)) bytes = ReadFileBytes(caminho);
            caminho = CriarCopiaTemporaria(".pdf", std::string(bytes.begin(), bytes.end()));
        }
        // A PDF was found here, so a notice means only that the marked version could not be made.
        // The user is told before the file opens, since the page itself will not show that the
        // note is cancelled or replaced.
        if (!aviso.empty()) {
            Log(aviso);
            MostrarAviso(this,
                         "Esta NFS-e esta cancelada/substituida, mas o PDF com a marca d'agua nao pode "
                         "ser gerado; sera aberto o PDF da emissao.\r\n" +
                             aviso);
        }
        AbrirArquivo(caminho, "PDF", "um leitor de PDF");
        Log((marcaDagua ? "PDF aberto (com marca d'agua da situacao): " : "PDF aberto: ") + caminho);
    } catch (const std::exception& e) {
        MostrarErro(this, e.what());
    }
}

void TFrmNFSeDocumentos::btnConsultarStatusClick() {
    const int id = DocumentoSelecionado();
    if (id == 0) return;
    // The status shown in the list is copied before the query, because the wording for an
    // unsuccessful answer depends on it.
    std::string status;
    for (const TNFSeDocumentoListItem& d : Itens())
        if (d.IdNFSeDocumento == id) status = d.Status;
    try {
        const TNFSeResultadoConsulta r = ExecutarEmFundo(this, "Consultando a NFS-e no ambiente nacional...", [&] {
            GarantirConexao();
            return TNFSeDocumentoService(&ConexaoDoBanco(*FDatabase), FabricaModulo()).ConsultarStatus(id);
        });
        if (r.Sucesso) {
            std::string situacao = (r.Cancelada ? "NFS-e cancelada. Numero: " : "NFS-e autorizada. Numero: ") +
                                   r.NumeroNFSe;
            // Added to either outcome: the note's state is known, but an earlier cancellation
            // request is still unsettled.
            if (r.CancelamentoSemDesfecho)
                situacao += ". O cancelamento enviado antes ainda nao foi confirmado: os eventos desta NFS-e nao "
                            "puderam ser consultados. Consulte de novo em instantes; o programa confere o evento "
                            "antes de qualquer novo cancelamento.";
            Log("Consulta: " + situacao);
            MostrarInformacao(this, situacao);
        } else {
            const std::string frase = FraseConsultaSemSucesso(status, r);
            Log("Consulta: " + frase);
            MostrarInformacao(this, frase);
        }
        // Runs after an unsuccessful answer too, so the list shows what is stored now. An
        // exception skips it.
        Atualizar();
    } catch (const std::exception& e) {
        MostrarErro(this, e.what());
    }
}

void TFrmNFSeDocumentos::btnCancelarClick() {
    const int id = DocumentoSelecionado();
    if (id == 0) return;
    try {
        // The dialog checks the motive and asks the confirmation before anything is sent.
        int codigo = 0;
        std::string motivo;
        std::string nota, ambiente;
        // The description and the environment come from the loaded list, so the dialog can name
        // the note without a query.
        for (const TNFSeDocumentoListItem& d : Itens())
            if (d.IdNFSeDocumento == id) {
                nota = DescricaoNota(d);
                ambiente = TextoAmbienteNFSe(d.Ambiente);
            }
        // False means the user gave up, and nothing has been sent at that point. On true, the code
        // and the motive are filled and go into the request.
        if (!TFrmNFSeCancelar::Pedir(this, nota, ambiente, codigo, motivo)) return;
        const TNFSeResultadoCancelamento r = ExecutarEmFundo(this, "Enviando o cancelamento ao ambiente nacional...", [&] {
            GarantirConexao();
            return TNFSeDocumentoService(&ConexaoDoBanco(*FDatabase), FabricaModulo()).Cancelar(id, motivo, codigo);
        });
        // Only this outcome counts as cancelled. Each of the others goes through
        // ExplicarCancelamento, which gives the text for the log and the box along with a separate
        // detail.
        if (r.Desfecho == TNFSeDesfechoCancelamento::Cancelada) {
            Log("NFS-e cancelada. Protocolo: " + r.ProtocoloCancelamento);
            MostrarInformacao(this, "NFS-e cancelada com sucesso.");
        } else {
            const TFalhaExplicada falha = ExplicarCancelamento(r);
            Log(falha.Texto);
            MostrarErroDetalhado(this, falha.Texto, falha.Detalhe);
        }
        // The list is read again even when the cancellation did not succeed, because the attempt
        // may have changed the stored status.
        Atualizar();
    } catch (const std::exception& e) {
        MostrarErro(this, e.what());
    }
}

void TFrmNFSeDocumentos::btnConsultarEventoClick() {
    const int id = DocumentoSelecionado();
    if (id == 0) return;
    try {
        std::string tipo;
        int sequencial = 0;
        // The user chooses the event type and its sequence number; leaving the dialog ends the
        // action before any query.
        if (!TFrmNFSeConsultarEvento::Selecionar(this, tipo, sequencial)) return;
        const TNFSeResultadoConsultaEvento r = ExecutarEmFundo(this, "Consultando o evento no ambiente nacional...", [&] {
            GarantirConexao();
            return TNFSeDocumentoService(&ConexaoDoBanco(*FDatabase), FabricaModulo()).ConsultarEvento(id, tipo, sequencial);
        });
        // Separates a query that failed from one that was answered without finding the event. The
        // first is an error; the second, handled below, is a normal answer.
        if (!r.Sucesso) {
            Log("Consulta de evento: " + r.Mensagem);
            MostrarErro(this, "Nao foi possivel consultar o evento: " + r.Mensagem);
            return;
        }
        if (r.EventoEncontrado) {
            const std::string data = TextoDataHora(r.DataProcessamento, true);
            Log(fmt::format("Evento encontrado: {} (seq {}, {}).", r.TipoEvento, r.NumeroSequencial, data));
            MostrarInformacao(this, fmt::format("Evento encontrado: {}\r\nSequencial: {}\r\nData: {}", r.TipoEvento,
                                                r.NumeroSequencial, data));
            // Reads the list again only when an event was found, since it may bear on the status
            // shown.
            Atualizar();
        } else {
            Log("Consulta de evento: nenhum evento desse tipo/sequencial encontrado.");
            MostrarInformacao(this,
                              "Nenhum evento desse tipo/sequencial foi encontrado para esta NFS-e.\r\n(Esse evento "
                              "especifico pode nunca ter ocorrido, ou o numero sequencial informado esta errado.)");
        }
    } catch (const std::exception& e) {
        MostrarErro(this, e.what());
    }
}

}  // namespace talvane
