/*
 * Stops the refresh timer, gives it the table's interval for choices 0 to 3, and starts it again
 * only for choices below 4.
 */
#include "RefreshSchedule.h"

#include <QTimer>

#include <iterator>

namespace vq {

namespace {

// Choice -> interval.
constexpr int kRefreshIntervals[] = {3600000, 10800000, 21600000, 86400000};

} // namespace

void ArmRefreshTimer(QTimer &timer, int choice)
{
    timer.stop();
    if (choice >= 0 && choice < int(std::size(kRefreshIntervals)))
        timer.setInterval(kRefreshIntervals[choice]);
    if (choice < 4)
        timer.start();
}

} // namespace vq
