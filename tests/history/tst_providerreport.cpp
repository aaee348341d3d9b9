// The report for the provider: the contracted speed read from the profile's text, percentiles,
// the figures of a period computed from stored runs and checked against values worked out by
// hand, the XHTML document (valid for xmllint) and, with printing, the page read back from PDF.
#include "HistoryStore.h"
#include "ProviderFigures.h"
#include "ProviderReport.h"
#include "XhtmlDocument.h"

#ifdef VQ_WITH_PRINTING
#include "ProviderReportPrinter.h"
#include "ScriptedPrompts.h"

#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPrinter>
#endif

#include <QFile>
#include <QSet>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

using namespace vq;
using namespace vq::history;
using namespace vq::reports;

namespace {

// The end of every report period, 16:00 at one hour ahead of UTC; thirty days back is 12 November
// at 16:00, so a run forty days back falls outside the period.
const QDateTime kNow(QDate(2026, 12, 12), QTime(16, 0), Qt::OffsetFromUTC, 3600);

// A moment in December 2026 whose clock runs offsetHours ahead of UTC; the default of one hour
// matches kNow.
QDateTime At(int day, int hour, int minute, int offsetHours = 1)
{
    return QDateTime(QDate(2026, 12, day), QTime(hour, minute), Qt::OffsetFromUTC, offsetHours * 3600);
}

// A completed, checked run of thirty seconds; the speed is given in Mbit/s and stored as bytes per
// second, so 16 becomes 16e6 / 8 = 2,000,000, which the report turns back into 16e6 bits.
THistoryRun Run(const QDateTime &started, double megabits, const QString &profile = QStringLiteral("Home"))
{
    THistoryRun run;
    run.started = started;
    run.finished = started.addSecs(30);
    run.profile = profile;
    run.completed = true;
    run.bytesPerSecond = megabits * 1e6 / 8;
    run.check.checked = true;
    return run;
}

// Returns the program's standard output; after sixty seconds without finishing, or on a non-zero
// exit, it returns a text naming the program and its error output instead.
QString RunTool(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(60000) || process.exitCode() != 0)
        return QStringLiteral("%1 failed: %2").arg(program, QString::fromLocal8Bit(process.readAllStandardError()));
    return QString::fromUtf8(process.readAllStandardOutput());
}

// Empty when xmllint finds the document valid XHTML 1.0 Strict (the local catalogue, no network).
QString Validate(const QByteArray &document)
{
    // The directory and the file in it are removed when this function returns, after xmllint has
    // finished with them.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("report.html"));
    QFile file(path);
    // A short write counts as a failure, so xmllint never checks half a document.
    if (!file.open(QIODevice::WriteOnly) || file.write(document) != document.size())
        return QStringLiteral("cannot write");
    file.close();
    QProcess xmllint;
    // --valid checks the document against the DTD its DOCTYPE names, --nonet forbids fetching that
    // DTD over the network, and --noout keeps the parsed document off the output so only errors
    // are printed.
    xmllint.start(QStringLiteral("xmllint"), {QStringLiteral("--valid"), QStringLiteral("--nonet"), QStringLiteral("--noout"), path});
    if (!xmllint.waitForFinished(30000))
        return QStringLiteral("xmllint did not run");
    return xmllint.exitCode() == 0 ? QString() : QString::fromLocal8Bit(xmllint.readAllStandardError());
}

