/*
 * Edits the emission settings (environment, RPS series, certificate, folders) beside read-only
 * company data. FConfig holds the configuration last loaded and FConfigId its database id;
 * ConfigParaTela sets both and fills the fields, and TelaParaConfig lays the fields over a copy of
 * FConfig, so values without a field here survive a save. Database work first passes through
 * GarantirConexao, which connects when needed. FPedindoSenha marks that the certificate password
 * must be typed, and btnSalvarClick then insists on it. After the fiscal and reform forms close,
 * AtualizarBase refreshes FConfig without touching the fields.
 */
#include "ui/frm_config_emissao.h"

#include <QComboBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <vector>

#include <fmt/format.h>

#include "app/services/certificado_empresa.h"
#include "app/services/configuracao_service.h"
#include "platform/datetime.h"
#include "platform/files.h"
#include "platform/format_settings.h"
#include "platform/pasta_programa.h"
#include "platform/text.h"
#include "ui/dialogos.h"
#include "ui/frm_config_conexao.h"
#include "ui/frm_config_fiscal.h"
#include "ui/frm_config_reforma.h"
#include "ui/frm_empresa.h"
#include "ui/tela_utils.h"
#include "ui/trabalho_fundo.h"
#include "ui/widgets.h"

namespace talvane {

namespace {


// Shown only: not editable and skipped by the tab key.
QLineEdit* NovoEditLeitura(QWidget* pai, const char* nome) {
    auto* edit = NovoEdit(pai, nome);
    edit->setReadOnly(true);
    edit->setFocusPolicy(Qt::NoFocus);
    return edit;
}



// A date typed in the short date format; 0 when it cannot be read.
TDateTime LerDataCurta(const std::string& texto) {
    const std::string t = Trim(texto);
    if (t.empty()) return 0;
    // Only the first letter of the short date format decides the order of the parts: "yyyy-mm-dd"
    // gives year first, "M/d/yyyy" gives month first, and anything else is read as day first. With
    // "dd/mm/yyyy", "05/03/2030" is therefore 5 March.
    const std::string formato = LowerCase(FormatSettings().ShortDateFormat);
    const char* ordem = formato.rfind("y", 0) == 0 ? "YYYY/MM/DD" : formato.rfind("m", 0) == 0 ? "MM/DD/YYYY"
                                                                                                : "DD/MM/YYYY";
    try {
        return DateOf(ReadDateTimeByLayout(t, ordem));
    } catch (const std::exception&) {
        // An unreadable date is not an error for the caller: 0 stands for "no date", the same
        // value that an empty field gives.
        return 0;
    }
}

int LerInteiroOu(const std::string& texto, int padrao) {
    const std::string t = Trim(texto);
    int valor = 0;
    const auto r = std::from_chars(t.data(), t.data() + t.size(), valor);
    // The number must take up the whole trimmed text and fit an int. With a default of 30000, "
    // 5000 " gives 5000, while "", "5000ms" and "99999999999" give 30000. The sign is not checked,
    // so "-1" is returned as -1.
    return !t.empty() && r.ec == std::errc() && r.ptr == t.data() + t.size() ? valor : padrao;
}

// The certificate is a secret: only the user may read the folder and the file.
void GravarArquivoPrivado(const std::string& caminho, const std::vector<std::uint8_t>& bytes) {
    const std::filesystem::path arquivo(caminho);
    std::filesystem::create_directories(arquivo.parent_path());
    // Replaces the mode of the folder that directly holds the file, even when it already existed,
    // so the path must lie in a folder kept for this purpose; other users lose access to anything
    // else in it.
    std::filesystem::permissions(arquivo.parent_path(), std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::replace);
    const int fd = ::open(caminho.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) throw std::runtime_error(fmt::format("Nao foi possivel gravar o arquivo \"{}\".", caminho));
    // The mode given to open counts only when the file is created. An existing file keeps its old
    // mode, so it is set again here, before the first byte is written; if that fails, nothing is
    // written.
    bool ok = ::fchmod(fd, 0600) == 0;
    std::size_t feito = 0;
    // write may take fewer bytes than asked for, so the loop goes on from feito until all are out.
    // For 5000 bytes of which the first call takes 4096, the second call is given the remaining
    // 904. A result of zero or less ends the loop as a failure, which also keeps it from spinning
    // forever.
    while (ok && feito < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + feito, bytes.size() - feito);
        if (n <= 0) ok = false;
        else feito += static_cast<std::size_t>(n);
    }
    // Some file systems report a failed write only on close, so its result counts too. The
    // descriptor is closed on the failure path as well, before the exception is thrown.
    if (::close(fd) != 0) ok = false;
    if (!ok) throw std::runtime_error(fmt::format("Nao foi possivel gravar o arquivo \"{}\".", caminho));
}

}  // namespace

