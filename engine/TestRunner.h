#pragma once

#include "PageFetcher.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QString>
#include <QUrl>
#include <QVariant>

#include <cstdint>
#include <functional>
#include <memory>

class QTimer;

namespace vq {

class TCurlFetcher;
class TMemoryStream;
class TPageFetcher;
class TSystemFetcher;

// One row of a test list as the runner sees it.
struct TSiteRow {
    QString caption; // the site address as the list gives it, usually without a scheme
    QVariant siteId; // the site's number on the standard list; null on the personal list
};

// One download of a site test: the page or one of its files.
struct TFileResult {
    QString address;        // as asked for
    int httpStatus = 0;     // of the response; 0 when none arrived
    QString error;          // why it failed ("HTTP 404 Not Found", "no data for 5 s", ...); empty when it did not
    std::int64_t bytes = 0; // body bytes counted
    std::int64_t microseconds = 0;
    TFetchPhases phases;   // the steps of the download as the engine timed them
    QString remoteAddress; // the IP address it connected to; empty when the engine could not tell
};

// The steps of a site's downloads added up (a step stays unknown only when no download measured it).
TFetchPhases SumPhases(const QList<TFileResult> &files);

// What a row shows after the runner has been through it: the last progress figures, or the
// final ones once the site was tested to its end.
struct TSiteFigures {
    std::int64_t bytes = 0;
    std::int64_t milliseconds = 0; // what the lists show and the upload sends (MillisecondsOf)
    bool final = false;
    std::int64_t microseconds = 0; // the measured time; every speed is computed from it

    // Failures are counted with what arrived, and said here. A site failed when its page or one
    // of its files failed; failure is then the reason, for the page or for the first file.
    QString failure;
    int httpStatus = 0;       // the page's status; 0 when no response came
    int failedFiles = 0;      // downloads of the site that failed, the page included
    bool pageCut = false;     // only the first part of a large page was searched for images
    bool imagesCapped = false; // the page named more images than are measured (the first kMaxEntries)
    QList<TFileResult> files; // every download, the page first (final figures only)

    bool failed() const { return !failure.isEmpty(); }
    double bytesPerSecond() const; // 0 only when no byte arrived
};

// A standard run that reached its last row, for the service's upload.
struct TStandardRunResult {
    QList<TSiteRow> rows;
    QList<TSiteFigures> figures; // one per row
    std::int64_t totalBytes = 0;
    std::int64_t totalMilliseconds = 0;
    double bytesPerSecond = 0.0; // the overall speed, from the microseconds; 0 when nothing arrived
    std::int64_t totalMicroseconds = 0;
};

// What a run downloads with, handed over at the start of each run.
struct TRunSettings {
    bool useWinInet = false; // the system network engine instead of the built-in client
    int parsingMethod = 2;   // 1 built-in scanner, 2 document, 3 editable document, else none
    QString proxyHost;       // the built-in client's proxy (empty: none)
    QString proxyPort;
    TIpVersion ipVersion = TIpVersion::Any;
    int siteSeconds = 0;     // the longest a site (page and files) may take; 0: no bound
};

// How a run ended.
struct TRunSummary {
    bool completed = false; // went past its last row (a stop during the last row still completes)
    std::int64_t totalBytes = 0;
    std::int64_t totalMilliseconds = 0;
    QList<TSiteFigures> figures;
    QDateTime finished; // local time at the end of a completed run
    std::int64_t totalMicroseconds = 0;
    int failedSites = 0; // rows whose figures say they failed
    double bytesPerSecond() const;
};

// The speed test runner, shared by the window and the headless program. It walks a list of
// sites; for each it downloads the page, finds the files the page embeds, downloads each once,
// and adds up body bytes and milliseconds. It reports through signals, and the caller renders.
//
// Everything runs on the calling thread: Run returns when the run has ended, and the event loop
// keeps running meanwhile (downloads and large parses process events), which is how Stop, the
// inactivity watchdog and the rest of the program get their turn.
class TTestRunner : public QObject
{
    Q_OBJECT
public:
    // The gate in front of a standard run (the profile check): false refuses the run.
    using TStandardRunGate = std::function<bool()>;
    // Told when a standard run has reached its last row (the result upload). An exception from
    // it ends the run without the "Last test:" time; the caller reports it.
    using TStandardRunCompleted = std::function<void(const TStandardRunResult &)>;

    // The runner owns its inactivity watchdog (watchdog()).
    explicit TTestRunner(QObject *parent = nullptr);
    ~TTestRunner() override;

