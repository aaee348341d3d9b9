// The comparison charts' builders against datasets made here: dates of the answers, the order
// and titles of the lines, colours, tags, the bars with their labels and marks, the check
// lists, the depth look, and answers that do not convert.
#include "ChartBuilders.h"
#include "CheckLists.h"
#include "ClientDataSet.h"
#include "ComparisonChart.h"

#include <QApplication>
#include <QDateTimeAxis>
#include <QLineSeries>
#include <QListWidget>
#include <QLocale>
#include <QPalette>
#include <QScopeGuard>
#include <QSet>
#include <QTest>
#include <QValueAxis>

#include <algorithm>
#include <cmath>
#include <ctime>

using namespace vq;

namespace {

const QString kColumn1 = QStringLiteral("Column1");
const QString kVeloqua = QStringLiteral("iVeloqua");

// A dataset with fields and rows, open.
void Fill(TClientDataSet &d, const QList<TFieldDef> &fields, const QList<QVariantList> &rows)
{
    // The field definitions are set before CreateDataSet opens the dataset, and rows are appended
    // afterwards in the order given, each list's values matching the fields by position.
    d.SetFieldDefs(fields);
    d.CreateDataSet();
    for (const QVariantList &row : rows)
        d.AppendRecord(row);
}

// The third member is the field size: 0 for numbers, and 20 for text unless another size is given.
TFieldDef Int(const char *name)
{
    return {QString::fromLatin1(name), TFieldType::Integer, 0};
}
TFieldDef Text(const char *name, int size = 20)
{
    return {QString::fromLatin1(name), TFieldType::String, size};
}
TFieldDef Float(const char *name)
{
    return {QString::fromLatin1(name), TFieldType::Float, 0};
}

qreal Ms(const char *when)
{
    // Parses "yyyy-MM-dd hh" as local time into milliseconds since the epoch, the unit of the
    // charts' x values; "2006-05-17 13" is 13:00 local on that day.
    return qreal(QDateTime::fromString(QString::fromLatin1(when), QStringLiteral("yyyy-MM-dd hh")).toMSecsSinceEpoch());
}

// The texts of a value axis's tick labels, as Qt Charts writes them with the axis's format.
QStringList AxisLabels(const QValueAxis &axis)
{
    QStringList out;
    const QByteArray format = axis.labelFormat().toLatin1();
    for (int i = 0; i < axis.tickCount(); ++i)
        out.append(QString::asprintf(format.constData(), axis.min() + (axis.max() - axis.min()) * i / (axis.tickCount() - 1)));
    return out;
}

// How far apart two colours' luminances are (1 to 21), as legibility guides measure it.
double Contrast(const QColor &a, const QColor &b)
{
    const auto luminance = [](const QColor &c) {
        // Each channel is linearised, then weighted with green counting most and blue least.
        const auto linear = [](double v) { return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
        return 0.2126 * linear(c.redF()) + 0.7152 * linear(c.greenF()) + 0.0722 * linear(c.blueF());
    };
    const double la = luminance(a);
    const double lb = luminance(b);
    // The lighter luminance always goes on top, so argument order does not matter; white against
    // black gives 1.05 / 0.05 = 21, and a colour against itself gives 1.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

QStringList Titles(const TPeriodChart &chart)
{
    QStringList out;
    // Names come in chart order; the tests below expect "My connection" at index 0.
    for (QLineSeries *s : chart.LineSeries())
        out.append(s->name());
    return out;
}

// Lookup tables: connection types 1 to 3, and ISPs 10 to 40, where 30 has an empty name; they feed
// line titles, bar labels and the ISP check list.
struct Reference {
    TClientDataSet types{QStringLiteral("cdsConnectionTypes")};
    TClientDataSet isps{QStringLiteral("cdsIsps")};
    Reference()
    {
        Fill(types, {Int("iConnectionTypeId"), Text("vcConnectionType")},
             {{1, QStringLiteral("Dial-up")}, {2, QStringLiteral("DSL")}, {3, QStringLiteral("Cable")}});
        Fill(isps, {Int("iISPId"), Text("vcISPName")},
             {{10, QStringLiteral("AT&T")}, {20, QStringLiteral("Comcast")}, {30, QString()}, {40, QStringLiteral("Verizon")}});
    }
};

} // namespace

class TestChartBuilders : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void parseColumnDate_data();
    void parseColumnDate();
    void myConnectionSeries();
    void periodChartByConnectionType();
    void periodChartByIsp();
    void periodPaletteSkipsLastColour();
    void badDateKeepsWhatWasBuilt_data();
    void badDateKeepsWhatWasBuilt();
    void lineWidthsFollowTheLook();
    void currentChartByIsp();
    void currentChartByState();
    void currentChartClosedDoesNothing();
    void marksUseTheLocaleSeparators();
    void checkLists();
    void axisLabelsDistinct_data();
    void axisLabelsDistinct();
    void weakColoursLightenOnADarkScreen();
    void dayPointsInTimeOrder();
    void valueAxisNamesTheUnit();
    void dateTicksOnWholeHoursAndDays_data();
    void dateTicksOnWholeHoursAndDays();
};

void TestChartBuilders::parseColumnDate_data()
{
    // A bare date reads as midnight, and blanks around the text are ignored.
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected"); // empty: a conversion error

    QTest::newRow("date") << "2006-05-17" << "2006-05-17 00";
    QTest::newRow("date and hour") << "2006-05-17 13" << "2006-05-17 13";
    // Only the positions of the separators count, not their characters, so "/" passes, and a
    // one-digit hour is accepted.
    QTest::newRow("only positions count") << "2006/05/17 0" << "2006-05-17 00";
    QTest::newRow("blanks around") << "  2006-05-17 23  " << "2006-05-17 23";
    QTest::newRow("leap day") << "2008-02-29" << "2008-02-29 00";
    QTest::newRow("no such day") << "2006-02-30" << "";
    QTest::newRow("month 13") << "2006-13-01" << "";
    QTest::newRow("letters") << "abcd-ef-gh" << "";
    // A one-digit month shifts every later position, so the parse fails.
    QTest::newRow("short") << "2006-5-17" << "";
    QTest::newRow("empty") << "" << "";
    QTest::newRow("hour 24") << "2006-05-17 24" << "";
    QTest::newRow("hour -1") << "2006-05-17 -1" << "";
    QTest::newRow("hour not a number") << "2006-05-17 1x" << "";
}

void TestChartBuilders::parseColumnDate()
{
    QFETCH(QString, text);
    QFETCH(QString, expected);
    // An empty expectation means the parse must throw EConvertError.
    if (expected.isEmpty()) {
        QVERIFY_THROWS_EXCEPTION(EConvertError, ParseColumnDate(text));
        return;
    }
    QCOMPARE(ParseColumnDate(text), QDateTime::fromString(expected, QStringLiteral("yyyy-MM-dd hh")));
}

void TestChartBuilders::myConnectionSeries()
{
    TPeriodChart chart;
    chart.Series1->append(1, 1); // from an earlier build: cleared
    TClientDataSet my(QStringLiteral("cdsMyVeloqua"));
    Fill(my, {Text("Column1"), Float("iVeloqua")},
         {{QStringLiteral("2006-05-17 13"), 2048.0}, {QStringLiteral("2006-05-17 09"), 1024.0}, {QStringLiteral("2006-05-16 23"), 512.0}});
    // Each value is divided by 1024 and the points are sorted by time: 2048 becomes 2.0, 512
    // becomes 0.5, and the row given last comes first.
    BuildMyConnectionSeries(chart, my, 1024.0);
    const QList<QPointF> expected = {QPointF(Ms("2006-05-16 23"), 0.5), QPointF(Ms("2006-05-17 09"), 1.0),
                                     QPointF(Ms("2006-05-17 13"), 2.0)};
    QCOMPARE(chart.Series1->points(), expected);
    QCOMPARE(chart.Series1->name(), QStringLiteral("My connection"));
    // The axes cover the points.
    QVERIFY(chart.AxisX->min().toMSecsSinceEpoch() <= Ms("2006-05-16 23"));
    QVERIFY(chart.AxisX->max().toMSecsSinceEpoch() >= Ms("2006-05-17 13"));
    QVERIFY(chart.AxisY->max() >= 2.0);
    QCOMPARE(chart.AxisY->titleText(), QStringLiteral("Veloqua (KB/s)"));
}

void TestChartBuilders::periodChartByConnectionType()
{
    Reference ref;
    TPeriodChart chart;
    // A line left over from an earlier chart must be gone after the build.
    chart.AddLineSeries(QStringLiteral("left over"), Qt::black);
    TClientDataSet v(QStringLiteral("cdsVeloqua"));
    // Rows out of order, and an id (9) that the reference table does not know.
    Fill(v, {Int("iConnectionTypeId"), Text("Column1"), Float("iVeloqua")},
         {{3, QStringLiteral("2006-05-17"), 300.0},
          {2, QStringLiteral("2006-05-18"), 220.0},
          {9, QStringLiteral("2006-05-17"), 900.0},
          {2, QStringLiteral("2006-05-17"), 200.0},
          {3, QStringLiteral("2006-05-16"), 310.0}});
    // true builds by connection type, and 10 divides every value: 300 gives 30 and 900 gives 90.
    BuildPeriodChart(chart, v, ref.types, ref.isps, true, 10.0);

    // Lines follow ascending id after "My connection": 2 DSL, 3 Cable, then the unknown 9 as
    // "(none)"; Dial-up has no rows and gets no line.
    QCOMPARE(Titles(chart), (QStringList{"My connection", "DSL", "Cable", "(none)"}));
    const QList<QLineSeries *> lines = chart.LineSeries();
    QCOMPARE(lines.at(1)->points(), (QList<QPointF>{{Ms("2006-05-17 00"), 20.0}, {Ms("2006-05-18 00"), 22.0}}));
    // Cable's rows are sorted by date, so the 16th comes before the 17th although it was given
    // last; a bare date sits at midnight.
    QCOMPARE(lines.at(2)->points(), (QList<QPointF>{{Ms("2006-05-16 00"), 31.0}, {Ms("2006-05-17 00"), 30.0}}));
    QCOMPARE(lines.at(3)->points(), (QList<QPointF>{{Ms("2006-05-17 00"), 90.0}}));
    for (QLineSeries *line : lines) {
        QVERIFY(line->isVisible());
        QVERIFY(!line->property("Tag").isValid()); // connection types carry no tag
        // Every line, "My connection" included, is attached to both axes.
        QCOMPARE(line->attachedAxes().size(), 2);
    }
    // Connection-type lines carry no tag, so even the known id 2 is not found.
    QVERIFY(!FindSeriesByTag(&chart, 2));
}

void TestChartBuilders::periodChartByIsp()
{
    Reference ref;
    TPeriodChart chart;
    TClientDataSet v(QStringLiteral("cdsVeloqua"));
    Fill(v, {Int("iISPId"), Text("Column1"), Float("iVeloqua")},
         {{40, QStringLiteral("2006-05-17 10"), 4.0},
          {10, QStringLiteral("2006-05-17 11"), 1.0},
          {30, QStringLiteral("2006-05-17 10"), 3.0},
          {77, QStringLiteral("2006-05-17 10"), 7.0}});
    // false builds by ISP, with lines in ascending id order 10, 30, 40, 77 and a divisor of 1.
    BuildPeriodChart(chart, v, ref.types, ref.isps, false, 1.0);
    // An ISP with an empty name keeps it: only an unknown id is "(none)".
    QCOMPARE(Titles(chart), (QStringList{"My connection", "AT&T", "", "Verizon", "(none)"}));
    const QList<QLineSeries *> lines = chart.LineSeries();
    // The Tag property holds the ISP id, an unknown id included.
    QCOMPARE(lines.at(1)->property("Tag").toInt(), 10);
    QCOMPARE(lines.at(4)->property("Tag").toInt(), 77);
    QCOMPARE(FindSeriesByTag(&chart, 40), static_cast<QAbstractSeries *>(lines.at(3)));
    QVERIFY(!FindSeriesByTag(&chart, 55));

    // A new build replaces the lines, and a hidden line comes back visible.
    lines.at(1)->setVisible(false);
    // Rebuilding from the same data must give the same five lines, not ten, and must make the
    // hidden line visible again.
    BuildPeriodChart(chart, v, ref.types, ref.isps, false, 1.0);
    QCOMPARE(chart.LineSeries().size(), 5);
    QVERIFY(FindSeriesByTag(&chart, 10)->isVisible());

    // An empty answer leaves "My connection" only.
    TClientDataSet empty(QStringLiteral("cdsVeloqua"));
    Fill(empty, {Int("iISPId"), Text("Column1"), Float("iVeloqua")}, {});
    BuildPeriodChart(chart, empty, ref.types, ref.isps, false, 1.0);
    QCOMPARE(Titles(chart), QStringList{"My connection"});
}

void TestChartBuilders::periodPaletteSkipsLastColour()
{
    Reference ref;
    TPeriodChart chart;
    const QList<QColor> &palette = SeriesPalette();
    // m is the palette's size.
    const int m = int(palette.size());
    TClientDataSet v(QStringLiteral("cdsVeloqua"));
    QList<QVariantList> rows;
    // Only ids 1 to 3 are known, so every further id becomes its own "(none)" line, giving m + 3
    // lines together with "My connection".
    for (int id = 1; id <= m + 2; ++id)
        rows.append({id, QStringLiteral("2006-05-17"), double(id)});
    Fill(v, {Int("iConnectionTypeId"), Text("Column1"), Float("iVeloqua")}, rows);
    BuildPeriodChart(chart, v, ref.types, ref.isps, true, 1.0);
    const QList<QLineSeries *> lines = chart.LineSeries();
    QCOMPARE(lines.size(), m + 3);
    // Series n (counting "My connection" as 0) takes palette entry n mod (m - 1).
    for (int n = 1; n < lines.size(); ++n) {
        // Cycling over m - 1 entries keeps the last entry unused: with 8 colours, series 7 takes
        // entry 0 and series 8 takes entry 1.
        QCOMPARE(chart.SeriesColor(lines.at(n)), palette.at(n % (m - 1)));
        QVERIFY(chart.SeriesColor(lines.at(n)) != palette.last());
    }
}

void TestChartBuilders::badDateKeepsWhatWasBuilt_data()
{
    QTest::addColumn<QString>("bad");
    // June has no 31st day.
    QTest::newRow("not a date") << "2006-06-31";
    QTest::newRow("hour 25") << "2006-05-18 25";
}

void TestChartBuilders::badDateKeepsWhatWasBuilt()
{
    QFETCH(QString, bad);
    Reference ref;
    TPeriodChart chart;
    TClientDataSet v(QStringLiteral("cdsVeloqua"));
    Fill(v, {Int("iConnectionTypeId"), Text("Column1"), Float("iVeloqua")},
         {{1, QStringLiteral("2006-05-17 01"), 1.0}, {2, QStringLiteral("2006-05-17 01"), 2.0}, {2, bad, 3.0},
          {3, QStringLiteral("2006-05-17 01"), 4.0}});
    // Lines are built in id order, and DSL's bad row throws partway through the build.
    QVERIFY_THROWS_EXCEPTION(EConvertError, BuildPeriodChart(chart, v, ref.types, ref.isps, true, 1.0));
    // Dial-up whole, DSL up to the bad row (its one good point sorts before it), Cable never begun.
    QCOMPARE(Titles(chart), (QStringList{"My connection", "Dial-up", "DSL"}));
    QCOMPARE(chart.LineSeries().at(2)->count(), 1);
    // The partial DSL line already has the flat look's 3-pixel pen.
    QCOMPARE(chart.LineSeries().at(2)->pen().width(), 3);

    TClientDataSet my(QStringLiteral("cdsMyVeloqua"));
    Fill(my, {Text("Column1"), Float("iVeloqua")}, {{QStringLiteral("2006-05-17 01"), 1.0}, {bad, 2.0}});
    // My connection behaves the same way: the good row stays and the bad one throws.
    QVERIFY_THROWS_EXCEPTION(EConvertError, BuildMyConnectionSeries(chart, my, 1.0));
    QCOMPARE(chart.Series1->count(), 1);
}

void TestChartBuilders::lineWidthsFollowTheLook()
{
    Reference ref;
    TPeriodChart chart;
    TClientDataSet v(QStringLiteral("cdsVeloqua"));
    Fill(v, {Int("iConnectionTypeId"), Text("Column1"), Float("iVeloqua")},
         {{1, QStringLiteral("2006-05-17"), 1.0}, {2, QStringLiteral("2006-05-17"), 2.0}});
    // Collects the pen width of every line in chart order.
    const auto widths = [&] {
        QList<int> out;
        for (QLineSeries *s : chart.LineSeries())
            out.append(s->pen().width());
        return out;
    };
    BuildPeriodChart(chart, v, ref.types, ref.isps, true, 1.0);
    // The flat look draws 3-pixel lines and shows no back-wall gradient.
    QCOMPARE(widths(), (QList<int>{3, 3, 3}));
    QVERIFY(!chart.BackWallGradientVisible());

    chart.SetView3D(true);
    // After the view turns to depth, UpdateChartLineWidths must bring the existing lines to 1
    // pixel and the back-wall gradient must show.
    UpdateChartLineWidths(chart);
    QCOMPARE(widths(), (QList<int>{1, 1, 1}));
    QVERIFY(chart.BackWallGradientVisible());
    // Lines built in depth are 1 pixel too, and drawn by the chart's own depth painting.
    BuildPeriodChart(chart, v, ref.types, ref.isps, true, 1.0);
    QCOMPARE(widths(), (QList<int>{1, 1, 1}));
    // The series' own drawing is hidden by opacity 0, and the top margin is larger than a fresh
    // chart's.
    QCOMPARE(chart.LineSeries().at(1)->opacity(), 0.0);
    QVERIFY(chart.margins().top() > TPeriodChart().margins().top());

    chart.SetView3D(false);
    UpdateChartLineWidths(chart);
    // Back in the flat look, widths return to 3 and the line built in depth shows again with
    // opacity 1.
    QCOMPARE(widths(), (QList<int>{3, 3, 3}));
    QCOMPARE(chart.LineSeries().at(1)->opacity(), 1.0);
}

void TestChartBuilders::currentChartByIsp()
{
    Reference ref;
    TCurrentChart chart;
    TClientDataSet current(QStringLiteral("cdsCurrent"));
    // With the divisor 1024, 4096 gives 4, 3072 gives 3 and 512 gives 0.5; id 99 is not in the ISP
    // table.
    Fill(current, {Int("iISPId"), Float("iVeloqua")}, {{40, 4096.0}, {10, 1024.0}, {30, 3072.0}, {99, 512.0}});
    QListWidget list;
    // The check list starts with every ISP checked.
    FillIspChecklist(list, ref.isps);

    // Before any standard run "My connection" is 0.
    BuildCurrentChart(chart, current, ref.isps, false, CheckMarks(list), 0.0, 1024.0);
    QStringList labels;
    QList<double> values;
    for (const TBar &bar : chart.Series2->Bars()) {
        labels.append(bar.label);
        values.append(bar.value);
    }
    // By id; an empty name and an unknown id are "(none)".
    QCOMPARE(labels, (QStringList{"My connection", "AT&T", "(none)", "Verizon", "(none)"}));
    QCOMPARE(values, (QList<double>{0.0, 1.0, 3.0, 4.0, 0.5}));
    // Each bar its own colour.
    for (int i = 1; i < chart.Series2->Count(); ++i)
        QVERIFY(chart.Series2->Bar(i).color != chart.Series2->Bar(i - 1).color);
    QVERIFY(!chart.legend()->isVisible());
    QVERIFY(!chart.AxisCategory->labelsVisible());
    QCOMPARE(chart.AxisValue->titleText(), QStringLiteral("Veloqua (KB/s)"));

    // Unchecked ISPs go; "(none)" is not an entry of the list and stays.
    list.item(0)->setCheckState(Qt::Unchecked); // AT&T
    list.item(3)->setCheckState(Qt::Unchecked); // Verizon
    // My connection's 2048 divided by 1024 gives the 2.0 checked below.
    BuildCurrentChart(chart, current, ref.isps, false, CheckMarks(list), 2048.0, 1024.0);
    labels.clear();
    for (const TBar &bar : chart.Series2->Bars())
        labels.append(bar.label);
    QCOMPARE(labels, (QStringList{"My connection", "(none)", "(none)"}));
    QCOMPARE(chart.Series2->Bar(0).value, 2.0);
}

void TestChartBuilders::currentChartByState()
{
    Reference ref;
    TClientDataSet states(QStringLiteral("cdsStates"));
    // The current rows hold NY, a blank code and MA; only the state table's codes become list
    // entries.
    Fill(states, {Text("Code", 2), Text("State")}, {{QStringLiteral("--"), QStringLiteral("Other")},
                                                    {QStringLiteral("MA"), QStringLiteral("Massachusetts")},
                                                    {QStringLiteral("NY"), QStringLiteral("New_York")}});
    TCurrentChart chart;
    TClientDataSet current(QStringLiteral("cdsCurrent"));
    Fill(current, {Text("vcState", 2), Float("iVeloqua")}, {{QStringLiteral("NY"), 3.0}, {QString(), 1.0}, {QStringLiteral("MA"), 2.0}});
    QListWidget list;
    FillStateChecklist(list, states);
    // Unchecking everything leaves the blank state: it is no entry of the list.
    SetAllChecked(list, false);
    // true builds by state; with everything unchecked, only "My connection" and the blank-coded
    // bar are left.
    BuildCurrentChart(chart, current, ref.isps, true, CheckMarks(list), 0.0, 1.0);
    QCOMPARE(chart.Series2->Count(), 2);
    QCOMPARE(chart.Series2->Bar(1).label, QStringLiteral(" "));
    // The mark is the label, a blank, then the value to two decimals: " " followed by " (1.00)".
    QCOMPARE(chart.Series2->MarkText(1), QStringLiteral("  (1.00)"));

    SetAllChecked(list, true);
    BuildCurrentChart(chart, current, ref.isps, true, CheckMarks(list), 0.0, 1.0);
    QStringList labels;
    for (const TBar &bar : chart.Series2->Bars())
        labels.append(bar.label);
    // With everything checked, bars follow the code order, the blank code first.
    QCOMPARE(labels, (QStringList{"My connection", " ", "MA", "NY"}));
}

void TestChartBuilders::currentChartClosedDoesNothing()
{
    Reference ref;
    TCurrentChart chart;
    chart.Series2->Add(5.0, QStringLiteral("kept"));
    TClientDataSet current(QStringLiteral("cdsCurrent"));
    current.SetFieldDefs({Int("iISPId"), Float("iVeloqua")});
    // The dataset has fields but was never created, so the build leaves the chart as it was.
    BuildCurrentChart(chart, current, ref.isps, false, {}, 100.0, 1.0);
    QCOMPARE(chart.Series2->Count(), 1);
    QCOMPARE(chart.Series2->Bar(0).label, QStringLiteral("kept"));
    // An empty answer leaves "My connection" alone.
    current.CreateDataSet();
    // Once created but empty, the build keeps only the My connection bar.
    BuildCurrentChart(chart, current, ref.isps, false, {}, 100.0, 1.0);
    QCOMPARE(chart.Series2->Count(), 1);
    QCOMPARE(chart.Series2->Bar(0).label, QStringLiteral("My connection"));
}

void TestChartBuilders::marksUseTheLocaleSeparators()
{
    TBarSeries bars;
    bars.Add(1234567.891, QStringLiteral("Comcast"));
    bars.Add(0.005, QStringLiteral("Slow"));
    // Marks group thousands and round to two decimals, so 0.005 becomes 0.01.
    QCOMPARE(bars.MarkText(0), QStringLiteral("Comcast (1,234,567.89)"));
    QCOMPARE(bars.MarkText(1), QStringLiteral("Slow (0.01)"));
    const QLocale saved;
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    const QString german = bars.MarkText(0);
    // The default locale is put back before the comparison, because a failing QCOMPARE returns at
    // once and would leave German in place for later tests.
    QLocale::setDefault(saved);
    QCOMPARE(german, QStringLiteral("Comcast (1.234.567,89)"));
}

void TestChartBuilders::checkLists()
{
    Reference ref;
    QListWidget list;
    int changes = 0;
    // The count stays 0 only if neither filling the list nor SetAllChecked emits itemChanged.
    connect(&list, &QListWidget::itemChanged, this, [&] { ++changes; });
    FillIspChecklist(list, ref.isps);
    // One entry per ISP, the empty name included, each holding its id under Qt::UserRole.
    QCOMPARE(list.count(), 4);
    QCOMPARE(list.item(1)->text(), QStringLiteral("Comcast"));
    QCOMPARE(list.item(1)->data(Qt::UserRole).toInt(), 20);
    for (int i = 0; i < list.count(); ++i)
        QCOMPARE(list.item(i)->checkState(), Qt::Checked);
    SetAllChecked(list, false);
    QCOMPARE(changes, 0); // the handlers run once, from whoever asked
    // The default true would show if AT&T were missing, so false proves the entry exists and is
    // unchecked.
    QVERIFY(!CheckMarks(list).value(QStringLiteral("AT&T"), true));
    // Two entries of one text: checked when either is.
    list.item(3)->setText(QStringLiteral("AT&T"));
    list.item(3)->setCheckState(Qt::Checked);
    // Item 3 now also reads AT&T and is checked, so the text counts as checked although item 0 is
    // not.
    QVERIFY(CheckMarks(list).value(QStringLiteral("AT&T")));
}

void TestChartBuilders::axisLabelsDistinct_data()
{
    QTest::addColumn<bool>("bars");
    QTest::addColumn<QList<double>>("values");
    for (const bool bars : {false, true}) {
        const char *chart = bars ? "current" : "period";
        // Each case runs once for the line chart's y axis and once for the bar chart's value axis.
        QTest::addRow("%s, below one", chart) << bars << QList<double>{0.2, 0.9};
        QTest::addRow("%s, one value of 1", chart) << bars << QList<double>{1.0};
        QTest::addRow("%s, thousandths", chart) << bars << QList<double>{0.0012, 0.0031};
        QTest::addRow("%s, hundreds of thousands", chart) << bars << QList<double>{120000.0, 480000.0};
    }
}

void TestChartBuilders::axisLabelsDistinct()
{
    QFETCH(bool, bars);
    QFETCH(QList<double>, values);
    TPeriodChart period;
    TCurrentChart current;
    if (bars) {
        QList<TBar> list;
        for (double v : values)
            list.append({QStringLiteral("x"), v, QColor()});
        // Bars are set directly, so no "My connection" bar is added.
        current.Series2->SetBars(list);
    } else {
        TClientDataSet my(QStringLiteral("cdsMyVeloqua"));
        QList<QVariantList> rows;
        for (qsizetype i = 0; i < values.size(); ++i)
            rows.append({QStringLiteral("2006-05-%1").arg(10 + i), values.at(i)});
        Fill(my, {Text("Column1"), Float("iVeloqua")}, rows);
        BuildMyConnectionSeries(period, my, 1.0);
    }
    const QValueAxis &axis = bars ? *current.AxisValue : *period.AxisY;
    const QStringList labels = AxisLabels(axis);
    QVERIFY2(labels.size() >= 2 && labels.size() <= 6, qPrintable(labels.join(u' ')));
    // No two labels may read the same, so the format needs enough decimals; with two decimals,
    // ticks of 0.001 and 0.002 would both read 0.00.
    QCOMPARE(QSet<QString>(labels.cbegin(), labels.cend()).size(), labels.size());
    // Each label is its tick's value, and the axis covers the data.
    for (int i = 0; i < labels.size(); ++i) {
        const double tick = axis.min() + (axis.max() - axis.min()) * i / (labels.size() - 1);
        // The tolerance is 1e-9 of the tick, but never less than 1e-9 absolute, so ticks near zero
        // are not held to zero error.
        QVERIFY2(std::abs(labels.at(i).toDouble() - tick) < 1e-9 * std::max(1.0, std::abs(tick)), qPrintable(labels.join(u' ')));
    }
    QVERIFY(axis.max() >= *std::max_element(values.cbegin(), values.cend()));
}

void TestChartBuilders::weakColoursLightenOnADarkScreen()
{
    TPeriodChart chart;
    const QList<QColor> &palette = SeriesPalette();
    // Adds one line for each palette entry from 1 on; the checks below expect index 0 to be My
    // connection in entry 0.
    for (qsizetype i = 1; i < palette.size(); ++i)
        chart.AddLineSeries(QString::number(i), palette.at(i));
    const QList<QLineSeries *> lines = chart.LineSeries();
    QPalette dark;
    // A dark window, text and base, so the plot area becomes a dark ground.
    dark.setColor(QPalette::Window, QColor(0x26, 0x2b, 0x33));
    dark.setColor(QPalette::WindowText, QColor(0xe4, 0xe8, 0xee));
    dark.setColor(QPalette::Base, QColor(0x1c, 0x20, 0x26));
    chart.SetColours(TChartColours::For(dark));
    const QColor ground = chart.Colours().plotArea;
    int lightened = 0;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QColor given = palette.at(i);
        const QColor shown = lines.at(i)->pen().color();
        // SeriesColor keeps the given colour even when the pen shows another one.
        QCOMPARE(chart.SeriesColor(lines.at(i)), given); // the rule's colour is kept
        // Every shown colour must reach a contrast of at least 3 against the ground.
        QVERIFY2(Contrast(shown, ground) >= 3.0, qPrintable(given.name()));
        if (shown == given)
            continue;
        // Only the weak ones change, lighter and in their own hue.
        ++lightened;
        QVERIFY2(Contrast(given, ground) < 3.0, qPrintable(given.name()));
        QVERIFY(shown.lightness() > given.lightness());
        // A changed colour is lighter and keeps its hue within 2 degrees.
        QVERIFY(std::abs(shown.hslHue() - given.hslHue()) <= 2);
    }
    QVERIFY(lightened >= 2); // the navy and the dark brown at least
    // On paper every colour is the rule's own; the screen's come back after it, and a light
    // screen shows the rule's colours too.
    QList<QColor> screen;
    for (QLineSeries *line : lines)
        screen.append(line->pen().color());
    {
        // While TPaperColours lives, the pens show the palette's own colours; its destruction puts
        // the screen colours back.
        TPaperColours paper(&chart);
        for (qsizetype i = 0; i < lines.size(); ++i)
            QCOMPARE(lines.at(i)->pen().color(), palette.at(i));
    }
    for (qsizetype i = 0; i < lines.size(); ++i)
        QCOMPARE(lines.at(i)->pen().color(), screen.at(i));
    // Paper colours show the palette as given.
    chart.SetColours(TChartColours::Paper());
    for (qsizetype i = 0; i < lines.size(); ++i)
        QCOMPARE(lines.at(i)->pen().color(), palette.at(i));
}

