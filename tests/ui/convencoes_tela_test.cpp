// What every form shares: network work off the user-interface thread with a busy box, the plain
// sentence of a failed exchange, the wheel inside scrolled forms, Qt's Portuguese texts, the
// question before closing with unsaved changes, the fit of every form to a 1366x768 screen with its
// buttons and list items whole, and what a form says staying in view there.
#include <QAbstractButton>
#include <QApplication>
#include <QCalendarWidget>
#include <QCheckBox>
#include <QComboBox>
#include <QCompleter>
#include <QDateEdit>
#include <QDialog>
#include <QEventLoop>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QAbstractItemView>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressDialog>
#include <QPushButton>
#include <QScrollArea>
#include <QScreen>
#include <QScrollBar>
#include <QSpinBox>
#include <QStyleOptionComboBox>
#include <QTextCursor>
#include <QTest>
#include <QTimer>
#include <QTranslator>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include <fmt/format.h>

#include "app/data/db_connection.h"
#include "tests/ui/ui_fixture.h"
#include "ui/dialogos.h"
#include "ui/frm_aliquotas_mun.h"
#include "ui/frm_catalogo_servicos.h"
#include "ui/frm_config_conexao.h"
#include "ui/frm_config_emissao.h"
#include "ui/frm_config_fiscal.h"
#include "ui/frm_config_reforma.h"
#include "ui/frm_correlacao.h"
#include "ui/frm_documentos.h"
#include "ui/frm_emissao_revisao.h"
#include "ui/frm_empresa.h"
#include "ui/frm_evento_picker.h"
#include "ui/frm_menu_main.h"
#include "ui/frm_os_gerenciar.h"
#include "ui/frm_os_lista.h"
#include "ui/frm_preview_dps.h"
#include "ui/frm_regras_iss.h"
#include "ui/frm_regras_retencao.h"
#include "ui/inicializacao.h"
#include "ui/tela_utils.h"
#include "ui/trabalho_fundo.h"
#include "ui/widgets.h"