// The report of the stored runs below, for 30 days back from kNow and the profile "Home".
//   counted, in Mbit/s: 4 6 8 9 10 12 13 14 15 16
//   median: rank 4.5 of 0..9, halfway from 10 to 12 = 11; 10th percentile: rank 0.9, 4 + 0.9 * 2 = 5.8
//   contract 16 Mbit/s: below 8 are 4 and 6 (2); below 12.8 are 4 6 8 9 10 12 (6)
//   hours: 20h 4 and 6 (median 5), 21h 8 and 9 (8.5), 10h 10 12 13 14 (12.5), 01h 15 (a run whose
//   clock was two hours ahead of UTC: 01:30 local), 03h 16
//   left out: one disturbed, one stopped; not in the period or of another profile: not counted at all
ProviderReport StoredReport(THistoryStore &store)
{
    // The 15 Mbit/s run is stamped 01:30 at two hours ahead of UTC, which would be 00:30 at kNow's
    // offset; the test expects it in hour 1, so runs are grouped by the hour of their own stamp.
    QList<THistoryRun> runs{Run(At(10, 20, 15), 4), Run(At(11, 20, 45), 6), Run(At(10, 21, 10), 8),
                            Run(At(11, 21, 50), 9), Run(At(3, 10, 0), 10), Run(At(4, 10, 0), 12),
                            Run(At(5, 10, 0), 13), Run(At(6, 10, 0), 14), Run(At(2, 1, 30, 2), 15),
                            Run(At(5, 3, 0), 16)};
    // Both of these lie inside the period and belong to "Home", so they are counted as left out
    // instead of dropped; counted, their 1 and 2 Mbit/s would lower the median and the percentile.
    THistoryRun disturbed = Run(At(9, 20, 0), 1);
    disturbed.check.disturbed = true;
    THistoryRun stopped = Run(At(9, 21, 0), 2);
    stopped.completed = false;
    // The run forty days back is earlier than query.since, and the "Office" run is filtered out by
    // profile, so neither shows up even among those left out.
    runs << disturbed << stopped << Run(kNow.addDays(-40), 0.1) << Run(At(8, 12, 0), 100, QStringLiteral("Office"));
    // A failed Add only logs a warning; it then shows up as wrong counts in the checks that
    // follow.
    for (const THistoryRun &run : runs)
        if (store.Add(run) < 0)
            qWarning() << store.ErrorString();
    THistoryQuery query;
    query.since = kNow.addDays(-30);
    query.profile = QStringLiteral("Home");
    query.withSites = false;
    // "16 Mbps" is the profile's contract text; ContractedBitsPerSecond reads it as 16e6, which
    // sets the 8 and 12.8 Mbit/s thresholds used below.
    return BuildProviderReport(store.Runs(query), query.since, kNow, QStringLiteral("Home"), QStringLiteral("16 Mbps"));
}

} // namespace

// Each private slot is a test; a slot ending in _data supplies the rows for the slot of the same
// name without that ending.
class TestProviderReport : public QObject
{
    Q_OBJECT

private slots:
    void contractedSpeed_data();
    void contractedSpeed();
    void percentile_data();
    void percentile();
    void figuresOfStoredRuns();
    void document();
    void documentWithoutRunsOrContract();
#ifdef VQ_WITH_PRINTING
    void printedPage();
#endif
};

void TestProviderReport::contractedSpeed_data()
{
    QTest::addColumn<QString>("text");
    // value_or(0) in contractedSpeed maps "no value" to 0, so the zero and negative rows expect
    // the same result as text that gives no speed.
    QTest::addColumn<double>("bits"); // 0: none
    QTest::newRow("megabits") << "16 Mbps" << 16e6;
    QTest::newRow("kilobits") << "512 Kbps" << 512e3;
    QTest::newRow("fraction") << "1.5 Mbps" << 1.5e6;
    QTest::newRow("decimal comma") << "1,5 Mbps" << 1.5e6;
    QTest::newRow("no blank") << "10Mbps" << 1e7;
    QTest::newRow("gigabits") << "1 Gbps" << 1e9;
    QTest::newRow("other spelling") << "100 mbit/s" << 1e8;
    QTest::newRow("no unit") << "512" << 0.0;
    QTest::newRow("unit alone") << " Kbps" << 0.0;
    QTest::newRow("zero") << "0 Mbps" << 0.0;
    QTest::newRow("negative") << "-5 Mbps" << 0.0;
    QTest::newRow("empty") << "" << 0.0;
    QTest::newRow("words") << "fast enough" << 0.0;
}

