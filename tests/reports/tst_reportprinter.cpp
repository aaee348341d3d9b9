// The printed layouts: the page geometry, the lists with their page breaks and totals, the
// system information, on a device that records what is drawn; and real print jobs into PDF
// files that pdftotext reads back.
#include "Error.h"
#include "RecordingPaintDevice.h"
#include "ReportPages.h"
#include "ReportPrinter.h"
#include "XhtmlDocument.h"
#include "ScriptedPrompts.h"

#include <QFontMetrics>
#include <QGuiApplication>
#include <QPainter>
#include <QPrinter>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

using namespace vq;
using namespace vq::reports;

namespace {

// A fixed day so the header's date line can be predicted; Context and DateLine both use it.
const QDate kToday(2026, 12, 12);

// Builds a print context bound to the recording device: newPage captures the device by reference,
// so each page break the layout asks for becomes a new recorded page, and the context must not
// outlive the device. The C locale makes numbers and dates format alike on every machine.
PrintContext Context(RecordingPaintDevice &device)
{
    PrintContext c;
    c.newPage = [&device] { device.newPage(); };
    c.today = kToday;
    c.locale = QLocale::c();
    return c;
}

// The header text expected on page n, counted from 1: "Date: ", the C-locale short form of kToday,
// " Page: " and n.
QString DateLine(int page)
{
    return QStringLiteral("Date: ") + QLocale::c().toString(kToday, QLocale::ShortFormat) + QStringLiteral(" Page: ")
           + QString::number(page);
}

// A four-column list with on-screen widths 200, 70, 70 and 74; row i has a site text numbered i
// and bytes 1000 + i, so each row's cells can be found by text. With totals false the totals block
// is left out, as for the ping list.
ListReport TestList(int rows, bool totals = true)
{
    ListReport report;
    report.title = QStringLiteral("Standard tests");
    report.columns = {{QStringLiteral("Site"), 200}, {QStringLiteral("Bytes"), 70}, {QStringLiteral("Time (s)"), 70},
                      {QStringLiteral("Speed"), 74}};
    for (int i = 0; i < rows; ++i)
        report.rows.append({QStringLiteral("http://site%1.example/").arg(i), QString::number(1000 + i),
                            QStringLiteral("0.50"), QStringLiteral("2.00 KB/s")});
    if (totals)
        report.totals = {{QStringLiteral("Total bytes downloaded:"), QStringLiteral("12,345 Bytes")},
                         {QStringLiteral("Total time:"), QStringLiteral("1.50 s")},
                         {QStringLiteral("Veloqua:"), QStringLiteral("8.04 KB/s")},
                         {QStringLiteral("Last test:"), QStringLiteral("12/12/2026 16:00:00")}};
    return report;
}

// Collects the text records equal to text, on one page counted from 0 or, with the default -1, on
// any page.
QList<PaintRecord> Texts(const RecordingPaintDevice &device, const QString &text, int page = -1)
{
    QList<PaintRecord> found;
    for (const PaintRecord &r : device.records())
        if (r.kind == PaintRecord::Text && r.text == text && (page < 0 || r.page == page))
            found.append(r);
    return found;
}

// The top of a text that was written with its top-left corner at a point.
int TopOf(const PaintRecord &text)
{
    return qRound(text.rect.top());
}

// Runs an external tool for up to 60 s and returns its standard output; on a timeout or a nonzero
// exit it returns "<program> failed: " with the error output instead, which fails the contains
// checks that follow.
QString RunTool(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(60000) || process.exitCode() != 0)
        return QStringLiteral("%1 failed: %2").arg(program, QString::fromLocal8Bit(process.readAllStandardError()));
    return QString::fromUtf8(process.readAllStandardOutput());
}

} // namespace

// Tests the report layouts on a RecordingPaintDevice of 4800 by 6600 pixels at 600 dpi, then whole
// print jobs written to PDF through QPrinter.
class TestReportPrinter : public QObject
{
    Q_OBJECT

private slots:
    void nearestRoundsHalfToEven();
    void geometryOfNumericPage();
    void columnsFitTheirWidestText_data();
    void columnsFitTheirWidestText();
    void listLayoutOnNumericPage();
    void wideWindowCutsNoFigure();
    void pageBreaks_data();
    void pageBreaks();
    void emptyPingListDrawsNothing();
    void systemInformationLayout();
    void systemInformationPageBreaks_data();
    void systemInformationPageBreaks();
    void failureReachesCaller();

    void printListToPdf();
    void cancelledDialogPrintsNothing();
    void unstartableDocumentIsAnError();
    void chartWithinPrintMargins();
    void pageDispatch();
    void failingJobEndsDocument();
};

