/*
 * Provides the two comparison charts on top of QChart: a period chart of time lines and a current
 * chart of horizontal bars that it paints itself. Each chart owns two Layer items that call its
 * paintUnder and paintOver, below and above Qt's series; in the depth look these draw walls,
 * ribbons and shaded bars, and the flat look leaves the lines to Qt. Colours come from
 * TChartColours, taken from a palette by FollowPalette or swapped for paper colours by
 * TPaperColours; TFixedTextSizes pins fonts to pixel sizes for the length of a drawing. TimeTicks
 * and SetNiceRange choose the axes' ranges and tick counts.
 */
#include "ComparisonChart.h"

#include "SpeedUnits.h"

#include <QChartView>
#include <QDateTime>
#include <QEvent>
#include <QDateTimeAxis>
#include <QFontMetricsF>
#include <QGraphicsItem>
#include <QCoreApplication>
#include <QGraphicsLayout>
#include <QLegend>
#include <QLegendMarker>
#include <QLineSeries>
#include <QLinearGradient>
#include <QPainter>
#include <QPolygonF>
#include <QValueAxis>

#include <algorithm>
#include <cmath>
#include <limits>

namespace vq {

namespace {

// Room around the plot for titles and labels; the depth look adds its depth at the top and right.
const QMargins kBaseMargins(12, 12, 12, 8);

// Blends channel by channel: t = 0 gives a, t = 1 gives b, 0.35 lies about a third of the way to
// b. Alpha is not blended; the result is opaque.
QColor Mix(const QColor &a, const QColor &b, qreal t)
{
    return QColor::fromRgbF(float(a.redF() + (b.redF() - a.redF()) * t), float(a.greenF() + (b.greenF() - a.greenF()) * t),
                            float(a.blueF() + (b.blueF() - a.blueF()) * t));
}

} // namespace

TChartColours TChartColours::Paper()
{
    TChartColours c;
    // The light theme of Qt Charts for what it draws, and the walls' own greys and blue.
    c.background = QColor(255, 255, 255);
    c.plotArea = QColor(255, 255, 255);
    c.text = QColor(0x40, 0x40, 0x44);
    c.axisLine = QColor(0xd6, 0xd6, 0xd6);
    c.grid = QColor(0xe2, 0xe2, 0xe2);
    c.wallPen = QColor(150, 150, 150);
    c.wallGrid = QColor(190, 190, 196);
    c.backWallTop = QColor(255, 255, 255);
    c.backWallBottom = QColor(196, 212, 238);
    c.leftWall = QColor(226, 228, 234);
    c.floor = QColor(208, 210, 218);
    c.markPen = QColor(120, 120, 120);
    c.markFill = QColor(255, 255, 225, 235);
    c.markText = QColor(0, 0, 0);
    return c;
}

// A window at least as light as its text is a light theme and gets the fixed paper colours; a dark
// theme gets colours mixed from its own roles.
TChartColours TChartColours::For(const QPalette &palette)
{
    const QColor window = palette.color(QPalette::Window);
    const QColor text = palette.color(QPalette::WindowText);
    if (window.lightness() >= text.lightness())
        return Paper();
    TChartColours c;
    const QColor base = palette.color(QPalette::Base);
    c.background = window;
    c.plotArea = base;
    c.text = text;
    c.axisLine = Mix(window, text, 0.35);
    c.grid = Mix(base, text, 0.18);
    c.wallPen = Mix(window, text, 0.35);
    c.wallGrid = Mix(base, text, 0.25);
    c.backWallTop = base;
    c.backWallBottom = Mix(base, palette.color(QPalette::Highlight), 0.35);
    c.leftWall = palette.color(QPalette::AlternateBase);
    c.floor = palette.color(QPalette::Button);
    c.markPen = Mix(window, text, 0.45);
    c.markFill = palette.color(QPalette::ToolTipBase);
    // Alpha 235 of 255 lets a little of what lies under a mark show through.
    c.markFill.setAlpha(235);
    c.markText = palette.color(QPalette::ToolTipText);
    return c;
}

// A function-local static, built once on first call and shared by every chart.
const QList<QColor> &SeriesPalette()
{
    // Distinct colours that read well on the white and grey walls; the last one is only a
    // reserve (the period chart never takes it).
    static const QList<QColor> palette = {
        QColor(0xd6, 0x27, 0x28), QColor(0x1f, 0x77, 0xb4), QColor(0x2c, 0xa0, 0x2c), QColor(0xff, 0x9f, 0x0e),
        QColor(0x94, 0x67, 0xbd), QColor(0x17, 0xbe, 0xcf), QColor(0x8c, 0x56, 0x4b), QColor(0xe3, 0x77, 0xc2),
        QColor(0xbc, 0xbd, 0x22), QColor(0x39, 0x3b, 0x79), QColor(0x63, 0x79, 0x39), QColor(0x84, 0x3c, 0x39),
        QColor(0x7b, 0x41, 0x73), QColor(0x31, 0x82, 0xbd), QColor(0xe6, 0x55, 0x0d), QColor(0x7f, 0x7f, 0x7f),
    };
    return palette;
}

namespace {

double Luminance(const QColor &c)
{
    // Undoes the sRGB curve per channel and weights the channels into a relative luminance between
    // 0 (black) and 1 (white).
    const auto linear = [](float v) { return v <= 0.04045f ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
    return 0.2126 * linear(c.redF()) + 0.7152 * linear(c.greenF()) + 0.0722 * linear(c.blueF());
}

// How far apart two colours' luminances are, 1 (none) to 21 (black on white).
double Contrast(const QColor &a, const QColor &b)
{
    const double la = Luminance(a);
    const double lb = Luminance(b);
    // Adding 0.05 keeps black defined: white on black gives 1.05 / 0.05 = 21, equal colours give
    // 1.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

} // namespace

QColor LegibleOn(const QColor &color, const QColor &background)
{
    // 3 : 1 is what lines and bars need to stand out from their ground.
    constexpr double kLegible = 3.0;
    // Light grounds keep every colour as it is; only a dark ground with too little contrast lifts
    // a colour.
    if (background.lightness() >= 128 || Contrast(color, background) >= kLegible)
        return color;
    const QColor hsl = color.toHsl();
    float h = 0, s = 0, l = 0, a = 0;
    hsl.getHslF(&h, &s, &l, &a);
    QColor out = color;
    // Raises the lightness in steps of 0.02, keeping hue, saturation and alpha, until the contrast
    // reaches 3 or the lightness reaches 1.
    for (float lighter = l; lighter < 1.0f && Contrast(out, background) < kLegible;) {
        lighter = std::min(1.0f, lighter + 0.02f);
        out = QColor::fromHslF(h, s, lighter, a);
    }
    return out.toRgb();
}

// Picks the first and last tick and their count so that ticks fall on whole local hours or days
// and cover [from, to].
TTimeTicks TimeTicks(double from, double to)
{
    constexpr qint64 kHour = 3600 * 1000;
    constexpr qint64 kDay = 24 * kHour;
    const qint64 lo = qint64(std::floor(from));
    // hi is at least lo + 1, so an empty span still gives one step.
    const qint64 hi = std::max(qint64(std::ceil(to)), lo + 1);
    const QDateTime start = QDateTime::fromMSecsSinceEpoch(lo);
    TTimeTicks t;
    // Spans up to two days try hour steps first.
    t.hours = hi - lo <= 2 * kDay;
    // At most 4 steps of hours, 6 of days: few enough labels to stand side by side in the
    // narrowest chart the page allows.
    const int maxSteps = t.hours ? 4 : 6;
    const auto fit = [&](qint64 first, qint64 step) {
        // Ceiling division: 30 hours from midnight take 30 steps of 1 h, 15 of 2 h, 10 of 3 h, 8
        // of 4 h, 5 of 6 h and then 4 of 8 h, the first within 4, giving ticks at 0, 8, 16, 24 and
        // 32 h, a count of 5.
        const qint64 steps = std::max<qint64>(1, (hi - first + step - 1) / step);
        if (steps > maxSteps)
            return false;
        t.first = first;
        t.last = first + steps * step;
        t.count = int(steps) + 1;
        return true;
    };
    if (t.hours) {
        // Steps that divide a day, the first tick on a multiple of the step in the local day.
        for (const int hours : {1, 2, 3, 4, 6, 8, 12, 24}) {
            // The first tick is rounded down to a multiple of the step in the start's own day: a
            // start at 13:40 with 6-hour steps begins at 12:00.
            const int h = start.time().hour() / hours * hours;
            if (fit(QDateTime(start.date(), QTime(h, 0)).toMSecsSinceEpoch(), hours * kHour))
                return t;
        }
    }
    // Also reached when no hour step fitted, so the days below are labelled as days.
    t.hours = false;
    const qint64 midnight = QDateTime(start.date(), QTime(0, 0)).toMSecsSinceEpoch();
    for (const int days : {1, 2, 3, 4, 5, 7, 10, 14})
        if (fit(midnight, days * kDay))
            return t;
    // No listed step fits: days per step are the ceiling of whole days over maxSteps. 100 days
    // give ceil(100 / 6) = 17 days, which fits in 6 steps.
    const qint64 days = ((hi - midnight + kDay - 1) / kDay + maxSteps - 1) / maxSteps;
    fit(midnight, days * kDay);
    return t;
}

// Sets a range of round bounds and a tick count no larger than maxTicks, with as many label
// decimals as the step needs.
void SetNiceRange(QValueAxis &axis, double from, double to, int maxTicks)
{
    maxTicks = std::max(maxTicks, 2);
    // An empty or reversed range widens to one unit, and maxTicks below 2 is raised to 2, so the
    // divisions below stay defined.
    if (!(to > from))
        to = from + 1.0;
    const double rough = (to - from) / (maxTicks - 1);
    // The power of ten at or below the rough step. For 0 to 105 with 6 ticks, rough = 21 and
    // magnitude = 10.
    const double magnitude = std::pow(10.0, std::floor(std::log10(rough)));
    double step = magnitude;
    double lo = from;
    double hi = to;
    int ticks = maxTicks;
    // The smallest round step (1, 2, 2.5 or 5 times a power of ten) whose ticks cover the range
    // in at most maxTicks.
    for (const double m : {1.0, 2.0, 2.5, 5.0, 10.0, 20.0}) {
        step = m * magnitude;
        // The 1e-9 slack stops a bound lying on a multiple of the step from rounding out by a
        // whole step.
        lo = std::floor(from / step + 1e-9) * step;
        hi = std::ceil(to / step - 1e-9) * step;
        ticks = int(std::lround((hi - lo) / step)) + 1;
        // For 0 to 105: a step of 10 needs 12 ticks, 20 needs 7, and 25 needs 6 (0 to 125), which
        // fits.
        if (ticks <= maxTicks)
            break;
    }
    // As many decimals as the step has, so neighbouring labels differ.
    int decimals = 0;
    // Counts decimals until the step times 10^decimals is whole: 25 gives 0, 2.5 gives 1 and 0.25
    // gives 2.
    while (decimals < 12 && std::abs(step * std::pow(10.0, decimals) - std::round(step * std::pow(10.0, decimals))) >
                                1e-6 * step * std::pow(10.0, decimals))
        ++decimals;
    // Fixed ticks, so the axis places its ticks from the range's minimum, and TickPositions can
    // match them.
    axis.setTickType(QValueAxis::TicksFixed);
    axis.setRange(lo, hi);
    axis.setTickCount(std::max(ticks, 2));
    axis.setLabelFormat(QStringLiteral("%.%1f").arg(decimals));
}

// ---------------------------------------------------------------------------------------------

// An item in the chart's own coordinates that paints what Qt Charts cannot: below the series
// the walls, above them the data in depth and the marks.
class TComparisonChart::Layer : public QGraphicsItem
{
public:
    // A child item of the chart; over picks paintOver or paintUnder.
    Layer(TComparisonChart *chart, bool over)
        : QGraphicsItem(chart)
        , m_chart(chart)
        , m_over(over)
    {
    }
    // Covers the whole chart, since walls and marks reach past the plot area into the margins.
    QRectF boundingRect() const override { return m_chart->rect(); }
    void paint(QPainter *painter, const QStyleOptionGraphicsItem *, QWidget *) override
    {
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing, true);
        if (m_over)
            m_chart->paintOver(painter);
        else
            m_chart->paintUnder(painter);
        painter->restore();
    }
    // prepareGeometryChange is protected; this lets the chart tell the scene that the bounds
    // follow its new rect.
    void geometryChanged() { prepareGeometryChange(); }

private:
    TComparisonChart *m_chart;
    bool m_over;
};

// Sets the base margins and square corners, then creates both layers and hooks up their repaints.
TComparisonChart::TComparisonChart(QGraphicsItem *parent)
    : QChart(parent)
{
    setMargins(kBaseMargins);
    setBackgroundRoundness(0);
    // Above the plot area's background and below the grid (walls); above the series (data in
    // depth, marks) and below the legend.
    m_under = new Layer(this, false);
    // z 0.5 sits above the plot area's background and below the grid, so walls never hide grid
    // lines.
    m_under->setZValue(0.5);
    m_over = new Layer(this, true);
    // z 8 sits above the series and below the legend, so ribbons and marks cover the lines but not
    // the legend.
    m_over->setZValue(8);
    connect(this, &QGraphicsWidget::geometryChanged, this, [this] {
        m_under->geometryChanged();
        m_over->geometryChanged();
    });
    // The walls, ribbons and bars are laid out on the plot area, so every change of it repaints
    // both layers.
    connect(this, &QChart::plotAreaChanged, this, &TComparisonChart::Redraw);
}

TComparisonChart::~TComparisonChart() = default;

void TComparisonChart::SetView3D(bool on)
{
    m_view3D = on;
    // The depth adds margin at the top and right, where the back wall is drawn.
    const int d = on ? int(kDepth) : 0;
    setMargins(kBaseMargins + QMargins(0, d, d, 0));
    // The walls replace the plot background in the depth look, so it shows only when flat.
    setPlotAreaBackgroundVisible(!on);
    setPlotAreaBackgroundBrush(m_colours.plotArea);
    setPlotAreaBackgroundPen(QPen(m_colours.wallPen));
    applyView();
    Redraw();
}

void TComparisonChart::SetColours(const TChartColours &colours)
{
    m_colours = colours;
    setBackgroundBrush(colours.background);
    setTitleBrush(colours.text);
    setPlotAreaBackgroundBrush(colours.plotArea);
    setPlotAreaBackgroundPen(QPen(colours.wallPen));
    // Only the colour changes; each pen keeps its width and style.
    const auto recolour = [](QPen pen, const QColor &colour) {
        pen.setColor(colour);
        return pen;
    };
    for (QAbstractAxis *axis : axes()) {
        axis->setLabelsBrush(colours.text);
        axis->setTitleBrush(colours.text);
        axis->setLinePen(recolour(axis->linePen(), colours.axisLine));
        axis->setGridLinePen(recolour(axis->gridLinePen(), colours.grid));
        axis->setMinorGridLinePen(recolour(axis->minorGridLinePen(), colours.grid));
    }
    legend()->setLabelColor(colours.text);
    legend()->setBorderColor(colours.axisLine);
    // Lets the subclass recolour its own series before the layers repaint.
    applySeriesColours();
    Redraw();
}

void TComparisonChart::Redraw()
{
    m_under->update();
    m_over->update();
}

// tickCount evenly spaced positions from from to to inclusive: 0 to 100 with 3 gives 0, 50 and
// 100; fewer than 2 give none.
QList<qreal> TComparisonChart::TickPositions(qreal from, qreal to, int tickCount)
{
    QList<qreal> out;
    if (tickCount < 2)
        return out;
    for (int i = 0; i < tickCount; ++i)
        out.append(from + (to - from) * i / (tickCount - 1));
    return out;
}

// Draws the back wall as the plot rect shifted by d right and up, then the left wall and the floor
// joining the front edges to their shifted copies, and dotted grid lines across them at the given
// positions.
void TComparisonChart::paintWalls(QPainter *painter, const QList<qreal> &xTicks, const QList<qreal> &yTicks) const
{
    const QRectF p = plotArea();
    const qreal d = Depth();
    // Nothing is drawn without a plot area or in the flat look, where the depth is 0.
    if (p.isEmpty() || d <= 0)
        return;
    const QRectF back = p.translated(d, -d);

    QLinearGradient gradient(back.topLeft(), back.bottomLeft());
    gradient.setColorAt(0.0, m_colours.backWallTop);
    gradient.setColorAt(1.0, m_colours.backWallBottom);
    painter->setPen(QPen(m_colours.wallPen, 1));
    painter->setBrush(gradient);
    painter->drawRect(back);

    const QPolygonF left({p.topLeft(), Behind(p.topLeft(), d), Behind(p.bottomLeft(), d), p.bottomLeft()});
    painter->setBrush(m_colours.leftWall);
    painter->drawPolygon(left);
    const QPolygonF floor({p.bottomLeft(), p.bottomRight(), Behind(p.bottomRight(), d), Behind(p.bottomLeft(), d)});
    painter->setBrush(m_colours.floor);
    painter->drawPolygon(floor);

    painter->setPen(QPen(m_colours.wallGrid, 1, Qt::DotLine));
    // Each y tick runs back along the left wall and then across the back wall.
    for (qreal y : yTicks) {
        painter->drawLine(QPointF(p.left(), y), Behind(QPointF(p.left(), y), d));
        painter->drawLine(Behind(QPointF(p.left(), y), d), Behind(QPointF(p.right(), y), d));
    }
    // Each x tick runs back along the floor and then up the back wall.
    for (qreal x : xTicks) {
        painter->drawLine(QPointF(x, p.bottom()), Behind(QPointF(x, p.bottom()), d));
        painter->drawLine(Behind(QPointF(x, p.bottom()), d), Behind(QPointF(x, p.top()), d));
    }
}

namespace {

// Keeps a chart's colours in step with its view's palette; it is parented to the view and goes
// with it.
class PaletteFollower : public QObject
{
public:
    PaletteFollower(QChartView *view, TComparisonChart *chart)
        : QObject(view)
        , m_view(view)
        , m_chart(chart)
    {
        view->installEventFilter(this);
        // Applies the current palette at once, not only on the next change.
        apply();
    }
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == m_view && event->type() == QEvent::PaletteChange)
            apply();
        // Returns false so the view still gets the palette change itself.
        return false;
    }

private:
    void apply() { m_chart->SetColours(TChartColours::For(m_view->palette())); }
    QChartView *m_view;
    TComparisonChart *m_chart;
};

} // namespace