namespace talvane {
namespace {

using testing_ui::App;

// ---- the runner ----

TEST(TrabalhoEmFundo, TheWindowKeepsRunningAndShowsTheStepWhileTheWorkRuns) {
    App();
    QDialog form;
    form.show();
    std::promise<void> liberar;
    std::future<void> liberado = liberar.get_future();
    bool viuEtapa = false, modal = false;
    // Only the user-interface thread's timer lets the work end: were that thread blocked, the
    // work would wait its minute and answer -1.
    QTimer sonda;
    QObject::connect(&sonda, &QTimer::timeout, &sonda, [&] {
        auto* caixa = form.findChild<QProgressDialog*>(QStringLiteral("dlgOcupado"));
        if (caixa && caixa->isVisible() && caixa->labelText() == QStringLiteral("Enviando NFS-e...")) {
            viuEtapa = true;
            modal = caixa->windowModality() != Qt::NonModal;
            sonda.stop();
            liberar.set_value();
        }
    });
    sonda.start(10);

    std::vector<std::string> naTela;
    std::thread::id fio;
    TTrabalhoEmFundo trabalho(&form, "Preparando...");
    const int r = trabalho.Executar([&] {
        fio = std::this_thread::get_id();
        trabalho.NaTela([&] { naTela.push_back("antes"); });
        trabalho.Etapa("Enviando NFS-e...");
        trabalho.NaTela([&] { naTela.push_back("depois"); });
        return liberado.wait_for(std::chrono::minutes(1)) == std::future_status::ready ? 42 : -1;
    });
    EXPECT_EQ(r, 42);
    EXPECT_NE(fio, std::this_thread::get_id());
    EXPECT_TRUE(viuEtapa);
    EXPECT_TRUE(modal);
    EXPECT_EQ(naTela, (std::vector<std::string>{"antes", "depois"}));
    EXPECT_FALSE(form.findChild<QProgressDialog*>(QStringLiteral("dlgOcupado"))->isVisible());
}

// A form's first load runs as the form is made, inside the loop of the window that opened it and
// before the form's own loop: a load quicker than its box's delay, one whose box showed at once, and
// one over the whole application (as at start-up). Long after, with Qt's own timers fired (a progress
// dialog shows itself after four seconds unless told otherwise), no box shows and the form still
// takes the user's input.
TEST(TrabalhoEmFundo, NoBoxShowsOnceItsWorkHasEnded) {
    App();
    const auto espera = std::chrono::seconds(5);
    std::vector<std::string> vistas;
    bool formTinhaAEntrada = true;
    QEventLoop menu;
    QTimer::singleShot(0, &menu, [&] {
        QDialog form;
        auto* campo = new QLineEdit(&form);
        EXPECT_EQ(ExecutarNoBanco(&form, "Carregando os dados da Empresa...", [] { return 1; }), 1);
        EXPECT_EQ(ExecutarEmFundo(&form, "Lendo o certificado...", [] { return 2; }), 2);
        EXPECT_EQ(ExecutarNoBanco(nullptr, "Abrindo o banco de dados...", [] { return 3; }), 3);
        QTimer sonda;
        QObject::connect(&sonda, &QTimer::timeout, &sonda, [&] {
            for (QWidget* w : QApplication::allWidgets())
                if (w->objectName() == QStringLiteral("dlgOcupado") && w->isVisible())
                    vistas.push_back(qobject_cast<QProgressDialog*>(w)->labelText().toStdString());
            if (form.isVisible() && QApplication::activeModalWidget() != &form) formTinhaAEntrada = false;
        });
        sonda.start(50);
        QTimer::singleShot(espera, Qt::PreciseTimer, &form, [&] {
            campo->setFocus();
            QTest::keyClicks(campo, QStringLiteral("ok"));
            form.accept();
        });
        form.exec();
        EXPECT_EQ(campo->text(), QStringLiteral("ok"));
        menu.quit();
    });
    const auto antes = std::chrono::steady_clock::now();
    menu.exec();
    EXPECT_GE(std::chrono::steady_clock::now() - antes, espera);
    EXPECT_TRUE(vistas.empty()) << vistas.size() << " vez(es): " << vistas.front();
    EXPECT_TRUE(formTinhaAEntrada);
}

TEST(TrabalhoEmFundo, WhatTheWorkRaisesReachesTheCaller) {
    App();
    QDialog form;
    try {
        ExecutarEmFundo(&form, "Consultando...", []() -> int { throw std::runtime_error("sem rede"); });
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "sem rede");
    }
    int vezes = 0;
    ExecutarEmFundo(&form, "Consultando...", [&] { ++vezes; });
    EXPECT_EQ(vezes, 1);
}

TEST(TrabalhoEmFundo, AFailedEmissionIsOnePlainSentenceWithTheTechnicalTextApart) {
    // The sentence follows the outcome the adapter decided, never the wording of the message: a
    // time-out after the send is no "not issued", a 500 no refusal.
    // Whether the environment was reached is the transport's word: a message in other words, or
    // with the words of a connection, changes nothing.
    struct Caso {
        TNFSeDesfecho desfecho;
        TComunicacao comunicacao;
        const char* codigo;
        const char* mensagem;
        const char* contem;
        const char* nunca;
    };
    const Caso casos[] = {
        {TNFSeDesfecho::Desconhecido, TComunicacao::SemResposta, "EXCEPTION", "Timeout was reached", "Nao foi possivel confirmar se a NFS-e foi emitida; o programa confere com o ambiente antes de qualquer novo envio", "nao foi emitida"},
        {TNFSeDesfecho::Desconhecido, TComunicacao::Respondida, "EMISSAO_RESULTADO_DESCONHECIDO", "HTTP 500", "o programa confere com o ambiente", "recusou"},
        {TNFSeDesfecho::Recusada, TComunicacao::Respondida, "EMISSAO_NAO_CONFIRMADA", "E0002 - tpAmb divergente", "recusou a NFS-e, e nada foi emitido", "confirmar"},
        {TNFSeDesfecho::NaoEnviada, TComunicacao::NaoHouve, "VALIDACAO", "Data de emissao nao informada.", "Corrija o que o detalhe indica", "falar com o ambiente"},
        {TNFSeDesfecho::NaoEnviada, TComunicacao::NaoHouve, "VALIDACAO", "Conexao do certificado: timeout", "Corrija o que o detalhe indica", "falar com o ambiente"},
        {TNFSeDesfecho::NaoEnviada, TComunicacao::SemConexao, "EMISSAO_NAO_CONFIRMADA", "Verbindung abgelehnt", "Nao foi possivel falar com o ambiente nacional, e nada foi enviado", "confirmar"},
        {TNFSeDesfecho::EmAndamento, TComunicacao::NaoHouve, "EMISSAO_EM_ANDAMENTO", "OS 12 em emissao", "ja esta sendo emitida", "recusou"},
        {TNFSeDesfecho::NaoEnviada, TComunicacao::NaoHouve, kCodigoOSJaEmitida, "OS 12 ja possui NFS-e autorizada.", "Esta OS ja tem NFS-e autorizada", "Corrija"},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.mensagem);
        TNFSeResultadoEmissao r = TNFSeResultadoEmissao::Falha(c.desfecho, c.codigo, c.mensagem);
        r.Comunicacao = c.comunicacao;
        const TFalhaExplicada f = ExplicarFalhaEmissao(r);
        EXPECT_NE(f.Texto.find(c.contem), std::string::npos) << f.Texto;
        EXPECT_EQ(f.Texto.find(c.nunca), std::string::npos) << f.Texto;
        EXPECT_EQ(f.Detalhe, std::string(c.mensagem) + "\n\nCodigo: " + c.codigo);
        EXPECT_EQ(f.Texto.find(c.mensagem), std::string::npos);
    }
}

