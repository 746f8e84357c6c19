// Shared by the tests of the settings and rule forms: recorded dialogs, a migrated database named
// by database.ini, a company, and finders by object name.
#pragma once

#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStringList>
#include <QTableWidget>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "app/data/connection_settings.h"
#include "app/data/db_connection.h"
#include "app/data/db_query.h"
#include "app/data/empresa_repository.h"
#include "app/data/nfse_config_repository.h"
#include "platform/format_settings.h"
#include "sheets/correlation_repository.h"
#include "tests/app/data/repo_fixture.h"
#include "tests/ui/ui_fixture.h"
#include "ui/dialogos.h"

namespace talvane::testing_ui {

// Runs form code without a person at the screen: dialog calls land in vectors and take scripted
// answers, while number and date formats are pinned to the Brazilian ones for the test. SetUp
// installs these replacements and TearDown puts the earlier state back. A test that needs data
// calls PrepararBanco first, since the seeding and reading helpers work through the same db_. It
// then queues its answers, drives the form, and checks the vectors, the widgets or the tables.
class CadastroTest : public PastaExecutavelTemporaria {
protected:
    void SetUp() override {
        PastaExecutavelTemporaria::SetUp();
        // Saved before the next line replaces the process-wide settings; TearDown needs this copy
        // to restore them.
        formatoAnterior_ = FormatSettings();
        SetFormatSettings(TFormatSettings::Brazilian());
        TDialogos d = testing_ui::DialogosGravados(informacoes, erros);
        d.Aviso = [this](QWidget*, const std::string& t) { avisos.push_back(t); };
        // Each question takes one answer from the front, whatever the default button: with {true,
        // false} queued, a third question gets No.
        d.SimNao = [this](QWidget*, const std::string& t, TBotaoPadrao) {
            perguntas.push_back(t);
            if (respostas.empty()) return false;
            const bool r = respostas.front();
            respostas.pop_front();
            return r;
        };
        d.EscolherPasta = [this](QWidget*, const std::string& titulo, const std::string& atual) {
            pastasPedidas.push_back(titulo + "|" + atual);
            return pastaEscolhida;
        };
        dialogos_ = std::make_unique<TDialogosTemporarios>(d);
    }
    void TearDown() override {
        // A test that never opened the database reaches this point too, hence the check.
        if (db_.Connected()) db_.Close();
        dialogos_.reset();
        SetFormatSettings(formatoAnterior_);
        PastaExecutavelTemporaria::TearDown();
    }

    // A migrated database named by database.ini, open on db_ for seeding and checking.
    void PrepararBanco() {
        AbrirBancoDoTeste(db_);
    }
    // Only the state and the municipality code follow the arguments; Cidade stays "Sao Paulo".
    void SemearEmpresa(const std::string& cnpj = "11.222.333/0001-81", const std::string& uf = "SP",
                       const std::string& municipio = "3550308") {
        auto e = TEmpresaDB::Empty();
        e.RazaoSocial = "Empresa Teste Ltda";
        e.NomeFantasia = "Teste";
        e.CNPJ = cnpj;
        e.InscricaoMunicipal = "998877";
        e.CodigoMunicipio = municipio;
        e.UF = uf;
        e.Cidade = "Sao Paulo";
        e.Fone = "1133334444";
        e.Email = "contato@teste.com.br";
        e.RegimeTributario = 3;
        TEmpresaRepository(&db_).Salvar(e);
    }
    int SemearConfig(const TNFSeConfigDB& c) { return GravarConfigFiscal(&db_, c); }
    TNFSeConfigDB Ativa() {
        TNFSeConfigDB c;
        // A failed read marks the test as failed but does not stop it, so the caller then gets c
        // as the read left it.
        EXPECT_TRUE(LerConfigFiscalAtiva(&db_, c));
        return c;
    }
    void Exec(const std::string& sql) {
        DbQuery q(db_);
        q.SetSQL(sql);
        q.ExecSQL();
    }

    // Rows of the official correlation table.
    void SemearCorrelacao(const std::vector<TNFSeClassTribRow>& linhas) {
        TNFSeTabelaCorrelacaoRepository(&db_).SubstituirClassTrib(linhas);
    }
    // Takes the first row of the correlation picker once it waits for input in its own loop (not while
    // a database work of its opening runs in a loop nested in it).
    static void EscolherNaTabelaOficial() {
        // Call this before opening the picker, whose loop blocks the caller. From a test body
        // outside any loop the level is 0, so nivel is 1: the picker's own loop matches, and a
        // loop nested in it, at 2, makes the tick wait.
        const int nivel = QThread::currentThread()->loopLevel() + 1;
        auto* sonda = new QTimer(&App());
        QObject::connect(sonda, &QTimer::timeout, sonda, [sonda, nivel] {
            QWidget* modal = QApplication::activeModalWidget();
            if (!modal || !modal->findChild<QTableWidget*>(QStringLiteral("gridResultados")) ||
                QThread::currentThread()->loopLevel() != nivel)
                return;
            // Stopped before the clicks, because a nested loop they start could fire this timer
            // again. The deletion is deferred because its own slot is still running.
            sonda->stop();
            sonda->deleteLater();
            auto* grade = modal->findChild<QTableWidget*>(QStringLiteral("gridResultados"));
            auto* pesquisar = modal->findChild<QPushButton*>(QStringLiteral("btnPesquisar"));
            auto* usar = modal->findChild<QPushButton*>(QStringLiteral("btnUsar"));
            ASSERT_TRUE(grade && pesquisar && usar);
            pesquisar->click();
            grade->setCurrentCell(0, 0);
            usar->click();
            // If the choice left the dialog open, closing it ends the modal loop and lets the test
            // go on to its checks.
            if (modal->isVisible()) modal->close();
        });
        sonda->start(20);
    }

    static std::string Rotulo(QWidget& f, const char* nome) {
        return Achar<QLabel>(f, nome)->text().toStdString();
    }
    static QStringList Log(QWidget& f) {
        QStringList linhas = Achar<QPlainTextEdit>(f, "mmoLog")->toPlainText().split(QLatin1Char('\n'),
                                                                                     Qt::SkipEmptyParts);
        // "10:20:30 Salvo" becomes "Salvo". The cut applies to each line, so a message has to fit
        // on one line to be compared whole.
        for (QString& l : linhas) l = l.mid(9);  // "hh:nn:ss "
        return linhas;
    }

    std::vector<std::string> erros, avisos, informacoes, perguntas, pastasPedidas;
    std::deque<bool> respostas;  // answers to the questions, in order; No when none is left
    std::string pastaEscolhida;
    DbConnection db_;
    TFormatSettings formatoAnterior_;
    // Declared last, so it is destroyed before the vectors and the queue that the callbacks use.
    std::unique_ptr<TDialogosTemporarios> dialogos_;
};

}  // namespace talvane::testing_ui
