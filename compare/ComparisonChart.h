#pragma once

#include <QChart>
#include <QColor>
#include <QList>
#include <QMarginsF>
#include <QObject>
#include <QPalette>
#include <QString>

class QAbstractAxis;
class QChartView;
class QDateTimeAxis;
class QLineSeries;
class QValueAxis;

namespace vq {

// The colours that new series and bars take, in order.
const QList<QColor> &SeriesPalette();

// A series colour as the screen shows it on a plot background: unchanged where it reads well
// (on light backgrounds always), made lighter in its own hue where a dark background would
// swallow it.
QColor LegibleOn(const QColor &color, const QColor &background);

// Fits a value axis over from..to with round ticks, at most maxTicks of them, each label as
// many decimals as the step needs so that no two labels read the same.
void SetNiceRange(QValueAxis &axis, double from, double to, int maxTicks);

// The ticks of a date axis over from..to (milliseconds since the epoch): evenly spaced from first
// to last, count of them, each on a whole hour (hours) or a local midnight, so that every label
// names the time it stands at. Ticks are hours up to a span of two days, days beyond.
struct TTimeTicks {
    qint64 first = 0;
    qint64 last = 0;
    int count = 2;
    bool hours = true;
};
TTimeTicks TimeTicks(double from, double to);

// The colours a comparison chart paints with besides its series'.
struct TChartColours {
    QColor background; // around the plot
    QColor plotArea;   // the flat look's plot
    QColor text;       // title, axis titles and labels, legend
    QColor axisLine;
    QColor grid;       // the flat look's grid
    QColor wallPen;    // the depth look's edges
    QColor wallGrid;   // the depth look's grid on the walls
    QColor backWallTop;
    QColor backWallBottom;
    QColor leftWall;
    QColor floor;
    QColor markPen;    // the bars' value marks
    QColor markFill;
    QColor markText;

    bool operator==(const TChartColours &) const = default;

    // Dark ink on white, as printed and saved: the look the charts have on a light desktop.
    static TChartColours Paper();
    // For the screen: Paper() on a light palette; on a dark one, the palette's roles.
    static TChartColours For(const QPalette &palette);
};

// What the comparison charts share: the flat and the depth look, and the print margins that
// printing uses.
//
// Qt Charts draws flat charts only, so the depth look is painted by the chart itself: the plot
// area becomes the front of a box whose back wall (with a gradient), left wall and floor are
// drawn behind the data, and each series is drawn as a ribbon or a box of its own depth. The
// series keep their data and colours in the Qt Charts objects either way.
class TComparisonChart : public QChart
{
    Q_OBJECT
public:
    explicit TComparisonChart(QGraphicsItem *parent = nullptr);
    ~TComparisonChart() override;

    // Three-dimensional look; switching redraws at once.
    bool View3D() const { return m_view3D; }
    void SetView3D(bool on);
    // The back wall's gradient is shown exactly in the depth look.
    bool BackWallGradientVisible() const { return m_view3D; }
    // How far (pixels) the back wall lies behind the front in the depth look.
    qreal Depth() const { return m_view3D ? kDepth : 0.0; }

    // Margins of the chart on a printed page, in percent of the page: left, top, right, bottom.
    QMarginsF PrintMargins() const { return m_printMargins; }
    void SetPrintMargins(const QMarginsF &percent) { m_printMargins = percent; }
    static QMarginsF DefaultPrintMargins() { return QMarginsF(15, 15, 15, 15); }

    static constexpr qreal kDepth = 22.0;

    // Asks for a repaint of everything the chart paints itself.
    void Redraw();

    // The colours besides the series'; setting them repaints.
    const TChartColours &Colours() const { return m_colours; }
    void SetColours(const TChartColours &colours);
    // A series colour as the chart paints it with its colours: see LegibleOn.
    QColor ScreenColor(const QColor &color) const { return LegibleOn(color, m_colours.plotArea); }

protected:
    // The depth offset of a point that lies `z` pixels behind the front.
    static QPointF Behind(const QPointF &p, qreal z) { return p + QPointF(z, -z); }
    // The walls and their grid: x and y tick positions on the front plane.
    void paintWalls(QPainter *painter, const QList<qreal> &xTicks, const QList<qreal> &yTicks) const;
    // Evenly spaced tick positions of an axis over the plot area.
    static QList<qreal> TickPositions(qreal from, qreal to, int tickCount);
    // Changes of the look that a subclass applies to its own series and axes.
    virtual void applyView() = 0;
    // Painted below the series (walls) and above them (data drawn in depth, marks).
    virtual void paintUnder(QPainter *painter) const = 0;
    virtual void paintOver(QPainter *painter) const = 0;
    // The colours changed: series that Qt Charts draws take their colours again.
    virtual void applySeriesColours() {}

private:
    class Layer;
    friend class Layer;

