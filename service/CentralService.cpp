/*
 * Connects the program to the central SOAP service and turns its table answers into the data
 * module's datasets and cache files. The constructor hooks the transport so that every answer
 * passes through AfterExecute. AfterExecute reads the table that Expect or FetchTable set in
 * FPendingRequest, and the choice stored with it, just before the call. RefreshReferenceData runs
 * at start-up. It reads the external address, then gets each reference table from the service or
 * from its cache file, and falls back to the cache files when the service fails.
 */
#include "CentralService.h"

#include "ConfigFile.h"
#include "Prompts.h"
#include "wsVeloqua.h"

#include <QScopeGuard>
#include <QStringList>

namespace vq {

TCentralService::TCentralService(TdmMain &dm, const QString &serverUrl, const QString &dataFolder, QObject *parent)
    : QObject(parent)
    , m_dm(dm)
    , m_dataFolder(dataFolder)
    , m_rio(std::make_shared<THTTPRIO>())
{
    // Every answer reaches AfterExecute, scalar ones such as GetIPAddress included; the operation
    // name passed by the transport is ignored.
    m_rio->OnAfterExecute = [this](const QString &, const QByteArray &response) { AfterExecute(response); };
    // A failed call leaves no answer, so the table it expected is cleared here; otherwise the next
    // answer would be routed into that table.
    m_rio->OnExecuteFailed = [this](const QString &) { FPendingRequest = TPendingTable::None; };
    // The proxy is given the same transport, so the hooks above apply to each call made through
    // m_service.
    m_service = GetServiceProxy(serverUrl, m_rio);
}

TCentralService::~TCentralService() = default;

QString TCentralService::URL() const
{
    return m_rio->URL;
}

void TCentralService::Expect(TPendingTable table, const TTableChoice &choice)
{
    FPendingRequest = table;
    m_choice = choice;
}

void TCentralService::AfterExecute(const QByteArray &response)
{
    // The pending request alone decides, not the operation's name.
    const TPendingTable table = FPendingRequest;
    // The guard also runs when TransformResponse throws on a refused table, so a refused answer
    // still leaves None pending.
    const auto leaveNothingPending = qScopeGuard([this] { FPendingRequest = TPendingTable::None; });
    // Values from None upward carry no table; scalar answers end here without touching any
    // dataset.
    if (table >= TPendingTable::None)
        return;
    // Emitted before the transformation, so listeners get the raw answer even when it is refused
    // just after.
    Q_EMIT responseArrived(table, response);
    // The choice flags only change the transformation of the Veloqua and Current tables.
    const TdmMain::Binding b = m_dm.binding(table, m_choice.periodByConnectionType, m_choice.currentByIsp);
    // A refused answer throws out of the hook, and tableFilled is then not emitted.
    m_dm.TransformResponse(b, response, m_dataFolder);
    Q_EMIT tableFilled(table);
}

bool TCentralService::RefreshReferenceData(ConfigFile &config, IPrompts &prompts, QString &externalAddress)
{
    struct Step {
        TPendingTable table;
        cfg::DateTimeKey key;
        QDateTime (Service1Soap::*lastUpdated)();
        void (*fetch)(Service1Soap &);
    };
    // The typed table results are not read: the rows arrive through the response hook.
    const Step steps[] = {
        {TPendingTable::Sites, cfg::LastUpdateSites, &Service1Soap::GetLastUpdatedSites,
         [](Service1Soap &s) { s.GetSites(); }},
        {TPendingTable::ConnectionTypes, cfg::LastUpdateConnectionTypes, &Service1Soap::GetLastUpdatedConnectionTypes,
         [](Service1Soap &s) { s.GetConnectionTypes(); }},
        {TPendingTable::Isps, cfg::LastUpdateISPs, &Service1Soap::GetLastUpdatedISPs, [](Service1Soap &s) { s.GetISPs(); }},
    };
    try {
        // Cleared so that a table left pending earlier does not catch the address answer.
        FPendingRequest = TPendingTable::None;
        externalAddress = m_service->GetIPAddress();
        for (const Step &step : steps) {
            QDateTime changed = ((*m_service).*step.lastUpdated)();
            // The configuration keeps whole seconds; a finer date would look newer at every start.
            changed = changed.addMSecs(-changed.time().msec());
            // Only a stored date strictly older than the service's date forces a fetch.
            bool fetch = config.Read(step.key) < changed;
            if (!fetch) {
                try {
                    m_dm.LoadCache(step.table, m_dataFolder);
                    Q_EMIT tableFilled(step.table);
                } catch (const ECacheFileError &e) {
                    // Without a usable copy the table is fetched again.
                    if (e.damaged())
                        prompts.messageBox(QLatin1String(kApplicationTitle),
                                           e.message() + QStringLiteral("\r\nVeloqua fetches it again from the service."),
                                           MsgIcon::Warning, MsgButton::Ok);
                    // LoadCache has left an empty dataset, so a fetch refills it; a copy that is
                    // only missing is fetched without a warning.
                    fetch = true;
                }
            }
            if (fetch) {
                FetchTable(step.table, step.fetch);
                // If the fetch throws, the key keeps its old date and the next start tries again.
                config.Write(step.key, changed); // only once the fetch has succeeded
            }
            FPendingRequest = TPendingTable::None;
        }
    } catch (const ESOAPHTTPException &e) {
        // Any step can land here: the address, a last-updated call, a fetch, or a table refused by
        // TransformResponse.
        FPendingRequest = TPendingTable::None;
        QStringList problems;
        for (const Step &step : steps) {
            try {
                // Tables already loaded or fetched in this run are reloaded too; a fetched table
                // was saved first, so its cache holds the same rows.
                m_dm.LoadCache(step.table, m_dataFolder);
                // The ISP signal is held back to the emit after the loop, so it comes exactly once
                // whether or not its cache loads.
                if (step.table != TPendingTable::Isps)
                    Q_EMIT tableFilled(step.table);
            } catch (const ECacheFileError &cacheError) {
                problems.append(cacheError.message());
            }
        }
        Q_EMIT tableFilled(TPendingTable::Isps); // the ISP lists show what there is, even nothing
        // One missing or damaged cache among the three is enough to end the program.
        if (!problems.isEmpty()) {
            // The very first start without the service: there is nothing to work with.
            prompts.messageBox(QLatin1String(kApplicationTitle),
                               QStringLiteral("Veloqua cannot reach the central service at %1.\r\n%2\r\n%3\r\n"
                                              "Please, verify if you have an internet connection\r\nVeloqua will terminate")
                                   .arg(m_rio->URL, e.message(), problems.join(QStringLiteral("\r\n"))),
                               MsgIcon::Error, MsgButton::Ok);
            return false;
        }
    }
    // Also reached after a full fallback to the caches; externalAddress is then unchanged if
    // GetIPAddress failed.
    return true;
}

} // namespace vq