void TestChartBuilders::dayPointsInTimeOrder()
{
    // A day's answer writes its hours without a leading zero: as text "12" sorts before "8".
    Reference ref;
    TPeriodChart chart;
    TClientDataSet v(QStringLiteral("cdsVeloqua"));
    Fill(v, {Int("iConnectionTypeId"), Text("Column1"), Float("iVeloqua")},
         {{2, QStringLiteral("2026-12-12 8"), 80.0},
          {2, QStringLiteral("2026-12-12 12"), 120.0},
          {2, QStringLiteral("2026-12-12 16"), 160.0},
          {2, QStringLiteral("2026-12-12 9"), 90.0},
          {2, QStringLiteral("2026-12-12 23"), 230.0},
          {3, QStringLiteral("2026-12-12 20"), 20.0},
          {3, QStringLiteral("2026-12-12 0"), 0.0}});
    // Points are ordered by time, not by text, so hour 8 comes before hour 12.
    BuildPeriodChart(chart, v, ref.types, ref.isps, true, 1.0);
    QCOMPARE(chart.LineSeries().at(1)->points(),
             (QList<QPointF>{{Ms("2026-12-12 08"), 80.0}, {Ms("2026-12-12 09"), 90.0}, {Ms("2026-12-12 12"), 120.0},
                             {Ms("2026-12-12 16"), 160.0}, {Ms("2026-12-12 23"), 230.0}}));
    // The hour "0" reads as midnight.
    QCOMPARE(chart.LineSeries().at(2)->points(), (QList<QPointF>{{Ms("2026-12-12 00"), 0.0}, {Ms("2026-12-12 20"), 20.0}}));

    TClientDataSet my(QStringLiteral("cdsMyVeloqua"));
    Fill(my, {Text("Column1"), Float("iVeloqua")},
         {{QStringLiteral("2026-12-12 10"), 10.0}, {QStringLiteral("2026-12-12 8"), 8.0}, {QStringLiteral("2026-12-12 14"), 14.0}});
    // My connection's points are sorted by time as well.
    BuildMyConnectionSeries(chart, my, 1.0);
    QCOMPARE(chart.Series1->points(),
             (QList<QPointF>{{Ms("2026-12-12 08"), 8.0}, {Ms("2026-12-12 10"), 10.0}, {Ms("2026-12-12 14"), 14.0}}));
}

