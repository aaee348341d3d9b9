/*
 * Builds zip archives for tests in three ways. WriteZip drives libzip to write stored or deflated
 * entries with Unix modes and optional AES-256 encryption, or writes a bare end record when it
 * gets no entries. WriteZipTraditional copies the entries into a temporary folder and runs the
 * external zip command with a password. PatchCompressionMethod rewrites an existing archive in
 * place, changing the method field that the writers left in its headers. The three functions share
 * no state, and each returns false as soon as a step fails.
 */
#include "ZipMaker.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <sys/stat.h>
#include <zip.h>

namespace vq::test {

bool WriteZip(const QString &path, const QList<ZipEntry> &entries, ZipCipher cipher, const QByteArray &password,
              bool deflate)
{
    // Removes any old file first, because the empty-archive branch opens with WriteOnly and never
    // reaches ZIP_TRUNCATE.
    QFile::remove(path);
    if (entries.isEmpty()) { // libzip writes no file for an empty archive: the end record alone
        QFile f(path);
        // The end-of-central-directory record is 22 bytes: the 4-byte signature here and 18 zero
        // bytes, which mean zero entries, an empty directory and no comment.
        QByteArray end("PK\x05\x06", 4);
        end.append(18, '\0');
        return f.open(QIODevice::WriteOnly) && f.write(end) == end.size();
    }
    int error = 0;
    zip_t *za = zip_open(QFile::encodeName(path).constData(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (!za)
        return false;
    QList<QByteArray> keep; // libzip reads the buffers when the archive is closed
    for (const ZipEntry &e : entries) {
        keep.append(e.data);
        // A freep of 0 tells libzip not to free the buffer, which stays owned by keep.
        zip_source_t *src = zip_source_buffer(za, keep.last().constData(), zip_uint64_t(keep.last().size()), 0);
        const zip_int64_t index = zip_file_add(za, e.name.toUtf8().constData(), src, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
        if (index < 0) {
            // zip_file_add does not take the source when it fails, so it is freed here before the
            // whole archive is dropped.
            zip_source_free(src);
            zip_discard(za);
            return false;
        }
        zip_set_file_compression(za, zip_uint64_t(index), deflate ? ZIP_CM_DEFLATE : ZIP_CM_STORE, 0);
        // A nonzero unixMode wins unchanged. Otherwise a symlink gets S_IFLNK|0777, and a regular
        // file gets 0755 if executable or 0644 if not, together with S_IFREG.
        const mode_t mode = e.unixMode ? mode_t(e.unixMode)
                                       : e.symlink ? (S_IFLNK | 0777) : (S_IFREG | (e.executable ? 0755 : 0644));
        // With ZIP_OPSYS_UNIX the mode sits in the upper 16 bits of the external attributes. For
        // example, S_IFREG|0755 (0100755) is shifted left by 16.
        zip_file_set_external_attributes(za, zip_uint64_t(index), 0, ZIP_OPSYS_UNIX, zip_uint32_t(mode) << 16);
        if (cipher == ZipCipher::Aes256
            && zip_file_set_encryption(za, zip_uint64_t(index), ZIP_EM_AES_256, password.constData()) != 0) {
            zip_discard(za);
            return false;
        }
    }
    // libzip only reads the buffers and writes the file at zip_close, so its result decides
    // success.
    return zip_close(za) == 0;
}

// Only each entry's name, data and executable flag are used here. The symlink flag and unixMode
// have no effect on this path.
bool WriteZipTraditional(const QString &path, const QList<ZipEntry> &entries, const QByteArray &password)
{
    QTemporaryDir dir;
    QStringList names;
    for (const ZipEntry &e : entries) {
        const QString file = dir.filePath(e.name);
        // Entry names may hold folders, such as bin/veloqua, so the parent folder is made before
        // the file is written.
        QDir().mkpath(QFileInfo(file).absolutePath());
        QFile f(file);
        if (!f.open(QIODevice::WriteOnly) || f.write(e.data) != e.data.size())
            return false;
        f.close();
        if (e.executable)
            f.setPermissions(f.permissions() | QFile::ExeOwner | QFile::ExeGroup | QFile::ExeOther);
        names << e.name;
    }
    QFile::remove(path);
    QProcess zip;
    zip.setWorkingDirectory(dir.path());
    // The names are relative to the working directory set above, so the stored paths match the
    // entry names. The output path is made absolute for the same reason.
    zip.start(QStringLiteral("zip"), QStringList{QStringLiteral("-q"), QStringLiteral("-P"), QString::fromLatin1(password),
                                                 QFileInfo(path).absoluteFilePath()} + names);
    // Waits up to 30 seconds, and succeeds only on a normal exit with code 0.
    return zip.waitForFinished(30000) && zip.exitStatus() == QProcess::NormalExit && zip.exitCode() == 0;
}

bool PatchCompressionMethod(const QString &path, quint16 method, int index)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadWrite))
        return false;
    QByteArray bytes = f.readAll();
    // Counts each occurrence of the signature as one entry. An index of -1 patches all of them,
    // and index n patches only the n-th one. The method is written little-endian, low byte first.
    auto patch = [&](const QByteArray &signature, int offset) {
        int n = 0;
        for (qsizetype at = bytes.indexOf(signature); at >= 0; at = bytes.indexOf(signature, at + 4), ++n) {
            if (index >= 0 && n != index)
                continue;
            bytes[at + offset] = char(method & 0xff);
            bytes[at + offset + 1] = char(method >> 8);
        }
    };
    // The compression method lies at offset 8 of a local file header and at offset 10 of a central
    // directory header, so both copies for an entry change together.
    patch(QByteArray("PK\x03\x04", 4), 8);
    patch(QByteArray("PK\x01\x02", 4), 10);
    // Writes the whole buffer back from the start. The size is unchanged, so no truncation is
    // needed.
    f.seek(0);
    return f.write(bytes) == bytes.size();
}

} // namespace vq::test