// Nearest rounds halves to the even neighbour (2.5 to 2, 3.5 to 4, -2.5 to -2); anything past the
// half goes up, and 63.8 gives 64.
void TestReportPrinter::nearestRoundsHalfToEven()
{
    QCOMPARE(Nearest(2.5), 2);
    QCOMPARE(Nearest(3.5), 4);
    QCOMPARE(Nearest(-2.5), -2);
    QCOMPARE(Nearest(2.5000001), 3);
    QCOMPARE(Nearest(63.8), 64);
}

// The expected values are 5 % and 95 % of the 4800-pixel width for x0 and xR, their distance for
// usable, 1 % of the width for the gap, and 10 % and 5 % of the 6600-pixel height for y0 and
// headerTop; with a body font 58 pixels high the line is 64 and a page holds 88 lines.
void TestReportPrinter::geometryOfNumericPage()
{
    const PageGeometry g = ComputePageGeometry(4800, 6600, 58);
    QCOMPARE(g.x0, 240);
    QCOMPARE(g.xR, 4560);
    QCOMPARE(g.usable, 4320);
    QCOMPARE(g.gap, 48);
    QCOMPARE(g.y0, 660);
    QCOMPARE(g.headerTop, 330);
    QCOMPARE(g.lineHeight, 64);
    QCOMPARE(g.linesPerPage, 88);
}

// Each edges list has one more entry than widest: each column's left edge, then xR. A column after
// the first gets its widest text plus the gap and the first takes what is left; in row one 448,
// 348 and 548 leave 4320 - 1344 = 2976 for the first column, giving 240, 3216, 3664, 4012, 4560.
void TestReportPrinter::columnsFitTheirWidestText_data()
{
    // On a 4800-pixel page: x0 240, xR 4560, usable 4320, gap 48.
    QTest::addColumn<QList<int>>("widest");
    QTest::addColumn<QList<int>>("edges");
    QTest::newRow("room to spare goes to the first column")
        << QList<int>{900, 400, 300, 500} << QList<int>{240, 3216, 3664, 4012, 4560};
    // 1000 + 1000 + 1000 + 1128 plus four gaps of 48 is exactly 4320.
    QTest::newRow("exactly the usable width") << QList<int>{1000, 1000, 1000, 1128} << QList<int>{240, 1288, 2336, 3384, 4560};
    // The first column's own width does not matter while the others fit: the edges equal those of
    // the first row.
    QTest::newRow("a long first column gives way") << QList<int>{5000, 400, 300, 500} << QList<int>{240, 3216, 3664, 4012, 4560};
    // The others would need 1548, 1048 and 1048, leaving less than a quarter; the first keeps 4320
    // / 4 = 1080 and the remaining 3240 is shared in proportion, as 1376, 932 and 932.
    QTest::newRow("the first column keeps a quarter") << QList<int>{5000, 1500, 1000, 1000}
                                                       << QList<int>{240, 1320, 2696, 3628, 4560};
    QTest::newRow("one column") << QList<int>{300} << QList<int>{240, 4560};
    // Empty texts still get the gap: the second column is 48 wide and the first takes 4272.
    QTest::newRow("no texts") << QList<int>{0, 0} << QList<int>{240, 4512, 4560};
    // With no columns only the left edge remains.
    QTest::newRow("no columns") << QList<int>{} << QList<int>{240};
}

void TestReportPrinter::columnsFitTheirWidestText()
{
    QFETCH(QList<int>, widest);
    QFETCH(QList<int>, edges);
    QCOMPARE(ColumnEdges(widest, ComputePageGeometry(4800, 6600, 58)), edges);
}

