// The central service as the window and the headless program share it, against the real
// reference service: table answers routed by the pending table with the pages' choices, the
// signals that announce them, and the reference-data refresh of start-up.
#include "CentralService.h"
#include "ConfigFile.h"
#include "MainModule.h"
#include "ReferenceService.h"
#include "ScriptedPrompts.h"
#include "TestEnvironment.h"
#include "wsVeloqua.h"

#include <QDir>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTest>

using namespace vq;

Q_DECLARE_METATYPE(vq::TPendingTable)

class TestCentralService : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void choicesDecideTheComparisonTables_data();
    void choicesDecideTheComparisonTables();
    void nothingPendingLeavesTheTablesAlone();
    void failedCallLeavesNothingPending();
    void refreshAnnouncesEveryTable();

private:
    test::ReferenceService m_service;
};

void TestCentralService::initTestCase()
{
    qRegisterMetaType<TPendingTable>();
    QVERIFY2(m_service.start(), qPrintable(m_service.log()));
}

void TestCentralService::choicesDecideTheComparisonTables_data()
{
    QTest::addColumn<int>("table");
    QTest::addColumn<bool>("periodByConnectionType");
    QTest::addColumn<bool>("currentByIsp");
    QTest::addColumn<QString>("field");
    QTest::newRow("period by connection type") << int(TPendingTable::Veloqua) << true << true << "iConnectionTypeId";
    QTest::newRow("period by ISP") << int(TPendingTable::Veloqua) << false << true << "iISPId";
    QTest::newRow("current, other ISPs") << int(TPendingTable::Current) << true << true << "iISPId";
    QTest::newRow("current, own ISP by state") << int(TPendingTable::Current) << true << false << "vcState";
}

void TestCentralService::choicesDecideTheComparisonTables()
{
    QFETCH(int, table);
    QFETCH(bool, periodByConnectionType);
    QFETCH(bool, currentByIsp);
    QFETCH(QString, field);
    test::TestEnvironment env;
    TdmMain dm{test::BinaryDir()};
    TCentralService central(dm, m_service.endpoint(), env.root());
    Service1Soap &s = central.Soap();
    const int user = s.SaveUser({}, {}, {}, {}, {}, {});
    const int profile = s.SaveProfile(0, user, {}, QStringLiteral("Default"), {}, 2, QStringLiteral("10115"),
                                      QStringLiteral("--"), QStringLiteral("GERMANY"), -60, {}, {}, 3);
    s.InsertVeloqua(profile, 50000, {}, {}, {});

    QSignalSpy arrived(&central, &TCentralService::responseArrived);
    QSignalSpy filled(&central, &TCentralService::tableFilled);
    const TTableChoice choice{periodByConnectionType, currentByIsp};
    if (TPendingTable(table) == TPendingTable::Veloqua) {
        central.FetchTable(TPendingTable::Veloqua, [&](Service1Soap &soap) {
            if (periodByConnectionType)
                soap.GetVeloquaByConnDate(profile, QStringLiteral("week"), QStringLiteral("world"));
            else
                soap.GetVeloquaByISPDate(profile, QStringLiteral("week"), QStringLiteral("world"));
        }, choice);
    } else {
        central.FetchTable(TPendingTable::Current, [&](Service1Soap &soap) {
            if (currentByIsp)
                soap.GetAvgVeloquaByISP(profile, QStringLiteral("world"));
            else
                soap.GetAvgVeloquaByState(profile, QStringLiteral("world"));
        }, choice);
    }
    QCOMPARE(central.FPendingRequest, TPendingTable::None);
    QCOMPARE(arrived.count(), 1);
    QCOMPARE(filled.count(), 1);
    QCOMPARE(filled.first().first().value<TPendingTable>(), TPendingTable(table));
    const TClientDataSet *dataset = dm.binding(TPendingTable(table)).dataset;
    QVERIFY2(dataset->FieldIndex(field) >= 0, qPrintable(field));
    QCOMPARE(dataset->RecordCount(), 1);
}

void TestCentralService::nothingPendingLeavesTheTablesAlone()
{
    test::TestEnvironment env;
    TdmMain dm{test::BinaryDir()};
    TCentralService central(dm, m_service.endpoint(), env.root());
    QSignalSpy filled(&central, &TCentralService::tableFilled);
    central.Soap().GetSites(); // a table answer that nobody asked for
    QCOMPARE(filled.count(), 0);
    QVERIFY(!dm.cdsSites->Active());
    QVERIFY(QDir(env.root()).entryList({QStringLiteral("*.xml")}).isEmpty());
}

void TestCentralService::failedCallLeavesNothingPending()
{
    test::TestEnvironment env;
    TdmMain dm{test::BinaryDir()};
    TCentralService central(dm, QStringLiteral("http://127.0.0.1:1/Veloqua/wsVeloqua.asmx"), env.root());
    QSignalSpy filled(&central, &TCentralService::tableFilled);
    QVERIFY_THROWS_EXCEPTION(ESOAPHTTPException,
                             central.FetchTable(TPendingTable::Sites, [](Service1Soap &s) { s.GetSites(); }));
    QCOMPARE(central.FPendingRequest, TPendingTable::None);
    QCOMPARE(filled.count(), 0);
}

void TestCentralService::refreshAnnouncesEveryTable()
{
    test::TestEnvironment env;
    env.writeConfig(QStringLiteral("veloqua"), "[Config]\n");
    ConfigFile config(env.configFile());
    test::ScriptedPrompts prompts;
    TdmMain dm{test::BinaryDir()};
    const QString folder = QFileInfo(env.configFile()).absolutePath();
    QList<TPendingTable> order;
    auto record = [&order](TCentralService &central) {
        QObject::connect(&central, &TCentralService::tableFilled, [&order](TPendingTable t) { order.append(t); });
    };
    {
        // The first start fetches every table, the second reads each from its cache file.
        TCentralService central(dm, m_service.endpoint(), folder);
        record(central);
        QString address;
        QVERIFY(central.RefreshReferenceData(config, prompts, address));
        QCOMPARE(address, QStringLiteral("127.0.0.1"));
    }
    const QList<TPendingTable> all{TPendingTable::Sites, TPendingTable::ConnectionTypes, TPendingTable::Isps};
    QCOMPARE(order, all);
    order.clear();
    dm.cdsSites->Close();
    TCentralService again(dm, m_service.endpoint(), folder);
    record(again);
    QString address;
    QVERIFY(again.RefreshReferenceData(config, prompts, address));
    QCOMPARE(order, all);
    QVERIFY(dm.cdsSites->RecordCount() > 0);
    QVERIFY(prompts.asked().isEmpty());
}

QTEST_MAIN(TestCentralService)
#include "tst_centralservice.moc"
