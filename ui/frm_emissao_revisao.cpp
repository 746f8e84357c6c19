/*
 * Builds and drives the review screen where the user checks a service invoice before it is
 * transmitted. Recalcular reads the user's decisions from the widgets, computes a suggestion and a
 * preview note away from the user-interface thread, and PreencherConferencia writes the result
 * back without overwriting fields the user changed. Suggested fields carry a change mark in their
 * TCampo record, which decides whether their text becomes a decision or is replaced by the next
 * suggestion. Visibility depends on chosen codes and the layout follows it. Executar calculates
 * once before showing the dialog and returns the decisions after confirmation.
 */
#include "ui/frm_emissao_revisao.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDate>
#include <QDateEdit>
#include <QEvent>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QPalette>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextCursor>
#include <QTextEdit>
#include <QVBoxLayout>

#include <algorithm>
#include <charconv>
#include <limits>
#include <stdexcept>

#include <fmt/format.h>

#include "app/services/configuracao_service.h"
#include "app/services/emissao_os_service.h"
#include "app/services/nfse_module_norq.h"
#include "app/services/os_nfse_mapper.h"
#include "app/services/os_service.h"
#include "app/services/regras_recepcao.h"
#include "app/services/situacao_nfse.h"
#include "app/services/sugestao_service.h"
#include "app/services/validacoes_fiscais.h"
#include "nfse/model/texto_campo.h"
#include "platform/datetime.h"
#include "platform/regex.h"
#include "platform/text.h"
#include "ui/dialogos.h"
#include "ui/frm_preview_dps.h"
#include "ui/tela_utils.h"
#include "ui/trabalho_fundo.h"
#include "ui/widgets.h"