void TestProviderReport::contractedSpeed()
{
    QFETCH(QString, text);
    QFETCH(double, bits);
    QCOMPARE(ContractedBitsPerSecond(text).value_or(0), bits);
}

void TestProviderReport::percentile_data()
{
    QTest::addColumn<QList<double>>("values");
    QTest::addColumn<double>("p");
    QTest::addColumn<double>("expected");
    // An empty list gives 0; the other rows interpolate at rank p * (n - 1), for example for
    // "tenth of four" rank 0.3 lies between 10 and 20, so 10 + 0.3 * 10 = 13.
    QTest::newRow("none") << QList<double>{} << 0.5 << 0.0;
    QTest::newRow("one") << QList<double>{7} << 0.1 << 7.0;
    QTest::newRow("median of two") << QList<double>{1, 2} << 0.5 << 1.5;
    QTest::newRow("median of three") << QList<double>{1, 2, 10} << 0.5 << 2.0;
    QTest::newRow("tenth of eleven") << QList<double>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10} << 0.1 << 1.0;
    QTest::newRow("tenth of four") << QList<double>{10, 20, 30, 40} << 0.1 << 13.0;
    QTest::newRow("top") << QList<double>{1, 2, 3} << 1.0 << 3.0;
}

void TestProviderReport::percentile()
{
    QFETCH(QList<double>, values);
    QFETCH(double, p);
    QFETCH(double, expected);
    QCOMPARE(Percentile(values, p), expected);
}

void TestProviderReport::figuresOfStoredRuns()
{
    QTemporaryDir dir;
    THistoryStore store(THistoryStore::FileIn(dir.path()));
    QVERIFY(store.Open());
    const ProviderReport r = StoredReport(store);
    // Only the ten counted runs; the disturbed and stopped runs are reported separately, and the
    // runs outside the period or of "Office" appear nowhere.
    QCOMPARE(r.runs, 10);
    QCOMPARE(r.disturbedLeftOut, 1);
    QCOMPARE(r.stoppedLeftOut, 1);
    QCOMPARE(r.contractedBitsPerSecond, 16e6);
    QCOMPARE(r.medianBitsPerSecond, 11e6);
    // 4 + 0.9 * 2 need not come out as exactly 5.8 in floating point, so this figure is compared
    // with tolerance.
    QVERIFY(qFuzzyCompare(r.tenthPercentileBitsPerSecond, 5.8e6));
    QCOMPARE(r.belowHalf, 2);
    QCOMPARE(r.belowFourFifths, 6);
    QCOMPARE(r.hours.size(), 24);
    QList<int> runsByHour;
    for (const ProviderHour &hour : r.hours)
        runsByHour.append(hour.runs);
    // One entry per hour of the day, indexed by hour; entries 1 and 3 each hold a single run, so
    // their medians at 266 and 267 are those runs' speeds.
    QCOMPARE(runsByHour, (QList<int>{0, 1, 0, 1, 0, 0, 0, 0, 0, 0, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 2, 0, 0}));
    QCOMPARE(r.hours.at(1).medianBitsPerSecond, 15e6);
    QCOMPARE(r.hours.at(3).medianBitsPerSecond, 16e6);
    QCOMPARE(r.hours.at(10).medianBitsPerSecond, 12.5e6);
    QCOMPARE(r.hours.at(20).medianBitsPerSecond, 5e6);
    QCOMPARE(r.hours.at(21).medianBitsPerSecond, 8.5e6);
}

