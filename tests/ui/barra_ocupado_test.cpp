// The busy boxes' bar shows, at every moment of its animation, what the plain bar paints then: the
// frames it keeps are the style's own, for the size and look it has now.
#include <QAbstractAnimation>
#include <QImage>
#include <QProgressBar>
#include <QStyle>
#include <QStyleFactory>
#include <QWidget>

#include <functional>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "tests/ui/ui_fixture.h"
#include "ui/barra_ocupado.h"

namespace talvane {
namespace {

// The style's animation of a bar, held still: the test sets its time.
QAbstractAnimation* Animacao(QProgressBar& barra) {
    (void)barra.grab();  // the first frame starts it
    for (QAbstractAnimation* a : barra.findChildren<QAbstractAnimation*>(Qt::FindDirectChildrenOnly))
        if (a->state() != QAbstractAnimation::Stopped) {
            a->pause();
            return a;
        }
    return nullptr;
}

struct Caso {
    const char* nome;
    std::function<void(QProgressBar&)> mudar;  // applied to both bars
};

TEST(BarraOcupado, EachFrameIsThePlainBarsAtThatMomentWhateverItsLook) {
    testing_ui::App();
    std::unique_ptr<QStyle> fusion(QStyleFactory::create(QStringLiteral("Fusion")));
    ASSERT_TRUE(fusion);
    const Caso casos[] = {
        {"as the box shows it", [](QProgressBar&) {}},
        {"wider", [](QProgressBar& b) { b.resize(517, 31); }},
        {"disabled", [](QProgressBar& b) { b.setEnabled(false); }},
        {"right to left", [](QProgressBar& b) { b.setLayoutDirection(Qt::RightToLeft); }},
        {"another palette", [](QProgressBar& b) {
             QPalette p = b.palette();
             p.setColor(QPalette::Highlight, QColor(200, 40, 40));
             b.setPalette(p);
         }},
    };
    QWidget janela;
    janela.resize(600, 100);
    QProgressBar simples(&janela);
    TBarraOcupado barra(&janela);
    for (QProgressBar* b : {&simples, static_cast<QProgressBar*>(&barra)}) {
        b->setStyle(fusion.get());
        b->setRange(0, 0);
        b->resize(360, 24);
    }
    ASSERT_EQ(barra.style()->name(), QStringLiteral("fusion"));
    janela.show();
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        c.mudar(simples);
        c.mudar(barra);
        QAbstractAnimation* a = Animacao(simples);
        QAbstractAnimation* b = Animacao(barra);
        ASSERT_TRUE(a && b);
        // Two turns of the cycle, a millisecond at a time: the second turn comes from the kept frames.
        const int volta = static_cast<int>(1000 * TBarraOcupado::kQuadrosFusion / TBarraOcupado::kPassosPorSegundoFusion) + 1;
        for (int t = 0; t <= 2 * volta; ++t) {
            a->setCurrentTime(t);
            b->setCurrentTime(t);
            ASSERT_EQ(barra.grab().toImage(), simples.grab().toImage()) << "at " << t << " ms";
        }
        EXPECT_EQ(barra.QuadrosGuardados(), TBarraOcupado::kQuadrosFusion);
    }
    // Out of busy mode it is the plain bar, and keeps nothing.
    for (QProgressBar* b : {&simples, static_cast<QProgressBar*>(&barra)}) {
        b->setRange(0, 100);
        b->setValue(37);
    }
    EXPECT_EQ(barra.grab().toImage(), simples.grab().toImage());
    EXPECT_EQ(barra.QuadrosGuardados(), 0);
}

}  // namespace
}  // namespace talvane
