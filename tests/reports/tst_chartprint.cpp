// The comparison charts on paper: printed to PDF at the printer's resolution and read back with
// pdftotext, every text keeps the size it has on screen relative to the chart.
#include "ComparisonChart.h"
#include "PageReports.h"
#include "ReportPrinter.h"
#include "ScriptedPrompts.h"

#include <QChartView>
#include <QDateTimeAxis>
#include <QLineSeries>
#include <QPrinter>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QValueAxis>

using namespace vq;

namespace {

struct Word {
    QString text;
    QRectF box; // points, from the page's top-left corner
};

// The words of a PDF's first page with their boxes.
QList<Word> PdfWords(const QString &pdf, QSizeF *page)
{
    QProcess process;
    process.start(QStringLiteral("pdftotext"), {QStringLiteral("-bbox"), pdf, QStringLiteral("-")});
    if (!process.waitForFinished(60000))
        return {};
    const QString html = QString::fromUtf8(process.readAllStandardOutput());
    const QRegularExpression pageSize(QStringLiteral("<page width=\"([0-9.]+)\" height=\"([0-9.]+)\""));
    if (const auto m = pageSize.match(html); m.hasMatch() && page)
        *page = QSizeF(m.captured(1).toDouble(), m.captured(2).toDouble());
    const QRegularExpression word(QStringLiteral(
        "<word xMin=\"([0-9.]+)\" yMin=\"([0-9.]+)\" xMax=\"([0-9.]+)\" yMax=\"([0-9.]+)\">([^<]*)</word>"));
    QList<Word> words;
    for (auto it = word.globalMatch(html); it.hasNext();) {
        const auto m = it.next();
        words.append({m.captured(5), QRectF(QPointF(m.captured(1).toDouble(), m.captured(2).toDouble()),
                                            QPointF(m.captured(3).toDouble(), m.captured(4).toDouble()))});
    }
    return words;
}

} // namespace

class TestChartPrint : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void printedTextsKeepTheirSize_data();
    void printedTextsKeepTheirSize();
};

void TestChartPrint::printedTextsKeepTheirSize_data()
{
    QTest::addColumn<bool>("bars");
    QTest::addColumn<bool>("depth");
    QTest::newRow("current, flat") << true << false;
    QTest::newRow("current, depth") << true << true;
    QTest::newRow("period, flat") << false << false;
}

void TestChartPrint::printedTextsKeepTheirSize()
{
    QFETCH(bool, bars);
    QFETCH(bool, depth);
    TComparisonChart *chart = nullptr;
    if (bars) {
        auto *current = new TCurrentChart;
        current->Series2->SetBars({{QStringLiteral("My connection"), 1234.5, QColor()},
                                   {QStringLiteral("Comcast"), 2345.25, QColor()},
                                   {QStringLiteral("Verizon"), 345.0, QColor()}});
        chart = current;
    } else {
        auto *period = new TPeriodChart;
        const qint64 t0 = QDateTime(QDate(2026, 12, 12), QTime(8, 0)).toMSecsSinceEpoch();
        period->Series1->replace({{double(t0), 120.0}, {double(t0 + 4 * 3600000), 180.0}, {double(t0 + 8 * 3600000), 150.0}});
        period->UpdateRanges();
        chart = period;
    }
    chart->SetView3D(depth);
    QChartView view(chart);
    view.resize(640, 420);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));

    QTemporaryDir dir;
    const QString pdf = dir.filePath(QStringLiteral("chart.pdf"));
    QPrinter printer(QPrinter::HighResolution);
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(pdf);
    test::ScriptedPrompts prompts;
    prompts.answerPrint(true);
    const reports::ChartPage page = ChartPageOf(QStringLiteral("Chart2"), &view, chart->PrintMargins());
    QVERIFY(reports::PrintChart(prompts, printer, page.name, page.picture, page.margins));
    // Kept for a look when asked: VQ_REPORTS_KEEP=<folder>.
    if (const QByteArray keep = qgetenv("VQ_REPORTS_KEEP"); !keep.isEmpty())
        QFile::copy(pdf, QString::fromLocal8Bit(keep) + QStringLiteral("/chart-%1.pdf").arg(QTest::currentDataTag()).replace(u' ', u'-').remove(u','));

    QSizeF paper;
    const QList<Word> words = PdfWords(pdf, &paper);
    QVERIFY2(!words.isEmpty(), "pdftotext read no words");
    // The chart fills 70 % of the printable width; its texts grow in the same proportion as
    // the chart, so a line of the labels' font stays within a few times the screen's height.
    const double scale = 0.7 * paper.width() * 0.9 / view.width(); // the printable width is a little under the paper's
    const double screenHeight = QFontMetricsF(chart->axes().constFirst()->labelsFont()).height();
    for (const Word &w : words) {
        // A word set upright (the value axis's title) has its line across.
        const double line = std::min(w.box.width(), w.box.height());
        QVERIFY2(line <= 2.5 * screenHeight * scale && line >= 0.3 * screenHeight * scale,
                 qPrintable(QStringLiteral("\"%1\" is %2 pt high, the labels' line %3 pt")
                                .arg(w.text)
                                .arg(line)
                                .arg(screenHeight * scale)));
    }
    const QStringList expected = bars ? QStringList{"Comcast", "(2,345.25)", "Verizon", "(345.00)", "Veloqua"}
                                      : QStringList{"Veloqua", "08:00", "12:00"};
    for (const QString &text : expected) {
        const auto found = std::find_if(words.begin(), words.end(), [&](const Word &w) { return w.text == text; });
        QVERIFY2(found != words.end(), qPrintable(text));
        QVERIFY(QRectF(QPointF(0, 0), paper).contains(found->box));
    }
    // The screen keeps its own fonts.
    QCOMPARE(chart->axes().constFirst()->labelsFont().pixelSize(), -1);
}

QTEST_MAIN(TestChartPrint)
#include "tst_chartprint.moc"
