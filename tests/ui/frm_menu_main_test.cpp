/*
 * Drives the main menu dialog through its own buttons and keys and checks which form each command
 * opens, who owns it, where it appears and that it is freed afterwards. A click on a command does
 * not return until the opened form has closed, so a test first registers a callback that inspects
 * and closes the form, then clicks, then asserts on what the callback recorded. Error messages are
 * redirected through a replaced dialog table, which lets tests count or ignore them. The last test
 * uses a database and a scripted emission module to follow lost emissions through the menu's
 * background pass.
 */
#include "ui/frm_menu_main.h"

#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QScreen>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/services/conferencia_inicial.h"
#include "app/services/emissao_os_service.h"
#include "app/services/test_seed.h"
#include "platform/main_thread.h"
#include "tests/ui/emissao_fixture.h"

#include "ui/dialogos.h"
#include "ui/frm_aliquotas_mun.h"
#include "ui/frm_catalogo_servicos.h"
#include "ui/frm_config_conexao.h"
#include "ui/frm_config_emissao.h"
#include "ui/frm_documentos.h"
#include "ui/frm_empresa.h"
#include "ui/frm_evento_picker.h"
#include "ui/frm_os_gerenciar.h"
#include "ui/frm_os_lista.h"
#include "ui/frm_regras_iss.h"
#include "ui/frm_regras_retencao.h"
#include "tests/ui/ui_fixture.h"
#include "ui/tela_utils.h"

