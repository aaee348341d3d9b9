#pragma once

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <optional>

namespace vq::update {

// The update description the update server publishes beside the archive: "Key: value" lines,
// the last one an Ed25519 signature (base64) over every byte before it.
//
//   Product: Veloqua
//   Version: 1.0.1
//   Archive: veloqua-1.0.1.zip
//   Size: 1234567
//   SHA256: <64 hexadecimal digits>
//   Signature: <base64>
struct UpdateDescription {
    QString product;
    QString version;
    QUrl archive;  // resolved against the description's own address
    qint64 size = 0;
    QByteArray sha256;  // 32 raw bytes

    // Checks the signature against publicKey (32 raw bytes) first and reads the fields only
    // when it holds; nothing on any fault, with the reason in *error.
    static std::optional<UpdateDescription> parse(const QByteArray &text, const QUrl &from, const QByteArray &publicKey,
                                                  QString *error);
};

// Dotted version numbers compared part by part as numbers ("1.10" is newer than "1.9"); a
// missing part counts as 0. Returns <0, 0, >0; nothing when either is not a version number.
std::optional<int> CompareVersions(const QString &a, const QString &b);

} // namespace vq::update
