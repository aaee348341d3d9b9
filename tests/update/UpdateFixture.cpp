/*
 * Helpers for the update tests. MakeUpdate runs make-update.sh, found under $VQ_SOURCE_DIR,
 * through /bin/sh. The other functions write and read whole files, and WriteFiles fills a folder
 * and adds execute bits to the names it is given.
 */
#include "UpdateFixture.h"

#include <QDir>
#include <QFile>
#include <QProcess>

namespace vq::test {

QString MakeUpdate(const QString &folder, const QString &version, const QString &out)
{
    QProcess script;
    script.start(QStringLiteral("/bin/sh"), {qEnvironmentVariable("VQ_SOURCE_DIR") + QStringLiteral("/scripts/make-update.sh"),
                                             QStringLiteral("--folder"), folder, QStringLiteral("--version"), version,
                                             QStringLiteral("--out"), out});
    // A run that does not finish within 60 s, crashes or exits non-zero counts as a failure and
    // returns its standard error; success returns an empty string.
    if (!script.waitForFinished(60000) || script.exitStatus() != QProcess::NormalExit || script.exitCode() != 0)
        return QStringLiteral("make-update.sh failed: ") + QString::fromLocal8Bit(script.readAllStandardError());
    return {};
}

bool WriteAll(const QString &path, const QByteArray &data)
{
    QFile f(path);
    // Truncate replaces any earlier contents; the result is true only when the file opened and
    // every byte was written.
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(data) == data.size();
}

QByteArray ReadAll(const QString &path)
{
    QFile f(path);
    // A file that cannot be opened reads the same as an empty one.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

bool WriteFiles(const QString &folder, const QMap<QString, QByteArray> &files, const QStringList &executables)
{
    // mkpath also creates missing parent folders. The loop stops at the first file it cannot
    // write, leaving the files before it in place.
    if (!QDir().mkpath(folder))
        return false;
    for (auto it = files.begin(); it != files.end(); ++it) {
        const QString path = QDir(folder).filePath(it.key());
        if (!WriteAll(path, it.value()))
            return false;
        if (executables.contains(it.key()))
            QFile::setPermissions(path, QFile::permissions(path) | QFile::ExeOwner | QFile::ExeGroup | QFile::ExeOther);
    }
    return true;
}

} // namespace vq::test