namespace talvane {

namespace {

const QColor kVermelho(192, 0, 0);
const QColor kLaranja(217, 106, 0);
const QColor kVerde(32, 112, 32);
const QColor kAzulInfo(0, 90, 180);
const QColor kAzulAlterado(0, 96, 192);

// A function instead of a constant, because the application palette should be read only once
// QApplication exists and may change with the desktop theme.
QColor Cinza() { return QApplication::palette().color(QPalette::Disabled, QPalette::WindowText); }

// Font colours by palette, so that a style paints only background and border.
void Colorir(QLabel* rotulo, const QColor& cor) {
    QPalette p = rotulo->palette();
    p.setColor(QPalette::WindowText, cor);
    rotulo->setPalette(p);
}

void TextoColorido(QLabel* rotulo, const std::string& texto, const QColor& cor, bool comDica) {
    rotulo->setText(QString::fromStdString(texto));
    if (comDica) rotulo->setToolTip(QString::fromStdString(texto));
    Colorir(rotulo, cor);
}

// The label texts use CR LF between lines as the messages do; Qt's labels want a bare LF.
QString Linhas(const std::string& s) {
    QString t = Q(s);
    t.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    return t;
}

// A disabled control or a label would not take the focus. The readers below call this just before
// they throw, so the user lands on the field the message names.
void FocarSePossivel(QWidget* w) {
    if (w && w->isEnabled() && w->focusPolicy() != Qt::NoFocus) w->setFocus();
}

// The leading number of a shown text ("05 - ..." gives 5); -1 without leading digits.
int NumeroInicial(const std::string& texto) {
    // " 02 - ACC" is trimmed, two digits are counted and the result is 2. Text after the digits is
    // ignored, so "978abc" gives 978. A run of digits too long for an int makes from_chars report
    // an error, and the result is again -1.
    const std::string t = Trim(texto);
    std::size_t n = 0;
    while (n < t.size() && t[n] >= '0' && t[n] <= '9') ++n;
    if (n == 0) return -1;
    int v = 0;
    const auto r = std::from_chars(t.data(), t.data() + n, v);
    return r.ec == std::errc() ? v : -1;
}

// Searches by the number in the item text and not by position, because some lists have gaps or
// their own order: code 9 is at index 7 of cmbVinculo, and 978 at index 1 of cmbMoeda. Gives -1
// when no item has the code, which a combo box takes as no selection.
int IndiceDoCodigo(const QComboBox* combo, int codigo) {
    for (int i = 0; i < combo->count(); ++i)
        if (NumeroInicial(combo->itemText(i).toStdString()) == codigo) return i;
    return -1;
}

std::string NomeTipoTomador(int tipo) {
    switch (tipo) {
        case 0: return "Qualquer";
        case 1: return "Pessoa fisica";
        case 2: return "Pessoa juridica";
        case 3: return "Pessoa fisica ou juridica";
        case 4: return "Exterior";
        default: return "";
    }
}

std::string OuTraco(const std::string& s) { return s.empty() ? "-" : s; }

// Panel heights in pixels: the first for caption, control and origin label, the second for a
// caption with a text block. Being fixed, they can be measured by OrganizarPaineis before the
// window is shown.
constexpr int kAlturaPainel = 58;
constexpr int kAlturaPainelInfo = 64;

}  // namespace

// Returns a reference, so that assigning to it replaces the engine. The services in
// TServicosConferencia::Padrao ask for it when they run and not when they are built, hence a
// replacement also reaches a set that already exists.
TNFSeFabricaModuloNFSe& FabricaModuloEmissao() {
    static TNFSeFabricaModuloNFSe fabrica = &CriarModuloNFSe;
    return fabrica;
}

// Each entry builds its service object for a single call, on the connection it is given. The
// suggestion needs just the source of municipal rates; preview and validation also need an engine,
// obtained by calling the factory.
TServicosConferencia TServicosConferencia::Padrao() {
    TServicosConferencia s;
    s.SugerirParaOS = [](DbConnection* c, int id, const TNFSeNotaDecisoes& d, bool consultar) {
        return TNFSeSugestaoService(c, FonteAliquotaMunicipal(c, FabricaModuloEmissao())).SugerirParaOS(id, d, consultar);
    };
    s.PrepararPreview = [](DbConnection* c, int id, const TNFSeNotaDecisoes& d) {
        return TNFSeEmissaoOSService(c, FabricaModuloEmissao()(), FonteAliquotaMunicipal(c, FabricaModuloEmissao()))
            .PrepararPreview(id, d);
    };
    s.ValidarEmissao = [](DbConnection* c, int id, const TNFSeNotaDecisoes& d) {
        return TNFSeEmissaoOSService(c, FabricaModuloEmissao()(), FonteAliquotaMunicipal(c, FabricaModuloEmissao()))
            .ValidarEmissao(id, d);
    };
    return s;
}

// One set for the process, built on first use. Recalcular and the preview and transmission buttons
// read it from their background work, so it should be replaced only while no calculation runs.
TServicosConferencia& ServicosConferencia() {
    static TServicosConferencia servicos = TServicosConferencia::Padrao();
    return servicos;
}

bool LerValorConferencia(const std::string& texto, Currency& valor) {
    return LerValorDigitado(texto, kRegraConferencia, valor);
}

// Pure arithmetic on rectangles, with no widget touched. Groups are stacked from ATopo downwards;
// inside one, visible panels flow left to right in a grid of three columns. Group rectangles are
// relative to the content area, panel rectangles to their own group. Hidden groups and panels keep
// an entry in the result, so its indexes match those of AGrupos.
TResultadoLayout CalcularLayoutPaineis(const std::vector<TGrupoLayout>& AGrupos, int ALarguraCliente, int ATopo) {
    TResultadoLayout r;
    int topo = ATopo;
    const int larguraGrupo = std::max(560, ALarguraCliente - 16);
    for (const TGrupoLayout& g : AGrupos) {
        std::vector<TRetangulo> paineis(g.Paineis.size());
        if (!g.Visivel) {
            // A hidden group takes no height: topo does not advance, so the next visible group
            // moves up into its place.
            r.Grupos.emplace_back();
            r.Paineis.push_back(std::move(paineis));
            continue;
        }
        const int w = larguraGrupo;
        // The 36 is a margin of 10 on both sides and two gaps of 8. For a client width of 1016 the
        // group is 1000 wide, a column (1000 - 36) / 3 = 321, two columns with their gap 650, and
        // a whole row 980. Three columns with two gaps take 979 and still fit.
        const int coluna = (w - 36) / 3;
        const int linhaInteira = w - 20;
        int deslocamento = 0;
        int topoLinha = 20;
        int alturaLinha = 0;
        bool linhaTemPainel = false;
        for (std::size_t i = 0; i < g.Paineis.size(); ++i) {
            const TPainelLayout& p = g.Paineis[i];
            if (!p.Visivel) continue;
            const auto larguraDe = [&](int colunas) {
                return colunas == 0 ? coluna : colunas == 1 ? 2 * coluna + 8 : linhaInteira;
            };
            // Largura is a width class: 0 is one column, 1 two columns, 2 the whole row. A panel
            // whose minimum does not fit moves up class by class: with columns of 321 a minimum of
            // 400 turns class 0 into class 1, 650 wide. The whole row is the limit even when the
            // minimum is larger.
            int colunas = std::clamp(p.Largura, 0, 2);
            while (colunas < 2 && larguraDe(colunas) < p.LarguraMinima) ++colunas;
            const int largura = larguraDe(colunas);
            // A new row starts only when the current one holds a panel, so a wide first panel
            // leaves no empty row above it. With the widths above, a fourth single column would
            // begin at 3 * 329 = 987 and end at 1308, past 980, and wraps.
            if (linhaTemPainel && deslocamento + largura > linhaInteira) {
                topoLinha += alturaLinha + 4;
                deslocamento = 0;
                alturaLinha = 0;
                linhaTemPainel = false;
            }
            paineis[i] = TRetangulo{10 + deslocamento, topoLinha, largura, p.Altura};
            alturaLinha = std::max(alturaLinha, p.Altura);
            deslocamento += largura + 8;
            linhaTemPainel = true;
        }
        // One row of 58-pixel panels gives 20 + 58 + 8 = 86, two rows 20 + 58 + 4 + 58 + 8 = 148.
        // With ATopo at 6, a first group of 86 puts the next one at 98.
        const int altura = topoLinha + alturaLinha + 8;
        r.Grupos.push_back(TRetangulo{8, topo, larguraGrupo, altura});
        r.Paineis.push_back(std::move(paineis));
        topo += altura + 6;
    }
    r.AlturaTotal = topo;
    return r;
}

// ---- construction ----

TFrmNFSeEmissaoConferencia::TFrmNFSeEmissaoConferencia(QWidget* owner, DbConnection* AConnection, int AIdOSCabecalho,
                                                       int ANumeroOS)
    : QDialog(owner), FConnection(AConnection), FIdOSCabecalho(AIdOSCabecalho), FNumeroOS(ANumeroOS) {
    // The form borrows the connection, so the caller must keep it alive as long as the dialog. No
    // calculation is done here: the fields stay unfilled until Recalcular runs.
    setObjectName(QStringLiteral("FrmNFSeEmissaoConferencia"));
    FormCreate();
    setWindowTitle(Q(fmt::format("Conferencia da NFS-e antes de transmitir - OS {}", ANumeroOS)));
    DimensionarNaTela(this, 1180, 820);
    AjustarAreaDeTrabalho(this);
}

TFrmNFSeEmissaoConferencia::~TFrmNFSeEmissaoConferencia() = default;

bool TFrmNFSeEmissaoConferencia::Executar(QWidget* owner, DbConnection* AConnection, int AIdOSCabecalho,
                                          int ANumeroOS, TNFSeNotaDecisoes& ADecisoes) {
    // Emptied first, so a cancelled review or a failed first calculation leaves the caller with no
    // stale decisions.
    ADecisoes = TNFSeNotaDecisoes::Vazia();
    auto form = std::make_unique<TFrmNFSeEmissaoConferencia>(owner, AConnection, AIdOSCabecalho, ANumeroOS);
    // Calculating before exec() means that a failed suggestion throws to the caller and no dialog
    // appears. A failed preview does not stop it; its message is shown in the summary.
    form->Recalcular(false);
    if (form->exec() != QDialog::Accepted) return false;
    ADecisoes = form->FDecisoes;
    return true;
}

TFrmNFSeEmissaoConferencia::TGrupo& TFrmNFSeEmissaoConferencia::NovoGrupo(const char* nome, const char* titulo) {
    TGrupo g;
    g.Caixa = new QGroupBox(QString::fromLatin1(titulo), pnlConteudo);
    g.Caixa->setObjectName(QString::fromLatin1(nome));
    // The returned reference points into FGrupos, where FormCreate reserves room for its seven
    // groups so that adding one does not move the others. LerDecisoes and AtualizarVisibilidade
    // reach groups 2, 4 and 5 by index, so the order of the NovoGrupo calls must not change
    // without them.
    FGrupos.push_back(g);
    return FGrupos.back();
}

// Puts a control on a panel with a caption above and, except for Informacao, an origin label
// below. `visual` is the widget shown when it differs from the control that holds the value, as
// with a date and its tick box; lookups still go by the control. The object name must be set
// before the call, since the names of the parts come from it.
TFrmNFSeEmissaoConferencia::TCampo* TFrmNFSeEmissaoConferencia::NovoCampo(TGrupo& grupo, QWidget* controle,
                                                                          const char* legenda, int largura,
                                                                          TTipoCampo tipo, const char* origemFixa,
                                                                          QWidget* visual) {
    // "edtAliquota" lives in "pnlCAliquota"; the origin label is "lblOrigemAliquota".
    QString nome = controle->objectName();
    int i = 0;
    while (i < nome.size() && nome[i].isLower()) ++i;
    const QString campo = nome.mid(i);

    auto c = std::make_unique<TCampo>();
    c->Painel = new QWidget(grupo.Caixa);
    c->Painel->setObjectName(QStringLiteral("pnlC") + campo);
    c->Largura = largura;
    c->Tipo = tipo;
    auto* v = new QVBoxLayout(c->Painel);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(1);
    c->Legenda = new QLabel(QString::fromLatin1(legenda), c->Painel);
    c->Legenda->setObjectName(QStringLiteral("lblCampo") + campo);
    v->addWidget(c->Legenda);
    c->Controle = controle;
    QWidget* mostrado = visual ? visual : controle;
    mostrado->setParent(c->Painel);
    // An information text fills the panel below its caption and has no origin label, which is why
    // other methods test Origem before using it.
    if (tipo == TTipoCampo::Informacao) {
        v->addWidget(mostrado, 1);
        c->Painel->setFixedHeight(kAlturaPainelInfo);
    } else {
        v->addWidget(mostrado);
        c->Origem = new QLabel(c->Painel);
        c->Origem->setObjectName(QStringLiteral("lblOrigem") + campo);
        v->addWidget(c->Origem);
        v->addStretch(1);
        c->Painel->setFixedHeight(kAlturaPainel);
        if (origemFixa) {
            // Kept in the record as well, because an error message may replace it on the label and
            // PreencherConferencia then writes it back.
            c->OrigemFixa = QString::fromLatin1(origemFixa);
            TextoColorido(c->Origem, origemFixa, Cinza(), true);
        }
    }
    // FCampos owns the record; the group and the map hold plain pointers, which stay valid when
    // the vector grows because the record is on the heap. The pointer is taken before the move
    // empties `c`.
    TCampo* p = c.get();
    grupo.Campos.push_back(p);
    FPorControle[controle] = p;
    FCampos.push_back(std::move(c));
    return p;
}

QLineEdit* TFrmNFSeEmissaoConferencia::NovoEdit(TGrupo& grupo, const char* nome, const char* legenda, int largura,
                                                TTipoCampo tipo, int maximo, const char* origemFixa) {
    auto* edit = new QLineEdit(this);
    edit->setObjectName(QString::fromLatin1(nome));
    if (maximo > 0) edit->setMaxLength(maximo);
    if (tipo == TTipoCampo::Exibicao) edit->setReadOnly(true);
    NovoCampo(grupo, edit, legenda, largura, tipo, origemFixa);
    // A suggested field is marked as changed by the user, while a free one just makes the
    // calculation out of date, as its text is read without such a mark. A display field is
    // read-only and gets no connection.
    if (tipo == TTipoCampo::Sugerido)
        connect(edit, &QLineEdit::textChanged, this, [this, edit] { CampoSugeridoAlterado(edit); });
    else if (tipo == TTipoCampo::Livre)
        connect(edit, &QLineEdit::textChanged, this, [this] { CampoLivreAlterado(); });
    return edit;
}

QComboBox* TFrmNFSeEmissaoConferencia::NovaLista(TGrupo& grupo, const char* nome, const char* legenda, int largura,
                                                 const std::vector<std::string>& itens, bool editavel) {
    auto* combo = new QComboBox(this);
    combo->setObjectName(QString::fromLatin1(nome));
    combo->setEditable(editavel);
    if (editavel) combo->setInsertPolicy(QComboBox::NoInsert);
    combo->clear();
    for (const std::string& item : itens) combo->addItem(Q(item));
    // Adding the first item makes QComboBox select it; the selection is removed so that the list
    // does not show a choice nobody made.
    combo->setCurrentIndex(-1);
    NovoCampo(grupo, combo, legenda, largura, TTipoCampo::Sugerido);
    connect(combo, &QComboBox::currentIndexChanged, this, [this, combo] { CampoSugeridoAlterado(combo); });
    // Typing a code that is not in the list changes the text without changing the index, so an
    // editable list needs both signals. One choice may raise both, and the handler then sets the
    // same marks twice.
    if (editavel) connect(combo, &QComboBox::editTextChanged, this, [this, combo] { CampoSugeridoAlterado(combo); });
    return combo;
}

QDateEdit* TFrmNFSeEmissaoConferencia::NovaData(TGrupo& grupo, const char* nome, const char* legenda,
                                                QCheckBox*& caixa) {
    auto* data = new QDateEdit(QDate::currentDate(), this);
    data->setObjectName(QString::fromLatin1(nome));
    data->setCalendarPopup(true);
    data->setDisplayFormat(QStringLiteral("yyyy-MM-dd"));
    SelecionarSecaoAoClicar(data);
    // A QDateEdit has no empty state, so the tick box stands for it: the date shows today but is
    // disabled, and LerDecisoes leaves it out until the box is ticked.
    data->setEnabled(false);
    // The tick box beside the date says whether the date is given.
    auto* linha = new QWidget(this);
    caixa = new QCheckBox(linha);
    caixa->setObjectName(QString::fromLatin1(nome).replace(0, 3, QStringLiteral("chk")));
    caixa->setChecked(false);
    auto* h = new QHBoxLayout(linha);
    h->setContentsMargins(0, 0, 0, 0);
    h->addWidget(caixa);
    h->addWidget(data, 1);
    NovoCampo(grupo, data, legenda, 0, TTipoCampo::Livre, "marque a caixa para informar", linha);
    QCheckBox* marcador = caixa;
    connect(caixa, &QCheckBox::toggled, this, [this, data, marcador] {
        data->setEnabled(marcador->isChecked());
        CampoLivreAlterado();
    });
    connect(data, &QDateEdit::dateChanged, this, [this] { CampoLivreAlterado(); });
    return data;
}

QLabel* TFrmNFSeEmissaoConferencia::NovaInformacao(TGrupo& grupo, const char* nome, const char* legenda) {
    auto* rotulo = new QLabel(this);
    rotulo->setObjectName(QString::fromLatin1(nome));
    rotulo->setWordWrap(true);
    rotulo->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // Width class 2 gives the wrapping text a whole row.
    NovoCampo(grupo, rotulo, legenda, 2, TTipoCampo::Informacao);
    return rotulo;
}

void TFrmNFSeEmissaoConferencia::FormCreate() {
    // Keeps the change handlers idle while widgets are created and filled, so that signals raised
    // during construction do not count as the user's changes.
    FCarregando = true;
    FDecisoes = TNFSeNotaDecisoes::Vazia();
    FFmt = ConfiguracaoNumerica();
    FGrupos.reserve(7);

    auto* topo = new QWidget(this);
    topo->setObjectName(QStringLiteral("pnlTopo"));
    auto* vTopo = new QVBoxLayout(topo);
    lblTitulo = new QLabel(topo);
    lblTitulo->setObjectName(QStringLiteral("lblTitulo"));
    QFont fonte = lblTitulo->font();
    fonte.setBold(true);
    fonte.setPointSize(fonte.pointSize() + 3);
    lblTitulo->setFont(fonte);
    lblResumo = new QLabel(topo);
    lblResumo->setObjectName(QStringLiteral("lblResumo"));
    lblResumo->setWordWrap(true);
    // The description exactly as the DPS carries it, one line of the NFS-e per line.
    mmoDescricaoServico = new QPlainTextEdit(topo);
    mmoDescricaoServico->setObjectName(QStringLiteral("mmoDescricaoServico"));
    mmoDescricaoServico->setReadOnly(true);
    mmoDescricaoServico->setTabChangesFocus(true);
    mmoDescricaoServico->setMaximumHeight(QFontMetrics(mmoDescricaoServico->font()).lineSpacing() * 3 + 16);
    auto* lblDescricao = new QLabel(QStringLiteral("Descricao do servico (como vai na NFS-e):"), topo);
    lblDescricao->setObjectName(QStringLiteral("lblDescricaoServico"));
    vTopo->addWidget(lblTitulo);
    vTopo->addWidget(lblResumo);
    vTopo->addWidget(lblDescricao);
    vTopo->addWidget(mmoDescricaoServico);

    sbxCampos = new QScrollArea(this);
    sbxCampos->setObjectName(QStringLiteral("sbxCampos"));
    // OrganizarPaineis sets the size of pnlConteudo itself, so the scroll area must not.
    sbxCampos->setWidgetResizable(false);
    // Shown permanently, so that the viewport keeps its width when groups appear or vanish. A bar
    // that came and went would change the width, and with it the columns just computed.
    sbxCampos->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    pnlConteudo = new QWidget();
    pnlConteudo->setObjectName(QStringLiteral("pnlConteudo"));
    sbxCampos->setWidget(pnlConteudo);
    // The viewport is watched and not the window, because the columns are computed from its width;
    // eventFilter answers its resizes.
    sbxCampos->viewport()->installEventFilter(this);

    // Sugerido is filled by the suggestion and becomes a decision only when the user changed it.
    // Livre is taken from the screen as typed. Exibicao is shown and not read by LerDecisoes.
    const auto S = TTipoCampo::Sugerido;
    const auto L = TTipoCampo::Livre;
    const auto D = TTipoCampo::Exibicao;

    {
        TGrupo& g = NovoGrupo("grpValores", " Valores ");
        edtValorServicos = NovoEdit(g, "edtValorServicos", "Valor dos servicos (R$)", 0, D, 0,
                                    "da OS (total dos servicos); para mudar, edite a OS");
        edtDesconto = NovoEdit(g, "edtDesconto", "Desconto incondicionado (R$)", 0, D, 0, "da OS (desconto dos servicos)");
        edtDeducoes = NovoEdit(g, "edtDeducoes", "Deducoes (R$)", 0, S);
        lblInfoTotais = NovaInformacao(g, "lblInfoTotais", "Totais (estimativa com a aliquota efetiva)");
    }
    {
        TGrupo& g = NovoGrupo("grpISS", " ISS ");
        edtAliquota = NovoEdit(g, "edtAliquota", "Aliquota ISS (%)", 0, S);
        cmbISSRetido = NovaLista(g, "cmbISSRetido", "ISS retido?", 0, {"0 - Nao", "1 - Sim"});
        cmbResponsavel = NovaLista(g, "cmbResponsavel", "Responsavel pela retencao", 0,
                                   {"1 - Tomador", "2 - Intermediario"});
        std::vector<std::string> exig;
        // The number in front is the code itself: NumeroInicial reads it back from the chosen
        // item, so items must keep the "n - text" form.
        for (int i = 0; i <= 7; ++i) exig.push_back(fmt::format("{} - {}", i, DescricaoExigibilidade(i)));
        cmbExigibilidade = NovaLista(g, "cmbExigibilidade", "Exigibilidade do ISS", 1, exig);
        edtMunPrestacao = NovoEdit(g, "edtMunPrestacao", "Municipio da prestacao (IBGE)", 0, S);
        lblInfoIncidencia =
            NovaInformacao(g, "lblInfoIncidencia", "Municipio de incidencia / parametrizacao municipal");
    }
    {
        TGrupo& g = NovoGrupo("grpTributacaoEspecial", " Tributacao especial ");
        std::vector<std::string> imun;
        for (int i = 0; i <= 5; ++i) imun.push_back(fmt::format("{} - {}", i, DescricaoImunidade(i)));
        cmbImunidade = NovaLista(g, "cmbImunidade", "Tipo de imunidade", 1, imun);
        edtProcesso = NovoEdit(g, "edtProcesso", "Numero do processo da suspensao", 0, L, 40,
                               "somente digitos (ate 30); judicial ou administrativo");
        edtNBM = NovoEdit(g, "edtNBM", "Beneficio municipal (nBM)", 0, S, 14);
        edtRedPerc = NovoEdit(g, "edtRedPerc", "Reducao da base (%)", 0, S);
        edtRedValor = NovoEdit(g, "edtRedValor", "ou reducao da base (R$)", 0, L, 0,
                               "isencao: informe so' o nBM, sem reducao");
    }
    {
        TGrupo& g = NovoGrupo("grpRetencoes", " Retencoes federais (o tomador retem) ");
        edtRetPIS = NovoEdit(g, "edtRetPIS", "PIS retido (R$)", 0, S);
        edtRetCOFINS = NovoEdit(g, "edtRetCOFINS", "COFINS retido (R$)", 0, S);
        edtRetCSLL = NovoEdit(g, "edtRetCSLL", "CSLL retido (R$)", 0, S);
        edtRetIR = NovoEdit(g, "edtRetIR", "IRRF retido (R$)", 0, S);
        edtRetINSS = NovoEdit(g, "edtRetINSS", "INSS / CP retido (R$)", 0, S);
        edtOutrasRet = NovoEdit(g, "edtOutrasRet", "Outras retencoes (R$)", 0, L, 0, "informado por voce");
        edtCST = NovoEdit(g, "edtCST", "CST PIS/COFINS", 1, D);
    }
    {
        TGrupo& g = NovoGrupo("grpComercioExterior", " Comercio exterior (tomador no exterior / exportacao) ");
        edtPais = NovoEdit(g, "edtPais", "Pais do resultado (codigo)", 0, S);
        // Editable, because the list has only some of the currency codes: another can be typed as
        // a bare number, and LerCodigo reads its leading digits.
        cmbMoeda = NovaLista(g, "cmbMoeda", "Moeda (codigo BACEN)", 0,
                             {"220 - Dolar dos EUA", "978 - Euro", "540 - Libra esterlina", "165 - Dolar canadense",
                              "150 - Dolar australiano", "425 - Franco suico", "470 - Iene", "706 - Peso argentino",
                              "795 - Iuan renminbi"},
                             true);
        edtValorMoeda = NovoEdit(g, "edtValorMoeda", "Valor na moeda estrangeira *", 0, L, 0,
                                 "obrigatorio no comercio exterior");
        cmbModo = NovaLista(g, "cmbModo", "Modo de prestacao", 0,
                            {"0 - Desconhecido", "1 - Transfronteirico", "2 - Consumo no Brasil",
                             "3 - Presenca comercial no exterior", "4 - Movimento temporario de pessoas fisicas"});
        cmbVinculo = NovaLista(g, "cmbVinculo", "Vinculo com o tomador", 0,
                               {"0 - Sem vinculo", "1 - Controlada", "2 - Controladora", "3 - Coligada", "4 - Matriz",
                                "5 - Filial ou sucursal", "6 - Outro vinculo", "9 - Desconhecido"});
        cmbMovBens = NovaLista(g, "cmbMovBens", "Movimentacao temporaria de bens", 0,
                               {"0 - Desconhecido", "1 - Nao", "2 - Vinculada a Declaracao de Importacao",
                                "3 - Vinculada a Declaracao de Exportacao"});
        cmbMecPrest = NovaLista(g, "cmbMecPrest", "Mecanismo de fomento - prestador", 1,
                                {"00 - Desconhecido", "01 - Nenhum", "02 - ACC (Adiantamento sobre Contrato de Cambio)",
                                 "03 - ACE (Adiantamento sobre Cambiais Entregues)", "04 - BNDES-Exim Pos-Embarque",
                                 "05 - BNDES-Exim Pre-Embarque", "06 - FGE", "07 - PROEX Equalizacao",
                                 "08 - PROEX Financiamento"});
        edtMecToma = NovoEdit(g, "edtMecToma", "Mec. de fomento - tomador (00 a 26)", 0, S, 2);
        edtNumDI = NovoEdit(g, "edtNumDI", "Numero da DI (importacao)", 0, L, 12, "opcional");
        edtNumRE = NovoEdit(g, "edtNumRE", "Numero do RE (exportacao)", 0, L, 12, "opcional");
        cmbMDIC = NovaLista(g, "cmbMDIC", "Enviar ao MDIC", 0, {"0 - Nao enviar", "1 - Enviar"});
    }
    {
        TGrupo& g = NovoGrupo("grpEvento", " Atividade / Evento (obrigatorio no item 12 da LC 116) ");
        edtEvNome = NovoEdit(g, "edtEvNome", "Nome do evento / atividade *", 1, L, 255,
                             "obrigatorio para servicos do item 12");
        dtpEvIni = NovaData(g, "dtpEvIni", "Inicio *", chkEvIni);
        dtpEvFim = NovaData(g, "dtpEvFim", "Fim *", chkEvFim);
        edtEvId = NovoEdit(g, "edtEvId", "Identificacao do evento", 0, L, 30,
                           "com a identificacao, o endereco nao e' necessario");
        edtEvCEP = NovoEdit(g, "edtEvCEP", "CEP", 0, L, 9);
        edtEvLogradouro = NovoEdit(g, "edtEvLogradouro", "Logradouro", 1, L, 255);
        edtEvNumero = NovoEdit(g, "edtEvNumero", "Numero", 0, L, 60);
        edtEvComplemento = NovoEdit(g, "edtEvComplemento", "Complemento", 0, L, 156);
        edtEvBairro = NovoEdit(g, "edtEvBairro", "Bairro", 0, L, 60);
    }
    {
        TGrupo& g = NovoGrupo("grpIBSCBS", " Classificacao IBS/CBS (servico, configuracao ou tabela oficial) ");
        lblInfoIBSCBS = NovaInformacao(g, "lblInfoIBSCBS", "NBS / CST / cClassTrib / cIndOp");
    }

    auto* direita = new QWidget(this);
    direita->setObjectName(QStringLiteral("pnlAlertas"));
    direita->setFixedWidth(340);
    auto* vDireita = new QVBoxLayout(direita);
    auto* lblAlertas = new QLabel(QStringLiteral("Alertas da sugestao"), direita);
    lblAlertas->setObjectName(QStringLiteral("lblAlertas"));
    QFont negrito = lblAlertas->font();
    negrito.setBold(true);
    lblAlertas->setFont(negrito);
    reAlertas = new QTextEdit(direita);
    reAlertas->setObjectName(QStringLiteral("reAlertas"));
    reAlertas->setReadOnly(true);
    lblLegenda = new QLabel(QStringLiteral("Vermelho = erro (impede a transmissao); laranja = aviso; azul = informacao. "
                                           "Origem de cada campo abaixo dele."),
                            direita);
    lblLegenda->setObjectName(QStringLiteral("lblLegenda"));
    lblLegenda->setWordWrap(true);
    Colorir(lblLegenda, Cinza());
    vDireita->addWidget(lblAlertas);
    vDireita->addWidget(reAlertas, 1);
    vDireita->addWidget(lblLegenda);

    auto* base = new QWidget(this);
    base->setObjectName(QStringLiteral("pnlBotoes"));
    auto* hBase = new QHBoxLayout(base);
    lblStatus = new QLabel(base);
    lblStatus->setObjectName(QStringLiteral("lblStatus"));
    lblStatus->setWordWrap(true);
    const auto botao = [base](const char* nome, const char* texto, const char* dica) {
        auto* b = new QPushButton(QString::fromLatin1(texto), base);
        b->setObjectName(QString::fromLatin1(nome));
        // In a QDialog a push button may by default react to Enter pressed in a field; switching
        // this off keeps a half-typed value from starting an action.
        b->setAutoDefault(false);
        if (dica) b->setToolTip(QString::fromLatin1(dica));
        return b;
    };
    btnRecalcular = botao("btnRecalcular", "Recalcular",
                          "Refaz a sugestao com os valores alterados na tela (atualiza totais e alertas)");
    btnRestaurar = botao("btnRestaurar", "Restaurar sugestao", "Descarta as alteracoes e volta aos valores sugeridos");
    btnConsultarMunicipio =
        botao("btnConsultarMunicipio", "Consultar municipio (ADN)",
              "Consulta a parametrizacao do municipio no Sistema Nacional NFS-e (aliquota publicada para o servico) e "
              "recalcula");
    btnPrevia = botao("btnPrevia", "Ver previa da nota", "Mostra a previa da nota (tomador, servico, valores e discriminacao)");
    btnTransmitir = botao("btnTransmitir", "Transmitir NFS-e", nullptr);
    btnCancelar = botao("btnCancelar", "Cancelar", nullptr);
    hBase->addWidget(lblStatus, 1);
    for (QPushButton* b : {btnRecalcular, btnRestaurar, btnConsultarMunicipio, btnPrevia, btnTransmitir, btnCancelar})
        hBase->addWidget(b);
    btnTransmitir->setEnabled(false);

    auto* meio = new QHBoxLayout();
    meio->addWidget(sbxCampos, 1);
    meio->addWidget(direita);
    auto* principal = new QVBoxLayout(this);
    principal->addWidget(topo);
    principal->addLayout(meio, 1);
    principal->addWidget(base);

    connect(btnRecalcular, &QPushButton::clicked, this, &TFrmNFSeEmissaoConferencia::btnRecalcularClick);
    connect(btnRestaurar, &QPushButton::clicked, this, &TFrmNFSeEmissaoConferencia::btnRestaurarClick);
    connect(btnConsultarMunicipio, &QPushButton::clicked, this, &TFrmNFSeEmissaoConferencia::btnConsultarMunicipioClick);
    connect(btnPrevia, &QPushButton::clicked, this, &TFrmNFSeEmissaoConferencia::btnPreviaClick);
    connect(btnTransmitir, &QPushButton::clicked, this, &TFrmNFSeEmissaoConferencia::btnTransmitirClick);
    connect(btnCancelar, &QPushButton::clicked, this, &QDialog::reject);

    FCarregando = false;
    // Called directly, because AtualizarVisibilidade returns at once while there is no suggestion.
    OrganizarPaineis();
}

// ---- reading the screen ----

std::string TFrmNFSeEmissaoConferencia::Legenda(QWidget* controle) const {
    const auto it = FPorControle.find(controle);
    return it == FPorControle.end() ? std::string() : it->second->Legenda->text().toStdString();
}

bool TFrmNFSeEmissaoConferencia::Alterado(const QWidget* controle) const {
    const auto it = FPorControle.find(controle);
    return it != FPorControle.end() && it->second->AlteradoPeloUsuario;
}

bool TFrmNFSeEmissaoConferencia::PainelVisivel(QWidget* controle) const {
    const auto it = FPorControle.find(controle);
    // isHidden() tells whether the panel itself was hidden. isVisible() would also be false while
    // the dialog is not on screen, and the first calculation runs before it is shown.
    return it != FPorControle.end() && !it->second->Painel->isHidden();
}

Currency TFrmNFSeEmissaoConferencia::LerValor(QLineEdit* edit) {
    // On invalid text the focus goes to the field and the exception carries its caption and text.
    // LerDecisoes, and the calculation or transmission that called it, stops at the first such
    // field.
    Currency v;
    if (!LerValorConferencia(edit->text().toStdString(), v)) {
        FocarSePossivel(edit);
        throw std::runtime_error(
            fmt::format("Valor invalido em \"{}\": {}", Legenda(edit), edit->text().toStdString()));
    }
    return v;
}

int TFrmNFSeEmissaoConferencia::LerInteiro(QLineEdit* edit) {
    const std::string t = Trim(edit->text().toStdString());
    // Empty counts as zero, the mirror of DefinirInteiro, which shows zero as empty.
    if (t.empty()) return 0;
    int v = 0;
    // from_chars would take a leading minus, so "-5" is refused by comparing the text with its
    // digits. 9999999999 has digits only but exceeds an int, and is refused through r.ec.
    const bool digitos = DigitsOnly(t) == t;
    const auto r = std::from_chars(t.data(), t.data() + t.size(), v);
    if (!digitos || r.ec != std::errc() || r.ptr != t.data() + t.size()) {
        FocarSePossivel(edit);
        throw std::runtime_error(
            fmt::format("Informe somente digitos em \"{}\": {}", Legenda(edit), edit->text().toStdString()));
    }
    return v;
}

int TFrmNFSeEmissaoConferencia::LerCodigo(QComboBox* combo) {
    // Reads the shown text, which covers a typed code as well as a chosen item. With nothing
    // selected the text is empty, gives -1 and ends in the exception. A typed code is not compared
    // with the items.
    const int codigo = NumeroInicial(combo->currentText().toStdString());
    if (codigo < 0) {
        FocarSePossivel(combo);
        throw std::runtime_error(fmt::format("Escolha uma opcao valida em \"{}\".", Legenda(combo)));
    }
    return codigo;
}

TNFSeNotaDecisoes TFrmNFSeEmissaoConferencia::LerDecisoes() {
    // Suggested fields enter the result only when the user changed them. The others stay as Nova()
    // gives them, so a value the program suggested does not come back as a decision and may change
    // with the next calculation.
    TNFSeNotaDecisoes d = TNFSeNotaDecisoes::Nova();
    const auto alterado = [this](QWidget* w) { return Alterado(w); };

    if (alterado(edtMunPrestacao)) d.CodigoMunicipioPrestacao = LerInteiro(edtMunPrestacao);
    if (alterado(cmbExigibilidade)) d.ExigibilidadeISS = LerCodigo(cmbExigibilidade);
    if (alterado(edtAliquota)) {
        // The flag tells a rate of zero typed by the user from no decision at all; the other
        // Tem... members set here do the same.
        d.TemAliquotaISS = true;
        d.AliquotaISS = LerValor(edtAliquota);
    }
    if (alterado(cmbISSRetido)) d.ISSRetido = LerCodigo(cmbISSRetido);
    if (alterado(cmbResponsavel)) d.ResponsavelRetencao = LerCodigo(cmbResponsavel);
    if (alterado(edtDeducoes)) {
        d.TemValorDeducoes = true;
        d.ValorDeducoes = LerValor(edtDeducoes);
    }
    // Panels that depend on the exigibility are read only while shown, though their text stays in
    // the widget. A process number typed under code 5 is not sent after the user picks 1, and
    // counts again if 5 is chosen once more.
    if (PainelVisivel(cmbImunidade) && alterado(cmbImunidade)) d.TipoImunidade = LerCodigo(cmbImunidade);
    if (PainelVisivel(edtProcesso)) d.NumProcessoSuspensao = Trim(edtProcesso->text().toStdString());
    if (PainelVisivel(edtNBM) && alterado(edtNBM)) {
        d.TemNumBeneficio = true;
        d.NumBeneficio = Trim(edtNBM->text().toStdString());
    }
    if (PainelVisivel(edtRedPerc) && alterado(edtRedPerc)) {
        d.TemBMReducaoBCPercentual = true;
        d.BMReducaoBCPercentual = LerValor(edtRedPerc);
    }
    // A free field has no change mark, so text in it is what makes the decision. An empty one must
    // not become a reduction of zero.
    if (PainelVisivel(edtRedValor) && !Trim(edtRedValor->text().toStdString()).empty()) {
        d.TemBMReducaoBCValor = true;
        d.BMReducaoBCValor = LerValor(edtRedValor);
    }
    const std::pair<TNFSeRetencaoFederal, QLineEdit*> federais[] = {
        {TNFSeRetencaoFederal::rfIRRF, edtRetIR},     {TNFSeRetencaoFederal::rfCSLL, edtRetCSLL},
        {TNFSeRetencaoFederal::rfPIS, edtRetPIS},     {TNFSeRetencaoFederal::rfCOFINS, edtRetCOFINS},
        {TNFSeRetencaoFederal::rfINSS, edtRetINSS}};
    for (const auto& [tipo, edit] : federais)
        if (alterado(edit)) d.DefinirRetencao(tipo, LerValor(edit));
    d.OutrasRetencoes = LerValor(edtOutrasRet);

    // Group 4 is the foreign-trade box. While it is hidden its fields, apart from the country
    // below, are not read, so a leftover invalid amount there cannot stop a domestic note.
    const bool comExt = !FGrupos[4].Caixa->isHidden();
    if (comExt) {
        if (alterado(edtPais)) d.PaisResultado = LerInteiro(edtPais);
        if (alterado(cmbMoeda)) d.ComExtMoeda = LerCodigo(cmbMoeda);
        if (alterado(cmbModo)) d.ComExtModo = LerCodigo(cmbModo);
        if (alterado(cmbVinculo)) d.ComExtVinculo = LerCodigo(cmbVinculo);
        if (alterado(cmbMovBens)) d.ComExtMovBens = LerCodigo(cmbMovBens);
        if (alterado(cmbMecPrest)) d.ComExtMecPrestador = LerCodigo(cmbMecPrest);
        if (alterado(edtMecToma)) d.ComExtMecTomador = LerInteiro(edtMecToma);
        if (alterado(cmbMDIC)) d.ComExtMDIC = LerCodigo(cmbMDIC);
        d.ComExtValorMoeda = LerValor(edtValorMoeda);
        d.ComExtNumDI = Trim(edtNumDI->text().toStdString());
        d.ComExtNumRE = Trim(edtNumRE->text().toStdString());
    } else if (alterado(edtPais)) {
        d.PaisResultado = LerInteiro(edtPais);
    }

    // Group 5 is the event box. Its texts are free fields and are taken even when empty; an
    // unticked date leaves the member at its initial value.
    if (!FGrupos[5].Caixa->isHidden()) {
        const auto data = [](const QDateEdit* e) {
            const QDate q = e->date();
            return EncodeDate(q.year(), q.month(), q.day());
        };
        d.EventoNome = Trim(edtEvNome->text().toStdString());
        if (chkEvIni->isChecked()) d.EventoDtIni = data(dtpEvIni);
        if (chkEvFim->isChecked()) d.EventoDtFim = data(dtpEvFim);
        d.EventoId = Trim(edtEvId->text().toStdString());
        // The field accepts nine characters, room for a hyphen, and the digits alone go on:
        // "01310-100" becomes "01310100".
        d.EventoCEP = ApenasDigitos(edtEvCEP->text().toStdString());
        d.EventoLogradouro = Trim(edtEvLogradouro->text().toStdString());
        d.EventoNumero = Trim(edtEvNumero->text().toStdString());
        d.EventoComplemento = Trim(edtEvComplemento->text().toStdString());
        d.EventoBairro = Trim(edtEvBairro->text().toStdString());
    }
    return d;
}

// ---- calculation and filling ----

void TFrmNFSeEmissaoConferencia::Recalcular(bool AConsultarMunicipio) {
    // Runs on the user-interface thread, since it reads widgets. An invalid field throws here,
    // before the form's results have changed.
    const TNFSeNotaDecisoes decisoes = LerDecisoes();
    struct TCalculo {
        TNFSeSugestaoResultado Sugestao;
        TNFSeNota Nota;
        bool TemNota = false;
        std::string ErroNota;
        std::vector<std::string> Recusas;
    };
    // The suggestion's failure reaches the caller; the preview's is shown on the screen.
    const auto calcular = [conexao = FConnection, id = FIdOSCabecalho, decisoes, AConsultarMunicipio] {
        // This body runs away from the user-interface thread: it works on captured copies and
        // returns its findings in the struct, and must not touch members or widgets.
        TCalculo c;
        c.Sugestao = ServicosConferencia().SugerirParaOS(conexao, id, decisoes, AConsultarMunicipio);
        try {
            c.Nota = ServicosConferencia().PrepararPreview(conexao, id, decisoes);
            c.TemNota = true;
        } catch (const std::exception& e) {
            c.ErroNota = e.what();
        }
        // What the environment would refuse in this note, as the transmission's validation finds it.
        TNFSeConfigDB config;
        if (c.TemNota && LerConfiguracaoAtiva(conexao, config)) c.Recusas = ConferirRegrasRecepcao(config.Config, c.Nota);
        return c;
    };
    // The first calculation runs before the review shows: its busy box goes over the owner.
    QWidget* sobre = isVisible() ? this : parentWidget();
    // Asking the municipality goes to the national environment.
    TCalculo c = AConsultarMunicipio
                     ? ExecutarEmFundo(sobre, "Consultando o municipio no Sistema Nacional NFS-e...", calcular)
                     : ExecutarNoBanco(sobre, "Calculando a NFS-e...", calcular);
    // The form's results are replaced only after the whole calculation has returned; if it throws,
    // the previous suggestion and note stay.
    FSugestao = std::move(c.Sugestao);
    // Refusals join the suggestion's errors before PreencherConferencia writes the alert list. The
    // empty key means that no field is marked for them.
    for (const std::string& recusa : c.Recusas) FSugestao.AdicionarAlerta(TNFSeAlertaNivel::anErro, "", recusa);
    FTemSugestao = true;
    FNota = std::move(c.Nota);
    FTemNota = c.TemNota;
    FErroNota = std::move(c.ErroNota);
    PreencherConferencia();
    // The change marks of single fields are kept, so later calculations still use the user's
    // values. Only the form-wide flag is cleared, as totals and alerts now match the screen; the
    // status comes last because it depends on that flag.
    FAlteradoDesdeCalculo = false;
    AtualizarStatusTransmissao();
}

// Turns the origin key of a suggested value into the words shown under the field. A rule is named
// with its number when the suggestion holds one above zero, as in "regra de ISS #12". An unknown
// key is shown as it is, an empty one as a dash.
std::string TFrmNFSeEmissaoConferencia::TextoOrigem(const std::string& origem) const {
    if (origem == "regra_iss")
        return FSugestao.TemRegraISS && FSugestao.RegraISS.IdNFSeRegraISS > 0
                   ? fmt::format("regra de ISS #{}", FSugestao.RegraISS.IdNFSeRegraISS)
                   : "regra de ISS";
    if (origem == "regra_retencao")
        return FSugestao.TemRegraRetencao && FSugestao.RegraRetencao.IdNFSeRegraRetencoes > 0
                   ? fmt::format("regra de retencao #{}", FSugestao.RegraRetencao.IdNFSeRegraRetencoes)
                   : "regra de retencao";
    if (origem == "municipio") return "municipio (Sistema Nacional)";
    if (origem == "servico") return "cadastro do servico";
    if (origem == "config") return "configuracao fiscal";
    if (origem == "cliente") return "cadastro do tomador";
    if (origem == "empresa") return "municipio do emitente";
    if (origem == "tabela_oficial") return "tabela oficial IBS/CBS";
    if (origem == "padrao") return "padrao";
    if (origem == "informado") return "informado";
    if (origem.empty()) return "-";
    return origem;
}

// Last step of the Definir... methods: stores origin and suggestion for the label, and opens or
// locks the control. `sugerido` is the suggestion as it would be shown and not the control's
// present text, so that the label can give it beside a value the user typed.
template <typename T>
void TFrmNFSeEmissaoConferencia::RegistrarCampoSugerido(QWidget* controle, const TNFSeCampoSugerido<T>& campo,
                                                        const std::string& sugerido) {
    FOrigens[controle] = TextoOrigem(campo.Origem);
    FSugeridos[controle] = sugerido;
    controle->setEnabled(campo.Editavel);
    if (!campo.Descricao.empty()) controle->setToolTip(Q(campo.Descricao));
    AtualizarRotuloOrigem(controle);
}

void TFrmNFSeEmissaoConferencia::DefinirTexto(QLineEdit* edit, const std::string& texto, const TNFSeCampoTexto& campo) {
    // A changed field keeps the user's text, while the new suggestion is still recorded for its
    // label.
    if (!Alterado(edit)) edit->setText(Q(texto));
    RegistrarCampoSugerido(edit, campo, texto);
}

void TFrmNFSeEmissaoConferencia::DefinirValor(QLineEdit* edit, const TNFSeCampoValor& campo, bool zeroVazio) {
    // With zeroVazio a zero leaves the field empty, as for the base reduction; without it the zero
    // is formatted like other amounts.
    const std::string texto =
        zeroVazio && campo.Valor == Currency() ? std::string() : FormatarValor(campo.Valor);
    if (!Alterado(edit)) edit->setText(Q(texto));
    RegistrarCampoSugerido(edit, campo, texto);
}

void TFrmNFSeEmissaoConferencia::DefinirInteiro(QLineEdit* edit, const TNFSeCampoInteiro& campo) {
    // Zero stands for no code and is shown as an empty field.
    const std::string texto = campo.Valor == 0 ? std::string() : std::to_string(campo.Valor);
    if (!Alterado(edit)) edit->setText(Q(texto));
    RegistrarCampoSugerido(edit, campo, texto);
}

void TFrmNFSeEmissaoConferencia::DefinirLista(QComboBox* combo, const TNFSeCampoInteiro& campo) {
    // A listed code selects its item. An unlisted one shows as the bare number in an editable
    // list, say 999, and leaves a fixed list blank with an empty suggestion.
    const int indice = IndiceDoCodigo(combo, campo.Valor);
    std::string texto;
    if (indice >= 0)
        texto = combo->itemText(indice).toStdString();
    else if (combo->isEditable())
        texto = std::to_string(campo.Valor);
    // A field the user changed keeps the user's choice or typed text.
    if (!Alterado(combo)) {
        combo->setCurrentIndex(indice);
        // Set after the index, since moving an editable list to no selection clears its text.
        if (indice < 0 && combo->isEditable()) combo->setEditText(Q(texto));
    }
    RegistrarCampoSugerido(combo, campo, texto);
}

void TFrmNFSeEmissaoConferencia::PreencherConferencia() {
    // The calls below raise the same signals as the user's typing; while this is set the handlers
    // return at once and no field is marked as changed.
    FCarregando = true;
    const TNFSeSugestaoResultado& s = FSugestao;
    const auto valor = [](Currency v) { return FormatarValor(v); };

    lblTitulo->setText(Q(fmt::format("NFS-e da OS {} - {}", FNumeroOS, s.TomadorNome)));

    std::string tomador = fmt::format("Tomador: {} - {} ({})", s.TomadorNome,
                                      s.TomadorDocumento.empty() ? "(sem CPF/CNPJ)" : s.TomadorDocumento,
                                      NomeTipoTomador(s.TomadorTipo.Valor));
    if (s.TomadorExterior) tomador += fmt::format(" - pais {}", s.TomadorCodigoPais);
    tomador += s.TomadorInscricaoMunicipal.Valor.empty() ? std::string(" - IM do tomador nao vai na DPS")
                                                           : " - IM na DPS: " + s.TomadorInscricaoMunicipal.Valor;
    const std::string servico =
        fmt::format("Servico: item {} (cTribNac {})   CNAE {}   Cod. trib. municipal {}   Cod. servico {}",
                    s.ItemLC116.Valor, s.CodigoTributacaoNacional, s.CodigoCNAE.Valor,
                    s.CodigoTributacaoMunicipio.Valor, s.CodigoServico.Valor);
    std::string nota;
    if (FTemNota) {
        // The approximate taxes the note will state, as its regime takes them: the ME/EPP's Simples
        // rate, the catalogue's percentages, or the MEI's "not informed"; what is missing says where.
        const TTributosAproximados& a = FNota.Servico.TributosAproximados;
        const bool mei = FNota.RegimeEspecialTributacao == 5;
        const bool meepp = !mei && FNota.OptanteSimplesNacional;
        // The order of the branches matters. For an ME/EPP an effective rate above zero comes
        // before the percentages, which are used when it is missing. A MEI that has percentages
        // shows them too. The two FALTAM texts differ in where the user can supply the figure.
        std::string aproximados;
        if (meepp && FNota.AliquotaEfetivaSN > Currency())
            aproximados = fmt::format("Simples Nacional {}% (aliquota efetiva)", FormatarTaxa(FNota.AliquotaEfetivaSN));
        else if (a.Informados())
            aproximados = fmt::format("federais {}%, estaduais {}%, municipais {}%", FormatarTaxa(a.Federal),
                                      FormatarTaxa(a.Estadual), FormatarTaxa(a.Municipal));
        else if (mei)
            aproximados = "nao informados (MEI)";
        else if (meepp)
            aproximados = "FALTAM - digite a aliquota efetiva do Simples (Configuracoes de emissao > Reforma "
                          "Tributaria (IBS/CBS) e Simples...) ou os percentuais no Catalogo fiscal de servicos";
        else
            aproximados = "FALTAM - digite os percentuais do servico no Catalogo fiscal de servicos";
        nota = fmt::format("RPS previsto: {}/{}   Competencia: {}   Tributos aproximados: {}", FNota.SerieRPS,
                           FNota.NumeroRPS, TextoCompetencia(FNota.Competencia), aproximados);
        mmoDescricaoServico->setPlainText(Q(TextoNaTela(FNota.Servico.Discriminacao)));
    } else {
        nota = "Previa da nota indisponivel: " + FErroNota;
        // The description from an earlier preview must not stay beside the message that there is
        // none.
        mmoDescricaoServico->clear();
    }
    lblResumo->setText(Linhas(tomador + "\r\n" + servico + "\r\n" + nota));

    edtValorServicos->setText(Q(valor(s.ValorServicos)));
    edtDesconto->setText(Q(valor(s.DescontoIncondicionado)));
    DefinirValor(edtDeducoes, s.ValorDeducoes, false);

    // The withholdings as the NFS-e states them: the withheld PIS, COFINS and CSLL together (vRetCSLL).
    using RF = TNFSeRetencaoFederal;
    const TNFSeValoresRetencao& ret = s.Tributacao.Retencoes;
    // PIS 6.50, COFINS 30.00 and CSLL 10.00 are stated as 46.50; with IRRF 15.00, no CP and a
    // withheld ISS of 50.00 the total is 111.50. An ISS that is not withheld counts as zero, and a
    // total of zero leaves the line out.
    const Currency contribuicoes = ret[RF::rfPIS] + ret[RF::rfCOFINS] + ret[RF::rfCSLL];
    const Currency issRetido = s.Tributacao.ISSRetido ? s.ValorISS : Currency();
    const Currency totalRetido = contribuicoes + ret[RF::rfIRRF] + ret[RF::rfINSS] + issRetido;
    const std::string retencoes =
        totalRetido > Currency()
            ? fmt::format("\r\nRetencoes na NFS-e: PIS/COFINS/CSLL R$ {}   IRRF R$ {}   CP R$ {}   ISS R$ {}   "
                          "Total R$ {}",
                          valor(contribuicoes), valor(ret[RF::rfIRRF]), valor(ret[RF::rfINSS]), valor(issRetido),
                          valor(totalRetido))
            : std::string();
    lblInfoTotais->setText(Linhas(
        fmt::format("Base de calculo: R$ {}       ISS: R$ {}       Valor liquido: R$ {}", valor(s.BaseCalculo),
                    valor(s.ValorISS), valor(s.ValorLiquido)) +
        retencoes + "\r\n" +
        (s.AliquotaEnviadaNaDPS ? std::string("Aliquota enviada na DPS (pAliq): sim (Simples Nacional com ISS retido).")
                                : std::string("Aliquota nao vai na DPS: o Sistema Nacional aplica a do municipio "
                                              "(o ISS acima e' uma estimativa)."))));

    DefinirValor(edtAliquota, s.AliquotaISS, false);
    DefinirLista(cmbISSRetido, s.ISSRetido);
    // Remembered because AtualizarVisibilidade combines it with the ISS choice when that changes,
    // without a new suggestion.
    FResponsavelEditavel = s.ResponsavelRetencao.Editavel;
    // The list has items for 1 and 2 only. For another value DefinirLista would leave it blank;
    // the first item is shown instead, so there is a valid choice once the user sets the ISS as
    // withheld. It becomes a decision only if the user changes it.
    if (s.ResponsavelRetencao.Valor == 1 || s.ResponsavelRetencao.Valor == 2) {
        DefinirLista(cmbResponsavel, s.ResponsavelRetencao);
    } else {
        if (!Alterado(cmbResponsavel)) cmbResponsavel->setCurrentIndex(0);
        RegistrarCampoSugerido(cmbResponsavel, s.ResponsavelRetencao, cmbResponsavel->itemText(0).toStdString());
    }
    DefinirLista(cmbExigibilidade, s.ExigibilidadeISS);
    DefinirInteiro(edtMunPrestacao, s.CodigoMunicipioPrestacao);

    {
        // One paragraph from two sources: the place of incidence, then the municipality's
        // published data. The status sets wording and colour: green for a published rate, red when
        // none is published for the service, orange for a failed query, grey when there is nothing
        // cached. The query time is given only for a cached answer.
        std::string texto = s.MunicipioIncidencia < 1
                                ? std::string("Municipio de incidencia nao apurado (sem servico, configuracao ou "
                                              "certificado).")
                                : fmt::format("ISS incide no municipio {} ({}).", s.MunicipioIncidencia,
                                              s.MotivoIncidencia);
        const TNFSeParamMunConsulta& p = s.ParametroMunicipal;
        QColor cor = Cinza();
        if (p.Status == "ok") {
            texto += fmt::format(" Parametrizacao municipal: aliquota publicada {}%", valor(p.Aliquota));
            if (p.DtIniVigencia > 0) texto += " desde " + TextoData(p.DtIniVigencia);
            if (p.DtFimVigencia > 0) texto += " ate " + TextoData(p.DtFimVigencia);
            if (p.Cache && p.ConsultadoEm > 0)
                texto += fmt::format(" (consulta de {})", TextoDataHora(p.ConsultadoEm));
            texto += ".";
            cor = kVerde;
        } else if (p.Status == "sem_aliquota") {
            texto += " Parametrizacao municipal: o municipio NAO publicou aliquota para este servico - a transmissao "
                     "deve ser rejeitada (E0312).";
            cor = kVermelho;
        } else if (p.Status == "erro") {
            texto += " Parametrizacao municipal: erro na consulta - " + p.Mensagem;
            cor = kLaranja;
        } else {
            texto += " Parametrizacao municipal: sem dado em cache - use \"Consultar municipio (ADN)\".";
        }
        TextoColorido(lblInfoIncidencia, texto, cor, false);
    }

    DefinirLista(cmbImunidade, s.TipoImunidade);
    DefinirTexto(edtNBM, s.NumBeneficio.Valor, s.NumBeneficio);
    DefinirValor(edtRedPerc, s.BMReducaoBCPercentual, true);

    DefinirValor(edtRetPIS, s.Retencao(TNFSeRetencaoFederal::rfPIS), false);
    DefinirValor(edtRetCOFINS, s.Retencao(TNFSeRetencaoFederal::rfCOFINS), false);
    DefinirValor(edtRetCSLL, s.Retencao(TNFSeRetencaoFederal::rfCSLL), false);
    DefinirValor(edtRetIR, s.Retencao(TNFSeRetencaoFederal::rfIRRF), false);
    DefinirValor(edtRetINSS, s.Retencao(TNFSeRetencaoFederal::rfINSS), false);
    // Registered by hand because the screen shows a placeholder for an empty CST, while the empty
    // value itself is recorded as the suggestion.
    edtCST->setText(Q(s.CSTPisCofins.Valor.empty() ? std::string("(sem grupo piscofins)") : s.CSTPisCofins.Valor));
    FOrigens[edtCST] = TextoOrigem(s.CSTPisCofins.Origem);
    FSugeridos[edtCST] = s.CSTPisCofins.Valor;
    if (!s.CSTPisCofins.Descricao.empty()) edtCST->setToolTip(Q(s.CSTPisCofins.Descricao));
    AtualizarRotuloOrigem(edtCST);

    DefinirInteiro(edtPais, s.PaisResultado);
    DefinirLista(cmbMoeda, s.ComExtMoeda);
    DefinirLista(cmbModo, s.ComExtModo);
    DefinirLista(cmbVinculo, s.ComExtVinculo);
    DefinirLista(cmbMovBens, s.ComExtMovBens);
    DefinirLista(cmbMecPrest, s.ComExtMecPrestador);
    {
        // The suggestion holds this code as a number and the field shows two digits, so 2 becomes
        // "02". DefinirInteiro would show zero as empty, and here zero is the code "00".
        TNFSeCampoTexto mec;
        mec.Definir(fmt::format("{:02}", s.ComExtMecTomador.Valor), s.ComExtMecTomador.Origem,
                    s.ComExtMecTomador.Editavel, s.ComExtMecTomador.Descricao);
        DefinirTexto(edtMecToma, mec.Valor, mec);
    }
    DefinirLista(cmbMDIC, s.ComExtMDIC);

    lblInfoIBSCBS->setText(Q(fmt::format("NBS {}     CST {}     cClassTrib {}     cIndOp {}     (origem: {})",
                                         OuTraco(s.IBSCBSNBS.Valor), OuTraco(s.IBSCBSCST.Valor),
                                         OuTraco(s.IBSCBSClassTrib.Valor), OuTraco(s.IBSCBSIndOp.Valor),
                                         TextoOrigem(s.IBSCBSClassTrib.Origem))));

    // A fixed origin text comes back once the error marked on it is gone.
    for (const auto& c : FCampos)
        if (c->Origem && !c->OrigemFixa.isEmpty()) TextoColorido(c->Origem, c->OrigemFixa.toStdString(), Cinza(), true);

    MostrarAlertas();
    // Comes after the labels have been filled, because it writes over their origin text.
    MarcarCamposComErro();
    FCarregando = false;
    AtualizarVisibilidade();
}

void TFrmNFSeEmissaoConferencia::AtualizarRotuloOrigem(QWidget* controle) {
    const auto it = FPorControle.find(controle);
    if (it == FPorControle.end() || !it->second->Origem) return;
    QLabel* rotulo = it->second->Origem;
    if (it->second->AlteradoPeloUsuario) {
        // The suggestion stays readable beside the user's value. Typing it back does not clear the
        // mark; btnRestaurarClick does.
        const std::string& sugerido = FSugeridos[controle];
        TextoColorido(rotulo,
                      fmt::format("alterado por voce - sugestao: {} ({})", sugerido.empty() ? "(vazio)" : sugerido,
                                  FOrigens[controle]),
                      kAzulAlterado, true);
    } else {
        TextoColorido(rotulo, "origem: " + FOrigens[controle], Cinza(), true);
    }
}

// ---- change tracking ----

void TFrmNFSeEmissaoConferencia::CampoSugeridoAlterado(QWidget* controle) {
    if (FCarregando) return;
    const auto it = FPorControle.find(controle);
    if (it == FPorControle.end()) return;
    it->second->AlteradoPeloUsuario = true;
    AtualizarRotuloOrigem(controle);
    FAlteradoDesdeCalculo = true;
    // These three decide which panels are shown or enabled, so the screen follows them at once and
    // does not wait for a calculation.
    if (controle == cmbExigibilidade || controle == cmbISSRetido || controle == edtNBM) AtualizarVisibilidade();
    AtualizarStatusTransmissao();
}

void TFrmNFSeEmissaoConferencia::CampoLivreAlterado() {
    if (FCarregando) return;
    // Makes the status ask for a new calculation and leaves the transmit button enabled; the field
    // itself needs no mark.
    FAlteradoDesdeCalculo = true;
    AtualizarStatusTransmissao();
}

// ---- visibility, layout, alerts, status ----

void TFrmNFSeEmissaoConferencia::AtualizarVisibilidade() {
    if (!FTemSugestao) return;
    const int e = NumeroInicial(cmbExigibilidade->currentText().toStdString());
    const auto painel = [this](QWidget* controle) { return FPorControle.at(controle)->Painel; };

    // Code 4 opens the immunity type, 5 and 6 the process number, 0, 2 and 7 the municipal
    // benefit. A filled nBM keeps its panel open under other codes too, and the reduction fields
    // go with it except under code 2. With code 1 and an empty nBM the whole box disappears; with
    // nothing chosen, e is -1 and matches none of these.
    const bool imunidade = e == 4;
    const bool processo = e == 5 || e == 6;
    const bool beneficio = e == 0 || e == 2 || e == 7 || !Trim(edtNBM->text().toStdString()).empty();
    const bool reducao = beneficio && e != 2;
    painel(cmbImunidade)->setHidden(!imunidade);
    painel(edtProcesso)->setHidden(!processo);
    painel(edtNBM)->setHidden(!beneficio);
    painel(edtRedPerc)->setHidden(!reducao);
    painel(edtRedValor)->setHidden(!reducao);
    FGrupos[2].Caixa->setHidden(!(imunidade || processo || beneficio));
    // Either reason is enough: the suggestion found a customer abroad, or code 3 is chosen on the
    // screen, which takes effect before the next calculation.
    FGrupos[4].Caixa->setHidden(!(FSugestao.TomadorExterior || e == 3));
    FGrupos[5].Caixa->setHidden(!FSugestao.ExigeEvento);
    // RegistrarCampoSugerido enabled this list by editability alone; it is narrowed here, as who
    // withholds matters only when the ISS is withheld (1).
    cmbResponsavel->setEnabled(FResponsavelEditavel &&
                               NumeroInicial(cmbISSRetido->currentText().toStdString()) == 1);
    OrganizarPaineis();
}

void TFrmNFSeEmissaoConferencia::OrganizarPaineis() {
    // Measures the panels, asks CalcularLayoutPaineis for rectangles and applies them. `grupos`
    // follows the order of FGrupos and its Campos, so the same indexes address widgets, measures
    // and result.
    std::vector<TGrupoLayout> grupos;
    for (const TGrupo& g : FGrupos) {
        TGrupoLayout gl;
        gl.Visivel = !g.Caixa->isHidden();
        for (const TCampo* c : g.Campos) {
            // A panel is as wide as its caption, its fixed hint and the longest item of its list.
            const auto* lista = qobject_cast<const QComboBox*>(c->Controle);
            int minima = lista && !lista->isEditable() ? lista->minimumSizeHint().width() : 0;
            minima = std::max(minima, c->Legenda->sizeHint().width());
            // The fixed hint's own width, also while an error takes its place (the error keeps its tooltip).
            if (c->Origem && !c->OrigemFixa.isEmpty())
                minima = std::max(minima, c->Origem->fontMetrics().horizontalAdvance(c->OrigemFixa) +
                                              2 * c->Origem->margin());
            gl.Paineis.push_back(TPainelLayout{c->Largura, c->Painel->height(), !c->Painel->isHidden(), minima});
        }
        grupos.push_back(std::move(gl));
    }
    // The content widget scrolls inside the viewport, so its own top is not shifted by the scroll.
    const TResultadoLayout r = CalcularLayoutPaineis(grupos, sbxCampos->viewport()->width(), 6);
    pnlConteudo->setUpdatesEnabled(false);
    for (std::size_t i = 0; i < FGrupos.size(); ++i) {
        // Hidden groups and panels have blank rectangles in the result and keep their old
        // geometry.
        if (!grupos[i].Visivel) continue;
        const TRetangulo& rg = r.Grupos[i];
        FGrupos[i].Caixa->setGeometry(rg.X, rg.Y, rg.W, rg.H);
        for (std::size_t j = 0; j < FGrupos[i].Campos.size(); ++j) {
            if (!grupos[i].Paineis[j].Visivel) continue;
            const TRetangulo& rp = r.Paineis[i][j];
            FGrupos[i].Campos[j]->Painel->setGeometry(rp.X, rp.Y, rp.W, rp.H);
        }
    }
    // Same minimum as in CalcularLayoutPaineis: a viewport of 1000 gives groups of 984 and a
    // content width of 1000, one of 400 gives 560 and 576. The two formulas must change together,
    // or groups would be cut or leave an empty strip.
    pnlConteudo->resize(std::max(560, sbxCampos->viewport()->width() - 16) + 16, r.AlturaTotal);
    pnlConteudo->setUpdatesEnabled(true);
}

// Links the field keys of the alerts to their controls. NomeDoCampo takes the caption from it and
// MarcarCamposComErro the label to mark, so a key added here serves both. A key without an entry
// gives null.
QWidget* TFrmNFSeEmissaoConferencia::ControleDoCampo(const std::string& chave) const {
    const std::pair<const char*, QWidget*> mapa[] = {
        {"valor_deducoes", edtDeducoes},   {"aliq_iss", edtAliquota},
        {"iss_retido", cmbISSRetido},      {"iss_resp_retencao", cmbResponsavel},
        {"exigibilidade_iss", cmbExigibilidade}, {"cod_mun_prestacao", edtMunPrestacao},
        {"tipo_imunidade", cmbImunidade},  {"num_beneficio", edtNBM},
        {"bm_red_bc_perc", edtRedPerc},    {"valor_pis", edtRetPIS},
        {"valor_cofins", edtRetCOFINS},    {"valor_csll", edtRetCSLL},
        {"valor_ir", edtRetIR},            {"valor_inss", edtRetINSS},
        {"pais_resultado", edtPais},       {"comext_valor_moeda", edtValorMoeda},
        {"evento_nome", edtEvNome},        {"valor_servicos", edtValorServicos}};
    for (const auto& [k, w] : mapa)
        if (chave == k) return w;
    return nullptr;
}

std::string TFrmNFSeEmissaoConferencia::NomeDoCampo(const std::string& chave) const {
    if (chave.empty()) return "";
    if (QWidget* w = ControleDoCampo(chave)) return Legenda(w);
    // Keys without a control get a fixed name, some by prefix: one starting with "cliente_"
    // becomes "Tomador". A key that matches nothing is shown as it is, so the alert still says
    // what it concerns.
    if (chave == "servico_id") return "Servico";
    if (StartsWithNoCase(chave, "cliente_")) return "Tomador";
    if (chave == "tomador_im") return "IM do tomador";
    if (chave == "item_lc116") return "Item LC 116";
    if (chave == "cod_tribut_mun") return "Cod. trib. municipal";
    if (StartsWithNoCase(chave, "ibscbs")) return "IBS/CBS";
    return chave;
}

void TFrmNFSeEmissaoConferencia::MostrarAlertas() {
    reAlertas->setUpdatesEnabled(false);
    reAlertas->clear();
    QTextCursor c(reAlertas->document());
    const auto escrever = [&c](const std::string& texto, const QColor* cor, bool negrito) {
        // A fresh format for each piece keeps the colour of a level's prefix from running into the
        // message after it.
        QTextCharFormat f;
        if (cor) f.setForeground(*cor);
        f.setFontWeight(negrito ? QFont::Bold : QFont::Normal);
        c.insertText(Q(texto), f);
    };
    if (FSugestao.PodeTransmitir)
        escrever("Sem erros: a NFS-e pode ser transmitida. Confira os campos.", &kVerde, true);
    else
        escrever("A NFS-e NAO pode ser transmitida enquanto houver erro:", &kVermelho, true);
    c.insertBlock();
    c.insertBlock();
    const std::pair<TNFSeAlertaNivel, std::pair<const char*, const QColor*>> niveis[] = {
        {TNFSeAlertaNivel::anErro, {"ERRO - ", &kVermelho}},
        {TNFSeAlertaNivel::anAviso, {"AVISO - ", &kLaranja}},
        {TNFSeAlertaNivel::anInfo, {"INFO - ", &kAzulInfo}}};
    // The alerts are gone through once per level, so errors come first, then warnings, then
    // information, and within a level the suggestion's order is kept. An alert without a field is
    // written without name and colon.
    for (const auto& [nivel, estilo] : niveis)
        for (const TNFSeSugestaoAlerta& a : FSugestao.Alertas) {
            if (a.Nivel != nivel) continue;
            escrever(estilo.first, estilo.second, false);
            const std::string nome = NomeDoCampo(a.Campo);
            escrever((nome.empty() ? std::string() : nome + ": ") + a.Mensagem, nullptr, false);
            c.insertBlock();
            c.insertBlock();
        }
    reAlertas->moveCursor(QTextCursor::Start);
    reAlertas->ensureCursorVisible();
    reAlertas->setUpdatesEnabled(true);
}

void TFrmNFSeEmissaoConferencia::MarcarCamposComErro() {
    for (const TNFSeSugestaoAlerta& a : FSugestao.Alertas) {
        // Warnings stay in the alert list and do not replace an origin text. With two errors on
        // one field the label keeps the later one, while the list has both. The next calculation
        // rewrites the labels, so a mark does not outlive its error.
        if (a.Nivel != TNFSeAlertaNivel::anErro) continue;
        QWidget* w = ControleDoCampo(a.Campo);
        if (!w) continue;
        const auto it = FPorControle.find(w);
        if (it == FPorControle.end() || !it->second->Origem) continue;
        it->second->Origem->setText(Q("erro: " + a.Mensagem));
        it->second->Origem->setToolTip(Q(a.Mensagem));
        Colorir(it->second->Origem, kVermelho);
    }
}

void TFrmNFSeEmissaoConferencia::AtualizarStatusTransmissao() {
    // After a change the button is enabled even if the last calculation found errors, because the
    // change may have removed them; btnTransmitirClick calculates again and stops if it did not.
    btnTransmitir->setEnabled(FTemSugestao && (FSugestao.PodeTransmitir || FAlteradoDesdeCalculo));
    // A pending change comes first: until it is calculated, neither "ready" nor the error count
    // describes what is on the screen.
    if (FAlteradoDesdeCalculo)
        TextoColorido(lblStatus, "Campos alterados: clique em Recalcular para atualizar totais e alertas.",
                      kAzulAlterado, true);
    else if (FSugestao.PodeTransmitir)
        TextoColorido(lblStatus, "Pronta para transmitir.", kVerde, true);
    else
        TextoColorido(lblStatus,
                      fmt::format("{} erro(s) impedem a transmissao - veja os alertas.", FSugestao.Erros().size()),
                      kVermelho, true);
}

void TFrmNFSeEmissaoConferencia::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Earlier layouts used a window not yet on screen, whose viewport could have another width.
    OrganizarPaineis();
}

