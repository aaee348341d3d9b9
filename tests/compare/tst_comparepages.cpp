// The "Period comparisons" and "Current comparisons" pages against the reference service on
// loopback: "Get data" through the response hook into the datasets and the charts, the
// selectors and check lists, the profile check, a service that fails in the middle of a click;
// and both pages rendered flat and in depth.
#include "CannedHttpServer.h"
#include "CentralService.h"
#include "ChartBuilders.h"
#include "ColorScheme.h"
#include "ComparisonChart.h"
#include "CurrentComparePage.h"
#include "MainModule.h"
#include "PeriodComparePage.h"
#include "ReferenceService.h"
#include "ScriptedPrompts.h"
#include "Session.h"
#include "TestEnvironment.h"
#include "wsVeloqua.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QLineSeries>
#include <QListWidget>
#include <QPushButton>
#include <QScopeGuard>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>

using namespace vq;

namespace {

// Text of the error prompt that the pages show when the profile check or a comparison query fails;
// the tests compare the prompt text against it.
const QString kCompareError = QStringLiteral("Error connecting to server.");

// Collects the names of the chart's line series in the order LineSeries returns them, so a test
// can check the legend order at once: "My connection" first, then one line per compared group.
QStringList Titles(const TPeriodChart &chart)
{
    QStringList out;
    for (QLineSeries *s : chart.LineSeries())
        out.append(s->name());
    return out;
}

// Collects the labels of the bars in Series2 in bar order, so the current chart's contents can be
// compared as one list.
QStringList Labels(const TCurrentChart &chart)
{
    QStringList out;
    for (const TBar &bar : chart.Series2->Bars())
        out.append(bar.label);
    return out;
}

// A loopback address where nothing listens.
QString DeadEndpoint()
{
    // Listening on port 0 lets the system pick a free loopback port; closing the listener right
    // away leaves that port with nothing behind it, so a request sent there is refused instead of
    // reaching a service.
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost);
    const quint16 port = probe.serverPort();
    probe.close();
    return QStringLiteral("http://127.0.0.1:%1/Veloqua/wsVeloqua.asmx").arg(port);
}

} // namespace

// All tests share one reference service, data module and central service, created once in
// initTestCase; init builds a fresh pair of pages before each test so that selector state does not
// carry from one test to the next.
class TestComparePages : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void periodComparisonByIsp();
    void periodComparisonByConnectionType();
    void periodSecondQueryFails();
    void emptyAnswers();
    void badDateReachesTheGeneralReport();
    void profileCheckComesFirst_data();
    void profileCheckComesFirst();
    void currentComparison();
    void threeDimensionalSettingRedraws();
    void screenshots();

private:
    // Builds the dependencies each page is constructed with. The lambdas capture this and read
    // m_central, m_check and m_checkThrows only when they are called, so a test can change these
    // values after the pages already exist.
    TComparePageContext context();
    int ispId(int row) const { return m_dm->cdsIsps->AsInteger(row, QStringLiteral("iISPId")); }
    QString ispName(int row) const { return m_dm->cdsIsps->AsString(row, QStringLiteral("vcISPName")); }
    int typeId(int row) const { return m_dm->cdsConnectionTypes->AsInteger(row, QStringLiteral("iConnectionTypeId")); }

    test::TestEnvironment m_env;
    test::ReferenceService m_reference;
    QTemporaryDir m_data;
    std::unique_ptr<TdmMain> m_dm;
    std::unique_ptr<TCentralService> m_central;
    int m_userId = -1;
    TSession m_session;
    // These references bind to fields of m_session, which is declared just above them, so the
    // session is constructed before they are bound. Writing through them changes the session the
    // pages read.
    int &FProfileId = m_session.FProfileId;
    double &FLastStandardSpeed = m_session.FLastStandardSpeed;
    double &FUnitDivisor = m_session.FUnitDivisor;
    // The result that the checkProfile callback returns. If m_checkThrows is set, the callback
    // throws a SOAP fault instead; init resets both values before every test.
    TProfileCheck m_check = TProfileCheck::Fits;
    bool m_checkThrows = false;
    test::ScriptedPrompts m_prompts;
    std::unique_ptr<PeriodComparePage> m_period;
    std::unique_ptr<CurrentComparePage> m_current;
    // Called after each tableFilled signal with the table that just arrived, so a test can act
    // between the queries of a single click; init clears it.
    std::function<void(TPendingTable)> m_afterTable;
};

