/*
 * Saves report files through IPrompts. ChooseReportFile runs the save dialog, appends a default
 * suffix and asks before overwriting an existing file. WriteReportFile hands the bytes to
 * platform::WriteFileAtomically and turns any failure reason into a vq::Error. SaveDocument chains
 * these for the HTML documents, using the request from DocumentSaveRequest.
 */
#include "ReportFiles.h"

#include "AtomicFile.h"
#include "Error.h"

#include <QDir>
#include <QFileInfo>

namespace vq::reports {

std::optional<QString> ChooseReportFile(IPrompts &prompts, SaveFileRequest &request, const QString &defaultSuffix)
{
    std::optional<QString> chosen = prompts.saveFile(request);
    // An empty name counts as a cancel.
    if (!chosen || chosen->isEmpty())
        return std::nullopt;
    // Example: "report" becomes "report.html", while "report.htm" stays as it is. The suffix is
    // added before the existence check, so the overwrite question concerns the file that will
    // actually be written.
    if (!defaultSuffix.isEmpty() && QFileInfo(*chosen).suffix().isEmpty())
        *chosen += u'.' + defaultSuffix;
    // Closing the message box, or any answer but Yes, returns nothing.
    if (QFileInfo::exists(*chosen)
        && prompts.messageBox(QString::fromLatin1(kApplicationTitle), QString::fromLatin1(kOverwriteQuestion),
                              MsgIcon::Information, MsgButton::Yes | MsgButton::No)
               != MsgButton::Yes)
        return std::nullopt;
    return chosen;
}

void WriteReportFile(const QString &path, const QByteArray &bytes)
{
    // An empty reason means the write succeeded.
    const QString reason = platform::WriteFileAtomically(path, bytes);
    if (!reason.isEmpty())
        throw Error(QStringLiteral("Could not write \"%1\": %2.").arg(QDir::toNativeSeparators(path), reason));
}

SaveFileRequest DocumentSaveRequest()
{
    SaveFileRequest request;
    request.caption = QStringLiteral("Save As");
    request.filters = {QStringLiteral("Html files (*.htm *.html)")};
    return request;
}

bool SaveDocument(IPrompts &prompts, const QByteArray &document)
{
    SaveFileRequest request = DocumentSaveRequest();
    const std::optional<QString> path = ChooseReportFile(prompts, request, QString::fromLatin1(kDocumentSuffix));
    if (!path)
        return false;
    WriteReportFile(*path, document);
    return true;
}

} // namespace vq::reports
