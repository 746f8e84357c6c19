/*
 * Scroll bar signals and each finished load run the same check, which queues one page load at a
 * time until the list's end leaves view, rows run out or a load fails.
 */
#include "ui/lista_paginada.h"

#include <QScrollBar>
#include <QTableWidget>
#include <QTimer>

#include <fmt/format.h>

#include <exception>

namespace talvane {

std::string TextoDaListagem(std::size_t linhas, bool mais, const char* oQue) {
    return mais ? fmt::format("{} {} listadas; as seguintes aparecem ao rolar a lista.", linhas, oQue)
                : fmt::format("{} {} encontrada(s).", linhas, oQue);
}

TPaginasDaGrade::TPaginasDaGrade(QTableWidget* grade, std::function<void()> carregar,
                                 std::function<void(const std::string&)> falha)
    : FGrade(grade), FCarregar(std::move(carregar)), FFalha(std::move(falha)), FContexto(std::make_unique<QObject>()) {
    QScrollBar* barra = FGrade->verticalScrollBar();
    QObject::connect(barra, &QScrollBar::valueChanged, FContexto.get(), [this](int) { Pedir(); });
    QObject::connect(barra, &QScrollBar::rangeChanged, FContexto.get(), [this](int, int) { Pedir(); });
}

TPaginasDaGrade::~TPaginasDaGrade() = default;

void TPaginasDaGrade::Pedir() {
    if (!FMais || FPedida || !FGrade->isVisible()) return;
    const QScrollBar* barra = FGrade->verticalScrollBar();
    // With a maximum of 100 and a page step of 20, values from 80 on ask for a page.
    if (barra->value() < barra->maximum() - barra->pageStep()) return;
    FPedida = true;
    // Out of the scroll bar's signal: the page is read while the window keeps repainting.
    QTimer::singleShot(0, FContexto.get(), [this] {
        try {
            FCarregar();
        } catch (const std::exception& e) {
            // Cleared before the report, so the check below asks for nothing after a failure.
            FMais = false;
            FFalha(e.what());
        }
        // Requests made during the load were dropped, so the check runs again.
        FPedida = false;
        Pedir();
    });
}

}  // namespace talvane