TComparePageContext TestComparePages::context()
{
    TComparePageContext c;
    c.dmMain = m_dm.get();
    c.prompts = &m_prompts;
    c.central = [this] { return m_central.get(); };
    c.checkProfile = [this] {
        if (m_checkThrows)
            throw ERemotableException(QStringLiteral("Server was unable to process request."), QStringLiteral("soap:Server"));
        return m_check;
    };
    c.session = &m_session;
    return c;
}

void TestComparePages::initTestCase()
{
    // The service log is printed only when startup fails.
    QVERIFY2(m_reference.start(), qPrintable(m_reference.log()));
    m_dm = std::make_unique<TdmMain>(test::BinaryDir());
    m_central = std::make_unique<TCentralService>(*m_dm, m_reference.endpoint(), m_data.path());
    // Connected once for the whole run and forwarded to m_afterTable, so each test can install or
    // clear its own hook without reconnecting.
    connect(m_central.get(), &TCentralService::tableFilled, this, [this](TPendingTable table) {
        if (m_afterTable)
            m_afterTable(table);
    });
    // The lookup tables are fetched before any profile is saved, because ispId and typeId read
    // their rows.
    m_central->FetchTable(TPendingTable::ConnectionTypes, [](Service1Soap &s) { s.GetConnectionTypes(); });
    m_central->FetchTable(TPendingTable::Isps, [](Service1Soap &s) { s.GetISPs(); });
    // The profiles below use ISP rows 0 and 1 and connection type rows 0 to 2, so at least three
    // rows of each are required.
    QVERIFY(m_dm->cdsIsps->RecordCount() >= 3);
    QVERIFY(m_dm->cdsConnectionTypes->RecordCount() >= 3);

    // This computer's profile, and two others: one more in the same zip code with another ISP
    // and connection type, and one of this ISP in another state.
    const int user = m_userId = m_central->Soap().SaveUser(QStringLiteral("x86_64"), QStringLiteral("2400"), QStringLiteral("Debian GNU/Linux"),
                                         QStringLiteral("12"), QStringLiteral("Acme"), QStringLiteral("Box"));
    const auto profile = [&](const QString &name, int isp, const QString &zip, const QString &state, int type) {
        return m_central->Soap().SaveProfile(0, user, QStringLiteral("00-11-22-33-44-55"), name, QStringLiteral("127.0.0.1"), isp,
                                      zip, state, QStringLiteral("UNITED STATES"), 0, QStringLiteral("Satisfied"),
                                      QStringLiteral("10 Mbps"), type);
    };
    FProfileId = profile(QStringLiteral("Default"), ispId(0), QStringLiteral("02134"), QStringLiteral("MA"), typeId(0));
    const int neighbour = profile(QStringLiteral("Neighbour"), ispId(1), QStringLiteral("02134"), QStringLiteral("MA"), typeId(1));
    const int faraway = profile(QStringLiteral("Far away"), ispId(0), QStringLiteral("10001"), QStringLiteral("NY"), typeId(2));
    QVERIFY(FProfileId > 0 && neighbour > 0 && faraway > 0);
    // Speeds are stored as bytes per second and the tests expect them drawn as KB/s: 102400 gives
    // 100, and the neighbour's 204800 and 307200 average to 250.
    QVERIFY(m_central->Soap().InsertVeloqua(FProfileId, 102400, QStringLiteral("1"), QStringLiteral("1"), QStringLiteral("1")) > 0);
    QVERIFY(m_central->Soap().InsertVeloqua(neighbour, 204800, QStringLiteral("1"), QStringLiteral("1"), QStringLiteral("1")) > 0);
    QVERIFY(m_central->Soap().InsertVeloqua(neighbour, 307200, QStringLiteral("1"), QStringLiteral("1"), QStringLiteral("1")) > 0);
    QVERIFY(m_central->Soap().InsertVeloqua(faraway, 51200, QStringLiteral("1"), QStringLiteral("1"), QStringLiteral("1")) > 0);
    // Matches the single run stored for this computer's own profile.
    FLastStandardSpeed = 102400;
}