// The name is fixed, so each copy of the company's certificate replaces the previous one in the
// program's folder.
std::string TFrmNFSeConfig::ArquivoCertificadoEmpresa() {
    return (std::filesystem::path(PastaExecutavel()) / "Certificados" / "certificado_empresa.pfx").string();
}

// Builds the groups inside a scrolling content widget, with the load and save buttons and the log
// in a footer outside it. The buttons are connected before FormCreate makes the first load, and
// that load needs every field to exist already, because ConfigParaTela writes to them.
TFrmNFSeConfig::TFrmNFSeConfig(QWidget* owner) : QDialog(owner) {
    setObjectName(QStringLiteral("FrmNFSeConfig"));
    setWindowTitle(QStringLiteral("Configuracao de Emissao NFS-e - Ambiente e Certificado"));

    auto* conteudo = new QWidget();
    auto* colunas = new QVBoxLayout(conteudo);

    auto* grpAmbiente = NovoGrupo(conteudo, "grpAmbiente", " Ambiente e emissao ");
    auto* fAmbiente = new QFormLayout(grpAmbiente);
    cmbAmbiente = new QComboBox(grpAmbiente);
    cmbAmbiente->setObjectName(QStringLiteral("cmbAmbiente"));
    cmbAmbiente->setEditable(false);
    fAmbiente->addRow(NovoRotulo(grpAmbiente, "lblAmbiente", "Ambiente:", cmbAmbiente), cmbAmbiente);
    edtSerieRPS = NovoEdit(grpAmbiente, "edtSerieRPS");
    fAmbiente->addRow(NovoRotulo(grpAmbiente, "lblSerieRPS", "Serie RPS:", edtSerieRPS), edtSerieRPS);
    edtTimeout = NovoEdit(grpAmbiente, "edtTimeout");
    fAmbiente->addRow(NovoRotulo(grpAmbiente, "lblTimeout", "Timeout:", edtTimeout), edtTimeout);
    edtArquivoCA = NovoEdit(grpAmbiente, "edtArquivoCA");
    edtArquivoCA->setPlaceholderText(QStringLiteral("vazio = autoridades do sistema"));
    edtArquivoCA->setToolTip(QStringLiteral(
        "Arquivo PEM com as autoridades certificadoras em que confiar nos servidores do ambiente nacional "
        "(cadeia privada, ICP-Brasil ou o ambiente de teste). Vazio: o repositorio do sistema."));
    btnArquivoCA = NovoBotao(grpAmbiente, "btnArquivoCA", "...");
    auto* linhaCA = new QHBoxLayout();
    linhaCA->addWidget(edtArquivoCA, 1);
    linhaCA->addWidget(btnArquivoCA);
    fAmbiente->addRow(NovoRotulo(grpAmbiente, "lblArquivoCA", "AC confiavel (PEM):", edtArquivoCA), linhaCA);
    colunas->addWidget(grpAmbiente);

    auto* grpCertificado = NovoGrupo(conteudo, "grpCertificado", " Certificado digital ");
    auto* fCertificado = new QFormLayout(grpCertificado);
    edtCertCaminho = NovoEditLeitura(grpCertificado, "edtCertCaminho");
    fCertificado->addRow(QStringLiteral("Cert. caminho:"), edtCertCaminho);
    edtCertNumero = NovoEditLeitura(grpCertificado, "edtCertNumero");
    fCertificado->addRow(QStringLiteral("Cert. numero:"), edtCertNumero);
    edtCertSenha = NovoEditLeitura(grpCertificado, "edtCertSenha");
    edtCertSenha->setEchoMode(QLineEdit::Password);
    fCertificado->addRow(QStringLiteral("Senha:"), edtCertSenha);
    edtCertValidade = NovoEditLeitura(grpCertificado, "edtCertValidade");
    fCertificado->addRow(QStringLiteral("Validade:"), edtCertValidade);
    btnUsarCertEmpresa = NovoBotao(grpCertificado, "btnUsarCertEmpresa", "Usar certificado da Empresa");
    fCertificado->addRow(btnUsarCertEmpresa);
    lblCertEmpresaStatus = new QLabel(grpCertificado);
    lblCertEmpresaStatus->setObjectName(QStringLiteral("lblCertEmpresaStatus"));
    lblCertEmpresaStatus->setWordWrap(true);
    fCertificado->addRow(lblCertEmpresaStatus);
    lblCertSenhaEstacao = new QLabel(grpCertificado);
    lblCertSenhaEstacao->setObjectName(QStringLiteral("lblCertSenhaEstacao"));
    lblCertSenhaEstacao->setWordWrap(true);
    lblCertSenhaEstacao->setStyleSheet(QStringLiteral("color: #a00000;"));
    // Hidden until PedirSenhaNestaEstacao has a reason to show; SenhaGuardadaNestaEstacao hides it
    // again.
    lblCertSenhaEstacao->hide();
    fCertificado->addRow(lblCertSenhaEstacao);
    colunas->addWidget(grpCertificado);

    auto* grpDiretorios = NovoGrupo(conteudo, "grpDiretorios", " Diretorios de geracao ");
    auto* fDiretorios = new QFormLayout(grpDiretorios);
    edtXml = NovoEdit(grpDiretorios, "edtXml");
    fDiretorios->addRow(QStringLiteral("Dir XML:"), edtXml);
    edtPdf = NovoEdit(grpDiretorios, "edtPdf");
    fDiretorios->addRow(QStringLiteral("Dir PDF:"), edtPdf);
    edtSchemas = NovoEdit(grpDiretorios, "edtSchemas");
    btnSchemas = NovoBotao(grpDiretorios, "btnSchemas", "...");
    auto* linhaSchemas = new QHBoxLayout();
    linhaSchemas->addWidget(edtSchemas, 1);
    linhaSchemas->addWidget(btnSchemas);
    fDiretorios->addRow(QStringLiteral("Dir schemas:"), linhaSchemas);
    colunas->addWidget(grpDiretorios);

    auto* grpPrestador = NovoGrupo(conteudo, "grpPrestador", " Dados do prestador (cadastro da Empresa no ERP) ");
    auto* fPrestador = new QFormLayout(grpPrestador);
    edtEmpRazaoSocial = NovoEditLeitura(grpPrestador, "edtEmpRazaoSocial");
    fPrestador->addRow(QStringLiteral("Razao social:"), edtEmpRazaoSocial);
    edtEmpFantasia = NovoEditLeitura(grpPrestador, "edtEmpFantasia");
    fPrestador->addRow(QStringLiteral("Fantasia:"), edtEmpFantasia);
    edtEmpCNPJ = NovoEditLeitura(grpPrestador, "edtEmpCNPJ");
    fPrestador->addRow(QStringLiteral("CNPJ:"), edtEmpCNPJ);
    edtEmpMunicipio = NovoEditLeitura(grpPrestador, "edtEmpMunicipio");
    edtEmpUF = NovoEditLeitura(grpPrestador, "edtEmpUF");
    edtEmpUF->setMaximumWidth(48);
    auto* linhaMunicipio = new QHBoxLayout();
    linhaMunicipio->addWidget(edtEmpMunicipio, 1);
    linhaMunicipio->addWidget(edtEmpUF);
    fPrestador->addRow(QStringLiteral("Municipio:"), linhaMunicipio);
    edtEmpInscMunicipal = NovoEditLeitura(grpPrestador, "edtEmpInscMunicipal");
    fPrestador->addRow(QStringLiteral("Insc. municipal:"), edtEmpInscMunicipal);
    edtEmpFone = NovoEditLeitura(grpPrestador, "edtEmpFone");
    fPrestador->addRow(QStringLiteral("Fone:"), edtEmpFone);
    edtEmpEmail = NovoEditLeitura(grpPrestador, "edtEmpEmail");
    fPrestador->addRow(QStringLiteral("Email:"), edtEmpEmail);
    edtEmpRegime = NovoEditLeitura(grpPrestador, "edtEmpRegime");
    fPrestador->addRow(QStringLiteral("Regime (ERP):"), edtEmpRegime);
    btnEditarEmpresa = NovoBotao(grpPrestador, "btnEditarEmpresa", "Editar dados da Empresa");
    fPrestador->addRow(btnEditarEmpresa);
    colunas->addWidget(grpPrestador);

    auto* grpNavegacao = NovoGrupo(conteudo, "grpNavegacao", " Outras configuracoes ");
    auto* vNavegacao = new QVBoxLayout(grpNavegacao);
    lblNavegacaoInfo = new QLabel(QStringLiteral("Conexao, regime tributario/ISS/retencoes federais e Reforma "
                                                 "Tributaria/Simples Nacional ficam em telas separadas:"),
                                  grpNavegacao);
    lblNavegacaoInfo->setObjectName(QStringLiteral("lblNavegacaoInfo"));
    lblNavegacaoInfo->setWordWrap(true);
    vNavegacao->addWidget(lblNavegacaoInfo);
    btnAbrirConexao = NovoBotao(grpNavegacao, "btnAbrirConexao", "Conexao com o Banco de Dados...");
    btnAbrirFiscal = NovoBotao(grpNavegacao, "btnAbrirFiscal", "Configuracao Fiscal (Regime Atual)...");
    btnAbrirReforma = NovoBotao(grpNavegacao, "btnAbrirReforma", "Reforma Tributaria (IBS/CBS) e Simples...");
    auto* linhaNavegacao = new QHBoxLayout();
    linhaNavegacao->addWidget(btnAbrirConexao);
    linhaNavegacao->addWidget(btnAbrirFiscal);
    linhaNavegacao->addWidget(btnAbrirReforma);
    vNavegacao->addLayout(linhaNavegacao);
    colunas->addWidget(grpNavegacao);

    auto* rodape = new QVBoxLayout();
    AdicionarRodapeCarregarSalvar(this, rodape, btnCarregar, btnSalvar, mmoLog);

    RolarConteudo(this, conteudo, rodape);
    DimensionarNaTela(this, 700, 900);

    // Connects a button to a member function with ExecutarTratado around the call, so the handlers
    // can throw and leave the error display to it. The pointer acao is captured by value, since
    // the connection outlives this helper.
    const auto ligar = [this](QPushButton* botao, void (TFrmNFSeConfig::*acao)()) {
        connect(botao, &QPushButton::clicked, this, [this, acao] { ExecutarTratado(this, [this, acao] { (this->*acao)(); }); });
    };
    ligar(btnCarregar, &TFrmNFSeConfig::btnCarregarClick);
    ligar(btnSalvar, &TFrmNFSeConfig::btnSalvarClick);
    ligar(btnSchemas, &TFrmNFSeConfig::btnSchemasClick);
    ligar(btnArquivoCA, &TFrmNFSeConfig::btnArquivoCAClick);
    ligar(btnUsarCertEmpresa, &TFrmNFSeConfig::btnUsarCertEmpresaClick);
    ligar(btnEditarEmpresa, &TFrmNFSeConfig::btnEditarEmpresaClick);
    ligar(btnAbrirConexao, &TFrmNFSeConfig::btnAbrirConexaoClick);
    ligar(btnAbrirFiscal, &TFrmNFSeConfig::btnAbrirFiscalClick);
    ligar(btnAbrirReforma, &TFrmNFSeConfig::btnAbrirReformaClick);

    FormCreate();
    // Created after the first load, so that filling the fields happens before anything watches for
    // changes.
    new TVigiaAlteracoes(this);
}

