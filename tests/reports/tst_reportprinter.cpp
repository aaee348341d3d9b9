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

const QDate kToday(2026, 12, 12);

// A 4800 x 6600 page whose body text is 58 pixels high: the resolution is chosen so that the
// installed face for "Arial" at 10 points measures 58 pixels.
std::unique_ptr<RecordingPaintDevice> NumericPage()
{
    for (int dpi = 200; dpi <= 800; ++dpi) {
        auto device = std::make_unique<RecordingPaintDevice>(QSize(4800, 6600), dpi);
        if (QFontMetrics(PrintFonts::Standard().body, device.get()).height() == 58)
            return device;
    }
    return nullptr;
}

PrintContext Context(RecordingPaintDevice &device)
{
    PrintContext c;
    c.newPage = [&device] { device.newPage(); };
    c.today = kToday;
    c.locale = QLocale::c();
    return c;
}

QString DateLine(int page)
{
    return QStringLiteral("Date: ") + QLocale::c().toString(kToday, QLocale::ShortFormat) + QStringLiteral(" Page: ")
           + QString::number(page);
}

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

QString RunTool(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(60000) || process.exitCode() != 0)
        return QStringLiteral("%1 failed: %2").arg(program, QString::fromLocal8Bit(process.readAllStandardError()));
    return QString::fromUtf8(process.readAllStandardOutput());
}

} // namespace

class TestReportPrinter : public QObject
{
    Q_OBJECT

private slots:
    void nearestRoundsHalfToEven();
    void geometryOfNumericPage();
    void columnsKeepScreenShares();
    void listLayoutOnNumericPage();
    void pageBreaks_data();
    void pageBreaks();
    void emptyPingListDrawsNothing();
    void systemInformationLayout();
    void failureReachesCaller();

    void printListToPdf();
    void cancelledDialogPrintsNothing();
    void unstartableDocumentIsAnError();
    void chartWithinPrintMargins();
    void pageDispatch();
    void failingJobEndsDocument();
};

void TestReportPrinter::nearestRoundsHalfToEven()
{
    QCOMPARE(Nearest(2.5), 2);
    QCOMPARE(Nearest(3.5), 4);
    QCOMPARE(Nearest(-2.5), -2);
    QCOMPARE(Nearest(2.5000001), 3);
    QCOMPARE(Nearest(63.8), 64);
}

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
    QCOMPARE(ColumnEdges({200, 70, 70, 74}, g), (QList<int>{240, 2327, 3057, 3787, 4560}));
}

void TestReportPrinter::columnsKeepScreenShares()
{
    const PageGeometry g = ComputePageGeometry(4800, 6600, 58);
    const QList<int> x = ColumnEdges({100, 50, 50}, g);
    QCOMPARE(x.size(), 4);
    QCOMPARE(x[1] - x[0], 2 * (x[2] - x[1]));
    QCOMPARE(x.last(), g.xR);
    QCOMPARE(ColumnEdges({300}, g), (QList<int>{240, 4560}));
    QCOMPARE(ColumnEdges({0, 0}, g), (QList<int>{240, 240, 4560})); // no widths on screen: nothing divides by zero
}

