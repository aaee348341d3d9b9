/*
 * Parses veloqua-cli's command line into TCliOptions, and renders a finished run as a text report,
 * JSON or CSV. ParseCliArguments checks each option's value and turns the command-line parser's
 * errors into the wording of the usage text. It also refuses run options given to --history,
 * --report or --register. ParseSinceDate reads the --since value. FormatText, FormatJson and
 * FormatCsv each walk report.rows together with report.summary.figures by index. They share
 * helpers for speeds, download steps, quoting, failures and the disturbed-run note, while
 * RenderTable and FormatSitePhases lay out the verbose step tables.
 */
#include "HeadlessRun.h"

#include "DateTimeText.h"
#include "HistoryExport.h"
#include "ResourceList.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QJsonArray>
#include <QLocale>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTimeZone>

#include <algorithm>
#include <array>
#include <utility>

namespace vq {

QString CliUsage()
{
    return QStringLiteral(
        "Usage: veloqua-cli [--engine curl|system] [--parsing N] [--unit KB/s|Kbps|MB/s|Mbps]\n"
        "                   [--ip-version 4|6|auto] [--max-time SECONDS] [--json|--csv|--verbose]\n"
        "                   [--xhtml FILE] [SITE...]\n"
        "       veloqua-cli --standard [OPTIONS]\n"
        "       veloqua-cli --sysinfo\n"
        "       veloqua-cli --ping HOST [--count N]\n"
        "       veloqua-cli --history [--since DATE] [--json|--csv] [--unit UNIT]\n"
        "       veloqua-cli --report [--since DATE] FILE\n"
        "       veloqua-cli --register\n"
        "\n"
        "Measures how fast web pages reach this computer: each SITE's page and the images it\n"
        "embeds are downloaded one after another, and bytes, time and speed are reported per\n"
        "site and in total. Without sites, the personal list of Veloqua's preferences is used.\n"
        "\n"
        "  --standard            the standard tests: the central service's site list, run under\n"
        "                        Veloqua's active profile, the results uploaded, then the average\n"
        "                        of everyone at any time for comparison\n"
        "  --sysinfo             the system information report with its WHOIS lines, one line each\n"
        "  --ping HOST           ICMP echoes to HOST, one a second (--count N, default 1), one log\n"
        "                        line each; exit status 1 when one timed out\n"
        "  --engine curl|system  the built-in HTTP client, or the system network settings\n"
        "  --parsing N           how images are found: 1 built-in scanner, 2 document,\n"
        "                        3 editable document, anything else: pages only\n"
        "  --unit UNIT           the speed unit of the text report\n"
        "  --ip-version 4|6|auto\n"
        "                        connect to IPv4 addresses only, IPv6 addresses only, or either\n"
        "                        (auto); a site without an address of that version fails\n"
        "  --max-time SECONDS    the longest one site (its page and files) may take; a site cut\n"
        "                        by it fails with that reason (default: the preferences' limit,\n"
        "                        else 300; 0: no limit)\n"
        "  --json, --csv         raw numbers instead of the text report, with every download's\n"
        "                        steps in ms (name lookup, connection, TLS handshake, first byte,\n"
        "                        transfer; null or empty where the engine cannot tell) and the\n"
        "                        IP address it connected to; CSV rows with a file are downloads,\n"
        "                        the others the sites and the total as before\n"
        "  -v, --verbose         the text report also lists each site's downloads with their steps\n"
        "  --xhtml FILE          also write the run's list with its totals to FILE as an XHTML\n"
        "                        document (the one \"Save...\" writes), replacing the file\n"
        "  --history             the runs kept on this computer (every run of Veloqua and of\n"
        "                        veloqua-cli), oldest first, as a table; with --json or --csv\n"
        "                        each run's figures and the check of the computer\n"
        "  --report FILE         the connection report for the provider (runs, median and 10th\n"
        "                        percentile speed, runs below 50 % and 80 % of the contracted\n"
        "                        speed, speed by time of day) of the active profile's runs, as an\n"
        "                        XHTML document with its chart, replacing FILE\n"
        "  --since DATE          with --history or --report: the runs started from DATE on\n"
        "                        (YYYY-MM-DD, or YYYY-MM-DDTHH:MM, local time unless an offset\n"
        "                        such as +01:00 or Z follows); --history default: every run,\n"
        "                        --report default: the last 30 days\n"
        "  --register            register this computer with the central service under the\n"
        "                        profile \"Default\" as Veloqua's first start does, without asking:\n"
        "                        provider and connection \"Other\", place and speed empty, to be\n"
        "                        filled in with \"Edit profile...\" in Veloqua; nothing changes\n"
        "                        when it is registered already\n"
        "  -h, --help            this text\n"
        "  --version             the program's version\n"
        "\n"
        "Every run is kept in the history with the check of the computer around it: a run\n"
        "during which other traffic on its interface or busy processors may have held it back\n"
        "is marked disturbed, with the reason (in JSON \"check\", in CSV the error column of\n"
        "the (total) row, in the text report a line after the speed). On a terminal, a run\n"
        "longer than a second shows its progress site by site on stderr.\n"
        "\n"
        "Settings not given come from Veloqua's configuration file. Exit status: 0 when the run\n"
        "completed, 1 when it was interrupted, 2 for a usage error; with --standard also 3 when\n"
        "the tests could not start (no registered user or profile, another network than the\n"
        "profile's, the service unreachable), 4 when the service failed after the run; 5 when\n"
        "the run completed but a site failed (no connection, an HTTP error, a stalled transfer):\n"
        "its figures count what arrived, and the report says what failed; 6 when the --xhtml\n"
        "or --report document could not be written; with --history and --report 7 when the\n"
        "history holds no run for them, 8 when the history cannot be read (a damaged file is\n"
        "set aside, and the message says where); with --register 3 when the service cannot\n"
        "be reached.\n");
}

// Returns either the options or the message of the first problem found. The caller tells the two
// apart by the variant's alternative.
std::variant<TCliOptions, QString> ParseCliArguments(const QStringList &arguments)
{
    // Every option of the usage text; a value option's error texts say what it takes.
    const QCommandLineOption help(QStringList{QStringLiteral("h"), QStringLiteral("help")});
    const QCommandLineOption version(QStringLiteral("version"));
    const QCommandLineOption standard(QStringLiteral("standard"));
    const QCommandLineOption verbose(QStringList{QStringLiteral("v"), QStringLiteral("verbose")});
    const QCommandLineOption json(QStringLiteral("json"));
    const QCommandLineOption csv(QStringLiteral("csv"));
    const QCommandLineOption engine(QStringLiteral("engine"), QString(), QStringLiteral("curl|system"));
    const QCommandLineOption parsing(QStringLiteral("parsing"), QString(), QStringLiteral("N"));
    const QCommandLineOption unit(QStringLiteral("unit"), QString(), QStringLiteral("UNIT"));
    const QCommandLineOption ipVersion(QStringLiteral("ip-version"), QString(), QStringLiteral("4|6|auto"));
    const QCommandLineOption xhtml(QStringLiteral("xhtml"), QString(), QStringLiteral("FILE"));
    const QCommandLineOption maxTime(QStringLiteral("max-time"), QString(), QStringLiteral("SECONDS"));
    const QCommandLineOption history(QStringLiteral("history"));
    const QCommandLineOption report(QStringLiteral("report"));
    const QCommandLineOption since(QStringLiteral("since"), QString(), QStringLiteral("DATE"));
    const QCommandLineOption registerComputer(QStringLiteral("register"));
    // What a value option says when its value is missing.
    const QList<std::pair<QString, QString>> needsValue{
        {QStringLiteral("engine"), QStringLiteral("--engine needs a value: curl or system")},
        {QStringLiteral("parsing"), QStringLiteral("--parsing needs a whole number (1, 2, 3, or another for pages only)")},
        {QStringLiteral("unit"), QStringLiteral("--unit needs a value: KB/s, Kbps, MB/s or Mbps")},
        {QStringLiteral("ip-version"), QStringLiteral("--ip-version needs a value: 4, 6 or auto")},
        {QStringLiteral("xhtml"), QStringLiteral("--xhtml needs a file name")},
        {QStringLiteral("max-time"), QStringLiteral("--max-time needs a whole number of seconds (0: no limit)")},
        {QStringLiteral("since"), QStringLiteral("--since needs a date: YYYY-MM-DD, or YYYY-MM-DDTHH:MM (local time unless "
                                                 "an offset such as +01:00 or Z follows)")},
    };

    QCommandLineParser parser;
    // With this mode a single dash before a word reads as a long option, so "-json" works like
    // "--json" and "-v" finds the short alias of --verbose.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    parser.addOptions({help, version, standard, verbose, json, csv, engine, parsing, unit, ipVersion, xhtml, maxTime, history, report,
                       since, registerComputer});
    parser.addPositionalArgument(QStringLiteral("SITE"), QString(), QStringLiteral("[SITE...]"));
    // QCommandLineParser::parse treats the first element as the program name, so one is put in
    // front of the real arguments.
    if (!parser.parse(QStringList{QStringLiteral("veloqua-cli")} + arguments)) {
        const QStringList unknown = parser.unknownOptionNames();
        if (!unknown.isEmpty()) {
            const QString &name = unknown.constFirst();
            // A one-letter name is shown with one dash and any longer name with two. Under the
            // long-option mode, "-xy" is therefore reported as "unknown option --xy".
            return QStringLiteral("unknown option %1").arg(name.size() == 1 ? u'-' + name : QStringLiteral("--") + name);
        }
        // "Missing value after '--x'." or "Unexpected value after '--x'.": the option is quoted.
        const QString error = parser.errorText();
        // The option is taken from between the first and last quote of Qt's error text. For
        // example, "Missing value after '--engine'." gives "--engine", then the name "engine",
        // which selects the engine message from needsValue.
        const qsizetype open = error.indexOf(u'\'');
        const qsizetype close = error.lastIndexOf(u'\'');
        const QString option = open >= 0 && close > open ? error.mid(open + 1, close - open - 1) : QString();
        const QString name = option.mid(option.startsWith(QLatin1String("--")) ? 2 : 1);
        for (const auto &[valueOption, message] : needsValue) {
            if (name == valueOption)
                return message;
        }
        // An unexpected value after an option that takes none is reported in this program's own
        // wording. The short alias "v" is named as --verbose.
        if (!option.isEmpty() && error.startsWith(QLatin1String("Unexpected value")))
            return QStringLiteral("%1 takes no value").arg(name == u"v" ? QStringLiteral("--verbose") : QStringLiteral("--") + name);
        // Any other parser error is passed on with Qt's wording unchanged.
        return error;
    }

    TCliOptions options;
    options.help = parser.isSet(help);
    options.version = parser.isSet(version);
    options.standard = parser.isSet(standard);
    options.verbose = parser.isSet(verbose);
    // Both formats are refused together before either is chosen, so neither one silently wins.
    if (parser.isSet(json) && parser.isSet(csv))
        return QStringLiteral("--json and --csv cannot be combined");
    if (parser.isSet(json))
        options.format = TCliOptions::Format::Json;
    else if (parser.isSet(csv))
        options.format = TCliOptions::Format::Csv;
    if (parser.isSet(engine)) {
        // "curl" clears useWinInet and "system" sets it. Any other value is refused with the name
        // it was given.
        const QString v = parser.value(engine);
        if (v == u"curl")
            options.useWinInet = false;
        else if (v == u"system")
            options.useWinInet = true;
        else
            return QStringLiteral("unknown engine \"%1\": use curl or system").arg(v);
    }
    if (parser.isSet(parsing)) {
        bool ok = false;
        const int n = parser.value(parsing).toInt(&ok);
        // The messages are picked by their position in needsValue. Reordering that list would
        // change which message each check returns.
        if (!ok)
            return needsValue.at(1).second;
        // Any whole number is kept as the parsing method as it is.
        options.parsingMethod = n;
    }
    if (parser.isSet(unit)) {
        const QString v = parser.value(unit);
        if (v.isEmpty())
            return needsValue.at(2).second;
        const TSpeedUnit chosen = UnitNamed(v);
        // UnitNamed marks a name it does not know with a negative multiplier.
        if (chosen.multiplier < 0)
            return QStringLiteral("unknown unit \"%1\": use KB/s, Kbps, MB/s or Mbps").arg(v);
        options.multiplier = chosen.multiplier;
    }
    if (parser.isSet(ipVersion)) {
        const QString v = parser.value(ipVersion);
        if (v.isEmpty())
            return needsValue.at(3).second;
        // "4" and "6" are stored as the numbers 4 and 6, and "auto" as 0.
        if (v == u"4" || v == u"6")
            options.ipVersion = v.toInt();
        else if (v == u"auto")
            options.ipVersion = 0;
        else
            return QStringLiteral("unknown IP version \"%1\": use 4, 6 or auto").arg(v);
    }
    if (parser.isSet(xhtml)) {
        options.xhtmlFile = parser.value(xhtml);
        if (options.xhtmlFile.isEmpty())
            return needsValue.at(4).second;
    }
    if (parser.isSet(maxTime)) {
        bool ok = false;
        const int n = parser.value(maxTime).toInt(&ok);
        // Zero is accepted, while a negative number or anything that is not a whole number gets
        // the missing-value message.
        if (!ok || n < 0)
            return needsValue.at(5).second;
        options.maxSeconds = n;
    }
    options.history = parser.isSet(history);
    options.report = parser.isSet(report);
    options.registerComputer = parser.isSet(registerComputer);
    if (parser.isSet(since)) {
        const QString value = parser.value(since);
        if (value.isEmpty())
            return needsValue.at(6).second;
        // An empty value is caught before parsing, so the two failures get different messages.
        options.since = ParseSinceDate(value);
        if (!options.since)
            return QStringLiteral("--since \"%1\" is not a date: use YYYY-MM-DD, or YYYY-MM-DDTHH:MM (local time unless an "
                                  "offset such as +01:00 or Z follows)")
                .arg(value);
    }
    // The positional arguments are the sites. For --report they are taken over as the file name
    // further down.
    options.sites = parser.positionalArguments();

    // --history, --report and --register are commands of their own: the options of a run do
    // not apply to them, and are refused rather than silently ignored.
    const QList<std::pair<const QCommandLineOption *, QString>> runOptions{
        {&standard, QStringLiteral("--standard")}, {&verbose, QStringLiteral("--verbose")},
        {&engine, QStringLiteral("--engine")},     {&parsing, QStringLiteral("--parsing")},
        {&ipVersion, QStringLiteral("--ip-version")}, {&xhtml, QStringLiteral("--xhtml")},
        {&maxTime, QStringLiteral("--max-time")},
    };
    // Returns the message for the first run option that was set, or an empty string when there is
    // none. With formatsToo, --json, --csv and --unit are refused as well, because --register and
    // --report do not take them while --history does.
    auto refuseRunOptions = [&](const QString &command, bool formatsToo) -> QString {
        for (const auto &[option, name] : runOptions)
            if (parser.isSet(*option))
                return QStringLiteral("%1 applies to a run, not to %2").arg(name, command);
        if (formatsToo) {
            for (const auto &[option, name] : {std::pair{&json, QStringLiteral("--json")}, std::pair{&csv, QStringLiteral("--csv")},
                                               std::pair{&unit, QStringLiteral("--unit")}})
                if (parser.isSet(*option))
                    return QStringLiteral("%1 does not apply to %2: the report is an XHTML document in bits per second")
                        .arg(name, command);
        }
        return QString();
    };
    // The three flags are summed as integers to count how many of these commands were chosen.
    if (options.history + options.report + options.registerComputer > 1)
        return QStringLiteral("--history, --report and --register cannot be combined");
    if (options.registerComputer) {
        // --register takes no run options, no formats, no --since and no sites.
        if (const QString refused = refuseRunOptions(QStringLiteral("--register"), true); !refused.isEmpty())
            return refused;
        if (parser.isSet(since) || !options.sites.isEmpty())
            return QStringLiteral("--register takes nothing else");
        return options;
    }
    if (options.history) {
        if (const QString refused = refuseRunOptions(QStringLiteral("--history"), false); !refused.isEmpty())
            return refused;
        // --history keeps --since, --json, --csv and --unit but takes no sites; the first site
        // given is named in the message.
        if (!options.sites.isEmpty())
            return QStringLiteral("--history takes no sites (\"%1\")").arg(options.sites.constFirst());
        return options;
    }
    if (options.report) {
        if (const QString refused = refuseRunOptions(QStringLiteral("--report"), true); !refused.isEmpty())
            return refused;
        // The one positional argument of --report becomes the file. Afterwards sites is empty, so
        // the options name no sites to test.
        if (options.sites.isEmpty())
            return QStringLiteral("--report needs a file name");
        if (options.sites.size() > 1)
            return QStringLiteral("--report writes one file, not \"%1\"").arg(options.sites.join(QStringLiteral("\", \"")));
        options.reportFile = options.sites.takeFirst();
        return options;
    }
    // This is reached only by a test run, so a --since here has no command to apply to.
    if (parser.isSet(since))
        return QStringLiteral("--since goes with --history or --report");
    if (options.standard && !options.sites.isEmpty())
        return QStringLiteral("--standard tests the central service's site list; it takes no sites");
    return options;
}

