/*
 * Edits the company's registration and its digital certificate in one dialog, saved by separate
 * buttons. On opening, the stored record is read in a single database task and copied into the
 * widgets; saving goes the other way, from widgets to a TEmpresaDB that must pass ValidarEmpresa
 * before it is written. A chosen certificate file waits in memory until its own button opens it
 * with the typed password, compares its CNPJ with the stored company's and stores it. The lookups
 * by city, CEP and CNPJ fill the widgets and leave the database alone, so their results last only
 * if the user saves.
 */
#include "ui/frm_empresa.h"

#include <QComboBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <fstream>
#include <iterator>
#include <stdexcept>

#include <fmt/format.h>

#include "app/services/certificado_empresa.h"
#include "app/services/empresa_service.h"
#include "app/services/ibge_municipios.h"
#include "platform/cpf_cnpj.h"
#include "platform/text.h"
#include "ui/consulta_cep.h"
#include "ui/consulta_cnpj.h"
#include "ui/dialogos.h"
#include "ui/tela_utils.h"
#include "ui/trabalho_fundo.h"
#include "ui/widgets.h"

namespace talvane {

namespace {

// Both texts pass through QString::fromLatin1, so they must stay plain: an accent encoded as UTF-8
// would show up as two wrong characters.
constexpr const char* kComCertificado = "Empresa possui certificado cadastrado.";
constexpr const char* kSemCertificado = "Empresa nao possui certificado cadastrado.";

// An edit with a button beside it, as one form row.
QHBoxLayout* Linha(QWidget* edit, QWidget* botao) {
    // Created without a parent; the form layout whose addRow receives it takes ownership. The
    // stretch of 1 gives the spare width to the edit and leaves the button at its own size.
    auto* linha = new QHBoxLayout();
    linha->addWidget(edit, 1);
    linha->addWidget(botao);
    return linha;
}

// Throws when the file cannot be opened. An empty file is no error and gives an empty vector,
// which btnSalvarCertificadoClick then treats as no file chosen.
std::vector<std::uint8_t> LerArquivoInteiro(const std::string& caminho) {
    std::ifstream in(caminho, std::ios::binary);
    if (!in) throw std::runtime_error("nao foi possivel abrir \"" + caminho + "\".");
    // The extra parentheses around the first iterator are needed: without them the line would
    // declare a function instead of building the vector.
    std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) throw std::runtime_error("erro de leitura em \"" + caminho + "\".");
    return bytes;
}

// Drops the folders for messages: "/home/ana/empresa.pfx" becomes "empresa.pfx".
std::string NomeDoArquivo(const std::string& caminho) {
    return QFileInfo(Q(caminho)).fileName().toStdString();
}

}  // namespace