// The view owns the follower, so nothing is returned to delete.
void FollowPalette(QChartView *view, TComparisonChart *chart)
{
    new PaletteFollower(view, chart);
}

// Holds the chart's current colours and shows the paper colours until destroyed; a chart already
// in paper colours is left untouched.
TPaperColours::TPaperColours(TComparisonChart *chart)
    : m_chart(chart)
    , m_screen(chart ? chart->Colours() : TChartColours())
{
    if (m_chart && m_screen != TChartColours::Paper())
        m_chart->SetColours(TChartColours::Paper());
}

TPaperColours::~TPaperColours()
{
    // Puts back the colours saved at construction, if the constructor changed them.
    if (m_chart && m_screen != TChartColours::Paper())
        m_chart->SetColours(m_screen);
}

// Turns a point size into pixels at dpi: 9 pt at 96 dpi gives 9 * 96 / 72 = 12 px, never below 1.
// A font already sized in pixels, or with no point size, is returned unchanged.
QFont TFixedTextSizes::InPixels(const QFont &font, qreal dpi)
{
    if (font.pixelSize() > 0 || font.pointSizeF() <= 0)
        return font;
    QFont out = font;
    out.setPixelSize(std::max(1, int(std::lround(font.pointSizeF() * dpi / 72.0))));
    return out;
}