// Accepts a date alone, or a date followed by "T" or a space, HH:MM, optional :SS, and an optional
// "Z" or a signed HH:MM or HHMM offset. Surrounding blanks are trimmed. Anything else gives
// nothing.
std::optional<QDateTime> ParseSinceDate(const QString &text)
{
    static const QRegularExpression form(
        QStringLiteral(R"(^(\d{4})-(\d{2})-(\d{2})(?:[T ](\d{2}):(\d{2})(?::(\d{2}))?(Z|[+-]\d{2}:?\d{2})?)?$)"));
    const QRegularExpressionMatch m = form.match(text.trimmed());
    if (!m.hasMatch())
        return std::nullopt;
    // Digits that name no real day, such as month 13, give an invalid QDate, which is refused
    // below. A missing seconds group reads as 0.
    const QDate date(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt());
    const QTime time = m.capturedLength(4) ? QTime(m.captured(4).toInt(), m.captured(5).toInt(), m.captured(6).toInt())
                                           : QTime(0, 0);
    if (!date.isValid() || !time.isValid())
        return std::nullopt;
    const QString zone = m.captured(7);
    QDateTime when;
    if (zone.isEmpty()) {
        when = QDateTime(date, time); // local time
    } else if (zone == u"Z") {
        when = QDateTime(date, time, QTimeZone::utc());
    } else {
        const QString digits = QString(zone).remove(u':');
        const int hours = digits.mid(1, 2).toInt();
        const int minutes = digits.mid(3, 2).toInt();
        // The offset may be at most 14 hours, with minutes up to 59, so "+15:00" is refused.
        if (hours > 14 || minutes > 59)
            return std::nullopt;
        // The sign applies to the whole offset. For example, "-03:30" gives -(3·3600 + 30·60) =
        // -12600 seconds, and "+0530" gives 19800.
        const int seconds = (hours * 3600 + minutes * 60) * (zone.startsWith(u'-') ? -1 : 1);
        when = QDateTime(date, time, QTimeZone(seconds));
    }
    // The result is checked once more, since a valid date and time can still combine into an
    // invalid moment.
    if (!when.isValid())
        return std::nullopt;
    return when;
}