// Builds all the widgets first, then connects the buttons, and loads the record last, because
// loading writes to nearly every widget created here.
TFrmEmpresa::TFrmEmpresa(QWidget* owner) : QDialog(owner) {
    setObjectName(QStringLiteral("FrmEmpresa"));
    setWindowTitle(QStringLiteral("Dados da Empresa"));

    // btnSalvarClick finds this group and grpEndereco again by these names through findChild, so a
    // name changed here must change there too. The search is recursive, so it still works once the
    // groups sit inside the scrolled content.
    auto* grpIdentificacao = NovoGrupo(this, "grpIdentificacao", " Identificacao ");
    auto* fId = new QFormLayout(grpIdentificacao);
    edtRazaoSocial = NovoEdit(grpIdentificacao, "edtRazaoSocial");
    fId->addRow(QStringLiteral("Razao social:"), edtRazaoSocial);
    edtFantasia = NovoEdit(grpIdentificacao, "edtFantasia");
    fId->addRow(QStringLiteral("Fantasia:"), edtFantasia);
    edtCNPJ = NovoEditDocumento(grpIdentificacao, "edtCNPJ");
    btnBuscarCNPJ = NovoBotao(grpIdentificacao, "btnBuscarCNPJ", "Buscar na Receita");
    fId->addRow(QStringLiteral("CNPJ:"), Linha(edtCNPJ, btnBuscarCNPJ));
    edtInscEstadual = NovoEdit(grpIdentificacao, "edtInscEstadual");
    fId->addRow(QStringLiteral("Insc. estadual:"), edtInscEstadual);
    edtInscMunicipal = NovoEdit(grpIdentificacao, "edtInscMunicipal");
    fId->addRow(QStringLiteral("Insc. municipal:"), edtInscMunicipal);
    edtFone = NovoEdit(grpIdentificacao, "edtFone");
    fId->addRow(QStringLiteral("Fone:"), edtFone);
    edtEmail = NovoEdit(grpIdentificacao, "edtEmail");
    fId->addRow(QStringLiteral("Email:"), edtEmail);
    cmbRegime = new QComboBox(grpIdentificacao);
    cmbRegime->setObjectName(QStringLiteral("cmbRegime"));
    // The position in the list is the stored code minus one: EmpresaParaTela and TelaParaEmpresa
    // convert by that arithmetic alone. A new entry may only go at the end, together with the
    // upper limit in EmpresaParaTela; inserted in the middle it would shift the codes after it.
    cmbRegime->addItem(QStringLiteral("1 - Simples Nacional"));
    cmbRegime->addItem(QStringLiteral("2 - Simples Nacional (excesso de sublimite de receita bruta)"));
    cmbRegime->addItem(QStringLiteral("3 - Regime Normal (Lucro Presumido ou Lucro Real)"));
    cmbRegime->addItem(QStringLiteral("4 - Microempreendedor Individual (MEI)"));
    // No selection until a record is loaded, so an untouched list is read back as 0 and not as the
    // first regime.
    cmbRegime->setCurrentIndex(-1);
    fId->addRow(QStringLiteral("Regime tributario (CRT):"), cmbRegime);

    auto* grpEndereco = NovoGrupo(this, "grpEndereco", " Endereco ");
    auto* fEnd = new QFormLayout(grpEndereco);
    edtEndereco = NovoEdit(grpEndereco, "edtEndereco");
    fEnd->addRow(QStringLiteral("Endereco:"), edtEndereco);
    edtNumero = NovoEdit(grpEndereco, "edtNumero");
    fEnd->addRow(QStringLiteral("Numero:"), edtNumero);
    edtComplemento = NovoEdit(grpEndereco, "edtComplemento");
    fEnd->addRow(QStringLiteral("Complemento:"), edtComplemento);
    edtBairro = NovoEdit(grpEndereco, "edtBairro");
    fEnd->addRow(QStringLiteral("Bairro:"), edtBairro);
    edtCEP = NovoEdit(grpEndereco, "edtCEP");
    btnBuscarCEP = NovoBotao(grpEndereco, "btnBuscarCEP", "Buscar CEP");
    fEnd->addRow(QStringLiteral("CEP:"), Linha(edtCEP, btnBuscarCEP));
    edtCidade = NovoEdit(grpEndereco, "edtCidade");
    fEnd->addRow(QStringLiteral("Cidade:"), edtCidade);
    edtCodMunicipio = NovoEdit(grpEndereco, "edtCodMunicipio");
    btnBuscarMunicipio = NovoBotao(grpEndereco, "btnBuscarMunicipio", "Buscar municipio");
    fEnd->addRow(QStringLiteral("Cod. IBGE munic.:"), Linha(edtCodMunicipio, btnBuscarMunicipio));
    edtUF = NovoEdit(grpEndereco, "edtUF");
    fEnd->addRow(QStringLiteral("UF:"), edtUF);

    auto* grpCertificado = NovoGrupo(this, "grpCertificado", " Certificado digital (cadastro unico da Empresa) ");
    auto* vCert = new QVBoxLayout(grpCertificado);
    btnSelecionarCertificado = NovoBotao(grpCertificado, "btnSelecionarCertificado", "Selecionar certificado (.pfx)");
    lblCertStatus = new QLabel(grpCertificado);
    lblCertStatus->setObjectName(QStringLiteral("lblCertStatus"));
    lblCertStatus->setWordWrap(true);
    lblCertDados = new QLabel(grpCertificado);
    lblCertDados->setObjectName(QStringLiteral("lblCertDados"));
    lblCertDados->setWordWrap(true);
    // Lets the user select and copy the certificate's data from the label.
    lblCertDados->setTextInteractionFlags(Qt::TextSelectableByMouse);
    lblCertSenha = new QLabel(QStringLiteral("Senha:"), grpCertificado);
    lblCertSenha->setObjectName(QStringLiteral("lblCertSenha"));
    edtCertSenha = NovoEdit(grpCertificado, "edtCertSenha");
    edtCertSenha->setEchoMode(QLineEdit::Password);
    edtCertSenha->setStyleSheet(QStringLiteral("lineedit-password-character: 42;"));  // "*"
    lblCertSenha->setBuddy(edtCertSenha);
    btnSalvarCertificado = NovoBotao(grpCertificado, "btnSalvarCertificado", "Salvar certificado");
    auto* linhaSenha = new QHBoxLayout();
    linhaSenha->addWidget(lblCertSenha);
    linhaSenha->addWidget(edtCertSenha, 1);
    linhaSenha->addWidget(btnSalvarCertificado);
    vCert->addWidget(btnSelecionarCertificado, 0, Qt::AlignLeft);
    vCert->addWidget(lblCertStatus);
    vCert->addLayout(linhaSenha);
    vCert->addWidget(lblCertDados);

    btnCarregar = NovoBotao(this, "btnCarregar", "Carregar");
    btnSalvar = NovoBotao(this, "btnSalvar", "Salvar");
    auto* botoes = new QHBoxLayout();
    botoes->addStretch(1);
    botoes->addWidget(btnCarregar);
    botoes->addWidget(btnSalvar);

    mmoLog = NovoLog(this);
    mmoLog->setFixedHeight(80);

    dlgCertificado = new QFileDialog(this);
    dlgCertificado->setObjectName(QStringLiteral("dlgCertificado"));
    dlgCertificado->setFileMode(QFileDialog::ExistingFile);
    dlgCertificado->setAcceptMode(QFileDialog::AcceptOpen);
    dlgCertificado->setOption(QFileDialog::DontUseNativeDialog, true);
    // The filter only narrows what is listed. The second entry admits other extensions, and the
    // content is first examined in btnSalvarCertificadoClick.
    dlgCertificado->setNameFilters({QStringLiteral("Certificado digital A1 (*.pfx *.p12)"), QStringLiteral("Todos (*.*)")});

    // Scrolled, so that the form fits a small screen; the buttons and the log stay in view below.
    auto* conteudo = new QWidget();
    auto* principal = new QVBoxLayout(conteudo);
    principal->addWidget(grpIdentificacao);
    principal->addWidget(grpEndereco);
    principal->addWidget(grpCertificado);
    auto* rodape = new QVBoxLayout();
    rodape->addLayout(botoes);
    rodape->addWidget(mmoLog);
    RolarConteudo(this, conteudo, rodape);
    DimensionarNaTela(this, 620, 760);

    // Connects a button to a method through ExecutarTratado. The method pointer is captured by
    // value because the connection outlives this constructor, where a captured reference would
    // dangle; passing the dialog as context ends the connection when the dialog is destroyed.
    const auto ligar = [this](QPushButton* botao, void (TFrmEmpresa::*acao)()) {
        connect(botao, &QPushButton::clicked, this, [this, acao] { ExecutarTratado(this, [this, acao] { (this->*acao)(); }); });
    };
    ligar(btnCarregar, &TFrmEmpresa::btnCarregarClick);
    ligar(btnSalvar, &TFrmEmpresa::btnSalvarClick);
    ligar(btnSelecionarCertificado, &TFrmEmpresa::btnSelecionarCertificadoClick);
    ligar(btnSalvarCertificado, &TFrmEmpresa::btnSalvarCertificadoClick);
    ligar(btnBuscarMunicipio, &TFrmEmpresa::btnBuscarMunicipioClick);
    ligar(btnBuscarCEP, &TFrmEmpresa::btnBuscarCEPClick);
    ligar(btnBuscarCNPJ, &TFrmEmpresa::btnBuscarCNPJClick);

    // Must come after the widgets exist, since it triggers the first load, which fills the fields
    // and writes to mmoLog.
    FormCreate();
    // Created after the first load, so the texts set by that load are already in place when it
    // starts.
    new TVigiaAlteracoes(this);
}