void TestChartBuilders::valueAxisNamesTheUnit()
{
    // The unit the figures were divided into, for every unit; an unknown divisor names none.
    const QList<std::pair<double, QString>> units{{1024.0, "Veloqua (KB/s)"}, {128.0, "Veloqua (Kbps)"},
                                                  {1048576.0, "Veloqua (MB/s)"}, {131072.0, "Veloqua (Mbps)"},
                                                  {3.0, "Veloqua"}};
    Reference ref;
    // Each divisor builds both charts from one row and expects the same title: 1024 bytes for
    // KB/s, 128 bytes (1024 bits) for Kbps, 1024 times those for MB/s and Mbps; 3 matches none and
    // gives the bare name.
    for (const auto &[divisor, title] : units) {
        TPeriodChart period;
        TClientDataSet v(QStringLiteral("cdsVeloqua"));
        Fill(v, {Int("iConnectionTypeId"), Text("Column1"), Float("iVeloqua")}, {{1, QStringLiteral("2026-12-12"), 1.0}});
        BuildPeriodChart(period, v, ref.types, ref.isps, true, divisor);
        QCOMPARE(period.AxisY->titleText(), title);
        TCurrentChart current;
        TClientDataSet c(QStringLiteral("cdsCurrent"));
        Fill(c, {Int("iISPId"), Float("iVeloqua")}, {{10, 1.0}});
        BuildCurrentChart(current, c, ref.isps, false, {}, 0.0, divisor);
        QCOMPARE(current.AxisValue->titleText(), title);
    }
}