namespace {

// Local time with its offset from UTC ("2026-12-12T18:05:09+01:00"), so that a reader in
// another zone, or after a daylight-saving change, knows the moment.
QString IsoTimeWithOffset(const QDateTime &local)
{
    // Converting to a fixed offset keeps both the moment and the local clock time, and makes
    // Qt::ISODate write the offset out.
    return local.toOffsetFromUtc(local.offsetFromUtc()).toString(Qt::ISODate);
}

double RowSpeed(const TSiteFigures &f)
{
    return f.bytesPerSecond();
}

QString Pad(const QString &text, qsizetype width, bool right)
{
    return right ? text.rightJustified(width) : text.leftJustified(width);
}

// A field is quoted only when it holds a comma, a quote, CR or LF, and its inner quotes are
// doubled. For example, a"b becomes "a""b".
QString CsvField(const QString &text)
{
    if (!text.contains(u',') && !text.contains(u'"') && !text.contains(u'\n') && !text.contains(u'\r'))
        return text;
    QString quoted = text;
    quoted.replace(QLatin1String("\""), QLatin1String("\"\""));
    return u'"' + quoted + u'"';
}

QString Number(double value)
{
    return QString::number(value, 'f', 3);
}

QString IpVersionName(TIpVersion version)
{
    // Any value other than V4 or V6 is written as "auto".
    return version == TIpVersion::V4 ? QStringLiteral("4") : version == TIpVersion::V6 ? QStringLiteral("6") : QStringLiteral("auto");
}

QJsonValue PhaseJson(std::int64_t us)
{
    // A negative microsecond count marks a step as not measured and becomes JSON null. Any other
    // count is converted to milliseconds.
    return us < 0 ? QJsonValue() : QJsonValue(double(us) / 1000.0);
}

QJsonObject PhasesJson(const TFetchPhases &p)
{
    return QJsonObject{
        {QStringLiteral("lookupMs"), PhaseJson(p.lookupUs)},
        {QStringLiteral("connectMs"), PhaseJson(p.connectUs)},
        {QStringLiteral("tlsMs"), PhaseJson(p.tlsUs)},
        {QStringLiteral("firstByteMs"), PhaseJson(p.firstByteUs)},
        {QStringLiteral("transferMs"), PhaseJson(p.transferUs)},
    };
}

QJsonValue AddressJson(const QString &address)
{
    // An unknown address becomes null instead of an empty string.
    return address.isEmpty() ? QJsonValue() : QJsonValue(address);
}

// The CSV columns of an address and the steps, each step empty when not measured.
QString PhasesCsv(const QString &address, const TFetchPhases &p)
{
    // The address column comes first, then one column per value of Steps(), written in the order
    // Steps() gives them. These fill the step columns of the CSV header.
    QString out = CsvField(address);
    for (const std::int64_t us : p.Steps())
        out += u',' + (us < 0 ? QString() : Number(double(us) / 1000.0));
    return out;
}

// The reason of a disturbed run for the CSV: its figures as raw numbers, as everywhere in the
// CSV, and no other comma either, so that the cell needs no quotes and readers that split the
// lines at each comma keep their columns.
QString CsvReason(QString reason)
{
    // Commas between digit groups are removed first, then ", " becomes "; " and any other comma
    // becomes ";". For example, "1,234,567 bytes, busy" becomes "1234567 bytes; busy".
    static const QRegularExpression grouped(QStringLiteral("(\\d),(?=\\d{3}\\b)"));
    reason.replace(grouped, QStringLiteral("\\1"));
    reason.replace(QStringLiteral(", "), QStringLiteral("; "));
    return reason.replace(u',', u';');
}

} // namespace

