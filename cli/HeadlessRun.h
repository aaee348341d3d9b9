#pragma once

#include "HistoryTypes.h"
#include "SpeedUnits.h"
#include "StandardRun.h"
#include "TestRunner.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <optional>
#include <variant>

namespace vq {

// The command line of veloqua-cli.
struct TCliOptions {
    enum class Format { Text, Json, Csv };
    std::optional<bool> useWinInet;  // --engine curl|system; unset: the configuration's choice
    std::optional<int> parsingMethod; // --parsing N
    std::optional<int> multiplier;    // --unit KB/s|Kbps|MB/s|Mbps
    std::optional<int> ipVersion;     // --ip-version 4|6|auto (0); unset: the configuration's choice
    bool verbose = false;             // --verbose: the text report lists each site's downloads
    Format format = Format::Text;
    bool help = false;
    bool version = false;
    bool standard = false; // --standard: the service's list, uploaded under the active profile
    QStringList sites;     // none: the personal list of the configuration file
    QString xhtmlFile;     // --xhtml FILE: the run's list document is written there
    std::optional<int> maxSeconds; // --max-time SECONDS: a site's time limit (0: none)
    bool history = false;  // --history: the runs kept on this computer instead of a run
    bool report = false;   // --report FILE: the connection report instead of a run
    QString reportFile;
    std::optional<QDateTime> since; // --since DATE: the runs that started from then on
    bool registerComputer = false;  // --register: the first start's registration, without asking
};

// A site's time limit when neither --max-time nor the preferences give one.
inline constexpr int kDefaultCliSiteSeconds = 300;

// The moment a --since value names: a date (its local midnight), or a date and time, local
// unless it carries its offset from UTC ("2026-12-01", "2026-12-01T18:00", "2026-12-01 18:00:30",
// "2026-12-01T18:00+01:00", "...Z"). Nothing when the text is not such a moment.
std::optional<QDateTime> ParseSinceDate(const QString &text);

// Reads the arguments (without the program's name); a text says what is wrong with them.
std::variant<TCliOptions, QString> ParseCliArguments(const QStringList &arguments);
QString CliUsage();

// One finished (or stopped) run with everything the reports need.
struct TCliReport {
    QList<TSiteRow> rows;
    TRunSummary summary;
    TSpeedUnit unit;
    QString engine; // "curl" or "system"
    int parsingMethod = 2;
    TIpVersion ipVersion = TIpVersion::Any;
    bool verbose = false; // the text report lists every download with its steps
    std::optional<TStandardReport> standard; // a --standard run
    std::optional<history::TRunCheck> check; // what the check of the computer found about the run
};

// The same figures as the window: a table with the formats of the test pages and the totals;
// verbose, each site's downloads with the steps they took after the table.
QString FormatText(const TCliReport &report, const TNumberFormats &formats);
// The lines a --standard run adds: the upload and the average of everyone.
QString FormatStandardText(const TStandardReport &standard, const TSpeedUnit &unit, const TNumberFormats &formats);
// The line that says the check of the computer found the run disturbed, and why; empty when it
// did not (or could not check).
QString DisturbedText(const TCliReport &report);
// What failed, for the end of the text report: a line per failed site and a last warning line
// (and a note for a page only partly searched for images); empty when nothing failed.
QString FailureText(const TCliReport &report);
// Raw numbers, with each site's and each file's HTTP status and error, the steps of the downloads
// (name lookup, connection, TLS handshake, first byte, transfer) and the address connected to.
QString FormatJson(const TCliReport &report);
QString FormatCsv(const TCliReport &report);
// The lines of the verbose text report for one site: its downloads with their steps in ms.
QString FormatSitePhases(const QString &caption, const QList<TFileResult> &files);
// A text table: columns padded to their widest cell, left or right aligned (`right` has a flag
// per column), two blanks between them, each line after `indent` and without trailing blanks.
QString RenderTable(const QList<QStringList> &lines, const QList<bool> &right, const QString &indent = QString());

} // namespace vq
