#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

namespace vq::test {

// Writes zip archives for the update tests, including ones no honest tool would make.
struct ZipEntry {
    QString name;
    QByteArray data;
    bool symlink = false;
    bool executable = false;
    quint32 unixMode = 0; // written as it is when not 0 (some writers leave out the file type)
};

enum class ZipCipher { None, Aes256 };

// Writes with libzip (stored or deflated; AES when asked).
bool WriteZip(const QString &path, const QList<ZipEntry> &entries, ZipCipher cipher = ZipCipher::None,
              const QByteArray &password = {}, bool deflate = true);
// Writes with the zip tool, whose -P gives the traditional PKWARE encryption.
bool WriteZipTraditional(const QString &path, const QList<ZipEntry> &entries, const QByteArray &password);
// Rewrites the compression method in both headers (to one nobody can read) of every entry, or of
// the entry at index only.
bool PatchCompressionMethod(const QString &path, quint16 method, int index = -1);

} // namespace vq::test