// The number of columns comes from `right`. A missing cell reads as empty, and cells beyond that
// count are dropped. Each column is as wide as its widest cell, with two spaces between columns,
// and trailing blanks are cut so that padded empty last cells leave none.
QString RenderTable(const QList<QStringList> &lines, const QList<bool> &right, const QString &indent)
{
    QList<qsizetype> widths(right.size(), 0);
    for (const QStringList &l : lines)
        for (qsizetype c = 0; c < right.size(); ++c)
            widths[c] = std::max(widths[c], l.value(c).size());
    QString out;
    for (const QStringList &l : lines) {
        QString line = indent;
        for (qsizetype c = 0; c < right.size(); ++c)
            line += (c ? QStringLiteral("  ") : QString()) + Pad(l.value(c), widths[c], right[c]);
        while (line.endsWith(u' '))
            line.chop(1);
        out += line + u'\n';
    }
    return out;
}

// Builds the text report in this order: the site table, the verbose step tables, the totals, the
// disturbed note, the finish line, the standard-test section, then the notes and failures.
QString FormatText(const TCliReport &report, const TNumberFormats &f)
{
    const QStringList header{QStringLiteral("Site"), QStringLiteral("Bytes"), QStringLiteral("Time (s)"), QStringLiteral("Speed")};
    QList<QStringList> lines;
    for (qsizetype i = 0; i < report.rows.size(); ++i) {
        const TSiteFigures fig = report.summary.figures.value(i);
        QString speed;
        // A speed is shown once bytes arrived or the site finished. A row with neither gets an
        // empty speed cell.
        if (fig.bytes != 0 || fig.final)
            speed = f.Speed(RowSpeed(fig) / report.unit.divisor, report.unit.name);
        const bool tested = fig.final || fig.bytes != 0 || fig.milliseconds != 0;
        lines.append({report.rows.at(i).caption, tested ? f.Bytes(fig.bytes) : QString(),
                      tested ? f.Seconds(fig.milliseconds / 1000.0) : QString(), speed});
    }
    // Each width starts from the header's, so no header is ever cut. Every line has exactly four
    // cells because it was built with four above.
    qsizetype widths[4];
    for (int c = 0; c < 4; ++c) {
        widths[c] = header.at(c).size();
        for (const QStringList &l : lines)
            widths[c] = std::max(widths[c], l.at(c).size());
    }
    // Trimming removes the padding that empty right-hand cells would otherwise leave at the end of
    // a row.
    auto render = [&](const QStringList &l) {
        return (Pad(l.at(0), widths[0], false) + QStringLiteral("  ") + Pad(l.at(1), widths[1], true) + QStringLiteral("  ")
                + Pad(l.at(2), widths[2], true) + QStringLiteral("  ") + Pad(l.at(3), widths[3], true))
                   .trimmed()
               + u'\n';
    };
    QString out = render(header);
    for (const QStringList &l : lines)
        out += render(l);
    // With --verbose, each site that has downloads gets its own step table after the main table.
    if (report.verbose) {
        for (qsizetype i = 0; i < report.rows.size(); ++i) {
            const QList<TFileResult> files = report.summary.figures.value(i).files;
            if (!files.isEmpty())
                out += u'\n' + FormatSitePhases(report.rows.at(i).caption, files);
        }
    }
    const std::int64_t B = report.summary.totalBytes;
    const std::int64_t T = report.summary.totalMilliseconds;
    out += u'\n';
    out += QStringLiteral("Total bytes downloaded: ") + f.TotalBytes(B) + u'\n';
    out += QStringLiteral("Total time: ") + f.TotalSeconds(T / 1000.0) + u'\n';
    out += QStringLiteral("Veloqua: ") + f.Speed(report.summary.bytesPerSecond() / report.unit.divisor, report.unit.name) + u'\n';
    out += DisturbedText(report);
    // A run that did not complete says so instead of giving a finish time.
    if (report.summary.completed)
        out += QStringLiteral("Last test: ") + DateTimeToStr(report.summary.finished) + u'\n';
    else
        out += QStringLiteral("The run was stopped before its end.\n");
    if (report.standard)
        out += FormatStandardText(*report.standard, report.unit, f);
    out += FailureText(report);
    return out;
}

