#pragma once

#include "ReportModel.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QLocale>
#include <QString>

namespace vq::reports {

inline constexpr auto kProviderReportTitle = "Connection report";

// The runs of one hour of the day (local time at each run).
struct ProviderHour {
    int runs = 0;
    double medianBitsPerSecond = 0;
};

// What a person hands on to the provider: how fast the line was over a period, against what the
// contract says. Speeds are in bits per second with decimal prefixes, as contracts count them.
struct ProviderReport {
    QDateTime from;
    QDateTime to;
    QString profile;
    QString contractedSpeed;            // the profile's text ("16 Mbps"); may be empty
    double contractedBitsPerSecond = 0; // 0: not known
    int runs = 0;                       // the runs counted
    int disturbedLeftOut = 0;           // the check of the computer found them held back
    int stoppedLeftOut = 0;             // stopped before their last site
    double medianBitsPerSecond = 0;
    double tenthPercentileBitsPerSecond = 0;
    int belowHalf = 0;       // counted runs below 50 % of the contracted speed
    int belowFourFifths = 0; // and below 80 %
    QList<ProviderHour> hours; // 24, from 00:00
};

// A speed with the unit the report uses throughout ("12.34 Mbit/s" or "512.0 kbit/s").
QString ProviderSpeedText(double bitsPerSecond, bool megabits, const QLocale &locale);
// Whether the report speaks in megabits: the contract does, or, without one, the median does.
bool ProviderUsesMegabits(const ProviderReport &report);

// The figures of the report as caption and value, in the order the documents show them.
QList<TotalsRow> ProviderReportLines(const ProviderReport &report, const QLocale &locale);

// The tallest bar of the chart: the largest hour, the contract, rounded up to a round figure.
double ProviderChartTop(const ProviderReport &report);

// The XHTML document: the figures, the speed by time of day as a bar chart and a table.
// Lines end with CR LF; the bytes are plain ASCII.
QByteArray ProviderReportDocument(const ProviderReport &report, const QString &stamp,
                                  const QLocale &locale = QLocale::c());

} // namespace vq::reports