void TestReportPrinter::listLayoutOnNumericPage()
{
    // The line height comes from the real body font on this device, so row positions below are
    // computed from h rather than fixed numbers.
    RecordingPaintDevice device(QSize(4800, 6600), 600);
    const PageGeometry g = ComputePageGeometry(4800, 6600, QFontMetrics(PrintFonts::Standard().body, &device).height());
    const int h = g.lineHeight;
    QPainter painter(&device);
    LayOutList(painter, TestList(3), Context(device));
    painter.end();
    QCOMPARE(device.pageCount(), 1);

    // The header: title centred over the usable width, the date line ending at the right edge.
    const QList<PaintRecord> title = Texts(device, QStringLiteral("Standard tests"));
    QCOMPARE(title.size(), 1);
    // The title sits at headerTop; its centring is recomputed with the recorded font's own
    // metrics.
    QCOMPARE(TopOf(title[0]), 330);
    QVERIFY(title[0].font.bold());
    QCOMPARE(title[0].font.pointSize(), 16);
    const QFontMetrics titleMetrics(title[0].font, &device);
    QCOMPARE(qRound(title[0].baseline.x()), Nearest(240 + (4320 - titleMetrics.horizontalAdvance(title[0].text)) / 2));
    const QList<PaintRecord> date = Texts(device, DateLine(1));
    QCOMPARE(date.size(), 1);
    QCOMPARE(TopOf(date[0]), 330);
    // The date line's right edge may miss xR by one pixel.
    QVERIFY(qAbs(date[0].rect.right() - 4560) <= 1);

    // Captions, bold, centred in their cells above the rule and clipped to them; the first
    // cell starts at the left edge, the last ends at the right one.
    const QStringList captions{"Site", "Bytes", "Time (s)", "Speed"};
    QList<int> x;
    for (int i = 0; i < 4; ++i) {
        const QList<PaintRecord> caption = Texts(device, captions[i]);
        QCOMPARE(caption.size(), 1);
        QVERIFY(caption[0].font.bold());
        // Each caption cell runs from one line plus 10 pixels above y0 down to y0 - 11, leaving 10
        // pixels between the captions and the rule at y0.
        QCOMPARE(TopOf(caption[0]), 660 - h - 10);
        QVERIFY(caption[0].clipped);
        const QRect clip = caption[0].clip.toRect();
        QCOMPARE(clip.top(), 660 - h - 10);
        QCOMPARE(clip.bottom(), 650 - 1);
        x.append(clip.left());
        const int width = QFontMetrics(caption[0].font, &device).horizontalAdvance(captions[i]);
        QCOMPARE(qRound(caption[0].baseline.x()), clip.left() + (clip.width() - width) / 2);
        if (i == 3)
            QCOMPARE(clip.right(), 4560 - 48 - 1);
    }
    QCOMPARE(x.first(), 240);

    // The rule under the captions, and the rows on lines 1 to 3, each cell clipped.
    QList<QLineF> lines;
    for (const PaintRecord &r : device.records())
        if (r.kind == PaintRecord::Line)
            lines.append(QLineF(r.points[0], r.points[1]));
    // Exactly two lines: the rule under the captions and the one above the totals.
    QCOMPARE(lines.size(), 2);
    QCOMPARE(lines[0], QLineF(240, 660, 4560, 660));
    for (int row = 0; row < 3; ++row) {
        const QList<PaintRecord> cell = Texts(device, QStringLiteral("http://site%1.example/").arg(row));
        QCOMPARE(cell.size(), 1);
        const int top = 660 + (row + 1) * h;
        QCOMPARE(TopOf(cell[0]), top);
        QCOMPARE(qRound(cell[0].baseline.x()), 240);
        // Each site cell is one line high and ends a gap and a pixel before the second column's
        // left edge.
        QCOMPARE(cell[0].clip.toRect(), QRect(QPoint(240, top), QPoint(x[1] - 48 - 1, top + h - 1)));
        QVERIFY(!cell[0].font.bold());
    }
    const QList<PaintRecord> speed = Texts(device, QStringLiteral("2.00 KB/s"));
    QCOMPARE(speed.size(), 3);
    // Row cells start at their column's left edge, unlike the centred captions.
    QCOMPARE(qRound(speed[0].baseline.x()), x[3]);

    // The totals block: an empty line, a rule 10 pixels above line 5, the rows on lines 5 to 8
    // with each value a screen's ten pixels (62 at 600 dpi) after its caption.
    QCOMPARE(TotalsGap(device), 62);
    QCOMPARE(lines[1], QLineF(240, 660 + 5 * h - 10, 4560, 660 + 5 * h - 10));
    const QList<PaintRecord> time = Texts(device, QStringLiteral("Total time:"));
    QCOMPARE(time.size(), 1);
    QCOMPARE(TopOf(time[0]), 660 + 6 * h);
    QCOMPARE(qRound(time[0].baseline.x()), 240);
    const PaintRecord value = Texts(device, QStringLiteral("1.50 s")).value(0);
    // A value starts after its own caption's advance plus the gap of 62, not in a column shared by
    // all totals.
    QCOMPARE(qRound(value.baseline.x()), 240 + QFontMetrics(time[0].font, &device).horizontalAdvance(time[0].text) + 62);
    QCOMPARE(TopOf(Texts(device, QStringLiteral("Last test:")).value(0)), 660 + 8 * h);
}

