#pragma once

#include "Prompts.h"

#include <QByteArray>
#include <QString>

#include <optional>

namespace vq::reports {

inline constexpr auto kOverwriteQuestion = "File already exists. Overwrite?";

// The save dialog, then, for a file that exists, the question whether to replace it. Returns the
// chosen file, or nothing when the user cancels or answers anything but Yes. A name without an
// extension gets the default suffix, when one is given, before the question is asked.
std::optional<QString> ChooseReportFile(IPrompts &prompts, SaveFileRequest &request,
                                        const QString &defaultSuffix = QString());

// Replaces the file with the bytes all at once (a failed write leaves the old file whole).
// Throws vq::Error with a message that names the file when it cannot be written.
void WriteReportFile(const QString &path, const QByteArray &bytes);

// The save dialog of the XHTML documents.
SaveFileRequest DocumentSaveRequest();
inline constexpr auto kDocumentSuffix = "html";

// Builds nothing itself: asks for the file, then writes the document. False when the user
// cancelled; throws vq::Error when the write fails.
bool SaveDocument(IPrompts &prompts, const QByteArray &document);

} // namespace vq::reports