void TestComparePages::cleanupTestCase()
{
    // The pages are attached to the central service, so they are destroyed first; the central
    // service is destroyed before the reference service it talks to is stopped.
    m_period.reset();
    m_current.reset();
    m_central.reset();
    // The test expects stop to report 0.
    QCOMPARE(m_reference.stop(), 0);
}

void TestComparePages::init()
{
    m_prompts.clear();
    m_check = TProfileCheck::Fits;
    m_checkThrows = false;
    m_afterTable = nullptr;
    // A previous test may have pointed the transport at a dead or canned endpoint, so the URL is
    // reset here.
    m_central->Transport().URL = m_reference.endpoint();
    m_period = std::make_unique<PeriodComparePage>(context());
    m_current = std::make_unique<CurrentComparePage>(context());
    // Each page is attached to the central service before its ISP check list is filled.
    m_period->Attach(*m_central);
    m_current->Attach(*m_central);
    m_period->FillIspChecklist();
    m_current->FillIspChecklist();
    // Closing the datasets makes every Active() check see only the queries made by the current
    // test.
    m_dm->cdsVeloqua->Close();
    m_dm->cdsMyVeloqua->Close();
    m_dm->cdsCurrent->Close();
}

void TestComparePages::periodComparisonByIsp()
{
    PeriodComparePage &page = *m_period;
    QVERIFY(!page.CheckListBox1->isEnabled());
    page.ComboBox1->setCurrentIndex(1); // "Internet service providers"
    QVERIFY(page.CheckListBox1->isEnabled());
    page.ComboBox2->setCurrentIndex(3); // "the World"
    page.ComboBox5->setCurrentIndex(0); // "Day"
    page.Button4->click();
    // If a prompt was shown, its text becomes the failure message; value(0) returns an empty entry
    // when no prompt was shown.
    QVERIFY2(m_prompts.asked().isEmpty(), qPrintable(m_prompts.asked().value(0).text));
    // None means the whole chain of queries started by the click ran to its end.
    QCOMPARE(m_central->FPendingRequest, TPendingTable::None);

    // The user's own hour, in KB/s.
    QCOMPARE(page.Chart1->Series1->count(), 1);
    QCOMPARE(page.Chart1->Series1->at(0).y(), 100.0);
    // One line per ISP of the world's runs, named from the ISP table, with its id as tag.
    QCOMPARE(Titles(*page.Chart1), (QStringList{"My connection", ispName(0), ispName(1)}));
    // ISP lines carry the ISP id as their tag, so a line is looked up by id instead of by its
    // position.
    QLineSeries *other = qobject_cast<QLineSeries *>(FindSeriesByTag(page.Chart1, ispId(1)));
    QVERIFY(other);
    QCOMPARE(other->count(), 1);
    QCOMPARE(other->at(0).y(), 250.0); // the average of 200 and 300 KB/s
    QVERIFY(other->pointsVisible());   // a line of one point shows as a dot
    QVERIFY(QFile::exists(m_data.filePath(QStringLiteral("Veloqua.xml"))));

    // Unchecking an ISP hides its line; "Check all" shows it again.
    page.CheckListBox1->item(1)->setCheckState(Qt::Unchecked);
    QVERIFY(!other->isVisible());
    page.Uncheckall1->trigger();
    QVERIFY(!FindSeriesByTag(page.Chart1, ispId(0))->isVisible());
    page.Checkall1->trigger();
    QVERIFY(other->isVisible());
    QVERIFY(FindSeriesByTag(page.Chart1, ispId(0))->isVisible());

    // Another time period empties the chart but for an empty "My connection" and drops the data.
    page.ComboBox5->setCurrentIndex(1);
    QCOMPARE(Titles(*page.Chart1), QStringList{"My connection"});
    QCOMPARE(page.Chart1->Series1->count(), 0);
    QVERIFY(!m_dm->cdsVeloqua->Active());
}

