#pragma once

class QTimer;

namespace vq {

// When the standard run starts by itself. The "RefreshInterval" choices 0-3 run it every 1, 3, 6
// or 24 hours; 4 never; 5 each time the window is shown.
constexpr int kRefreshAtShowing = 5;

// The periodic run's timer until a choice sets it: one minute, stopped.
constexpr int kRefreshFirstInterval = 60000;

// Sets the timer to a choice and starts it, or leaves it stopped for 4, 5 and beyond (the
// interval is then kept).
void ArmRefreshTimer(QTimer &timer, int choice);

} // namespace vq
