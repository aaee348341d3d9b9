#pragma once

#include <functional>

namespace vq {

class IPrompts;
class TCentralService;
class TdmMain;

// What the profile check answered before a comparison query.
enum class TProfileCheck {
    Fits,    // the active profile fits the external address: go on
    Failed,  // the service could not be asked: "Error connecting to server."
    Refused, // the user refused to pick a profile; told already, the program is ending
};

// What a comparison page needs from the program: the datasets, the prompts, the central service
// (none before start-up made it), the active profile and its check, and the figures the charts
// are drawn in. The window (or a test) provides them.
struct TComparePageContext {
    TdmMain *dmMain = nullptr;
    IPrompts *prompts = nullptr;
    std::function<TCentralService *()> central;
    std::function<int()> profileId;
    std::function<TProfileCheck()> checkProfile;
    std::function<double()> unitDivisor;       // FUnitDivisor
    std::function<double()> lastStandardSpeed; // FLastStandardSpeed, bytes per second
};

} // namespace vq