void TestComparePages::periodComparisonByConnectionType()
{
    PeriodComparePage &page = *m_period;
    page.ComboBox1->setCurrentIndex(1);
    // Switching to ISPs and back checks that the list is disabled again, not just that it starts
    // disabled.
    page.ComboBox1->setCurrentIndex(0); // back to "Connection types": the list is disabled again
    QVERIFY(!page.CheckListBox1->isEnabled());
    page.ComboBox2->setCurrentIndex(0); // "my zip code": this profile and the neighbour
    page.ComboBox5->setCurrentIndex(2); // "Month"
    page.Button4Click();
    QVERIFY(m_prompts.asked().isEmpty());
    const QString mine = m_dm->cdsConnectionTypes->AsString(0, QStringLiteral("vcConnectionType"));
    const QString theirs = m_dm->cdsConnectionTypes->AsString(1, QStringLiteral("vcConnectionType"));
    // Only this profile and the neighbour share the zip code, and they use connection type rows 0
    // and 1, so exactly two comparison lines follow "My connection".
    QCOMPARE(Titles(*page.Chart1), (QStringList{"My connection", mine, theirs}));
    // Connection type lines carry no Tag property; only ISP lines are tagged.
    for (QLineSeries *line : page.Chart1->LineSeries())
        QVERIFY(!line->property("Tag").isValid());
}

void TestComparePages::periodSecondQueryFails()
{
    PeriodComparePage &page = *m_period;
    page.ComboBox2->setCurrentIndex(3);
    page.Button4Click();
    // "My connection" plus one line per connection type found among the world's runs.
    QCOMPARE(page.Chart1->LineSeries().size(), 4); // My connection and three connection types
    // The next click: the service goes away once the user's own speeds have arrived.
    m_dm->cdsMyVeloqua->Close();
    // Once the user's own speeds have arrived, the transport is moved to a dead port, so the
    // comparison query in the same click fails.
    m_afterTable = [this](TPendingTable table) {
        if (table == TPendingTable::MyVeloqua)
            m_central->Transport().URL = DeadEndpoint();
    };
    page.Button4Click();
    QCOMPARE(m_prompts.asked().size(), 1);
    QCOMPARE(m_prompts.asked().first().text, kCompareError);
    QCOMPARE(m_prompts.asked().first().icon, MsgIcon::Error);
    QCOMPARE(m_central->FPendingRequest, TPendingTable::None);
    // What the first query drew stays; the comparison lines are those of the last answer.
    QVERIFY(m_dm->cdsMyVeloqua->Active());
    QCOMPARE(page.Chart1->Series1->count(), 1);
    QCOMPARE(page.Chart1->LineSeries().size(), 4);
}

void TestComparePages::emptyAnswers()
{
    // A profile without runs, alone in its zip code: every answer is an empty table.
    const int lonely = m_central->Soap().SaveProfile(0, m_userId, QStringLiteral("00-11-22-33-44-66"), QStringLiteral("Lonely"),
                                              QStringLiteral("127.0.0.1"), ispId(2), QStringLiteral("99999"),
                                              QStringLiteral("WY"), QStringLiteral("UNITED STATES"), 0, QString(),
                                              QString(), typeId(3));
    QVERIFY(lonely > 0);
    // The scope guard puts the shared profile id back even if a check below ends the test early.
    const int saved = FProfileId;
    FProfileId = lonely;
    const auto restore = qScopeGuard([&] { FProfileId = saved; });
    m_period->ComboBox1->setCurrentIndex(1);
    m_period->Button4Click();
    m_current->Button3Click(); // "in my zipcode"
    QVERIFY(m_prompts.asked().isEmpty());
    // Even empty answers leave every dataset open, and the charts keep only the user's own entry.
    QVERIFY(m_dm->cdsVeloqua->Active() && m_dm->cdsMyVeloqua->Active() && m_dm->cdsCurrent->Active());
    QCOMPARE(Titles(*m_period->Chart1), QStringList{"My connection"});
    QCOMPARE(m_period->Chart1->Series1->count(), 0);
    QCOMPARE(Labels(*m_current->Chart2), QStringList{"My connection"});
}

