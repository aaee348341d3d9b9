/*
 * Reduces a Qt pen or brush to the single colour a metafile record can carry, giving an invalid
 * colour when nothing would show, and gives pen widths as whole pixels of at least one.
 */
#include "Metafile.h"

#include <QGradient>

#include <cmath>

namespace vq::reports::metafile {

QColor SolidColour(const QBrush &brush)
{
    QColor colour;
    switch (brush.style()) {
    case Qt::NoBrush:
        return {};
    case Qt::LinearGradientPattern:
    case Qt::RadialGradientPattern:
    case Qt::ConicalGradientPattern: {
        const QGradientStops stops = brush.gradient()->stops();
        if (stops.isEmpty())
            return {};
        // The colour half way along the gradient.
        const QColor a = stops.first().second;
        const QColor b = stops.last().second;
        // Only the first and last stops count: a gradient from black to white gives mid grey.
        colour = QColor::fromRgbF((a.redF() + b.redF()) / 2, (a.greenF() + b.greenF()) / 2, (a.blueF() + b.blueF()) / 2,
                                  (a.alphaF() + b.alphaF()) / 2);
        break;
    }
    default:
        colour = brush.color();
        break;
    }
    // A fully transparent result gives an invalid colour.
    if (colour.alpha() == 0)
        return {};
    return colour;
}

QColor PenColour(const QPen &pen)
{
    if (pen.style() == Qt::NoPen)
        return {};
    return SolidColour(pen.brush());
}

int PenWidth(const QPen &pen)
{
    // Width 0 (cosmetic) gives 1; 2.6 gives 3.
    return std::max(1, int(std::lround(pen.widthF())));
}

} // namespace vq::reports::metafile