TFrmNFSeConfig::~TFrmNFSeConfig() = default;

// Prepares the state that the first load relies on: the connection object, an empty base
// configuration and the two entries of the environment list. A failed load is reported through
// ExecutarTratado instead of escaping the constructor, so the form still opens and the user can
// reach the connection screen from it.
void TFrmNFSeConfig::FormCreate() {
    AjustarAreaDeTrabalho(this);
    FDatabase = NovoBancoDaTela();
    FConfig = TNFSeConfigDB::Empty();
    // The order matters: index 0 is Homologacao and index 1 is Producao, and ConfigParaTela and
    // TelaParaConfig translate between these positions and the stored value.
    cmbAmbiente->addItem(QStringLiteral("Homologacao"));
    cmbAmbiente->addItem(QStringLiteral("Producao"));
    cmbAmbiente->setCurrentIndex(0);
    btnUsarCertEmpresa->setEnabled(false);
    ExecutarTratado(this, [this] { btnCarregarClick(); });
}

// Leaves an open connection as it is; otherwise it connects with the saved settings. It throws a
// message meant for the user when nothing is saved or the settings do not pass validation, so code
// after it can count on a connection.
void TFrmNFSeConfig::GarantirConexao() {
    if (BancoConectado(*FDatabase)) return;
    TNFSeDBConnectionConfig conexao;
    if (!LerConexaoSalva(conexao))
        throw std::runtime_error(
            "Configure a conexao do banco na tela \"Conexao com o Banco de Dados\" antes de continuar.");
    if (std::string problema = ValidarConexao(conexao); !problema.empty()) throw std::runtime_error(problema);
    ConectarBancoCom(*FDatabase, conexao);
}

