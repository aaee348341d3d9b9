#pragma once

#include "UpdateDescription.h"

#include <QByteArray>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>

class QWidget;

namespace vq {
class IPrompts;
}

namespace vq::update {

// Kestrun as it is installed beside the program, and the copy that runs an update (so the
// installed one can itself be replaced and stays for the next update).
inline constexpr auto kFinisherName = "kestrun";
inline constexpr auto kFinisherCopyName = "kestrun-update";
inline constexpr auto kCaption = "Check for updates";

// What an update check needs from its surroundings; the defaults are the running program's.
struct UpdaterEnvironment {
    IPrompts *prompts = nullptr;
    QPointer<QWidget> parent;  // of the progress dialog
    QString currentVersion;
    QString programFolder;     // receives the new files; holds Kestrun
    QString programPath;       // started again after the update
    // The key descriptions must be signed with (32 raw bytes). Empty in a build without an
    // update key of its own: such a copy installs no updates itself.
    QByteArray publicKey;
    int timeoutMs = 30000;     // without a byte, for the description or the archive
    int descriptionMs = 30000; // for the whole description
    std::function<bool(const QString &folder)> folderWritable;
    // Starts Kestrun (the copy's path) with its four arguments, the last one filled in by the
    // starter with a pidfd of this process; returns an error text or an empty one.
    std::function<QString(const QString &finisher, const QStringList &firstThree, const QString &folder)> startFinisher;
};

// The whole update check behind CheckAndUpdate: fetch and verify the description, ask, download
// with a progress dialog, verify the archive and start Kestrun. True when Kestrun was started
// and the program has to end; every other outcome has been told to the user.
class Updater
{
public:
    explicit Updater(UpdaterEnvironment env);
    // One check at a time in a process: a call while another runs (from its dialogs' event
    // loops) returns false at once and changes nothing.
    bool checkAndUpdate(const QUrl &descriptionUrl, const QByteArray &password);

    // The address a description is fetched from: an http:// address of a named host on the
    // standard port is asked over HTTPS (loopback, literal addresses and other ports stay).
    static QUrl SecureDescriptionUrl(const QUrl &url);

    // The archive last downloaded (kept only when Kestrun was started), for tests.
    QString archivePath() const { return m_archive; }

    static UpdaterEnvironment DefaultEnvironment();
    static QString StartFinisherProcess(const QString &finisher, const QStringList &firstThree, const QString &folder);

private:
    enum class Fetch { Ok, Failed, Cancelled };
    Fetch download(const QUrl &url, qint64 maxBytes, const QString &toFile, const QString &progressText, QByteArray *into,
                   QString *error, int overallMs = 0, int showAfterMs = 0);

    UpdaterEnvironment m_env;
    QString m_archive;
};

} // namespace vq::update
