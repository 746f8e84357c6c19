/*
 * Shows the main menu and opens the working forms from it. A command button's slot calls
 * AbrirModal with its form type, and the form lives until its modal run ends. Apart from that,
 * IniciarConferencia starts a background pass whose messages are queued to the main thread and end
 * in MostrarConferencia. That method fills a panel which starts hidden, then fits the window to
 * the screen.
 */
#include "ui/frm_menu_main.h"

#include <QFont>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <QPointer>
#include <QScreen>
#include <QScrollArea>

#include <algorithm>

#include <memory>

#include "app/services/conferencia_inicial.h"
#include "platform/main_thread.h"

#include "ui/dialogos.h"
#include "ui/frm_aliquotas_mun.h"
#include "ui/frm_emissao_revisao.h"
#include "ui/frm_catalogo_servicos.h"
#include "ui/frm_config_conexao.h"
#include "ui/frm_config_emissao.h"
#include "ui/frm_documentos.h"
#include "ui/frm_empresa.h"
#include "ui/frm_os_gerenciar.h"
#include "ui/frm_os_lista.h"
#include "ui/frm_regras_iss.h"
#include "ui/frm_regras_retencao.h"
#include "ui/tela_utils.h"
#include "ui/widgets.h"

namespace talvane {

namespace {

// Appends the button to the layout, so the order of the calls in the constructor is the order on
// screen. Both strings are read as Latin-1: an accented letter in a UTF-8 literal would show as
// two wrong characters.
QPushButton* NovoBotao(QWidget* pai, QVBoxLayout* layout, const char* nome, const char* texto) {
    auto* botao = new QPushButton(QString::fromLatin1(texto), pai);
    botao->setObjectName(QString::fromLatin1(nome));
    // Only the default button may take Enter.
    botao->setAutoDefault(false);
    layout->addWidget(botao);
    return botao;
}

// Creates the form with the menu as its owner, shows it modally and frees it, also when showing
// it failed (the error then goes to the default error display).
template <typename TForm>
void AbrirModal(QWidget* menu) {
    // The form is built inside the guarded call, so an exception from its constructor is handled
    // like one from exec. Nothing is kept between openings: the next click starts with a new form.
    ExecutarTratado(menu, [menu] {
        auto form = std::make_unique<TForm>(menu);
        form->exec();
    });
}

}  // namespace

TFrmMenuMain::TFrmMenuMain(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("FrmMenuMain"));
    setWindowTitle(QStringLiteral("Modulo Talvane"));

    auto* layout = new QVBoxLayout(this);
    auto* titulo = NovoTitulo(this, "Modulo Talvane", true, 6);
    titulo->setObjectName(QStringLiteral("lblTitulo"));
    layout->addWidget(titulo);
    auto* subtitulo = NovoTitulo(this, "Selecione uma rotina para iniciar", false, 0);
    subtitulo->setObjectName(QStringLiteral("lblSubtitulo"));
    layout->addWidget(subtitulo);

    layout->addSpacing(8);
    layout->addWidget(NovoTitulo(this, "Configuracao", true, 0));
    btnConexaoBanco = NovoBotao(this, layout, "btnConexaoBanco", "Conexao com o Banco de Dados");
    btnEmpresa = NovoBotao(this, layout, "btnEmpresa", "Dados da Empresa e certificado");
    btnConfig = NovoBotao(this, layout, "btnConfig", "Configuracoes de emissao");

    layout->addSpacing(8);
    layout->addWidget(NovoTitulo(this, "Configuracao fiscal / Servicos", true, 0));
    btnServicos = NovoBotao(this, layout, "btnServicos", "Catalogo fiscal de servicos");
    btnRegrasISS = NovoBotao(this, layout, "btnRegrasISS", "Regras de ISS");
    btnRegrasRetencao = NovoBotao(this, layout, "btnRegrasRetencao", "Regras de retencao federal");
    btnServicosMunicipio =
        NovoBotao(this, layout, "btnServicosMunicipio", "Servicos do municipio (parametrizacao nacional)");

