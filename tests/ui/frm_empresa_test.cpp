/*
 * Builds the company form over recorded dialogs and a temporary database, drives it through its
 * widgets, and checks the log, error boxes, labels and stored row that result. The fixture
 * installs the recorders before a test starts, so message boxes land in vectors and the file
 * picker answers with a path set beforehand. Tests then fill fields by object name, click buttons
 * and compare texts. The form reads the company while it is being constructed, so a test that
 * needs the database must open it first. Address, registration and municipality lookups go to
 * local servers that must exist before the button is clicked.
 */
#include "ui/frm_empresa.h"

#include <QComboBox>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

#include <httplib.h>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/data/database.h"
#include "app/data/db_connection.h"
#include "app/data/db_query.h"
#include "app/data/empresa_repository.h"
#include "app/data/nfse_config_repository.h"
#include "app/services/ibge_municipios.h"
#include "tests/app/data/repo_fixture.h"
#include "tests/support/test_pki.h"
#include "tests/ui/servico_publico_fixture.h"
#include "tests/ui/ui_fixture.h"
#include "ui/consulta_cep.h"
#include "ui/consulta_cnpj.h"
#include "ui/dialogos.h"

namespace talvane {
namespace {

// The vectors below are filled by callbacks that run inside the form's own clicks, so a test can
// read them as soon as Clicar returns. They accumulate for the whole test; a test that counts
// errors clears erros first or allows for the earlier ones.
class FrmEmpresaTest : public testing_ui::PastaExecutavelTemporaria {
protected:
    void SetUp() override {
        PastaExecutavelTemporaria::SetUp();
        TDialogos d = testing_ui::DialogosGravados(avisos, erros);
        // The dialog itself is not run, so no test blocks on a window. Its object name is kept to
        // prove which dialog the form asked for.
        d.ExecutarDialogoArquivo = [this](QFileDialog* dialogo) {
            dialogosDeArquivo.push_back(dialogo->objectName().toStdString());
            // The path is handed over once and then emptied, so a choice made for one click cannot
            // answer a later click that did not set its own.
            return std::exchange(arquivoEscolhido, std::string());
        };
        dialogos_ = std::make_unique<TDialogosTemporarios>(d);
    }
    void TearDown() override {
        // Some tests never open the database, hence the test before closing. The rest undoes SetUp
        // in reverse: the connection and the dialogs go first, the base class's folder last.
        if (db_.Connected()) db_.Close();
        dialogos_.reset();
        PastaExecutavelTemporaria::TearDown();
    }

    // Call it before constructing a form. A form built without it reports the missing connection
    // in erros and has no company to load.
    void PrepararBanco() {
        AbrirBancoDoTeste(db_);
    }
    // Gives every field that saving checks a valid value, so a test can spoil just one. The blanks
    // around the names and the lower-case " sp " are deliberate input: saving has to trim them and
    // store "SP". The certificate password is not touched. Setting text from code does not emit
    // QLineEdit's textEdited signal, so tests about typed changes use key clicks as well.
    static void Preencher(QWidget& f) {
        Edit(f, "edtRazaoSocial")->setText(QStringLiteral("  Empresa Teste Ltda  "));
        Edit(f, "edtFantasia")->setText(QStringLiteral(" Teste "));
        Edit(f, "edtCNPJ")->setText(QStringLiteral("11.222.333/0001-81"));
        Edit(f, "edtInscMunicipal")->setText(QStringLiteral("998877"));
        Edit(f, "edtEmail")->setText(QStringLiteral("contato@teste.com.br"));
        Edit(f, "edtEndereco")->setText(QStringLiteral("Rua A"));
        Edit(f, "edtNumero")->setText(QStringLiteral("10"));
        Edit(f, "edtCEP")->setText(QStringLiteral("01001-000"));
        Edit(f, "edtCidade")->setText(QStringLiteral("Sao Paulo"));
        Edit(f, "edtCodMunicipio")->setText(QStringLiteral("3550308"));
        Edit(f, "edtUF")->setText(QStringLiteral(" sp "));
        // Index 2 is the third entry of the list and is stored as regime 3.
        Lista(f)->setCurrentIndex(2);
    }
    // The file name is fixed, so a second call in one test replaces the first file and a form must
    // read the content again at each pick.
    std::string ArquivoCertificado(const std::string& conteudo) {
        const std::string caminho = Pasta() + "empresa.pfx";
        // Binary mode keeps the PKCS#12 bytes free of newline translation. The unnamed stream is
        // destroyed at the end of this statement, so the content is written out before the path is
        // returned.
        std::ofstream(caminho, std::ios::binary) << conteudo;
        return caminho;
    }
    // Picks `caminho` in the form's certificate dialog.
    void Selecionar(QWidget& f, const std::string& caminho) {
        // Set before the click, because the dialog callback runs during it and takes the path from
        // here.
        arquivoEscolhido = caminho;
        Clicar(f, "btnSelecionarCertificado");
    }

    static QComboBox* Lista(QWidget& f) { return Achar<QComboBox>(f, "cmbRegime"); }
    static std::string Status(QWidget& f) { return Achar<QLabel>(f, "lblCertStatus")->text().toStdString(); }
    static std::string Dados(QWidget& f) { return Achar<QLabel>(f, "lblCertDados")->text().toStdString(); }
    // Gives the log as one string per line without the time, which changes from run to run.
    // "12:34:56 " is eight characters and a blank, hence the nine that are cut. An empty log gives
    // an empty vector, so callers of back() need an action that has logged something.
    static std::vector<std::string> Log(QWidget& f) {
        std::vector<std::string> linhas;
        for (const QString& l : Achar<QPlainTextEdit>(f, "mmoLog")->toPlainText().split(QLatin1Char('\n'),
                                                                                      Qt::SkipEmptyParts))
            linhas.push_back(l.mid(9).toStdString());  // after "hh:nn:ss "
        return linhas;
    }
    // Returns only the first column of the first row. The two markers let a failed comparison tell
    // a missing row from a null column, and both from an empty text.
    std::string TextoDoBanco(const std::string& sql) {
        DbQuery q(db_);
        q.SetSQL(sql, false);
        q.Open();
        if (q.Eof()) return "<no row>";
        return q.Field(0).IsNull() ? "<null>" : q.Field(0).AsString();
    }