// Saves each axis's label and title fonts and the legend and title fonts for the destructor, then
// applies copies fixed in pixels at dpi.
TFixedTextSizes::TFixedTextSizes(QChart *chart, qreal dpi)
    : m_chart(chart)
{
    if (!m_chart)
        return;
    for (QAbstractAxis *axis : m_chart->axes())
        m_axes.append({axis, axis->labelsFont(), axis->titleFont()});
    m_legend = m_chart->legend()->font();
    m_title = m_chart->titleFont();
    // Changes only the copies; m_axes keeps the originals to restore.
    QList<AxisFonts> fixed = m_axes;
    for (AxisFonts &f : fixed) {
        f.labels = InPixels(f.labels, dpi);
        f.title = InPixels(f.title, dpi);
    }
    apply(fixed, InPixels(m_legend, dpi), InPixels(m_title, dpi));
}

TFixedTextSizes::~TFixedTextSizes()
{
    if (m_chart)
        apply(m_axes, m_legend, m_title);
}

void TFixedTextSizes::apply(const QList<AxisFonts> &axes, const QFont &legend, const QFont &title)
{
    for (const AxisFonts &f : axes) {
        f.axis->setLabelsFont(f.labels);
        f.axis->setTitleFont(f.title);
    }
    m_chart->legend()->setFont(legend);
    m_chart->setTitleFont(title);
    // Laid out at once, not at the next turn of the event loop: the picture is drawn now.
    // The legend lays its markers out on a posted request: without it the legend is missing from
    // the picture, and from the screen until the event loop turns.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    // Activating the layout now puts the new font sizes into the layout before the caller draws.
    if (QGraphicsLayout *layout = m_chart->layout())
        layout->activate();
}