void TestReportPrinter::listLayoutOnNumericPage()
{
    auto device = NumericPage();
    if (!device)
        QSKIP("no resolution gives 58-pixel body text with the installed fonts");
    QPainter painter(device.get());
    LayOutList(painter, TestList(3), Context(*device));
    painter.end();
    QCOMPARE(device->pageCount(), 1);

    // The header: title centred over the usable width, the date line ending at the right edge.
    const QList<PaintRecord> title = Texts(*device, QStringLiteral("Standard tests"));
    QCOMPARE(title.size(), 1);
    QCOMPARE(TopOf(title[0]), 330);
    QVERIFY(title[0].font.bold());
    QCOMPARE(title[0].font.pointSize(), 16);
    const QFontMetrics titleMetrics(title[0].font, device.get());
    QCOMPARE(qRound(title[0].baseline.x()), Nearest(240 + (4320 - titleMetrics.horizontalAdvance(title[0].text)) / 2));
    const QList<PaintRecord> date = Texts(*device, DateLine(1));
    QCOMPARE(date.size(), 1);
    QCOMPARE(TopOf(date[0]), 330);
    QVERIFY(qAbs(date[0].rect.right() - 4560) <= 1);

    // Captions, bold, centred in their cells above the rule and clipped to them.
    const QList<int> x{240, 2327, 3057, 3787, 4560};
    const QStringList captions{"Site", "Bytes", "Time (s)", "Speed"};
    for (int i = 0; i < 4; ++i) {
        const QList<PaintRecord> caption = Texts(*device, captions[i]);
        QCOMPARE(caption.size(), 1);
        QVERIFY(caption[0].font.bold());
        QCOMPARE(TopOf(caption[0]), 660 - 64 - 10);
        QVERIFY(caption[0].clipped);
        QCOMPARE(caption[0].clip.toRect(), QRect(QPoint(x[i], 586), QPoint(x[i + 1] - 48 - 1, 650 - 1)));
        const int width = QFontMetrics(caption[0].font, device.get()).horizontalAdvance(captions[i]);
        QCOMPARE(qRound(caption[0].baseline.x()), x[i] + (x[i + 1] - x[i] - 48 - width) / 2);
    }

    // The rule under the captions, and the rows on lines 1 to 3, each cell clipped.
    QList<QLineF> lines;
    for (const PaintRecord &r : device->records())
        if (r.kind == PaintRecord::Line)
            lines.append(QLineF(r.points[0], r.points[1]));
    QCOMPARE(lines.size(), 2);
    QCOMPARE(lines[0], QLineF(240, 660, 4560, 660));
    for (int row = 0; row < 3; ++row) {
        const QList<PaintRecord> cell = Texts(*device, QStringLiteral("http://site%1.example/").arg(row));
        QCOMPARE(cell.size(), 1);
        const int top = 660 + (row + 1) * 64;
        QCOMPARE(TopOf(cell[0]), top);
        QCOMPARE(qRound(cell[0].baseline.x()), 240);
        QCOMPARE(cell[0].clip.toRect(), QRect(QPoint(240, top), QPoint(2327 - 48 - 1, top + 64 - 1)));
        QVERIFY(!cell[0].font.bold());
    }
    const QList<PaintRecord> speed = Texts(*device, QStringLiteral("2.00 KB/s"));
    QCOMPARE(speed.size(), 3);
    QCOMPARE(qRound(speed[0].baseline.x()), 3787);

    // The totals block: an empty line, a rule 10 pixels above line 5, the rows on lines 5 to 8
    // with each value 10 pixels after its caption.
    QCOMPARE(lines[1], QLineF(240, 660 + 5 * 64 - 10, 4560, 660 + 5 * 64 - 10));
    const QList<PaintRecord> time = Texts(*device, QStringLiteral("Total time:"));
    QCOMPARE(time.size(), 1);
    QCOMPARE(TopOf(time[0]), 660 + 6 * 64);
    QCOMPARE(qRound(time[0].baseline.x()), 240);
    const PaintRecord value = Texts(*device, QStringLiteral("1.50 s")).value(0);
    QCOMPARE(qRound(value.baseline.x()), 240 + QFontMetrics(time[0].font, device.get()).horizontalAdvance(time[0].text) + 10);
    QCOMPARE(TopOf(Texts(*device, QStringLiteral("Last test:")).value(0)), 660 + 8 * 64);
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
    QTest::newRow("L - 4 rows: no room left") << 1 << -4 << 2 << 1 << 1;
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
    const int L = g.linesPerPage;
    const int count = fullPages * L + extra;
    QPainter painter(&device);
    LayOutList(painter, TestList(count), Context(device));
    painter.end();

    QCOMPARE(device.pageCount(), pages);
    for (int page = 0; page < pages; ++page) {
        QCOMPARE(Texts(device, DateLine(page + 1), page).size(), 1);
        QCOMPARE(Texts(device, QStringLiteral("Standard tests"), page).size(), 1);
        QCOMPARE(Texts(device, QStringLiteral("Site"), page).size(), 1);
    }
    // Every row once, at most L rows a page, each on its line.
    for (int i = 0; i < count; ++i) {
        const QList<PaintRecord> cell = Texts(device, QStringLiteral("http://site%1.example/").arg(i));
        QCOMPARE(cell.size(), 1);
        QCOMPARE(cell[0].page, i / L);
        QCOMPARE(TopOf(cell[0]), g.y0 + (i % L + 1) * g.lineHeight);
    }
    const int line = totalsLine > 0 ? totalsLine : L + totalsLine;
    const QList<PaintRecord> first = Texts(device, QStringLiteral("Total bytes downloaded:"));
    QCOMPARE(first.size(), 1);
    QCOMPARE(first[0].page, totalsPage);
    QCOMPARE(TopOf(first[0]), g.y0 + line * g.lineHeight);
    const PaintRecord last = Texts(device, QStringLiteral("Last test:")).value(0);
    QVERIFY(TopOf(last) + g.lineHeight <= g.y0 + (L + 1) * g.lineHeight);
}

void TestReportPrinter::emptyPingListDrawsNothing()
{
    RecordingPaintDevice device(QSize(4800, 6600), 600);
    QPainter painter(&device);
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
    QStringList items{"//Computer", "Name\tbox", "a line without a tab", ""};
    for (int i = 0; i < g.linesPerPage; ++i)
        items.append(QStringLiteral("Item %1\tvalue").arg(i));
    QPainter painter(&device);
    LayOutSystemInformation(painter, {items}, Context(device));
    painter.end();

    QCOMPARE(device.pageCount(), 2);
    QCOMPARE(Texts(device, QStringLiteral("System information"), 0).size(), 1);
    QCOMPARE(Texts(device, QStringLiteral("System information"), 1).size(), 1);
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
    QCOMPARE(name.clip.toRect(), QRect(QPoint(240, g.y0 + 2 * h), QPoint(2400 - 48 - 1, g.y0 + 3 * h - 1)));
    QVERIFY(!name.font.bold() && !name.font.italic());
    const PaintRecord value = Texts(device, QStringLiteral("box")).value(0);
    QCOMPARE(qRound(value.baseline.x()), 2400);
    QCOMPARE(value.clip.toRect(), QRect(QPoint(2400, g.y0 + 2 * h), QPoint(4560 - 48 - 1, g.y0 + 3 * h - 1)));
    // Without a tab: one cell over the full width.
    const PaintRecord wide = Texts(device, QStringLiteral("a line without a tab")).value(0);
    QCOMPARE(wide.clip.toRect(), QRect(QPoint(240, g.y0 + 3 * h), QPoint(4560 - 1, g.y0 + 4 * h - 1)));
    // The empty item takes line 4; the first value row is on line 5.
    QCOMPARE(TopOf(Texts(device, QStringLiteral("Item 0")).value(0)), g.y0 + 5 * h);
}