void TestProviderReport::document()
{
    QTemporaryDir dir;
    THistoryStore store(THistoryStore::FileIn(dir.path()));
    QVERIFY(store.Open());
    ProviderReport r = StoredReport(store);
    // Ampersand, angle brackets and non-ASCII letters test the escaping; the expected text shows
    // them as &amp;, &lt;, &gt; and &#233;, which keeps the document ASCII so fromLatin1 at 283
    // reads it intact.
    r.profile = QStringLiteral("Home & <garden> \u00e9t\u00e9");
    const QByteArray doc = ProviderReportDocument(r, QStringLiteral("12/12/26 4:00 PM"));
    const QString problems = Validate(doc);
    QVERIFY2(problems.isEmpty(), qPrintable(problems));
    const QString text = QString::fromLatin1(doc);
    for (const char *expected :
         {"<th>Runs counted:</th><td>10</td>", "<th>Median speed:</th><td>11.00 Mbit/s</td>",
          "<th>10th percentile:</th><td>5.80 Mbit/s</td>", "<th>Contracted speed:</th><td>16.00 Mbit/s</td>",
          "<th>Below 50 % of the contracted speed:</th><td>2 of 10 (20.0 %)</td>",
          "<th>Below 80 % of the contracted speed:</th><td>6 of 10 (60.0 %)</td>",
          "<th>Left out, computer busy:</th><td>1</td>", "<th>Left out, stopped:</th><td>1</td>",
          "<th>Profile:</th><td>Home &amp; &lt;garden&gt; &#233;t&#233;</td>",
          // Scale 0 to 20 Mbit/s over 200 pixels; the colours say how each hour compares with the contract.
          R"(<div class="bar" style="height:150px" title="15.00 Mbit/s">)",
          R"(<div class="bar low" style="height:125px" title="12.50 Mbit/s">)",
          R"(<div class="bar poor" style="height:50px" title="5.00 Mbit/s">)",
          "<tr><td>21:00</td><td>2</td><td>8.50 Mbit/s</td></tr>"})
        QVERIFY2(text.contains(QLatin1String(expected)), expected);
    // Five bars, one for each hour with runs (1, 3, 10, 20 and 21); hours without runs get no bar.
    QCOMPARE(text.count(QLatin1String("<div class=\"bar")), 5);
}

void TestProviderReport::documentWithoutRunsOrContract()
{
    // " Kbps" gives no contracted speed, and with no runs neither the median nor the shares below
    // the contract can be computed, so those rows must be absent.
    const ProviderReport r = BuildProviderReport({}, kNow.addDays(-30), kNow, QStringLiteral("Home"), QStringLiteral(" Kbps"));
    const QByteArray doc = ProviderReportDocument(r, QStringLiteral("stamp"));
    const QString problems = Validate(doc);
    QVERIFY2(problems.isEmpty(), qPrintable(problems));
    QVERIFY(doc.contains("<th>Contracted speed:</th><td>not known (the profile gives none)</td>"));
    QVERIFY(doc.contains("<th>Runs counted:</th><td>0</td>"));
    QVERIFY(!doc.contains("<th>Median speed:"));
    QVERIFY(!doc.contains("Below 50"));
}

