/*
 * Draws a quarter-circle gauge. TKeloMeterGeometry turns the widget's size into a margin m, a
 * radius R and a pivot C (used for both x and y), and every point of the drawing comes from those
 * three. When value labels are shown, it also uses the labels' font metrics. Angles run from 0 at
 * nine o'clock to half pi at twelve, so 0 % points left and 100 % points up. TKeloMeter holds the
 * percent, the value range, the caption and the frame style, and each paintEvent draws the frame,
 * band, caption, ticks, labels and needle in that order. Setters ignore unchanged values.
 */
#include "KeloMeter.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cfenv>
#include <cmath>

namespace vq {

namespace {

// All geometry is worked out in long double and rounded to pixels only at the end.
constexpr long double kHalfPi = 1.570796326794896619231321691639751442L;

// Nearest integer, halves to the even neighbour.
long long Nearest(long double x)
{
    const long double f = std::floor(x);
    const long double d = x - f;
    if (d > 0.5L)
        return (long long)f + 1;
    if (d < 0.5L)
        return (long long)f;
    // A halfway value goes to the even neighbour: 2.5 gives 2, 3.5 gives 4, and -2.5 floors to -3,
    // which is odd, so it gives -2.
    return std::fmod(f, 2.0L) == 0 ? (long long)f : (long long)f + 1;
}

// Qt angles are in sixteenths of a degree, counter-clockwise from three o'clock; the dial's
// angle t runs clockwise from nine o'clock.
int QtAngle16(long double t)
{
    // t = 0 gives 180 * 16 = 2880 (nine o'clock); t = half pi gives 90 * 16 = 1440 (twelve
    // o'clock).
    return int(Nearest((180.0L - t * 180.0L / (2 * kHalfPi)) * 16.0L));
}

} // namespace

// C = m + 10 + R always equals min(width, height) - 10, and the band's outer edge (C - R - 10)
// lies m pixels from the left and top. For example, 200 x 150 with values gives m = 25, R = 105, C
// = 140.
TKeloMeterGeometry TKeloMeterGeometry::For(int width, int height, bool showValues)
{
    TKeloMeterGeometry g;
    g.m = showValues ? 25 : 0;
    g.R = std::min(width, height) - g.m - 20;
    g.C = g.m + 10 + g.R;
    return g;
}

TKeloMeterGeometry TKeloMeterGeometry::ForLabels(int width, int height, double minValue, double maxValue, int skip,
                                                 const QFontMetrics &metrics)
{
    TKeloMeterGeometry g = For(width, height, true);
    // A wider margin moves the band and its labels inwards by as much (the radius shrinks by the
    // same, the pivot stays), and fewer labels may then be chosen: a few rounds settle it.
    // A label past the right edge (the top one, centred over the pivot) takes a smaller radius,
    // which moves the pivot left.
    for (int round = 0; round < 4; ++round) {
        int leftOrAbove = 0;
        int right = 0;
        for (const Label &label : g.Labels(minValue, maxValue, skip, metrics)) {
            // A negative left or top means the label sticks out past the widget's left or top
            // edge; right is how far a label passes the right edge.
            leftOrAbove = std::max({leftOrAbove, -label.box.left(), -label.box.top()});
            right = std::max(right, label.box.right() - (width - 1));
        }
        // Stops when every label fits, or when shrinking any further would leave a radius below 1.
        if ((leftOrAbove == 0 && right == 0) || g.R - leftOrAbove - right < 1)
            break;
        g.m += leftOrAbove;
        g.R -= leftOrAbove + right;
        g.C = g.m + 10 + g.R;
    }
    return g;
}

QPoint TKeloMeterGeometry::PointAt(long double angle, long double distance) const
{
    // Each coordinate is rounded on its own; a positive distance at angle 0 lands left of the
    // pivot, and at half pi it lands above it.
    return QPoint(int(C - Nearest(distance * std::cos(angle))), int(C - Nearest(distance * std::sin(angle))));
}

long double TKeloMeterGeometry::AngleOfPercent(long double percent)
{
    return percent * kHalfPi / 100.0L;
}

long double TKeloMeterGeometry::AngleOfTenth(int k)
{
    return k * kHalfPi / 10.0L;
}

QRect TKeloMeterGeometry::BandRect() const
{
    // With inclusive corners this rectangle is 2R + 1 pixels wide; paintEvent takes one pixel off
    // so that the arc is centred on C with radius R.
    return QRect(QPoint(m + 10, m + 10), QPoint(m + 10 + 2 * R, m + 10 + 2 * R));
}

QLine TKeloMeterGeometry::MajorTick(int k) const
{
    // Major ticks cross the whole band, from 10 pixels outside the radius to 10 inside; minor
    // ticks cover only R - 10 to R - 5.
    return QLine(PointAt(AngleOfTenth(k), R + 10), PointAt(AngleOfTenth(k), R - 10));
}

QLine TKeloMeterGeometry::MinorTick(int p) const
{
    return QLine(PointAt(AngleOfPercent(p), R - 5), PointAt(AngleOfPercent(p), R - 10));
}

QPoint TKeloMeterGeometry::CaptionAnchor() const
{
    // The caption is placed at 45 degrees, halfway from the pivot to the band; paintEvent adds the
    // font's ascent, so this point becomes the text's top-left.
    return PointAt(kHalfPi / 2, R / 2);
}

int TKeloMeterGeometry::NeedleWidth() const
{
    // Small gauges scale the needle with the radius: R = 90 gives 6 and R = 30 gives 2.
    if (R > 200)
        return 10;
    if (R > 100)
        return 7;
    return R / 15;
}

int TKeloMeterGeometry::NeedleLength(bool showValues) const
{
    return showValues ? R - 20 : R - 15;
}

int TKeloMeterGeometry::HubPenWidth() const
{
    const int w = NeedleWidth();
    // A needle 7 wide gives a hub outline 3 wide; at 4 or less it gives 0, and paintEvent then
    // uses a 1-pixel pen.
    return w > 4 ? w - 4 : 0;
}

QRect TKeloMeterGeometry::HubRect() const
{
    const int half = NeedleWidth() / 2;
    return QRect(QPoint(C - half, C - half), QPoint(C + half, C + half));
}

std::array<QPoint, 3> TKeloMeterGeometry::Needle(int percent, bool showValues) const
{
    // The blade's base points lie 30 percent (27 degrees) on either side of the value, at half the
    // needle width from the pivot; the tip lies at the needle's length.
    const int half = NeedleWidth() / 2;
    return {PointAt(AngleOfPercent(percent - 30), half), PointAt(AngleOfPercent(percent), NeedleLength(showValues)),
            PointAt(AngleOfPercent(percent + 30), half)};
}

QList<TKeloMeterGeometry::Label> TKeloMeterGeometry::Labels(double minValue, double maxValue, int skip,
                                                          const QFontMetrics &metrics) const
{
    const auto place = [&](int step) {
        QList<Label> labels;
        for (int k = 0; k <= 10; k += step) {
            // The value rises linearly across the tenths: min 0, max 200 and k = 3 gives 60,
            // rounded by Nearest for the text.
            const long double value = (static_cast<long double>(maxValue) - minValue) * k / 10 + minValue;
            const QString text = QString::number(Nearest(value));
            const QSize size(metrics.horizontalAdvance(text), metrics.height());
            const long double t = AngleOfTenth(k);
            // The box's centre lies outward from a point beyond the band by half its width
            // (leftwards) and half its height (upwards), each in the share of that direction;
            // then it moves out until its nearest corner clears the band by three pixels.
            const auto boxAt = [&](long double distance) {
                const long double cx = C - distance * std::cos(t) - std::cos(t) * size.width() / 2.0L;
                const long double cy = C - distance * std::sin(t) - std::sin(t) * size.height() / 2.0L;
                return QRect(QPoint(int(Nearest(cx - size.width() / 2.0L)), int(Nearest(cy - size.height() / 2.0L))),
                             size);
            };
            const auto clearance = [&](const QRect &box) {
                // This is the nearest point of the box to the pivot, so the returned distance is
                // how close the label comes to the band.
                const long double nx = std::clamp(C, box.left(), box.left() + box.width());
                const long double ny = std::clamp(C, box.top(), box.top() + box.height());
                return std::hypot(nx - C, ny - C);
            };
            long double distance = R + 13;
            QRect box = boxAt(distance);
            // The label moves out one pixel at a time until it clears the band's outer edge (R +
            // 10) by three pixels. The distance is capped at the box's width plus height beyond R
            // + 13.
            while (clearance(box) < R + 13 && distance < R + 13 + size.width() + size.height()) {
                distance += 1;
                box = boxAt(distance);
            }
            labels.append({text, box});
        }
        return labels;
    };
    // A step of at least 1 is tried first, then 2, 5 and 10 in turn while the labels are crowded,
    // skipping any step not larger than the first. With a skip of 1 and crowding at every step,
    // the result is k = 0 and 10 only. The step-10 placing is kept even if it is still crowded.
    const int first = std::max(skip, 1);
    QList<Label> labels = place(first);
    for (const int step : {2, 5, 10}) {
        if (!Crowded(labels))
            break;
        if (step > first)
            labels = place(step);
    }
    return labels;
}

bool TKeloMeterGeometry::Crowded(const QList<Label> &labels)
{
    // Each box grows by a pixel on every side, so labels that touch or nearly touch count as
    // crowded, not only overlapping ones.
    for (qsizetype i = 0; i < labels.size(); ++i)
        for (qsizetype j = i + 1; j < labels.size(); ++j)
            if (labels.at(i).box.adjusted(-1, -1, 1, 1).intersects(labels.at(j).box.adjusted(-1, -1, 1, 1)))
                return true;
    return false;
}

TKeloMeter::TKeloMeter(QWidget *parent)
    : QWidget(parent)
{
    resize(100, 100);
}

void TKeloMeter::setNeedleColor(const QColor &color)
{
    if (color == m_needleColor)
        return;
    m_needleColor = color;
    update();
}

void TKeloMeter::setPercent(int percent)
{
    if (percent == m_percent)
        return;
    m_percent = percent;
    // Listeners are told before the synchronous repaint, and they see the new m_percent.
    Change();
    repaint();
}

void TKeloMeter::Change()
{
    if (OnChange)
        OnChange(this, m_percent);
    Q_EMIT percentChanged(m_percent);
}

void TKeloMeter::setMaxValue(double value)
{
    if (value == m_maxValue)
        return;
    // A maximum below the minimum is raised to the minimum.
    m_maxValue = value >= m_minValue ? value : m_minValue;
    repaintValues();
}

void TKeloMeter::setMinValue(double value)
{
    if (value == m_minValue)
        return;
    // With a non-zero maximum, a minimum above it is clamped to it: min 0, max 100 and
    // setMinValue(150) give a minimum of 100.
    if (m_maxValue != 0 && value > m_maxValue) {
        m_minValue = m_maxValue;
    } else {
        if (m_maxValue == 0)
            m_maxValue = m_minValue;
        m_minValue = value;
    }
    repaintValues();
}

void TKeloMeter::repaintValues()
{
    // Without labels the scale's values are not visible.
    if (m_showValues)
        repaint();
}

void TKeloMeter::setShowValues(bool show)
{
    if (show == m_showValues)
        return;
    m_showValues = show;
    repaint();
}

void TKeloMeter::setShowValuesSkip(int skip)
{
    // Stores the step without repainting; the next paint uses it.
    m_showValuesSkip = std::max(skip, 1); // the next paint shows it
}

void TKeloMeter::setCaption(const QString &caption)
{
    if (caption == m_caption)
        return;
    m_caption = caption;
    repaint();
}

void TKeloMeter::setBorderStyle(TFrameStyle style)
{
    if (style == m_borderStyle)
        return;
    m_borderStyle = style;
    repaint();
}

void TKeloMeter::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setFont(font());
    // The geometry is recomputed on every paint, so a change of size, font or range moves the
    // labels and shrinks the dial to fit.
    const TKeloMeterGeometry g = m_showValues ? TKeloMeterGeometry::ForLabels(width(), height(), m_minValue, m_maxValue,
                                                                              m_showValuesSkip, p.fontMetrics())
                                              : TKeloMeterGeometry::For(width(), height(), false);
    const qreal dpr = p.device()->devicePixelRatioF();
    // Straight lines on whole pixels stay crisp without smoothing at whole ratios; curves and
    // slanted edges are smoothed.
    const bool fractional = std::abs(dpr - std::round(dpr)) > 0.01;

