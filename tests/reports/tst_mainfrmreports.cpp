// "Print..." and "Save..." of the main window: each page hands its list and totals, as they
// show, to the reports.
#include "MainFrm.h"
#include "ComparisonChart.h"
#include "CurrentComparePage.h"
#include "MainModule.h"
#include "PeriodComparePage.h"
#include "SystemInfoReport.h"
#include "RunFigures.h"
#include "PdfPrompts.h"
#include "TestEnvironment.h"

#include <QFile>
#include <QPrinter>
#include <QProcess>
#include <QTemporaryDir>
#include <QTreeWidget>
#include <QTest>

using namespace vq;

namespace {

using test::PdfPrompts;
using test::PdfText;

// Reads a saved file as Latin-1; a file that cannot be opened gives an empty string, so the
// contains checks after it fail instead of the test stopping.
QString ReadText(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromLatin1(file.readAll()) : QString();
}

} // namespace

// Drives the main window's Print... and Save... handlers page by page and checks what
// ReportContent hands to the reports for each page.
class TestMainFrmReports : public QObject
{
    Q_OBJECT

private slots:
    void personalListPrintedAndSaved();
    void pingLogAndPagesWithoutReports();
    void chartAndSystemInformationPages();
};

void TestMainFrmReports::personalListPrintedAndSaved()
{
    test::TestEnvironment env;
    PdfPrompts prompts;
    test::FakeAutostart autostart;
    TdmMain dm{test::BinaryDir()};
    // The window takes the scripted prompts, so its print and save dialogs are answered by the
    // test; prompts.pdf names the file PdfText reads back after printing.
    TMainFrm frm(prompts, autostart, dm, env.configFile());
    QTemporaryDir dir;
    prompts.pdf = dir.filePath(QStringLiteral("personal.pdf"));

    TRunFigures &figures = *frm.PersonalFigures();
    figures.SetSites({{QStringLiteral("http://127.0.0.1:9/a&b"), QVariant()}, {QStringLiteral("http://127.0.0.1:9/c"), QVariant()}});
    // Only the first site gets figures; 123456 bytes must show with a group separator as 123,456.
    figures.SetRowFigures(0, 123456, 2000, true);
    figures.SetTotals(123456, 2000);
    figures.SetLastTest(QDateTime(QDate(2026, 12, 12), QTime(17, 0)));
    // The standard list holds something else: the personal page must not print it.
    frm.StandardFigures()->SetSites({{QStringLiteral("http://127.0.0.1:9/standard"), QVariant()}});
    // The personal page is tsLocal; ReportContent follows whichever page is shown.
    frm.ViewPageClick(TMainFrm::tsLocal);

    const auto content = frm.ReportContent(false);
    const auto *list = std::get_if<reports::ListReport>(&content);
    QVERIFY(list);
    QCOMPARE(list->title, QStringLiteral("Personal tests"));
    QCOMPARE(list->columns.size(), 4);
    QCOMPARE(list->columns.at(0).caption, QStringLiteral("Site"));
    // The printed columns keep the on-screen widths (the site column stretches with the window).
    const auto *onScreen = frm.findChild<QTreeWidget *>(QStringLiteral("ListView2"));
    QVERIFY(onScreen);
    // Each printed column width is compared with the on-screen ListView2 column of the same index.
    for (int c = 0; c < 4; ++c)
        QCOMPARE(list->columns.at(c).width, onScreen->columnWidth(c));
    QCOMPARE(list->rows.size(), 2);
    QCOMPARE(list->totals.size(), 4);
    QCOMPARE(list->totals.at(0).caption, QStringLiteral("Total bytes downloaded:"));
    QVERIFY2(list->totals.at(0).value.contains(QStringLiteral("123,456")), qPrintable(list->totals.at(0).value));

    // Queues an accepting answer for the print dialog.
    prompts.answerPrint(true);
    frm.Print1Click();
    const QString text = PdfText(prompts.pdf);
    // In the PDF the ampersand stays raw, while the saved document escapes it; the absence of
    // "standard" shows the other list was not printed.
    QVERIFY2(text.contains(QStringLiteral("Personal tests")) && text.contains(QStringLiteral("http://127.0.0.1:9/a&b"))
                 && text.contains(QStringLiteral("123,456")) && text.contains(QStringLiteral("Page: 1"))
                 && !text.contains(QStringLiteral("standard")),
             qPrintable(text));

    const QString html = dir.filePath(QStringLiteral("personal.html"));
    prompts.answerSave(html);
    frm.Save1Click();
    const QString document = ReadText(html);
    QVERIFY(document.contains(QStringLiteral("<title>Personal tests - ")));
    QVERIFY(document.contains(QStringLiteral("      <td>http://127.0.0.1:9/a&amp;b</td>")));
    // Saved totals are matched against the very values ReportContent returned, so print and save
    // show the same text.
    QVERIFY(document.contains(QStringLiteral("      <td>Total bytes downloaded:</td>\r\n      <td>") + list->totals.at(0).value));
    QVERIFY(document.contains(QStringLiteral("      <td>Last test:</td>\r\n      <td>") + list->totals.at(3).value));
    // No dialog was opened beyond the scripted answers.
    QCOMPARE(prompts.unexpectedCount(), 0);
}