namespace talvane {
namespace {

// Tests on this fixture run without a database.ini, so the error counts below are the expected
// result of opening a form that needs one.
class FrmMenuMainTest : public testing_ui::PastaExecutavelTemporaria {};

TEST_F(FrmMenuMainTest, CommandsInTheirOrderWithUnbuiltFormsDisabled) {
    TFrmMenuMain menu;
    EXPECT_EQ(menu.windowTitle().toStdString(), "Modulo Talvane");
    struct Comando {
        const char* nome;
        const char* texto;
        bool disponivel;
    };
    const Comando comandos[] = {
        {"btnConexaoBanco", "Conexao com o Banco de Dados", true},
        {"btnEmpresa", "Dados da Empresa e certificado", true},
        {"btnConfig", "Configuracoes de emissao", true},
        {"btnServicos", "Catalogo fiscal de servicos", true},
        {"btnRegrasISS", "Regras de ISS", true},
        {"btnRegrasRetencao", "Regras de retencao federal", true},
        {"btnServicosMunicipio", "Servicos do municipio (parametrizacao nacional)", true},
        {"btnCriarOS", "Gestao de OS", true},
        {"btnNFSeOS", "Emitir NFS-e por Ordem de Servico", true},
        {"btnDocumentos", "Consultar NFS-e emitidas", true},
        {"btnSair", "Sair", true},
    };
    // findChildren follows the object tree, not the position on screen, so the comparison by index
    // below depends on the order in which the buttons sit under their parents.
    const auto botoes = menu.findChildren<QPushButton*>();
    // Must be an ASSERT: the loop indexes both lists up to 10, and a shorter button list would be
    // read past its end.
    ASSERT_EQ(botoes.size(), 11);
    for (int i = 0; i < 11; ++i) {
        SCOPED_TRACE(comandos[i].nome);
        EXPECT_EQ(botoes[i]->objectName().toStdString(), comandos[i].nome);
        EXPECT_EQ(botoes[i]->text().toStdString(), comandos[i].texto);
        // isEnabledTo looks at the button and its ancestors below the menu, so the answer does not
        // depend on the menu's own state.
        EXPECT_EQ(botoes[i]->isEnabledTo(&menu), comandos[i].disponivel);
        EXPECT_EQ(botoes[i]->toolTip().toStdString(), comandos[i].disponivel ? "" : "Ainda nao disponivel");
        // Exactly one button may be the default, because that is the one Enter triggers. The
        // std::string makes the comparison one of text rather than of pointers.
        EXPECT_EQ(botoes[i]->isDefault(), std::string(comandos[i].nome) == "btnNFSeOS");
    }
    std::vector<std::string> rotulos;
    // The settling's status line stays hidden while there is nothing to say.
    for (auto* l : menu.findChildren<QLabel*>())
        if (l->isVisibleTo(&menu)) rotulos.push_back(l->text().toStdString());
    EXPECT_EQ(rotulos, (std::vector<std::string>{"Modulo Talvane", "Selecione uma rotina para iniciar", "Configuracao",
                                                 "Configuracao fiscal / Servicos", "Operacao"}));
}

TEST_F(FrmMenuMainTest, EscapeAndSairCloseTheMenu) {
    // Each way of closing gets its own menu and its own spy, so the count of 1 below belongs to
    // that way alone.
    for (bool escape : {true, false}) {
        TFrmMenuMain menu;
        QSignalSpy fim(&menu, &QDialog::finished);
        menu.show();
        if (escape)
            QTest::keyClick(&menu, Qt::Key_Escape);
        else
            menu.findChild<QPushButton*>(QStringLiteral("btnSair"))->click();
        EXPECT_EQ(fim.count(), 1);
        EXPECT_TRUE(menu.isHidden());
    }
}

TEST_F(FrmMenuMainTest, ConnectionCommandOpensAFreshModalFormEachTime) {
    TFrmMenuMain menu;
    menu.show();
    // Holds pointers to forms that are already freed when the loop ends, so only the number of
    // entries may be used. Comparing the addresses would prove nothing either, since the second
    // form can be allocated where the first one was.
    std::vector<TFrmNFSeConfigConexao*> vistos;
    for (int vez = 0; vez < 2; ++vez) {
        testing_ui::QuandoModalAbrir<TFrmNFSeConfigConexao>([&](QWidget* modal) {
            auto* form = qobject_cast<TFrmNFSeConfigConexao*>(modal);
            // EXPECT and not ASSERT: a fatal failure would leave the lambda before close(), and
            // the click below would never return.
            EXPECT_NE(form, nullptr);
            if (form) {
                EXPECT_EQ(form->parentWidget(), &menu);
                vistos.push_back(form);
            }
            modal->close();
        });
        menu.findChild<QPushButton*>(QStringLiteral("btnConexaoBanco"))->click();
        // freed when its modal loop returned
        EXPECT_TRUE(menu.findChildren<TFrmNFSeConfigConexao*>().isEmpty());
    }
    EXPECT_EQ(vistos.size(), 2u);
}

TEST_F(FrmMenuMainTest, CompanyCommandOpensTheCompanyFormModallyAndFreesIt) {
    std::vector<std::string> erros;
    TDialogos d = TDialogos::Padrao();
    // The lambda keeps a reference to erros, which is why erros is declared before the objects
    // that hold the lambda and so outlives them.
    d.Erro = [&](QWidget*, const std::string& t) { erros.push_back(t); };
    TDialogosTemporarios dialogos(d);
    TFrmMenuMain menu;
    menu.show();
    bool aberto = false;
    testing_ui::QuandoModalAbrir<TFrmEmpresa>([&](QWidget* modal) {
        auto* form = qobject_cast<TFrmEmpresa*>(modal);
        EXPECT_NE(form, nullptr);
        // The owner has to be checked here, while the form exists; after the click only the
        // recorded flag is left.
        aberto = form && form->parentWidget() == &menu;
        modal->close();
    });
    menu.findChild<QPushButton*>(QStringLiteral("btnEmpresa"))->click();
    EXPECT_TRUE(aberto);
    EXPECT_TRUE(menu.findChildren<TFrmEmpresa*>().isEmpty());
    EXPECT_EQ(erros.size(), 1u);  // no database.ini in the test's folder
}

TEST_F(FrmMenuMainTest, EnterOpensTheEmissionByServiceOrder) {
    std::vector<std::string> erros;
    TDialogos d = TDialogos::Padrao();
    d.Erro = [&](QWidget*, const std::string& t) { erros.push_back(t); };
    TDialogosTemporarios dialogos(d);
    TFrmMenuMain menu;
    menu.show();
    bool aberto = false;
    testing_ui::QuandoModalAbrir<TFrmNFSeOS>([&](QWidget* modal) {
        auto* form = qobject_cast<TFrmNFSeOS*>(modal);
        aberto = form && form->parentWidget() == &menu;
        modal->close();
    });
    // The key goes to the dialog itself, which answers Return by clicking its default button. This
    // passes only while btnNFSeOS is that button.
    QTest::keyClick(&menu, Qt::Key_Return);
    EXPECT_TRUE(aberto);
    EXPECT_TRUE(menu.findChildren<TFrmNFSeOS*>().isEmpty());
    EXPECT_EQ(erros.size(), 1u);  // no database.ini in the test's folder
}

TEST_F(FrmMenuMainTest, OperationCommandsOpenTheirFormsModallyAndFreeThem) {
    std::vector<std::string> erros;
    TDialogos d = TDialogos::Padrao();
    d.Erro = [&](QWidget*, const std::string& t) { erros.push_back(t); };
    TDialogosTemporarios dialogos(d);
    TFrmMenuMain menu;
    menu.show();
    struct Caso {
        const char* botao;
        const char* titulo;
        std::size_t erros;  // without database.ini the order form's listing fails; the documents form waits
    };
    for (const Caso& c : {Caso{"btnCriarOS", "Gestao de OS para emissao de NFS-e", 1},
                          Caso{"btnDocumentos", "NFS-e emitidas", 0}}) {
        SCOPED_TRACE(c.botao);
        // The vector is shared by both cases, so it is emptied to make the count belong to this
        // button only.
        erros.clear();
        // Stays empty if no window owned by the menu opens, and the title comparison then fails.
        std::string titulo;
        // The window the menu opens, owned by the menu.
        testing_ui::QuandoModalAbrirSe([&](QWidget* w) { return w->parentWidget() == &menu; }, [&](QWidget* modal) {
            titulo = modal->windowTitle().toStdString();
            modal->close();
        });
        menu.findChild<QPushButton*>(QString::fromLatin1(c.botao))->click();
        EXPECT_EQ(titulo, c.titulo);
        EXPECT_EQ(erros.size(), c.erros);
    }
    EXPECT_TRUE(menu.findChildren<TFrmNFSeCriarOS*>().isEmpty());
    EXPECT_TRUE(menu.findChildren<TFrmNFSeDocumentos*>().isEmpty());
}

// A form opened from the menu starts centred over the menu, and with its title bar and borders inside
// the screen's work area, the first time as every time (the window frame of a usual desktop is assumed
// where the test's screen has none). The menu is moved away from the screen's centre and corner, so
// that a form placed at either can't pass; the documents form's event picker is centred over it.
TEST_F(FrmMenuMainTest, FormsOpenCentredOverTheirOwnerWithTheirTitleBarInsideTheScreen) {
    TDialogos d = TDialogos::Padrao();
    d.Erro = [](QWidget*, const std::string&) {};  // no database.ini in the test's folder
    TDialogosTemporarios dialogos(d);
    TFrmMenuMain menu;
    menu.show();
    const QRect tela = menu.screen()->availableGeometry();
    menu.move(tela.left() + 300, tela.top() + 120);
    // Lets the move take effect before any form is centred on the menu's geometry.
    QApplication::processEvents();
    // Measurements copied by value, because the form is gone by the time they are checked: janela
    // is the window with its frame, dentro the same without it, area the screen's work area and
    // dono the owner's geometry.
    struct Aberta {
        QRect janela, dentro, area, dono;
    };
    const auto medir = [](QWidget* modal) {
        // Pending moves and resizes are delivered first, so the geometry read is the one the form
        // settles at.
        QApplication::processEvents();
        return Aberta{modal->geometry().marginsAdded(MolduraDaJanela(modal)), modal->geometry(),
                      modal->screen()->availableGeometry(), modal->parentWidget()->window()->geometry()};
    };
    const auto conferir = [](const Aberta& a) {
        // A null rectangle means the callback never ran. ASSERT leaves only this lambda, so the
        // remaining buttons are still checked.
        ASSERT_FALSE(a.janela.isNull());
        EXPECT_TRUE(a.area.contains(a.janela))
            << a.janela.x() << "," << a.janela.y() << " " << a.janela.width() << "x" << a.janela.height();
        // Centred over the owner, unless that would put an edge off the screen: then at that edge.
        const auto esperado = [](int centroDono, int tamanhoDentro, int antes, int tamanhoJanela, int inicioArea,
                                 int tamanhoArea) {
            // It is the inside of the form that is centred, and the frame then extends before it.
            // With the owner's centre at 700, an inner width of 800 and a border of 8, the window
            // starts at 700 - 400 - 8 = 292.
            const int inicio = centroDono - tamanhoDentro / 2 - antes;
            // With the owner's centre at 300 the same form would start at -108 and is held at 0.
            // The lower limit is applied last, so a window larger than the area starts at its left
            // or top edge: 1100 high in an area of 1080 gives -20, then 0.
            return std::max(inicioArea, std::min(inicio, inicioArea + tamanhoArea - tamanhoJanela));
        };
        const int antesX = a.dentro.left() - a.janela.left(), antesY = a.dentro.top() - a.janela.top();
        // One pixel of tolerance covers integer rounding: QRect::center() of a rectangle from 300
        // with width 400 is 499, not 500.
        EXPECT_NEAR(a.janela.left(), esperado(a.dono.center().x(), a.dentro.width(), antesX, a.janela.width(),
                                              a.area.left(), a.area.width()), 1)
            << "owner " << a.dono.x() << "+" << a.dono.width();
        EXPECT_NEAR(a.janela.top(), esperado(a.dono.center().y(), a.dentro.height(), antesY, a.janela.height(),
                                             a.area.top(), a.area.height()), 1)
            << "owner " << a.dono.y() << "+" << a.dono.height();
    };
    // btnCriarOS comes twice so that a second opening is held to the same position as the first.
    for (const char* botao : {"btnCriarOS", "btnCriarOS", "btnEmpresa", "btnConfig", "btnServicos", "btnDocumentos",
                              "btnNFSeOS"}) {
        SCOPED_TRACE(botao);
        // Declared anew for each button, so a form that fails to open cannot pass with the
        // previous one's measurements.
        Aberta aberta;
        testing_ui::QuandoModalAbrirSe([&](QWidget* w) { return w->parentWidget() == &menu; },
                                       [&](QWidget* modal) {
                                           aberta = medir(modal);
                                           modal->close();
                                       });
        menu.findChild<QPushButton*>(QString::fromLatin1(botao))->click();
        conferir(aberta);
    }
    {
        SCOPED_TRACE("event picker over a window left of the screen's centre");
        // A plain window stands in as the owner, since the picker's position is checked against
        // its parent's window only.
        QWidget documentos;
        documentos.resize(900, 500);
        documentos.move(tela.left() + 20, tela.top() + 200);
        documentos.show();
        QApplication::processEvents();
        Aberta aberta;
        testing_ui::QuandoModalAbrirSe([&](QWidget* w) { return w->parentWidget() == &documentos; },
                                       [&](QWidget* modal) {
                                           aberta = medir(modal);
                                           modal->close();
                                       });
        // Needed only for the call; the picker is closed without a choice and their contents are
        // not checked.
        std::string tipo;
        int sequencial = 0;
        TFrmNFSeConsultarEvento::Selecionar(&documentos, tipo, sequencial);
        conferir(aberta);
    }
}

// Each settings or rule command opens its form modally with the menu as owner and frees it.
TEST_F(FrmMenuMainTest, SettingsAndRuleCommandsOpenTheirForms) {
    TDialogos d = TDialogos::Padrao();
    d.Erro = [](QWidget*, const std::string&) {};  // no database.ini in the test's folder
    TDialogosTemporarios dialogos(d);
    struct Comando {
        const char* botao;
        const QMetaObject* form;
    };
    const Comando comandos[] = {
        {"btnConfig", &TFrmNFSeConfig::staticMetaObject},
        {"btnServicos", &TFrmNFSeServicos::staticMetaObject},
        {"btnRegrasISS", &TFrmNFSeRegrasISS::staticMetaObject},
        {"btnRegrasRetencao", &TFrmNFSeRegrasRetencao::staticMetaObject},
        {"btnServicosMunicipio", &TFrmNFSeServicosMunicipio::staticMetaObject},
    };
    TFrmMenuMain menu;
    menu.show();
    for (const Comando& c : comandos) {
        SCOPED_TRACE(c.botao);
        bool aberto = false;
        testing_ui::QuandoModalAbrirSe([&](QWidget* w) { return w->parentWidget() == &menu; }, [&](QWidget* modal) {
            // Compares the exact class, where qobject_cast would also accept a derived one. The
            // table can hold the forms' types as data this way.
            aberto = modal->metaObject() == c.form;
            modal->close();
        });
        menu.findChild<QPushButton*>(QString::fromLatin1(c.botao))->click();
        EXPECT_TRUE(aberto);
        // Searching for QDialog covers whichever form was opened, so a single check serves every
        // row.
        EXPECT_TRUE(menu.findChildren<QDialog*>().isEmpty());
    }
}

// Supplies what the test below works with: the database, the scripted module that records its
// calls, and the Texto query helper.
class ConferenciaAoAbrirTest : public testing_ui::EmissaoTest {};

// Runs the menu's background pass to its end and gives what the menu shows of it.
std::string ConferirComOMenu(TFrmMenuMain& menu) {
    menu.IniciarConferencia();
    testing_ui::AguardarFimDaConferencia();
    // Updates queued for the menu by the finished pass are delivered here, before the label is
    // read.
    QApplication::processEvents();
    auto* area = menu.findChild<QWidget*>(QStringLiteral("scrConferencia"));
    auto* rotulo = menu.findChild<QLabel*>(QStringLiteral("lblConferencia"));
    // Text left in a hidden area does not count, since the user would not see it. A missing widget
    // also gives an empty string; the comparisons with full messages are what show that both
    // widgets exist.
    return area && rotulo && area->isVisibleTo(&menu) ? rotulo->text().toStdString() : std::string();
}

// Emissions whose answer was lost are settled by the menu's background pass, with no user action;
// the menu names each order and note it found, every line readable, and a finding is told once: the
// next start, with nothing left to settle, says nothing.
TEST_F(ConferenciaAoAbrirTest, TheMenuNamesWhatThePassFoundOnceAndReadably) {
    PrepararBanco(false);
    const int id = CriarOSTeste(&db);
    modulo->RespostaEmissao = TNFSeResultadoEmissao::Falha(TNFSeDesfecho::Desconhecido, "EMISSAO_RESULTADO_DESCONHECIDO", "Operation timed out");
    TNFSeEmissaoOSService(&db, modulo).EmitirOS(id);
    // The starting point for the pass: the emission got an unknown outcome and its document is
    // stored as ERRO. Without it the messages expected below would have no cause.
    ASSERT_EQ(Texto("SELECT C_STATUS FROM NFSE_DOCUMENTO"), "ERRO");
    const std::string os = std::to_string(kNumeroOSTeste);

    TFrmMenuMain menu;
    menu.show();
    // The environment has no note for the DPS: the order may be issued again, said once.
    modulo->RespostaConsulta = TNFSeResultadoConsulta::Inexistente("DPS nao encontrada.");
    EXPECT_EQ(ConferirComOMenu(menu),
              "Conferencia das emissoes que tinham ficado sem desfecho:\nOS " + os +
                  ": o ambiente nacional nao tem NFS-e para a tentativa anterior (RPS 1); a OS pode ser emitida de "
                  "novo.");
    // The first pass settled the attempt, so a second one has nothing to report.
    EXPECT_EQ(ConferirComOMenu(menu), "");
    // Still one query after two passes: a settled attempt is not asked about again.
    EXPECT_EQ(std::count(modulo->Chamadas.begin(), modulo->Chamadas.end(), "Consultar"), 1);

    // Sent again and lost again; this time the environment holds the note.
    TNFSeEmissaoOSService(&db, modulo).EmitirOS(id);
    // RespostaEmissao still holds the failure set at the start, so the second sending is lost in
    // the same way.
    ASSERT_EQ(Texto("SELECT C_STATUS FROM NFSE_DOCUMENTO"), "ERRO");
    modulo->RespostaConsulta = TNFSeResultadoConsulta::Ok();
    modulo->RespostaConsulta.NumeroNFSe = "77";
    modulo->RespostaConsulta.ChaveNFSe = "35503082211222333000181000000000000126010000000001";
    EXPECT_EQ(ConferirComOMenu(menu),
              "Conferencia das emissoes que tinham ficado sem desfecho:\nOS " + os +
                  ": a NFS-e 77 estava emitida no ambiente nacional e foi registrada.");
    // The number comes from the query's answer, which shows that the pass stored the note it found
    // and did not just report it.
    EXPECT_EQ(Texto("SELECT C_STATUS || ' ' || C_NUMERO_NFSE FROM NFSE_DOCUMENTO"), "AUTORIZADA 77");
    // Both sendings are the explicit EmitirOS calls above; the pass queries and never issues a
    // note itself.
    EXPECT_EQ(std::count(modulo->Chamadas.begin(), modulo->Chamadas.end(), "Emitir"), 2);

    // Every line of the report shows whole, and the menu stays on the screen.
    QApplication::processEvents();
    auto* rotulo = Achar<QLabel>(menu, "lblConferencia");
    // heightForWidth gives the height the wrapped text needs at the label's present width;
    // anything less would cut off lines.
    EXPECT_GE(rotulo->height(), rotulo->heightForWidth(rotulo->width()));
    // The report has at least a heading and one line for the order, hence two lines as the
    // minimum.
    EXPECT_GE(rotulo->height(), 2 * rotulo->fontMetrics().lineSpacing());
    EXPECT_TRUE(menu.screen()->availableGeometry().contains(menu.geometry()));
    // A note registered as authorized is settled too, so it is not announced again.
    EXPECT_EQ(ConferirComOMenu(menu), "");
}

}  // namespace
}  // namespace talvane
