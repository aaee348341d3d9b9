#pragma once

#include <QDateTime>
#include <QList>
#include <QString>

#include <cstdint>
#include <optional>

namespace vq::history {

// Which list a run tested.
enum class TRunList { Standard = 0, Personal = 1 };

// What the check of the computer found about a run: whether the line was the limit, or other
// traffic on the same interface or busy processors may have held the run back.
struct TRunCheck {
    bool checked = false;   // both samples were taken; nothing below is known otherwise
    bool disturbed = false;
    QString reason;         // why it is disturbed, for people; empty when it is not
    QString interfaceName;  // the interface(s) the run used, joined by ", "
    std::int64_t otherBytes = -1;   // bytes on that interface beside the run's own; -1: not known
    double processorBusy = -1;      // percent of the run the processors were busy; -1: not known
    std::optional<double> wifiLevel;   // the signal level (dBm on nearly every driver)
    std::optional<double> wifiQuality; // the driver's link quality
};

// One site of a kept run.
struct THistorySite {
    QString caption;
    int siteId = -1; // the standard list's number; -1 on the personal list
    bool final = false; // tested to its end
    std::int64_t bytes = 0;
    std::int64_t microseconds = 0;
    double bytesPerSecond = 0;
    QString failure;    // empty when nothing failed
    int httpStatus = 0;
    int downloads = 0;  // the page and its files
    int failedDownloads = 0;
    // The download steps added up over the site's downloads, in microseconds; -1 where no
    // download measured the step.
    std::int64_t lookupUs = -1;
    std::int64_t connectUs = -1;
    std::int64_t tlsUs = -1;
    std::int64_t firstByteUs = -1;
    std::int64_t transferUs = -1;
};

// One run as the history keeps it.
struct THistoryRun {
    std::int64_t id = -1;   // given by the store
    QDateTime started;      // with the offset from UTC in force at the time
    QDateTime finished;
    TRunList list = TRunList::Standard;
    bool systemEngine = false; // the system network settings engine instead of the built-in client
    int parsingMethod = 2;
    QString profile;
    QString contractedSpeed; // the profile's "Speed" text at the time ("16 Mbps")
    bool completed = false;  // went past its last row (not stopped)
    std::int64_t totalBytes = 0;
    std::int64_t totalMicroseconds = 0;
    double bytesPerSecond = 0;
    int failedSites = 0;
    TRunCheck check;
    QList<THistorySite> sites;
};

QString ListName(TRunList list);          // "standard", "personal"
QString EngineName(bool systemEngine);    // "system", "built-in"

} // namespace vq::history