void TestReportPrinter::failureReachesCaller()
{
    RecordingPaintDevice device(QSize(4800, 6600), 600);
    PrintContext c = Context(device);
    c.newPage = [] { throw Error(QStringLiteral("out of paper")); };
    QPainter painter(&device);
    QVERIFY_THROWS_EXCEPTION(Error, LayOutList(painter, TestList(200), c));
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
    QCOMPARE(printer.docName(), QStringLiteral("Veloqua - Standard tests"));
    // Kept for a look when asked: VQ_REPORTS_KEEP=<folder>.
    if (const QByteArray keep = qgetenv("VQ_REPORTS_KEEP"); !keep.isEmpty())
        QFile::copy(pdf, QString::fromLocal8Bit(keep) + QStringLiteral("/list.pdf"));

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
    prompts.answerPrint(false);
    prompts.answerPrint(false);
    prompts.answerPrint(false);
    QVERIFY(!PrintList(prompts, printer, TestList(3)));
    QVERIFY(!PrintSystemInformation(prompts, printer, {{"a"}}));
    QVERIFY(!PrintChart(prompts, printer, QStringLiteral("Chart1"), {QSize(10, 10), {}, QImage()}, {}));
    QVERIFY(!QFile::exists(pdf));
    QCOMPARE(prompts.asked().size(), 3);
}

void TestReportPrinter::unstartableDocumentIsAnError()
{
    QTemporaryDir dir;
    QPrinter printer(QPrinter::HighResolution);
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(dir.filePath(QStringLiteral("no/such/folder/list.pdf")));
    test::ScriptedPrompts prompts;
    prompts.answerPrint(true);
    try {
        PrintList(prompts, printer, TestList(3));
        QFAIL("starting the document should fail");
    } catch (const Error &e) {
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
    chart.render = [&](QPainter &painter, const QRectF &rect) {
        target = rect;
        page = QSize(painter.device()->width(), painter.device()->height());
        painter.fillRect(rect, Qt::blue);
        painter.drawText(rect, Qt::AlignCenter, QStringLiteral("Period comparisons"));
    };
    QVERIFY(PrintChart(prompts, printer, QStringLiteral("Chart1"), chart, {15, 31, 15, 31}));
    QCOMPARE(printer.docName(), QStringLiteral("Chart1"));
    QVERIFY(qAbs(target.left() - 0.15 * page.width()) < 1);
    QVERIFY(qAbs(target.right() - 0.85 * page.width()) < 1);
    QVERIFY(qAbs(target.top() - 0.31 * page.height()) < 1);
    QVERIFY(qAbs(target.bottom() - 0.69 * page.height()) < 1);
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
    prompts.answerSave(dir.filePath(QStringLiteral("info")));
    QVERIFY(SavePageContent(prompts, list, now));
    QVERIFY(SavePageContent(prompts, info, now));
    auto read = [&](const QString &name) {
        QFile file(dir.filePath(name));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    };
    QCOMPARE(read(QStringLiteral("list.html")), ListDocument(list, DocumentStamp(now)));
    QCOMPARE(read(QStringLiteral("info.html")), SystemInformationDocument(info, DocumentStamp(now)));

    ChartPage chart{QStringLiteral("Chart2"), {QSize(40, 30), {}, QImage()}, {}};
    chart.picture.render = [](QPainter &p, const QRectF &r) { p.fillRect(r, Qt::red); };
    prompts.answerSave(dir.filePath(QStringLiteral("chart.gif")));
    QVERIFY(SavePageContent(prompts, chart, now));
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
    chart.render = [](QPainter &painter, const QRectF &target) {
        painter.drawText(target, QStringLiteral("half a chart"));
        throw Error(QStringLiteral("the chart failed"));
    };
    QVERIFY_THROWS_EXCEPTION(Error, PrintChart(prompts, printer, QStringLiteral("Chart1"), chart, {}));
    // The document was ended: the printer is idle again and the file is a whole PDF.
    QVERIFY(printer.printerState() != QPrinter::Active);
    QVERIFY(RunTool(QStringLiteral("pdfinfo"), {printer.outputFileName()}).contains(QStringLiteral("Pages:")));
}

QTEST_MAIN(TestReportPrinter)
#include "tst_reportprinter.moc"
