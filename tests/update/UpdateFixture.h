#pragma once

#include <QByteArray>
#include <QMap>
#include <QString>

namespace vq::test {

// Runs scripts/make-update.sh over a folder of files; returns an empty string or the script's
// complaint.
QString MakeUpdate(const QString &folder, const QString &version, const QString &out);
// Writes files (name -> contents) into folder; names listed in executables get mode 0755.
bool WriteFiles(const QString &folder, const QMap<QString, QByteArray> &files, const QStringList &executables = {});
QByteArray ReadAll(const QString &path);
bool WriteAll(const QString &path, const QByteArray &data);

inline constexpr auto kUpdatePassword = "Wq5nLt8Hz2Kv";

} // namespace vq::test