TFrmEmpresa::~TFrmEmpresa() = default;

// FDatabase has to be created before btnCarregarClick, which reaches it through GarantirConexao. A
// failed connection does not stop the dialog from being built: btnCarregarClick catches the
// exception and shows it, and the fields stay blank.
void TFrmEmpresa::FormCreate() {
    FDatabase = NovoBancoDaTela();
    FCertificadoBytes.clear();
    FCertificadoArquivo.clear();
    btnCarregarClick();
}

// Connects on first need and returns at once when already connected, so each database action can
// call it first. A failure reaches the caller as an exception, which is why the calls sit inside a
// try block.
void TFrmEmpresa::GarantirConexao() {
    if (BancoConectado(*FDatabase)) return;
    // The talvane:: qualifier is required: without it the name would resolve to this method, which
    // takes no argument and hides the free function. The task borrows a raw pointer while
    // FDatabase keeps ownership.
    ExecutarNoBanco(this, "Conectando ao banco de dados...", [db = FDatabase.get()] { talvane::GarantirConexao(*db); });
}

// Describes the certificate in the record; a file that was merely picked gets a text of its own in
// btnSelecionarCertificadoClick.
void TFrmEmpresa::MostrarEstadoCertificado(bool temCertificado) {
    lblCertStatus->setText(QString::fromLatin1(temCertificado ? kComCertificado : kSemCertificado));
}