    layout->addSpacing(8);
    layout->addWidget(NovoTitulo(this, "Operacao", true, 0));
    btnCriarOS = NovoBotao(this, layout, "btnCriarOS", "Gestao de OS");
    btnNFSeOS = NovoBotao(this, layout, "btnNFSeOS", "Emitir NFS-e por Ordem de Servico");
    btnDocumentos = NovoBotao(this, layout, "btnDocumentos", "Consultar NFS-e emitidas");

    // The start-up pass's report: framed, every line readable (the form grows to show it, and it
    // scrolls beyond a third of the screen).
    scrConferencia = new QScrollArea(this);
    scrConferencia->setObjectName(QStringLiteral("scrConferencia"));
    // Lets the label follow the width of the viewport, which word wrap needs. With the horizontal
    // bar switched off, a wider label would have its line ends cut off.
    scrConferencia->setWidgetResizable(true);
    scrConferencia->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    lblConferencia = new QLabel(scrConferencia);
    lblConferencia->setObjectName(QStringLiteral("lblConferencia"));
    lblConferencia->setWordWrap(true);
    lblConferencia->setTextInteractionFlags(Qt::TextSelectableByMouse);
    lblConferencia->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    lblConferencia->setMargin(4);
    scrConferencia->setWidget(lblConferencia);
    scrConferencia->hide();
    layout->addSpacing(8);
    layout->addWidget(scrConferencia);

    layout->addSpacing(12);
    btnSair = NovoBotao(this, layout, "btnSair", "Sair");

    // Enter opens the emission by service order; Escape ends the program (QDialog's reject).
    btnNFSeOS->setDefault(true);

    connect(btnConexaoBanco, &QPushButton::clicked, this, &TFrmMenuMain::btnConexaoBancoClick);
    connect(btnEmpresa, &QPushButton::clicked, this, &TFrmMenuMain::btnEmpresaClick);
    connect(btnConfig, &QPushButton::clicked, this, &TFrmMenuMain::btnConfigClick);
    connect(btnServicos, &QPushButton::clicked, this, &TFrmMenuMain::btnServicosClick);
    connect(btnRegrasISS, &QPushButton::clicked, this, &TFrmMenuMain::btnRegrasISSClick);
    connect(btnRegrasRetencao, &QPushButton::clicked, this, &TFrmMenuMain::btnRegrasRetencaoClick);
    connect(btnServicosMunicipio, &QPushButton::clicked, this, &TFrmMenuMain::btnServicosMunicipioClick);
    connect(btnNFSeOS, &QPushButton::clicked, this, &TFrmMenuMain::btnNFSeOSClick);
    connect(btnCriarOS, &QPushButton::clicked, this, &TFrmMenuMain::btnCriarOSClick);
    connect(btnDocumentos, &QPushButton::clicked, this, &TFrmMenuMain::btnDocumentosClick);
    connect(btnSair, &QPushButton::clicked, this, &TFrmMenuMain::btnSairClick);

    // The height hint is taken while the report panel is hidden, so the menu opens without room
    // for it; MostrarConferencia enlarges the window later.
    DimensionarNaTela(this, 480, sizeHint().height());
    CentralizarNaTela(this);
}

void TFrmMenuMain::IniciarConferencia(std::function<void(DbConnection&)> antes) {
    // Becomes null when the menu is destroyed. A captured raw pointer would dangle if a message
    // were delivered after that.
    QPointer<TFrmMenuMain> menu = this;
    // Read on the user-interface thread only: a call that arrives after the menu closed does nothing.
    const auto mostrar = [menu](const std::string& texto) {
        // The text is captured by copy because the reference may be gone by the time the main
        // thread runs the queued call.
        QueueToMainThread([menu, texto] {
            if (menu) menu->MostrarConferencia(texto);
        });
    };
    // The two reporting callbacks go through mostrar, so neither touches a widget directly. The
    // opening message stays up until the result replaces it; when there are no findings the result
    // is an empty text, which hides the panel again.
    TNFSeConferenciaInicial::Iniciar(
        [](TNFSeDatabase& db) { GarantirConexao(db); }, FabricaModuloEmissao(),
        [mostrar] { mostrar("Conferindo com o ambiente nacional as emissoes que ficaram sem desfecho..."); },
        [mostrar](const TNFSeConferenciaPendentes& achados) { mostrar(achados.Vazia() ? std::string() : achados.Resumo()); },
        std::move(antes));
}

