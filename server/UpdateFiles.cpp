// The update server's side of "Check for updates": the update description of Veloqua and the
// archive it names, served from a folder that scripts/make-update.sh filled.
#include "HttpFrontEnd.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <httplib.h>

#include <fstream>
#include <memory>

namespace vq::server {

namespace {

constexpr auto kDescriptionName = "veloqua.upd";

// The archive name the description gives, when it is a plain file name.
QString ArchiveNamed(const QString &folder)
{
    QFile f(QDir(folder).filePath(QLatin1String(kDescriptionName)));
    if (!f.open(QIODevice::ReadOnly))
        return {};
    for (const QByteArray &line : f.readAll().split('\n')) {
        if (line.startsWith("Archive:")) {
            const QString name = QString::fromUtf8(line.mid(8).trimmed());
            if (name.isEmpty() || name.contains(u'/') || name.contains(u'\\') || name.startsWith(u'.'))
                return {};
            return name;
        }
    }
    return {};
}

void SendFile(const QString &path, const char *contentType, httplib::Response &res)
{
    const QFileInfo info(path);
    if (!info.isFile()) {
        res.status = 404;
        return;
    }
    auto in = std::make_shared<std::ifstream>(QFile::encodeName(path).toStdString(), std::ios::binary);
    if (!*in) {
        res.status = 404;
        return;
    }
    res.set_content_provider(size_t(info.size()), contentType, [in](size_t offset, size_t length, httplib::DataSink &sink) {
        char buffer[64 * 1024];
        in->seekg(std::streamoff(offset));
        const auto n = in->read(buffer, std::streamsize(std::min(length, sizeof buffer))).gcount();
        if (n <= 0)
            return false;
        return sink.write(buffer, size_t(n));
    });
}

} // namespace

void HttpFrontEnd::serveUpdates(const QString &folder)
{
    const QString root = QDir(folder).absolutePath();
    m_server->Get(R"(/updates/veloqua/([^/]+))", [root](const httplib::Request &req, httplib::Response &res) {
        const QString name = QString::fromStdString(req.matches[1].str());
        if (name == QLatin1String(kDescriptionName)) {
            SendFile(QDir(root).filePath(name), "text/plain; charset=utf-8", res);
        } else if (name == ArchiveNamed(root)) {
            SendFile(QDir(root).filePath(name), "application/zip", res);
        } else {
            res.status = 404;
        }
    });
}

} // namespace vq::server