void TestReportPrinter::wideWindowCutsNoFigure()
{
    // A wide window gives the site column nearly all its width: on paper every figure and
    // caption still shows whole, and the site gives way.
    RecordingPaintDevice device(QSize(4800, 6600), 600);
    // TestList gives no rows here; the widths and both rows are set by hand, the first site padded
    // with 120 extra characters.
    ListReport report = TestList(0);
    report.columns = {{QStringLiteral("Site"), 1400}, {QStringLiteral("Bytes"), 40}, {QStringLiteral("Time (s)"), 30},
                      {QStringLiteral("Speed"), 40}};
    report.rows = {{QStringLiteral("http://a.very.long.site.name.example/") + QString(120, u'x'),
                    QStringLiteral("1,327,530,112"), QStringLiteral("12,345.678"), QStringLiteral("99,999,999.99 Mbps")},
                   {QStringLiteral("b.example"), QStringLiteral("1"), QStringLiteral("0.001"), QStringLiteral("15.73 Mbps")}};
    QPainter painter(&device);
    LayOutList(painter, report, Context(device));
    painter.end();
    for (const QString &text : {"Bytes", "Time (s)", "Speed", "1,327,530,112", "12,345.678", "99,999,999.99 Mbps",
                                "15.73 Mbps", "b.example"}) {
        // Each figure and caption must be drawn inside its own clip, with a pixel of slack at
        // either side.
        const PaintRecord r = Texts(device, text).value(0);
        QCOMPARE(r.text, text);
        QVERIFY2(r.clipped && r.clip.left() <= r.rect.left() + 1 && r.rect.right() <= r.clip.right() + 1,
                 qPrintable(QStringLiteral("%1 cut: text %2..%3, cell %4..%5")
                                .arg(text)
                                .arg(r.rect.left())
                                .arg(r.rect.right())
                                .arg(r.clip.left())
                                .arg(r.clip.right())));
    }
    // The long site is cut at its cell, which still has a quarter of the width.
    const PaintRecord site = Texts(device, report.rows.at(0).at(0)).value(0);
    QVERIFY(site.rect.right() > site.clip.right());
    // A quarter of the usable width less the gap and a pixel: 4320 / 4 - 48 - 1 = 1031.
    QVERIFY(site.clip.width() >= 4320 / 4 - 48 - 1);
}

void TestReportPrinter::pageBreaks_data()
{
    QTest::addColumn<int>("fullPages"); // the list has fullPages * L + extra rows
    QTest::addColumn<int>("extra");
    QTest::addColumn<int>("pages");
    QTest::addColumn<int>("totalsPage");
    QTest::addColumn<int>("totalsLine"); // the line of "Total bytes downloaded:"
    QTest::newRow("L rows: totals on a fresh page") << 1 << 0 << 2 << 1 << 1;
    QTest::newRow("L + 1 rows: one row on page 2") << 1 << 1 << 2 << 1 << 3;
    // The empty line and four totals need five lines; L - 4 rows leave only four, so the whole
    // block moves to the next page, while L - 5 rows leave exactly five and the block ends on line
    // L.
    QTest::newRow("L - 4 rows: no room left") << 1 << -4 << 2 << 1 << 1;
    // A negative totalsLine counts back from L: -3 means line L - 3.
    QTest::newRow("L - 5 rows: totals end on line L") << 1 << -5 << 1 << 0 << -3;
    QTest::newRow("2L + 1 rows") << 2 << 1 << 3 << 2 << 3;
}

void TestReportPrinter::pageBreaks()
{
    QFETCH(int, fullPages);
    QFETCH(int, extra);
    QFETCH(int, pages);
    QFETCH(int, totalsPage);
    QFETCH(int, totalsLine);
    RecordingPaintDevice device(QSize(4800, 6600), 600);
    const PageGeometry g = ComputePageGeometry(4800, 6600, QFontMetrics(PrintFonts::Standard().body, &device).height());
    // L follows the body font's measured height on the recording device, so the cases hold
    // whatever that font measures.
    const int L = g.linesPerPage;
    const int count = fullPages * L + extra;
    QPainter painter(&device);
    LayOutList(painter, TestList(count), Context(device));
    painter.end();

    QCOMPARE(device.pageCount(), pages);
    for (int page = 0; page < pages; ++page) {
        // Each page repeats the header: its own date line with its page number, the title and the
        // captions.
        QCOMPARE(Texts(device, DateLine(page + 1), page).size(), 1);
        QCOMPARE(Texts(device, QStringLiteral("Standard tests"), page).size(), 1);
        QCOMPARE(Texts(device, QStringLiteral("Site"), page).size(), 1);
    }
    // Every row once, at most L rows a page, each on its line.
    for (int i = 0; i < count; ++i) {
        const QList<PaintRecord> cell = Texts(device, QStringLiteral("http://site%1.example/").arg(i));
        QCOMPARE(cell.size(), 1);
        // Row i lands on page i / L, line i % L + 1; row L - 1 is still on page 0, on line L.
        QCOMPARE(cell[0].page, i / L);
        QCOMPARE(TopOf(cell[0]), g.y0 + (i % L + 1) * g.lineHeight);
    }
    const int line = totalsLine > 0 ? totalsLine : L + totalsLine;
    const QList<PaintRecord> first = Texts(device, QStringLiteral("Total bytes downloaded:"));
    QCOMPARE(first.size(), 1);
    QCOMPARE(first[0].page, totalsPage);
    QCOMPARE(TopOf(first[0]), g.y0 + line * g.lineHeight);
    const PaintRecord last = Texts(device, QStringLiteral("Last test:")).value(0);
    // The last total's bottom stays within line L.
    QVERIFY(TopOf(last) + g.lineHeight <= g.y0 + (L + 1) * g.lineHeight);
}

