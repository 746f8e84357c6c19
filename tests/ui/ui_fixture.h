// Shared by the form tests: one offscreen application object, a private executable folder
// (database.ini, dados/) with its own key store and its migrated database, and recorded dialogs.
#pragma once

#include <QApplication>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QWidget>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/data/connection_settings.h"
#include "app/data/db_connection.h"
#include "app/data/empresa_repository.h"
#include "app/data/nfse_config_repository.h"
#include "app/services/conferencia_inicial.h"
#include "platform/data_protection.h"
#include "platform/files.h"
#include "platform/main_thread.h"
#include "tests/app/data/repo_fixture.h"
#include "ui/dialogos.h"

namespace talvane::testing_ui {

inline QApplication& App() {
    static int argc = 1;
    static char nome[] = "talvane_ui_tests";
    static char* argv[] = {nome, nullptr};
    if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    static QApplication* app = [] {
        auto* a = new QApplication(argc, argv);
        QApplication::setQuitOnLastWindowClosed(false);
        return a;
    }();
    return *app;
}

// Runs what the workers post until the start-up settlement's background pass has ended.
inline void AguardarFimDaConferencia() {
    const auto ate = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (TNFSeConferenciaInicial::EmExecucao() && std::chrono::steady_clock::now() < ate) {
        ProcessQueuedCalls(std::chrono::milliseconds(20));
        QApplication::processEvents();
    }
    EXPECT_FALSE(TNFSeConferenciaInicial::EmExecucao());
    ProcessQueuedCalls();
}

class PastaExecutavelTemporaria : public ::testing::Test {
protected:
    void SetUp() override {
        App();
        std::random_device rd;
        raiz_ = std::filesystem::temp_directory_path() / ("talvane_ui_" + std::to_string(rd()) + std::to_string(rd()));
        std::filesystem::create_directories(raiz_ / "exe");
        std::filesystem::create_directories(raiz_ / "chaves");
        DefinirPastaExecutavel((raiz_ / "exe").string() + "/");
        SetDataProtectionFolder((raiz_ / "chaves").string());
    }
    void TearDown() override {
        // The forms' connections closed in the background are gone before their files.
        (void)DbConnection::AguardarDesligamentos(std::chrono::minutes(2));
        DefinirPastaExecutavel("");
        SetDataProtectionFolder("");
        std::error_code ec;
        std::filesystem::remove_all(raiz_, ec);
    }
    std::string Pasta() const { return (raiz_ / "exe").string() + "/"; }

    // A migrated database in the folder, open on `db`; database.ini names it with `conexao`'s
    // other settings.
    void AbrirBancoDoTeste(DbConnection& db, TNFSeDBConnectionConfig conexao = TNFSeDBConnectionConfig::Empty()) {
        const std::string arquivo = Pasta() + "base.fdb";
        testing::OpenCopyOfTemplate(db, arquivo);
        conexao.Database = arquivo;
        conexao.UserName = "SYSDBA";
        GravarConfigBanco(conexao);
    }

    // The issuer's company and an active fiscal configuration that passes the emission checks,
    // its certificate a file that only a recording engine accepts; the configuration as saved.
    TNFSeConfigDB SemearEmissor(DbConnection& db) {
        TNFSeConfigDB c = TNFSeConfigDB::Empty();
        c.Config.CNPJ = "11222333000181";
        c.Config.RazaoSocial = "PRESTADORA EXEMPLO LTDA";
        c.Config.IM = "12345";
        c.Config.CodigoMunicipio = "3550308";
        c.Config.UF = "SP";
        c.Config.CertificadoCaminho = Pasta() + "cert.pfx";
        c.Config.CertificadoSenha = "segredo";
        c.Config.DiretorioXml = Pasta() + "xml";
        c.CodigoServicoPadrao = "010701";
        c.ItemListaServico = "01.07";
        c.AliquotaISS = Currency::FromInteger(2);
        TEmpresaDB empresa;
        empresa.RazaoSocial = c.Config.RazaoSocial;
        empresa.CNPJ = c.Config.CNPJ;
        empresa.InscricaoMunicipal = c.Config.IM;
        empresa.CodigoMunicipio = c.Config.CodigoMunicipio;
        empresa.UF = c.Config.UF;
        empresa.Cidade = "SAO PAULO";
        TEmpresaRepository(&db).Salvar(empresa);
        WriteFileText(c.Config.CertificadoCaminho, "not read by the recording engine");
        c.IdNFSeConfig = TNFSeConfigRepository(&db).Salvar(c);
        return c;
    }

    // The form's child of that name and type (a failure when there is none).
    template <typename T>
    static T* Achar(QWidget& f, const char* nome) {
        T* w = f.findChild<T*>(QString::fromLatin1(nome));
        EXPECT_NE(w, nullptr) << nome;
        return w;
    }
    static QLineEdit* Edit(QWidget& f, const char* nome) { return Achar<QLineEdit>(f, nome); }
    // The text of a line or multi-line field.
    static std::string Texto(QWidget& f, const char* nome) {
        if (auto* t = f.findChild<QPlainTextEdit*>(QString::fromLatin1(nome))) return t->toPlainText().toStdString();
        return Edit(f, nome)->text().toStdString();
    }
    static void Digitar(QWidget& f, const char* nome, const char* texto) {
        if (auto* t = f.findChild<QPlainTextEdit*>(QString::fromLatin1(nome)))
            t->setPlainText(QString::fromUtf8(texto));
        else
            Edit(f, nome)->setText(QString::fromUtf8(texto));
    }
    static void Clicar(QWidget& f, const char* nome) {
        QTest::mouseClick(Achar<QPushButton>(f, nome), Qt::LeftButton);
    }

    std::filesystem::path raiz_;
};

// Dialogs that record instead of showing: information and error boxes add their text to the given
// lists, an error question is recorded as an error and answered No, the open-file dialog is
// cancelled. The test sets the other hooks it needs.
inline TDialogos DialogosGravados(std::vector<std::string>& informacoes, std::vector<std::string>& erros) {
    TDialogos d;
    d.Informacao = [&informacoes](QWidget*, const std::string& t) { informacoes.push_back(t); };
    d.Erro = [&erros](QWidget*, const std::string& t) { erros.push_back(t); };
    d.ErroSimNao = [&erros](QWidget*, const std::string& t) {
        erros.push_back(t);
        return false;
    };
    d.AbrirArquivo = [](QWidget*, const std::string&) { return std::string(); };
    return d;
}

// Runs `acao` on the modal window in front once `esperada` holds for it (polled from the event loop
// of that window). Whatever window is in front is looked at, a busy box included: a box that held
// the input past its work would keep the expected window from ever being the one in front.
inline void QuandoModalAbrirSe(std::function<bool(QWidget*)> esperada, std::function<void(QWidget*)> acao) {
    auto* timer = new QTimer(&App());
    QObject::connect(timer, &QTimer::timeout, timer, [timer, esperada, acao] {
        QWidget* modal = QApplication::activeModalWidget();
        if (modal && esperada(modal)) {
            timer->stop();
            timer->deleteLater();
            acao(modal);
        }
    });
    timer->start(20);
}

// The same once the modal window in front is a `TJanela` (any window for QWidget).
template <typename TJanela = QWidget>
void QuandoModalAbrir(std::function<void(QWidget*)> acao) {
    QuandoModalAbrirSe([](QWidget* w) { return dynamic_cast<TJanela*>(w) != nullptr; }, std::move(acao));
}

}  // namespace talvane::testing_ui