// Overwrites the registration fields without asking, including edits not yet saved. The password
// edit is left as it is, and the stored password is not shown.
void TFrmEmpresa::EmpresaParaTela(const TEmpresaDB& e) {
    edtRazaoSocial->setText(Q(e.RazaoSocial));
    edtFantasia->setText(Q(e.NomeFantasia));
    edtCNPJ->setText(Q(e.CNPJ));
    edtInscEstadual->setText(Q(e.InscricaoEstadual));
    edtInscMunicipal->setText(Q(e.InscricaoMunicipal));
    edtFone->setText(Q(e.Fone));
    edtEmail->setText(Q(e.Email));
    edtEndereco->setText(Q(e.Endereco));
    edtNumero->setText(Q(e.NumeroEndereco));
    edtComplemento->setText(Q(e.Complemento));
    edtBairro->setText(Q(e.Bairro));
    edtCEP->setText(Q(e.CEP));
    edtCidade->setText(Q(e.Cidade));
    edtCodMunicipio->setText(Q(e.CodigoMunicipio));
    edtUF->setText(Q(e.UF));
    // Codes 1 to 4 become positions 0 to 3, so 3 selects the third entry. Another value, such as 0
    // or 7, clears the selection instead of choosing a wrong regime.
    cmbRegime->setCurrentIndex(e.RegimeTributario >= 1 && e.RegimeTributario <= 4 ? e.RegimeTributario - 1 : -1);
    MostrarEstadoCertificado(e.TemCertificado);
}

// Starts from an empty record, so what the screen does not edit, such as TemCertificado, keeps the
// value given by Empty(). Only the two names and the UF are trimmed here; the other texts go on as
// typed.
TEmpresaDB TFrmEmpresa::TelaParaEmpresa() const {
    TEmpresaDB e = TEmpresaDB::Empty();
    e.RazaoSocial = Trim(TextoDe(edtRazaoSocial));
    e.NomeFantasia = Trim(TextoDe(edtFantasia));
    e.CNPJ = TextoDe(edtCNPJ);
    e.InscricaoEstadual = TextoDe(edtInscEstadual);
    e.InscricaoMunicipal = TextoDe(edtInscMunicipal);
    e.Fone = TextoDe(edtFone);
    e.Email = TextoDe(edtEmail);
    e.Endereco = TextoDe(edtEndereco);
    e.NumeroEndereco = TextoDe(edtNumero);
    e.Complemento = TextoDe(edtComplemento);
    e.Bairro = TextoDe(edtBairro);
    e.CEP = TextoDe(edtCEP);
    e.Cidade = TextoDe(edtCidade);
    e.CodigoMunicipio = TextoDe(edtCodMunicipio);
    // Typed " sp " is trimmed, raised to "SP" and limited to two characters, in that order, so
    // that leading blanks do not use up the two places.
    e.UF = Utf8Left(UpperCase(Trim(TextoDe(edtUF))), 2);
    // The inverse of EmpresaParaTela: position 2 gives code 3, and no selection (-1) gives 0.
    e.RegimeTributario = cmbRegime->currentIndex() + 1;
    return e;
}