// Ends in one of three ways. An active configuration fills the screen and is checked; without one,
// a draft made from the company's data fills it; with neither, only the log gets a line and the
// fields stay as they were.
void TFrmNFSeConfig::btnCarregarClick() {
    TNFSeConfigDB config;
    bool daEmpresa = false;
    const bool ativa = ExecutarNoBanco(this, "Carregando a configuracao de emissao...", [&] {
        GarantirConexao();
        if (TNFSeConfiguracaoService(ConexaoDoBanco(*FDatabase)).CarregarAtiva(config)) return true;
        // The first configuration starts from the company, as a saved one would show it.
        daEmpresa = TNFSeConfiguracaoService(ConexaoDoBanco(*FDatabase)).NovaDaEmpresa(config);
        return false;
    });
    if (!ativa) {
        AdicionarLog(mmoLog, "Nenhuma configuracao ativa encontrada.");
        if (!daEmpresa) return;
        ConfigParaTela(config);
        AdicionarLog(mmoLog, kNovaConfigDaEmpresa);
        // Reads FConfig, so it has to come after ConfigParaTela, which stores the new
        // configuration there.
        VerificarDadosPrestador();
        return;
    }
    ConfigParaTela(config);
    AdicionarLog(mmoLog, "Configuracao carregada.");
    VerificarValidadeCertificado(FConfig.CertificadoValidade);
    VerificarDadosPrestador();
    if (FConfig.Config.CertificadoSenhaDeOutraEstacao) {
        std::string texto =
            "A senha do certificado foi gravada por outra estacao (ou outro usuario) e nao abre nesta.";
        // Without the file in this station, typing the password alone would not be enough, so the
        // message also points to the button that copies the certificate here.
        if (!FileExists(FConfig.Config.CertificadoCaminho))
            texto += fmt::format(" O arquivo do certificado (\"{}\") tambem nao existe nesta estacao: clique em "
                                 "\"Usar certificado da Empresa\".",
                                 FConfig.Config.CertificadoCaminho);
        // Has to come after ConfigParaTela, which ends any earlier password request and would undo
        // this one.
        PedirSenhaNestaEstacao(texto);
        MostrarAviso(this, lblCertSenhaEstacao->text().toStdString());
    }
}

