#include "ui/frm_config_conexao.h"

#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app/data/database.h"
#include "platform/regex.h"
#include "ui/dialogos.h"
#include "tests/ui/ui_fixture.h"

namespace talvane {
namespace {

class FrmConfigConexaoTest : public testing_ui::PastaExecutavelTemporaria {
protected:
    void SetUp() override {
        PastaExecutavelTemporaria::SetUp();
        TDialogos d = testing_ui::DialogosGravados(informacoes, erros);
        d.AbrirArquivo = [this](QWidget*, const std::string& atual) {
            arquivosAtuais.push_back(atual);
            return arquivoEscolhido;
        };
        dialogos_ = std::make_unique<TDialogosTemporarios>(d);
    }
    void TearDown() override {
        dialogos_.reset();
        PastaExecutavelTemporaria::TearDown();
    }

    static QLineEdit* Edit(QWidget& f, const char* nome) { return f.findChild<QLineEdit*>(QString::fromLatin1(nome)); }
    static QPushButton* Botao(QWidget& f, const char* nome) {
        return f.findChild<QPushButton*>(QString::fromLatin1(nome));
    }
    static QStringList Log(QWidget& f) {
        return f.findChild<QPlainTextEdit*>(QStringLiteral("mmoLog"))->toPlainText().split(QLatin1Char('\n'),
                                                                                          Qt::SkipEmptyParts);
    }
    std::string Ini() const {
        std::ifstream in(CaminhoArquivoConexao(), std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }

    std::vector<std::string> informacoes, erros, arquivosAtuais;
    std::string arquivoEscolhido;
    std::unique_ptr<TDialogosTemporarios> dialogos_;
};

TEST_F(FrmConfigConexaoTest, ControlsByNameAndEmptyWithoutSettings) {
    TFrmNFSeConfigConexao f;
    EXPECT_EQ(f.windowTitle().toStdString(), "Conexao com o Banco de Dados");
    for (const char* nome : {"edtDatabase", "edtUserName", "edtPassword", "edtServer", "edtPort"}) {
        ASSERT_NE(Edit(f, nome), nullptr) << nome;
        EXPECT_TRUE(Edit(f, nome)->text().isEmpty()) << nome;
    }
    EXPECT_EQ(Edit(f, "edtPassword")->echoMode(), QLineEdit::Password);
    EXPECT_EQ(Botao(f, "btnConectar")->text().toStdString(), "Testar conexao");
    EXPECT_EQ(Botao(f, "btnSalvar")->text().toStdString(), "Salvar");
    EXPECT_EQ(Botao(f, "btn_OpenFileDB")->text().toStdString(), "...");
    EXPECT_TRUE(f.findChild<QPlainTextEdit*>(QStringLiteral("mmoLog"))->isReadOnly());
}

TEST_F(FrmConfigConexaoTest, SaveAndLoadRoundTripNeverKeepsThePasswordInClear) {
    const std::string senha = " s3gr3d0 com espaco ";
    {
        TFrmNFSeConfigConexao f;
        Edit(f, "edtDatabase")->setText(QStringLiteral("  /srv/dados/base.fdb  "));
        Edit(f, "edtUserName")->setText(QStringLiteral(" OPERADOR "));
        Edit(f, "edtPassword")->setText(QString::fromStdString(senha));
        Edit(f, "edtServer")->setText(QStringLiteral(" servidor.local "));
        Edit(f, "edtPort")->setText(QStringLiteral(" 3051 "));
        Botao(f, "btnSalvar")->click();
        EXPECT_TRUE(erros.empty());
        ASSERT_EQ(Log(f).size(), 1);
        EXPECT_TRUE(Regex::IsMatch(Log(f)[0].toStdString(), R"(^\d\d:\d\d:\d\d Configuracao de conexao salva\.$)"));
    }
    const std::string ini = Ini();
    EXPECT_EQ(ini.find("s3gr3d0"), std::string::npos) << ini;
    EXPECT_TRUE(Regex::IsMatch(ini, R"((?m)^Password=DPAPI1:[A-Za-z0-9+/]+={0,2}\r?$)")) << ini;
    EXPECT_NE(ini.find("Database=/srv/dados/base.fdb"), std::string::npos);
    EXPECT_NE(ini.find("CharacterSet=WIN1252"), std::string::npos);

    TFrmNFSeConfigConexao f;
    EXPECT_EQ(Edit(f, "edtDatabase")->text().toStdString(), "/srv/dados/base.fdb");
    EXPECT_EQ(Edit(f, "edtUserName")->text().toStdString(), "OPERADOR");
    EXPECT_EQ(Edit(f, "edtPassword")->text().toStdString(), senha);
    EXPECT_EQ(Edit(f, "edtServer")->text().toStdString(), "servidor.local");
    EXPECT_EQ(Edit(f, "edtPort")->text().toStdString(), "3051");
}

TEST_F(FrmConfigConexaoTest, NonNumericPortSavesZeroAndLoadsEmpty) {
    {
        TFrmNFSeConfigConexao f;
        Edit(f, "edtPort")->setText(QStringLiteral("abc"));
        Botao(f, "btnSalvar")->click();  // an empty path is saved as typed
    }
    EXPECT_NE(Ini().find("Port=0"), std::string::npos);
    EXPECT_TRUE(Regex::IsMatch(Ini(), R"((?m)^Database=\r?$)")) << Ini();
    TFrmNFSeConfigConexao f;
    EXPECT_TRUE(Edit(f, "edtPort")->text().isEmpty());
}

TEST_F(FrmConfigConexaoTest, SaveFailureGoesToTheErrorDisplayWithoutLogLine) {
    std::filesystem::create_directories(CaminhoArquivoConexao());  // a folder where the file should be
    TFrmNFSeConfigConexao f;
    Edit(f, "edtDatabase")->setText(QStringLiteral("/x.fdb"));
    Botao(f, "btnSalvar")->click();
    EXPECT_EQ(erros.size(), 1u);
    EXPECT_TRUE(Log(f).isEmpty());
}

TEST_F(FrmConfigConexaoTest, TestWithBlankPathAsksForItWithoutConnecting) {
    TFrmNFSeConfigConexao f;
    Edit(f, "edtDatabase")->setText(QStringLiteral("   "));
    Botao(f, "btnConectar")->click();
    ASSERT_EQ(erros.size(), 1u);
    EXPECT_EQ(erros[0], "Informe o caminho do banco de dados.");
    EXPECT_FALSE(f.Database().Connection().Connected());
    EXPECT_TRUE(Log(f).isEmpty());
    EXPECT_FALSE(std::filesystem::exists(CaminhoArquivoConexao()));  // testing saves nothing
}

TEST_F(FrmConfigConexaoTest, TestConnectsTwiceAndReportsFailuresInABox) {
    TNFSeDBConnectionConfig criado;
    ASSERT_EQ(InicializarBancoDeDados(criado), 2);
    std::filesystem::remove(CaminhoArquivoConexao());

    TFrmNFSeConfigConexao f;
    Edit(f, "edtDatabase")->setText(QString::fromStdString(criado.Database));
    Edit(f, "edtUserName")->setText(QStringLiteral("SYSDBA"));
    Botao(f, "btnConectar")->click();
    Botao(f, "btnConectar")->click();
    EXPECT_TRUE(erros.empty()) << erros.front();
    EXPECT_TRUE(f.Database().Connection().Connected());
    ASSERT_EQ(Log(f).size(), 2);
    EXPECT_TRUE(Log(f)[1].endsWith(QStringLiteral(" Conectado com sucesso.")));

    Edit(f, "edtDatabase")->setText(QString::fromStdString(Pasta() + "nao/existe.fdb"));
    Botao(f, "btnConectar")->click();
    ASSERT_EQ(erros.size(), 1u);
    EXPECT_FALSE(erros[0].empty());
    EXPECT_EQ(Log(f).size(), 2);  // nothing logged for a failure
    EXPECT_FALSE(std::filesystem::exists(CaminhoArquivoConexao()));
}

TEST_F(FrmConfigConexaoTest, FilePickerReplacesThePathOnlyWhenConfirmed) {
    TFrmNFSeConfigConexao f;
    Edit(f, "edtDatabase")->setText(QStringLiteral("/antes.fdb"));
    Botao(f, "btn_OpenFileDB")->click();
    EXPECT_EQ(Edit(f, "edtDatabase")->text().toStdString(), "/antes.fdb");
    arquivoEscolhido = "/escolhido/banco.fdb";
    Botao(f, "btn_OpenFileDB")->click();
    EXPECT_EQ(Edit(f, "edtDatabase")->text().toStdString(), "/escolhido/banco.fdb");
    ASSERT_EQ(arquivosAtuais.size(), 2u);
    EXPECT_EQ(arquivosAtuais[0], "/antes.fdb");
}

}  // namespace
}  // namespace talvane
