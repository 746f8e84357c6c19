// Shared by the form tests: one offscreen application object and a private executable folder
// (database.ini, dados/) with its own key store.
#pragma once

#include <QApplication>
#include <QTimer>
#include <QWidget>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "app/data/connection_settings.h"
#include "platform/data_protection.h"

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
        DefinirPastaExecutavel("");
        SetDataProtectionFolder("");
        std::error_code ec;
        std::filesystem::remove_all(raiz_, ec);
    }
    std::string Pasta() const { return (raiz_ / "exe").string() + "/"; }

    std::filesystem::path raiz_;
};

// Runs `acao` on the modal window once it is up (polled from the event loop of that window).
inline void QuandoModalAbrir(std::function<void(QWidget*)> acao) {
    auto* timer = new QTimer(&App());
    QObject::connect(timer, &QTimer::timeout, timer, [timer, acao] {
        if (QWidget* modal = QApplication::activeModalWidget()) {
            timer->stop();
            timer->deleteLater();
            acao(modal);
        }
    });
    timer->start(20);
}

}  // namespace talvane::testing_ui
