// The busy boxes' bar: the style's own busy animation, each of its frames rasterised once.
#pragma once

#include <QPixmap>
#include <QProgressBar>
#include <QSize>
#include <QStyle>

#include <array>

class QAbstractAnimation;

namespace talvane {

// A QProgressBar that looks and moves as the plain one does. In busy mode (range 0..0) under the
// Fusion style the plain bar strokes its wide antialiased stripes again at every frame, 60 a
// second, for as long as the box shows: a box that waits seconds for the database paid for it in
// CPU, the more the slower the machine. The animation's frames repeat (a cycle of kQuadrosFusion),
// so each frame the style paints is kept and shown again from memory. The frame is the one the
// style paints at that moment: it is read from the style's own animation, which still drives the
// repaints. With any other style, or out of busy mode, it paints as the plain bar.
class TBarraOcupado : public QProgressBar {
public:
    explicit TBarraOcupado(QWidget* pai = nullptr);

    // Fusion's busy animation: 60 steps a second, its stripes 22 pixels apart.
    static constexpr double kPassosPorSegundoFusion = 60;
    static constexpr int kQuadrosFusion = 22;

    // Frames kept for the current size and look (tests).
    int QuadrosGuardados() const;

protected:
    void paintEvent(QPaintEvent* evento) override;
    void changeEvent(QEvent* evento) override;

private:
    // What a kept frame was painted for; another look empties the store.
    struct TAparencia {
        QSize Tamanho;
        qreal Razao = 0;
        QStyle::State Estado;
        qint64 Paleta = 0;
        Qt::LayoutDirection Direcao = Qt::LeftToRight;
        const QStyle* Estilo = nullptr;
        bool operator==(const TAparencia&) const = default;
    };

    // The style's running busy animation of this bar, if any.
    QAbstractAnimation* AnimacaoDoEstilo() const;
    void Esquecer();

    TAparencia FAparencia;
    std::array<QPixmap, kQuadrosFusion> FQuadros;
};

}  // namespace talvane
