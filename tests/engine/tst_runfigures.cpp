// The figures of a test list (the model the pages, the printer and the XHTML writer read), and
// the widgets that show them: the list view and the "Quick compare" page.
#include "KeloMeter.h"
#include "QuickComparePage.h"
#include "RunFigures.h"
#include "RunFiguresView.h"
#include "SpeedUnits.h"

#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QStyleOptionViewItem>
#include <QTreeWidget>

using namespace vq;

class TestRunFigures : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void rowsAndTotals();
    void speedOfTheTotals_data();
    void speedOfTheTotals();
    void outOfRangeRowsAreIgnored();
    void viewShowsTheModel();
    void viewRedrawsInAnotherUnit();
    void microsecondsAndFailures();
    void toolTipListsTheStepsOfEachDownload();
    void quickComparePage();
    void dialStepsUpPastItsScale();
    void figureColumnsShowEveryFigureWhole();
};

void TestRunFigures::rowsAndTotals()
{
    TRunFigures figures;
    QSignalSpy reset(&figures, &TRunFigures::sitesReset);
    figures.SetSites({{QStringLiteral("a.example"), 7}, {QStringLiteral("b.example"), QVariant()}});
    QCOMPARE(reset.count(), 1);
    QCOMPARE(figures.Captions(), (QStringList{"a.example", "b.example"}));
    QCOMPARE(figures.Row(0).site.siteId.toInt(), 7);

    QSignalSpy changed(&figures, &TRunFigures::rowChanged);
    figures.SetRowFigures(0, 100, 20, false);
    QCOMPARE(figures.Row(0).bytes, 100);
    QVERIFY(figures.Row(0).measured && !figures.Row(0).final);
    figures.SetRowFigures(0, 300, 50, true);
    QVERIFY(figures.Row(0).final);
    QCOMPARE(figures.Row(0).milliseconds, 50);
    QCOMPARE(changed.count(), 2);
    figures.SetTotals(300, 50);
    QVERIFY(figures.HasTotals());
    QCOMPARE(figures.TotalBytes(), 300);
    // Clearing a row keeps its site and forgets its figures.
    figures.ClearRow(0);
    QCOMPARE(figures.Row(0).site.caption, QStringLiteral("a.example"));
    QVERIFY(!figures.Row(0).measured);
    QCOMPARE(figures.Row(0).bytes, 0);
    QVERIFY(!figures.Row(1).measured);
    // A new list starts without figures.
    figures.AppendSite({QStringLiteral("c.example"), QVariant()});
    QCOMPARE(figures.Count(), 3);
    QCOMPARE(reset.count(), 2);

    figures.ClearTotals();
    QVERIFY(!figures.HasTotals());
    QCOMPARE(figures.Speed(), 0);
    QVERIFY(!figures.LastTest().isValid());
}

void TestRunFigures::speedOfTheTotals_data()
{
    QTest::addColumn<qint64>("bytes");
    QTest::addColumn<qint64>("ms");
    QTest::addColumn<qint64>("speed");
    QTest::newRow("no time") << qint64(5000) << qint64(0) << qint64(0);
    QTest::newRow("50 KB/s") << qint64(51200) << qint64(1000) << qint64(51200);
    QTest::newRow("half rounds to even (down)") << qint64(5) << qint64(2000) << qint64(2);
    QTest::newRow("half rounds to even (up)") << qint64(3) << qint64(2000) << qint64(2);
    QTest::newRow("a byte in a millisecond") << qint64(1) << qint64(1) << qint64(1000);
    QTest::newRow("large") << qint64(40'000'000'000) << qint64(1000) << qint64(40'000'000'000);
}

void TestRunFigures::speedOfTheTotals()
{
    QFETCH(qint64, bytes);
    QFETCH(qint64, ms);
    QFETCH(qint64, speed);
    TRunFigures figures;
    figures.SetTotals(bytes, ms);
    QCOMPARE(figures.Speed(), speed);
}

void TestRunFigures::outOfRangeRowsAreIgnored()
{
    TRunFigures figures;
    figures.SetSites({{QStringLiteral("a.example"), QVariant()}});
    QSignalSpy changed(&figures, &TRunFigures::rowChanged);
    figures.SetRowFigures(1, 10, 10, true);
    figures.SetRowFigures(-1, 10, 10, true);
    figures.ClearRow(5);
    QCOMPARE(changed.count(), 0);
    QVERIFY(!figures.Row(0).measured);
}

namespace {

struct View {
    View()
        : view(figures, {&list, &bytes, &time, &speed, &dial, &lastTest})
    {
        list.setColumnCount(4);
    }
    QStringList row(int i) const
    {
        QStringList texts;
        for (int c = 0; c < 4; ++c)
            texts.append(list.topLevelItem(i)->text(c));
        return texts;
    }
    TRunFigures figures;
    QTreeWidget list;
    QLabel bytes, time, speed, lastTest;
    TKeloMeter dial;
    TRunFiguresView view;
};

} // namespace

