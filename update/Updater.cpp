/*
 * Runs an update check end to end. checkAndUpdate, guarded against a second check within the
 * process, fetches the description (moved to https when the host is not local), verifies it
 * through UpdateDescription::parse, compares versions, and checks that the program folder is
 * writable and a finisher program is present. It then asks the user, downloads the archive into a
 * temporary file, checks its size and SHA-256, copies the finisher and starts the copy detached,
 * handing it the archive, the enciphered password and the restart command. download is the one
 * network step, with its own stall and overall timers, a size limit and an optional progress
 * dialog; the environment given at construction makes the folder test, the finisher start and the
 * prompts replaceable.
 */
#include "Updater.h"

#include "EncryptIt.h"
#include "Prompts.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProgressDialog>
#include <QScopeGuard>
#include <QTemporaryFile>
#include <QTimer>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <unistd.h>

// environ is passed to posix_spawn so the finisher inherits this process's environment.
extern char **environ;

namespace vq::update {

namespace {

QString Caption()
{
    return QString::fromLatin1(kCaption);
}

} // namespace

Updater::Updater(UpdaterEnvironment env)
    : m_env(std::move(env))
{
}

UpdaterEnvironment Updater::DefaultEnvironment()
{
    UpdaterEnvironment env;
    // The running version comes from the build and is what the description's version is compared
    // against.
    env.currentVersion = QStringLiteral(VQ_PRODUCT_VERSION);
    env.programFolder = QCoreApplication::applicationDirPath();
    env.programPath = QCoreApplication::applicationFilePath();
    env.folderWritable = [](const QString &folder) {
        // Write and search permission are both required to create and replace files in the folder.
        return ::access(QFile::encodeName(folder).constData(), W_OK | X_OK) == 0;
    };
    env.startFinisher = StartFinisherProcess;
    return env;
}

QString Updater::StartFinisherProcess(const QString &finisher, const QStringList &firstThree, const QString &folder)
{
    // A pidfd of this process, inherited by Kestrun, is what it waits on.
    const int pidfd = int(::syscall(SYS_pidfd_open, ::getpid(), 0));
    if (pidfd < 0)
        return QStringLiteral("cannot open a handle to this process: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
    ::fcntl(pidfd, F_SETFD, ::fcntl(pidfd, F_GETFD) & ~FD_CLOEXEC);

    // Argument order: finisher path, the three given arguments, then the pidfd number.
    QList<QByteArray> args{QFile::encodeName(finisher)};
    for (const QString &a : firstThree)
        args << a.toLocal8Bit();
    args << QByteArray::number(pidfd);
    std::vector<char *> argv;
    // argv points into the buffers of args, which must stay alive until posix_spawn returns.
    for (QByteArray &a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID); // outlives this program's session
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const QByteArray cwd = QFile::encodeName(folder);
    // The finisher starts in the given folder, through the non-portable addchdir file action.
    posix_spawn_file_actions_addchdir_np(&actions, cwd.constData());
    pid_t pid = 0;
    const int rc = ::posix_spawn(&pid, argv[0], &actions, &attr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    ::close(pidfd);
    if (rc != 0)
        return QStringLiteral("cannot start %1: %2").arg(finisher, QString::fromLocal8Bit(std::strerror(rc)));
    // An empty string means success; any text is the error.
    return {};
}

QUrl Updater::SecureDescriptionUrl(const QUrl &url)
{
    // Only plain http on the default port is moved; an explicit other port or any other scheme is
    // kept as given.
    if (url.scheme() != u"http" || (url.port() != -1 && url.port() != 80))
        return url;
    const QString host = url.host();
    // IP addresses, localhost and names under .localhost stay on http.
    if (host.isEmpty() || QHostAddress().setAddress(host) || host.compare(u"localhost", Qt::CaseInsensitive) == 0
        || host.endsWith(u".localhost", Qt::CaseInsensitive))
        return url;
    QUrl secure = url;
    // An http address of a named host on port 80 becomes the same address with https and no
    // explicit port, so the https default applies.
    secure.setScheme(QStringLiteral("https"));
    secure.setPort(-1);
    return secure;
}

// The progress dialog shows when progressText is given (after showAfterMs); overallMs bounds
// the whole transfer when not 0.
Updater::Fetch Updater::download(const QUrl &url, qint64 maxBytes, const QString &toFile, const QString &progressText,
                                 QByteArray *into, QString *error, int overallMs, int showAfterMs)
{
    // Each call uses its own access manager and runs a local event loop until the reply finishes,
    // blocking the caller while events are still processed.
    QNetworkAccessManager nam;
    QNetworkRequest request(url);
    // AlwaysNetwork bypasses any cache, so each call asks the server again.
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    QFile file(toFile);
    // Without a file name nothing is opened, and chunks must go to into.
    if (!toFile.isEmpty() && !file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        *error = file.errorString();
        return Fetch::Failed;
    }
    QNetworkReply *reply = nam.get(request);
    QEventLoop loop;
    bool cancelled = false;
    bool tooLarge = false;
    bool writeFailed = false;
    bool stalled = false;
    bool overdue = false;
    qint64 received = 0;

    // Our own clocks, so that a stall or a server dripping bytes is told as what it is.
    QTimer quiet;
    quiet.setSingleShot(true);
    // Each handler records its cause before aborting; the abort makes the reply finish, which ends
    // the loop, and the flags then choose the error text.
    QObject::connect(&quiet, &QTimer::timeout, reply, [&] {
        stalled = true;
        reply->abort();
    });
    quiet.start(m_env.timeoutMs);
    QTimer whole;
    whole.setSingleShot(true);
    QObject::connect(&whole, &QTimer::timeout, reply, [&] {
        overdue = true;
        reply->abort();
    });
    // An overallMs of 0 sets no overall limit.
    if (overallMs > 0)
        whole.start(overallMs);

    std::unique_ptr<QProgressDialog> progress;
    if (!progressText.isEmpty()) {
        progress = std::make_unique<QProgressDialog>(progressText, QStringLiteral("Cancel"),
                                                     0, toFile.isEmpty() ? 0 : 1000, m_env.parent); // busy for the description
        progress->setWindowTitle(Caption());
        progress->setObjectName(QStringLiteral("UpdateProgress"));
        progress->setWindowModality(Qt::WindowModal);
        progress->setMinimumDuration(showAfterMs);
        // With auto close and reset off, the dialog stays until it is destroyed at the end of the
        // call.
        progress->setAutoClose(false);
        progress->setAutoReset(false);
        progress->setValue(0);
        QObject::connect(progress.get(), &QProgressDialog::canceled, reply, [&] {
            cancelled = true;
            reply->abort();
        });
    }
    QObject::connect(reply, &QNetworkReply::readyRead, &loop, [&] {
        const QByteArray chunk = reply->readAll();
        if (chunk.isEmpty())
            return;
        quiet.start(m_env.timeoutMs);
        received += chunk.size();
        // The limit is checked before storing, so no more than maxBytes are kept; with a 64 KiB
        // limit a 70 KiB description aborts at the chunk that crosses it.
        if (received > maxBytes) {
            tooLarge = true;
            reply->abort();
            return;
        }
        if (into)
            into->append(chunk);
        else if (file.write(chunk) != chunk.size()) {
            writeFailed = true;
            reply->abort();
            return;
        }
        // Progress in thousandths: 500 KB of 1000 KB gives 500.
        if (progress && !toFile.isEmpty() && maxBytes > 0)
            progress->setValue(int(received * 1000 / maxBytes));
    });
    QObject::connect(reply, &QNetworkReply::metaDataChanged, &loop, [&] { quiet.start(m_env.timeoutMs); });
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    loop.exec();
    quiet.stop();
    whole.stop();

    // The reply's results are read before deleteLater, which takes effect only once control
    // returns to an event loop.
    const QNetworkReply::NetworkError netError = reply->error();
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QString netText = reply->errorString();
    reply->deleteLater();
    file.close();
    const QString where = url.toDisplayString();
    // A cancel takes precedence over every other cause and leaves error untouched.
    if (cancelled)
        return Fetch::Cancelled;
    if (tooLarge)
        *error = QStringLiteral("%1 is larger than announced").arg(where);
    else if (writeFailed)
        *error = file.errorString();
    else if (stalled)
        *error = QStringLiteral("%1 stalled: nothing arrived for %2 s").arg(where).arg(m_env.timeoutMs / 1000.0);
    else if (overdue)
        *error = QStringLiteral("%1 did not finish within %2 s").arg(where).arg(overallMs / 1000.0);
    else if (netError != QNetworkReply::NoError)
        *error = status >= 300 ? QStringLiteral("%1 answered HTTP %2").arg(where).arg(status) : netText;
    else
        return Fetch::Ok;
    return Fetch::Failed;
}

namespace {

// The flag is shared by all Updater objects, so a check started while another one's download loop
// runs returns at once.
bool g_checking = false; // a check is under way in this process

} // namespace

bool Updater::checkAndUpdate(const QUrl &requestedUrl, const QByteArray &password)
{
    if (g_checking)
        return false;
    g_checking = true;
    // The guard clears the flag on every return path.
    const auto done = qScopeGuard([] { g_checking = false; });

    IPrompts &prompts = *m_env.prompts;
    auto tell = [&](const QString &text, MsgIcon icon) { prompts.messageBox(Caption(), text, icon, MsgButton::Ok); };

    // A build without an update key of its own must not install anything: its updates come
    // from the package manager, or nobody set them up.
    if (m_env.publicKey.isEmpty()) {
        tell(QStringLiteral("This copy of Veloqua does not install updates itself: its updates come from the package "
                            "manager it was installed with, or are not configured for this build.\nNothing was "
                            "downloaded."),
             MsgIcon::Information);
        return false;
    }

    const QUrl descriptionUrl = SecureDescriptionUrl(requestedUrl);
    QByteArray text;
    QString error;
    // The description is limited to 64 KiB and to descriptionMs overall, and its busy dialog
    // appears only after 500 ms.
    switch (download(descriptionUrl, 64 * 1024, {}, QStringLiteral("Checking for updates..."), &text, &error,
                     m_env.descriptionMs, 500)) {
    case Fetch::Cancelled:
        return false;
    case Fetch::Failed:
        tell(QStringLiteral("Could not check for updates:\n%1").arg(error), MsgIcon::Warning);
        return false;
    case Fetch::Ok:
        break;
    }
    // parse gets the address actually fetched, so a relative archive resolves against the https
    // address when the request was moved.
    const auto description = UpdateDescription::parse(text, descriptionUrl, m_env.publicKey, &error);
    if (!description) {
        tell(QStringLiteral("The update description from %1 was refused: %2.\nNothing was changed.")
                 .arg(descriptionUrl.toDisplayString(), error),
             MsgIcon::Error);
        return false;
    }
    const auto order = CompareVersions(description->version, m_env.currentVersion);
    // A version on either side that does not compare is treated like no newer version.
    if (!order || *order <= 0) {
        tell(QStringLiteral("You have the latest version of Veloqua (%1).").arg(m_env.currentVersion), MsgIcon::Information);
        return false;
    }

    // A copy the package manager installed is updated by the package manager.
    if (!m_env.folderWritable(m_env.programFolder)) {
        tell(QStringLiteral("Veloqua %1 is available (you have %2).\nThis copy was installed by your package manager: "
                            "please update it there.")
                 .arg(description->version, m_env.currentVersion),
             MsgIcon::Information);
        return false;
    }
    // The finisher must sit beside the program and be executable before the user is even asked.
    const QString finisher = QDir(m_env.programFolder).filePath(QLatin1String(kFinisherName));
    if (!QFileInfo(finisher).isExecutable()) {
        tell(QStringLiteral("Veloqua %1 is available, but this installation cannot update itself: %2 is missing.")
                 .arg(description->version, finisher),
             MsgIcon::Error);
        return false;
    }
    // Yes is the default button; any other answer ends without downloading.
    if (prompts.messageBox(Caption(),
                           QStringLiteral("Veloqua %1 is available (you have %2).\n\nDownload and install it now? "
                                          "Veloqua closes while the new files are put in place, then starts again.")
                               .arg(description->version, m_env.currentVersion),
                           MsgIcon::Question, MsgButton::Yes | MsgButton::No, MsgButton::Yes)
        != MsgButton::Yes)
        return false;

    // The temporary file is opened only to obtain a unique name and is closed again, since
    // download opens it by name.
    QTemporaryFile archive(QDir::temp().filePath(QStringLiteral("veloqua-update-XXXXXX.zip")));
    if (!archive.open()) {
        tell(QStringLiteral("The update could not be downloaded:\n%1").arg(archive.errorString()), MsgIcon::Error);
        return false;
    }
    archive.close();
    // The announced size is both the byte limit and the progress maximum; the KB figure rounds up,
    // so 1025 bytes show as 2 KB.
    switch (download(description->archive, description->size, archive.fileName(),
                     QStringLiteral("Downloading Veloqua %1 (%2 KB)...")
                         .arg(description->version)
                         .arg((description->size + 1023) / 1024),
                     nullptr, &error)) {
    case Fetch::Cancelled:
        return false;
    case Fetch::Failed:
        tell(QStringLiteral("The update could not be downloaded:\n%1").arg(error), MsgIcon::Error);
        return false;
    case Fetch::Ok:
        break;
    }

    QFile check(archive.fileName());
    QCryptographicHash sha(QCryptographicHash::Sha256);
    // The file is hashed as it lies on disk, and its size must equal the announced size exactly,
    // not merely stay under it.
    if (!check.open(QIODevice::ReadOnly) || !sha.addData(&check) || check.size() != description->size
        || sha.result() != description->sha256) {
        tell(QStringLiteral("The downloaded update does not match its description (size or checksum) and was refused.\n"
                            "Nothing was changed."),
             MsgIcon::Error);
        return false;
    }
    check.close();

    // Kestrun runs from a copy, so that the installed one can be replaced by the update.
    const QString copy = QDir(m_env.programFolder).filePath(QLatin1String(kFinisherCopyName));
    // A copy left from an earlier attempt is removed first, since QFile::copy does not overwrite.
    QFile::remove(copy);
    if (!QFile::copy(finisher, copy)) {
        tell(QStringLiteral("The update could not be started: cannot copy %1.").arg(finisher), MsgIcon::Error);
        return false;
    }
    // The copy takes the finisher's permissions, so it stays executable.
    QFile::setPermissions(copy, QFile::permissions(finisher));
    // The password is enciphered with the finisher's key and hex-encoded before it goes on the
    // command line.
    const QString enciphered = QString::fromLatin1(
        kestrun::StrToHex(kestrun::Encrypt(password.toStdString(), kestrun::kPasswordKey)));
    // The restart command is the program path in double quotes.
    const QString restart = u'"' + m_env.programPath + u'"';
    // Arguments are the archive path, the enciphered password and the restart command; the
    // finisher runs in the program folder.
    error = m_env.startFinisher(copy, {archive.fileName(), enciphered, restart}, m_env.programFolder);
    if (!error.isEmpty()) {
        // On failure the copy is removed, and the archive, still set to auto-remove, goes with the
        // temporary file object.
        QFile::remove(copy);
        tell(QStringLiteral("The update could not be started: %1.").arg(error), MsgIcon::Error);
        return false;
    }
    archive.setAutoRemove(false); // Kestrun deletes it
    // m_archive keeps the name of the archive handed over to the finisher.
    m_archive = archive.fileName();
    return true;
}

} // namespace vq::update
