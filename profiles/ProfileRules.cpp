/*
 * Profile rules in plain text and address form. SameNetwork compares the first two dotted fields
 * as text; the contracted-speed helpers join and split the number and unit; ProfileNameProblem
 * checks a name in a fixed order and gives the first problem it finds. Reverse lookups run either
 * blocking through getnameinfo for one address, or as QHostInfo requests waited for in a local
 * event loop with a timeout.
 */
#include "ProfileRules.h"

#include "ProfileTypes.h"

#include <QEventLoop>
#include <QHostAddress>
#include <QHostInfo>
#include <QTimer>

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace vq {

namespace {

std::pair<QString, QString> firstTwoFields(const QString &address)
{
    const qsizetype dot = address.indexOf(u'.');
    const QString first = dot < 0 ? QString() : address.left(dot);
    const QString rest = dot < 0 ? address : address.mid(dot + 1);
    const qsizetype next = rest.indexOf(u'.');
    return {first, next < 0 ? rest : rest.left(next)};
}

} // namespace

bool SameNetwork(const QString &a, const QString &b)
{
    return firstTwoFields(a) == firstTwoFields(b);
}

QString HostNameOfAddress(const QString &address)
{
    sockaddr_in sa {};
    sa.sin_family = AF_INET;
    // Only a dotted IPv4 text passes, after surrounding blanks are trimmed.
    if (::inet_pton(AF_INET, address.trimmed().toLatin1().constData(), &sa.sin_addr) != 1)
        return QString();
    char host[NI_MAXHOST] = {};
    // NI_NAMEREQD makes the call fail when no name exists, instead of giving back the address in
    // numeric form.
    if (::getnameinfo(reinterpret_cast<const sockaddr *>(&sa), sizeof sa, host, sizeof host, nullptr, 0,
                      NI_NAMEREQD)
        != 0)
        return QString();
    return QString::fromUtf8(host);
}

QStringList HostNamesOfAddresses(const QStringList &addresses, int timeoutMs)
{
    // Preset with one empty entry per address, so each answer lands at its own index and skipped
    // texts stay empty.
    QStringList names(addresses.size());
    QEventLoop loop;
    int pending = 0;
    for (qsizetype i = 0; i < addresses.size(); ++i) {
        const QString address = addresses.at(i).trimmed();
        QHostAddress parsed;
        // Skipped texts start no lookup and so do not count in pending.
        if (!parsed.setAddress(address) || parsed.protocol() != QAbstractSocket::IPv4Protocol)
            continue;
        ++pending;
        // The loop is the context: an answer that comes after the time is up goes nowhere.
        QHostInfo::lookupHost(address, &loop, [&, i, address](const QHostInfo &info) {
            // Without a name the resolver gives the address back.
            if (info.error() == QHostInfo::NoError && info.hostName() != address)
                names[i] = info.hostName();
            // The last answer ends the wait before the timer does.
            if (--pending == 0)
                loop.quit();
        });
    }
    // With no lookup started there is nothing to wait for.
    if (pending > 0) {
        QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
        // Clicks and key presses are held back until the wait ends; other events still run.
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    }
    return names;
}

QString ContractedSpeedText(const QString &number, const QString &unit)
{
    return number.trimmed() + u' ' + unit;
}

ContractedSpeed SplitContractedSpeed(const QString &text)
{
    // "512 Kbps": "bps" is at 5, the letter 'K' at 4, giving "512 " (trailing blank kept) and
    // "Kbps". Any letter but 'M' gives Kbps; "bps" at 0 gives an empty number.
    const qsizetype at = text.indexOf(QLatin1String("bps"));
    if (at < 0)
        return {text, QString()};
    // The unit letter stands just before "bps"; the number is everything before that letter.
    const qsizetype letter = at - 1;
    const bool mega = letter >= 0 && text.at(letter) == u'M';
    return {text.left(qMax<qsizetype>(letter, 0)), mega ? QStringLiteral("Mbps") : QStringLiteral("Kbps")};
}

QStringList ContractedSpeedUnits()
{
    return {QStringLiteral("Kbps"), QStringLiteral("Mbps")};
}

QStringList SatisfactionLevels()
{
    return {QStringLiteral("Extremely Satisfied"), QStringLiteral("Very Satisfied"), QStringLiteral("Satisfied"),
            QStringLiteral("Somewhat Satisfied"), QStringLiteral("Not Satisfied")};
}

QString ProfileNameProblem(const QString &name)
{
    // Emptiness is checked first, so an all-blank name gets the "fill" message, not the blank one.
    if (name.trimmed().isEmpty())
        return QStringLiteral("Please, fill the Profile name");
    for (const QChar c : name) {
        // These characters would change how the name reads back as a key or a section name.
        if (c == u'=' || c == u'[' || c == u']' || c == u'\r' || c == u'\n' || c == u'\0')
            return QStringLiteral("A profile name cannot contain \"=\", \"[\", \"]\" or a line break.\r\n"
                                  "Please, choose another name");
    }
    if (name != name.trimmed())
        return QStringLiteral("A profile name cannot begin or end with a blank.\r\nPlease, choose another name");
    if (name.startsWith(u';'))
        return QStringLiteral("A profile name cannot begin with \";\".\r\nPlease, choose another name");
    // An exact, case-sensitive match with the chooser's cancel result, so a profile can never be
    // taken for a cancel.
    if (name == QLatin1String(kCancelProfile))
        return QStringLiteral("\"%1\" is reserved.\r\nPlease, choose another name").arg(name);
    return QString();
}

} // namespace vq