// Lists one row per download with its address and steps in milliseconds, using "-" for a step that
// was not measured, then a "Site total" row of the summed steps. Every column after the address is
// right-aligned.
QString FormatSitePhases(const QString &caption, const QList<TFileResult> &files)
{
    auto ms = [](std::int64_t us) { return us < 0 ? QStringLiteral("-") : QString::number(double(us) / 1000.0, 'f', 1); };
    QList<QStringList> lines{{QStringLiteral("File"), QStringLiteral("Address"), QStringLiteral("Lookup"), QStringLiteral("Connect"),
                              QStringLiteral("TLS"), QStringLiteral("First byte"), QStringLiteral("Transfer (ms)")}};
    auto add = [&](const QString &name, const QString &address, const TFetchPhases &p) {
        QStringList l{name, address};
        for (const std::int64_t us : p.Steps())
            l.append(ms(us));
        lines.append(l);
    };
    for (const TFileResult &f : files)
        add(f.address, f.remoteAddress, f.phases);
    add(QStringLiteral("Site total"), QString(), SumPhases(files));
    return caption + QStringLiteral(" (\"-\": not measured)\n")
           + RenderTable(lines, {false, false, true, true, true, true, true}, QStringLiteral("  "));
}

QString DisturbedText(const TCliReport &report)
{
    // Gives nothing when there is no check or the check found nothing, so the report stays as it
    // was.
    if (!report.check || !report.check->disturbed)
        return QString();
    return QStringLiteral("Disturbed: %1; the speed may be less than the line gives.\n").arg(report.check->reason);
}