void TestReportPrinter::emptyPingListDrawsNothing()
{
    RecordingPaintDevice device(QSize(4800, 6600), 600);
    QPainter painter(&device);
    // A ping list with no rows and no totals records nothing, not even the header, yet leaves the
    // single page in place.
    ListReport ping = TestList(0, false);
    ping.title = QStringLiteral("Ping information");
    LayOutList(painter, ping, Context(device));
    painter.end();
    QVERIFY(device.records().isEmpty());
    QCOMPARE(device.pageCount(), 1);

    // An empty test list: one page, the header, the totals on lines 1 to 4.
    QPainter again(&device);
    LayOutList(again, TestList(0), Context(device));
    again.end();
    QCOMPARE(device.pageCount(), 1);
    QCOMPARE(Texts(device, DateLine(1)).size(), 1);
    const PageGeometry g = ComputePageGeometry(4800, 6600, QFontMetrics(PrintFonts::Standard().body, &device).height());
    QCOMPARE(TopOf(Texts(device, QStringLiteral("Total bytes downloaded:")).value(0)), g.y0 + g.lineHeight);
    QCOMPARE(TopOf(Texts(device, QStringLiteral("Last test:")).value(0)), g.y0 + 4 * g.lineHeight);
}

void TestReportPrinter::systemInformationLayout()
{
    RecordingPaintDevice device(QSize(4800, 6600), 600);
    const PageGeometry g = ComputePageGeometry(4800, 6600, QFontMetrics(PrintFonts::Standard().body, &device).height());
    const int h = g.lineHeight;
    // The leading // marks a group heading drawn without the slashes; the tab item splits into
    // name and value; the empty item keeps its line; the L further items push the report onto a
    // second page.
    QStringList items{"//Computer", "Name\tbox", "a line without a tab", ""};
    for (int i = 0; i < g.linesPerPage; ++i)
        items.append(QStringLiteral("Item %1\tvalue").arg(i));
    QPainter painter(&device);
    LayOutSystemInformation(painter, {items}, Context(device));
    painter.end();

    QCOMPARE(device.pageCount(), 2);
    QCOMPARE(Texts(device, QStringLiteral("System information"), 0).size(), 1);
    QCOMPARE(Texts(device, QStringLiteral("System information"), 1).size(), 1);
    // The second page repeats the title and carries its own date line.
    QCOMPARE(Texts(device, DateLine(2), 1).size(), 1);
    for (const PaintRecord &r : device.records())
        QVERIFY2(r.kind != PaintRecord::Line, "the system information has no rule");

    // The group heading: a light blue band over line 1, the name in bold italic at 10 %.
    QList<PaintRecord> bands;
    for (const PaintRecord &r : device.records())
        if (r.kind == PaintRecord::Rect)
            bands.append(r);
    QCOMPARE(bands.size(), 1);
    QCOMPARE(bands[0].brush.color(), QColor(164, 196, 235));
    QCOMPARE(bands[0].pen.color(), QColor(164, 196, 235));
    QVERIFY(qAbs(bands[0].rect.left() - 240) <= 1 && qAbs(bands[0].rect.right() - 4560) <= 1);
    QVERIFY(qAbs(bands[0].rect.top() - (g.y0 + h)) <= 1 && qAbs(bands[0].rect.bottom() - (g.y0 + 2 * h)) <= 1);
    const PaintRecord heading = Texts(device, QStringLiteral("Computer")).value(0);
    QCOMPARE(qRound(heading.baseline.x()), 480);
    QVERIFY(heading.font.bold() && heading.font.italic());
    QCOMPARE(TopOf(heading), g.y0 + h);

    // Name and value in two columns at 50 %.
    const PaintRecord name = Texts(device, QStringLiteral("Name")).value(0);
    // The name cell ends a gap and a pixel before the value column at 2400.
    QCOMPARE(name.clip.toRect(), QRect(QPoint(240, g.y0 + 2 * h), QPoint(2400 - 48 - 1, g.y0 + 3 * h - 1)));
    QVERIFY(!name.font.bold() && !name.font.italic());
    const PaintRecord value = Texts(device, QStringLiteral("box")).value(0);
    QCOMPARE(qRound(value.baseline.x()), 2400);
    QCOMPARE(value.clip.toRect(), QRect(QPoint(2400, g.y0 + 2 * h), QPoint(4560 - 48 - 1, g.y0 + 3 * h - 1)));
    // Without a tab: one cell over the full width.
    const PaintRecord wide = Texts(device, QStringLiteral("a line without a tab")).value(0);
    // The full-width cell ends a pixel before xR, with no gap taken off.
    QCOMPARE(wide.clip.toRect(), QRect(QPoint(240, g.y0 + 3 * h), QPoint(4560 - 1, g.y0 + 4 * h - 1)));
    // The empty item takes line 4; the first value row is on line 5.
    QCOMPARE(TopOf(Texts(device, QStringLiteral("Item 0")).value(0)), g.y0 + 5 * h);
}