void TestComparePages::badDateReachesTheGeneralReport()
{
    // The user's own speeds with an hour 31 in the second row.
    test::CannedHttpServer canned;
    // The canned server gives this one reply to every request; its second row carries an hour that
    // cannot be converted.
    canned.setReply(test::CannedHttpServer::HttpReply(
        200, "<?xml version=\"1.0\" encoding=\"utf-8\"?><soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\">"
             "<soap:Body><GetMyVeloquaByDateResponse xmlns=\"http://tavistel.invalid/Veloqua/Service1\"><GetMyVeloquaByDateResult>"
             "<xs:schema id=\"NewDataSet\" xmlns=\"\" xmlns:xs=\"http://www.w3.org/2001/XMLSchema\"/>"
             "<diffgr:diffgram xmlns:diffgr=\"urn:schemas-microsoft-com:xml-diffgram-v1\"><NewDataSet>"
             "<Table><Column1>2026-12-01 05</Column1><iVeloqua>2048</iVeloqua></Table>"
             "<Table><Column1>2026-12-01 31</Column1><iVeloqua>4096</iVeloqua></Table>"
             "</NewDataSet></diffgr:diffgram></GetMyVeloquaByDateResult></GetMyVeloquaByDateResponse></soap:Body></soap:Envelope>"));
    m_central->Transport().URL = canned.url();
    // Not a failure of the service: it leaves the click for the program's general error report.
    QVERIFY_THROWS_EXCEPTION(EConvertError, m_period->Button4Click());
    QVERIFY(m_prompts.asked().isEmpty());
    QCOMPARE(m_central->FPendingRequest, TPendingTable::None);
    // The exception stops the click before the comparison query is sent.
    QCOMPARE(canned.requests().size(), 1); // the second query is not sent
    QCOMPARE(m_dm->cdsMyVeloqua->RecordCount(), 2);
    // Points are added row by row until the bad row is reached, so the first row is already drawn:
    // 2048 / 1024 gives 2.0.
    QCOMPARE(m_period->Chart1->Series1->count(), 1);
    QCOMPARE(m_period->Chart1->Series1->at(0).y(), 2.0);
}

void TestComparePages::profileCheckComesFirst_data()
{
    // The check result is stored as an int column and cast back to TProfileCheck in the test.
    QTest::addColumn<int>("check");
    QTest::addColumn<bool>("throws");
    QTest::addColumn<bool>("message");
    // A failed check and a thrown fault each show the error prompt; a refused profile ends the
    // click without any message.
    QTest::newRow("service unreachable") << int(TProfileCheck::Failed) << false << true;
    QTest::newRow("refused a profile") << int(TProfileCheck::Refused) << false << false;
    QTest::newRow("fault") << int(TProfileCheck::Fits) << true << true;
}

void TestComparePages::profileCheckComesFirst()
{
    QFETCH(int, check);
    QFETCH(bool, throws);
    QFETCH(bool, message);
    m_check = TProfileCheck(check);
    m_checkThrows = throws;
    int calls = 0;
    // This hook counts every SOAP request the transport sends, so a count of zero shows that the
    // profile check runs before any query.
    m_central->Transport().OnBeforeExecute = [&](const QString &, const QByteArray &) { ++calls; };
    const auto restore = qScopeGuard([this] { m_central->Transport().OnBeforeExecute = nullptr; });
    m_period->Button4Click();
    m_current->Button3Click();
    QCOMPARE(calls, 0);
    // When a message is expected, there is one prompt per page, both with the same text.
    QCOMPARE(m_prompts.asked().size(), message ? 2 : 0);
    for (const auto &asked : m_prompts.asked())
        QCOMPARE(asked.text, kCompareError);
    QVERIFY(!m_dm->cdsVeloqua->Active());
    QVERIFY(!m_dm->cdsCurrent->Active());
}