// Opens the normally read-only password field and sets FPedindoSenha, which makes btnSalvarClick
// demand a password and try it on the certificate. The request lasts until a save succeeds or a
// configuration is put on the screen again. The reason given comes first in the label, followed by
// the instructions.
void TFrmNFSeConfig::PedirSenhaNestaEstacao(const std::string& motivo) {
    FPedindoSenha = true;
    edtCertSenha->setReadOnly(false);
    edtCertSenha->setFocusPolicy(Qt::StrongFocus);
    lblCertSenhaEstacao->setText(Q(motivo + " Digite a senha do certificado no campo \"Senha\" e clique em "
                                            "\"Salvar\": ela fica guardada nesta estacao, protegida para o seu "
                                            "usuario, e as outras estacoes continuam com as suas."));
    lblCertSenhaEstacao->show();
    AdicionarLog(mmoLog, "ATENCAO: " + lblCertSenhaEstacao->text().toStdString());
    edtCertSenha->setFocus();
}

// Undoes what PedirSenhaNestaEstacao changed. It stores no password itself: it runs after a
// successful save, and also at the start of ConfigParaTela to clear a request left from the
// configuration shown before.
void TFrmNFSeConfig::SenhaGuardadaNestaEstacao() {
    FPedindoSenha = false;
    edtCertSenha->setReadOnly(true);
    edtCertSenha->setFocusPolicy(Qt::NoFocus);
    lblCertSenhaEstacao->hide();
    lblCertSenhaEstacao->clear();
}