    bool m_view3D = false;
    TChartColours m_colours = TChartColours::Paper();
    QMarginsF m_printMargins = DefaultPrintMargins();
    Layer *m_under = nullptr;
    Layer *m_over = nullptr;
};

// Gives the chart the colours of the view's palette now and whenever that palette changes.
void FollowPalette(QChartView *view, TComparisonChart *chart);

// Paints the chart in paper colours (printing, saving), whatever the screen shows; the screen's
// colours come back when it ends.
class TPaperColours
{
public:
    explicit TPaperColours(TComparisonChart *chart);
    ~TPaperColours();
    TPaperColours(const TPaperColours &) = delete;
    TPaperColours &operator=(const TPaperColours &) = delete;

private:
    TComparisonChart *m_chart;
    TChartColours m_screen;
};

// Fixes every text of a chart (titles, axis labels, legend, the bars' marks) at the size it has
// on a screen of dpi dots per inch, in the chart's own pixels, while a picture of it is drawn:
// a painter that scales the chart onto a page of another resolution (a printer) then scales the
// texts with it, so the page shows the chart as laid out, only larger. Sizes given in points
// would be taken at the printer's resolution and outgrow the boxes measured for them. The
// fonts come back when it ends.
class TFixedTextSizes
{
public:
    TFixedTextSizes(QChart *chart, qreal dpi);
    ~TFixedTextSizes();
    TFixedTextSizes(const TFixedTextSizes &) = delete;
    TFixedTextSizes &operator=(const TFixedTextSizes &) = delete;

    // A font of a size in points as the same size in pixels at dpi.
    static QFont InPixels(const QFont &font, qreal dpi);

private:
    struct AxisFonts {
        QAbstractAxis *axis;
        QFont labels;
        QFont title;
    };
    void apply(const QList<AxisFonts> &axes, const QFont &legend, const QFont &title);
    QChart *m_chart;
    QList<AxisFonts> m_axes;
    QFont m_legend;
    QFont m_title;
};

// The period chart: a line chart over time, the first series "My connection".
class TPeriodChart : public TComparisonChart
{
    Q_OBJECT
public:
    explicit TPeriodChart(QGraphicsItem *parent = nullptr);

    QLineSeries *Series1 = nullptr;
    QDateTimeAxis *AxisX = nullptr;
    QValueAxis *AxisY = nullptr;

    // The line series in the chart's order (Series1 first).
    QList<QLineSeries *> LineSeries() const;
    // Makes a line series owned by the chart, with a colour, attached to both axes.
    QLineSeries *AddLineSeries(const QString &title, const QColor &color);
    // Frees every series but the first.
    void RemoveAllButFirst();
    // Fits the axes to the points of every series.
    void UpdateRanges();
    // The colour a series was given (the screen may show it lighter: ScreenColor).
    QColor SeriesColor(const QLineSeries *series) const;

protected:
    void applyView() override;
    void paintUnder(QPainter *painter) const override;
    void paintOver(QPainter *painter) const override;
    void applySeriesColours() override;

private:
    void watch(QLineSeries *series);
    void paintSeries(QLineSeries *line, const QColor &color);
};

// One bar of the current chart.
struct TBar {
    QString label;
    double value = 0.0;
    QColor color;
};

// The bars of the current chart, in order: label, value and colour each.
class TBarSeries : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

    void Clear();
    // Adds a bar; without a colour it takes the next one of the palette.
    void Add(double value, const QString &label, const QColor &color = QColor());
    int Count() const { return int(m_bars.size()); }
    const TBar &Bar(int index) const { return m_bars.at(index); }
    const QList<TBar> &Bars() const { return m_bars; }
    // Add a batch without a signal per bar.
    void SetBars(QList<TBar> bars);

    // The text of a bar's mark: its label and its value as "(#,##0.00)", with the locale's
    // separators.
    QString MarkText(int index) const;

Q_SIGNALS:
    void changed();

private:
    QList<TBar> m_bars;
};

// The current chart: horizontal bars, each its own colour, with marks, no legend and no
// category labels.
class TCurrentChart : public TComparisonChart
{
    Q_OBJECT
public:
    explicit TCurrentChart(QGraphicsItem *parent = nullptr);

    TBarSeries *Series2 = nullptr;
    QValueAxis *AxisValue = nullptr;    // bottom, "Veloqua"
    QValueAxis *AxisCategory = nullptr; // left, one step per bar, no labels

    // The rectangle of a bar on the front plane.
    QRectF BarRect(int index) const;
    // Where a bar's mark is drawn.
    QRectF MarkRect(int index) const;

protected:
    void applyView() override;
    void paintUnder(QPainter *painter) const override;
    void paintOver(QPainter *painter) const override;

private:
    void updateRanges();
    qreal toX(double value) const;
};

} // namespace vq