// ---------------------------------------------------------------------------------------------

TPeriodChart::TPeriodChart(QGraphicsItem *parent)
    : TComparisonChart(parent)
{
    AxisX = new QDateTimeAxis(this);
    // The first ranges and tick count are replaced by UpdateRanges.
    AxisX->setTickCount(7);
    AxisX->setFormat(QStringLiteral("d MMM"));
    AxisY = new QValueAxis(this);
    AxisY->setTitleText(QStringLiteral("Veloqua"));
    AxisY->setLabelFormat(QStringLiteral("%.0f"));
    addAxis(AxisX, Qt::AlignBottom);
    addAxis(AxisY, Qt::AlignLeft);
    legend()->setAlignment(Qt::AlignBottom);
    legend()->setVisible(true);

    // Series1 takes colour 0, so built lines start at colour 1.
    Series1 = AddLineSeries(QStringLiteral("My connection"), SeriesPalette().constFirst());
    Series1->setObjectName(QStringLiteral("Series1"));
    // With no points yet this sets the last day up to the next whole hour.
    UpdateRanges();
    SetView3D(false);
    SetPrintMargins(QMarginsF(15, 31, 15, 31));
}

// The chart's line series in their order, which is also the order of their depth slices.
QList<QLineSeries *> TPeriodChart::LineSeries() const
{
    QList<QLineSeries *> out;
    for (QAbstractSeries *s : series())
        if (auto *line = qobject_cast<QLineSeries *>(s))
            out.append(line);
    return out;
}