bool TFrmNFSeEmissaoConferencia::eventFilter(QObject* objeto, QEvent* evento) {
    // The event is only watched and goes on to the base class.
    if (sbxCampos && objeto == sbxCampos->viewport() && evento->type() == QEvent::Resize) OrganizarPaineis();
    return QDialog::eventFilter(objeto, evento);
}

// ---- buttons ----

void TFrmNFSeEmissaoConferencia::btnRecalcularClick() {
    ExecutarTratado(this, [this] { Recalcular(false); });
}

void TFrmNFSeEmissaoConferencia::btnRestaurarClick() {
    ExecutarTratado(this, [this] {
        if (!PerguntarSimNao(this, "Descartar as alteracoes e voltar aos valores sugeridos?", TBotaoPadrao::Sim))
            return;
        // FOrigens has the suggested fields, so this takes the change mark off them; free fields
        // have none and keep their text. The marks must go before the calculation: LerDecisoes
        // then sends no change of a suggested field, and the Definir... methods write over the old
        // text.
        for (const auto& [controle, origem] : FOrigens) {
            (void)origem;
            if (auto it = FPorControle.find(controle); it != FPorControle.end()) it->second->AlteradoPeloUsuario = false;
        }
        Recalcular(false);
    });
}

void TFrmNFSeEmissaoConferencia::btnConsultarMunicipioClick() {
    ExecutarTratado(this, [this] { Recalcular(true); });
}

