#include "ui/barra_ocupado.h"

#include <QAbstractAnimation>
#include <QEvent>
#include <QPainter>
#include <QStyleOptionProgressBar>
#include <QStylePainter>

#include <algorithm>

namespace talvane {

TBarraOcupado::TBarraOcupado(QWidget* pai) : QProgressBar(pai) {}

int TBarraOcupado::QuadrosGuardados() const {
    return static_cast<int>(std::count_if(FQuadros.begin(), FQuadros.end(), [](const QPixmap& q) { return !q.isNull(); }));
}

QAbstractAnimation* TBarraOcupado::AnimacaoDoEstilo() const {
    // The style's animation of a widget is a child of it, and ends (and goes) when the widget hides.
    for (QAbstractAnimation* a : findChildren<QAbstractAnimation*>(Qt::FindDirectChildrenOnly))
        if (a->state() != QAbstractAnimation::Stopped) return a;
    return nullptr;
}

void TBarraOcupado::Esquecer() {
    for (QPixmap& q : FQuadros) q = QPixmap();
}

void TBarraOcupado::changeEvent(QEvent* evento) {
    if (evento->type() == QEvent::FontChange) Esquecer();
    QProgressBar::changeEvent(evento);
}

void TBarraOcupado::paintEvent(QPaintEvent* evento) {
    QAbstractAnimation* animacao = nullptr;
    if (minimum() == 0 && maximum() == 0 && style()->name() == QLatin1String("fusion")) animacao = AnimacaoDoEstilo();
    // The first frame starts the style's animation; out of busy mode nothing repeats.
    if (!animacao) {
        Esquecer();
        QProgressBar::paintEvent(evento);
        return;
    }
    QStyleOptionProgressBar opcao;
    initStyleOption(&opcao);
    const TAparencia aparencia{size(), devicePixelRatioF(), opcao.state, opcao.palette.cacheKey(), layoutDirection(),
                               style()};
    if (!(aparencia == FAparencia)) {
        Esquecer();
        FAparencia = aparencia;
    }
    // The step as the style reckons it from the same animation, at the same moment.
    const int passo =
        static_cast<int>(animacao->currentTime() / (1000.0 / kPassosPorSegundoFusion)) % kQuadrosFusion;
    QPixmap& quadro = FQuadros[static_cast<std::size_t>(passo)];
    if (quadro.isNull()) {
        // Painted as the plain bar paints itself: over the window's background, with the widget's
        // pen, brush and font.
        quadro = QPixmap(size() * aparencia.Razao);
        quadro.setDevicePixelRatio(aparencia.Razao);
        quadro.fill(palette().color(backgroundRole()));
        QStylePainter p(&quadro, this);
        p.setPen(palette().color(foregroundRole()));
        p.setBrush(palette().brush(backgroundRole()));
        p.setFont(font());
        p.drawControl(QStyle::CE_ProgressBar, opcao);
    }
    QPainter p(this);
    p.drawPixmap(0, 0, quadro);
}

}  // namespace talvane
