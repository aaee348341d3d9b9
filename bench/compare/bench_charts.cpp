// Building and first drawing of the comparison charts from one answer of 10,000 rows, flat and
// in depth, against a plain Qt Charts peer measured in the same run:
//   period chart  vs  the same lines filled point by point with QLineSeries::append;
//   current chart vs  Qt's own horizontal bar series holding the same 10,000 values.
//
//   bench_charts [rows]      (10000 by default)
#include "ChartBuilders.h"
#include "ClientDataSet.h"
#include "ComparisonChart.h"

#include <QApplication>
#include <QBarSet>
#include <QChartView>
#include <QElapsedTimer>
#include <QHorizontalBarSeries>
#include <QLineSeries>
#include <QPixmap>
#include <QValueAxis>

#include <algorithm>
#include <cstdio>
#include <functional>

using namespace vq;

namespace {

// Each timed step runs this many times and Best keeps the fastest, so a single run slowed by
// scheduling or warm-up does not set the figure.
constexpr int kRepeats = 5;

// The best of a few runs, in milliseconds.
double Best(const std::function<void()> &run)
{
    // Starting this high means the first run's time always replaces it. nsecsElapsed()/1e6 keeps
    // the fraction of a millisecond, for example 2,345,000 ns becomes 2.345 ms.
    double best = 1e300;
    for (int i = 0; i < kRepeats; ++i) {
        QElapsedTimer t;
        t.start();
        run();
        best = std::min(best, t.nsecsElapsed() / 1e6);
    }
    return best;
}

// Shows the chart in a view of the window's size and draws it once.
void Draw(QChart *chart)
{
    // grab() renders the view into a pixmap, which forces a complete paint of the chart at 900 by
    // 560 without the window ever being shown.
    QChartView view(chart);
    view.resize(900, 560);
    view.grab();
    // A QChartView deletes the chart it holds when it is destroyed. Handing it a fresh empty chart
    // first releases the caller's chart, which here lives on the stack, so only the empty chart is
    // deleted at the end of the scope.
    view.setChart(new QChart); // the chart stays with the caller
}

// The ratio is ours divided by the peer's, so a value below 1 means ours was faster: 12.0 ms
// against 24.0 ms prints 0.50.
void Print(const char *what, double ours, double peer)
{
    std::printf("%-44s %9.1f ms   peer %9.1f ms   ratio %5.2f\n", what, ours, peer, ours / peer);
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    // toInt() gives 0 for text that is not a number, and max() raises that to 1, so "abc" runs one
    // row.
    const int rows = argc > 1 ? std::max(1, QString::fromLocal8Bit(argv[1]).toInt()) : 10000;
    const int isps = 50;

    // The connection types table gets its fields but no records, while the ISP table is filled
    // with ids 1 to 50 named "ISP 1" to "ISP 50".
    TClientDataSet types(QStringLiteral("cdsConnectionTypes"));
    types.SetFieldDefs({{QStringLiteral("iConnectionTypeId"), TFieldType::Integer, 0},
                        {QStringLiteral("vcConnectionType"), TFieldType::String, 20}});
    types.CreateDataSet();
    TClientDataSet ispTable(QStringLiteral("cdsIsps"));
    ispTable.SetFieldDefs({{QStringLiteral("iISPId"), TFieldType::Integer, 0}, {QStringLiteral("vcISPName"), TFieldType::String, 40}});
    ispTable.CreateDataSet();
    for (int i = 1; i <= isps; ++i)
        ispTable.AppendRecord({i, QStringLiteral("ISP %1").arg(i)});

    // One answer: rows spread over 50 ISPs, one per hour.
    TClientDataSet veloqua(QStringLiteral("cdsVeloqua"));
    veloqua.SetFieldDefs({{QStringLiteral("iISPId"), TFieldType::Integer, 0},
                          {QStringLiteral("Column1"), TFieldType::String, 20},
                          {QStringLiteral("iVeloqua"), TFieldType::Float, 0}});
    veloqua.CreateDataSet();
    const QDateTime start(QDate(2026, 1, 1), QTime(0, 0));
    for (int r = 0; r < rows; ++r) {
        // Each block of 50 consecutive rows shares one hour, and r % isps spreads the block over
        // the ISPs. Row 120 lands at 02:00 on the first day for ISP 21.
        const QDateTime at = start.addSecs(3600LL * (r / isps));
        // The value stays between 100000 and 149999. Row 1 gives 107919, and row 7 gives 100000 +
        // 55433 % 50000 = 105433.
        veloqua.AppendRecord({1 + r % isps, at.toString(QStringLiteral("yyyy-MM-dd H")), 100000.0 + (r * 7919) % 50000});
    }
    TClientDataSet current(QStringLiteral("cdsCurrent"));
    current.SetFieldDefs({{QStringLiteral("iISPId"), TFieldType::Integer, 0}, {QStringLiteral("iVeloqua"), TFieldType::Float, 0}});
    current.CreateDataSet();
    for (int r = 0; r < rows; ++r)
        current.AppendRecord({1 + r % (isps + 10), 100000.0 + (r * 7919) % 50000});

    std::printf("comparison charts, one answer of %d rows (best of %d)\n", rows, kRepeats);
    // Every comparison is measured twice, flat and then in depth. The Qt peers are built the same
    // way both times, and only our charts change their look.
    for (bool depth : {false, true}) {
        const char *look = depth ? "depth" : "flat";
        TPeriodChart ours;
        ours.SetView3D(depth);
        // The builder runs kRepeats times on the same chart object, and each timed call starts
        // from whatever the previous call left in it.
        const double build = Best([&] { BuildPeriodChart(ours, veloqua, types, ispTable, false, 1024.0); });
        const double draw = Best([&] { Draw(&ours); });

        // The peer: the same lines, point by point.
        QChart peer;
        // The axes are made once, outside the timed code, and belong to the peer chart after
        // addAxis. Only the series are rebuilt on each repeat.
        auto *x = new QValueAxis;
        auto *y = new QValueAxis;
        peer.addAxis(x, Qt::AlignBottom);
        peer.addAxis(y, Qt::AlignLeft);
        const double peerBuild = Best([&] {
            // removeAllSeries deletes the series of the previous repeat, so each repeat builds
            // into an empty chart.
            peer.removeAllSeries();
            // Ordering by ISP and then Column1 brings each ISP's rows together, so the loop below
            // starts a new line whenever the id changes.
            veloqua.SetIndexFieldNames(QStringLiteral("iISPId;Column1"));
            QLineSeries *line = nullptr;
            int id = -1;
            for (int r = 0; r < veloqua.RecordCount(); ++r) {
                const int rowId = veloqua.AsInteger(r, QStringLiteral("iISPId"));
                // A new series starts on the first row and at each change of id. 10,000 rows over
                // 50 ISPs give 50 series of 200 points.
                if (!line || rowId != id) {
                    id = rowId;
                    line = new QLineSeries;
                    peer.addSeries(line);
                    line->attachAxis(x);
                    line->attachAxis(y);
                }
                // x is the row's time in milliseconds since the epoch, and y is the value divided
                // by 1024, the same divisor passed to BuildPeriodChart.
                line->append(double(ParseColumnDate(veloqua.AsString(r, QStringLiteral("Column1"))).toMSecsSinceEpoch()),
                             veloqua.AsFloat(r, QStringLiteral("iVeloqua")) / 1024.0);
            }
            // The x range spans rows/isps hours from the start, 200 hours for 10,000 rows. The
            // values divided by 1024 fall between about 97.7 and 146.5, inside the fixed y range
            // of 0 to 200.
            x->setRange(double(start.toMSecsSinceEpoch()), double(start.addSecs(3600LL * (rows / isps)).toMSecsSinceEpoch()));
            y->setRange(0, 200);
        });
        const double peerDraw = Best([&] { Draw(&peer); });
        Print(qPrintable(QStringLiteral("period chart build, %1").arg(QLatin1String(look))), build, peerBuild);
        Print(qPrintable(QStringLiteral("period chart first drawing, %1").arg(QLatin1String(look))), draw, peerDraw);

        TCurrentChart bars;
        bars.SetView3D(depth);
        const double barBuild = Best([&] { BuildCurrentChart(bars, current, ispTable, false, {}, 150000.0, 1024.0); });
        const double barDraw = Best([&] { Draw(&bars); });
        QChart barPeer;
        // The bar peer holds every value in one QBarSet of one QHorizontalBarSeries. A new series
        // replaces the old one on each repeat.
        const double barPeerBuild = Best([&] {
            barPeer.removeAllSeries();
            auto *series = new QHorizontalBarSeries;
            auto *set = new QBarSet(QStringLiteral("Series2"));
            QList<qreal> values;
            values.reserve(current.RecordCount());
            for (int r = 0; r < current.RecordCount(); ++r)
                values.append(current.AsFloat(r, QStringLiteral("iVeloqua")) / 1024.0);
            set->append(values);
            series->append(set);
            barPeer.addSeries(series);
        });
        const double barPeerDraw = Best([&] { Draw(&barPeer); });
        Print(qPrintable(QStringLiteral("current chart build, %1").arg(QLatin1String(look))), barBuild, barPeerBuild);
        Print(qPrintable(QStringLiteral("current chart first drawing, %1").arg(QLatin1String(look))), barDraw, barPeerDraw);
    }
    return 0;
}