    // 1. Frame.
    if (m_borderStyle != TFrameStyle::fsNone) {
        QColor topLeft = palette().color(QPalette::Dark);
        QColor bottomRight = palette().color(QPalette::Light);
        // The default uses dark top and left edges with light bottom and right edges; flat uses
        // the text colour on all four edges, and bump and raised swap the two colours.
        switch (m_borderStyle) {
        case TFrameStyle::fsFlat:
            topLeft = bottomRight = palette().color(QPalette::WindowText);
            break;
        case TFrameStyle::fsBump:
        case TFrameStyle::fsRaised:
            std::swap(topLeft, bottomRight);
            break;
        default:
            break;
        }
        const QRect r = rect();
        p.setRenderHint(QPainter::Antialiasing, false);
        p.setPen(QPen(topLeft, 1));
        p.drawLine(r.left(), r.bottom(), r.left(), r.top());
        p.drawLine(r.left(), r.top(), r.right(), r.top());
        p.setPen(QPen(bottomRight, 1));
        p.drawLine(r.right(), r.top(), r.right(), r.bottom());
        p.drawLine(r.right(), r.bottom(), r.left(), r.bottom());
    }

    // 2. Band: 0-60 % green, 60-90 % blue, 90-100 % red, 20 pixels wide across the radius R.
    p.setRenderHint(QPainter::Antialiasing, true);
    const QRectF band = QRectF(g.BandRect()).adjusted(0, 0, -1, -1);
    auto arc = [&](const QColor &color, long double from, long double to) {
        p.setPen(QPen(color, 20, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin));
        // The arc starts at the band's far end and spans counter-clockwise back to its near end.
        // For the green part this is 2016 to 2880 sixteenths, which is 54 degrees or 60 %.
        const int start = QtAngle16(to);
        p.drawArc(band, start, QtAngle16(from) - start);
    };
    arc(QColor(0, 128, 0), 0.0L, 0.3L * 2 * kHalfPi);
    arc(QColor(0, 0, 255), 0.3L * 2 * kHalfPi, 0.45L * 2 * kHalfPi);
    arc(QColor(255, 0, 0), 0.45L * 2 * kHalfPi, kHalfPi);