    // Settings, read at the start of every download.
    bool FUseWinInet = false;       // the system network engine instead of the built-in client
    int FParsingMethod = 2;         // 1 built-in scanner, 2 document, 3 editable document, else none
    TIpVersion FIpVersion = TIpVersion::Any; // the addresses both engines connect to
    void SetProxy(const QString &host, const QString &port); // for the built-in client
    void setWatchdogInterval(int milliseconds);             // 5,000 unless a test shortens it
    int watchdogInterval() const { return m_watchdogInterval; }
    // The longest one site may take, its page and files together, however steadily data comes;
    // a site cut by it fails with that reason. 0 (the default): no bound.
    void setSiteTimeLimit(int milliseconds) { m_siteLimitMs = milliseconds; }
    int siteTimeLimit() const { return m_siteLimitMs; }
    // Progress reports of one download come at most this often (the last block always reports).
    void setProgressInterval(int milliseconds) { m_progressInterval = milliseconds; }

    // The two service hooks of a standard run; by default the gate lets every run through and
    // the completion does nothing.
    void setStandardRunGate(TStandardRunGate gate) { m_gate = std::move(gate); }
    void setStandardRunCompleted(TStandardRunCompleted completed) { m_completed = std::move(completed); }
    bool PassStandardRunGate() const { return m_gate ? m_gate() : true; }

    // Tests every row in order; testKind 0 for the standard list (the completion hook runs after
    // its last row), 1 for the personal list. Returns when the run has ended.
    TRunSummary Run(const QList<TSiteRow> &rows, std::uint8_t testKind);
    // The same with the settings of this run.
    TRunSummary Run(const QList<TSiteRow> &rows, std::uint8_t testKind, const TRunSettings &settings);
    bool Running() const { return m_running; }

    // Tests one site of the current run and leaves its figures in FSiteBytes and FSiteTime.
    void TestSite(int row);

    // "Stop tests": ends the download in progress and stops the run at the next step.
    void Stop();
    // The inactivity watchdog fired: the download in progress has sent nothing for the interval.
    void Timer3Timer();

    TPageFetcher *fetcher() const;
    QTimer *watchdog() const { return m_watchdog; }

    // State of the run in progress.
    int FCurrentRow = -1;         // index of the row under test
    std::int64_t FSiteBytes = 0;  // body bytes of the site so far
    std::int64_t FSiteTime = 0;   // milliseconds of the site's finished downloads
    std::uint32_t FStartTick = 0; // tick count at the start of the current download
    std::int64_t FSiteMicroseconds = 0; // the site's finished downloads, as measured
    std::uint8_t FTestKind = 2;   // 0 standard, 1 personal, 2 idle
    bool FStopRequested = false;
    bool FTimedOut = false;
    bool FSiteCut = false; // the current site reached its time limit

Q_SIGNALS:
    void rowStarted(int row);
    // The row's figures are reset before its site is tested.
    void rowCleared(int row);
    // Bytes of the site so far and the time of the whole site so far (page and files); speeds
    // are computed from the microseconds.
    void rowProgress(int row, qint64 bytes, qint64 elapsedMs, qint64 elapsedUs);
    // The site was tested to its end.
    void rowFinished(int row, qint64 bytes, qint64 milliseconds, qint64 microseconds);
    // Right after rowFinished: the row's final figures with what failed (for its mark).
    void rowOutcome(int row, const vq::TSiteFigures &figures);
    // Totals of the run after a row.
    void totalsChanged(qint64 totalBytes, qint64 totalMilliseconds, qint64 totalMicroseconds);

private:
    TFileResult fetch(const QString &address, TMemoryStream &stream);
    std::int64_t nowUs() const;
    TPageFetcher *engine(); // the engine of FUseWinInet, made on first use
    void HttpCli1DocData(qint64 length);
    void restartWatchdog();
    void siteTimeUp();
    void reportProgress();
    // Fills the list; true when the page named more images than the list takes.
    bool findResources(const QUrl &pageUrl, const TMemoryStream &page, class TResourceList &list);

    std::unique_ptr<TCurlFetcher> m_httpCli;
    std::unique_ptr<TSystemFetcher> m_winInet;
    TPageFetcher *m_active = nullptr;
    QTimer *m_watchdog = nullptr;
    QTimer *m_siteTimer = nullptr; // the site's time limit
    int m_watchdogInterval = 5000;
    int m_siteLimitMs = 0;
    int m_progressInterval = 20;
    std::uint32_t m_lastDataTick = 0;
    std::int64_t m_startUs = 0; // the clock at the start of the current download
    QUrl m_lastUrl;             // where the last download's body came from
    std::uint32_t m_lastProgressTick = 0;
    bool m_progressPending = false;
    bool m_running = false;
    QList<TSiteRow> m_rows;
    QList<TSiteFigures> m_figures;
    TStandardRunGate m_gate;
    TStandardRunCompleted m_completed;
    QElapsedTimer m_clock; // monotonic, read in microseconds
};

} // namespace vq

Q_DECLARE_METATYPE(vq::TSiteFigures)