void TestRunFigures::viewShowsTheModel()
{
    View v;
    v.figures.SetSites({{QStringLiteral("a.example"), 3}, {QStringLiteral("b.example"), QVariant()}});
    QCOMPARE(v.list.topLevelItemCount(), 2);
    QCOMPARE(v.list.topLevelItem(0)->data(0, Qt::UserRole).toInt(), 3);
    QCOMPARE(v.row(1), (QStringList{"b.example", "", "", ""}));

    v.figures.SetRowFigures(0, 51200, 1000, true);
    QCOMPARE(v.row(0), (QStringList{"a.example", "51,200", "1.000", "50.00 KB/s"}));
    // A site measured in no time: 0 once final, nothing while it downloads.
    v.figures.SetRowFigures(1, 10, 0, false);
    QCOMPARE(v.row(1), (QStringList{"b.example", "10", "0.000", ""}));
    v.figures.SetRowFigures(1, 10, 0, true);
    QCOMPARE(v.row(1).at(3), QStringLiteral("0.00 KB/s"));

    v.figures.SetTotals(51210, 1000);
    QCOMPARE(v.bytes.text(), QStringLiteral("51,210 Bytes"));
    QCOMPARE(v.time.text(), QStringLiteral("1.000 s"));
    QCOMPARE(v.speed.text(), TNumberFormats().Speed(51210 / 1024.0, QStringLiteral("KB/s")));
    QCOMPARE(v.dial.Percent(), 50);
    v.figures.SetLastTest(QDateTime(QDate(2026, 12, 1), QTime(9, 5, 0)));
    QVERIFY(!v.lastTest.text().isEmpty());

    // A new run clears the totals; the "Last test:" time stays until a run completes.
    v.figures.ClearTotals();
    QVERIFY(v.bytes.text().isEmpty() && v.time.text().isEmpty() && v.speed.text().isEmpty());
    QVERIFY(!v.lastTest.text().isEmpty());
    v.figures.ClearRow(0);
    QCOMPARE(v.row(0), (QStringList{"a.example", "", "", ""}));
}

void TestRunFigures::viewRedrawsInAnotherUnit()
{
    View v;
    v.figures.SetSites({{QStringLiteral("m.example"), QVariant()}, {QStringLiteral("u.example"), QVariant()}});
    v.figures.SetRowFigures(0, 51200, 1000, true);
    v.figures.SetRowFigures(1, 10, 0, true);
    v.view.SetUnit(UnitFor(1));
    QCOMPARE(v.row(0).at(3), QStringLiteral("400.00 Kbps"));
    QCOMPARE(v.row(1).at(3), QStringLiteral("0.00 KB/s")); // measured in no time: kept
    // Later figures come in the new unit.
    v.figures.SetRowFigures(1, 1280, 1000, true);
    QCOMPARE(v.row(1).at(3), QStringLiteral("10.00 Kbps"));
    v.figures.SetTotals(128000, 1000);
    QCOMPARE(v.speed.text(), QStringLiteral("1,000.00 Kbps"));
    QCOMPARE(v.dial.Percent(), 100);
}

void TestRunFigures::microsecondsAndFailures()
{
    // With the runner's microseconds, a site that sent bytes in under a millisecond has a
    // speed, and so have the totals; a failed site is counted and marked until it is cleared.
    View v;
    v.figures.SetSites({{QStringLiteral("fast.example"), QVariant()}, {QStringLiteral("gone.example"), QVariant()}});
    v.figures.SetRowFigures(0, 7168, 1, true, 400); // 7 KB in 0.4 ms: 17.5 MB/s, not 0 or 7 MB/s
    QCOMPARE(v.row(0).at(3), TNumberFormats().Speed(7168 / 0.0004 / 1024, QStringLiteral("KB/s")));
    v.figures.SetTotals(7168, 1, 400);
    QCOMPARE(v.figures.Speed(), 17920000);
    QCOMPARE(v.speed.text(), TNumberFormats().Speed(17500.0, QStringLiteral("KB/s")));

    v.figures.SetRowFigures(1, 35, 1, true, 800);
    v.figures.SetRowOutcome(1, QStringLiteral("HTTP 404 Not Found"), 404);
    QCOMPARE(v.figures.FailedSites(), 1);
    QVERIFY(v.list.topLevelItem(0)->icon(0).isNull());
    QVERIFY(!v.list.topLevelItem(1)->icon(0).isNull());
    QVERIFY(v.list.topLevelItem(1)->toolTip(2).contains(QStringLiteral("HTTP 404 Not Found")));
    QVERIFY(v.list.topLevelItem(1)->toolTip(2).contains(QStringLiteral("HTTP status 404")));
    v.figures.ClearRow(1);
    QCOMPARE(v.figures.FailedSites(), 0);
    QVERIFY(v.list.topLevelItem(1)->icon(0).isNull());
    QCOMPARE(v.list.topLevelItem(1)->toolTip(0), QString());
}

