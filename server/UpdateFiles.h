#pragma once

#include <QString>

#include <string>

namespace vq::server {

struct HttpResponse;

// Answers a GET of /updates/veloqua/<name> from folder: the description "veloqua.upd" and the
// one archive it names, nothing else. False when path is not under /updates/veloqua/.
bool ServeUpdateFile(const QString &folder, const std::string &path, HttpResponse &r);

} // namespace vq::server