TEST(TrabalhoEmFundo, ACancellationOutcomeIsOnePlainSentenceWithTheTechnicalTextApart) {
    struct Caso {
        TNFSeDesfechoCancelamento desfecho;
        TComunicacao comunicacao;
        const char* codigo;
        const char* mensagem;
        const char* contem;
        const char* nunca;
    };
    const Caso casos[] = {
        {TNFSeDesfechoCancelamento::Desconhecido, TComunicacao::SemResposta, "CANCELAMENTO_RESULTADO_DESCONHECIDO", "Timeout was reached", "Nao foi possivel confirmar se o cancelamento foi registrado; o programa confere os eventos da NFS-e", "continua autorizada"},
        {TNFSeDesfechoCancelamento::Recusado, TComunicacao::Respondida, "CANCELAMENTO_NAO_CONFIRMADO", "E0841 - Somente o emitente", "recusou o cancelamento, e a NFS-e continua autorizada", "confirmar"},
        {TNFSeDesfechoCancelamento::NaoEnviado, TComunicacao::NaoHouve, "VALIDACAO", "Motivo muito curto.", "nao foi registrado no ambiente nacional, e a NFS-e continua autorizada", "recusou"},
        {TNFSeDesfechoCancelamento::NaoEnviado, TComunicacao::NaoHouve, "VALIDACAO", "Couldn't connect to server", "Corrija o que o detalhe indica", "falar com o ambiente"},
        {TNFSeDesfechoCancelamento::NaoEnviado, TComunicacao::SemConexao, "CANCELAMENTO_NAO_CONFIRMADO", "Verbindung abgelehnt", "Nao foi possivel falar com o ambiente nacional", "recusou"},
        {TNFSeDesfechoCancelamento::Cancelada, TComunicacao::Respondida, "", "ok", "foi cancelada", "nao"},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.mensagem);
        TNFSeResultadoCancelamento r = TNFSeResultadoCancelamento::Falha(c.codigo, c.mensagem);
        r.Desfecho = c.desfecho;
        r.Comunicacao = c.comunicacao;
        const TFalhaExplicada f = ExplicarCancelamento(r);
        EXPECT_NE(f.Texto.find(c.contem), std::string::npos) << f.Texto;
        EXPECT_EQ(f.Texto.find(c.nunca), std::string::npos) << f.Texto;
        EXPECT_EQ(f.Texto.find(c.mensagem), std::string::npos);
    }
}

// ---- desktop conventions ----

