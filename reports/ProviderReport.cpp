/*
 * Builds the provider report: the figures of a period as caption and value rows, the unit and
 * scale its speeds use, and a complete XHTML document. ProviderReportLines feeds both this
 * document and the printed layout; ProviderUsesMegabits and ProviderChartTop fix the unit and the
 * top of the bar scale, so every speed in one report shares them. The document is collected as
 * lines and joined with CR LF at the end.
 */
#include "ProviderReport.h"

#include "XhtmlDocument.h"

#include <QStringList>

#include <cmath>

namespace vq::reports {

namespace {

// In the C locale, part 3 of whole 40 gives "3 of 40 (7.5 %)"; a whole of 0 gives 0.0 % instead of
// dividing by zero.
QString Share(int part, int whole, const QLocale &locale)
{
    return QStringLiteral("%1 of %2 (%3 %)")
        .arg(locale.toString(part), locale.toString(whole), locale.toString(whole ? 100.0 * part / whole : 0.0, 'f', 1));
}

// CSS rules written one per line into the style element; the classes low and poor recolour bars
// that fall short of the contract.
const char *const kStyle[] = {
    R"(body {font-family:"Trebuchet MS",Trebuchet,Arial,sans-serif;color:#1c5d79})",
    R"(h1 {text-align:center;font-size:2em})",
    R"(table.figures {margin:1em auto;border-collapse:collapse})",
    R"(table.figures th {text-align:left;padding:4px 1em 4px 0;font-weight:bold})",
    R"(table.figures td {padding:4px 0})",
    R"(table.chart {margin:1em auto;border-collapse:collapse})",
    R"(table.chart td {vertical-align:bottom;text-align:center;padding:0 2px;font-size:11px})",
    R"(table.chart div.bar {width:22px;background:#1c5d79})",
    R"(table.chart div.low {background:#e69f00})",
    R"(table.chart div.poor {background:#c0392b})",
    R"(table.hours {margin:1em auto;border-collapse:collapse;font-size:13px})",
    R"(table.hours th, table.hours td {border:solid 1px #326e87;padding:3px 8px;text-align:right})",
    R"(p.note {text-align:center;font-size:12px;color:#555d6d})",
};

} // namespace

// A known contract decides alone: a contract of 768,000 bit/s keeps kilobits even with a median of
// 1,200,000. Without one, a median of 1,000,000 or more chooses megabits.
bool ProviderUsesMegabits(const ProviderReport &report)
{
    if (report.contractedBitsPerSecond > 0)
        return report.contractedBitsPerSecond >= 1e6;
    return report.medianBitsPerSecond >= 1e6;
}

QString ProviderSpeedText(double bitsPerSecond, bool megabits, const QLocale &locale)
{
    return megabits ? locale.toString(bitsPerSecond / 1e6, 'f', 2) + QStringLiteral(" Mbit/s")
                    : locale.toString(bitsPerSecond / 1e3, 'f', 1) + QStringLiteral(" kbit/s");
}

QList<TotalsRow> ProviderReportLines(const ProviderReport &r, const QLocale &locale)
{
    const bool mega = ProviderUsesMegabits(r);
    QList<TotalsRow> lines;
    lines.append({QStringLiteral("Period:"), locale.toString(r.from, QLocale::ShortFormat) + QStringLiteral(" to ")
                                                 + locale.toString(r.to, QLocale::ShortFormat)});
    lines.append({QStringLiteral("Profile:"), r.profile});
    lines.append({QStringLiteral("Contracted speed:"),
                  r.contractedBitsPerSecond > 0 ? ProviderSpeedText(r.contractedBitsPerSecond, mega, locale)
                                                : QStringLiteral("not known (the profile gives none)")});
    lines.append({QStringLiteral("Runs counted:"), locale.toString(r.runs)});
    // Median and 10th percentile exist only when runs were counted; the two shares also need a
    // known contract, otherwise these lines are left out rather than shown as zero.
    if (r.runs > 0) {
        lines.append({QStringLiteral("Median speed:"), ProviderSpeedText(r.medianBitsPerSecond, mega, locale)});
        lines.append({QStringLiteral("10th percentile:"), ProviderSpeedText(r.tenthPercentileBitsPerSecond, mega, locale)});
    }
    if (r.contractedBitsPerSecond > 0 && r.runs > 0) {
        lines.append({QStringLiteral("Below 50 % of the contracted speed:"), Share(r.belowHalf, r.runs, locale)});
        lines.append({QStringLiteral("Below 80 % of the contracted speed:"), Share(r.belowFourFifths, r.runs, locale)});
    }
    lines.append({QStringLiteral("Left out, computer busy:"), locale.toString(r.disturbedLeftOut)});
    lines.append({QStringLiteral("Left out, stopped:"), locale.toString(r.stoppedLeftOut)});
    return lines;
}

// The top covers the contract and every hour's median, rounded up to 1, 2, 5 or 10 times a power
// of ten. With a contract of 16,000,000 and a best hour of 14,000,000 the power is 10,000,000;
// 16,000,000 exceeds 1 times it but not 2 times, so the top is 20,000,000. Nothing above zero
// gives 1,000,000.
double ProviderChartTop(const ProviderReport &report)
{
    double top = report.contractedBitsPerSecond;
    for (const ProviderHour &hour : report.hours)
        top = std::max(top, hour.medianBitsPerSecond);
    if (top <= 0)
        return 1e6;
    // 1, 2 or 5 times a power of ten.
    const double power = std::pow(10.0, std::floor(std::log10(top)));
    for (const double step : {1.0, 2.0, 5.0, 10.0})
        if (top <= step * power)
            return step * power;
    return 10 * power;
}

QByteArray ProviderReportDocument(const ProviderReport &report, const QString &stamp, const QLocale &locale)
{
    QStringList out;
    const QString title = QString::fromLatin1(kProviderReportTitle) + QStringLiteral(" - ") + stamp;
    // An XHTML 1.0 Strict prologue; the style rules sit in a CDATA section inside CSS comments, so
    // an XML parser takes them verbatim and a CSS parser skips the markers.
    out << QStringLiteral(R"(<?xml version="1.0" encoding="us-ascii"?>)")
        << QStringLiteral(R"(<!DOCTYPE html PUBLIC "-//W3C//DTD XHTML 1.0 Strict//EN")")
        << QStringLiteral(R"("http://www.w3.org/TR/xhtml1/DTD/xhtml1-strict.dtd">)")
        << QStringLiteral(R"(<html xmlns="http://www.w3.org/1999/xhtml">)") << QStringLiteral("<head>")
        << QStringLiteral("<title>") + XmlText(title) + QStringLiteral("</title>")
        << QStringLiteral(R"(<style type="text/css">)") << QStringLiteral("/*<![CDATA[*/");
    for (const char *rule : kStyle)
        out << QString::fromLatin1(rule);
    out << QStringLiteral("/*]]>*/") << QStringLiteral("</style>") << QStringLiteral("</head>") << QStringLiteral("<body>");
    out << QStringLiteral("<h1>") + XmlText(title) + QStringLiteral("</h1>");

    out << QStringLiteral(R"(<table class="figures" summary="The figures of the period">)") << QStringLiteral("  <tbody>");
    for (const TotalsRow &line : ProviderReportLines(report, locale))
        out << QStringLiteral("    <tr><th>") + XmlText(line.caption) + QStringLiteral("</th><td>") + XmlText(line.value)
                   + QStringLiteral("</td></tr>");
    out << QStringLiteral("  </tbody>") << QStringLiteral("</table>");

    // The chart: one bar per hour, as tall as the hour's median against the top of the scale,
    // coloured by how it compares with the contract.
    const bool mega = ProviderUsesMegabits(report);
    const double top = ProviderChartTop(report);
    constexpr int kChartHeight = 200;
    out << QStringLiteral("<h2>Speed by time of day (median of each hour)</h2>");
    out << QStringLiteral(R"(<table class="chart" summary="Median speed by hour of the day">)") << QStringLiteral("  <tbody>");
    out << QStringLiteral(R"(    <tr style="height:%1px">)").arg(kChartHeight);
    // Each of the 24 cells of the first row holds one bar; QList::value gives a default hour with
    // no runs when the list is shorter, so missing hours stay empty cells. With a top of
    // 20,000,000 a median of 14,000,000 is 140 px tall, and any hour with runs is at least 1 px.
    for (int h = 0; h < 24; ++h) {
        const ProviderHour hour = report.hours.value(h);
        if (hour.runs == 0) {
            out << QStringLiteral("      <td></td>");
            continue;
        }
        const int height = std::max(1, int(std::lround(kChartHeight * hour.medianBitsPerSecond / top)));
        QString kind;
        // Against a contract of 16,000,000: a median of 7,000,000 is poor (below 8,000,000),
        // 12,000,000 is low (below 12,800,000), and 12,800,000 or more keeps the plain bar colour.
        if (report.contractedBitsPerSecond > 0 && hour.medianBitsPerSecond < 0.5 * report.contractedBitsPerSecond)
            kind = QStringLiteral(" poor");
        else if (report.contractedBitsPerSecond > 0 && hour.medianBitsPerSecond < 0.8 * report.contractedBitsPerSecond)
            kind = QStringLiteral(" low");
        out << QStringLiteral(R"(      <td><div class="bar%1" style="height:%2px" title="%3"></div></td>)")
                   .arg(kind)
                   .arg(height)
                   .arg(XmlText(ProviderSpeedText(hour.medianBitsPerSecond, mega, locale)));
    }
    // The second row labels the columns 00 to 23 with two digits.
    out << QStringLiteral("    </tr>") << QStringLiteral("    <tr>");
    for (int h = 0; h < 24; ++h)
        out << QStringLiteral("      <td>%1</td>").arg(h, 2, 10, QLatin1Char('0'));
    out << QStringLiteral("    </tr>") << QStringLiteral("  </tbody>") << QStringLiteral("</table>");
    // The colour key appears only with a known contract, since only then are bars coloured.
    out << QStringLiteral(R"(<p class="note">Scale: 0 to %1. )").arg(XmlText(ProviderSpeedText(top, mega, locale)))
               + (report.contractedBitsPerSecond > 0
                      ? QStringLiteral("Orange: below 80 % of the contracted speed; red: below 50 %. ")
                      : QString())
               + QStringLiteral("1 Mbit/s is 1,000,000 bits per second.</p>");

    out << QStringLiteral(R"(<table class="hours" summary="Runs and median speed by hour of the day">)")
        << QStringLiteral(R"(  <thead><tr><th scope="col">Hour</th><th scope="col">Runs</th><th scope="col">Median speed</th></tr></thead>)")
        << QStringLiteral("  <tbody>");
    // Every hour gets a row; its speed cell is empty when it had no runs.
    for (int h = 0; h < 24; ++h) {
        const ProviderHour hour = report.hours.value(h);
        out << QStringLiteral("    <tr><td>%1:00</td><td>%2</td><td>%3</td></tr>")
                   .arg(h, 2, 10, QLatin1Char('0'))
                   .arg(locale.toString(hour.runs))
                   .arg(hour.runs ? XmlText(ProviderSpeedText(hour.medianBitsPerSecond, mega, locale)) : QString());
    }
    out << QStringLiteral("  </tbody>") << QStringLiteral("</table>");
    out << QStringLiteral("</body>") << QStringLiteral("</html>");

    QByteArray bytes;
    for (const QString &line : out) {
        bytes += line.toLatin1();
        bytes += "\r\n";
    }
    return bytes;
}

} // namespace vq::reports
