#pragma once

#include <functional>

namespace vq {

class IPrompts;
class TCentralService;
class TdmMain;
struct TSession;

// What the profile check answered before a comparison query.
enum class TProfileCheck {
    Fits,    // the active profile fits the external address: go on
    Failed,  // the service could not be asked: "Error connecting to server."
    Refused, // the user refused to pick a profile; told already, the program is ending
};

// What a comparison page needs from the program: the datasets, the prompts, the central service
// (none before start-up made it), the profile check, and the session (the active profile, the
// unit the charts are drawn in, the last standard speed). The window (or a test) provides them.
struct TComparePageContext {
    TdmMain *dmMain = nullptr;
    IPrompts *prompts = nullptr;
    std::function<TCentralService *()> central;
    std::function<TProfileCheck()> checkProfile;
    const TSession *session = nullptr;
};

} // namespace vq