void TestChartBuilders::dateTicksOnWholeHoursAndDays_data()
{
    QTest::addColumn<QStringList>("times"); // "yyyy-MM-dd hh:mm" in local time
    QTest::addColumn<bool>("hours");        // ticks on whole hours, else on midnights
    // Spans of up to about two days expect ticks on whole hours; a week or more expects ticks on
    // midnights.
    QTest::newRow("day, 08 to 23") << QStringList{"2026-12-12 08:00", "2026-12-12 23:00"} << true;
    QTest::newRow("day, 10:00 to 21:00") << QStringList{"2026-12-12 10:00", "2026-12-12 21:00"} << true;
    QTest::newRow("day, odd minutes") << QStringList{"2026-12-12 10:17", "2026-12-13 07:41"} << true;
    QTest::newRow("one point") << QStringList{"2026-12-12 13:00"} << true;
    QTest::newRow("two days") << QStringList{"2026-12-11 05:00", "2026-12-13 04:00"} << true;
    QTest::newRow("week") << QStringList{"2026-12-06 00:00", "2026-12-12 00:00", "2026-12-13 00:00"} << false;
    QTest::newRow("week of eight days") << QStringList{"2026-12-05 00:00", "2026-12-13 00:00"} << false;
    QTest::newRow("month") << QStringList{"2026-11-14 00:00", "2026-12-12 00:00"} << false;
    QTest::newRow("month of 31 days") << QStringList{"2026-11-12 00:00", "2026-12-13 00:00"} << false;
    QTest::newRow("a year") << QStringList{"2025-12-13 00:00", "2026-12-13 00:00"} << false;
}