void TFrmNFSeConfig::ConfigParaTela(const TNFSeConfigDB& config) {
    SenhaGuardadaNestaEstacao();
    // The whole configuration is kept, not only what the fields show, because TelaParaConfig
    // starts from this copy when saving.
    FConfig = config;
    FConfigId = config.IdNFSeConfig;
    const TNFSeConfig& c = config.Config;
    edtEmpRazaoSocial->setText(Q(c.RazaoSocial));
    edtEmpFantasia->setText(Q(c.NomeFantasia));
    edtEmpCNPJ->setText(Q(c.CNPJ));
    // Shows the city name followed by its code in parentheses. This field is for display only and
    // is never read back.
    edtEmpMunicipio->setText(Q(fmt::format("{} ({})", config.EmpresaCidadeNome, c.CodigoMunicipio)));
    edtEmpUF->setText(Q(c.UF));
    edtEmpInscMunicipal->setText(Q(c.IM));
    edtEmpFone->setText(Q(c.Fone));
    edtEmpEmail->setText(Q(c.Email));
    edtEmpRegime->setText(QString::number(config.EmpresaRegimeTributario));
    btnUsarCertEmpresa->setEnabled(config.EmpresaTemCertificadoProprio);
    lblCertEmpresaStatus->setText(
        config.EmpresaTemCertificadoProprio
            ? QStringLiteral("Empresa possui certificado cadastrado no ERP (arquivo separado deste modulo).")
            : QStringLiteral("Empresa nao possui certificado cadastrado no ERP."));
    // Stored value 1 selects Producao and any other value selects Homologacao. TelaParaConfig
    // writes 1 or 2 back, so a stored value other than 1 is saved as 2.
    cmbAmbiente->setCurrentIndex(c.Ambiente == 1 ? 1 : 0);
    edtSerieRPS->setText(Q(c.SerieRPS));
    edtTimeout->setText(QString::number(c.Timeout));
    edtArquivoCA->setText(Q(c.ArquivoCA));
    edtCertCaminho->setText(Q(c.CertificadoCaminho));
    edtCertNumero->setText(Q(c.CertificadoNumeroSerie));
    edtCertSenha->setText(Q(c.CertificadoSenha));
    edtCertValidade->setText(config.CertificadoValidade > 0 ? Q(DateToStr(config.CertificadoValidade)) : QString());
    edtXml->setText(Q(c.DiretorioXml));
    edtPdf->setText(Q(c.DiretorioPdf));
    edtSchemas->setText(Q(c.DiretorioSchemas));
}

// Warns in the log and in a message when the certificate has expired or is close to it. A value of
// zero or less means that the date is unknown, and nothing is said.
void TFrmNFSeConfig::VerificarValidadeCertificado(TDateTime validade) {
    if (validade <= 0) return;
    // Both sides are whole days, so the difference is a count of days: a certificate that expired
    // yesterday gives -1 and counts as expired, one that ends today gives 0 and is still only
    // about to expire, 30 is warned about and 31 is not.
    const int dias = static_cast<int>(std::lround(DateOf(validade) - Today()));
    const std::string data = DateToStr(validade);
    if (dias < 0) {
        AdicionarLog(mmoLog, fmt::format("ATENCAO: certificado digital VENCIDO em {}.", data));
        MostrarAviso(this, fmt::format("O certificado digital venceu em {}. A emissao de NFS-e ira falhar ate a "
                                       "renovacao.",
                                       data));
    } else if (dias <= 30) {
        AdicionarLog(mmoLog, fmt::format("ATENCAO: certificado digital vence em {} dia(s) ({}).", dias, data));
        MostrarAviso(this,
                     fmt::format("O certificado digital vence em {} dia(s) ({}). Providencie a renovacao.", dias, data));
    }
}

// Checks the company data held in FConfig and only warns: an empty text from FaltasDoPrestador
// means that nothing is missing, and a list of faults does not keep the configuration from being
// used here.
void TFrmNFSeConfig::VerificarDadosPrestador() {
    const TNFSeConfig& c = FConfig.Config;
    const std::string itens = FaltasDoPrestador(c);
    if (itens.empty()) return;
    AdicionarLog(mmoLog, "ATENCAO: dados do prestador (cadastro da Empresa) incompletos: " + itens);
    MostrarAviso(this, "Dados do prestador incompletos ou invalidos no cadastro da Empresa: " + itens +
                           "\r\nA emissao de NFS-e ira falhar enquanto isso nao for corrigido no cadastro da Empresa.");
}

// Builds the configuration to save from a copy of FConfig, with the fields laid over it. The
// company data shown on the screen is not read back, since it is changed in the company form.
TNFSeConfigDB TFrmNFSeConfig::TelaParaConfig() const {
    TNFSeConfigDB config = FConfig;
    // btnSalvarClick updates FConfigId with the id of the saved row but leaves the one inside
    // FConfig alone. Taking the id from FConfigId makes a second save after the first one refer to
    // that same row.
    config.IdNFSeConfig = FConfigId;
    TNFSeConfig& c = config.Config;
    c.Ambiente = cmbAmbiente->currentIndex() == 1 ? 1 : 2;
    c.SerieRPS = edtSerieRPS->text().toStdString();
    // A timeout that is empty or not a whole number is saved as 30000 instead of being refused.
    c.Timeout = LerInteiroOu(edtTimeout->text().toStdString(), 30000);
    c.ArquivoCA = Trim(edtArquivoCA->text().toStdString());
    c.CertificadoCaminho = edtCertCaminho->text().toStdString();
    // A path chosen here is this station's own.
    if (c.CertificadoCaminho != FConfig.Config.CertificadoCaminho) c.CertificadoCaminhoCompartilhado = false;
    c.CertificadoNumeroSerie = edtCertNumero->text().toStdString();
    c.CertificadoSenha = edtCertSenha->text().toStdString();
    // Reads back the text that DateToStr put in the field; an empty field gives 0, which
    // ConfigParaTela shows as blank again.
    config.CertificadoValidade = LerDataCurta(edtCertValidade->text().toStdString());
    c.DiretorioXml = edtXml->text().toStdString();
    c.DiretorioPdf = edtPdf->text().toStdString();
    c.DiretorioSchemas = edtSchemas->text().toStdString();
    // This value and the version below have no field on the screen: each save writes them as they
    // are here, whatever was loaded.
    c.SalvarGerados = true;
    c.VersaoDF = "1.01";
    return config;
}

