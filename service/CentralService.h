#pragma once

#include "MainModule.h"

#include <QByteArray>
#include <QObject>
#include <QString>

#include <memory>

namespace vq {

class ConfigFile;
class IPrompts;
class Service1Soap;
class THTTPRIO;

// What a comparison table is read as; the pages' selectors decide it and pass it in.
struct TTableChoice {
    bool periodByConnectionType = true; // the period table by connection type, else by ISP
    bool currentByIsp = true;           // the current table of other ISPs, else the user's ISP by state
};

// The central service as the program uses it: the SOAP client, the routing of table answers
// into the data module and their cache files, and the reference-data refresh of start-up. The
// window and the headless program share it.
//
// A table answer is routed by FPendingRequest, set just before the call that returns the table
// (Expect or FetchTable); every answer and every failed call leaves None, so a later scalar
// answer is never taken for a table.
class TCentralService : public QObject
{
    Q_OBJECT
public:
    // serverUrl: the configured endpoint (empty: the built-in default). dataFolder: where the
    // cache files are kept.
    TCentralService(TdmMain &dm, const QString &serverUrl, const QString &dataFolder, QObject *parent = nullptr);
    ~TCentralService() override;

    Service1Soap &Soap() const { return *m_service; }
    THTTPRIO &Transport() const { return *m_rio; }
    QString URL() const;
    QString DataFolder() const { return m_dataFolder; }
    TdmMain &DataModule() const { return m_dm; }

    // The table that the next answer carries; None expects no table.
    TPendingTable FPendingRequest = TPendingTable::None;
    // Announces the table of the next call; choice decides how a comparison table is read.
    void Expect(TPendingTable table, const TTableChoice &choice = {});
    // Runs call with table pending; the answer fills the table before call returns. Throws the
    // client's exceptions.
    template <typename Call>
    void FetchTable(TPendingTable table, Call call, const TTableChoice &choice = {})
    {
        Expect(table, choice);
        call(*m_service);
    }

    // The reference data of start-up: the external address, then the site list, the connection
    // types and the ISPs, each fetched when the service changed it since the last fetch and
    // read from its cache file otherwise. Without the service the caches are used; false when
    // even they cannot give the tables (the user has been told, the program has to end).
    bool RefreshReferenceData(ConfigFile &config, IPrompts &prompts, QString &externalAddress);

    // The response hook: turns the answer into the pending table's dataset and cache file.
    void AfterExecute(const QByteArray &response);

Q_SIGNALS:
    // A table answer arrived (before it is turned into its dataset).
    void responseArrived(vq::TPendingTable table, const QByteArray &response);
    // A table's dataset was filled, from an answer or from its cache file.
    void tableFilled(vq::TPendingTable table);

private:
    TdmMain &m_dm;
    QString m_dataFolder;
    TTableChoice m_choice;
    std::shared_ptr<THTTPRIO> m_rio;
    std::unique_ptr<Service1Soap> m_service;
};

} // namespace vq
