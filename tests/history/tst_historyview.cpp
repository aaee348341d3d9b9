// The History view: the runs of the chosen list and period in the chart and the table (the
// disturbed ones apart, with their reason), and the CSV export through the save dialog.
// VQ_SAVE_PAGES=DIR keeps a picture of the view (and shows it for three seconds).
#include "HistoryView.h"
#include "ScriptedPrompts.h"

#include <QChart>
#include <QChartView>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QLineSeries>
#include <QScatterSeries>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>

using namespace vq;
using namespace vq::history;

namespace {

const QDateTime kNow(QDate(2026, 12, 12), QTime(16, 0), Qt::OffsetFromUTC, 3600);

THistoryRun Run(qint64 secondsAgo, double bytesPerSecond, TRunList list = TRunList::Standard)
{
    THistoryRun run;
    run.started = kNow.addSecs(-secondsAgo);
    run.finished = run.started.addSecs(20);
    run.list = list;
    run.completed = true;
    run.totalBytes = qint64(bytesPerSecond * 20);
    run.totalMicroseconds = 20'000'000;
    run.bytesPerSecond = bytesPerSecond;
    run.check.checked = true;
    return run;
}

} // namespace

class TestHistoryView : public QObject
{
    Q_OBJECT

private slots:
    void showsTheChosenRuns();
};

void TestHistoryView::showsTheChosenRuns()
{
    QTemporaryDir dir;
    THistoryStore store(THistoryStore::FileIn(dir.path()));
    QVERIFY(store.Open());
    // A week of hourly-ish runs with an evening dip, one run marked, one stopped, one personal
    // and one a fortnight old.
    for (int h = 0; h < 7 * 24; h += 3) {
        const int hourOfDay = (16 - h % 24 + 24) % 24;
        QVERIFY(store.Add(Run(qint64(h) * 3600 + 600, hourOfDay >= 19 && hourOfDay <= 22 ? 700'000 : 1'900'000)) > 0);
    }
    THistoryRun busy = Run(5400, 400'000);
    busy.check.disturbed = true;
    busy.check.reason = QStringLiteral("other traffic on wlan0: 9,000,000 bytes beside the run's 30,000,000");
    QVERIFY(store.Add(busy) > 0);
    THistoryRun stopped = Run(9000, 1'000'000);
    stopped.completed = false;
    QVERIFY(store.Add(stopped) > 0);
    QVERIFY(store.Add(Run(3600, 50'000, TRunList::Personal)) > 0);
    QVERIFY(store.Add(Run(14 * 86400, 1'800'000)) > 0);

    test::ScriptedPrompts prompts;
    HistoryView view(store, prompts);
    view.SetClock([] { return kNow; });
    view.SetUnit(UnitFor(3)); // Mbps
    view.resize(900, 640);
    view.show();

    // Last week of the standard list: 56 runs, the marked one and the stopped one.
    QCOMPARE(view.tblRuns->rowCount(), 56 + 2);
    QCOMPARE(view.lblSummary->text(), QStringLiteral("58 runs; 1 marked because the computer was busy; 1 stopped"));
    const QList<QAbstractSeries *> series = view.chartView->chart()->series();
    QCOMPARE(series.size(), 2);
    QCOMPARE(static_cast<QLineSeries *>(series.at(0))->count(), 56);
    QCOMPARE(static_cast<QScatterSeries *>(series.at(1))->count(), 1);
    int marked = -1;
    for (int row = 0; row < view.tblRuns->rowCount(); ++row)
        if (view.tblRuns->item(row, 6)->text() == QLatin1String("busy"))
            marked = row;
    QVERIFY(marked >= 0);
    QCOMPARE(view.tblRuns->item(marked, 0)->toolTip(), busy.check.reason);
    QCOMPARE(view.tblRuns->item(marked, 3)->text(), QStringLiteral("3.05 Mbps")); // 400,000 B/s over 131,072

    if (const QByteArray keep = qgetenv("VQ_SAVE_PAGES"); !keep.isEmpty()) {
        QTest::qWait(3000); // time for a screenshot of the whole screen from outside
        view.grab().save(QString::fromLocal8Bit(keep) + QStringLiteral("/history-view.png"));
    }

    view.cbxPeriod->setCurrentIndex(2); // last month: the fortnight-old run too
    QCOMPARE(view.tblRuns->rowCount(), 59);
    view.cbxList->setCurrentIndex(1);
    QCOMPARE(view.tblRuns->rowCount(), 1);

    const QString csv = dir.filePath(QStringLiteral("runs"));
    prompts.answerSave(csv);
    QVERIFY(view.ExportCsv());
    QFile file(csv + QStringLiteral(".csv")); // the suffix is added
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = file.readAll().split('\n');
    QCOMPARE(lines.size(), 3);
    QVERIFY(lines.at(1).contains(",personal,"));
    QCOMPARE(prompts.unexpectedCount(), 0);
}

QTEST_MAIN(TestHistoryView)
#include "tst_historyview.moc"