QLineSeries *TPeriodChart::AddLineSeries(const QString &title, const QColor &color)
{
    // Owned by the chart once added; it must be added before its axes can be attached.
    auto *line = new QLineSeries(this);
    line->setName(title);
    addSeries(line);
    line->attachAxis(AxisX);
    line->attachAxis(AxisY);
    // After addSeries: the theme would otherwise pick its own colour.
    QPen pen(color);
    // Same widths as UpdateChartLineWidths.
    pen.setWidth(View3D() ? 1 : 3);
    line->setPen(pen);
    // Keeps the colour as chosen, so theme changes recolour from it and not from the pen's shown
    // colour.
    line->setProperty("SeriesColor", color);
    paintSeries(line, color);
    // In the depth look Qt's line stays invisible and paintOver draws it as a ribbon.
    line->setOpacity(View3D() ? 0.0 : 1.0);
    line->setMarkerSize(9.0);
    // The ribbons read the series' points, so their changes must repaint the layers.
    watch(line);
    return line;
}

void TPeriodChart::watch(QLineSeries *series)
{
    connect(series, &QXYSeries::pointsReplaced, this, &TComparisonChart::Redraw);
    connect(series, &QXYSeries::pointAdded, this, &TComparisonChart::Redraw);
    connect(series, &QXYSeries::pointsRemoved, this, &TComparisonChart::Redraw);
    connect(series, &QAbstractSeries::visibleChanged, this, &TComparisonChart::Redraw);
}