// Connects, builds the configuration and stops at the first check that fails, leaving the fields
// as they are for the user to correct. Nothing is written before all the checks have passed; an
// exception from the connection or from the write goes to the ExecutarTratado wrapper around the
// button.
void TFrmNFSeConfig::btnSalvarClick() {
    ExecutarNoBanco(this, "Conectando ao banco de dados...", [this] { GarantirConexao(); });
    TNFSeConfigDB config = TelaParaConfig();
    if (std::string problema = ValidarConfiguracaoFiscal(config); !problema.empty()) {
        MostrarErro(this, problema);
        return;
    }
    // An empty value skips this check, since it selects the system's authorities. A folder is
    // accepted as well as a file.
    if (const std::string& ca = config.Config.ArquivoCA; !ca.empty() && !FileExists(ca) && !DirectoryExists(ca)) {
        MostrarErro(this, fmt::format("Arquivo de autoridades certificadoras nao encontrado: \"{}\". Informe um "
                                      "arquivo PEM existente ou deixe o campo vazio para usar o repositorio do "
                                      "sistema.",
                                      ca));
        return;
    }
    if (FPedindoSenha) {
        const std::string& arquivo = config.Config.CertificadoCaminho;
        if (config.Config.CertificadoSenha.empty()) {
            MostrarErro(this, "Digite a senha do certificado no campo \"Senha\" antes de salvar: a senha gravada por "
                              "outra estacao nao abre nesta.");
            return;
        }
        // The password can be tried only when the certificate exists in this station; otherwise it
        // is saved as typed, without a test.
        if (FileExists(arquivo)) {
            try {
                // Only success or failure matters here: a password that does not open the
                // certificate makes this throw, and the returned details are dropped.
                AbrirCertificadoEmpresa(ReadFileBytes(arquivo), config.Config.CertificadoSenha);
            } catch (const std::exception&) {
                MostrarErro(this, fmt::format("A senha digitada nao abre o certificado \"{}\". Confira a senha e tente "
                                              "novamente.",
                                              arquivo));
                return;
            }
        }
    }
    // Salvar returns the id of the stored row. Keeping it at once matters for a first
    // configuration, so that the next save carries this id.
    FConfigId = ExecutarNoBanco(this, "Gravando a configuracao de emissao...",
                                [&] { return TNFSeConfiguracaoService(ConexaoDoBanco(*FDatabase)).Salvar(config); });
    // Comes after the write, so a save that throws leaves the edits marked as unsaved and the
    // password request open.
    MarcarSemAlteracoes(this);
    AdicionarLog(mmoLog, fmt::format("Configuracao salva. ID: {}.", FConfigId));
    if (FPedindoSenha) {
        SenhaGuardadaNestaEstacao();
        AdicionarLog(mmoLog, "Senha do certificado guardada nesta estacao.");
    }
    // This station now keeps its own.
    FConfig.Config.CertificadoSenhaDeOutraEstacao = false;
    // FConfig is not loaded again after a save, so both flags are cleared by hand; otherwise
    // TelaParaConfig would copy the old values into the next save.
    FConfig.Config.CertificadoCaminhoCompartilhado = false;
}

void TFrmNFSeConfig::btnArquivoCAClick() {
    const std::string arquivo = Dialogos().AbrirArquivo(this, edtArquivoCA->text().toStdString());
    // An empty result means that nothing was chosen, and the field keeps its text.
    if (!arquivo.empty()) edtArquivoCA->setText(Q(arquivo));
}

void TFrmNFSeConfig::btnSchemasClick() {
    const std::string pasta = EscolherPasta(this, "Selecionar pasta de schemas", edtSchemas->text().toStdString());
    if (!pasta.empty()) edtSchemas->setText(Q(pasta));
}

