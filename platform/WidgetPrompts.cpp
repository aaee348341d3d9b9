/*
 * Implements the prompts interface with Qt widgets. Each prompt first returns its "closed" result
 * when a termination signal has arrived, else runs a modal dialog parented to the active modal
 * widget or window and maps the outcome back. Message-box buttons go both ways through one table.
 * ListingIconProvider picks icons and type names from QFileInfo flags and the name alone, using
 * the style's standard icons, and PrepareSaveDialog installs it on the non-native save dialog used
 * by saveFile.
 */
#include "WidgetPrompts.h"

#include "UnixSignals.h"

#include <QApplication>
#include <QLoggingCategory>
#include <QFileDialog>
#include <QInputDialog>
#include <QMessageBox>
#include <QPrintDialog>
#include <QStyle>

namespace vq::platform {

namespace {

Q_LOGGING_CATEGORY(lcPrompts, "veloqua.prompts", QtWarningMsg)

QWidget *dialogParent()
{
    // A prompt opened from inside a dialog is stacked over that dialog rather than the main
    // window; with no active window the parent is null and the box stands alone.
    return QApplication::activeModalWidget() ? QApplication::activeModalWidget()
                                             : QApplication::activeWindow();
}

// One table serves adding the buttons, choosing the default and mapping the pressed button back; a
// button missing here can neither be shown nor reported.
constexpr std::pair<MsgButton, QMessageBox::StandardButton> kButtonMap[] = {
    {MsgButton::Ok, QMessageBox::Ok},       {MsgButton::Cancel, QMessageBox::Cancel},
    {MsgButton::Yes, QMessageBox::Yes},     {MsgButton::No, QMessageBox::No},
    {MsgButton::Abort, QMessageBox::Abort}, {MsgButton::Retry, QMessageBox::Retry},
    {MsgButton::Ignore, QMessageBox::Ignore},
};

QMessageBox::Icon toQt(MsgIcon icon)
{
    switch (icon) {
    case MsgIcon::Information: return QMessageBox::Information;
    case MsgIcon::Warning: return QMessageBox::Warning;
    case MsgIcon::Error: return QMessageBox::Critical;
    case MsgIcon::Question: return QMessageBox::Question;
    case MsgIcon::None: break;
    }
    return QMessageBox::NoIcon;
}

} // namespace

QIcon ListingIconProvider::icon(IconType type) const
{
    QStyle *style = QApplication::style();
    switch (type) {
    case Computer: return style->standardIcon(QStyle::SP_ComputerIcon);
    case Desktop: return style->standardIcon(QStyle::SP_DesktopIcon);
    case Trashcan: return style->standardIcon(QStyle::SP_TrashIcon);
    case Network: return style->standardIcon(QStyle::SP_DriveNetIcon);
    case Drive: return style->standardIcon(QStyle::SP_DriveHDIcon);
    case Folder: return style->standardIcon(QStyle::SP_DirIcon);
    case File: break;
    }
    return style->standardIcon(QStyle::SP_FileIcon);
}

QIcon ListingIconProvider::icon(const QFileInfo &info) const
{
    QStyle *style = QApplication::style();
    // Roots and links are tested before isDir, since a root is also a directory and isDir follows
    // a link.
    if (info.isRoot())
        return style->standardIcon(QStyle::SP_DriveHDIcon);
    if (info.isSymLink())
        return style->standardIcon(info.isDir() ? QStyle::SP_DirLinkIcon : QStyle::SP_FileLinkIcon);
    if (info.isDir())
        return style->standardIcon(QStyle::SP_DirIcon);
    return style->standardIcon(QStyle::SP_FileIcon);
}

QString ListingIconProvider::type(const QFileInfo &info) const
{
    if (info.isRoot())
        return QStringLiteral("Drive");
    if (info.isDir())
        return QStringLiteral("Folder");
    const QString suffix = info.suffix();
    // For example "report.pdf" gives "PDF File", and "Makefile", with no suffix, gives "File".
    return suffix.isEmpty() ? QStringLiteral("File") : suffix.toUpper() + QStringLiteral(" File");
}

void PrepareSaveDialog(QFileDialog &dialog)
{
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setOption(QFileDialog::DontUseNativeDialog, true);
    dialog.setOption(QFileDialog::DontConfirmOverwrite, true);
    // One static provider serves every dialog and lives until the program ends, so the pointer
    // handed over is never left dangling.
    static ListingIconProvider provider;
    dialog.setIconProvider(&provider);
}

MsgButton WidgetPrompts::messageBox(const QString &caption, const QString &text, MsgIcon icon,
                                    MsgButtons buttons, MsgButton defaultButton)
{
    // The program is ending: nothing is asked any more, every prompt counts as closed.
    if (TerminationRequested())
        return MsgButton::None;
    // An empty caption is replaced by the program title; the buttons start empty so only the
    // requested ones appear.
    QMessageBox box(toQt(icon), caption.isEmpty() ? QString::fromLatin1(kApplicationTitle) : caption,
                    text, QMessageBox::NoButton, dialogParent());
    for (const auto &[ours, theirs] : kButtonMap) {
        if (buttons.testFlag(ours))
            box.addButton(theirs);
    }
    // A defaultButton of None matches no entry, so the box keeps its own choice of default.
    for (const auto &[ours, theirs] : kButtonMap) {
        if (ours == defaultButton)
            box.setDefaultButton(theirs);
    }
    qCInfo(lcPrompts, "message box \"%s\" open", qPrintable(box.windowTitle()));
    // exec returns the standard-button value pressed; a value that matches no table entry ends as
    // None.
    const int pressed = box.exec();
    for (const auto &[ours, theirs] : kButtonMap) {
        if (pressed == theirs)
            return ours;
    }
    return MsgButton::None;
}

std::optional<QString> WidgetPrompts::inputBox(const QString &caption, const QString &prompt,
                                               const QString &defaultText)
{
    if (TerminationRequested())
        return std::nullopt;
    bool ok = false;
    const QString text = QInputDialog::getText(dialogParent(), caption, prompt, QLineEdit::Normal,
                                               defaultText, &ok);
    // ok is false only when the dialog was cancelled; an accepted empty text is returned as an
    // empty string, not nullopt.
    if (!ok)
        return std::nullopt;
    return text;
}

std::optional<QString> WidgetPrompts::saveFile(SaveFileRequest &request)
{
    if (TerminationRequested())
        return std::nullopt;
    QFileDialog dialog(dialogParent(), request.caption, request.folder);
    PrepareSaveDialog(dialog);
    dialog.setNameFilters(request.filters);
    // An out-of-range filterIndex leaves the dialog on its first filter.
    if (request.filterIndex >= 0 && request.filterIndex < request.filters.size())
        dialog.selectNameFilter(request.filters.at(request.filterIndex));
    if (!request.fileName.isEmpty())
        dialog.selectFile(request.fileName);
    // An accepted dialog with no selected file counts as cancelled too.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return std::nullopt;
    // Writes the chosen filter back for the caller's next request; a filter not in the list gives
    // -1.
    request.filterIndex = static_cast<int>(request.filters.indexOf(dialog.selectedNameFilter()));
    return dialog.selectedFiles().constFirst();
}

bool WidgetPrompts::printDialog(QPrinter &printer)
{
    if (TerminationRequested())
        return false;
    // On acceptance the dialog has written its choices into printer itself.
    QPrintDialog dialog(&printer, dialogParent());
    return dialog.exec() == QDialog::Accepted;
}

} // namespace vq::platform