#ifdef VQ_WITH_PRINTING
void TestProviderReport::printedPage()
{
    QTemporaryDir dir;
    THistoryStore store(THistoryStore::FileIn(dir.path()));
    QVERIFY(store.Open());
    const ProviderReport r = StoredReport(store);
    PrintContext c;
    c.today = kNow.date();
    // The C locale fixes the date text, "12 Dec 2026", and the number formats the page is searched
    // for.
    c.locale = QLocale::c();

    test::ScriptedPrompts prompts;
    QPrinter cancelled;
    prompts.answerPrint(false);
    // When the print prompt is declined, PrintProviderReport returns false.
    QVERIFY(!PrintProviderReport(prompts, cancelled, r, c));

    const QString pdf = dir.filePath(QStringLiteral("report.pdf"));
    QPrinter printer(QPrinter::HighResolution);
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(pdf);
    prompts.answerPrint(true);
    QVERIFY(PrintProviderReport(prompts, printer, r, c));
    QCOMPARE(printer.docName(), QStringLiteral("Veloqua - Connection report"));
    // Setting VQ_REPORTS_KEEP to a directory keeps a copy of the PDF there for inspection.
    if (const QByteArray keep = qgetenv("VQ_REPORTS_KEEP"); !keep.isEmpty())
        QFile::copy(pdf, QString::fromLocal8Bit(keep) + QStringLiteral("/connection-report.pdf"));
    // -layout keeps the columns of the page in place, and "-" sends the text to standard output,
    // which RunTool returns.
    const QString text = RunTool(QStringLiteral("pdftotext"), {QStringLiteral("-layout"), pdf, QStringLiteral("-")});
    for (const char *expected : {"Connection report", "Date: 12 Dec 2026", "11.00 Mbit/s", "5.80 Mbit/s", "6 of 10 (60.0 %)",
                                 "Speed by time of day", "21:00", "contract", "20.00 Mbit/s"})
        QVERIFY2(text.contains(QLatin1String(expected)), qPrintable(QString::fromLatin1(expected) + u'\n' + text));
    // The whole report must fit on a single page.
    QVERIFY(RunTool(QStringLiteral("pdfinfo"), {pdf}).contains(QRegularExpression(QStringLiteral("Pages:\\s+1\\b"))));

    // The chart on an image: the poor evening hour is red, a good hour blue, an hour without
    // runs has no bar at all.
    QImage image(960, 400, QImage::Format_RGB32);
    // A black background means any chart colour found below was drawn by the chart.
    image.fill(Qt::black);
    QPainter painter(&image);
    DrawProviderChart(painter, r, QRectF(0, 0, 960, 400), QLocale::c());
    const QFontMetricsF fm(painter.fontMetrics());
    painter.end();
    // The test expects the plot to start after the widest axis label plus one and a half average
    // character widths; if the chart's margins change, these offsets have to change with them.
    const double left = fm.horizontalAdvance(QStringLiteral("20.00 Mbit/s")) + 1.5 * fm.averageCharWidth();
    // The names of the contract's lines take their room right of the plot.
    const double names = fm.horizontalAdvance(QStringLiteral("contract")) + fm.averageCharWidth();
    // The plot's width is split into 24 equal slots, one per hour, after the left margin, the room
    // for the line names and a gap of one average character on the right.
    const double slot = (960 - fm.averageCharWidth() - names - left) / 24;
    // Collects every colour in the pixel column at left + hour * slot; passing 20.5 samples the
    // middle of the slot for hour 20.
    auto coloursAt = [&](double hour) {
        QSet<QRgb> colours;
        for (int y = 0; y < image.height(); ++y)
            colours.insert(image.pixel(int(left + hour * slot), y));
        return colours;
    };
    // Hour 20 (5 Mbit/s, below half of 16) should be red, hour 21 (8.5 Mbit/s, below 12.8) orange,
    // and hour 1 (15 Mbit/s) blue.
    const QRgb red = qRgb(0xc0, 0x39, 0x2b), blue = qRgb(0x1c, 0x5d, 0x79), orange = qRgb(0xe6, 0x9f, 0x00);
    QVERIFY(coloursAt(20.5).contains(red));
    QVERIFY(coloursAt(21.5).contains(orange));
    QVERIFY(coloursAt(1.5).contains(blue));
    // Hour 5 has no stored runs, so its column must show none of the bar colours.
    const QSet<QRgb> empty = coloursAt(5.5);
    QVERIFY(!empty.contains(red) && !empty.contains(blue) && !empty.contains(orange));
}
#endif

#ifdef VQ_WITH_PRINTING
// Printing and painting text need a full GUI application; without printing the tests run without
// one.
QTEST_MAIN(TestProviderReport)
#else
QTEST_GUILESS_MAIN(TestProviderReport)
#endif
#include "tst_providerreport.moc"