// Sets the line's pen and its legend marker to the colour shown on screen, keeping the pen's
// width.
void TPeriodChart::paintSeries(QLineSeries *line, const QColor &color)
{
    const QColor shown = ScreenColor(color);
    QPen pen = line->pen();
    pen.setColor(shown);
    line->setPen(pen);
    for (QLegendMarker *marker : legend()->markers(line))
        marker->setBrush(shown);
}

void TPeriodChart::applySeriesColours()
{
    for (QLineSeries *line : LineSeries())
        paintSeries(line, SeriesColor(line));
}

QColor TPeriodChart::SeriesColor(const QLineSeries *series) const
{
    // Falls back to the pen's colour for a series that has no "SeriesColor" property.
    const QVariant c = series->property("SeriesColor");
    return c.isValid() ? c.value<QColor>() : series->pen().color();
}

void TPeriodChart::RemoveAllButFirst()
{
    // A copy, because removeSeries changes the chart's list while it is walked.
    const QList<QAbstractSeries *> all = series();
    for (QAbstractSeries *s : all) {
        if (s == Series1)
            continue;
        // removeSeries gives ownership back, so the series is deleted here.
        removeSeries(s);
        delete s;
    }
    Redraw();
}

// Fits the time axis to all lines' points through TimeTicks and the value axis to 0 up to the
// highest point plus 5%.
void TPeriodChart::UpdateRanges()
{
    double xMin = std::numeric_limits<double>::max();
    double xMax = std::numeric_limits<double>::lowest();
    double yMax = 0.0;
    double yMin = 0.0;
    for (QLineSeries *line : LineSeries()) {
        // A line of one point would draw nothing.
        line->setPointsVisible(line->count() == 1);
        for (const QPointF &p : line->points()) {
            xMin = std::min(xMin, p.x());
            xMax = std::max(xMax, p.x());
            yMax = std::max(yMax, p.y());
            yMin = std::min(yMin, p.y());
        }
    }
    // No points at all: with no data the range is the day ending at the next whole hour.
    if (xMin > xMax) {
        // No points: the last day up to the next whole hour.
        const QDateTime now = QDateTime::currentDateTime();
        const QDateTime end(now.date(), QTime(now.time().hour(), 0));
        xMax = double(end.addSecs(3600).toMSecsSinceEpoch());
        xMin = xMax - 24.0 * 3600 * 1000;
    } else if (xMin == xMax) {
        xMin -= 12.0 * 3600 * 1000;
        xMax += 12.0 * 3600 * 1000;
    }
    const TTimeTicks ticks = TimeTicks(xMin, xMax);
    // Hour ticks show the weekday over the time, centred; day ticks show day and month.
    AxisX->setFormat(ticks.hours ? QStringLiteral("'<center>'ddd'<br>'hh:mm'</center>'") : QStringLiteral("d MMM"));
    AxisX->setRange(QDateTime::fromMSecsSinceEpoch(ticks.first), QDateTime::fromMSecsSinceEpoch(ticks.last));
    AxisX->setTickCount(ticks.count);
    // yMin starts at 0, so the value range always includes 0; all points at or below 0 widen it to
    // one unit.
    if (yMax <= yMin)
        yMax = yMin + 1.0;
    // 5% headroom: a top of 100 becomes 105, which SetNiceRange turns into 0 to 125 with 6 ticks.
    SetNiceRange(*AxisY, yMin, yMax * 1.05, 6);
    Redraw();
}

// The depth look hides the grid, which the walls replace, and Qt's lines, which paintOver
// replaces.
void TPeriodChart::applyView()
{
    const bool on = View3D();
    AxisX->setGridLineVisible(!on);
    AxisY->setGridLineVisible(!on);
    for (QLineSeries *line : LineSeries())
        line->setOpacity(on ? 0.0 : 1.0);
}

void TPeriodChart::paintUnder(QPainter *painter) const
{
    if (!View3D())
        return;
    const QRectF p = plotArea();
    // Wall grid lines at the axes' tick positions; y runs from the bottom, matching a value axis.
    paintWalls(painter, TickPositions(p.left(), p.right(), AxisX->tickCount()),
               TickPositions(p.bottom(), p.top(), AxisY->tickCount()));
}

