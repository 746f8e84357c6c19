// The company's first settings through the screens while the database server is slow: each form
// opens, loads and saves with its statements held on the server, and meanwhile the window keeps
// running and repainting with the busy box naming the step; once the server answers, the result
// arrives as it would at once.
#include <QApplication>
#include <QComboBox>
#include <QEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressDialog>
#include <QTimer>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "app/data/db_connection.h"
#include "app/data/empresa_repository.h"
#include "app/data/nfse_config_repository.h"
#include "app/services/regras_repository.h"
#include "tests/ui/banco_lento.h"
#include "tests/ui/cadastro_fixture.h"
#include "ui/frm_config_fiscal.h"
#include "ui/frm_empresa.h"
#include "ui/frm_regras_iss.h"
#include "ui/tela_utils.h"

namespace talvane {
namespace {

// Paint events of the busy box while it is up.
class TContaPinturas : public QObject {
public:
    int Pinturas = 0;

protected:
    bool eventFilter(QObject* alvo, QEvent* evento) override {
        if (evento->type() == QEvent::Paint)
            if (auto* w = qobject_cast<QWidget*>(alvo); w && w->window()->objectName() == QStringLiteral("dlgOcupado"))
                ++Pinturas;
        return QObject::eventFilter(alvo, evento);
    }
};

QProgressDialog* CaixaVisivel() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* caixa = qobject_cast<QProgressDialog*>(w);
            caixa && caixa->objectName() == QStringLiteral("dlgOcupado") && caixa->isVisible())
            return caixa;
    return nullptr;
}

class CadastroBancoLentoTest : public testing_ui::CadastroTest {
protected:
    // Runs `acao` (a click, a form opening) with the server slow. Only the user-interface thread's
    // timer releases the server, once it has seen the busy box with `etapa` painted while a statement
    // was held: were that thread waiting for the server, nothing would release it and the step would
    // end only after the holder's minutes, unseen.
    void Lento(const std::string& etapa, const std::function<void()>& acao) {
        SCOPED_TRACE(etapa);
        TContaPinturas pinturas;
        QApplication::instance()->installEventFilter(&pinturas);
        bool viu = false;
        std::string vista;
        QTimer sonda;
        QObject::connect(&sonda, &QTimer::timeout, &sonda, [&] {
            QProgressDialog* caixa = CaixaVisivel();
            if (!caixa) return;
            vista = caixa->labelText().toStdString();
            if (vista == etapa && servidor_.Retendo() && pinturas.Pinturas > 0) {
                viu = true;
                sonda.stop();
                servidor_.Liberar();
            }
        });
        servidor_.Armar();
        sonda.start(10);
        acao();
        servidor_.Liberar();
        QApplication::instance()->removeEventFilter(&pinturas);
        EXPECT_TRUE(viu) << "busy box seen: \"" << vista << "\"";
        EXPECT_EQ(CaixaVisivel(), nullptr);
    }

    testing_ui::TBancoLento servidor_;
};

TEST_F(CadastroBancoLentoTest, TheCompanyItsFiscalSettingsAndAnIssRuleWhileTheServerIsSlow) {
    PrepararBanco();  // migrated and empty

    // The company form connects and finds nothing.
    std::unique_ptr<TFrmEmpresa> empresa;
    Lento("Conectando ao banco de dados...", [&] { empresa = std::make_unique<TFrmEmpresa>(); });
    ASSERT_TRUE(erros.empty()) << erros[0];
    EXPECT_EQ(Log(*empresa).back().toStdString(), "Nenhum cadastro de Empresa encontrado. Preencha os dados e salve.");
    empresa->show();
    Digitar(*empresa, "edtRazaoSocial", "Empresa Teste Ltda");
    Digitar(*empresa, "edtCNPJ", "11.222.333/0001-81");
    Digitar(*empresa, "edtInscMunicipal", "998877");
    Digitar(*empresa, "edtCidade", "Sao Paulo");
    Digitar(*empresa, "edtCodMunicipio", "3550308");
    Digitar(*empresa, "edtUF", "SP");
    Achar<QComboBox>(*empresa, "cmbRegime")->setCurrentIndex(2);
    Lento("Salvando os dados da Empresa...", [&] { Clicar(*empresa, "btnSalvar"); });
    ASSERT_TRUE(erros.empty()) << erros[0];
    EXPECT_EQ(Log(*empresa).back().toStdString(), "Dados da Empresa salvos.");
    TEmpresaDB gravada;
    ASSERT_TRUE(TEmpresaRepository(&db_).Carregar(gravada));
    EXPECT_EQ(gravada.RazaoSocial, "Empresa Teste Ltda");
    empresa.reset();

    // The fiscal settings start from the company and save the first configuration.
    std::unique_ptr<TFrmNFSeConfigFiscal> fiscal;
    Lento("Conectando ao banco de dados...", [&] { fiscal = std::make_unique<TFrmNFSeConfigFiscal>(); });
    ASSERT_TRUE(erros.empty()) << erros[0];
    EXPECT_EQ(Log(*fiscal), (QStringList{QStringLiteral("Nenhuma configuracao ativa encontrada."),
                                        QString::fromLatin1(kNovaConfigDaEmpresa)}));
    fiscal->show();
    Lento("Salvando a configuracao...", [&] { Clicar(*fiscal, "btnSalvar"); });
    ASSERT_TRUE(erros.empty()) << erros[0];
    EXPECT_EQ(Log(*fiscal).back().toStdString(), "Configuracao fiscal salva.");
    EXPECT_EQ(Ativa().Config.CodigoMunicipio, "3550308");
    fiscal.reset();

    // The ISS rules open on the issuer's municipality; a rule for any service is stored and listed.
    TFrmNFSeRegrasISS regras;
    Lento("Conectando ao banco de dados...", [&] { regras.show(); });
    ASSERT_TRUE(erros.empty()) << erros[0];
    EXPECT_EQ(Texto(regras, "edtMunEmissor"), "3550308");
    Digitar(regras, "edtAliquota", "2");
    Lento("Salvando a regra de ISS...", [&] { Clicar(regras, "btnSalvar"); });
    ASSERT_TRUE(erros.empty()) << erros[0];
    ASSERT_GT(regras.EditandoId(), 0);
    EXPECT_EQ(Rotulo(regras, "lblStatus"), "Regra de ISS #" + std::to_string(regras.EditandoId()) + " cadastrada.");
    const std::vector<TNFSeRegraISSDB> lista = TNFSeRegraISSRepository(&db_).Listar(3550308);
    ASSERT_EQ(lista.size(), 1u);
    EXPECT_EQ(lista[0].AliquotaISS, Currency::FromInteger(2));
}

}  // namespace
}  // namespace talvane