void TestReportPrinter::systemInformationPageBreaks_data()
{
    QTest::addColumn<int>("extra"); // the report has L + extra items
    QTest::addColumn<int>("pages");
    // With no totals block a page takes exactly L items: L fit on one page and L + 1 put the last
    // item on page 2.
    QTest::newRow("L - 1 items") << -1 << 1;
    QTest::newRow("L items fill one page") << 0 << 1;
    QTest::newRow("L + 1 items: the last on page 2") << 1 << 2;
}

void TestReportPrinter::systemInformationPageBreaks()
{
    QFETCH(int, extra);
    QFETCH(int, pages);
    RecordingPaintDevice device(QSize(4800, 6600), 600);
    const PageGeometry g = ComputePageGeometry(4800, 6600, QFontMetrics(PrintFonts::Standard().body, &device).height());
    const int count = g.linesPerPage + extra;
    QStringList items;
    for (int i = 0; i < count; ++i)
        items.append(QStringLiteral("Item %1\tvalue").arg(i));
    QPainter painter(&device);
    LayOutSystemInformation(painter, {items}, Context(device));
    painter.end();
    QCOMPARE(device.pageCount(), pages);
    // Item i on page i div L, line i mod L + 1.
    for (int i = 0; i < count; ++i) {
        const PaintRecord r = Texts(device, QStringLiteral("Item %1").arg(i)).value(0);
        QCOMPARE(r.page, i / g.linesPerPage);
        QCOMPARE(TopOf(r), g.y0 + (i % g.linesPerPage + 1) * g.lineHeight);
    }
}

// 200 rows need a page break, and the Error thrown by newPage must leave LayOutList; no page is
// added because the device's own newPage is never reached.
void TestReportPrinter::failureReachesCaller()
{
    RecordingPaintDevice device(QSize(4800, 6600), 600);
    PrintContext c = Context(device);
    c.newPage = [] { throw Error(QStringLiteral("out of paper")); };
    QPainter painter(&device);
    QVERIFY_THROWS_EXCEPTION(Error, LayOutList(painter, TestList(200), c));
    // The painter is ended even though the layout threw.
    painter.end();
    QCOMPARE(device.pageCount(), 1);
}