// Copies the company's certificate to this station and shows its details. The file is written at
// once, but the path, password, serial number and expiry only reach the configuration when the
// user saves. If writing the file throws, the fields have not been touched yet.
void TFrmNFSeConfig::btnUsarCertEmpresaClick() {
    std::vector<std::uint8_t> bytes;
    std::string senha;
    const bool tem = ExecutarNoBanco(this, "Lendo o certificado da Empresa...", [&] {
        GarantirConexao();
        return TNFSeConfiguracaoService(ConexaoDoBanco(*FDatabase)).CertificadoDaEmpresa(bytes, senha);
    });
    if (!tem || bytes.empty()) {
        AdicionarLog(mmoLog, "A Empresa nao possui certificado digital cadastrado no ERP.");
        return;
    }
    const std::string arquivo = ArquivoCertificadoEmpresa();
    // Written before the path goes to its field, so the screen never points to a copy that could
    // not be made.
    GravarArquivoPrivado(arquivo, bytes);
    edtCertCaminho->setText(Q(arquivo));
    if (!senha.empty()) edtCertSenha->setText(Q(senha));
    // The request opens the password field but does not stop the copy: the path stays on the
    // screen, and the user types the password before saving.
    if (senha.empty())
        PedirSenhaNestaEstacao("Nenhuma senha do certificado da Empresa abre nesta estacao (foi gravada por outra "
                               "estacao ou outro usuario, ou nao foi informada).");
    try {
        // Tried even with an empty password, because a certificate file may have been made without
        // one; in that case its number and expiry are shown straight away.
        const TCertificadoEmpresaInfo info = AbrirCertificadoEmpresa(bytes, senha);
        edtCertNumero->setText(Q(info.NumeroSerie));
        edtCertValidade->setText(info.Validade > 0 ? Q(DateToStr(info.Validade)) : QString());
        AdicionarLog(mmoLog, "Certificado da Empresa: " + DescreverCertificado(info, "; ") + ".");
        VerificarValidadeCertificado(info.Validade);
    } catch (const std::exception& e) {
        // The number and expiry on the screen may belong to the certificate used before. They are
        // cleared so that they are not saved together with the new path.
        edtCertNumero->clear();
        edtCertValidade->clear();
        // Without a password of this station the request to type it has said all: no wrong password
        // was tried.
        if (!senha.empty())
            AdicionarLog(mmoLog,
                         std::string("ATENCAO: o certificado da Empresa nao abre com a senha gravada. ") + e.what());
    }
    AdicionarLog(mmoLog, fmt::format("Certificado da Empresa copiado para \"{}\". Confira a senha e salve para usar "
                                     "neste modulo.",
                                     arquivo));
}

// The inner block destroys the form before the reload. The whole configuration is loaded again
// because the company fields on this screen are filled only by ConfigParaTela.
void TFrmNFSeConfig::btnEditarEmpresaClick() {
    {
        TFrmEmpresa form(this);
        form.exec();
    }
    btnCarregarClick();
}

void TFrmNFSeConfig::btnAbrirConexaoClick() {
    {
        TFrmNFSeConfigConexao form(this);
        form.exec();
    }
    // When this form has no connection yet, this load makes one with the settings saved in the
    // connection form.
    btnCarregarClick();
}

void TFrmNFSeConfig::btnAbrirFiscalClick() {
    {
        TFrmNFSeConfigFiscal form(this);
        form.exec();
    }
    // Refreshes only the base, not the screen, so what the user has typed here but not yet saved
    // is kept.
    AtualizarBase();
}

void TFrmNFSeConfig::btnAbrirReformaClick() {
    {
        TFrmNFSeConfigReforma form(this);
        form.exec();
    }
    AtualizarBase();
}

// Takes the stored configuration as the new base for TelaParaConfig. Without this, a later save
// here would start from the older copy and write its values over what another form stored in the
// same configuration. With no open connection it does nothing.
void TFrmNFSeConfig::AtualizarBase() {
    if (!BancoConectado(*FDatabase)) return;
    TNFSeConfigDB config;
    if (!ExecutarNoBanco(this, "Carregando a configuracao de emissao...",
                         [&] { return TNFSeConfiguracaoService(ConexaoDoBanco(*FDatabase)).CarregarAtiva(config); }))
        return;
    // Reached only after a successful load into the local copy, so when no active configuration is
    // found the previous base stays whole.
    FConfig = config;
    FConfigId = config.IdNFSeConfig;
}

}  // namespace talvane