void TestChartBuilders::dateTicksOnWholeHoursAndDays()
{
    QFETCH(QStringList, times);
    QFETCH(bool, hours);
    // A zone half an hour off whole UTC hours: a tick on a whole UTC hour is not one here.
    const QByteArray zone = qgetenv("TZ");
    qputenv("TZ", "Asia/Kolkata");
    // tzset makes the C library read TZ again.
    tzset();
    // The guard puts back the former TZ, or unsets it when there was none, whenever the test
    // leaves, failures included.
    const auto restore = qScopeGuard([&] {
        if (zone.isNull())
            qunsetenv("TZ");
        else
            qputenv("TZ", zone);
        tzset();
    });
    // Plus 5:30 is 19800 seconds; checking it here makes the test fail early if the zone does not
    // load.
    QCOMPARE(QDateTime(QDate(2026, 12, 12), QTime(0, 0)).offsetFromUtc(), 19800);

    TPeriodChart chart;
    QList<QPointF> points;
    for (const QString &t : times)
        points.append({double(QDateTime::fromString(t, QStringLiteral("yyyy-MM-dd hh:mm")).toMSecsSinceEpoch()), 1.0});
    chart.Series1->replace(points);
    // UpdateRanges derives the x axis range and ticks from Series1's points.
    chart.UpdateRanges();

    const int n = chart.AxisX->tickCount();
    QVERIFY2(n >= 3 && n <= 7, qPrintable(QString::number(n)));
    const qint64 lo = chart.AxisX->min().toMSecsSinceEpoch();
    const qint64 hi = chart.AxisX->max().toMSecsSinceEpoch();
    QVERIFY(lo <= qint64(points.first().x()) && hi >= qint64(points.last().x()));
    // A span that divides evenly by n - 1 puts every tick on a whole millisecond, so the integer
    // step used below is exact.
    QCOMPARE((hi - lo) % (n - 1), 0); // no tick between two milliseconds
    for (int i = 0; i < n; ++i) {
        const QDateTime tick = QDateTime::fromMSecsSinceEpoch(lo + (hi - lo) / (n - 1) * i);
        const QTime time = tick.time();
        // A tick on 10:00 UTC reads 15:30 here and fails the minute check; when hours is false the
        // hour must also be 0.
        QVERIFY2(time.minute() == 0 && time.second() == 0 && time.msec() == 0 && (hours || time.hour() == 0),
                 qPrintable(tick.toString(Qt::ISODateWithMs)));
    }
    // Hours read as hours, days as days.
    QCOMPARE(chart.AxisX->format().contains(QStringLiteral("hh:mm")), hours);
}

QTEST_MAIN(TestChartBuilders)
#include "tst_chartbuilders.moc"