void TestComparePages::currentComparison()
{
    CurrentComparePage &page = *m_current;
    QVERIFY(page.ComboBox7->isEnabled());
    page.ComboBox7->setCurrentIndex(3); // "in all the World"
    page.Button3->click();
    QVERIFY(m_prompts.asked().isEmpty());
    QCOMPARE(Labels(*page.Chart2), (QStringList{"My connection", ispName(0), ispName(1)}));
    // Bar 0 is the user's own 100 KB/s; bar 2 is the neighbour's ISP with the 250 KB/s average.
    QCOMPARE(page.Chart2->Series2->Bar(0).value, 100.0);
    QCOMPARE(page.Chart2->Series2->Bar(2).value, 250.0);
    // The mark shows the label followed by the value with two decimals.
    QCOMPARE(page.Chart2->Series2->MarkText(2), ispName(1) + QStringLiteral(" (250.00)"));

    // Unchecking an ISP redraws without it.
    page.CheckListBox2->item(1)->setCheckState(Qt::Unchecked);
    QCOMPARE(Labels(*page.Chart2), (QStringList{"My connection", ispName(0)}));

    // "My ISP in different states": state codes in the list, no area, an empty chart that a
    // check mark does not bring back.
    page.ComboBox6->setCurrentIndex(1);
    QVERIFY(!page.ComboBox7->isEnabled());
    QCOMPARE(page.CheckListBox2->count(), 51);
    QCOMPARE(page.CheckListBox2->item(0)->text(), QStringLiteral("--"));
    QCOMPARE(page.Chart2->Series2->Count(), 0);
    // The chart stays empty because no answer has been fetched for this mode yet.
    page.CheckListBox2->item(3)->setCheckState(Qt::Unchecked);
    QCOMPARE(page.Chart2->Series2->Count(), 0);

    // The area of the disabled list still goes with the query; this ISP is in MA and NY.
    page.Button3Click();
    QVERIFY(m_prompts.asked().isEmpty());
    QCOMPARE(Labels(*page.Chart2), (QStringList{"My connection", "MA", "NY"}));
    QCOMPARE(page.Chart2->Series2->Bar(2).value, 50.0);
    page.Uncheckall1->trigger();
    QCOMPARE(Labels(*page.Chart2), QStringList{"My connection"});
    page.Checkall1->trigger();
    QCOMPARE(page.Chart2->Series2->Count(), 3);

    // Another area empties the chart and drops the answer.
    page.ComboBox7->setCurrentIndex(0);
    QCOMPARE(page.Chart2->Series2->Count(), 0);
    QVERIFY(!m_dm->cdsCurrent->Active());
}

void TestComparePages::threeDimensionalSettingRedraws()
{
    m_period->ComboBox2->setCurrentIndex(3);
    m_period->Button4Click();
    // In depth the line pens are 1 wide and the back wall gradient is shown; flat they are 3 wide.
    m_period->Set3DCharts(true);
    m_current->Set3DCharts(true);
    for (QLineSeries *line : m_period->Chart1->LineSeries())
        QCOMPARE(line->pen().width(), 1);
    QVERIFY(m_period->Chart1->BackWallGradientVisible());
    QVERIFY(m_current->Chart2->BackWallGradientVisible());
    m_period->Set3DCharts(false);
    m_current->Set3DCharts(false);
    for (QLineSeries *line : m_period->Chart1->LineSeries())
        QCOMPARE(line->pen().width(), 3);
    QVERIFY(!m_current->Chart2->View3D());
    // Print margins for the printed report.
    QCOMPARE(m_period->Chart1->PrintMargins(), QMarginsF(15, 31, 15, 31));
    QCOMPARE(m_current->Chart2->PrintMargins(), TComparisonChart::DefaultPrintMargins());
}

