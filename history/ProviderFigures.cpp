/*
 * Turns kept runs into the provider report. The contract text is parsed to bits per second,
 * left-out runs are counted by cause, and the speeds of the remaining runs are sorted so that
 * Percentile can give the median, the tenth percentile and the median of each local start hour.
 */
#include "ProviderFigures.h"

#include <QRegularExpression>

#include <algorithm>
#include <cmath>

namespace vq::history {

std::optional<double> ContractedBitsPerSecond(const QString &speedText)
{
    // A number with an optional dot or comma decimal, then k, m or g followed by bps, bit/s or
    // b/s, in any case; nothing else may stand around it.
    static const QRegularExpression pattern(QStringLiteral(R"(^\s*(\d+(?:[.,]\d+)?)\s*([kmg])(?:bps|bit/s|b/s)\s*$)"),
                                            QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch match = pattern.match(speedText);
    if (!match.hasMatch())
        return std::nullopt;
    bool ok = false;
    const double number = match.captured(1).replace(u',', u'.').toDouble(&ok);
    if (!ok || number <= 0)
        return std::nullopt;
    const QChar prefix = match.captured(2).at(0).toLower();
    // Prefixes are decimal, so "1,5 Mbps" becomes 1.5 * 1e6 = 1500000.
    const double scale = prefix == u'g' ? 1e9 : prefix == u'm' ? 1e6 : 1e3;
    return number * scale;
}

double Percentile(const QList<double> &sorted, double p)
{
    if (sorted.isEmpty())
        return 0;
    // For 5 values and p = 0.1 the rank is 0.4, so the result lies 40 % of the way from the first
    // value to the second; p = 1 lands on the last value, where high is clamped.
    const double rank = p * double(sorted.size() - 1);
    const auto low = qsizetype(std::floor(rank));
    const qsizetype high = std::min<qsizetype>(low + 1, sorted.size() - 1);
    return sorted.at(low) + (rank - double(low)) * (sorted.at(high) - sorted.at(low));
}

reports::ProviderReport BuildProviderReport(const QList<THistoryRun> &runs, const QDateTime &from, const QDateTime &to,
                                            const QString &profile, const QString &contractedSpeed)
{
    reports::ProviderReport r;
    r.from = from;
    r.to = to;
    r.profile = profile;
    r.contractedSpeed = contractedSpeed;
    r.contractedBitsPerSecond = ContractedBitsPerSecond(contractedSpeed).value_or(0);
    QList<double> speeds;
    QList<QList<double>> byHour(24);
    for (const THistoryRun &run : runs) {
        if (!run.completed) {
            ++r.stoppedLeftOut;
            continue;
        }
        if (run.check.disturbed) {
            ++r.disturbedLeftOut;
            continue;
        }
        // Runs keep bytes per second, and the report works in bits.
        const double bits = run.bytesPerSecond * 8.0;
        speeds.append(bits);
        byHour[run.started.time().hour()].append(bits);
        // Without a parsable contract, both shortfall counts are left untouched.
        if (r.contractedBitsPerSecond > 0) {
            r.belowHalf += bits < 0.5 * r.contractedBitsPerSecond ? 1 : 0;
            r.belowFourFifths += bits < 0.8 * r.contractedBitsPerSecond ? 1 : 0;
        }
    }
    std::sort(speeds.begin(), speeds.end());
    r.runs = int(speeds.size());
    r.medianBitsPerSecond = Percentile(speeds, 0.5);
    r.tenthPercentileBitsPerSecond = Percentile(speeds, 0.1);
    // All 24 hours get an entry; an empty hour gets count 0 and median 0.
    for (QList<double> &hour : byHour) {
        std::sort(hour.begin(), hour.end());
        r.hours.append({int(hour.size()), Percentile(hour, 0.5)});
    }
    return r;
}

} // namespace vq::history