// Notes about a page searched only in part, or about capped images, are written for any site.
// Failures are counted only for sites that finished. For example, two failures among five sites
// end with "2 of 5 sites failed".
QString FailureText(const TCliReport &report)
{
    QString out;
    int failed = 0;
    for (qsizetype i = 0; i < report.rows.size(); ++i) {
        const TSiteFigures fig = report.summary.figures.value(i);
        if (fig.pageCut)
            out += QStringLiteral("Note: %1: the page is larger than the part searched for images; only its first part "
                                  "was searched.\n")
                       .arg(report.rows.at(i).caption);
        if (fig.imagesCapped)
            out += QStringLiteral("Note: %1: the page names more than %2 images; only the first %2 were measured.\n")
                       .arg(report.rows.at(i).caption)
                       .arg(QLocale(QLocale::English).toString(TResourceList::kMaxEntries));
        if (!fig.final || !fig.failed())
            continue;
        ++failed;
        out += QStringLiteral("Failed: %1: %2\n").arg(report.rows.at(i).caption, fig.failure);
    }
    if (failed > 0)
        out += QStringLiteral("Warning: %1 of %2 sites failed; their figures count only what arrived.\n")
                   .arg(failed)
                   .arg(report.rows.size());
    return out;
}

QString FormatStandardText(const TStandardReport &standard, const TSpeedUnit &unit, const TNumberFormats &f)
{
    QString out;
    // There are three upload outcomes: uploaded, refused with an error, or not attempted because
    // the run did not reach its end.
    if (standard.uploaded)
        out += QStringLiteral("Uploaded to the central service as test %1 under the profile \"%2\" (%3 sites).\n")
                   .arg(standard.veloquaId)
                   .arg(standard.profileName)
                   .arg(standard.sitesSent);
    else if (!standard.uploadError.isEmpty())
        out += QStringLiteral("Error connecting to the server: %1. The results were not uploaded.\n").arg(standard.uploadError);
    else
        out += QStringLiteral("Nothing was uploaded: the run did not reach its end.\n");
    // The average line is left out when the average was neither fetched nor given an error.
    if (standard.everyoneAverage)
        out += QStringLiteral("The average Veloqua of everyone at any time: ")
               + f.Speed(*standard.everyoneAverage / unit.divisor, unit.name) + u'\n';
    else if (!standard.averageError.isEmpty())
        out += QStringLiteral("The average Veloqua of everyone could not be fetched: %1.\n").arg(standard.averageError);
    return out;
}