TEST(ConvencoesTela, TheWheelOverAValueInsideAScrolledFormScrollsTheForm) {
    QApplication& app = App();
    InstalarRodaRolaFormulario(app);
    InstalarRodaRolaFormulario(app);  // once is enough

    QScrollArea area;
    auto* conteudo = new QWidget();
    auto* colunas = new QVBoxLayout(conteudo);
    auto* combo = new QComboBox(conteudo);
    combo->addItems({QStringLiteral("Sim"), QStringLiteral("Nao"), QStringLiteral("Talvez")});
    auto* numero = new QSpinBox(conteudo);
    numero->setRange(0, 99);
    numero->setValue(5);
    colunas->addWidget(combo);
    colunas->addWidget(numero);
    auto* alto = new QWidget(conteudo);
    alto->setMinimumHeight(3000);
    colunas->addWidget(alto);
    area.setWidget(conteudo);
    area.setWidgetResizable(true);
    area.resize(300, 200);
    area.show();

    const auto rodar = [](QWidget* w) {
        const QPointF ponto(5, 5);
        QWheelEvent roda(ponto, w->mapToGlobal(ponto), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                         Qt::NoScrollPhase, false);
        QApplication::sendEvent(w, &roda);
    };
    QScrollBar* barra = area.verticalScrollBar();
    ASSERT_GT(barra->maximum(), 0);
    rodar(combo);
    EXPECT_EQ(combo->currentIndex(), 0);
    const int depoisDoCombo = barra->value();
    EXPECT_GT(depoisDoCombo, 0);
    rodar(numero);
    EXPECT_EQ(numero->value(), 5);
    EXPECT_GT(barra->value(), depoisDoCombo);

    // Outside a scrolled form the wheel still changes the value.
    QComboBox solto;
    solto.addItems({QStringLiteral("a"), QStringLiteral("b")});
    solto.show();
    rodar(&solto);
    EXPECT_EQ(solto.currentIndex(), 1);
}

TEST(ConvencoesTela, QtsOwnTextsComeInBrazilianPortuguese) {
    QApplication& app = App();
    ASSERT_TRUE(CarregarTraducoesQt(app)) << "qt6-translations-l10n";
    EXPECT_EQ(QCoreApplication::translate("QPlatformTheme", "Cancel").toStdString(), "Cancelar");
    EXPECT_EQ(QCoreApplication::translate("QPlatformTheme", "Save").toStdString(), "Salvar");
    // The calendar of a date field, whatever the computer's own language.
    QDateEdit data;
    data.setCalendarPopup(true);
    EXPECT_EQ(data.calendarWidget()->locale().standaloneMonthName(12).toStdString(), "dezembro");
    EXPECT_EQ(data.calendarWidget()->firstDayOfWeek(), Qt::Sunday);
    // The other tests keep Qt's own texts.
    for (QTranslator* t : app.findChildren<QTranslator*>(QString(), Qt::FindDirectChildrenOnly)) {
        QCoreApplication::removeTranslator(t);
        delete t;
    }
    QLocale::setDefault(QLocale::c());
    EXPECT_EQ(QCoreApplication::translate("QPlatformTheme", "Cancel").toStdString(), "Cancel");
}

// A name typed in the file dialog and Enter pressed before its folder had loaded: the completer
// opens the name's list once the folder is in, after the dialog closed. The list closes with the
// dialog and does not open while the dialog is hidden (it would cover the form until a click).
TEST(ConvencoesTela, TheFileNamesListClosesWithItsDialog) {
    App();
    const std::filesystem::path pasta =
        std::filesystem::temp_directory_path() / ("talvane-lista-nome-" + std::to_string(::getpid()));
    std::filesystem::create_directories(pasta);
    { std::ofstream(pasta / "certificado.pfx") << "x"; }
    QDialog form;
    form.show();
    QFileDialog dialogo(&form);
    dialogo.setOption(QFileDialog::DontUseNativeDialog, true);
    dialogo.setFileMode(QFileDialog::ExistingFile);
    dialogo.setDirectory(QString::fromStdString(pasta.string()));
    QCompleter* completar = nullptr;
    QTimer::singleShot(0, &dialogo, [&] {
        auto* nome = dialogo.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        ASSERT_NE(nome, nullptr);
        completar = nome->completer();
        QTest::keyClicks(nome, QStringLiteral("certificado.pfx"));
        completar->popup()->show();
        QTest::keyClick(nome, Qt::Key_Return);
    });
    EXPECT_EQ(TDialogos::Padrao().ExecutarDialogoArquivo(&dialogo), (pasta / "certificado.pfx").string());
    ASSERT_NE(completar, nullptr);
    QApplication::processEvents();
    EXPECT_FALSE(completar->popup()->isVisible());
    // What the completer does once the folder has loaded.
    completar->popup()->show();
    QApplication::processEvents();
    EXPECT_FALSE(completar->popup()->isVisible());
    std::filesystem::remove_all(pasta);
}

