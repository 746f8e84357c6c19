/*
 * Shows a stored fiscal configuration in a form, lets the user change it and saves it again. The
 * constructor builds the widgets and connects the signals, then FormCreate fills the lists, opens
 * the database and runs the first load. ConfigParaTela copies a configuration into FConfig and the
 * fields; TelaParaConfig reads the fields back over a copy of FConfig, so data with no field here
 * passes through a save unchanged. The lists work by position, with an offset or a table between
 * index and stored value, and the two conversions have to agree on it.
 */
#include "ui/frm_config_fiscal.h"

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
#include "app/services/validacoes_fiscais.h"
#include "platform/currency.h"
#include "platform/format_settings.h"
#include "platform/text.h"
#include "ui/dialogos.h"
#include "ui/tela_utils.h"
#include "ui/trabalho_fundo.h"
#include "ui/widgets.h"

namespace talvane {

namespace {

// Stored as 1 to 6, one more than the position here: "Isencao" is at index 2, is listed as "3 -
// Isencao" and is saved as 3. Reordering the entries would change the meaning of configurations
// already stored.
constexpr std::array<const char*, 6> kNaturezas = {
    "Tributacao no municipio", "Tributacao fora do municipio",  "Isencao",
    "Imune",                   "Suspensa por decisao judicial", "Suspensa por processo administrativo"};

// Every special regime of the national layout (7 to 9 after the values already stored by older
// versions), plus the two Simples Nacional options.
constexpr std::array<const char*, 10> kRegimesEspeciais = {
    "Nenhum", "Microempresa Municipal", "Estimativa", "Sociedade de Profissionais", "Cooperativa", "MEI",
    "ME-EPP Simples Nacional", "Notario ou Registrador", "Profissional Autonomo", "Outros"};
// Position of "MEI" in kRegimesEspeciais, where the index itself is the stored value. RegimeChange
// compares the list index with it, so the two have to move together.
constexpr int kRegimeMEI = 5;

// Saved as position plus one, the same digit each text starts with. The texts are plain ASCII
// because FormCreate reads them with fromLatin1.
constexpr std::array<const char*, 3> kApuracoesSN = {
    "1 - Tributos federais e ISS apurados pelo Simples Nacional",
    "2 - Federais pelo Simples Nacional, ISS fora dele (legislacao municipal)",
    "3 - Federais e ISS fora do Simples Nacional (sublimite ou limite ultrapassado)"};

// One choice of the PIS/COFINS list. The configuration keeps codigo, not the position, so the
// display text can change without touching stored data.
struct TItemCST {
    const char* texto;
    const char* codigo;
};
// The list is filled in this order, so a list index is also an index here. The automatic entry in
// front shifts the rest by one: code "06" sits at index 7. It has to stay first, since both
// conversions treat index 0 apart.
constexpr std::array<TItemCST, 11> kCSTPisCofins = {{
    {"Automatico (Simples Nacional: nao informa; demais: 01)", ""},
    {"00 - Nenhum", "00"},
    {"01 - Operacao tributavel com aliquota basica", "01"},
    {"02 - Operacao tributavel com aliquota diferenciada", "02"},
    {"03 - Operacao tributavel com aliquota por unidade de medida", "03"},
    {"04 - Operacao tributavel monofasica (revenda a aliquota zero)", "04"},
    {"05 - Operacao tributavel por substituicao tributaria", "05"},
    {"06 - Operacao tributavel a aliquota zero", "06"},
    {"07 - Operacao isenta da contribuicao", "07"},
    {"08 - Operacao sem incidencia da contribuicao", "08"},
    {"09 - Operacao com suspensao da contribuicao", "09"},
}};


}  // namespace

// The order of the steps matters: the connections need the widgets, and FormCreate needs both. As
// FormCreate also connects and loads, an error message can appear before the dialog itself is
// shown.
TFrmNFSeConfigFiscal::TFrmNFSeConfigFiscal(QWidget* owner) : QDialog(owner) {
    setObjectName(QStringLiteral("FrmNFSeConfigFiscal"));
    setWindowTitle(QStringLiteral("Configuracao Fiscal (Regime Atual) - ISS e Retencoes Federais"));

    auto* conteudo = new QWidget();
    auto* colunas = new QVBoxLayout(conteudo);

    auto* grpRegime = NovoGrupo(conteudo, "grpRegime", " Regime tributario ");
    auto* fRegime = new QFormLayout(grpRegime);
    cmbNatureza = NovaLista(grpRegime, "cmbNatureza");
    fRegime->addRow(QStringLiteral("Natureza:"), cmbNatureza);
    cmbRegimeEspecial = NovaLista(grpRegime, "cmbRegimeEspecial");
    fRegime->addRow(QStringLiteral("Regime especial ABRASF:"), cmbRegimeEspecial);
    chkSimples = NovaCaixa(grpRegime, "chkSimples", "Optante Simples Nacional");
    chkIncentivo = NovaCaixa(grpRegime, "chkIncentivo", "Incentivador cultural");
    auto* linhaFlags = new QHBoxLayout();
    linhaFlags->addWidget(chkSimples);
    linhaFlags->addWidget(chkIncentivo);
    linhaFlags->addStretch(1);
    fRegime->addRow(linhaFlags);
    cmbRegimeApuracaoSN = NovaLista(grpRegime, "cmbRegimeApuracaoSN");
    // Made by hand and kept as a member, unlike the labels addRow creates from a text, because
    // RegimeChange enables and disables it together with its list.
    lblRegimeApuracaoSN = new QLabel(QStringLiteral("Apuracao ME/EPP:"), grpRegime);
    lblRegimeApuracaoSN->setObjectName(QStringLiteral("lblRegimeApuracaoSN"));
    lblRegimeApuracaoSN->setBuddy(cmbRegimeApuracaoSN);
    fRegime->addRow(lblRegimeApuracaoSN, cmbRegimeApuracaoSN);
    colunas->addWidget(grpRegime);

    auto* grpServico = NovoGrupo(conteudo, "grpServico", " Servico e ISS padrao da empresa ");
    auto* fServico = new QFormLayout(grpServico);
    edtCodServico = NovoEdit(grpServico, "edtCodServico");
    fServico->addRow(QStringLiteral("Cod. servico:"), edtCodServico);
    edtItemLista = NovoEdit(grpServico, "edtItemLista");
    fServico->addRow(QStringLiteral("Item lista (LC116):"), edtItemLista);
    edtCNAE = NovoEdit(grpServico, "edtCNAE");
    fServico->addRow(QStringLiteral("CNAE:"), edtCNAE);
    edtCodTrib = NovoEdit(grpServico, "edtCodTrib");
    fServico->addRow(QStringLiteral("Cod. trib. municipio:"), edtCodTrib);
    edtAliquota = NovoEdit(grpServico, "edtAliquota");
    fServico->addRow(QStringLiteral("Aliquota ISS (%):"), edtAliquota);
    chkISSRetido = NovaCaixa(grpServico, "chkISSRetido", "ISS retido");
    fServico->addRow(chkISSRetido);
    colunas->addWidget(grpServico);

    // The shared group creates these seven widgets and hands them back through the arguments. The
    // five rate fields have the same type, so a swapped pair would compile and save the rate of
    // one tax under another.
    colunas->addWidget(NovoGrupoRetencoesFederais(conteudo, edtAliqPis, edtAliqCofins, edtAliqCsll, edtAliqIr,
                                                  edtAliqInss, chkRetemFederais, chkRetemInss));

    auto* grpPadroes = NovoGrupo(conteudo, "grpPadroesDPS", " Padroes da DPS (emissao com conferencia) ");
    auto* fPadroes = new QFormLayout(grpPadroes);
    cmbInformarIM = NovaLista(grpPadroes, "cmbInformarIM");
    fPadroes->addRow(QStringLiteral("Informar IM na DPS:"), cmbInformarIM);
    lblDicaIM = new QLabel(QStringLiteral("Padrao \"Sim\". Use \"Nao\" so se a transmissao retornar E0120 (municipio "
                                          "sem dados complementares no CNC NFS-e); E0116 pede \"Sim\"."),
                           grpPadroes);
    lblDicaIM->setObjectName(QStringLiteral("lblDicaIM"));
    lblDicaIM->setWordWrap(true);
    lblDicaIM->setStyleSheet(QStringLiteral("color: gray;"));
    fPadroes->addRow(lblDicaIM);
    cmbCSTPisCofins = NovaLista(grpPadroes, "cmbCSTPisCofins");
    fPadroes->addRow(QStringLiteral("CST PIS/COFINS:"), cmbCSTPisCofins);
    cmbExigibilidade = NovaLista(grpPadroes, "cmbExigibilidade");
    fPadroes->addRow(QStringLiteral("Exigibilidade ISS:"), cmbExigibilidade);
    cmbTipoImunidade = NovaLista(grpPadroes, "cmbTipoImunidade");
    // A member for cmbExigibilidadeChange, which greys it along with the list; the buddy ties the
    // label to that list for keyboard and accessibility use.
    lblTipoImunidade = new QLabel(QStringLiteral("Tipo de imunidade:"), grpPadroes);
    lblTipoImunidade->setObjectName(QStringLiteral("lblTipoImunidade"));
    lblTipoImunidade->setBuddy(cmbTipoImunidade);
    fPadroes->addRow(lblTipoImunidade, cmbTipoImunidade);
    lblAvisoConferencia = new QLabel(
        QStringLiteral("Exigibilidade e tipo de imunidade padrao valem na emissao com conferencia (Emissao de NFS-e "
                       "por OS > Emitir NFS-e), onde podem ser ajustados nota a nota. A \"Natureza\" acima continua "
                       "valendo so para a emissao sem conferencia."),
        grpPadroes);
    lblAvisoConferencia->setObjectName(QStringLiteral("lblAvisoConferencia"));
    lblAvisoConferencia->setWordWrap(true);
    lblAvisoConferencia->setForegroundRole(QPalette::Highlight);
    fPadroes->addRow(lblAvisoConferencia);
    colunas->addWidget(grpPadroes);

    auto* rodape = new QVBoxLayout();
    // Sets btnCarregar, btnSalvar and mmoLog, which are null until this call. The connections
    // below and the log lines written during the first load depend on them.
    AdicionarRodapeCarregarSalvar(this, rodape, btnCarregar, btnSalvar, mmoLog);

    RolarConteudo(this, conteudo, rodape);
    DimensionarNaTela(this, 640, 860);

    // What a handler throws arrives in ExecutarTratado. This matters most for btnSalvarClick,
    // which has no try of its own although reading a rate can throw.
    connect(btnCarregar, &QPushButton::clicked, this, [this] { ExecutarTratado(this, [this] { btnCarregarClick(); }); });
    connect(btnSalvar, &QPushButton::clicked, this, [this] { ExecutarTratado(this, [this] { btnSalvarClick(); }); });
    // Connected before FormCreate fills the lists, so these handlers may run while items are still
    // being added. They can do so because they touch nothing but widgets created above.
    connect(cmbExigibilidade, &QComboBox::currentIndexChanged, this, &TFrmNFSeConfigFiscal::cmbExigibilidadeChange);
    connect(cmbRegimeEspecial, &QComboBox::currentIndexChanged, this, &TFrmNFSeConfigFiscal::RegimeChange);
    connect(chkSimples, &QCheckBox::toggled, this, &TFrmNFSeConfigFiscal::RegimeChange);

    FormCreate();
    // Created last, when the lists are filled and the first load has already written to the
    // fields.
    new TVigiaAlteracoes(this);
}

TFrmNFSeConfigFiscal::~TFrmNFSeConfigFiscal() = default;

// Fills the lists once, then tries to connect and load. A failure in that second part becomes a
// message and the dialog still opens, with its lists filled but no configuration; the load button
// then does nothing while there is no connection.
void TFrmNFSeConfigFiscal::FormCreate() {
    AjustarAreaDeTrabalho(this);
    FDatabase = NovoBancoDaTela();
    // Gives TelaParaConfig a defined base even if no load succeeds.
    FConfig = TNFSeConfigDB::Empty();

    // Numbered from 1, while the regimes below start at 0: in both lists the number shown is the
    // one stored.
    for (std::size_t i = 0; i < kNaturezas.size(); ++i)
        cmbNatureza->addItem(Q(fmt::format("{} - {}", i + 1, kNaturezas[i])));
    for (std::size_t i = 0; i < kRegimesEspeciais.size(); ++i)
        cmbRegimeEspecial->addItem(Q(fmt::format("{} - {}", i, kRegimesEspeciais[i])));
    for (const char* apuracao : kApuracoesSN) cmbRegimeApuracaoSN->addItem(QString::fromLatin1(apuracao));
    cmbRegimeApuracaoSN->setCurrentIndex(0);
    cmbInformarIM->addItem(QStringLiteral("Sim"));
    cmbInformarIM->addItem(QStringLiteral("Nao"));
    for (const TItemCST& item : kCSTPisCofins) cmbCSTPisCofins->addItem(QString::fromLatin1(item.texto));
    // Here position and stored value are the same, 0 to 7, which is what lets
    // cmbExigibilidadeChange test the index directly.
    for (int i = 0; i <= 7; ++i) cmbExigibilidade->addItem(Q(fmt::format("{} - {}", i, DescricaoExigibilidade(i))));
    // This extra first entry moves the types up by one: type 0 is at index 1 and type 5 at index
    // 6. Index 0 itself is saved as -1.
    cmbTipoImunidade->addItem(QStringLiteral("Nao definido (informe o tipo na emissao)"));
    for (int i = 0; i <= 5; ++i) cmbTipoImunidade->addItem(Q(fmt::format("{} - {}", i, DescricaoImunidade(i))));

    cmbInformarIM->setCurrentIndex(0);
    cmbCSTPisCofins->setCurrentIndex(0);
    cmbExigibilidade->setCurrentIndex(0);
    cmbTipoImunidade->setCurrentIndex(0);
    // Called directly because setCurrentIndex sends no signal when the index is already the one
    // asked for; without this the dependent fields could start enabled.
    cmbExigibilidadeChange();
    RegimeChange();

    try {
        TNFSeDBConnectionConfig conexao;
        if (!LerConexaoSalva(conexao))
            throw std::runtime_error(
                "Configure a conexao do banco na tela \"Conexao com o Banco de Dados\" (menu Configuracoes) antes "
                "de continuar.");
        // The answer is the text of the problem, and an empty one means the connection can be
        // tried.
        if (std::string problema = ValidarConexao(conexao); !problema.empty()) throw std::runtime_error(problema);
        // The work receives conexao by reference and the bare database pointer, so both have to
        // outlive it. The first load follows only if it raised nothing.
        ExecutarNoBanco(this, "Conectando ao banco de dados...", [db = FDatabase.get(), &conexao] {
            // Set after the validation, so it replaces whatever character set was saved. It
            // changes the local copy, and the saved connection is not rewritten here.
            conexao.CharacterSet = "WIN1252";
            ConectarBancoCom(*db, conexao);
        });
        btnCarregarClick();
    } catch (const std::exception& e) {
        MostrarErro(this, e.what());
    }
}

// The type of immunity applies to exigibility 4 alone. Other values disable the list but keep its
// choice, which TelaParaConfig still reads.
void TFrmNFSeConfigFiscal::cmbExigibilidadeChange() {
    const bool imunidade = cmbExigibilidade->currentIndex() == 4;
    cmbTipoImunidade->setEnabled(imunidade);
    lblTipoImunidade->setEnabled(imunidade);
}

// The accounting choice belongs to an ME/EPP: Simples Nacional and not MEI.
void TFrmNFSeConfigFiscal::RegimeChange() {
    // With Simples checked, regime 6 enables the list and regime 5 disables it; unchecked, it is
    // disabled for every regime. As with immunity, a disabled list keeps its choice and that
    // choice is still saved.
    const bool meepp = chkSimples->isChecked() && cmbRegimeEspecial->currentIndex() != kRegimeMEI;
    cmbRegimeApuracaoSN->setEnabled(meepp);
    lblRegimeApuracaoSN->setEnabled(meepp);
}

// Loads the active configuration or, when there is none, starts a new one from the company's data.
// If neither is found the fields and FConfig stay as they were. Without a connection it returns
// silently, and errors are shown here because FormCreate calls it without the button's wrapper.
void TFrmNFSeConfigFiscal::btnCarregarClick() {
    if (!BancoConectado(*FDatabase)) return;
    try {
        TNFSeConfigDB config;
        // The work fills the local config and touches no widget. The fields are written after it
        // has returned, so an exception while reading leaves the screen as it was.
        if (ExecutarNoBanco(this, "Carregando a configuracao...", [db = FDatabase.get(), &config] {
                return TNFSeConfiguracaoService(ConexaoDoBanco(*db)).CarregarAtiva(config);
            })) {
            ConfigParaTela(config);
            AdicionarLog(mmoLog, "Configuracao fiscal carregada.");
            // Has to come after ConfigParaTela, because the check reads FConfig. The branch for a
            // new configuration does not run it.
            VerificarCoerencia();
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

// Replaces the base of the next save and shows it. Each list value is range-checked first, so an
// unexpected number in the database cannot select a wrong entry.
void TFrmNFSeConfigFiscal::ConfigParaTela(const TNFSeConfigDB& config) {
    FConfig = config;
    const int natureza = config.NaturezaOperacao;
    // A stored 3 selects index 2. Outside 1 to 6 the list is left with no selection, which
    // TelaParaConfig turns into 0.
    cmbNatureza->setCurrentIndex(natureza >= 1 && natureza <= 6 ? natureza - 1 : -1);
    const int regime = config.RegimeEspecialTributacao;
    cmbRegimeEspecial->setCurrentIndex(regime >= 0 && regime < static_cast<int>(kRegimesEspeciais.size()) ? regime : -1);
    chkSimples->setChecked(config.OptanteSimplesNacional);
    const int apuracao = config.RegimeApuracaoSN;
    // An accounting choice outside 1 to 3 falls back to the first entry, so a save from this
    // screen writes 1 for it.
    cmbRegimeApuracaoSN->setCurrentIndex(apuracao >= 1 && apuracao <= 3 ? apuracao - 1 : 0);
    chkIncentivo->setChecked(config.IncentivadorCultural);
    chkISSRetido->setChecked(config.ISSRetido);
    chkRetemFederais->setChecked(config.RetemFederais);
    chkRetemInss->setChecked(config.RetemINSS);
    edtCodServico->setText(Q(config.CodigoServicoPadrao));
    edtItemLista->setText(Q(config.ItemListaServico));
    edtCNAE->setText(Q(config.CodigoCNAE));
    edtCodTrib->setText(Q(config.CodigoTributacaoMunicipio));
    edtAliquota->setText(Q(FormatarTaxa(config.AliquotaISS)));
    edtAliqPis->setText(Q(FormatarTaxa(config.AliquotaPIS)));
    edtAliqCofins->setText(Q(FormatarTaxa(config.AliquotaCOFINS)));
    edtAliqCsll->setText(Q(FormatarTaxa(config.AliquotaCSLL)));
    edtAliqIr->setText(Q(FormatarTaxa(config.AliquotaIR)));
    edtAliqInss->setText(Q(FormatarTaxa(config.AliquotaINSS)));
    cmbInformarIM->setCurrentIndex(config.Config.OmitirIMNaDPS ? 1 : 0);
    int cst = 0;
    const std::string codigo = Trim(config.CSTPisCofins);
    // The search starts at 1 because entry 0 is the fallback: a code that matches nothing leaves
    // cst at 0 and shows as automatic. Surrounding spaces are trimmed first, as the comparison is
    // exact.
    for (std::size_t i = 1; i < kCSTPisCofins.size() && !codigo.empty(); ++i)
        if (codigo == kCSTPisCofins[i].codigo) cst = static_cast<int>(i);
    cmbCSTPisCofins->setCurrentIndex(cst);
    const int exigibilidade = config.ExigibilidadeISS;
    cmbExigibilidade->setCurrentIndex(exigibilidade >= 0 && exigibilidade <= 7 ? exigibilidade : 0);
    const int imunidade = config.TipoImunidade;
    // Type 3 selects index 4. A value outside 0 to 5, -1 among them, selects the "Nao definido"
    // entry.
    cmbTipoImunidade->setCurrentIndex(imunidade >= 0 && imunidade <= 5 ? imunidade + 1 : 0);
    // The signals above do not fire for values that did not change, so the enabled state is
    // settled here once all the fields are in place.
    cmbExigibilidadeChange();
    RegimeChange();
}

// Builds the configuration to save without changing FConfig. If a rate cannot be read the
// exception leaves before anything is returned, so no half-read configuration reaches the save.
TNFSeConfigDB TFrmNFSeConfigFiscal::TelaParaConfig() const {
    TNFSeConfigDB config = FConfig;
    // With no selection currentIndex is -1, which gives 0 here; the six entries give 1 to 6.
    config.NaturezaOperacao = cmbNatureza->currentIndex() + 1;
    // The maximum turns "no selection" into regime 0, so -1 is not stored.
    config.RegimeEspecialTributacao = std::max(cmbRegimeEspecial->currentIndex(), 0);
    config.OptanteSimplesNacional = chkSimples->isChecked();
    config.RegimeApuracaoSN = std::max(cmbRegimeApuracaoSN->currentIndex(), 0) + 1;
    config.IncentivadorCultural = chkIncentivo->isChecked();
    config.ISSRetido = chkISSRetido->isChecked();
    config.RetemFederais = chkRetemFederais->isChecked();
    config.RetemINSS = chkRetemInss->isChecked();
    config.CodigoServicoPadrao = edtCodServico->text().toStdString();
    config.ItemListaServico = edtItemLista->text().toStdString();
    config.CodigoCNAE = edtCNAE->text().toStdString();
    config.CodigoTributacaoMunicipio = edtCodTrib->text().toStdString();
    // The second argument is the field's name for the error message, so it should match the label
    // the user sees.
    config.AliquotaISS = LerValorConfig(edtAliquota, "Aliquota ISS (%)");
    config.AliquotaPIS = LerValorConfig(edtAliqPis, "Aliq. PIS (%)");
    config.AliquotaCOFINS = LerValorConfig(edtAliqCofins, "Aliq. COFINS (%)");
    config.AliquotaCSLL = LerValorConfig(edtAliqCsll, "Aliq. CSLL (%)");
    config.AliquotaIR = LerValorConfig(edtAliqIr, "Aliq. IR (%)");
    config.AliquotaINSS = LerValorConfig(edtAliqInss, "Aliq. INSS (%)");
    // The question on the screen is the opposite of the stored flag: "Nao" at index 1 to informing
    // the IM means OmitirIMNaDPS is true.
    config.Config.OmitirIMNaDPS = cmbInformarIM->currentIndex() == 1;
    const int cst = cmbCSTPisCofins->currentIndex();
    config.CSTPisCofins = cst > 0 ? kCSTPisCofins[static_cast<std::size_t>(cst)].codigo : "";
    config.ExigibilidadeISS = std::max(cmbExigibilidade->currentIndex(), 0);
    // Undoes the shift of the extra first entry: index 0 gives -1 and index 4 gives type 3.
    config.TipoImunidade = cmbTipoImunidade->currentIndex() - 1;
    return config;
}

// Passes the reading of the screen as a function, so TelaParaConfig runs inside the save routine,
// and passes FConfig along with it. The changes are marked as saved only when it answers true;
// otherwise they stay pending.
void TFrmNFSeConfigFiscal::btnSalvarClick() {
    if (SalvarConfigFiscalDaTela(this, *FDatabase, [this] { return TelaParaConfig(); }, FConfig)) {
        MarcarSemAlteracoes(this);
        AdicionarLog(mmoLog, "Configuracao fiscal salva.");
    }
}

// Compares the loaded configuration in FConfig, not what is being typed. An empty text means there
// is nothing to report. The result is a notice in the log and in a message; it changes no field
// and blocks no save.
void TFrmNFSeConfigFiscal::VerificarCoerencia() {
    const std::string texto = CoerenciaDoRegime(FConfig);
    if (texto.empty()) return;
    AdicionarLog(mmoLog, "ATENCAO: possivel incoerencia entre o regime tributario da Empresa e a configuracao fiscal:");
    AdicionarLog(mmoLog, texto);
    MostrarInformacao(this,
                      "Possivel incoerencia entre o regime tributario cadastrado na Empresa e a configuracao fiscal "
                      "deste modulo:\r\n" +
                          texto + "\r\nConfira com o contador antes de emitir NFS-e.");
}

}  // namespace talvane
