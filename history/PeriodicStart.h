#pragma once

#include <chrono>

namespace vq::history {

// The longest a periodic run waits after its interval began.
inline constexpr std::chrono::milliseconds kMaxPeriodicSpread = std::chrono::minutes(5);

// When a periodic run starts after its interval began: at a random moment within the first
// tenth of the interval and never later than five minutes, so that many computers on the same
// interval do not reach the service in the same second. `random` lies in [0, 1); values outside
// are brought inside.
std::chrono::milliseconds PeriodicStartDelay(std::chrono::milliseconds interval, double random);
// The same with a number from the system's random source.
std::chrono::milliseconds PeriodicStartDelay(std::chrono::milliseconds interval);

} // namespace vq::history