// Also runs from FormCreate, so its errors are shown here and do not escape into the constructor.
void TFrmEmpresa::btnCarregarClick() {
    try {
        GarantirConexao();
        // Carries everything read out of the database task as one value, so that widgets are
        // touched only after the task has returned.
        struct TLido {
            bool Achou = false;
            TEmpresaDB Empresa;
            TCertificadoGravado Certificado;
        };
        const TLido lido = ExecutarNoBanco(this, "Carregando os dados da Empresa...", [db = FDatabase.get()] {
            TLido r;
            TNFSeEmpresaService repositorio(ConexaoDoBanco(*db));
            r.Achou = repositorio.Carregar(r.Empresa);
            // The certificate is fetched only when the record says there is one. The result of
            // that read goes into Gravado, which decides whether MostrarCertificadoGravado tries
            // to open it.
            if (r.Achou && r.Empresa.TemCertificado)
                r.Certificado.Gravado = repositorio.CarregarCertificado(r.Certificado.Bytes, r.Certificado.Senha);
            return r;
        });
        if (lido.Achou) {
            EmpresaParaTela(lido.Empresa);
            MostrarCertificadoGravado(lido.Certificado);
            AdicionarLog(mmoLog, "Dados da Empresa carregados.");
        } else {
            // Without a record the fields keep what they hold, so data already typed can still be
            // saved as the first registration.
            AdicionarLog(mmoLog, "Nenhum cadastro de Empresa encontrado. Preencha os dados e salve.");
        }
    } catch (const std::exception& e) {
        MostrarErro(this, e.what());
    }
}

void TFrmEmpresa::btnSalvarClick() {
    try {
        GarantirConexao();
        const TEmpresaDB e = TelaParaEmpresa();
        // An empty text means the data is valid. Otherwise the text is shown and nothing is
        // written, leaving the screen as it was for correction.
        if (const std::string problema = ValidarEmpresa(e); !problema.empty()) {
            MostrarErro(this, problema);
            return;
        }
        // The record is captured by reference, which relies on ExecutarNoBanco returning only when
        // the task has ended.
        ExecutarNoBanco(this, "Salvando os dados da Empresa...",
                        [db = FDatabase.get(), &e] { TNFSeEmpresaService(ConexaoDoBanco(*db)).Salvar(e); });
        // The certificate and its password are saved by their own button.
        MarcarSemAlteracoes(this, findChild<QWidget*>(QStringLiteral("grpIdentificacao")));
        // These marks come after the write: if Salvar throws, control goes to the handler below
        // and the groups still count as changed.
        MarcarSemAlteracoes(this, findChild<QWidget*>(QStringLiteral("grpEndereco")));
        AdicionarLog(mmoLog, "Dados da Empresa salvos.");
    } catch (const std::exception& ex) {
        MostrarErro(this, ex.what());
    }
}