// Byte and time counts are written as JSON numbers through double. The speed appears twice: in
// bytes per second and in the chosen unit.
QString FormatJson(const TCliReport &report)
{
    QJsonArray sites;
    for (qsizetype i = 0; i < report.rows.size(); ++i) {
        const TSiteFigures fig = report.summary.figures.value(i);
        QJsonArray files;
        for (const TFileResult &file : fig.files) {
            files.append(QJsonObject{
                {QStringLiteral("address"), file.address},
                {QStringLiteral("status"), file.httpStatus},
                {QStringLiteral("error"), file.error.isEmpty() ? QJsonValue() : QJsonValue(file.error)},
                {QStringLiteral("bytes"), double(file.bytes)},
                {QStringLiteral("microseconds"), double(file.microseconds)},
                {QStringLiteral("ip"), AddressJson(file.remoteAddress)},
                {QStringLiteral("phases"), PhasesJson(file.phases)},
            });
        }
        sites.append(QJsonObject{
            {QStringLiteral("site"), report.rows.at(i).caption},
            {QStringLiteral("bytes"), double(fig.bytes)},
            {QStringLiteral("milliseconds"), double(fig.milliseconds)},
            {QStringLiteral("microseconds"), double(fig.microseconds)},
            {QStringLiteral("bytesPerSecond"), RowSpeed(fig)},
            {QStringLiteral("speed"), RowSpeed(fig) / report.unit.divisor},
            {QStringLiteral("complete"), fig.final},
            {QStringLiteral("status"), fig.httpStatus},
            {QStringLiteral("failed"), fig.final && fig.failed()},
            {QStringLiteral("error"), fig.failure.isEmpty() ? QJsonValue() : QJsonValue(fig.failure)},
            {QStringLiteral("pageCut"), fig.pageCut},
            {QStringLiteral("imagesCapped"), fig.imagesCapped},
            {QStringLiteral("files"), files},
            {QStringLiteral("ip"), AddressJson(fig.files.isEmpty() ? QString() : fig.files.constFirst().remoteAddress)},
            {QStringLiteral("phases"), PhasesJson(SumPhases(fig.files))},
        });
    }
    const std::int64_t B = report.summary.totalBytes;
    const std::int64_t T = report.summary.totalMilliseconds;
    QJsonObject root{
        {QStringLiteral("engine"), report.engine},
        {QStringLiteral("parsingMethod"), report.parsingMethod},
        {QStringLiteral("ipVersion"), IpVersionName(report.ipVersion)},
        {QStringLiteral("unit"), report.unit.name},
        {QStringLiteral("completed"), report.summary.completed},
        {QStringLiteral("sites"), sites},
        {QStringLiteral("totalBytes"), double(B)},
        {QStringLiteral("totalMilliseconds"), double(T)},
        {QStringLiteral("totalMicroseconds"), double(report.summary.totalMicroseconds)},
        {QStringLiteral("bytesPerSecond"), report.summary.bytesPerSecond()},
        {QStringLiteral("speed"), report.summary.bytesPerSecond() / report.unit.divisor},
        {QStringLiteral("failedSites"), report.summary.failedSites},
    };
    // The finish time is written only for a completed run, in local time with its offset.
    if (report.summary.completed)
        root.insert(QStringLiteral("finished"), IsoTimeWithOffset(report.summary.finished));
    if (report.check) // the check of the computer around the run, as the history keeps it
        root.insert(QStringLiteral("check"), history::CheckJson(*report.check));
    if (report.standard) {
        const TStandardReport &s = *report.standard;
        QJsonObject standard{
            {QStringLiteral("profile"), s.profileName},
            {QStringLiteral("profileId"), s.profileId},
            {QStringLiteral("uploaded"), s.uploaded},
        };
        // The test number and the count of sites sent exist only after a successful upload.
        if (s.uploaded) {
            standard.insert(QStringLiteral("veloquaId"), s.veloquaId);
            standard.insert(QStringLiteral("sitesSent"), s.sitesSent);
        }
        if (!s.uploadError.isEmpty())
            standard.insert(QStringLiteral("uploadError"), s.uploadError);
        if (s.everyoneAverage) {
            standard.insert(QStringLiteral("everyoneBytesPerSecond"), *s.everyoneAverage);
            standard.insert(QStringLiteral("everyoneSpeed"), *s.everyoneAverage / report.unit.divisor);
        }
        if (!s.averageError.isEmpty())
            standard.insert(QStringLiteral("averageError"), s.averageError);
        root.insert(QStringLiteral("standard"), standard);
    }
    return QString::fromUtf8(QJsonDocument(root).toJson(QJsonDocument::Indented));
}