// The order matters: the text is set and the panel shown first, then its height is measured, then
// the window grows, and last it is moved if its lower edge has left the screen. Must run on the
// main thread, since it works on widgets.
void TFrmMenuMain::MostrarConferencia(const std::string& texto) {
    lblConferencia->setText(QString::fromStdString(texto));
    scrConferencia->setVisible(!texto.empty());
    // Nothing to say: the panel is hidden and the window is neither resized nor moved.
    if (texto.empty()) return;
    // The height of wrapped text depends on the width it wraps at. A viewport of 50 pixels or less
    // is not used as that width; the window's width less 40 stands in, so 480 gives 440.
    const int largura = scrConferencia->viewport()->width() > 50 ? scrConferencia->viewport()->width()
                                                                  : width() - 40;
    const int limite = screen() ? screen()->availableGeometry().height() / 3 : 240;
    // On a work area 1080 pixels high the limit is 360: text needing 100 with a frame of 1 gets
    // 102, while text needing 500 gets 360 and scrolls.
    scrConferencia->setMinimumHeight(
        std::min(lblConferencia->heightForWidth(largura) + 2 * scrConferencia->frameWidth(), limite));
    // The form grows to its layout's minimum, then is kept inside the screen.
    layout()->activate();
    AjustarAreaDeTrabalho(this);
    if (QScreen* tela = screen()) {
        const QMargins moldura = MolduraDaJanela(this);
        const QRect livre = tela->availableGeometry().marginsRemoved(moldura);
        if (geometry().bottom() > livre.bottom()) {
            // QRect's bottom() is the last row inside the rectangle, hence the + 1: with the free
            // area ending at row 1039 and a height of 700, y is 340 and the window fills rows 340
            // to 1039. The max keeps the top edge in view when the window is taller than the free
            // area.
            const int y = std::max(livre.top(), livre.bottom() - height() + 1);
            // move() places the frame once it is known.
            const bool molduraConhecida = frameGeometry() != geometry();
            // y is meant for the client area, so once the frame is known its top margin is taken
            // off: 340 with a title bar of 30 moves the frame to 310. The horizontal position
            // stays as it was.
            move(pos().x(), molduraConhecida ? y - moldura.top() : y);
        }
    }
}

void TFrmMenuMain::btnConexaoBancoClick() { AbrirModal<TFrmNFSeConfigConexao>(this); }

void TFrmMenuMain::btnEmpresaClick() { AbrirModal<TFrmEmpresa>(this); }

void TFrmMenuMain::btnConfigClick() { AbrirModal<TFrmNFSeConfig>(this); }

void TFrmMenuMain::btnServicosClick() { AbrirModal<TFrmNFSeServicos>(this); }

void TFrmMenuMain::btnRegrasISSClick() { AbrirModal<TFrmNFSeRegrasISS>(this); }

void TFrmMenuMain::btnRegrasRetencaoClick() { AbrirModal<TFrmNFSeRegrasRetencao>(this); }

void TFrmMenuMain::btnServicosMunicipioClick() { AbrirModal<TFrmNFSeServicosMunicipio>(this); }

void TFrmMenuMain::btnNFSeOSClick() { AbrirModal<TFrmNFSeOS>(this); }

void TFrmMenuMain::btnCriarOSClick() { AbrirModal<TFrmNFSeCriarOS>(this); }

void TFrmMenuMain::btnDocumentosClick() { AbrirModal<TFrmNFSeDocumentos>(this); }

// For a visible QDialog close() goes through reject(), so this button and Escape leave the menu by
// the same path.
void TFrmMenuMain::btnSairClick() { close(); }

}  // namespace talvane