class FormulariosTest : public testing_ui::PastaExecutavelTemporaria {
protected:
    void SetUp() override {
        PastaExecutavelTemporaria::SetUp();
        TDialogos d = testing_ui::DialogosGravados(avisos, erros);
        d.Aviso = [this](QWidget*, const std::string& t) { avisos.push_back(t); };
        d.SimNao = [this](QWidget*, const std::string& t, TBotaoPadrao) {
            perguntas.push_back(t);
            return resposta;
        };
        d.PerguntarTexto = [](QWidget*, const std::string&, const std::string&, std::string&) { return false; };
        d.PedirTexto = [](QWidget*, const std::string&, const std::string&, const std::string& p) { return p; };
        dialogos_ = std::make_unique<TDialogosTemporarios>(d);
    }
    void TearDown() override {
        dialogos_.reset();
        PastaExecutavelTemporaria::TearDown();
    }

    std::vector<std::string> avisos, erros, perguntas;
    bool resposta = false;

private:
    std::unique_ptr<TDialogosTemporarios> dialogos_;
};

TEST_F(FormulariosTest, ClosingWithUnsavedChangesAsksFirst) {
    TFrmNFSeConfigReforma f;
    f.show();
    // What the program fills in is no change of the user's.
    Edit(f, "edtSNRBT12")->setText(QStringLiteral("10,00"));
    f.close();
    EXPECT_TRUE(perguntas.empty());
    EXPECT_FALSE(f.isVisible());

    f.show();
    QTest::keyClicks(Edit(f, "edtSNRBT12"), QStringLiteral("5"));
    resposta = false;
    f.close();
    ASSERT_EQ(perguntas.size(), 1u);
    EXPECT_EQ(perguntas[0], "Ha alteracoes nao salvas nesta tela. Fechar e descartar as alteracoes?");
    EXPECT_TRUE(f.isVisible());
    QTest::keyClick(&f, Qt::Key_Escape);
    EXPECT_EQ(perguntas.size(), 2u);
    EXPECT_TRUE(f.isVisible());
    resposta = true;
    f.close();
    EXPECT_EQ(perguntas.size(), 3u);
    EXPECT_FALSE(f.isVisible());

    // The connection's form: a server typed, or a database picked, and not saved.
    Dialogos().AbrirArquivo = [](QWidget*, const std::string&) { return std::string("/srv/dados/outro.fdb"); };
    for (const char* campo : {"edtServer", "btn_OpenFileDB"}) {
        SCOPED_TRACE(campo);
        perguntas.clear();
        TFrmNFSeConfigConexao c;
        c.show();
        if (auto* edit = c.findChild<QLineEdit*>(QString::fromLatin1(campo)))
            QTest::keyClicks(edit, QStringLiteral("servidor"));
        else
            Achar<QPushButton>(c, campo)->click();
        resposta = false;
        c.close();
        EXPECT_EQ(perguntas.size(), 1u);
        EXPECT_TRUE(c.isVisible());
        Achar<QPushButton>(c, "btnSalvar")->click();
        c.close();
        EXPECT_EQ(perguntas.size(), 1u);
        EXPECT_FALSE(c.isVisible());
    }
}

// ---- date fields take what is typed after a click ----