void TestReportPrinter::printListToPdf()
{
    QTemporaryDir dir;
    const QString pdf = dir.filePath(QStringLiteral("list.pdf"));
    QPrinter printer(QPrinter::HighResolution);
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(pdf);
    test::ScriptedPrompts prompts;
    prompts.answerPrint(true);
    PrintContext c;
    c.today = kToday;
    c.locale = QLocale::c();
    // One row more than a page holds: two pages.
    const int L = ComputePageGeometry(printer.width(), printer.height(),
                                      QFontMetrics(PrintFonts::Standard().body, &printer).height())
                      .linesPerPage;
    QVERIFY(PrintList(prompts, printer, TestList(L + 1), c));
    // The job's document name joins a fixed prefix and the report title; pdfinfo's output must
    // show it too.
    QCOMPARE(printer.docName(), QStringLiteral("Veloqua - Standard tests"));
    // Kept for a look when asked: VQ_REPORTS_KEEP=<folder>.
    if (const QByteArray keep = qgetenv("VQ_REPORTS_KEEP"); !keep.isEmpty())
        QFile::copy(pdf, QString::fromLocal8Bit(keep) + QStringLiteral("/list.pdf"));

    // -layout keeps the page's columns, so a caption and its value share a line separated only by
    // spaces, as the regular expression expects.
    const QString text = RunTool(QStringLiteral("pdftotext"), {QStringLiteral("-layout"), pdf, QStringLiteral("-")});
    QVERIFY2(text.contains(QStringLiteral("Standard tests")), qPrintable(text.left(400)));
    QVERIFY(text.contains(DateLine(1)));
    QVERIFY(text.contains(DateLine(2)));
    QVERIFY(!text.contains(DateLine(3)));
    QVERIFY(text.contains(QStringLiteral("http://site%1.example/").arg(L)));
    QVERIFY(text.contains(QRegularExpression(QStringLiteral("Total bytes downloaded: *12,345 Bytes"))));
    const QString info = RunTool(QStringLiteral("pdfinfo"), {pdf});
    QVERIFY2(info.contains(QStringLiteral("Veloqua - Standard tests")), qPrintable(info));
    QVERIFY(info.contains(QRegularExpression(QStringLiteral("Pages:\\s+2"))));


    QTemporaryDir dir2;
    // A second job with its own printer and folder; each print call asks once, so another
    // accepting answer is queued.
    QPrinter infoPrinter(QPrinter::HighResolution);
    infoPrinter.setOutputFormat(QPrinter::PdfFormat);
    infoPrinter.setOutputFileName(dir2.filePath(QStringLiteral("info.pdf")));
    prompts.answerPrint(true);
    QVERIFY(PrintSystemInformation(prompts, infoPrinter, {{"//Computer", "Name\tbox", "no tab"}}, c));
    QCOMPARE(infoPrinter.docName(), QStringLiteral("Veloqua - System information"));
    const QString infoText = RunTool(QStringLiteral("pdftotext"), {infoPrinter.outputFileName(), QStringLiteral("-")});
    QVERIFY2(infoText.contains(QStringLiteral("System information")) && infoText.contains(QStringLiteral("Computer"))
                 && infoText.contains(QStringLiteral("box")) && infoText.contains(DateLine(1)),
             qPrintable(infoText));
    if (const QByteArray keep = qgetenv("VQ_REPORTS_KEEP"); !keep.isEmpty())
        QFile::copy(infoPrinter.outputFileName(), QString::fromLocal8Bit(keep) + QStringLiteral("/info.pdf"));
    // No prompt came beyond the two scripted answers.
    QCOMPARE(prompts.unexpectedCount(), 0);
}

void TestReportPrinter::cancelledDialogPrintsNothing()
{
    QTemporaryDir dir;
    const QString pdf = dir.filePath(QStringLiteral("never.pdf"));
    QPrinter printer(QPrinter::HighResolution);
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(pdf);
    test::ScriptedPrompts prompts;
    // Three refusals, one for each print call below; each call returns false, no file is written
    // and exactly three prompts are asked.
    prompts.answerPrint(false);
    prompts.answerPrint(false);
    prompts.answerPrint(false);
    QVERIFY(!PrintList(prompts, printer, TestList(3)));
    QVERIFY(!PrintSystemInformation(prompts, printer, {{"a"}}));
    // The chart's render is empty and its margins default; the refusal returns before either is
    // used.
    QVERIFY(!PrintChart(prompts, printer, QStringLiteral("Chart1"), {QSize(10, 10), {}, QImage()}, {}));
    QVERIFY(!QFile::exists(pdf));
    QCOMPARE(prompts.asked().size(), 3);
}

void TestReportPrinter::unstartableDocumentIsAnError()
{
    QTemporaryDir dir;
    QPrinter printer(QPrinter::HighResolution);
    printer.setOutputFormat(QPrinter::PdfFormat);
    // The output folder does not exist, so the document cannot start.
    printer.setOutputFileName(dir.filePath(QStringLiteral("no/such/folder/list.pdf")));
    test::ScriptedPrompts prompts;
    prompts.answerPrint(true);
    try {
        PrintList(prompts, printer, TestList(3));
        QFAIL("starting the document should fail");
    } catch (const Error &e) {
        // The Error's message names the document.
        QVERIFY2(e.message().contains(QStringLiteral("Veloqua - Standard tests")), qPrintable(e.message()));
    }
}