void TFrmEmpresa::btnSelecionarCertificadoClick() {
    const std::string arquivo = EscolherArquivo(dlgCertificado);
    // An empty path means nothing was chosen; a file picked earlier stays selected.
    if (arquivo.empty()) return;
    try {
        // The path is stored only after the read succeeded, and the handler clears both, so bytes
        // and path never describe different files. A failed read therefore also discards an
        // earlier choice.
        FCertificadoBytes = LerArquivoInteiro(arquivo);
        FCertificadoArquivo = arquivo;
    } catch (const std::exception& e) {
        FCertificadoBytes.clear();
        FCertificadoArquivo.clear();
        MostrarErro(this, std::string("Falha ao ler o arquivo do certificado: ") + e.what());
        return;
    }
    // Picking a file edits no field, so the change is marked by hand on the button's parent, the
    // certificate group. btnSalvarCertificadoClick clears the same mark.
    MarcarAlterado(this, btnSelecionarCertificado->parentWidget());
    lblCertStatus->setText(Q(fmt::format(
        "Certificado selecionado: \"{}\". Informe a senha e clique em \"Salvar certificado\".", NomeDoArquivo(arquivo))));
    AdicionarLog(mmoLog, fmt::format("Certificado \"{}\" lido ({} bytes). Ainda nao gravado.", arquivo,
                                     FCertificadoBytes.size()));
}

// Opens the file, compares the CNPJ and only then writes, so a refusal at either check leaves the
// stored certificate untouched and the chosen file still in memory for another try with a
// different password.
void TFrmEmpresa::btnSalvarCertificadoClick() {
    if (FCertificadoBytes.empty()) {
        AdicionarLog(mmoLog, "Selecione um arquivo de certificado (.pfx) antes de salvar.");
        return;
    }
    try {
        GarantirConexao();
        // Checked before it is stored: a certificate that does not open, or is another company's,
        // would only fail at the first emission.
        const std::string senha = TextoDe(edtCertSenha);
        // Declared outside the inner try because the CNPJ check, the description and the expiry
        // warning below all use this one opening of the file.
        TCertificadoEmpresaInfo info;
        try {
            info = AbrirCertificadoEmpresa(FCertificadoBytes, senha);
        } catch (const std::exception& e) {
            // The log gets a fixed sentence with the file name, while the dialog shows the message
            // of the exception. The inner handler returns, so a refused file does not reach the
            // outer one.
            AdicionarLog(mmoLog, fmt::format("Certificado \"{}\" recusado: a senha nao abre o arquivo.",
                                             NomeDoArquivo(FCertificadoArquivo)));
            MostrarErro(this, e.what());
            return;
        }
        // The comparison uses the CNPJ in the database, not the one on screen: a CNPJ just typed
        // has to be saved before a certificate for it can be accepted.
        TEmpresaDB gravada;
        const bool temEmpresa =
            ExecutarNoBanco(this, "Conferindo o CNPJ da Empresa...", [db = FDatabase.get(), &gravada] {
                return TNFSeEmpresaService(ConexaoDoBanco(*db)).Carregar(gravada);
            });
        // Without a company row the repository refuses below.
        if (const std::string recusa = temEmpresa ? ConferirCNPJCertificado(info, gravada.CNPJ) : std::string();
            !recusa.empty()) {
            // The two refusals are told apart by info.CNPJ: empty means the certificate carries
            // none, otherwise it differs from the company's. The dialog shows the full text from
            // ConferirCNPJCertificado.
            AdicionarLog(mmoLog, fmt::format("Certificado \"{}\" recusado: {}",
                                             NomeDoArquivo(FCertificadoArquivo),
                                             info.CNPJ.empty() ? "nao traz CNPJ." : "CNPJ de outra empresa."));
            MostrarErro(this, recusa);
            return;
        }
        ExecutarNoBanco(this, "Salvando o certificado...", [db = FDatabase.get(), this, &senha] {
            TNFSeEmpresaService(ConexaoDoBanco(*db)).SalvarCertificado(FCertificadoBytes, senha);
        });
        // Reached only when the write did not throw, so the change mark, the status and the
        // description do not announce a certificate that failed to be stored.
        MarcarSemAlteracoes(this, btnSelecionarCertificado->parentWidget());
        MostrarEstadoCertificado(true);
        lblCertDados->setText(Q(DescreverCertificado(info)));
        AdicionarLog(mmoLog, fmt::format("Certificado \"{}\" salvo no cadastro da Empresa.",
                                         NomeDoArquivo(FCertificadoArquivo)));
        // Comes last because expiry is a warning and not a refusal: an expired certificate has
        // already been stored by now.
        AvisarValidade(info);
    } catch (const std::exception& e) {
        MostrarErro(this, e.what());
    }
}

