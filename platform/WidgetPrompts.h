#pragma once

#include "Prompts.h"

#include <QAbstractFileIconProvider>

class QFileDialog;
class QWidget;

namespace vq::platform {

// Icons and type names of a file dialog's entries from what the folder listing knows (directory,
// link, file, the name's extension) only: no file is opened. A guess at a type from the content
// would read special files (/proc/kmsg blocks the reader for good) on the window's thread.
class ListingIconProvider : public QAbstractFileIconProvider
{
public:
    QIcon icon(IconType type) const override;
    QIcon icon(const QFileInfo &info) const override;
    QString type(const QFileInfo &info) const override;
};

// A save dialog as the program shows it: Qt's own dialog (whose listing we control) with the
// listing's icons, and no question of its own about an existing file: the program asks that.
void PrepareSaveDialog(QFileDialog &dialog);

// The real prompts: Qt message boxes and dialogs, modal to the active window.
class WidgetPrompts : public IPrompts
{
public:
    MsgButton messageBox(const QString &caption, const QString &text, MsgIcon icon,
                         MsgButtons buttons, MsgButton defaultButton) override;
    std::optional<QString> inputBox(const QString &caption, const QString &prompt,
                                    const QString &defaultText) override;
    std::optional<QString> saveFile(SaveFileRequest &request) override;
    bool printDialog(QPrinter &printer) override;
};

} // namespace vq::platform
