/*
 * Turns a random fraction into the wait before a periodic run starts; the one-argument overload
 * draws the fraction from Qt's global generator.
 */
#include "PeriodicStart.h"

#include <QRandomGenerator>

#include <algorithm>
#include <cmath>

namespace vq::history {

std::chrono::milliseconds PeriodicStartDelay(std::chrono::milliseconds interval, double random)
{
    // A zero or negative interval, or a fraction that is zero, negative or NaN, means no wait.
    if (interval.count() <= 0 || !(random > 0))
        return std::chrono::milliseconds(0);
    // One hour gives min(360000, 300000) = 300000 ms, so a fraction of 0.5 waits 150000 ms.
    const double window = std::min<double>(double(interval.count()) / 10.0, double(kMaxPeriodicSpread.count()));
    const double r = std::min(random, std::nextafter(1.0, 0.0));
    return std::chrono::milliseconds(std::int64_t(std::floor(r * window)));
}

std::chrono::milliseconds PeriodicStartDelay(std::chrono::milliseconds interval)
{
    return PeriodicStartDelay(interval, QRandomGenerator::global()->generateDouble());
}

} // namespace vq::history