    // 3. Caption.
    if (m_showValues && !m_caption.isEmpty()) {
        p.setFont(font());
        p.setPen(palette().color(QPalette::WindowText));
        const QPoint at = g.CaptionAnchor();
        p.drawText(QPoint(at.x(), at.y() + p.fontMetrics().ascent()), m_caption);
    }

    // 4 and 5. Ticks, across the band and on its inner quarter.
    p.setRenderHint(QPainter::Antialiasing, fractional);
    p.setPen(QPen(Qt::white, 1));
    // Major ticks skip both ends of the band; minor ticks are drawn at every percent from 1 to 99,
    // including those under the major ticks.
    for (int k = 1; k <= 9; ++k)
        p.drawLine(g.MajorTick(k));
    for (int pc = 1; pc <= 99; ++pc)
        p.drawLine(g.MinorTick(pc));

    // 6. Value labels, each in its box.
    if (m_showValues) {
        p.setFont(font());
        p.setPen(palette().color(QPalette::WindowText));
        const QFontMetrics fm = p.fontMetrics();
        // Labels are placed with the same inputs that ForLabels used to size the dial, so they
        // land in the room it left for them.
        for (const TKeloMeterGeometry::Label &label : g.Labels(m_minValue, m_maxValue, m_showValuesSkip, fm))
            p.drawText(QPoint(label.box.left(), label.box.top() + fm.ascent()), label.text);
    }

    // 7. Needle: the hub, then the blade over it.
    p.setRenderHint(QPainter::Antialiasing, true);
    const int hubPen = g.HubPenWidth();
    p.setPen(hubPen > 0 ? QPen(m_needleColor, hubPen) : QPen(m_needleColor, 1));
    p.setBrush(Qt::white);
    // The hub is drawn first so that the blade, drawn next, lies over it.
    p.drawEllipse(g.HubRect());
    p.setPen(QPen(m_needleColor, 1));
    p.setBrush(m_needleColor);
    const std::array<QPoint, 3> blade = g.Needle(m_percent, m_showValues);
    p.drawPolygon(blade.data(), int(blade.size()));
}

} // namespace vq
