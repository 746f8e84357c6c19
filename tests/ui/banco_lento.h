// A database server that is slow, for the forms' tests: once armed, the next statement run off the
// user-interface thread (the forms' work in ExecutarNoBanco) waits until it is released. A probe on
// the user-interface thread releases it once it has seen, while the statement waited, the window
// repaint and the busy box say what the program waits for: were that thread waiting for the
// database, nothing would release it. Statements on the user-interface thread (a test's own
// connection) are never held.
#pragma once

#include <QApplication>
#include <QEvent>
#include <QObject>
#include <QPointer>
#include <QProgressDialog>
#include <QTimer>
#include <QWidget>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "app/data/db_connection.h"
#include "platform/main_thread.h"

namespace talvane::testing_ui {

class TBancoLento {
public:
    TBancoLento() {
        DbConnection::SetAntesDoComando([this](const DbConnection&, const std::string&) {
            if (IsMainThread()) return;
            std::unique_lock<std::mutex> lock(mutex_);
            if (!armado_) return;
            retendo_ = true;
            ++retidos_;
            // Generous: a test that never releases fails on what it expected, not by hanging.
            liberado_.wait_for(lock, std::chrono::minutes(2), [this] { return !armado_; });
            retendo_ = false;
        });
    }
    ~TBancoLento() {
        Liberar();
        DbConnection::SetAntesDoComando({});
    }
    TBancoLento(const TBancoLento&) = delete;
    TBancoLento& operator=(const TBancoLento&) = delete;

    // The next statement off the user-interface thread waits for Liberar.
    void Armar() {
        std::lock_guard<std::mutex> lock(mutex_);
        armado_ = true;
    }
    void Liberar() {
        std::lock_guard<std::mutex> lock(mutex_);
        armado_ = false;
        retendo_ = false;  // at once: the worker may wake later
        liberado_.notify_all();
    }
    bool Retendo() {
        std::lock_guard<std::mutex> lock(mutex_);
        return retendo_;
    }
    int Retidos() {
        std::lock_guard<std::mutex> lock(mutex_);
        return retidos_;
    }

private:
    std::mutex mutex_;
    std::condition_variable liberado_;
    bool armado_ = false;
    bool retendo_ = false;
    int retidos_ = 0;
};

// What the user-interface thread saw while a statement waited.
struct TCaixaVista {
    std::string Etapa;
    const QWidget* Sobre = nullptr;  // the busy box's window (none: over the whole application)
    Qt::WindowModality Modalidade = Qt::NonModal;
};

class TSondaBancoLento : public QObject {
public:
    // `janela`, when given, must repaint while the statement waits before it is released.
    TSondaBancoLento(TBancoLento& banco, QWidget* janela) : banco_(banco), janela_(janela) {
        if (janela) janela->installEventFilter(this);
        QObject::connect(&timer_, &QTimer::timeout, this, [this] { Volta(); });
        timer_.start(10);
    }
    ~TSondaBancoLento() override {
        if (janela_) janela_->removeEventFilter(this);
    }

    const std::vector<TCaixaVista>& Caixas() const { return caixas_; }
    int Pinturas() const { return pinturas_; }

protected:
    bool eventFilter(QObject*, QEvent* evento) override {
        if (evento->type() == QEvent::Paint && banco_.Retendo()) ++pinturas_;
        return false;
    }

private:
    void Volta() {
        if (!banco_.Retendo()) return;
        if (janela_) janela_->update();
        if (janela_ && pinturas_ == pinturasNaUltimaLiberacao_) return;
        for (QWidget* w : QApplication::topLevelWidgets()) {
            auto* caixa = qobject_cast<QProgressDialog*>(w);
            if (!caixa || caixa->objectName() != QStringLiteral("dlgOcupado") || !caixa->isVisible()) continue;
            caixas_.push_back({caixa->labelText().toStdString(), caixa->parentWidget(), caixa->windowModality()});
            pinturasNaUltimaLiberacao_ = pinturas_;
            banco_.Liberar();
            return;
        }
    }

    TBancoLento& banco_;
    QPointer<QWidget> janela_;
    QTimer timer_;
    std::vector<TCaixaVista> caixas_;
    int pinturas_ = 0;
    int pinturasNaUltimaLiberacao_ = 0;
};

}  // namespace talvane::testing_ui
