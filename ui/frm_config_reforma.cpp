/*
 * Edits the IBS/CBS codes and the Simples Nacional figures of the active configuration. FormCreate
 * connects and loads, ConfigParaTela keeps the loaded record in FConfig and shows it, and
 * TelaParaConfig lays the fields over a copy of that record for the save, so data edited elsewhere
 * is carried along. Two helpers work on the fields without saving: one copies codes from the
 * official table, the other suggests an Anexo from the typed amounts. What they change or suggest
 * reaches the database only through btnSalvarClick.
 */
#include "ui/frm_config_reforma.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include <array>
#include <stdexcept>

#include <fmt/format.h>

#include "app/services/configuracao_service.h"
#include "platform/currency.h"
#include "platform/format_settings.h"
#include "platform/text.h"
#include "ui/dialogos.h"
#include "ui/frm_correlacao.h"
#include "ui/tela_utils.h"
#include "ui/trabalho_fundo.h"
#include "ui/widgets.h"

namespace talvane {

namespace {

// Pairs the text of an Anexo with the number stored for it.
struct TItemAnexo {
    const char* texto;
    int valor;
};
// Positions and stored numbers differ: Anexo V is at index 3 and is stored as 5. Both conversions
// have to go through this table instead of using the list index.
constexpr std::array<TItemAnexo, 4> kAnexos = {{{"Nao aplicavel", 0}, {"Anexo III", 3}, {"Anexo IV", 4}, {"Anexo V", 5}}};





// Shows a zero or negative amount as an empty field, so an amount not informed does not look like
// a typed 0,00.
std::string TextoMontante(Currency valor) { return valor > Currency() ? FormatarValor(valor) : std::string(); }

}  // namespace

// Widgets, connections and FormCreate have to stay in this order. FormCreate already writes to the
// log and the fields, so nothing it uses may be created after it.
TFrmNFSeConfigReforma::TFrmNFSeConfigReforma(QWidget* owner) : QDialog(owner) {
    setObjectName(QStringLiteral("FrmNFSeConfigReforma"));
    setWindowTitle(QStringLiteral("Reforma Tributaria (IBS/CBS) e Simples Nacional"));

    auto* conteudo = new QWidget();
    auto* colunas = new QVBoxLayout(conteudo);

    auto* grpIBSCBS = NovoGrupo(conteudo, "grpIBSCBS", " Grupo IBS/CBS - o que o prestador declara na DPS ");
    auto* fIBSCBS = new QFormLayout(grpIBSCBS);
    edtIBSCBSCST = NovoEdit(grpIBSCBS, "edtIBSCBSCST");
    fIBSCBS->addRow(QStringLiteral("CST IBS/CBS:"), edtIBSCBSCST);
    edtIBSCBSClassTrib = NovoEdit(grpIBSCBS, "edtIBSCBSClassTrib");
    fIBSCBS->addRow(QStringLiteral("cClassTrib:"), edtIBSCBSClassTrib);
    edtIBSCBSIndOp = NovoEdit(grpIBSCBS, "edtIBSCBSIndOp");
    fIBSCBS->addRow(QStringLiteral("cIndOp:"), edtIBSCBSIndOp);
    edtIBSCBSNBS = NovoEdit(grpIBSCBS, "edtIBSCBSNBS");
    fIBSCBS->addRow(QStringLiteral("NBS:"), edtIBSCBSNBS);
    lblIBSCBSInfo = new QLabel(
        QStringLiteral("Codigos oficiais dos Anexos VII e VIII publicados no portal nacional da NFS-e. \"Buscar "
                       "tabela oficial...\" localiza a combinacao pela NBS ou pela descricao do servico."),
        grpIBSCBS);
    lblIBSCBSInfo->setObjectName(QStringLiteral("lblIBSCBSInfo"));
    lblIBSCBSInfo->setWordWrap(true);
    fIBSCBS->addRow(lblIBSCBSInfo);
    btnBuscarTabelaOficial = NovoBotao(grpIBSCBS, "btnBuscarTabelaOficial", "Buscar tabela oficial...");
    fIBSCBS->addRow(btnBuscarTabelaOficial);
    colunas->addWidget(grpIBSCBS);

    auto* grpSimples = NovoGrupo(conteudo, "grpSimplesNacional", " Simples Nacional - Fator R ");
    auto* fSimples = new QFormLayout(grpSimples);
    edtSNRBT12 = NovoEdit(grpSimples, "edtSNRBT12");
    fSimples->addRow(QStringLiteral("RBT12 (R$):"), edtSNRBT12);
    edtSNFolha12 = NovoEdit(grpSimples, "edtSNFolha12");
    fSimples->addRow(QStringLiteral("Folha 12m (R$):"), edtSNFolha12);
    cmbSNAnexo = new QComboBox(grpSimples);
    cmbSNAnexo->setObjectName(QStringLiteral("cmbSNAnexo"));
    // The user can pick an entry but not type one, so the index is either -1 or a valid position
    // in kAnexos.
    cmbSNAnexo->setEditable(false);
    fSimples->addRow(QStringLiteral("Anexo:"), cmbSNAnexo);
    edtSNAliquotaEfetiva = NovoEdit(grpSimples, "edtSNAliquotaEfetiva");
    edtSNAliquotaEfetiva->setToolTip(
        QStringLiteral("Aliquota efetiva do DAS no mes (ex.: 6,54). Vai em toda NFS-e de ME/EPP como o total "
                       "aproximado dos tributos (pTotTribSN)."));
    fSimples->addRow(QStringLiteral("Aliquota efetiva Simples (%):"), edtSNAliquotaEfetiva);
    // A local pointer is enough, since this text does not change; lblSNFatorR below is a member
    // because it is rewritten by the calculation and cleared by each load.
    auto* lblSNAliquotaEfetiva = new QLabel(
        QStringLiteral("ME/EPP: a NFS-e informa os tributos aproximados por esta aliquota; sem ela, pelos percentuais "
                       "do servico no Catalogo fiscal de servicos."),
        grpSimples);
    lblSNAliquotaEfetiva->setObjectName(QStringLiteral("lblSNAliquotaEfetiva"));
    lblSNAliquotaEfetiva->setWordWrap(true);
    fSimples->addRow(lblSNAliquotaEfetiva);
    btnCalcularFatorR = NovoBotao(grpSimples, "btnCalcularFatorR", "Calcular Fator R");
    fSimples->addRow(btnCalcularFatorR);
    lblSNFatorR = new QLabel(grpSimples);
    lblSNFatorR->setObjectName(QStringLiteral("lblSNFatorR"));
    lblSNFatorR->setWordWrap(true);
    fSimples->addRow(lblSNFatorR);
    chkSimplesHibrido =
        new QCheckBox(QStringLiteral("Simples hibrido - apurar IBS/CBS fora do DAS (a partir de 2027)"), grpSimples);
    chkSimplesHibrido->setObjectName(QStringLiteral("chkSimplesHibrido"));
    fSimples->addRow(chkSimplesHibrido);
    colunas->addWidget(grpSimples);

    auto* rodape = new QVBoxLayout();
    // Sets the two buttons and the log, which are null before it; the connections that follow need
    // the buttons.
    AdicionarRodapeCarregarSalvar(this, rodape, btnCarregar, btnSalvar, mmoLog);

    RolarConteudo(this, conteudo, rodape);
    DimensionarNaTela(this, 600, 620);

    // The wrapper receives what the handlers let out. btnSalvarClick and btnCalcularFatorRClick
    // rely on it, as both can throw on an unreadable field and neither has a try.
    connect(btnCarregar, &QPushButton::clicked, this, [this] { ExecutarTratado(this, [this] { btnCarregarClick(); }); });
    connect(btnSalvar, &QPushButton::clicked, this, [this] { ExecutarTratado(this, [this] { btnSalvarClick(); }); });
    connect(btnBuscarTabelaOficial, &QPushButton::clicked, this,
            [this] { ExecutarTratado(this, [this] { btnBuscarTabelaOficialClick(); }); });
    connect(btnCalcularFatorR, &QPushButton::clicked, this,
            [this] { ExecutarTratado(this, [this] { btnCalcularFatorRClick(); }); });

    FormCreate();
    new TVigiaAlteracoes(this);
}

TFrmNFSeConfigReforma::~TFrmNFSeConfigReforma() = default;

// Prepares the list and the base record, then connects and runs the first load. An exception in
// that part is shown as a message and the dialog opens without data, still able to show its fields
// but with loading disabled by the missing connection.
void TFrmNFSeConfigReforma::FormCreate() {
    AjustarAreaDeTrabalho(this);
    FDatabase = NovoBancoDaTela();
    FConfig = TNFSeConfigDB::Empty();
    // Added in table order, which keeps list index and kAnexos index equal.
    for (const TItemAnexo& anexo : kAnexos) cmbSNAnexo->addItem(QString::fromLatin1(anexo.texto));
    cmbSNAnexo->setCurrentIndex(0);

    try {
        TNFSeDBConnectionConfig conexao;
        if (!LerConexaoSalva(conexao))
            throw std::runtime_error(
                "Configure a conexao do banco na tela \"Conexao com o Banco de Dados\" (menu Configuracoes) antes "
                "de continuar.");
        if (std::string problema = ValidarConexao(conexao); !problema.empty()) throw std::runtime_error(problema);
        // The lambda uses the local conexao by reference, so the call has to finish the work
        // before it returns.
        ExecutarNoBanco(this, "Conectando ao banco de dados...", [db = FDatabase.get(), &conexao] {
            // Overrides the saved character set for this connection alone; the change is made on
            // the local copy.
            conexao.CharacterSet = "WIN1252";
            ConectarBancoCom(*db, conexao);
        });
        btnCarregarClick();
    } catch (const std::exception& e) {
        MostrarErro(this, e.what());
    }
}

// Tries the active configuration first and the company's data second. When both answer false, the
// fields and FConfig are left alone and the log says that no active configuration was found. With
// no connection it does nothing, without a message.
void TFrmNFSeConfigReforma::btnCarregarClick() {
    if (!BancoConectado(*FDatabase)) return;
    try {
        TNFSeConfigDB config;
        // The result goes into a local record, and ConfigParaTela is called after the work has
        // returned true, so a failed read does not replace the current base.
        if (ExecutarNoBanco(this, "Carregando a configuracao...", [db = FDatabase.get(), &config] {
                return TNFSeConfiguracaoService(ConexaoDoBanco(*db)).CarregarAtiva(config);
            })) {
            ConfigParaTela(config);
            AdicionarLog(mmoLog, "Configuracao da Reforma Tributaria carregada.");
        } else {
            AdicionarLog(mmoLog, "Nenhuma configuracao ativa encontrada.");
            if (ExecutarNoBanco(this, "Lendo os dados da Empresa...", [db = FDatabase.get(), &config] {
                    return TNFSeConfiguracaoService(ConexaoDoBanco(*db)).NovaDaEmpresa(config);
                })) {
                ConfigParaTela(config);
                AdicionarLog(mmoLog, kNovaConfigDaEmpresa);
            }
        }
    } catch (const std::exception& e) {
        MostrarErro(this, e.what());
    }
}

// Makes config the base of the next save and rewrites every field from it, discarding what was
// typed. It ends by marking the screen as unchanged.
void TFrmNFSeConfigReforma::ConfigParaTela(const TNFSeConfigDB& config) {
    FConfig = config;
    edtIBSCBSCST->setText(Q(config.IBSCBSCST));
    edtIBSCBSClassTrib->setText(Q(config.IBSCBSClassTrib));
    edtIBSCBSIndOp->setText(Q(config.IBSCBSIndOp));
    edtIBSCBSNBS->setText(Q(config.IBSCBSNBS));
    edtSNRBT12->setText(Q(TextoMontante(config.SNRBT12)));
    edtSNFolha12->setText(Q(TextoMontante(config.SNFolha12)));
    int anexo = 0;
    // Looks for the stored number, not the position: 4 selects index 2. A number missing from the
    // table leaves 0, "Nao aplicavel", and a later save would store that.
    for (std::size_t i = 0; i < kAnexos.size(); ++i)
        if (kAnexos[i].valor == config.SNAnexo) anexo = static_cast<int>(i);
    cmbSNAnexo->setCurrentIndex(anexo);
    // Empty for zero, like the amounts, but formatted as a rate instead of money.
    edtSNAliquotaEfetiva->setText(Q(config.SNAliquotaEfetiva > Currency() ? FormatarTaxa(config.SNAliquotaEfetiva)
                                                                          : std::string()));
    chkSimplesHibrido->setChecked(config.SimplesHibrido);
    // The suggestion was worked out from the previous amounts and would be misleading beside the
    // new ones.
    lblSNFatorR->clear();
    // What was typed or picked before is gone with the reload.
    MarcarSemAlteracoes(this);
}

// Reads the fields over a copy of FConfig and throws, with the field's name, when the effective
// rate is not acceptable. FConfig is not touched, so after an error the user can correct the field
// and save again.
TNFSeConfigDB TFrmNFSeConfigReforma::TelaParaConfig() const {
    TNFSeConfigDB config = FConfig;
    config.IBSCBSCST = edtIBSCBSCST->text().toStdString();
    config.IBSCBSClassTrib = edtIBSCBSClassTrib->text().toStdString();
    config.IBSCBSIndOp = edtIBSCBSIndOp->text().toStdString();
    config.IBSCBSNBS = edtIBSCBSNBS->text().toStdString();
    config.SNRBT12 = LerValorDoEdit(edtSNRBT12, "RBT12 (R$)", kRegraDinheiro);
    config.SNFolha12 = LerValorDoEdit(edtSNFolha12, "Folha 12m (R$)", kRegraDinheiro);
    const int anexo = cmbSNAnexo->currentIndex();
    // No selection is stored as 0, the same as "Nao aplicavel"; index 1 is stored as 3.
    config.SNAnexo = anexo >= 0 ? kAnexos[static_cast<std::size_t>(anexo)].valor : 0;
    config.SimplesHibrido = chkSimplesHibrido->isChecked();
    // The layout carries the rate with two decimals: a third one would not be what goes out.
    const Currency aliquota = LerValorConfig(edtSNAliquotaEfetiva, "Aliquota efetiva Simples (%)");
    // Both ends, 0 and 100, are accepted. Raw() counts ten-thousandths, so a remainder by 100
    // reveals a third or fourth decimal: 6,54 is 65400 and passes, 6,545 is 65450, leaves 50 and
    // is refused.
    if (aliquota < Currency() || aliquota > Currency::FromInteger(100) || aliquota.Raw() % 100 != 0) {
        // The focus is moved before the throw, so the user finds the cursor in the field the
        // message is about.
        edtSNAliquotaEfetiva->setFocus();
        throw std::runtime_error("Aliquota efetiva Simples (%): informe um percentual de 0 a 100, com ate duas casas "
                                 "decimais (ex.: 6,54).");
    }
    config.SNAliquotaEfetiva = aliquota;
    return config;
}

// The save routine calls TelaParaConfig itself through the function it is given. When it answers
// false, the pending-change marks stay and no success line is logged.
void TFrmNFSeConfigReforma::btnSalvarClick() {
    if (SalvarConfigFiscalDaTela(this, *FDatabase, [this] { return TelaParaConfig(); }, FConfig)) {
        MarcarSemAlteracoes(this);
        AdicionarLog(mmoLog, "Configuracao da Reforma Tributaria salva.");
    }
}

// Copies the chosen combination into the four code fields. Unlike loading, it tells the user when
// there is no connection, because the button was pressed for a search that cannot start.
void TFrmNFSeConfigReforma::btnBuscarTabelaOficialClick() {
    if (!BancoConectado(*FDatabase)) {
        MostrarErro(this, kSemConexaoBanco);
        return;
    }
    try {
        TNFSeClassTribRow linha;
        // A false answer means nothing was chosen, and the fields keep their values.
        if (!TFrmNFSeTabelaCorrelacao::Selecionar(this, &ConexaoDoBanco(*FDatabase), linha, "")) return;
        edtIBSCBSClassTrib->setText(Q(linha.CClassTrib));
        edtIBSCBSIndOp->setText(Q(linha.CIndOp));
        edtIBSCBSNBS->setText(Q(linha.NBS));
        // The CST is taken from the first three characters of the cClassTrib: "200034" gives
        // "200". With fewer than three characters there is nothing to derive, and the CST already
        // in the field stays.
        if (Utf8Length(linha.CClassTrib) > 2) edtIBSCBSCST->setText(Q(linha.CClassTrib).left(3));
        // setText does not count as user editing in Qt (no textEdited signal), so the fields are
        // marked as changed explicitly.
        for (QWidget* e : {edtIBSCBSClassTrib, edtIBSCBSIndOp, edtIBSCBSNBS, edtIBSCBSCST}) MarcarAlterado(this, e);
        AdicionarLog(mmoLog, fmt::format("Selecionado da tabela oficial: NBS {} - cClassTrib {} ({}).", linha.NBS,
                                         linha.CClassTrib, linha.NomeCClassTrib));
    } catch (const std::exception& e) {
        MostrarErro(this, e.what());
    }
}

// Uses the amounts as typed, saved or not, and writes the outcome to a label. It does not select
// the Anexo in the list, so the user has to pick it for the suggestion to be saved.
void TFrmNFSeConfigReforma::btnCalcularFatorRClick() {
    const Currency rbt12 = LerValorDoEdit(edtSNRBT12, "RBT12 (R$)", kRegraDinheiro);
    const Currency folha = LerValorDoEdit(edtSNFolha12, "Folha 12m (R$)", kRegraDinheiro);
    // The revenue is the divisor of the ratio, so zero stops here with a request for it. A payroll
    // of zero is let through.
    if (rbt12 <= Currency()) {
        lblSNFatorR->setText(QStringLiteral("Informe o RBT12 (receita bruta dos ultimos 12 meses) para calcular."));
        return;
    }
    const Currency fatorR = CalcularFatorRSimples(rbt12, folha);
    // The suggestion has two outcomes: an answer of 3 gives "III" and any other gives "V". Anexo
    // IV cannot come from this calculation.
    const char* anexo = AnexoSimplesPorFatorR(fatorR) == 3 ? "III" : "V";
    lblSNFatorR->setText(Q(fmt::format("Fator R: {}% -> sugestao Anexo {} (so decide III x V; confirme com o contador "
                                       "se a atividade esta sujeita ao Fator R).",
                                       FormatarValor(fatorR), anexo)));
}

}  // namespace talvane