void TestRunFigures::toolTipListsTheStepsOfEachDownload()
{
    View v;
    v.figures.SetSites({{QStringLiteral("a.example"), QVariant()}});
    TFileResult page{QStringLiteral("a.example"), 200, QString(), 500, 160000, {1200, 300, 0, 150400, 8100},
                     QStringLiteral("192.0.2.7")};
    // The system engine: lookup and connection not measured.
    TFileResult image{QStringLiteral("http://a.example/<b>.gif"), 200, QString(), 40, 2000, {-1, -1, -1, 1000, 900}, QString()};
    v.figures.SetRowFigures(0, 540, 162, true, 162000);
    const QStringList before = v.row(0);
    v.figures.SetRowFiles(0, {page, image});
    QCOMPARE(v.row(0), before); // the columns stay as they are

    const QString tip = v.list.topLevelItem(0)->toolTip(0);
    QCOMPARE(v.list.topLevelItem(0)->toolTip(3), tip);
    QVERIFY2(tip.contains(QStringLiteral("<td>192.0.2.7</td><td align=\"right\">1.2</td><td align=\"right\">0.3</td>"
                                         "<td align=\"right\">0.0</td><td align=\"right\">150.4</td><td align=\"right\">8.1</td>")),
             qPrintable(tip));
    QVERIFY(tip.contains(QStringLiteral("&lt;b&gt;.gif"))); // addresses are text, not markup
    // The site's total: steps the image did not measure count only the page's.
    QVERIFY2(tip.contains(QStringLiteral("<b>Site total</b></td><td></td><td align=\"right\">1.2</td><td align=\"right\">0.3</td>"
                                         "<td align=\"right\">0.0</td><td align=\"right\">151.4</td><td align=\"right\">9.0</td>")),
             qPrintable(tip));
    QCOMPARE(tip.count(QStringLiteral("&ndash;</td>")), 3); // the image's lookup, connection and TLS

    // A page with many images lists the first ones; the total counts all.
    QList<TFileResult> many(TRunFiguresView::kMaxTipFiles + 5, image);
    v.figures.SetRowFiles(0, many);
    const QString manyTip = v.list.topLevelItem(0)->toolTip(0);
    QVERIFY(manyTip.contains(QStringLiteral("and 5 more files")));
    QVERIFY(manyTip.contains(QStringLiteral("<td align=\"right\">30.0</td><td align=\"right\">27.0</td></tr></table>")));
    v.figures.ClearRow(0);
    QCOMPARE(v.list.topLevelItem(0)->toolTip(0), QString());
}

void TestRunFigures::quickComparePage()
{
    TQuickComparePage page;
    QCOMPARE(page.ComboBox3()->currentText(), QStringLiteral("everyone"));
    QCOMPARE(page.Area(), QStringLiteral("world"));
    QCOMPARE(page.Period(), QStringLiteral("anytime"));
    page.ComboBox3()->setCurrentIndex(2);
    page.ComboBox4()->setCurrentIndex(3);
    QCOMPARE(page.Area(), QStringLiteral("state"));
    QCOMPARE(page.Period(), QStringLiteral("night"));

    // The own speed is kept in whole bytes per second; the label shows what was handed over.
    page.SetOwnSpeed(51200.6);
    QCOMPARE(page.OwnSpeed(), 51201);
    QCOMPARE(page.Label22()->text(), TNumberFormats().Speed(51200.6 / 1024.0, QStringLiteral("KB/s")));
    QCOMPARE(page.KeloMeter3()->Percent(), 50);
    page.SetAverage(25600);
    QCOMPARE(page.Label23()->text(), QStringLiteral("25.00 KB/s"));
    QCOMPARE(page.KeloMeter4()->Percent(), 25);

    page.SetUnit(UnitFor(3)); // Mbps
    QCOMPARE(page.Label22()->text(), TNumberFormats().Speed(51201 / 131072.0, QStringLiteral("Mbps")));
    QCOMPARE(page.Label23()->text(), TNumberFormats().Speed(25600 / 131072.0, QStringLiteral("Mbps")));
    QCOMPARE(page.KeloMeter4()->Caption(), QStringLiteral("Mbps"));

    QSignalSpy clicked(&page, &TQuickComparePage::getDataClicked);
    QTest::mouseClick(page.Button5(), Qt::LeftButton);
    QCOMPARE(clicked.count(), 1);
}

