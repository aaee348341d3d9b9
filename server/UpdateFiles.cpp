// The update server's side of "Check for updates": the update description of Veloqua and the
// archive it names, served from a folder that scripts/make-update.sh filled.
#include "HttpMessage.h"
#include "UpdateFiles.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <string_view>

namespace vq::server {

namespace {

constexpr auto kDescriptionName = "veloqua.upd";
constexpr std::string_view kUpdatesPath = "/updates/veloqua/";
constexpr qint64 kMaxFileBytes = qint64(1) << 30; // an answer is held in memory whole

// The archive name the description gives, when it is a plain file name.
QString ArchiveNamed(const QString &folder)
{
    QFile f(QDir(folder).filePath(QLatin1String(kDescriptionName)));
    if (!f.open(QIODevice::ReadOnly))
        return {};
    for (const QByteArray &line : f.read(64 * 1024).split('\n')) {
        if (line.startsWith("Archive:")) {
            const QString name = QString::fromUtf8(line.mid(8).trimmed());
            if (name.isEmpty() || name.contains(u'/') || name.contains(u'\\') || name.startsWith(u'.'))
                return {};
            return name;
        }
    }
    return {};
}

void SendFile(const QString &path, const char *contentType, HttpResponse &r)
{
    QFile f(path);
    const QFileInfo info(path);
    if (!info.isFile() || info.size() > kMaxFileBytes || !f.open(QIODevice::ReadOnly)) {
        r.status = 404;
        r.contentType = "text/plain; charset=utf-8";
        r.body = "HTTP 404: no such update file\n";
        return;
    }
    const QByteArray bytes = f.readAll();
    r.status = 200;
    r.contentType = contentType;
    r.body.assign(bytes.constData(), size_t(bytes.size()));
}

} // namespace

bool ServeUpdateFile(const QString &folder, const std::string &path, HttpResponse &r)
{
    if (path.compare(0, kUpdatesPath.size(), kUpdatesPath) != 0)
        return false;
    const QString name = QString::fromStdString(path.substr(kUpdatesPath.size()));
    const QString root = QDir(folder).absolutePath();
    r.operation = "update";
    if (name == QLatin1String(kDescriptionName)) {
        SendFile(QDir(root).filePath(name), "text/plain; charset=utf-8", r);
    } else if (!name.isEmpty() && !name.contains(u'/') && name == ArchiveNamed(root)) {
        SendFile(QDir(root).filePath(name), "application/zip", r);
    } else {
        r.status = 404;
        r.contentType = "text/plain; charset=utf-8";
        r.body = "HTTP 404: no such update file\n";
    }
    return true;
}

} // namespace vq::server