void TPeriodChart::paintOver(QPainter *painter) const
{
    if (!View3D())
        return;
    // Each series gets a slice of the depth, the first at the front; drawn from the back.
    const QList<QLineSeries *> lines = LineSeries();
    if (lines.isEmpty())
        return;
    const qreal d = Depth();
    const qreal slice = d / lines.size();
    // The clip reaches d past the plot at top and right, where the shifted ribbons are drawn.
    const QRectF clip = plotArea().adjusted(-1, -d - 1, d + 1, 1);
    painter->setClipRect(clip);
    for (qsizetype i = lines.size() - 1; i >= 0; --i) {
        QLineSeries *line = lines.at(i);
        if (!line->isVisible() || line->count() == 0)
            continue;
        const qreal z0 = slice * i + slice * 0.15;
        const qreal z1 = slice * (i + 1) - slice * 0.15;
        const QColor color = ScreenColor(SeriesColor(line));
        const QPen edge(color.darker(150), line->pen().widthF());
        const QList<QPointF> points = line->points();
        QList<QPointF> front;
        front.reserve(points.size());
        for (const QPointF &v : points)
            front.append(const_cast<TPeriodChart *>(this)->mapToPosition(v, line));
        // One point has no segment to extrude; it is drawn as a short thick stroke through its
        // slice.
        if (front.size() == 1) {
            painter->setPen(QPen(color, 7, Qt::SolidLine, Qt::RoundCap));
            painter->drawLine(Behind(front.first(), z0), Behind(front.first(), z1));
            continue;
        }
        // Dense lines are filled only, then outlined along their front edge in one stroke.
        const bool dense = front.size() > plotArea().width() / 4;
        painter->setPen(dense ? QPen(Qt::NoPen) : edge);
        painter->setRenderHint(QPainter::Antialiasing, !dense);
        for (qsizetype j = 0; j + 1 < front.size(); ++j) {
            const QPointF a = front.at(j);
            const QPointF b = front.at(j + 1);
            const QPolygonF face({Behind(a, z0), Behind(b, z0), Behind(b, z1), Behind(a, z1)});
            // Light falls from the top: rising segments show their upper side.
            painter->setBrush(b.y() <= a.y() ? color.lighter(125) : color);
            painter->drawPolygon(face);
        }
        if (dense) {
            QPolygonF edgeLine;
            edgeLine.reserve(front.size());
            for (const QPointF &a : front)
                edgeLine.append(Behind(a, z0));
            painter->setRenderHint(QPainter::Antialiasing, true);
            painter->setPen(edge);
            painter->drawPolyline(edgeLine);
        }
    }
    // Drops the clip so nothing drawn after is cut.
    painter->setClipping(false);
}

// ---------------------------------------------------------------------------------------------

void TBarSeries::Clear()
{
    m_bars.clear();
    Q_EMIT changed();
}

void TBarSeries::Add(double value, const QString &label, const QColor &color)
{
    const QList<QColor> &palette = SeriesPalette();
    // Without a colour, a bar takes the palette colour of its position, wrapping past the end.
    m_bars.append({label, value, color.isValid() ? color : palette.at(m_bars.size() % palette.size())});
    Q_EMIT changed();
}

void TBarSeries::SetBars(QList<TBar> bars)
{
    const QList<QColor> &palette = SeriesPalette();
    // Same colours by position as Add, assigned before the list is swapped in.
    for (qsizetype i = 0; i < bars.size(); ++i)
        if (!bars[i].color.isValid())
            bars[i].color = palette.at(i % palette.size());
    m_bars = std::move(bars);
    Q_EMIT changed();
}

QString TBarSeries::MarkText(int index) const
{
    const TBar &bar = m_bars.at(index);
    // The label and the value grouped with two decimals, for example "My connection (12.50)" in a
    // locale with a dot.
    return bar.label + QStringLiteral(" (") + TNumberFormats().Grouped(bar.value, 2) + u')';
}

// ---------------------------------------------------------------------------------------------

TCurrentChart::TCurrentChart(QGraphicsItem *parent)
    : TComparisonChart(parent)
{
    Series2 = new TBarSeries(this);
    Series2->setObjectName(QStringLiteral("Series2"));
    AxisValue = new QValueAxis(this);
    AxisValue->setTitleText(QStringLiteral("Veloqua"));
    AxisValue->setLabelFormat(QStringLiteral("%.0f"));
    // A hidden value axis from -0.5 to n - 0.5 puts bar i centred on i.
    AxisCategory = new QValueAxis(this);
    AxisCategory->setLabelsVisible(false);
    AxisCategory->setGridLineVisible(false);
    AxisCategory->setTickCount(2);
    AxisCategory->setReverse(true); // the first bar at the top
    addAxis(AxisValue, Qt::AlignBottom);
    addAxis(AxisCategory, Qt::AlignLeft);
    legend()->setVisible(false);
    // Every change of the bars refits both axes and repaints, since Qt draws none of them.
    connect(Series2, &TBarSeries::changed, this, [this] {
        updateRanges();
        Redraw();
    });
    updateRanges();
    SetView3D(false);
}

// Fits the value axis to the bars, always including 0, and the category axis to their count.
void TCurrentChart::updateRanges()
{
    double lo = 0.0;
    double hi = 0.0;
    for (const TBar &bar : Series2->Bars()) {
        lo = std::min(lo, bar.value);
        hi = std::max(hi, bar.value);
    }
    if (hi <= lo)
        hi = lo + 1.0;
    // Room for the marks to the right of the longest bar.
    SetNiceRange(*AxisValue, lo, hi * 1.3, 6);
    const int n = std::max(1, Series2->Count());
    AxisCategory->setRange(-0.5, n - 0.5);
}