// Opens the stored certificate again with its stored password to describe it. A failure is written
// in the label instead of being thrown, so the company data loaded just before remains usable.
void TFrmEmpresa::MostrarCertificadoGravado(const TCertificadoGravado& certificado) {
    // Cleared before the early return, so that the description of an earlier certificate does not
    // remain when the record has none.
    lblCertDados->clear();
    if (!certificado.Gravado) return;
    try {
        lblCertDados->setText(Q(DescreverCertificado(AbrirCertificadoEmpresa(certificado.Bytes, certificado.Senha))));
    } catch (const std::exception& e) {
        lblCertDados->setText(Q(std::string("O certificado gravado nao abre com a senha gravada. ") + e.what()));
    }
}

// Warns about a certificate that has expired or has at most 30 days left, and stays silent
// otherwise.
void TFrmEmpresa::AvisarValidade(const TCertificadoEmpresaInfo& info) {
    // Zero or less is taken as no known expiry date; without this check it would be reported as
    // long expired.
    if (info.Validade <= 0) return;
    // DateOf drops the time, so whole calendar days are counted: expiring today gives 0 and the
    // "vence em" text, yesterday gives -1 and "venceu". 30 still warns, 31 does not.
    const int dias = static_cast<int>(DateOf(info.Validade) - Today());
    if (dias < 0)
        MostrarAviso(this, fmt::format("O certificado digital venceu em {}. A emissao de NFS-e ira falhar ate a "
                                       "renovacao.",
                                       TextoData(info.Validade)));
    else if (dias <= 30)
        MostrarAviso(this, fmt::format("O certificado digital vence em {} dia(s) ({}). Providencie a renovacao.",
                                       dias, TextoData(info.Validade)));
}

// Fetches the municipalities of the typed UF and looks for the typed name among them. The fields
// change only on a single match; with none or several the log says why and the typed text stays.
void TFrmEmpresa::btnBuscarMunicipioClick() {
    const std::string uf = TextoDe(edtUF);
    const std::string cidade = Trim(TextoDe(edtCidade));
    if (Trim(uf).empty()) {
        AdicionarLog(mmoLog, "Informe a UF antes de buscar o municipio.");
        return;
    }
    if (cidade.empty()) {
        AdicionarLog(mmoLog, "Informe o nome do municipio para buscar.");
        return;
    }
    try {
        std::vector<TIBGEMunicipio> municipios;
        bool daLista = false;
        // The task fills the locals by reference, so they may be read only after this call has
        // returned. daLista reports where the list came from, and OrigemMunicipio turns it into
        // the end of the log line.
        ExecutarEmFundo(this, "Consultando os municipios da UF...",
                        [&] { ConsultarMunicipiosUF(uf, municipios, &daLista); });
        if (municipios.empty()) {
            AdicionarLog(mmoLog, "Nenhum municipio retornado pelo IBGE para essa UF.");
            return;
        }
        // Holds pointers into municipios, which must therefore stay alive and unchanged until the
        // match has been copied to the fields.
        const std::vector<const TIBGEMunicipio*> iguais = MunicipiosComONome(municipios, cidade, false);
        if (iguais.size() == 1) {
            const TIBGEMunicipio& m = *iguais.front();
            // The name is replaced too, so that city, code and UF all come from the same entry of
            // the list.
            edtCidade->setText(Q(m.Nome));
            edtCodMunicipio->setText(Q(m.Codigo));
            edtUF->setText(Q(m.UF));
            AdicionarLog(mmoLog, fmt::format("Municipio encontrado: {}/{} (codigo IBGE {}).", m.Nome, m.UF, m.Codigo) +
                                     OrigemMunicipio(daLista));
        } else if (iguais.empty()) {
            AdicionarLog(mmoLog, fmt::format("Municipio \"{}\" nao encontrado em {}.", TextoDe(edtCidade), uf));
        } else {
            AdicionarLog(mmoLog, fmt::format("{} municipios encontrados com esse nome em {}. Informe o nome completo.",
                                             iguais.size(), uf));
        }
    } catch (const std::exception& e) {
        MostrarErro(this, e.what());
    }
}