void TestReportPrinter::chartWithinPrintMargins()
{
    QTemporaryDir dir;
    QPrinter printer(QPrinter::HighResolution);
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(dir.filePath(QStringLiteral("chart.pdf")));
    test::ScriptedPrompts prompts;
    prompts.answerPrint(true);
    QRectF target;
    QSize page;
    ChartPicture chart;
    chart.size = QSize(400, 300);
    // The callback records the rectangle it is given and the page size of the device it draws on,
    // so the checks below can compare the two.
    chart.render = [&](QPainter &painter, const QRectF &rect) {
        target = rect;
        page = QSize(painter.device()->width(), painter.device()->height());
        painter.fillRect(rect, Qt::blue);
        painter.drawText(rect, Qt::AlignCenter, QStringLiteral("Period comparisons"));
    };
    QVERIFY(PrintChart(prompts, printer, QStringLiteral("Chart1"), chart, {15, 31, 15, 31}));
    // A chart's job is named by the chart alone, without the prefix the lists get.
    QCOMPARE(printer.docName(), QStringLiteral("Chart1"));
    // Margins are percentages of the page: 15 and 31 put the chart from 15 % to 85 % of the width
    // and from 31 % to 69 % of the height, within a pixel.
    QVERIFY(qAbs(target.left() - 0.15 * page.width()) < 1);
    QVERIFY(qAbs(target.right() - 0.85 * page.width()) < 1);
    QVERIFY(qAbs(target.top() - 0.31 * page.height()) < 1);
    QVERIFY(qAbs(target.bottom() - 0.69 * page.height()) < 1);
    // The text drawn by the callback reaches the PDF, so the callback painted on the printer
    // itself.
    QVERIFY(RunTool(QStringLiteral("pdftotext"), {printer.outputFileName(), QStringLiteral("-")})
                .contains(QStringLiteral("Period comparisons")));
}

void TestReportPrinter::pageDispatch()
{
    QTemporaryDir dir;
    test::ScriptedPrompts prompts;
    QPrinter printer(QPrinter::HighResolution);
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(dir.filePath(QStringLiteral("page.pdf")));

    // A page without reports asks nothing.
    QVERIFY(!PrintPageContent(prompts, printer, std::monostate()));
    QVERIFY(!SavePageContent(prompts, std::monostate()));
    QVERIFY(prompts.asked().isEmpty());

    const QDateTime now(QDate(2026, 12, 12), QTime(16, 5));
    const ListReport list = TestList(2);
    const SystemInformationReport info{{"//Computer", "Name\tbox"}};
    prompts.answerSave(dir.filePath(QStringLiteral("list.html")));
    // Given without an extension, the system information ends up in info.html, the name read back
    // below.
    prompts.answerSave(dir.filePath(QStringLiteral("info")));
    QVERIFY(SavePageContent(prompts, list, now));
    QVERIFY(SavePageContent(prompts, info, now));
    auto read = [&](const QString &name) {
        QFile file(dir.filePath(name));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    };
    // The saved bytes equal the document builders' output for the same stamp, so SavePageContent
    // adds nothing of its own.
    QCOMPARE(read(QStringLiteral("list.html")), ListDocument(list, DocumentStamp(now)));
    QCOMPARE(read(QStringLiteral("info.html")), SystemInformationDocument(info, DocumentStamp(now)));

    ChartPage chart{QStringLiteral("Chart2"), {QSize(40, 30), {}, QImage()}, {}};
    chart.picture.render = [](QPainter &p, const QRectF &r) { p.fillRect(r, Qt::red); };
    prompts.answerSave(dir.filePath(QStringLiteral("chart.gif")));
    QVERIFY(SavePageContent(prompts, chart, now));
    // A chart is saved as a GIF image: the file starts with the GIF signature.
    QVERIFY(read(QStringLiteral("chart.gif")).startsWith("GIF8"));
    prompts.answerPrint(true);
    QVERIFY(PrintPageContent(prompts, printer, chart));
    QCOMPARE(printer.docName(), QStringLiteral("Chart2"));
    QCOMPARE(prompts.unexpectedCount(), 0);
}

void TestReportPrinter::failingJobEndsDocument()
{
    QTemporaryDir dir;
    QPrinter printer(QPrinter::HighResolution);
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(dir.filePath(QStringLiteral("failed.pdf")));
    test::ScriptedPrompts prompts;
    prompts.answerPrint(true);
    ChartPicture chart;
    chart.size = QSize(10, 10);
    // Draws part of a page, then throws, to check what a failing print leaves behind.
    chart.render = [](QPainter &painter, const QRectF &target) {
        painter.drawText(target, QStringLiteral("half a chart"));
        throw Error(QStringLiteral("the chart failed"));
    };
    QVERIFY_THROWS_EXCEPTION(Error, PrintChart(prompts, printer, QStringLiteral("Chart1"), chart, {}));
    // The document was ended: the printer is idle again and the file is a whole PDF.
    QVERIFY(printer.printerState() != QPrinter::Active);
    // pdfinfo reporting a page count shows the file was completed.
    QVERIFY(RunTool(QStringLiteral("pdfinfo"), {printer.outputFileName()}).contains(QStringLiteral("Pages:")));
}

QTEST_MAIN(TestReportPrinter)
#include "tst_reportprinter.moc"
