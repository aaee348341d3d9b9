#pragma once

#include "HistoryTypes.h"
#include "ProviderReport.h"

#include <QList>

#include <optional>

namespace vq::history {

// The contracted speed of a profile's "Speed" text in bits per second: "16 Mbps", "512 Kbps",
// "1.5 Mbps", "1,5 Mbps", "1 Gbps"; contracts count in thousands. Nothing when the text gives
// no number or no unit.
std::optional<double> ContractedBitsPerSecond(const QString &speedText);

// The value below which a share p (0 to 1) of the sorted values lies, interpolated between the
// two nearest ranks (the spreadsheets' PERCENTILE.INC); 0 for no values.
double Percentile(const QList<double> &sortedValues, double p);

// The report over the runs given (those of the period and profile): completed runs that the
// check of the computer did not mark count; disturbed and stopped runs are left out and counted.
// Each run's hour of the day is its local time when it started.
reports::ProviderReport BuildProviderReport(const QList<THistoryRun> &runs, const QDateTime &from, const QDateTime &to,
                                            const QString &profile, const QString &contractedSpeed);

} // namespace vq::history