// A CEP that is not found leaves the address as it was. One that is found replaces the address
// fields, even with blank values, but not the house number, which this lookup does not set.
void TFrmEmpresa::btnBuscarCEPClick() {
    if (TrimView(TextoDe(edtCEP)).empty()) {
        AdicionarLog(mmoLog, "Informe o CEP para buscar o endereco.");
        return;
    }
    try {
        TViaCEPEndereco endereco;
        bool achou;
        // Copied before the lookup starts, so the background work reads a plain string and not the
        // widget.
        const std::string cep = TextoDe(edtCEP);
        achou = ExecutarEmFundo(this, "Consultando o CEP...", [&] { return ConsultarCEP(cep, endereco); });
        if (!achou) {
            AdicionarLog(mmoLog, "CEP nao encontrado.");
            return;
        }
        edtEndereco->setText(Q(endereco.Logradouro));
        edtComplemento->setText(Q(endereco.Complemento));
        edtBairro->setText(Q(endereco.Bairro));
        edtCidade->setText(Q(endereco.Cidade));
        edtUF->setText(Q(endereco.UF));
        edtCodMunicipio->setText(Q(endereco.CodigoMunicipioIBGE));
        AdicionarLog(mmoLog, "Endereco preenchido a partir do CEP.");
    } catch (const std::exception& e) {
        MostrarErro(this, e.what());
    }
}

void TFrmEmpresa::btnBuscarCNPJClick() {
    // The length is measured after normalisation, so the punctuation of the field does not count;
    // an 11-digit CPF is turned away before any request is made.
    if (NormalizeCpfCnpj(TextoDe(edtCNPJ)).size() != 14) {
        AdicionarLog(mmoLog, "Informe um CNPJ com 14 digitos para consultar a Receita.");
        return;
    }
    // Only suggests: nothing is saved, and failures go to the log alone.
    try {
        TBrasilAPIEmpresa empresa;
        bool achou;
        const std::string cnpj = TextoDe(edtCNPJ);
        achou = ExecutarEmFundo(this, "Consultando o CNPJ na Receita Federal...",
                                [&] { return ConsultarCNPJ(cnpj, empresa); });
        if (!achou) {
            AdicionarLog(mmoLog, "CNPJ nao encontrado na Receita Federal. Preencha manualmente.");
            return;
        }
        // Overwrites what was typed, even with blank values. The complement, both registrations
        // and the tax regime are not set by this lookup and keep their content.
        edtRazaoSocial->setText(Q(empresa.RazaoSocial));
        edtFantasia->setText(Q(empresa.NomeFantasia));
        edtEndereco->setText(Q(empresa.Logradouro));
        edtNumero->setText(Q(empresa.Numero));
        edtBairro->setText(Q(empresa.Bairro));
        edtCidade->setText(Q(empresa.Municipio));
        edtCodMunicipio->setText(Q(empresa.CodigoMunicipioIBGE));
        edtUF->setText(Q(empresa.UF));
        edtCEP->setText(Q(empresa.CEP));
        // Email and phone are replaced only when the answer brings something, so that a contact
        // typed by the user is not erased by a blank.
        if (!TrimView(empresa.Email).empty()) edtEmail->setText(Q(empresa.Email));
        if (!TrimView(empresa.Telefone).empty()) edtFone->setText(Q(empresa.Telefone));
        // The registration status is only reported in the log; it does not prevent the data from
        // being filled in.
        AdicionarLog(mmoLog, fmt::format("Dados sugeridos pela Receita Federal (situacao: {}). Confira antes de salvar.",
                                         empresa.SituacaoCadastral));
    } catch (const std::exception& e) {
        AdicionarLog(mmoLog, std::string("Nao foi possivel consultar a Receita Federal: ") + e.what());
    }
}

}  // namespace talvane
