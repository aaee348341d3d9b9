#pragma once

#include "Unpacker.h"

#include <functional>
#include <string>
#include <vector>

namespace vq::kestrun {

// The messages Kestrun shows, each in a box captioned kMessageCaption.
inline constexpr const char *kMessageCaption = "Update file";
inline constexpr const char *kMsgWrongCommand = "Error updating file: wrong command";
inline constexpr const char *kMsgTimeout = "Error updating file:\rTimeout while waiting main application to finish";
inline constexpr const char *kMsgNotRetrieved = "Error updating file: files could not be retrieved";
inline constexpr const char *kMsgExtracting = "Error extracting files:\r\n";
inline constexpr const char *kMsgWrongHandle = "Error updating file: wrong process handle";
inline constexpr const char *kMsgNoBatch = "Error updating file: cannot write autodel.sh";

// Everything a run touches besides the archive and the folder, so that tests can shorten the
// waits and watch what would be started.
struct KestrunEnvironment {
    std::string ownExecutable;  // full path; its folder receives the files
    int waitMs = 10000;         // for the main program to end
    int pauseMs = 5000;         // then, for it to let go of its files
    UnpackLimits limits;
    std::function<void(const std::string &text)> showMessage;
    // Start a command without waiting: shown (the restarted program) or hidden (autodel.sh).
    std::function<void(const std::vector<std::string> &argv, bool hidden)> start;
    // How files are moved into place; rename(2) when empty (tests put failures in here).
    std::function<int(const std::string &from, const std::string &to)> renameFile;
};

// Splits a command line at blanks; a double-quoted stretch may hold blanks and the quotes are
// not part of the argument.
std::vector<std::string> SplitCommandLine(const std::string &line);

// The four arguments: archive, enciphered password in hexadecimal, the command that restarts
// the main program, and the number of a pidfd of the main program. Returns the exit code.
int RunKestrun(const std::vector<std::string> &args, const KestrunEnvironment &env);

// Starts argv detached from Kestrun (its own session); hidden runs get no terminal streams.
void StartDetached(const std::vector<std::string> &argv, bool hidden);

} // namespace vq::kestrun
