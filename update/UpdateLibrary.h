#pragma once

// The update library's whole interface, bound when the program loads.
#include <cstdint>

#define VQ_UPDATE_EXPORT __attribute__((visibility("default")))

extern "C" {

// Gives the library the window its dialogs belong to (a window id; 0 when no update check is
// under way) and the program's prompts object (a vq::IPrompts *, or null for the library's own
// message boxes), through which every question and message of the update goes.
VQ_UPDATE_EXPORT void SetApplicationHandle(std::uint32_t applicationHandle, void *prompts);

// Checks the update description at url and, when the user agrees, downloads the update,
// verifies it and starts Kestrun. True when Kestrun was started and the program has to end.
VQ_UPDATE_EXPORT bool CheckAndUpdate(const char *url, const char *password);
}
