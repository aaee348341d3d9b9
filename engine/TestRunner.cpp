/*
 * Runs a list of sites one after another and measures each one: the page download, then one
 * download of each distinct image address parsed from it. Run loops over the rows through
 * TestSite, sums bytes, milliseconds and microseconds, and builds the summary. Each download goes
 * through fetch, which picks the engine (TSystemFetcher when FUseWinInet is set, otherwise
 * TCurlFetcher), arms the watchdog and blocks in the engine's Fetch. Meanwhile the engine's
 * DocData signal feeds HttpCli1DocData, which keeps the row's live figures and throttled progress.
 * The watchdog, the site timer and Stop each end a download through Abort on m_active, and
 * FailureOf decides which of them to name.
 */
#include "TestRunner.h"

#include "AddressResolver.h"
#include "CurlFetcher.h"
#include "HTMLParser.h"
#include "MemoryStream.h"
#include "ResourceList.h"
#include "SpeedUnits.h"
#include "SystemFetcher.h"
#include "TickCount.h"
#include "UI_Less.h"

#include <algorithm>
#include <climits>
#include <QSet>
#include <QScopeGuard>
#include <QTimer>

namespace vq {

namespace {

// Three significant digits: 1500 gives "1.5", 30000 gives "30", 12345 gives "12.3".
QString SecondsText(int milliseconds)
{
    return QString::number(milliseconds / 1000.0, 'g', 3);
}

// Why a site was cut short by its time limit.
QString SiteCutText(int limitMs)
{
    return QStringLiteral("the site took longer than its limit of %1 s").arg(SecondsText(limitMs));
}

// Why one download failed, or empty when it did not.
QString FailureOf(const TFetchStatus &status, bool timedOut, int watchdogMs, bool stopped, bool siteCut, int siteLimitMs)
{
    // The order of checks sets the precedence: site cut, then user stop (no text), watchdog,
    // engine error, then any status of 300 or more. For 404 with an empty reason, "HTTP 404 " is
    // trimmed to "HTTP 404". Status 0 without an error means no response arrived.
    if (siteCut)
        return SiteCutText(siteLimitMs);
    if (stopped)
        return QString(); // the user's stop is no failure of the site
    if (timedOut)
        return QStringLiteral("no data for %1 s").arg(SecondsText(watchdogMs));
    if (!status.error.isEmpty())
        return status.error;
    if (status.httpStatus >= 400 || (status.httpStatus >= 300 && status.httpStatus < 400))
        return (QStringLiteral("HTTP %1 %2").arg(status.httpStatus).arg(status.reason)).trimmed();
    if (status.httpStatus == 0)
        return QStringLiteral("no response");
    return QString();
}

} // namespace

// An empty list gives a default-constructed TFetchPhases.
TFetchPhases SumPhases(const QList<TFileResult> &files)
{
    TFetchPhases sum;
    for (const TFileResult &f : files)
        sum.Add(f.phases);
    return sum;
}

double TSiteFigures::bytesPerSecond() const
{
    return BytesPerSecondMicro(bytes, microseconds);
}

double TRunSummary::bytesPerSecond() const
{
    return BytesPerSecondMicro(totalBytes, totalMicroseconds);
}

// The site timer fires once per site. The watchdog repeats but stays stopped until fetch starts
// it.
TTestRunner::TTestRunner(QObject *parent)
    : QObject(parent)
    , m_watchdog(new QTimer(this))
    , m_siteTimer(new QTimer(this))
{
    m_siteTimer->setSingleShot(true);
    m_siteTimer->setTimerType(Qt::PreciseTimer); // a coarse timer may fire 5 % early
    connect(m_siteTimer, &QTimer::timeout, this, &TTestRunner::siteTimeUp);
    m_watchdog->setObjectName(QStringLiteral("Timer3"));
    connect(m_watchdog, &QTimer::timeout, this, &TTestRunner::Timer3Timer);
    m_watchdog->setSingleShot(false);
    m_watchdog->setInterval(m_watchdogInterval);
    m_watchdog->stop();
    m_clock.start();
    // Registered so TSiteFigures can be carried by queued signals such as rowOutcome.
    qRegisterMetaType<vq::TSiteFigures>();
}

std::int64_t TTestRunner::nowUs() const
{
    return m_clock.nsecsElapsed() / 1000;
}

TTestRunner::~TTestRunner() = default;

// The curl fetcher is created on first use, so its DocData is connected only once. Proxy settings
// reach it even when the other engine runs.
void TTestRunner::SetProxy(const QString &host, const QString &port)
{
    if (!m_httpCli) {
        m_httpCli = std::make_unique<TCurlFetcher>();
        connect(m_httpCli.get(), &TPageFetcher::DocData, this, &TTestRunner::HttpCli1DocData);
    }
    m_httpCli->SetProxy(host, port);
}

void TTestRunner::setWatchdogInterval(int milliseconds)
{
    m_watchdogInterval = milliseconds;
    m_watchdog->setInterval(milliseconds);
}

TPageFetcher *TTestRunner::fetcher() const
{
    return m_active;
}

TRunSummary TTestRunner::Run(const QList<TSiteRow> &rows, std::uint8_t testKind, const TRunSettings &settings)
{
    if (m_running)
        return TRunSummary();
    // These fields are read later by engine, fetch and TestSite. A siteSeconds of 0 or less gives
    // a limit of 0, which TestSite treats as no limit. 3,000,000 s is 3e9 ms, which the clamp
    // lowers to INT_MAX.
    FUseWinInet = settings.useWinInet;
    FParsingMethod = settings.parsingMethod;
    FIpVersion = settings.ipVersion;
    // A limit beyond what the timer can hold is as good as none being reached: clamp it.
    m_siteLimitMs = settings.siteSeconds > 0 ? int(std::min<qint64>(qint64(settings.siteSeconds) * 1000, INT_MAX)) : 0;
    SetProxy(settings.proxyHost, settings.proxyPort);
    return Run(rows, testKind);
}

// A second call while running returns an empty summary. The guard resets the running state and
// both timers on every return path.
TRunSummary TTestRunner::Run(const QList<TSiteRow> &rows, std::uint8_t testKind)
{
    TRunSummary summary;
    if (m_running)
        return summary; // a run never starts while another runs
    m_running = true;
    const auto idle = qScopeGuard([this] {
        m_running = false;
        FTestKind = 2;
        m_watchdog->stop();
        m_siteTimer->stop();
    });

    FTestKind = testKind;
    FStopRequested = false;
    engine(); // set up before the first download is timed
    m_rows = rows;
    m_figures = QList<TSiteFigures>(rows.size());
    // B is bytes, T is milliseconds and U is microseconds, summed over the rows tested so far.
    std::int64_t B = 0;
    std::int64_t T = 0;
    std::int64_t U = 0; // the run's microseconds: its speed
    for (int i = 0; i < rows.size(); ++i) {
        // A stop skips the remaining rows and leaves completed false unless the last row was
        // reached.
        if (FStopRequested)
            break;
        FCurrentRow = i;
        Q_EMIT rowStarted(i);
        TestSite(i);
        B += FSiteBytes;
        T += FSiteTime;
        U += FSiteMicroseconds;
        Q_EMIT totalsChanged(B, T, U);
        if (i == rows.size() - 1)
            summary.completed = true; // a stop during the last row still completes the run
    }
    summary.totalBytes = B;
    summary.totalMilliseconds = T;
    summary.totalMicroseconds = U;
    summary.figures = m_figures;
    // Only rows whose figures were finalized by TestSite can count as failed sites.
    for (const TSiteFigures &f : std::as_const(m_figures))
        summary.failedSites += f.final && f.failed() ? 1 : 0;
    if (summary.completed) {
        summary.finished = QDateTime::currentDateTime();
        // The callback receives only completed runs of test kind 0, and only when one is set.
        if (testKind == 0 && m_completed) {
            TStandardRunResult result;
            result.rows = m_rows;
            result.figures = m_figures;
            result.totalBytes = B;
            result.totalMilliseconds = T;
            result.totalMicroseconds = U;
            result.bytesPerSecond = BytesPerSecondMicro(B, U);
            m_completed(result);
        }
    }
    return summary;
}

void TTestRunner::TestSite(int row)
{
    const QString caption = m_rows.at(row).caption;
    TResourceList list;
    // The page is kept for the parsers; with none to run it is only counted.
    const bool parses = FParsingMethod >= 1 && FParsingMethod <= 3;
    // The page stream is sized to kPageLimit only when one of the parsers 1 to 3 will read it.
    auto page = std::make_unique<TMemoryStream>(parses ? TMemoryStream::kPageLimit : 0);

    FSiteBytes = 0;
    FSiteTime = 0;
    FSiteMicroseconds = 0;
    FStartTick = platform::TickCount();
    // The row is cleared before the site timer starts. The timer then covers the page, the parsing
    // and every embedded download.
    m_figures[row] = TSiteFigures{};
    Q_EMIT rowCleared(row);
    FSiteCut = false;
    if (m_siteLimitMs > 0)
        m_siteTimer->start(m_siteLimitMs);
    const auto noSiteTimer = qScopeGuard([this] { m_siteTimer->stop(); });

    TSiteFigures outcome;
    TFileResult pageResult = fetch(caption, *page);
    FSiteMicroseconds = pageResult.microseconds;
    FSiteTime = MillisecondsOf(FSiteMicroseconds, FSiteBytes);
    outcome.httpStatus = pageResult.httpStatus;
    // m_lastUrl is the address after redirects, taken from the engine's status by fetch. If it is
    // invalid (for example, the address was rejected), the caption's own URL is used to resolve
    // image addresses.
    const QUrl pageUrl = m_lastUrl.isValid() ? m_lastUrl : TPageFetcher::AddressToUrl(caption);
    outcome.files.append(std::move(pageResult));
    if (FStopRequested)
        return; // the row keeps its last progress figures

    // Parsing is not part of the measured time.
    outcome.imagesCapped = findResources(pageUrl, *page, list);
    // A Size beyond the kept Data means the page was longer than what the parsers saw.
    outcome.pageCut = parses && page->Size() > page->Data().size();
    page.reset();

    // Each distinct address once, also when two entries lead to the same one.
    QSet<QString> fetched;
    const qsizetype count = list.Count();
    // Once the site is cut, no further download starts.
    for (qsizetype i = 0; i < count && !FSiteCut; ++i) {
        if (FStopRequested)
            return;
        const QString &address = list[i];
        if (address.isEmpty())
            continue; // nothing to download
        // Case folding makes "IMG.PNG" and "img.png" one address.
        const QString key = address.toCaseFolded();
        if (fetched.contains(key))
            continue;
        fetched.insert(key);
        TMemoryStream discard(0); // an embedded file is counted, not kept
        TFileResult file = fetch(address, discard);
        FSiteMicroseconds += file.microseconds;
        FSiteTime = MillisecondsOf(FSiteMicroseconds, FSiteBytes);
        outcome.files.append(std::move(file));
    }

    // The first failure names the file unless it is the page itself. Later failures only add to
    // the count.
    for (const TFileResult &f : std::as_const(outcome.files)) {
        if (f.error.isEmpty())
            continue;
        ++outcome.failedFiles;
        if (outcome.failure.isEmpty())
            outcome.failure = &f == &outcome.files.first() ? f.error : f.error + QStringLiteral(": ") + f.address;
    }
    // For example, 3 failures among 10 files reads "3 of 10 downloads failed; first: …".
    if (outcome.failedFiles > 1)
        outcome.failure = QStringLiteral("%1 of %2 downloads failed; first: %3")
                              .arg(outcome.failedFiles)
                              .arg(outcome.files.size())
                              .arg(outcome.failure);
    // Cut between two downloads (while the page was parsed): the reason still leads.
    if (FSiteCut && !outcome.failure.contains(SiteCutText(m_siteLimitMs)))
        outcome.failure = outcome.failure.isEmpty() ? SiteCutText(m_siteLimitMs)
                                                    : SiteCutText(m_siteLimitMs) + QStringLiteral("; ") + outcome.failure;
    // Finalized figures replace the live ones written by HttpCli1DocData.
    outcome.bytes = FSiteBytes;
    outcome.milliseconds = FSiteTime;
    outcome.microseconds = FSiteMicroseconds;
    outcome.final = true;
    m_figures[row] = outcome;
    Q_EMIT rowFinished(row, FSiteBytes, FSiteTime, FSiteMicroseconds);
    Q_EMIT rowOutcome(row, outcome);
}

// Any parsing method other than 1 to 3 leaves the list empty, so only the page is counted.
bool TTestRunner::findResources(const QUrl &pageUrl, const TMemoryStream &page, TResourceList &list)
{
    // Every method resolves the image addresses against the page's final address and its base.
    list.Clear();
    bool capped = false;
    // The result reports whether the parser capped its findings or the list overflowed.
    switch (FParsingMethod) {
    case 1:
        ParseImagesBuiltIn(page.Data(), list, pageUrl);
        break;
    case 2: {
        TUILess host;
        host.ParseImages(page.Data(), list, pageUrl);
        capped = host.Capped();
        break;
    }
    case 3:
        capped = ParseImagesDesignMode(page.Data(), list, pageUrl);
        break;
    default:
        break; // the pages alone
    }
    return capped || list.Overflowed();
}

TPageFetcher *TTestRunner::engine()
{
    // Each engine is created once and keeps its DocData connection across runs.
    if (FUseWinInet) {
        if (!m_winInet) {
            m_winInet = std::make_unique<TSystemFetcher>();
            connect(m_winInet.get(), &TPageFetcher::DocData, this, &TTestRunner::HttpCli1DocData);
        }
        return m_winInet.get();
    }
    if (!m_httpCli)
        SetProxy(QString(), QString());
    return m_httpCli.get();
}

TFileResult TTestRunner::fetch(const QString &address, TMemoryStream &stream)
{
    m_active = engine();
    // The IP version is set again before every download because the engine can change between
    // runs.
    m_active->SetIpVersion(FIpVersion);
    FTimedOut = false;
    m_progressPending = false;
    const std::int64_t bytesBefore = FSiteBytes;
    FStartTick = platform::TickCount();
    // The last report is moved back one interval so that the first block of data reports at once.
    m_lastProgressTick = FStartTick - std::uint32_t(m_progressInterval);
    restartWatchdog();
    m_startUs = nowUs();
    // Fetch returns only when the download is over. The watchdog, the site timer and Stop end it
    // early through Abort on m_active.
    m_active->Fetch(address, stream);
    const std::int64_t took = nowUs() - m_startUs;
    m_watchdog->stop();
    // An abort counts as the user's stop only when neither the watchdog nor the site limit
    // explains it.
    const bool stopped = FStopRequested && !FTimedOut && !FSiteCut;
    // Progress held back by the throttle is sent now, so the row shows its final bytes.
    if (m_progressPending)
        reportProgress();
    if (m_active->ApplicationEnding())
        FStopRequested = true; // the program is closing: no further downloads
    const TFetchStatus &status = m_active->Status();
    TFileResult result;
    result.address = address;
    result.httpStatus = status.httpStatus;
    result.error = FailureOf(status, FTimedOut, m_watchdogInterval, stopped || m_active->ApplicationEnding(), FSiteCut,
                             m_siteLimitMs);
    // The bytes are the DocData lengths received during this download.
    result.bytes = FSiteBytes - bytesBefore;
    result.microseconds = took;
    result.phases = status.phases;
    result.remoteAddress = status.remoteAddress;
    m_lastUrl = status.url;
    m_active = nullptr;
    return result;
}

void TTestRunner::restartWatchdog()
{
    m_lastDataTick = platform::TickCount();
    m_watchdog->start(m_watchdogInterval);
}

// Tick differences are unsigned, so they stay correct when TickCount wraps around.
void TTestRunner::HttpCli1DocData(qint64 length)
{
    const std::uint32_t now = platform::TickCount();
    FSiteBytes += length;
    m_lastDataTick = now; // restarts the watchdog's count
    // This includes the current download's time plus the site's earlier downloads.
    const std::int64_t elapsedUs = nowUs() - m_startUs + FSiteMicroseconds;
    if (FCurrentRow >= 0 && FCurrentRow < m_figures.size()) {
        TSiteFigures &f = m_figures[FCurrentRow];
        f.bytes = FSiteBytes;
        f.microseconds = elapsedUs;
        f.milliseconds = MillisecondsOf(elapsedUs, FSiteBytes);
        f.final = false;
    }
    m_progressPending = true;
    // An interval of 0 or less reports every block. With 100 ms, a last report at tick 1000 and
    // now 1050, the difference of 50 keeps the update pending.
    if (m_progressInterval <= 0 || std::uint32_t(now - m_lastProgressTick) >= std::uint32_t(m_progressInterval)) {
        m_lastProgressTick = now;
        reportProgress();
    }
}

void TTestRunner::reportProgress()
{
    m_progressPending = false;
    if (FCurrentRow < 0 || FCurrentRow >= m_figures.size())
        return;
    const TSiteFigures &f = m_figures.at(FCurrentRow);
    Q_EMIT rowProgress(FCurrentRow, f.bytes, f.milliseconds, f.microseconds);
}

void TTestRunner::Timer3Timer()
{
    // A tick after the download ended only stops the timer.
    if (!m_active) {
        m_watchdog->stop();
        return;
    }
    // Blocks do not restart the timer each (that would cost more than the block); they move
    // the mark, and the timer waits out the rest of the interval when it fires early.
    const std::uint32_t quiet = platform::TickCount() - m_lastDataTick;
    // With a 5000 ms interval and data last seen 3200 ms ago, the timer restarts for 1800 ms.
    if (quiet < std::uint32_t(m_watchdogInterval)) {
        m_watchdog->start(m_watchdogInterval - int(quiet));
        return;
    }
    m_active->Abort();
    FTimedOut = true;
    m_watchdog->stop();
}

// The timed-out flag is not set here, so FailureOf names the site limit instead.
void TTestRunner::siteTimeUp()
{
    // Ends the download in progress; no further download of the site starts.
    FSiteCut = true;
    if (m_active)
        m_active->Abort();
}

// The stop flag also ends the row loop in Run and the embedded-file loop in TestSite.
void TTestRunner::Stop()
{
    FStopRequested = true;
    if (m_active)
        m_active->Abort();
}

} // namespace vq