void TestComparePages::screenshots()
{
    // A month of figures for four connection types and ten ISPs, drawn from datasets made here,
    // so that the pictures show what a busy service answers.
    TdmMain &dm = *m_dm;
    // The datasets are created here with the columns the chart builders read, so no query is
    // needed; Column1 holds the date text.
    dm.cdsMyVeloqua->SetFieldDefs({{QStringLiteral("Column1"), TFieldType::String, 20}, {QStringLiteral("iVeloqua"), TFieldType::Float, 0}});
    dm.cdsMyVeloqua->CreateDataSet();
    dm.cdsVeloqua->SetFieldDefs({{QStringLiteral("iConnectionTypeId"), TFieldType::Integer, 0},
                                 {QStringLiteral("Column1"), TFieldType::String, 20},
                                 {QStringLiteral("iVeloqua"), TFieldType::Float, 0}});
    dm.cdsVeloqua->CreateDataSet();
    const QDate start(2026, 11, 10);
    for (int day = 0; day < 31; ++day) {
        const QString date = start.addDays(day).toString(Qt::ISODate);
        // Own speed varies between 340000 and 460000 over the month; connection type n (from 0)
        // centres on 150000 × (n + 1), so the four lines stay apart.
        dm.cdsMyVeloqua->AppendRecord({date, 400000.0 + 60000.0 * std::sin(day / 3.0)});
        for (int type = 0; type < 4; ++type)
            dm.cdsVeloqua->AppendRecord({typeId(type), date, 150000.0 * (type + 1) + 40000.0 * std::cos(day / (2.0 + type))});
    }
    // Signals are blocked so that choosing "Month" does not run the period change handler, which
    // would clear the chart and close cdsVeloqua.
    m_period->ComboBox5->blockSignals(true);
    m_period->ComboBox5->setCurrentIndex(2);
    m_period->ComboBox5->blockSignals(false);
    // The builders are called directly, the own series first and then the comparison lines, since
    // no click takes place.
    m_period->BuildMyConnectionSeries();
    m_period->BuildPeriodChart();

    dm.cdsCurrent->SetFieldDefs({{QStringLiteral("iISPId"), TFieldType::Integer, 0}, {QStringLiteral("iVeloqua"), TFieldType::Float, 0}});
    dm.cdsCurrent->CreateDataSet();
    for (int row = 0; row < dm.cdsIsps->RecordCount(); ++row)
        dm.cdsCurrent->AppendRecord({ispId(row), 120000.0 + 61000.0 * ((row * 7) % 9)});
    m_current->BuildCurrentChart();

    // The pictures go in a screenshots folder next to the test binary; mkpath also succeeds when
    // the folder already exists.
    const QString folder = QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("screenshots"));
    QVERIFY(QDir().mkpath(folder));
    for (QWidget *page : {static_cast<QWidget *>(m_period.get()), static_cast<QWidget *>(m_current.get())}) {
        page->resize(960, 560);
        page->show();
        // A page that is not yet exposed would be grabbed before it has been painted.
        QVERIFY(QTest::qWaitForWindowExposed(page));
    }
    for (bool depth : {false, true}) {
        m_period->Set3DCharts(depth);
        m_current->Set3DCharts(depth);
        // Lets the redraws caused by the depth setting finish before the grab.
        QApplication::processEvents();
        const QString suffix = depth ? QStringLiteral("3d") : QStringLiteral("flat");
        QVERIFY(m_period->grab().save(folder + QStringLiteral("/period-") + suffix + QStringLiteral(".png")));
        QVERIFY(m_current->grab().save(folder + QStringLiteral("/current-") + suffix + QStringLiteral(".png")));
    }
    // The same on a dark desktop.
    platform::ApplyColorScheme(*qApp, platform::ColorScheme::Dark);
    for (bool depth : {false, true}) {
        m_period->Set3DCharts(depth);
        m_current->Set3DCharts(depth);
        QApplication::processEvents();
        const QString suffix = depth ? QStringLiteral("3d-dark") : QStringLiteral("flat-dark");
        QVERIFY(m_period->grab().save(folder + QStringLiteral("/period-") + suffix + QStringLiteral(".png")));
        QVERIFY(m_current->grab().save(folder + QStringLiteral("/current-") + suffix + QStringLiteral(".png")));
    }
    platform::ApplyColorScheme(*qApp, platform::ColorScheme::Light);
    qInfo("screenshots in %s", qPrintable(folder));
}

// Creates the application object the widgets need and runs each private slot as a test, with init
// before each one; the moc include is required because the Q_OBJECT class is defined in this
// source file.
QTEST_MAIN(TestComparePages)
#include "tst_comparepages.moc"