// A click inside a date field leaves the cursor in a full section; the field must select that
// section, as Tab does, so that the digits typed next replace it instead of being refused.
TEST_F(FormulariosTest, EveryDateFieldTakesTheDigitsTypedAfterAClick) {
    DbConnection semBanco;
    struct Caso {
        std::string form;
        std::function<std::unique_ptr<QWidget>()> criar;
        std::vector<std::string> campos;
        std::vector<std::string> caixas;  // what the user ticks before the date can be typed
    };
    const std::vector<Caso> casos = {
        {"gestaoOS", [] { return std::make_unique<TFrmNFSeCriarOS>(); }, {"edtCompetencia"}, {}},
        {"regrasISS", [] { return std::make_unique<TFrmNFSeRegrasISS>(); }, {"dtpInicio", "dtpFim"}, {"chkFimVigencia"}},
        {"regrasRetencao", [] { return std::make_unique<TFrmNFSeRegrasRetencao>(); }, {"dtpInicio", "dtpFim"},
         {"chkFimVigencia"}},
        {"conferencia", [&] { return std::make_unique<TFrmNFSeEmissaoConferencia>(nullptr, &semBanco, 1, 1); },
         {"dtpEvIni", "dtpEvFim"}, {"chkEvIni", "chkEvFim"}},
    };
    for (const Caso& caso : casos) {
        std::unique_ptr<QWidget> f = caso.criar();
        f->show();
        f->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(f.get(), 30000)) << caso.form;
        for (const std::string& caixa : caso.caixas) QTest::mouseClick(Achar<QCheckBox>(*f, caixa.c_str()), Qt::LeftButton);
        for (const std::string& nome : caso.campos) {
            SCOPED_TRACE(caso.form + "." + nome);
            auto* campo = Achar<QDateEdit>(*f, nome.c_str());
            ASSERT_TRUE(campo->isEnabled() && campo->isVisible());
            if (auto* rolagem = qobject_cast<QScrollArea*>(f->findChild<QScrollArea*>()))
                rolagem->ensureWidgetVisible(campo);
            campo->setDate(QDate(2024, 7, 17));
            auto* texto = campo->findChild<QLineEdit*>();
            ASSERT_NE(texto, nullptr);
            // Between the first and the second character of the first section, which is full.
            QPoint ponto(0, texto->height() / 2);
            while (ponto.x() < texto->width() && texto->cursorPositionAt(ponto) != 1) ponto.rx()++;
            ASSERT_LT(ponto.x(), texto->width());
            QTest::mouseClick(texto, Qt::LeftButton, {}, ponto);
            QApplication::processEvents();
            ASSERT_TRUE(campo->hasFocus());
            QDate esperada;
            switch (campo->sectionAt(0)) {
            case QDateTimeEdit::DaySection:
                QTest::keyClicks(campo, QStringLiteral("05"));
                esperada = QDate(2024, 7, 5);
                break;
            case QDateTimeEdit::MonthSection:
                QTest::keyClicks(campo, QStringLiteral("03"));
                esperada = QDate(2024, 3, 17);
                break;
            case QDateTimeEdit::YearSection:
                QTest::keyClicks(campo, QStringLiteral("2023"));
                esperada = QDate(2023, 7, 17);
                break;
            default: FAIL() << "secao inesperada";
            }
            QTest::keyClick(campo, Qt::Key_Tab);
            EXPECT_EQ(campo->date(), esperada) << campo->text().toStdString();
        }
        f->hide();
    }
}

// ---- every form fits a 1366x768 screen ----

// What the form writes that does not read whole: an item of a list, as the list shows it once picked,
// wider than the list's field; a one-line label narrower than its text.
std::vector<std::string> TextosCortados(QWidget* f, const std::string& nome) {
    std::vector<std::string> problemas;
    for (QComboBox* c : f->findChildren<QComboBox*>()) {
        if (c->objectName().isEmpty() || !c->isVisibleTo(f) || c->isEditable()) continue;
        QStyleOptionComboBox opcao;
        opcao.initFrom(c);
        const int espaco = c->style()->subControlRect(QStyle::CC_ComboBox, &opcao, QStyle::SC_ComboBoxEditField, c).width();
        for (int i = 0; i < c->count(); ++i) {
            const int texto = c->fontMetrics().horizontalAdvance(c->itemText(i));
            if (texto > espaco)
                problemas.push_back(fmt::format("{}.{}: \"{}\" ({} pixels) num campo de {}", nome,
                                                c->objectName().toStdString(), c->itemText(i).toStdString(), texto,
                                                espaco));
        }
    }
    for (QLabel* l : f->findChildren<QLabel*>()) {
        if (!l->isVisibleTo(f) || l->wordWrap() || l->text().isEmpty() || l->textFormat() == Qt::RichText) continue;
        if (l->width() < l->sizeHint().width())
            problemas.push_back(fmt::format("{}.{}: rotulo \"{}\" ({} pixels) em {}", nome, l->objectName().toStdString(),
                                            l->text().toStdString(), l->sizeHint().width(), l->width()));
    }
    return problemas;
}

// The counts of "Servicos do municipio" ("Todos (0)") come into its list after the form shows.
TEST(ConvencoesTela, AListFilledAfterItsFormShowsShowsItsItemsWhole) {
    App();
    QDialog f;
    auto* linha = new QHBoxLayout(&f);
    QComboBox* lista = NovaLista(&f, "cmbSituacao");
    linha->addWidget(lista);
    linha->addStretch(1);
    f.show();
    QApplication::processEvents();
    lista->addItem(QStringLiteral("Com aliquota (1234)"));
    lista->addItem(QStringLiteral("Todos (1234)"));
    QApplication::processEvents();
    EXPECT_EQ(TextosCortados(&f, "formulario"), std::vector<std::string>{});
}