    std::vector<std::string> erros, avisos;
    DbConnection db_;
    std::unique_ptr<TDialogosTemporarios> dialogos_;
    // Path for the next file dialog only; see Selecionar.
    std::string arquivoEscolhido;
    std::vector<std::string> dialogosDeArquivo;
};

// No database is opened here, so the constructor has to report the problem once and still leave a
// complete form behind.
TEST_F(FrmEmpresaTest, ControlsAndTheConnectionMessageWithoutSettings) {
    TFrmEmpresa f;
    EXPECT_EQ(f.windowTitle().toStdString(), "Dados da Empresa");
    // ASSERT leaves the test on a mismatch, so the next line never indexes an empty vector.
    ASSERT_EQ(erros.size(), 1u);
    EXPECT_EQ(erros[0],
              "Configure a conexao do banco na tela \"Conexao com o Banco de Dados\" (menu Configuracoes) antes de "
              "continuar.");
    ASSERT_EQ(Lista(f)->count(), 4);
    EXPECT_EQ(Lista(f)->itemText(1).toStdString(), "2 - Simples Nacional (excesso de sublimite de receita bruta)");
    EXPECT_EQ(Lista(f)->itemText(3).toStdString(), "4 - Microempreendedor Individual (MEI)");
    // Nothing is preselected, so the user has to choose the tax regime; saving with -1 is refused.
    EXPECT_EQ(Lista(f)->currentIndex(), -1);
    EXPECT_EQ(Edit(f, "edtCertSenha")->echoMode(), QLineEdit::Password);
    for (const char* nome : {"edtRazaoSocial", "edtFantasia", "edtCNPJ", "edtInscEstadual", "edtInscMunicipal", "edtFone",
                             "edtEmail", "edtEndereco", "edtNumero", "edtComplemento", "edtBairro", "edtCEP", "edtCidade",
                             "edtCodMunicipio", "edtUF"})
        Edit(f, nome);
    EXPECT_EQ(Achar<QPushButton>(f, "btnSalvarCertificado")->text().toStdString(), "Salvar certificado");
    EXPECT_EQ(Achar<QPushButton>(f, "btnBuscarMunicipio")->text().toStdString(), "Buscar municipio");
    EXPECT_EQ(Achar<QPushButton>(f, "btnBuscarCEP")->text().toStdString(), "Buscar CEP");
    EXPECT_EQ(Achar<QPushButton>(f, "btnBuscarCNPJ")->text().toStdString(), "Buscar na Receita");
    EXPECT_TRUE(Achar<QPushButton>(f, "btnBuscarCEP")->isEnabled());
    EXPECT_TRUE(Achar<QPushButton>(f, "btnBuscarCNPJ")->isEnabled());
    // The dialog is found as a child of the form before any click, so its filters can be checked
    // without running it.
    auto* dlg = Achar<QFileDialog>(f, "dlgCertificado");
    EXPECT_EQ(dlg->nameFilters(),
              (QStringList{QStringLiteral("Certificado digital A1 (*.pfx *.p12)"), QStringLiteral("Todos (*.*)")}));
}

TEST_F(FrmEmpresaTest, ValidationInOrderThenSaveAndLoad) {
    PrepararBanco();
    {
        // This form lives in its own block and is destroyed before the second one is built. What
        // the second shows can then only come from the database.
        TFrmEmpresa f;
        // The text after << is evaluated only when the check fails, that is when erros has an
        // element, so erros[0] is not read from an empty vector.
        EXPECT_TRUE(erros.empty()) << erros[0];
        EXPECT_EQ(Log(f), std::vector<std::string>{"Nenhum cadastro de Empresa encontrado. Preencha os dados e salve."});
        struct Caso {
            const char* campo;
            const char* valor;
            const char* mensagem;
        };
        // Each row spoils one field of a valid form. The CNPJ rows cover a wrong check digit (82
        // for 81), an empty value and swapped check digits in an alphanumeric number (53 for 35).
        // "355030" is one digit short of seven, and " s " has two blanks around one letter, so
        // counting untrimmed characters would let it through.
        const Caso casos[] = {
            {"edtRazaoSocial", "   ", "Informe a razao social."},
            {"edtCNPJ", "11.222.333/0001-82", "CNPJ invalido. Confira o numero digitado."},
            {"edtCNPJ", "", "CNPJ invalido. Confira o numero digitado."},
            {"edtCNPJ", "12.ABC.345/01DE-53", "CNPJ invalido. Confira o numero digitado."},
            {"edtCodMunicipio", "", "Codigo IBGE do municipio ausente ou invalido (deve ter 7 digitos)."},
            {"edtCodMunicipio", "355030", "Codigo IBGE do municipio ausente ou invalido (deve ter 7 digitos)."},
            {"edtUF", " s ", "Informe a UF (2 letras)."},
            {"edtUF", "", "Informe a UF (2 letras)."},
            {"cmbRegime", "", "Selecione o regime tributario (CRT) da Empresa."},
        };
        for (const Caso& c : casos) {
            SCOPED_TRACE(std::string(c.campo) + "=" + c.valor);
            // Refilled for each row, otherwise the bad value of the previous row would still be
            // there and could cause the refusal instead.
            Preencher(f);
            // The regime is a list, not a text field, so its invalid state is made by removing the
            // selection.
            if (std::string(c.campo) == "cmbRegime")
                Lista(f)->setCurrentIndex(-1);
            else
                Edit(f, c.campo)->setText(QString::fromUtf8(c.valor));
            erros.clear();
            Clicar(f, "btnSalvar");
            ASSERT_EQ(erros.size(), 1u);
            EXPECT_EQ(erros[0], c.mensagem);
        }
        // None of the refusals may have written a row before stopping.
        EXPECT_EQ(TextoDoBanco("SELECT COUNT(*) FROM EMPRESA"), "0");

        Preencher(f);
        erros.clear();
        Clicar(f, "btnSalvar");
        EXPECT_TRUE(erros.empty()) << erros[0];
        EXPECT_EQ(Log(f).back(), "Dados da Empresa salvos.");
    }
    // Read through the repository rather than the form, so trimming and upper case are proved on
    // the stored values: " sp " became "SP", and the postal code kept its hyphen.
    TEmpresaDB e;
    ASSERT_TRUE(TEmpresaRepository(&db_).Carregar(e));
    EXPECT_EQ(e.RazaoSocial, "Empresa Teste Ltda");
    EXPECT_EQ(e.NomeFantasia, "Teste");
    EXPECT_EQ(e.UF, "SP");
    EXPECT_EQ(e.RegimeTributario, 3);
    EXPECT_EQ(e.CEP, "01001-000");

    TFrmEmpresa f;
    EXPECT_EQ(Log(f), std::vector<std::string>{"Dados da Empresa carregados."});
    EXPECT_EQ(Texto(f, "edtRazaoSocial"), "Empresa Teste Ltda");
    EXPECT_EQ(Texto(f, "edtCNPJ"), "11.222.333/0001-81");
    EXPECT_EQ(Texto(f, "edtUF"), "SP");
    EXPECT_EQ(Texto(f, "edtEmail"), "contato@teste.com.br");
    EXPECT_EQ(Lista(f)->currentIndex(), 2);
    EXPECT_EQ(Status(f), "Empresa nao possui certificado cadastrado.");
}

TEST_F(FrmEmpresaTest, AStoredRegimeOutsideTheListLeavesNoSelectionAndSavingAsksForIt) {
    PrepararBanco();
    // The regime maps to the list index minus one, with 1 to 4 valid. 0 and 5 are the nearest
    // values outside on each side: 0 would give -1 and 5 would give 4, one past the last entry.
    for (int regime : {0, 5}) {
        SCOPED_TRACE(regime);
        auto e = TEmpresaDB::Empty();
        e.RazaoSocial = "X";
        e.CNPJ = "11222333000181";
        e.CodigoMunicipio = "3550308";
        e.UF = "SP";
        e.RegimeTributario = regime;
        // Stored through the repository because the form refuses to save without a selected
        // regime, so it could not produce such a row.
        TEmpresaRepository(&db_).Salvar(e);
        erros.clear();
        TFrmEmpresa f;
        EXPECT_EQ(Lista(f)->currentIndex(), -1);
        Clicar(f, "btnSalvar");
        ASSERT_EQ(erros.size(), 1u);
        EXPECT_EQ(erros[0], "Selecione o regime tributario (CRT) da Empresa.");
    }
}

TEST_F(FrmEmpresaTest, CertificateIsReadThenStoredWithItsPasswordNeverInClear) {
    PrepararBanco();
    const auto& pki = testsupport::TestPki::Get();
    const std::string senha = testsupport::TestPki::kSenha;
    const std::string pfx = pki.Company().PfxBytes();
    const std::string caminho = ArquivoCertificado(pfx);
    TFrmEmpresa f;
    // With no file chosen the form only logs a hint. No error box appears, which is why the count
    // further down is still one after the next refusal.
    Clicar(f, "btnSalvarCertificado");
    EXPECT_EQ(Log(f).back(), "Selecione um arquivo de certificado (.pfx) antes de salvar.");

    Selecionar(f, caminho);
    EXPECT_EQ(dialogosDeArquivo, std::vector<std::string>{"dlgCertificado"});
    // The whole file is already in memory after the pick, although nothing has been stored.
    EXPECT_EQ(f.CertificadoBytes().size(), pfx.size());
    EXPECT_EQ(Status(f),
              "Certificado selecionado: \"empresa.pfx\". Informe a senha e clique em \"Salvar certificado\".");
    EXPECT_EQ(Log(f).back(), "Certificado \"" + caminho + "\" lido (" + std::to_string(pfx.size()) +
                                 " bytes). Ainda nao gravado.");

    // No company row yet: the repository refuses.
    Edit(f, "edtCertSenha")->setText(QString::fromStdString(senha));
    Clicar(f, "btnSalvarCertificado");
    ASSERT_EQ(erros.size(), 1u);
    EXPECT_EQ(erros[0], "Cadastro da Empresa nao encontrado. Salve os dados da Empresa antes de cadastrar o certificado.");

    // The refusal kept the picked bytes and the typed password. Once the company row exists, the
    // same button succeeds without choosing the file again.
    Preencher(f);
    Clicar(f, "btnSalvar");
    Clicar(f, "btnSalvarCertificado");
    // Still the one error from the refusal above; neither save added another.
    ASSERT_EQ(erros.size(), 1u) << erros.back();
    EXPECT_EQ(Status(f), "Empresa possui certificado cadastrado.");
    EXPECT_EQ(Log(f).back(), "Certificado \"empresa.pfx\" salvo no cadastro da Empresa.");
    EXPECT_EQ(f.CertificadoBytes().size(), pfx.size());  // kept, to store again with another password

    const std::string guardada = TextoDoBanco("SELECT C_SENHA_CERTIFICADO FROM EMPRESA");
    // rfind with position 0 can only match at the start, so this is a prefix test. The next check
    // makes sure that the password does not follow the prefix in readable form.
    EXPECT_EQ(guardada.rfind("DPAPI1:", 0), 0u);
    EXPECT_EQ(guardada.find(senha), std::string::npos);
    std::vector<std::uint8_t> bytes;
    std::string lida;
    ASSERT_TRUE(TEmpresaRepository(&db_).CarregarCertificado(bytes, lida));
    // The repository gives back the original password, so the stored text is reversible and not a
    // hash.
    EXPECT_EQ(lida, senha);
    EXPECT_EQ(bytes.size(), pfx.size());
    for (const std::string& linha : Log(f)) EXPECT_EQ(linha.find(senha), std::string::npos) << linha;

    // Loading again shows the state, never the password.
    TFrmEmpresa outra;
    EXPECT_EQ(Status(outra), "Empresa possui certificado cadastrado.");
    EXPECT_TRUE(Edit(outra, "edtCertSenha")->text().isEmpty());
}

TEST_F(FrmEmpresaTest, CertificateIsOpenedWithItsPasswordAndMustBeTheCompanys) {
    PrepararBanco();
    const auto& pki = testsupport::TestPki::Get();
    TFrmEmpresa f;
    // The company is saved first because the certificate is compared with its CNPJ; without a row
    // every case would end in the missing-company error instead.
    Preencher(f);
    Clicar(f, "btnSalvar");
    ASSERT_TRUE(erros.empty()) << erros[0];

    // A wrong password and a file that is no PKCS#12 share one message, which therefore names both
    // causes.
    const std::string recusaSenha =
        "Nao foi possivel abrir o certificado: a senha esta errada ou o arquivo nao e um certificado digital A1 (.pfx "
        "ou .p12). Confira a senha e o arquivo.";
    struct Caso {
        const char* nome;
        std::string conteudo, senha, erro;
    };
    const Caso recusas[] = {
        {"senha vazia", pki.Company().PfxBytes(), "", recusaSenha},
        {"senha errada", pki.Company().PfxBytes(), "outra senha", recusaSenha},
        {"nao e PKCS#12", "isto nao e um certificado", testsupport::TestPki::kSenha, recusaSenha},
        {"outra empresa", pki.OtherCompany().PfxBytes(), testsupport::TestPki::kSenha,
         "O certificado selecionado traz o CNPJ 99.888.777/0001-00, de outra empresa, e nao um CNPJ da Empresa "
         "(11.222.333/0001-81). Selecione o certificado e-CNPJ da Empresa (o da matriz serve tambem as filiais)."},
    };
    for (const Caso& c : recusas) {
        SCOPED_TRACE(c.nome);
        erros.clear();
        // Every case writes the same empresa.pfx. A form that kept the bytes of an earlier pick
        // would give the wrong message in the last two cases.
        Selecionar(f, ArquivoCertificado(c.conteudo));
        Edit(f, "edtCertSenha")->setText(QString::fromStdString(c.senha));
        Clicar(f, "btnSalvarCertificado");
        ASSERT_EQ(erros.size(), 1u);
        EXPECT_EQ(erros[0], c.erro);
        // A refused certificate must not reach the row, not even for a moment before the check, so
        // the column is still null after each case.
        EXPECT_EQ(TextoDoBanco("SELECT COUNT(*) FROM EMPRESA WHERE C_ARQUIVO_CERTIFICADO IS NOT NULL"), "0");
        EXPECT_TRUE(Dados(f).empty());
    }

    // The company's own, under the other extension: stored and shown.
    erros.clear();
    // Written directly because the helper always uses the .pfx name.
    const std::string p12 = Pasta() + "empresa.p12";
    std::ofstream(p12, std::ios::binary) << pki.Company().PfxLegacyBytes();
    Selecionar(f, p12);
    Edit(f, "edtCertSenha")->setText(QString::fromLatin1(testsupport::TestPki::kSenha));
    Clicar(f, "btnSalvarCertificado");
    ASSERT_TRUE(erros.empty()) << erros[0];
    const std::string dados = Dados(f);
    EXPECT_NE(dados.find(std::string("Titular: ") + testsupport::TestPki::kRazaoEmpresa), std::string::npos) << dados;
    EXPECT_NE(dados.find("CNPJ: 11.222.333/0001-81"), std::string::npos) << dados;
    EXPECT_NE(dados.find(std::string("Emissor: ") + testsupport::TestPki::kNomeAC), std::string::npos) << dados;
    EXPECT_NE(dados.find("Validade: "), std::string::npos) << dados;
    EXPECT_EQ(dados.find("?"), std::string::npos) << dados;
    // Shown again from what was stored.
    TFrmEmpresa outra;
    // No password was typed in this second form, so the same holder, issuer and validity must come
    // from the stored certificate and its stored password.
    EXPECT_EQ(Dados(outra), dados);
}

// Whether a certificate may sign for the company is decided by the CNPJ root, as the national
// environment accepts: a branch stores the head office's e-CNPJ; an e-CPF or a root off in its
// eighth digit is refused when chosen, and what was stored before stays.
TEST_F(FrmEmpresaTest, ACertificateMaySignForTheCompanyByItsCnpjRoot) {
    PrepararBanco();
    const auto& pki = testsupport::TestPki::Get();
    TFrmEmpresa f;
    Preencher(f);
    struct Caso {
        const char* nome;
        const char* cnpjEmpresa;
        // Holds a reference to the test PKI's entity, so the table copies no key or certificate.
        const testsupport::PkiEntity& certificado;
        std::string recusa;  // empty: stored
    };
    // The root is the first eight characters without the mask. 11.222.333/0001-81 and
    // 11.222.333/0002-62 share 11222333, so either certificate serves either company;
    // 11.222.334/0001-26 differs only in the last of the eight. The same rule holds with letters,
    // where 12.ABC.345 has the root 12ABC345.
    const Caso casos[] = {
        {"matriz com o seu e-CNPJ", "11.222.333/0001-81", pki.Company(), ""},
        {"e-CPF", "11.222.333/0001-81", pki.Person(),
         "O certificado selecionado nao traz CNPJ (e um e-CPF, de pessoa fisica) e nao pode assinar as NFS-e da "
         "Empresa (CNPJ 11.222.333/0001-81). Selecione o certificado e-CNPJ da Empresa."},
        {"filial com o e-CNPJ da matriz", "11.222.333/0002-62", pki.Company(), ""},
        {"raiz diferente no oitavo digito", "11.222.333/0002-62", pki.NeighbourRoot(),
         "O certificado selecionado traz o CNPJ 11.222.334/0001-26, de outra empresa, e nao um CNPJ da Empresa "
         "(11.222.333/0002-62). Selecione o certificado e-CNPJ da Empresa (o da matriz serve tambem as filiais)."},
        {"matriz com o e-CNPJ da filial", "11.222.333/0001-81", pki.Branch(), ""},
        {"CNPJ alfanumerico com o seu e-CNPJ", "12.ABC.345/01DE-35", pki.Alphanumeric(), ""},
        {"CNPJ numerico com um e-CNPJ alfanumerico", "11.222.333/0001-81", pki.Alphanumeric(),
         "O certificado selecionado traz o CNPJ 12.ABC.345/01DE-35, de outra empresa, e nao um CNPJ da Empresa "
         "(11.222.333/0001-81). Selecione o certificado e-CNPJ da Empresa (o da matriz serve tambem as filiais)."},
    };
    // Changes only when a case is accepted. After a refusal it still holds the last accepted file,
    // which is what the database must hold too. The first case is an accepted one, so later
    // refusals have something to preserve.
    std::string gravado;  // the PKCS#12 the company holds
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        erros.clear();
        // The same company row gets a new CNPJ for each case. Saving it must succeed and leave the
        // stored certificate alone, even when the roots no longer match.
        Edit(f, "edtCNPJ")->setText(QString::fromLatin1(c.cnpjEmpresa));
        Clicar(f, "btnSalvar");
        ASSERT_TRUE(erros.empty()) << erros[0];
        const std::string pfx = c.certificado.PfxBytes();
        Selecionar(f, ArquivoCertificado(pfx));
        Edit(f, "edtCertSenha")->setText(QString::fromLatin1(testsupport::TestPki::kSenha));
        Clicar(f, "btnSalvarCertificado");
        if (c.recusa.empty()) {
            EXPECT_TRUE(erros.empty()) << erros[0];
            gravado = pfx;
        } else {
            ASSERT_EQ(erros.size(), 1u);
            EXPECT_EQ(erros[0], c.recusa);
        }
        std::vector<std::uint8_t> bytes;
        std::string senha;
        TEmpresaRepository(&db_).CarregarCertificado(bytes, senha);
        // Compares content and not just size, since two test certificates could have the same
        // length.
        EXPECT_EQ(std::string(bytes.begin(), bytes.end()), gravado);
    }
}

// An alphanumeric CNPJ is typed as the registry writes it: lower-case letters turn upper case as they are
// typed, the mask stays, and the company is saved and loaded with it.
TEST_F(FrmEmpresaTest, AnAlphanumericCnpjIsTypedInUpperCaseAndSaved) {
    PrepararBanco();
    {
        TFrmEmpresa f;
        Preencher(f);
        QLineEdit* cnpj = Edit(f, "edtCNPJ");
        // Key clicks insert into the existing text, so the value set by Preencher has to go first.
        cnpj->clear();
        // Real key events are needed: the check on the next line comes before any save, so the
        // upper case has to appear while typing.
        QTest::keyClicks(cnpj, QStringLiteral("12.abc.345/01de-35"));
        EXPECT_EQ(Texto(f, "edtCNPJ"), "12.ABC.345/01DE-35");
        erros.clear();
        Clicar(f, "btnSalvar");
        EXPECT_TRUE(erros.empty()) << erros[0];
        EXPECT_EQ(Log(f).back(), "Dados da Empresa salvos.");
    }
    EXPECT_EQ(TextoDoBanco("SELECT C_CNPJ FROM EMPRESA"), "12.ABC.345/01DE-35");
    TFrmEmpresa f;
    EXPECT_EQ(Texto(f, "edtCNPJ"), "12.ABC.345/01DE-35");
}

// The company's data and its certificate are saved by buttons of their own: each save settles only
// what it saved, so closing asks exactly while something typed or picked is still unsaved.
TEST_F(FrmEmpresaTest, ClosingAsksOnlyWhileSomethingIsUnsaved) {
    PrepararBanco();
    std::vector<std::string> perguntas;
    // Starts from the dialogs already in force, so errors are still recorded and the file picker
    // still answers from arquivoEscolhido; only the yes/no question is replaced.
    TDialogos d = Dialogos();
    d.SimNao = [&](QWidget*, const std::string& t, TBotaoPadrao) {
        perguntas.push_back(t);
        return false;  // stay
    };
    // Declared before the form, so it is destroyed after it and the form never outlives the
    // callback it may call.
    TDialogosTemporarios comPerguntas(d);
    const auto& pki = testsupport::TestPki::Get();
    TFrmEmpresa f;
    // The form has to be visible first, because visibility is how the test tells a refused close
    // from an accepted one.
    f.show();
    Preencher(f);
    // Typed on top of the filled text so that the form holds a user's change; the save that
    // follows has to settle it.
    QTest::keyClicks(Edit(f, "edtFantasia"), QStringLiteral("Teste"));
    Clicar(f, "btnSalvar");
    ASSERT_TRUE(erros.empty()) << erros[0];

    // A certificate picked and its password typed, not saved yet: closing asks.
    Selecionar(f, ArquivoCertificado(pki.Company().PfxBytes()));
    QTest::keyClicks(Edit(f, "edtCertSenha"), QString::fromLatin1(testsupport::TestPki::kSenha));
    f.close();
    // One question, answered with no, so the close is cancelled.
    ASSERT_EQ(perguntas.size(), 1u);
    EXPECT_TRUE(f.isVisible());

    // Saved: nothing left to ask about.
    Clicar(f, "btnSalvarCertificado");
    ASSERT_TRUE(erros.empty()) << erros[0];
    f.close();
    EXPECT_EQ(perguntas.size(), 1u);
    EXPECT_FALSE(f.isVisible());

    // A company field typed, then only the certificate saved: the typed field still counts.
    f.show();
    // The phone belongs to the company's data. Saving the certificate settles the file and the
    // password but not this field, so the next close asks a second time.
    QTest::keyClicks(Edit(f, "edtFone"), QStringLiteral("1130000000"));
    Selecionar(f, ArquivoCertificado(pki.Company().PfxBytes()));
    Edit(f, "edtCertSenha")->setText(QString::fromLatin1(testsupport::TestPki::kSenha));
    Clicar(f, "btnSalvarCertificado");
    ASSERT_TRUE(erros.empty()) << erros[0];
    f.close();
    EXPECT_EQ(perguntas.size(), 2u);
    EXPECT_TRUE(f.isVisible());
    Clicar(f, "btnSalvar");
    f.close();
    // The count stays at two: the company save settled the phone, and this close went through
    // without a question.
    EXPECT_EQ(perguntas.size(), 2u);
    EXPECT_FALSE(f.isVisible());
}

// What the user does inside the file dialog (typing the file's name, choosing the folder or the file
// type) is not data of the form: once the certificate is saved, closing asks nothing, also after a
// refused password.
TEST_F(FrmEmpresaTest, APickedRefusedThenSavedCertificateLeavesNothingUnsaved) {
    PrepararBanco();
    std::vector<std::string> perguntas;
    TDialogos d = Dialogos();
    d.SimNao = [&](QWidget*, const std::string& t, TBotaoPadrao) {
        perguntas.push_back(t);
        return false;  // stay
    };
    const std::string arquivo = ArquivoCertificado(testsupport::TestPki::Get().Company().PfxBytes());
    // Acts like a user inside the dialog: it picks an entry in each list and types the file name,
    // which raises the signals of the dialog's own widgets. A form that watched every child widget
    // for changes would count these as its own data.
    d.ExecutarDialogoArquivo = [&](QFileDialog* dialogo) {
        // Raises the signal of a user's choice without changing the selection. Empty lists are
        // skipped because they have no entry 0.
        for (QComboBox* c : dialogo->findChildren<QComboBox*>())
            if (c->count() > 0) emit c->activated(0);
        // This is the object name of the name box inside Qt's own file dialog, not a widget of the
        // form.
        auto* nome = dialogo->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        EXPECT_NE(nome, nullptr);
        // The check above does not stop the callback, and ASSERT cannot be used in a lambda that
        // returns a value, so the pointer is tested again before use.
        if (nome) QTest::keyClicks(nome, QString::fromStdString(arquivo));
        return arquivo;
    };
    TDialogosTemporarios comDialogo(d);
    TFrmEmpresa f;
    f.show();
    Preencher(f);
    QTest::keyClicks(Edit(f, "edtFantasia"), QStringLiteral("Teste"));
    Clicar(f, "btnSalvar");
    ASSERT_TRUE(erros.empty()) << erros[0];

    // Clicked directly: the callback installed here returns its own path and ignores
    // arquivoEscolhido, so Selecionar would add nothing.
    Clicar(f, "btnSelecionarCertificado");
    QTest::keyClicks(Edit(f, "edtCertSenha"), QStringLiteral("errada"));
    Clicar(f, "btnSalvarCertificado");
    ASSERT_EQ(erros.size(), 1u);
    // Without clearing, the right password would be typed after "errada" and refused again.
    Edit(f, "edtCertSenha")->clear();
    QTest::keyClicks(Edit(f, "edtCertSenha"), QString::fromLatin1(testsupport::TestPki::kSenha));
    Clicar(f, "btnSalvarCertificado");
    // Still the single error from the wrong password.
    ASSERT_EQ(erros.size(), 1u) << erros.back();
    EXPECT_EQ(Status(f), "Empresa possui certificado cadastrado.");
    f.close();
    // Comparing with an empty vector, rather than only its size, prints the unexpected questions
    // if the test fails.
    EXPECT_EQ(perguntas, std::vector<std::string>{});
    EXPECT_FALSE(f.isVisible());
}

TEST_F(FrmEmpresaTest, AnExpiredCertificateIsStoredWithAWarning) {
    PrepararBanco();
    TDialogos d = Dialogos();
    // Records warnings in the fixture's vector, apart from erros, so the test can tell a warning
    // from a refusal.
    d.Aviso = [this](QWidget*, const std::string& t) { avisos.push_back(t); };
    TDialogosTemporarios comAvisos(d);
    const auto& pki = testsupport::TestPki::Get();
    TFrmEmpresa f;
    Preencher(f);
    // Set from the test PKI's own constant so that the CNPJ check passes and expiry is the only
    // thing left to report.
    Edit(f, "edtCNPJ")->setText(QString::fromLatin1(testsupport::TestPki::kCnpjEmpresa));
    Clicar(f, "btnSalvar");
    Selecionar(f, ArquivoCertificado(pki.Expired().PfxBytes()));
    Edit(f, "edtCertSenha")->setText(QString::fromLatin1(testsupport::TestPki::kSenha));
    Clicar(f, "btnSalvarCertificado");
    ASSERT_TRUE(erros.empty()) << erros[0];
    ASSERT_EQ(avisos.size(), 1u);
    // Only the beginning is compared because the expiry date that follows depends on the
    // certificate.
    EXPECT_EQ(avisos[0].rfind("O certificado digital venceu em ", 0), 0u) << avisos[0];
}

using DiretorioIBGE = testing_ui::DiretorioMunicipiosMG;

TEST_F(FrmEmpresaTest, MunicipalityByExactNameInTheState) {
    DiretorioIBGE diretorio;
    TFrmEmpresa f;  // no database: the lookup does not need it
    // Drops the connection message that the constructor reported, so only errors of the lookup are
    // counted.
    erros.clear();
    struct Caso {
        const char *uf, *cidade, *log;
        const char *cidadeDepois, *codigoDepois, *ufDepois;
    };
    // Names match without regard to case or outer blanks, and a hit replaces the typed text with
    // the official spelling: " mg " and "  belo HORIZONTE " become "MG" and "Belo Horizonte". The
    // match is on the whole name, so "Belo" finds nothing although it begins one. Without a single
    // hit the fields stay exactly as typed, blanks included, and the code stays empty.
    const Caso casos[] = {
        {" ", "Belo Horizonte", "Informe a UF antes de buscar o municipio.", "Belo Horizonte", "", " "},
        {"MG", "  ", "Informe o nome do municipio para buscar.", "  ", "", "MG"},
        {" mg ", "  belo HORIZONTE ", "Municipio encontrado: Belo Horizonte/MG (codigo IBGE 3106200).", "Belo Horizonte",
         "3106200", "MG"},
        {"MG", "são josé da lapa", "Municipio encontrado: São José da Lapa/MG (codigo IBGE 3165537).",
         "São José da Lapa", "3165537", "MG"},
        {"MG", "Belo", "Municipio \"Belo\" nao encontrado em MG.", "Belo", "", "MG"},
        {"MG", "Repetida", "2 municipios encontrados com esse nome em MG. Informe o nome completo.", "Repetida", "",
         "MG"},
        {"XX", "Qualquer", "Nenhum municipio retornado pelo IBGE para essa UF.", "Qualquer", "", "XX"},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(std::string(c.uf) + "/" + c.cidade);
        Edit(f, "edtUF")->setText(QString::fromUtf8(c.uf));
        Edit(f, "edtCidade")->setText(QString::fromUtf8(c.cidade));
        // Emptied for each case; otherwise the 3106200 found earlier could remain and hide whether
        // a failed search writes a code.
        Edit(f, "edtCodMunicipio")->clear();
        Clicar(f, "btnBuscarMunicipio");
        EXPECT_EQ(Log(f).back(), c.log);
        EXPECT_EQ(Texto(f, "edtCidade"), c.cidadeDepois);
        EXPECT_EQ(Texto(f, "edtCodMunicipio"), c.codigoDepois);
        EXPECT_EQ(Texto(f, "edtUF"), c.ufDepois);
    }
    EXPECT_TRUE(erros.empty());
    // The city still holds "Qualquer" from the last case, so the search gets as far as the
    // service. A failing service is an error box, while the outcomes in the table are only logged.
    Edit(f, "edtUF")->setText(QStringLiteral("ZZ"));
    Clicar(f, "btnBuscarMunicipio");
    ASSERT_EQ(erros.size(), 1u);
    EXPECT_EQ(erros[0], "API do IBGE retornou status 500.");
}

// The public postal-code and company-registration services on a loopback port.
class ServicosPublicos {
public:
    // The server member is constructed before this body runs, so its address is already known.
    // Both clients use the same server and are told apart by path.
    ServicosPublicos() {
        DefinirHostViaCEP(servico.Origem());
        DefinirHostBrasilAPI(servico.Origem());
    }
    // This body runs before the server member is destroyed, so neither client points at it any
    // longer when it stops. The hosts are set through free functions, not on a form, and would
    // otherwise carry over into later tests.
    ~ServicosPublicos() {
        DefinirHostViaCEP("");
        DefinirHostBrasilAPI("");
    }
    testing_ui::ServicoPublicoFalso servico;
};

TEST_F(FrmEmpresaTest, AddressFromThePostalCode) {
    // Declared before the form so that the server is still running for every click.
    ServicosPublicos s;
    // The null complement and the numeric municipality code are deliberate: the form has to show
    // them as empty text and as "3550308".
    s.servico.Responder("/ws/01310100/json/", 200,
                        R"({"logradouro":"Avenida Paulista","complemento":null,"bairro":"Bela Vista",)"
                        R"("localidade":"São Paulo","uf":"SP","ibge":3550308})");
    s.servico.Responder("/ws/99999999/json/", 200, R"({"erro":true})");
    s.servico.Responder("/ws/50000000/json/", 500, "");
    TFrmEmpresa f;
    erros.clear();
    // The number and complement are filled beforehand to show the difference: the number is not
    // part of the answer and stays, the complement is and gets replaced.
    Edit(f, "edtNumero")->setText(QStringLiteral("1000"));
    Edit(f, "edtComplemento")->setText(QStringLiteral("sala 1"));

    Edit(f, "edtCEP")->setText(QStringLiteral("  "));
    Clicar(f, "btnBuscarCEP");
    EXPECT_EQ(Log(f).back(), "Informe o CEP para buscar o endereco.");
    // A blank code is stopped before any request.
    EXPECT_TRUE(s.servico.Caminhos().empty());

    // The hyphen is removed for the request, so 01310-100 is asked for as /ws/01310100/json/,
    // while the field keeps its mask.
    Edit(f, "edtCEP")->setText(QStringLiteral("01310-100"));
    Clicar(f, "btnBuscarCEP");
    EXPECT_EQ(Log(f).back(), "Endereco preenchido a partir do CEP.");
    EXPECT_EQ(Texto(f, "edtEndereco"), "Avenida Paulista");
    EXPECT_EQ(Texto(f, "edtComplemento"), "");  // the answer's, even when empty
    EXPECT_EQ(Texto(f, "edtBairro"), "Bela Vista");
    EXPECT_EQ(Texto(f, "edtCidade"), "São Paulo");
    EXPECT_EQ(Texto(f, "edtUF"), "SP");
    EXPECT_EQ(Texto(f, "edtCodMunicipio"), "3550308");
    EXPECT_EQ(Texto(f, "edtNumero"), "1000");
    EXPECT_EQ(Texto(f, "edtCEP"), "01310-100");
    EXPECT_TRUE(erros.empty());

    // The service reports an unknown code with status 200 and an error flag, so the status alone
    // does not decide. It is logged only, and the address found earlier stays.
    Edit(f, "edtCEP")->setText(QStringLiteral("99999-999"));
    Clicar(f, "btnBuscarCEP");
    EXPECT_EQ(Log(f).back(), "CEP nao encontrado.");
    EXPECT_EQ(Texto(f, "edtEndereco"), "Avenida Paulista");
    EXPECT_TRUE(erros.empty());

    // An invalid code and a failing service are error boxes.
    for (const char* cep : {"1234-567", "50000-000"}) {
        // "1234-567" has seven digits and is refused without a request; "50000-000" is well formed
        // and meets the status 500.
        Edit(f, "edtCEP")->setText(QString::fromLatin1(cep));
        Clicar(f, "btnBuscarCEP");
    }
    EXPECT_EQ(erros, (std::vector<std::string>{"CEP invalido. Informe 8 digitos.", "ViaCEP retornou status 500."}));
    EXPECT_EQ(Texto(f, "edtEndereco"), "Avenida Paulista");
    // The complete list shows that only the three well-formed codes were sent, each once.
    EXPECT_EQ(s.servico.Caminhos(),
              (std::vector<std::string>{"/ws/01310100/json/", "/ws/99999999/json/", "/ws/50000000/json/"}));
}

TEST_F(FrmEmpresaTest, CompanyDataSuggestedByTheRegistrationServiceAndFailuresOnlyLogged) {
    ServicosPublicos s;
    s.servico.Responder("/api/cnpj/v1/11222333000181", 200,
                        R"({"razao_social":"EMPRESA TESTE LTDA","nome_fantasia":"TESTE","logradouro":"RUA A",)"
                        R"("numero":"10","bairro":"CENTRO","municipio":"SAO PAULO","uf":"SP","cep":"01001000",)"
                        R"("codigo_municipio_ibge":3550308,"email":null,"ddd_telefone_1":"1133334444",)"
                        R"("descricao_situacao_cadastral":"ATIVA"})");
    s.servico.Responder("/api/cnpj/v1/99888777000100", 500, "");
    // Opened so that the test can later show that the suggestion was not saved.
    PrepararBanco();
    TFrmEmpresa f;
    erros.clear();
    // These three are filled beforehand to show what a suggestion overwrites: the e-mail is null
    // in the answer and stays, the phone is given and is replaced, the complement is absent and
    // stays.
    Edit(f, "edtEmail")->setText(QStringLiteral("typed@teste.com.br"));
    Edit(f, "edtFone")->setText(QStringLiteral("11 9999-0000"));
    Edit(f, "edtComplemento")->setText(QStringLiteral("sala 1"));

    // An empty value, a CPF with 11 digits and a CNPJ cut to 13: all are short of 14, so no
    // request is sent.
    for (const char* cnpj : {"", "529.982.247-25", "11.222.333/0001-8"}) {
        Edit(f, "edtCNPJ")->setText(QString::fromLatin1(cnpj));
        Clicar(f, "btnBuscarCNPJ");
        EXPECT_EQ(Log(f).back(), "Informe um CNPJ com 14 digitos para consultar a Receita.") << cnpj;
    }
    EXPECT_TRUE(s.servico.Caminhos().empty());

    Edit(f, "edtCNPJ")->setText(QStringLiteral("11.222.333/0001-81"));
    Clicar(f, "btnBuscarCNPJ");
    EXPECT_EQ(Log(f).back(), "Dados sugeridos pela Receita Federal (situacao: ATIVA). Confira antes de salvar.");
    EXPECT_EQ(Texto(f, "edtRazaoSocial"), "EMPRESA TESTE LTDA");
    EXPECT_EQ(Texto(f, "edtFantasia"), "TESTE");
    EXPECT_EQ(Texto(f, "edtEndereco"), "RUA A");
    EXPECT_EQ(Texto(f, "edtNumero"), "10");
    EXPECT_EQ(Texto(f, "edtBairro"), "CENTRO");
    EXPECT_EQ(Texto(f, "edtCidade"), "SAO PAULO");
    EXPECT_EQ(Texto(f, "edtCodMunicipio"), "3550308");
    EXPECT_EQ(Texto(f, "edtUF"), "SP");
    // The postal code appears as the service wrote it, without a hyphen.
    EXPECT_EQ(Texto(f, "edtCEP"), "01001000");
    EXPECT_EQ(Texto(f, "edtEmail"), "typed@teste.com.br");  // the answer has none
    EXPECT_EQ(Texto(f, "edtFone"), "1133334444");
    EXPECT_EQ(Texto(f, "edtComplemento"), "sala 1");  // not part of the answer
    EXPECT_EQ(Texto(f, "edtCNPJ"), "11.222.333/0001-81");
    EXPECT_EQ(TextoDoBanco("SELECT COUNT(*) FROM EMPRESA"), "0");  // only suggested

    // Typed without a mask, which the search accepts as well since it counts the 14 digits.
    Edit(f, "edtCNPJ")->setText(QStringLiteral("11444777000161"));  // not in the stand-in: 404
    Clicar(f, "btnBuscarCNPJ");
    EXPECT_EQ(Log(f).back(), "CNPJ nao encontrado na Receita Federal. Preencha manualmente.");
    Edit(f, "edtCNPJ")->setText(QStringLiteral("99.888.777/0001-00"));
    Clicar(f, "btnBuscarCNPJ");
    EXPECT_EQ(Log(f).back(), "Nao foi possivel consultar a Receita Federal: BrasilAPI retornou status 500.");
    // Nothing is expected to listen on port 1 of the local machine, so the connection itself fails
    // and there is no status to report. Only the fixed beginning of the message is compared,
    // because the rest depends on the connection error.
    DefinirHostBrasilAPI("http://127.0.0.1:1");
    Clicar(f, "btnBuscarCNPJ");
    EXPECT_EQ(Log(f).back().rfind("Nao foi possivel consultar a Receita Federal: Falha ao consultar o CNPJ na Receita "
                                  "(sem conexao?): ",
                                  0),
              0u)
        << Log(f).back();
    // Unlike the postal-code search, none of these failures opens an error box, because the user
    // can still fill in the data by hand.
    EXPECT_TRUE(erros.empty()) << erros[0];
    // The failed searches left the earlier suggestion in place.
    EXPECT_EQ(Texto(f, "edtRazaoSocial"), "EMPRESA TESTE LTDA");
}

}  // namespace
}  // namespace talvane