void TestRunFigures::dialStepsUpPastItsScale()
{
    View v;
    v.view.SetUnit(UnitFor(0)); // KB/s, 0-100
    v.figures.SetSites({{QStringLiteral("a.example"), QVariant()}});
    const auto totals = [&](double kilobytesPerSecond) { v.figures.SetTotals(std::int64_t(kilobytesPerSecond * 1024), 1000); };
    const auto dial = [&] { return std::pair<double, int>(v.dial.MaxValue(), v.dial.Percent()); };

    // Within the scale, as ever: the end of the scale is still on it.
    totals(50);
    QCOMPARE(dial(), std::pair(100.0, 50));
    totals(100);
    QCOMPARE(dial(), std::pair(100.0, 100));
    // Past its end the scale steps up by tens as far as the speed needs.
    totals(101);
    QCOMPARE(dial(), std::pair(1000.0, 10));
    totals(1089);
    QCOMPARE(dial(), std::pair(10000.0, 11));
    // Within the same run it does not step down.
    totals(300);
    QCOMPARE(dial(), std::pair(10000.0, 3));
    // The next run starts on the unit's own scale.
    v.figures.ClearTotals();
    QCOMPARE(dial(), std::pair(100.0, 0));
    totals(60);
    QCOMPARE(dial(), std::pair(100.0, 60));

    // Another unit: its own scale, stepped up only as far as the run's speed needs.
    totals(1089);
    v.view.SetUnit(UnitFor(1)); // 8,712 Kbps on 0-1,000
    QCOMPARE(dial(), std::pair(10000.0, 87));
    v.view.SetUnit(UnitFor(2)); // 1.06 MB/s on 0-100
    QCOMPARE(dial(), std::pair(100.0, 1));
    // The largest figure a list shows.
    v.view.SetUnit(UnitFor(3));
    v.figures.SetTotals(std::int64_t(99999999.99 * 131072), 1000);
    QCOMPARE(dial(), std::pair(1e8, 100));

    // The quick compare's dials: each figure on the unit's own scale first.
    TQuickComparePage page;
    page.SetUnit(UnitFor(0));
    page.SetOwnSpeed(1089 * 1024);
    QCOMPARE(page.KeloMeter3()->MaxValue(), 10000.0);
    QCOMPARE(page.KeloMeter3()->Percent(), 11);
    page.SetOwnSpeed(50 * 1024);
    QCOMPARE(page.KeloMeter3()->MaxValue(), 100.0);
    QCOMPARE(page.KeloMeter3()->Percent(), 50);
}

void TestRunFigures::figureColumnsShowEveryFigureWhole()
{
    // The largest figures a row shows, in every unit, in the list's font and in a larger one
    // (a skin or the desktop may set it later): none needs more than its column.
    View v;
    v.list.setHeaderLabels({"Site", "Bytes", "Time (s)", "Speed"});
    v.view.FitColumns();
    v.list.resize(900, 300);
    v.list.show();
    QVERIFY(QTest::qWaitForWindowExposed(&v.list));
    v.figures.SetSites({{QStringLiteral("a.example"), QVariant()}});
    for (const int size : {9, 14}) {
        QFont font = v.list.font();
        font.setPointSize(size);
        v.list.setFont(font);
        for (int m = 0; m < 4; ++m) {
            const TSpeedUnit unit = UnitFor(m);
            v.view.SetUnit(unit);
            // 99,999,999.99 units a second for a whole 99,999.999 s would overflow the bytes:
            // the speed's row takes a second, the time's another row.
            v.figures.SetRowFigures(0, std::llround(99999999.99 * unit.divisor), 1000, true);
            QTreeWidgetItem *item = v.list.topLevelItem(0);
            QCOMPARE(item->text(3), TNumberFormats().Speed(99999999.99, unit.name));
            item->setText(1, TNumberFormats().Bytes(9999999999));
            item->setText(2, TNumberFormats().Seconds(99999.999));
            QStyleOptionViewItem option;
            option.initFrom(v.list.viewport());
            option.font = v.list.font();
            option.fontMetrics = QFontMetrics(option.font);
            for (int c = 1; c <= 3; ++c) {
                const QModelIndex index = v.list.model()->index(0, c);
                const int needed = v.list.itemDelegate()->sizeHint(option, index).width();
                QVERIFY2(needed <= v.list.columnWidth(c),
                         qPrintable(QStringLiteral("%1 pt, %2: \"%3\" needs %4, column %5")
                                        .arg(size)
                                        .arg(unit.name, item->text(c))
                                        .arg(needed)
                                        .arg(v.list.columnWidth(c))));
            }
        }
    }
}

QTEST_MAIN(TestRunFigures)
#include "tst_runfigures.moc"