// The form as the program fits it to the 1366x768 screen of the ui tests: the window, with room for a
// title bar and borders (40 + 8 pixels high, 16 wide), must fit the screen; a scroll area shows its
// content's whole width (only vertical scrolling); every button is whole, inside the window or inside
// a scroll area that can bring it into view, and not squeezed below the width of its text; every item
// of a list and every one-line label reads whole.
std::vector<std::string> ProblemasNaTela(QWidget* f, const std::string& nome) {
    const QSize tela(1366, 768);
    const QSize moldura(16, 48);
    std::vector<std::string> problemas;
    if (!f->property("tamanhoProjetado").toSize().isValid() && f->minimumSize() != f->maximumSize())
        problemas.push_back(nome + ": sem tamanho projetado para a tela");
    if (f->screen()->size() != tela) problemas.push_back(nome + ": a tela dos testes nao e 1366x768");
    f->show();
    QApplication::processEvents();
    if (f->width() + moldura.width() > tela.width() || f->height() + moldura.height() > tela.height())
        problemas.push_back(fmt::format("{}: {}x{} com a moldura da janela nao cabe na tela", nome, f->width(),
                                        f->height()));
    for (QScrollArea* rolagem : f->findChildren<QScrollArea*>()) {
        if (!rolagem->widgetResizable() || !rolagem->widget() || !rolagem->isVisibleTo(f)) continue;
        const int precisa = rolagem->widget()->minimumSizeHint().width();
        if (precisa > rolagem->viewport()->width())
            problemas.push_back(fmt::format("{}: conteudo de {} pixels numa area de {}: rolagem horizontal", nome,
                                            precisa, rolagem->viewport()->width()));
    }
    for (std::string& p : TextosCortados(f, nome)) problemas.push_back(std::move(p));
    for (QPushButton* b : f->findChildren<QPushButton*>()) {
        if (b->objectName().isEmpty() || !b->isVisibleTo(f)) continue;
        const std::string botao = nome + "." + b->objectName().toStdString();
        if (b->width() < b->minimumSizeHint().width())
            problemas.push_back(fmt::format("{}: {} de largura para {}", botao, b->width(), b->minimumSizeHint().width()));
        QRect r = b->rect();
        for (QWidget* w = b; w != f;) {
            QWidget* pai = w->parentWidget();
            r.translate(w->pos());
            auto* rolagem = qobject_cast<QScrollArea*>(pai->parentWidget());
            if (rolagem && rolagem->viewport() == pai) {
                if ((w->width() > pai->width() &&
                     rolagem->horizontalScrollBarPolicy() == Qt::ScrollBarAlwaysOff) ||
                    (w->height() > pai->height() && rolagem->verticalScrollBarPolicy() == Qt::ScrollBarAlwaysOff))
                    problemas.push_back(botao + ": fora da area visivel, sem barra de rolagem");
                r = rolagem->rect();
                w = rolagem;
                continue;
            }
            if (!pai->rect().contains(r)) {
                problemas.push_back(botao + ": cortado por " +
                                    (pai->objectName().isEmpty() ? std::string(pai->metaObject()->className())
                                                                 : pai->objectName().toStdString()));
                break;
            }
            w = pai;
        }
    }
    f->hide();
    return problemas;
}