void TestMainFrmReports::pingLogAndPagesWithoutReports()
{
    test::TestEnvironment env;
    PdfPrompts prompts;
    test::FakeAutostart autostart;
    TdmMain dm{test::BinaryDir()};
    TMainFrm frm(prompts, autostart, dm, env.configFile());
    QTemporaryDir dir;

    frm.ViewPageClick(TMainFrm::tsPing);
    const QString html = dir.filePath(QStringLiteral("ping.html"));
    prompts.answerSave(html);
    frm.Save1Click();
    const QString document = ReadText(html);
    // The two spaces before the dash are part of the title as the document writes it.
    QVERIFY(document.contains(QStringLiteral("<title>Ping information  - ")));
    // The ping page has no totals, so the summary heading must be absent too.
    QVERIFY(!document.contains(QStringLiteral("Test summary")));
    const auto print = frm.ReportContent(false);
    QCOMPARE(std::get<reports::ListReport>(print).title, QStringLiteral("Ping information"));
    QVERIFY(std::get<reports::ListReport>(print).totals.isEmpty());

    // "Quick compare" has nothing to print or save, and asks nothing.
    frm.ViewPageClick(TMainFrm::tsQuickCompare);
    QVERIFY(std::holds_alternative<std::monostate>(frm.ReportContent(false)));
    // Clearing the log first leaves asked() with only what the two clicks below opened.
    prompts.clear();
    frm.Print1Click();
    frm.Save1Click();
    QVERIFY(prompts.asked().isEmpty());
}

// QTEST_MAIN creates a widget application, which the main window and its chart views need, and
// runs each private slot as a test.
QTEST_MAIN(TestMainFrmReports)
void TestMainFrmReports::chartAndSystemInformationPages()
{
    test::TestEnvironment env;
    PdfPrompts prompts;
    test::FakeAutostart autostart;
    TdmMain dm{test::BinaryDir()};
    TMainFrm frm(prompts, autostart, dm, env.configFile());

    // Each chart page offers its own chart under its component's name, with the chart's margins.
    const struct {
        TMainFrm::Page page;
        const char *name;
        QMarginsF margins;
    } charts[] = {{TMainFrm::tsPeriod, "Chart1", frm.PeriodPage()->Chart1->PrintMargins()},
                  {TMainFrm::tsCurrent, "Chart2", frm.CurrentPage()->Chart2->PrintMargins()}};
    for (const auto &c : charts) {
        frm.ViewPageClick(c.page);
        const auto content = frm.ReportContent(false);
        const auto *chart = std::get_if<reports::ChartPage>(&content);
        QVERIFY2(chart, c.name);
        QCOMPARE(chart->name, QLatin1String(c.name));
        // Only left and top are compared; the report's margins are plain fields, the chart's are a
        // QMarginsF.
        QCOMPARE(chart->margins.left, c.margins.left());
        QCOMPARE(chart->margins.top, c.margins.top());
        // A chart page must carry a valid size and a render callback to draw with.
        QVERIFY(chart->picture.size.isValid() && chart->picture.render);
    }
    // These are percentages of the page: chartWithinPrintMargins prints with the same values and
    // finds the chart between 15 % and 85 % of the width and between 31 % and 69 % of the height.
    QCOMPARE(frm.PeriodPage()->Chart1->PrintMargins(), QMarginsF(15, 31, 15, 31));

    // The system information page offers the report's lines as they stand.
    frm.ViewPageClick(TMainFrm::tsSysInfo);
    const auto content = frm.ReportContent(true);
    const auto *info = std::get_if<reports::SystemInformationReport>(&content);
    QVERIFY(info);
    QCOMPARE(info->items, frm.SystemInfo()->lines());
}

#include "tst_mainfrmreports.moc"