void TFrmNFSeEmissaoConferencia::btnPreviaClick() {
    TNFSeNota nota;
    // A failure to build the preview gets a message of its own, hence the separate try. The note
    // uses the fields as they are now and stays in a local variable, so the suggestion and alerts
    // on the screen do not change.
    try {
        const TNFSeNotaDecisoes decisoes = LerDecisoes();
        nota = ExecutarNoBanco(this, "Montando a previa da NFS-e...",
                               [conexao = FConnection, id = FIdOSCabecalho, decisoes] {
                                   return ServicosConferencia().PrepararPreview(conexao, id, decisoes);
                               });
    } catch (const std::exception& e) {
        MostrarErro(this, std::string("Nao foi possivel montar a previa da NFS-e: ") + e.what());
        return;
    }
    ExecutarTratado(this, [this, &nota] {
        auto previa = std::make_unique<TFrmNFSePreview>(this);
        previa->Preencher(FNumeroOS, nota);
        // Here the preview is for reading; transmission goes through btnTransmitirClick and its
        // checks.
        previa->BotaoEmitir()->setVisible(false);
        previa->BotaoCancelar()->setText(QStringLiteral("Fechar"));
        previa->exec();
    });
}

void TFrmNFSeEmissaoConferencia::btnTransmitirClick() {
    ExecutarTratado(this, [this] {
        // Calculated again because the button is also enabled with changes not yet calculated, and
        // the amounts in the question below come from FSugestao.
        Recalcular(false);
        if (!FSugestao.PodeTransmitir) {
            MostrarErro(this, "A NFS-e nao pode ser transmitida:\r\n\r\n" + FSugestao.MensagemErros());
            return;
        }
        // Read once: the same copy is validated and handed back to the caller.
        const TNFSeNotaDecisoes decisoes = LerDecisoes();
        // The background work fills these through references; they are read only after
        // ExecutarNoBanco has returned.
        TNFSeConfigDB config;
        bool temConfig = false, jaEmitida = false;
        int rpsReenviado = 0;
        const std::string problemas =
            ExecutarNoBanco(this, "Validando a NFS-e...", [conexao = FConnection, id = FIdOSCabecalho, &decisoes,
                                                           &config, &temConfig, &jaEmitida, &rpsReenviado] {
                // Another station may have issued the order while this review was open.
                TNFSeOSService ordens(*conexao);
                jaEmitida = ordens.PossuiNFSeAutorizada(id);
                // The checks stop early: an order already issued is not validated, and
                // configuration and pending RPS are not looked up when validation reports
                // problems.
                if (jaEmitida) return std::string();
                std::string p = ServicosConferencia().ValidarEmissao(conexao, id, decisoes);
                if (p.empty()) temConfig = LerConfiguracaoAtiva(conexao, config);
                if (p.empty()) rpsReenviado = ordens.RpsDaDpsAEnviarDeNovo(id);
                return p;
            });
        if (jaEmitida) {
            MostrarInformacao(this, FraseOSJaEmitida());
            // Nothing is left to review, so the dialog closes and Executar returns false.
            reject();
            return;
        }
        if (!problemas.empty()) {
            MostrarErro(this, "A NFS-e nao passou na validacao antes da transmissao:\r\n\r\n" + problemas);
            return;
        }
        // The question below names the environment, which comes from this configuration.
        if (!temConfig) {
            MostrarErro(this, "Configuracao fiscal ativa nao encontrada (ambiente de emissao desconhecido): a NFS-e "
                              "nao pode ser transmitida.");
            return;
        }
        const std::string ambiente = TextoAmbienteNFSe(config.Config.Ambiente);
        std::string pergunta = fmt::format(
            "Transmitir a NFS-e da OS {} ao Sistema Nacional?\r\n\r\nAmbiente: {}\r\nValor dos servicos: R$ {}   ISS: "
            "R$ {}   Liquido: R$ {}",
            FNumeroOS, ambiente, FormatarValor(FSugestao.ValorServicos),
            FormatarValor(FSugestao.ValorISS), FormatarValor(FSugestao.ValorLiquido));
        // Above zero, a DPS sent earlier is still unresolved, and the user must know before
        // confirming that changes made in this review do not apply to it.
        if (rpsReenviado > 0)
            pergunta += fmt::format(
                "\r\n\r\nA DPS desta OS (RPS {}) ja foi enviada ao ambiente nacional sem resposta certa. O programa "
                "confere com o ambiente antes de enviar: se a NFS-e ja existe, ela e registrada; se nao, vai de novo "
                "essa mesma DPS, com os valores e a tributacao de quando foi enviada. O que foi mudado nesta "
                "conferencia nao vale para ela.",
                rpsReenviado);
        if (!Confirmar(this, pergunta)) return;
        // Set before accept(), because Executar copies FDecisoes once exec() returns. Nothing is
        // sent here: the dialog hands the decisions to its caller, and declining the question
        // leaves it open.
        FDecisoes = decisoes;
        accept();
    });
}

}  // namespace talvane