TEST_F(FormulariosTest, EveryFormFitsA1366x768ScreenWithItsButtonsVisible) {
    DbConnection semBanco;
    const std::vector<std::pair<std::string, std::function<std::unique_ptr<QWidget>()>>> formularios = {
        {"menu", [] { return std::make_unique<TFrmMenuMain>(); }},
        {"conexao", [] { return std::make_unique<TFrmNFSeConfigConexao>(); }},
        {"empresa", [] { return std::make_unique<TFrmEmpresa>(); }},
        {"emissao", [] { return std::make_unique<TFrmNFSeConfig>(); }},
        {"fiscal", [] { return std::make_unique<TFrmNFSeConfigFiscal>(); }},
        {"reforma", [] { return std::make_unique<TFrmNFSeConfigReforma>(); }},
        {"catalogo", [] { return std::make_unique<TFrmNFSeServicos>(); }},
        {"aliquotas", [] { return std::make_unique<TFrmNFSeServicosMunicipio>(); }},
        {"regrasISS", [] { return std::make_unique<TFrmNFSeRegrasISS>(); }},
        {"regrasRetencao", [] { return std::make_unique<TFrmNFSeRegrasRetencao>(); }},
        {"listaOS", [] { return std::make_unique<TFrmNFSeOS>(); }},
        {"gestaoOS", [] { return std::make_unique<TFrmNFSeCriarOS>(); }},
        {"documentos", [] { return std::make_unique<TFrmNFSeDocumentos>(); }},
        {"evento", [] { return std::make_unique<TFrmNFSeConsultarEvento>(); }},
        {"previa", [] { return std::make_unique<TFrmNFSePreview>(); }},
        {"conferencia", [&] { return std::make_unique<TFrmNFSeEmissaoConferencia>(nullptr, &semBanco, 1, 1); }},
    };
    std::vector<std::string> problemas;
    for (const auto& [nome, criar] : formularios) {
        std::unique_ptr<QWidget> f = criar();
        for (std::string& p : ProblemasNaTela(f.get(), nome)) problemas.push_back(std::move(p));
    }
    // The correlation picker exists only while it is shown.
    DbConnection db;
    AbrirBancoDoTeste(db);
    bool visto = false;
    testing_ui::QuandoModalAbrir<TFrmNFSeTabelaCorrelacao>([&](QWidget* modal) {
        visto = true;
        for (std::string& p : ProblemasNaTela(modal, "correlacao")) problemas.push_back(std::move(p));
        if (modal->isVisible()) modal->close();
    });
    TNFSeClassTribRow linha;
    TFrmNFSeTabelaCorrelacao::Selecionar(nullptr, &db, linha, "");
    EXPECT_TRUE(visto);
    db.Close();
    EXPECT_EQ(problemas, std::vector<std::string>{});
}

// A form tells the outcome of a button in its log ("Informe o CEP para buscar o endereco."). On a
// 1366x768 screen, with the form as it opens, the newest line of that log is in view: a log at the
// foot of a scrolled form's content would take the message below the fold, and the button would seem
// to do nothing.
TEST_F(FormulariosTest, WhatAFormSaysIsInViewAt1366x768WithoutScrolling) {
    const std::vector<std::pair<std::string, std::function<std::unique_ptr<QWidget>()>>> formularios = {
        {"conexao", [] { return std::make_unique<TFrmNFSeConfigConexao>(); }},
        {"empresa", [] { return std::make_unique<TFrmEmpresa>(); }},
        {"emissao", [] { return std::make_unique<TFrmNFSeConfig>(); }},
        {"fiscal", [] { return std::make_unique<TFrmNFSeConfigFiscal>(); }},
        {"reforma", [] { return std::make_unique<TFrmNFSeConfigReforma>(); }},
        {"catalogo", [] { return std::make_unique<TFrmNFSeServicos>(); }},
        {"listaOS", [] { return std::make_unique<TFrmNFSeOS>(); }},
        {"gestaoOS", [] { return std::make_unique<TFrmNFSeCriarOS>(); }},
        {"documentos", [] { return std::make_unique<TFrmNFSeDocumentos>(); }},
    };
    std::vector<std::string> fora;
    for (const auto& [nome, criar] : formularios) {
        std::unique_ptr<QWidget> f = criar();
        ASSERT_EQ(f->screen()->size(), QSize(1366, 768));
        f->show();
        QApplication::processEvents();
        auto* log = f->findChild<QPlainTextEdit*>(QStringLiteral("mmoLog"));
        ASSERT_NE(log, nullptr) << nome;
        for (int i = 1; i <= 12; ++i) AdicionarLog(log, fmt::format("Mensagem {} do teste.", i));
        QApplication::processEvents();
        QTextCursor fim(log->document());
        fim.movePosition(QTextCursor::End);
        const QRect linha = log->cursorRect(fim);
        if (!log->viewport()->visibleRegion().contains(linha)) fora.push_back(nome);
        f->hide();
    }
    EXPECT_EQ(fora, std::vector<std::string>{});
}

}  // namespace
}  // namespace talvane
