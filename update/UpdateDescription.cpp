/*
 * Parses and checks a signed update description. parse first finds the final Signature line and
 * verifies its Ed25519 signature over every preceding byte with libsodium. Only then does it split
 * the signed body into case-insensitive key/value fields, requiring a valid version, an http or
 * https archive address, a positive size and a 32-byte SHA-256. CompareVersions compares dotted
 * numeric versions and also serves as the version validity test.
 */
#include "UpdateDescription.h"

#include <QList>
#include <QStringList>

#include <sodium.h>

namespace vq::update {

namespace {

const QByteArray kSignatureKey = "Signature: ";

} // namespace

std::optional<int> CompareVersions(const QString &a, const QString &b)
{
    // Missing parts count as 0, so "1.2" and "1.2.0" compare equal; an empty part, as in "1..2" or
    // an empty string, fails toULongLong and yields nothing.
    const QStringList pa = a.split(u'.');
    const QStringList pb = b.split(u'.');
    for (qsizetype i = 0; i < std::max(pa.size(), pb.size()); ++i) {
        bool okA = true;
        bool okB = true;
        const qulonglong na = i < pa.size() ? pa[i].toULongLong(&okA) : 0;
        const qulonglong nb = i < pb.size() ? pb[i].toULongLong(&okB) : 0;
        if (!okA || !okB)
            return std::nullopt;
        if (na != nb)
            return na < nb ? -1 : 1;
    }
    return 0;
}

std::optional<UpdateDescription> UpdateDescription::parse(const QByteArray &text, const QUrl &from,
                                                          const QByteArray &publicKey, QString *error)
{
    auto fail = [error](const QString &why) -> std::optional<UpdateDescription> {
        *error = why;
        return std::nullopt;
    };
    // sodium_init must succeed before any other libsodium call; calling it again once initialised
    // does no harm.
    if (sodium_init() < 0)
        return fail(QStringLiteral("the signature library could not start"));
    // A key of the wrong length, an empty one included, is refused before any verification.
    if (publicKey.size() != crypto_sign_PUBLICKEYBYTES)
        return fail(QStringLiteral("this build has no valid public key for updates"));

    // The signature line is the last line; what precedes it is what was signed.
    qsizetype at = text.startsWith(kSignatureKey) ? 0 : text.lastIndexOf("\n" + kSignatureKey);
    if (at < 0)
        return fail(QStringLiteral("it is not signed"));
    // Stepping past the newline keeps it in the body, since the signed bytes end with it.
    if (at > 0)
        ++at;
    const QByteArray body = text.left(at);
    QByteArray signatureLine = text.mid(at + kSignatureKey.size());
    if (signatureLine.endsWith('\n'))
        signatureLine.chop(1);
    const auto decoded = QByteArray::fromBase64Encoding(signatureLine.trimmed(), QByteArray::AbortOnBase64DecodingErrors);
    // Anything after the signature line besides one trailing newline is refused, so no unsigned
    // bytes can follow it, and the decoded signature must be exactly crypto_sign_BYTES long.
    if (!decoded || decoded.decoded.size() != crypto_sign_BYTES || signatureLine.contains('\n'))
        return fail(QStringLiteral("its signature is malformed"));
    if (crypto_sign_verify_detached(reinterpret_cast<const unsigned char *>(decoded.decoded.constData()),
                                    reinterpret_cast<const unsigned char *>(body.constData()), quint64(body.size()),
                                    reinterpret_cast<const unsigned char *>(publicKey.constData()))
        != 0)
        return fail(QStringLiteral("its signature does not match"));

    UpdateDescription d;
    bool haveSize = false;
    for (const QByteArray &raw : body.split('\n')) {
        // Lines may end in CRLF; the carriage return is dropped, and blank lines are skipped.
        const QByteArray line = raw.endsWith('\r') ? raw.chopped(1) : raw;
        if (line.trimmed().isEmpty())
            continue;
        const qsizetype colon = line.indexOf(':');
        // No colon, or a colon at position 0, means no key, and the whole description fails.
        if (colon <= 0)
            return fail(QStringLiteral("the line \"%1\" is not a field").arg(QString::fromUtf8(line)));
        const QByteArray key = line.left(colon).trimmed().toLower();
        const QString value = QString::fromUtf8(line.mid(colon + 1).trimmed());
        // A repeated key overwrites the value read before it.
        if (key == "product") {
            d.product = value;
        } else if (key == "version") {
            d.version = value;
        } else if (key == "archive") {
            // A relative archive such as "x.zip" resolves against the description's address, so it
            // lies beside it.
            d.archive = from.resolved(QUrl(value));
        } else if (key == "size") {
            // haveSize records whether the last size line held a number.
            d.size = value.toLongLong(&haveSize);
        } else if (key == "sha256") {
            d.sha256 = QByteArray::fromHex(value.toLatin1());
            // Both checks are needed: exactly 64 characters, and 32 decoded bytes, because fromHex
            // skips characters that are not hex digits.
            if (value.size() != 64 || d.sha256.size() != 32)
                return fail(QStringLiteral("its checksum is malformed"));
        }
        // Other fields are left to later versions of the format.
    }
    // Comparing the version with itself yields a value only when every part is a number.
    if (!CompareVersions(d.version, d.version) || d.version.isEmpty())
        return fail(QStringLiteral("it names no valid version"));
    // Any archive scheme other than http or https fails here.
    if (!d.archive.isValid() || (d.archive.scheme() != u"http" && d.archive.scheme() != u"https"))
        return fail(QStringLiteral("it names no archive to download"));
    if (!haveSize || d.size <= 0)
        return fail(QStringLiteral("it gives no archive size"));
    if (d.sha256.isEmpty())
        return fail(QStringLiteral("it gives no checksum"));
    return d;
}

} // namespace vq::update