// Writes one header line, then for each site its own row followed by one row per download, then a
// "(total)" row.
QString FormatCsv(const TCliReport &report)
{
    // The status and error columns come after the older five, and the file, address and steps
    // after those, so that readers of the older columns keep working. A site's row (file empty)
    // has the page's address and the steps of all its downloads added up; the rows of its
    // downloads follow it, each with its file.
    QString out = QStringLiteral("site,bytes,milliseconds,bytes_per_second,complete,status,error,"
                                 "file,ip,lookup_ms,connect_ms,tls_ms,first_byte_ms,transfer_ms\n");
    QList<TFileResult> all;
    for (qsizetype i = 0; i < report.rows.size(); ++i) {
        const TSiteFigures fig = report.summary.figures.value(i);
        const QString caption = CsvField(report.rows.at(i).caption);
        // In a site row the file column stays empty, shown by the comma doubled after the error.
        // The error is written only for a finished site, and the address is that of the first
        // download.
        out += caption + u',' + QString::number(fig.bytes) + u',' + QString::number(fig.milliseconds) + u','
               + Number(RowSpeed(fig)) + u',' + (fig.final ? QStringLiteral("1") : QStringLiteral("0")) + u','
               + QString::number(fig.httpStatus) + u',' + CsvField(fig.final ? fig.failure : QString()) + u','
               + u',' + PhasesCsv(fig.files.isEmpty() ? QString() : fig.files.constFirst().remoteAddress, SumPhases(fig.files))
               + u'\n';
        for (const TFileResult &f : fig.files) {
            // A download row always marks "complete" as 1. Its milliseconds and speed are derived
            // from the microsecond count.
            out += caption + u',' + QString::number(f.bytes) + u',' + QString::number(MillisecondsOf(f.microseconds, f.bytes))
                   + u',' + Number(BytesPerSecondMicro(f.bytes, f.microseconds)) + QStringLiteral(",1,") + QString::number(f.httpStatus) + u','
                   + CsvField(f.error) + u',' + CsvField(f.address) + u',' + PhasesCsv(f.remoteAddress, f.phases) + u'\n';
        }
        // All downloads are gathered so that the total row can add up the steps of the whole run.
        all += fig.files;
    }
    const std::int64_t B = report.summary.totalBytes;
    const std::int64_t T = report.summary.totalMilliseconds;
    // The run's own error cell: the sites that failed, and a run the check of the computer found
    // disturbed, with the reason.
    QStringList runErrors;
    // The run's error cell is built from the parts that apply, joined with "; ", for example "2
    // sites failed; disturbed: ...". CsvReason keeps commas out of the reason.
    if (report.summary.failedSites > 0)
        runErrors << QStringLiteral("%1 sites failed").arg(report.summary.failedSites);
    if (report.check && report.check->disturbed)
        runErrors << QStringLiteral("disturbed: ") + CsvReason(report.check->reason);
    // The total row leaves the status, file and address columns empty, and its steps are the sums
    // over every download of the run.
    out += QStringLiteral("(total),") + QString::number(B) + u',' + QString::number(T) + u','
           + Number(report.summary.bytesPerSecond()) + u',' + (report.summary.completed ? QStringLiteral("1") : QStringLiteral("0"))
           + u',' + u',' + CsvField(runErrors.join(QStringLiteral("; "))) + u',' + u',' + PhasesCsv(QString(), SumPhases(all)) + u'\n';
    return out;
}

} // namespace vq
