#pragma once

#include "HistoryTypes.h"

#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>

namespace vq::history {

// Which runs a query returns: those that started in [since, until) (an invalid bound is open),
// of one list or both, with their sites or without.
struct THistoryQuery {
    QDateTime since;
    QDateTime until;
    std::optional<TRunList> list;
    QString profile; // empty: every profile
    bool withSites = true;
};

// The periods of the History view, counted back from now: 24 hours, 7 and 31 days, or all.
enum class THistoryPeriod { Day, Week, Month, All };
QDateTime PeriodStart(THistoryPeriod period, const QDateTime &now); // invalid for All

// One point of the speed chart: a run of the list.
struct TSpeedPoint {
    QDateTime when;      // the run's start
    double bytesPerSecond = 0;
    bool completed = false;
    bool disturbed = false;
};

// The runs made on this computer, kept in an SQLite file in the data folder. Each run is written
// in one transaction on a write-ahead log that is synced at every commit: a crash or a kill loses
// at most the run being written. The store keeps the newest runs up to its limit. A file that is
// not a sound history is renamed beside itself and a new one started, and Notice() says so.
class THistoryStore
{
public:
    static constexpr int kDefaultRunLimit = 10000;
    static constexpr int kSchemaVersion = 1;

    // The history file in a data folder.
    static QString FileIn(const QString &dataFolder);

    explicit THistoryStore(const QString &path, int runLimit = kDefaultRunLimit);
    ~THistoryStore();
    THistoryStore(const THistoryStore &) = delete;
    THistoryStore &operator=(const THistoryStore &) = delete;

    // Opens the file, creating it (and its folder) when it does not exist. False with
    // ErrorString() when the history cannot be used; a damaged file is set aside first.
    bool Open();
    // How long a write or the first read waits for another program holding the file (the window
    // and a periodic veloqua-cli); 10 seconds unless set before Open.
    void SetBusyTimeout(int milliseconds) { m_busyTimeout = milliseconds; }
    bool IsOpen() const { return m_open; }
    QString Path() const { return m_path; }
    QString ErrorString() const { return m_error; }
    // The message for the user after a damaged file was set aside; empty otherwise.
    QString Notice() const { return m_notice; }
    QString SetAsidePath() const { return m_setAside; }

    // Keeps a run with its sites and drops the oldest runs past the limit. Returns the run's id,
    // or -1 with ErrorString().
    std::int64_t Add(const THistoryRun &run);

    QList<THistoryRun> Runs(const THistoryQuery &query = THistoryQuery()) const;
    int RunCount() const;
    QList<TSpeedPoint> SpeedOverTime(TRunList list, THistoryPeriod period, const QDateTime &now) const;

private:
    bool openFile();
    bool checkFile(QString &problem, bool &tooNew, bool &notNow);
    bool createSchema();
    bool setAside(const QString &problem);
    void close();

    QString m_path;
    int m_limit;
    int m_busyTimeout = 10000;
    QString m_connection;
    bool m_open = false;
    mutable QString m_error; // a failed read sets it too
    QString m_notice;
    QString m_setAside;
};

} // namespace vq::history