// Maps a value linearly onto the plot's width; an empty axis span maps everything to the left
// edge.
qreal TCurrentChart::toX(double value) const
{
    const QRectF p = plotArea();
    const double span = AxisValue->max() - AxisValue->min();
    if (span <= 0)
        return p.left();
    return p.left() + (value - AxisValue->min()) / span * p.width();
}

// Each bar gets an equal slot of the plot's height, filled 70%: 300 pixels and 3 bars give slots
// of 100 and bars 70 high, bar 1 centred 150 below the top.
QRectF TCurrentChart::BarRect(int index) const
{
    const QRectF p = plotArea();
    const int n = std::max(1, Series2->Count());
    const qreal slot = p.height() / n;
    const qreal thickness = slot * 0.7;
    const qreal cy = p.top() + slot * (index + 0.5);
    const qreal x0 = toX(0.0);
    const qreal x1 = toX(Series2->Bar(index).value);
    // Runs from 0 to the value, so a negative bar extends left of the zero line.
    return QRectF(QPointF(std::min(x0, x1), cy - thickness / 2), QPointF(std::max(x0, x1), cy + thickness / 2));
}

// A box for a bar's mark text, right of the bar beyond its side face.
QRectF TCurrentChart::MarkRect(int index) const
{
    const QFontMetricsF fm(AxisValue->labelsFont());
    const QRectF bar = BarRect(index);
    const qreal d = Depth() * 0.8;
    const qreal w = fm.horizontalAdvance(Series2->MarkText(index)) + 8;
    const qreal h = fm.height() + 2;
    const QRectF p = plotArea();
    qreal x = bar.right() + d + 4;
    // A mark that would leave the plot goes inside its bar.
    x = std::max(p.left() + 2, std::min(x, p.right() + Depth() - w - 2));
    // Raised by half the depth so the box sits level with the middle of the bar's extruded side.
    const qreal y = bar.center().y() - d / 2 - h / 2;
    return QRectF(x, y, w, h);
}

void TCurrentChart::applyView()
{
    // Bars have no grid of their own; only the value axis's grid gives way to the walls.
    AxisValue->setGridLineVisible(!View3D());
}

void TCurrentChart::paintUnder(QPainter *painter) const
{
    if (!View3D())
        return;
    const QRectF p = plotArea();
    // The bar chart's walls carry only value grid lines; categories get none.
    paintWalls(painter, TickPositions(p.left(), p.right(), AxisValue->tickCount()), {});
}

// Paints the bars themselves in both looks, with top and side faces only when the depth is above
// 0, then the marks.
void TCurrentChart::paintOver(QPainter *painter) const
{
    const int n = Series2->Count();
    if (n == 0)
        return;
    const qreal d = Depth() * 0.8;
    // Bars a few pixels thin are filled only: outlines and smoothing would cost far more than
    // they show.
    const bool fine = plotArea().height() / n >= 4.0;
    painter->setRenderHint(QPainter::Antialiasing, fine);
    // From the bottom up: a bar in front hides the top face of the one below it.
    for (int i = n - 1; i >= 0; --i) {
        // A copy, so the screen colour applies to this drawing only.
        TBar bar = Series2->Bar(i);
        bar.color = ScreenColor(bar.color);
        const QRectF r = BarRect(i);
        if (fine)
            painter->setPen(QPen(bar.color.darker(150), 1));
        else
            painter->setPen(Qt::NoPen);
        if (d > 0) {
            if (fine) {
                painter->setBrush(bar.color.lighter(130));
                painter->drawPolygon(
                    QPolygonF({r.topLeft(), r.topRight(), Behind(r.topRight(), d), Behind(r.topLeft(), d)}));
            }
            // The side face is drawn even for thin bars, giving depth without outlines.
            painter->setBrush(bar.color.darker(125));
            painter->drawPolygon(
                QPolygonF({r.topRight(), Behind(r.topRight(), d), Behind(r.bottomRight(), d), r.bottomRight()}));
        }
        if (fine) {
            painter->setBrush(bar.color);
            painter->drawRect(r);
        } else {
            painter->fillRect(r, bar.color);
        }
    }
    painter->setRenderHint(QPainter::Antialiasing, true);
    // Marks only where a bar has room for a line of text: thousands of bars make them a smear.
    const QFontMetricsF fm(AxisValue->labelsFont());
    // Marks are left out once a slot is shorter than 60% of a text line.
    if (plotArea().height() / n < fm.height() * 0.6)
        return;
    painter->setFont(AxisValue->labelsFont());
    for (int i = 0; i < n; ++i) {
        const QRectF m = MarkRect(i);
        painter->setPen(QPen(Colours().markPen, 1));
        painter->setBrush(Colours().markFill);
        painter->drawRect(m);
        painter->setPen(Colours().markText);
        painter->drawText(m, Qt::AlignCenter, Series2->MarkText(i));
    }
}

} // namespace vq
