#pragma once

#include <QString>

class QWidget;

namespace vq {

class IPrompts;

// The update password the program hands to the update library.
inline constexpr char kUpdatePassword[] = "Wq5nLt8Hz2Kv";

// The update description lives on the configured service's host:
// http://127.0.0.1:8177/Veloqua/wsVeloqua.asmx -> http://127.0.0.1:8177/updates/veloqua/veloqua.upd
QString UpdateDescriptionUrl(const QString &serviceEndpoint);

// "Check for updates": the two calls of the update library in their order (the window and the
// program's prompts, then the check), and the handle taken back afterwards in every case.
// True when an update is under way and the program has to end.
bool CheckForUpdates(QWidget *window, IPrompts *prompts, const QString &descriptionUrl);

} // namespace vq
