/*
 * Runs the external address's lookups as a chain of asynchronous steps driven by the event loop.
 * Start checks the address and asks the reverse resolver for its name. WSocket1DnsLookupDone then
 * sends the first WHOIS query through the single TWhoisCli, and each WhoisCli1QueryDone adds the
 * answer's lines and either resolves and checks a referral (followReferral) or ends the chain.
 * State shared across steps lives in the chain: m_asked holds every server key asked so far,
 * m_referrals counts the hops, and m_generation is raised by end and by the chain timer so that
 * callbacks from a stopped run are dropped.
 */
#include "WhoisChain.h"

#include <QHostAddress>
#include <QHostInfo>

#include <algorithm>
#include <QStringDecoder>

#include "SystemInfo.h"

namespace vq {

void THostInfoResolver::Lookup(const QString &address, QObject *context,
                               std::function<void(int errCode, const QStringList &names)> done)
{
    // address is captured by value because the callback compares it with the name found. Any error
    // other than not-found becomes whoiserr::Other, so done only sees 0, HostNotFound or Other.
    QHostInfo::lookupHost(address, context, [address, done](const QHostInfo &info) {
        // Without a name the resolver gives the address back.
        if (info.error() != QHostInfo::NoError)
            done(info.error() == QHostInfo::HostNotFound ? whoiserr::HostNotFound : whoiserr::Other, {});
        else if (info.hostName().isEmpty() || info.hostName() == address)
            done(whoiserr::HostNotFound, {});
        else
            done(0, {ReverseNameText(info.hostName().toLatin1())}); // Qt reads the resolver's bytes as Latin-1
    });
}

QString ReverseNameText(const QByteArray &name)
{
    // The name is decoded as a whole, without state. Any invalid or cut-short UTF-8 sequence makes
    // the whole name be rebuilt byte by byte instead; for example the bytes 'a', 0xFF, 'b' give
    // a\xffb.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = utf8.decode(name);
    if (utf8.hasError()) {
        text.clear();
        for (const char c : name) {
            if (uchar(c) < 0x80)
                text += QLatin1Char(c);
            else
                text += QStringLiteral("\\x%1").arg(uint(uchar(c)), 2, 16, QLatin1Char('0'));
        }
    }
    // The result can be empty after stripping, and Lookup still passes it on as a name.
    return StripControlCharacters(text).trimmed();
}

bool IsPublicAddress(const QString &address)
{
    QHostAddress a;
    // Empty text or text that is no address fails here and counts as not public.
    if (!a.setAddress(address.trimmed()))
        return false;
    if (a.isLoopback() || a.isLinkLocal() || a.isNull() || a.isMulticast() || a.isBroadcast()
        || a == QHostAddress(QHostAddress::AnyIPv4) || a == QHostAddress(QHostAddress::AnyIPv6))
        return false;
    bool ok = false;
    const quint32 v4 = a.toIPv4Address(&ok); // also for IPv4-mapped IPv6 addresses
    if (ok) {
        const QHostAddress mapped(v4);
        static const QList<std::pair<QHostAddress, int>> local{
            {QHostAddress(QStringLiteral("0.0.0.0")), 8},     {QHostAddress(QStringLiteral("10.0.0.0")), 8},
            {QHostAddress(QStringLiteral("100.64.0.0")), 10}, {QHostAddress(QStringLiteral("127.0.0.0")), 8},
            {QHostAddress(QStringLiteral("169.254.0.0")), 16}, {QHostAddress(QStringLiteral("172.16.0.0")), 12},
            {QHostAddress(QStringLiteral("192.168.0.0")), 16}, {QHostAddress(QStringLiteral("224.0.0.0")), 4},
            {QHostAddress(QStringLiteral("240.0.0.0")), 4}};
        return std::none_of(local.begin(), local.end(),
                            [&](const auto &net) { return mapped.isInSubnet(net.first, net.second); });
    }
    // Native IPv6 addresses are refused only for the unique-local, site-local and multicast
    // prefixes; any other parsed one counts as public.
    return !a.isInSubnet(QHostAddress(QStringLiteral("fc00::")), 7) && !a.isInSubnet(QHostAddress(QStringLiteral("fec0::")), 10)
           && !a.isInSubnet(QHostAddress(QStringLiteral("ff00::")), 8);
}

void LookupHostAddresses(const QString &host, QObject *context,
                         std::function<void(const QList<QHostAddress> &addresses)> done)
{
    QHostInfo::lookupHost(host, context, [done](const QHostInfo &info) {
        // Every lookup error gives an empty list, which followReferral reports as a name not
        // found.
        done(info.error() == QHostInfo::NoError ? info.addresses() : QList<QHostAddress>());
    });
}

namespace {

// "address:port", IPv4-mapped IPv6 addresses written as IPv4, so that one server has one key.
QString AddressKey(const QHostAddress &address, quint16 port)
{
    bool ok = false;
    const quint32 v4 = address.toIPv4Address(&ok);
    const QHostAddress plain = ok ? QHostAddress(v4) : QHostAddress(address.toString().section(u'%', 0, 0));
    return plain.toString() + u'#' + QString::number(port);
}

} // namespace

QStringList SplitWhoisLines(const QString &answer)
{
    QStringList lines;
    QString line;
    for (qsizetype i = 0; i < answer.size(); ++i) {
        const QChar c = answer.at(i);
        // CR LF is one break because the LF after a CR is skipped: "a\r\nb" gives two lines, while
        // "a\n\nb" gives three with an empty middle one.
        if (c == u'\r' || c == u'\n') {
            lines << StripControlCharacters(line, true);
            line.clear();
            if (c == u'\r' && i + 1 < answer.size() && answer.at(i + 1) == u'\n')
                ++i;
        } else {
            line += c;
        }
    }
    // A trailing break adds no empty last line, because only a non-empty remainder is kept.
    if (!line.isEmpty())
        lines << StripControlCharacters(line, true);
    return lines;
}

QString WhoisReferral(const QStringList &lines, bool *found)
{
    if (found)
        *found = false;
    for (const QString &line : lines) {
        if (!line.contains(QLatin1String("ReferralServer:")))
            continue;
        if (found)
            *found = true;
        const qsizetype at = line.indexOf(QLatin1String("whois://"));
        if (at < 0)
            return QString();
        return StripControlCharacters(line.mid(at + 8, 99)).trimmed();
    }
    return QString();
}

TWhoisChain::TWhoisChain(QObject *parent)
    : QObject(parent)
    , m_server(QLatin1String(kDefaultWhoisServer))
    , m_resolver(std::make_shared<THostInfoResolver>())
{
    WhoisCli1 = new TWhoisCli(this);
    WhoisCli1->setObjectName(QStringLiteral("WhoisCli1"));
    // The client gets the query limits now, and setLimits passes later changes on to it.
    WhoisCli1->setLimits(m_limits.query);
    connect(WhoisCli1, &TWhoisCli::QueryDone, this, &TWhoisChain::WhoisCli1QueryDone);
    m_chainTimer.setSingleShot(true);
    connect(&m_chainTimer, &QTimer::timeout, this, &TWhoisChain::chainTimedOut);
    // Empty functions install the defaults, so m_lookup and m_referralCheck are never null.
    setHostLookup({});
    setReferralCheck({});
}

TWhoisChain::~TWhoisChain() = default;

void TWhoisChain::setWhoisServer(const QString &server)
{
    // Text that is only blanks also selects the default server.
    m_server = server.trimmed().isEmpty() ? QString::fromLatin1(kDefaultWhoisServer) : server.trimmed();
}

void TWhoisChain::setHostLookup(THostLookup lookup)
{
    m_lookup = lookup ? std::move(lookup) : THostLookup(LookupHostAddresses);
}

void TWhoisChain::setReferralCheck(std::function<bool(const QHostAddress &)> check)
{
    if (!check)
        check = [](const QHostAddress &a) { return IsPublicAddress(a.toString()); };
    m_referralCheck = std::move(check);
}

void TWhoisChain::setLimits(const TWhoisLimits &limits)
{
    m_limits = limits;
    WhoisCli1->setLimits(limits.query);
}

void TWhoisChain::add(const QStringList &lines)
{
    Q_EMIT linesAdded(lines);
}

void TWhoisChain::startReport()
{
    // FWhoisStarted is reset by Start, so reportDue comes once per run from here, and the heading
    // comes before every WHOIS line.
    if (FWhoisStarted)
        return;
    FWhoisStarted = true;
    Q_EMIT reportDue(FExternalAddress, FExternalHostName);
    add({QString(), QStringLiteral("//Whois info")});
}

void TWhoisChain::end()
{
    // The timer, the client and m_generation are handled even when the chain is not running, so
    // pending callbacks are dropped whenever end is called. finished, however, only marks the move
    // out of running.
    m_chainTimer.stop();
    WhoisCli1->Abort();
    ++m_generation;
    if (!m_running)
        return;
    m_running = false;
    Q_EMIT finished();
}

void TWhoisChain::Start(const QString &externalAddress)
{
    // A Start while running is ignored; after finished, a new run starts from the state reset
    // below.
    if (m_running)
        return;
    FExternalAddress = externalAddress.trimmed();
    FExternalHostName.clear();
    FWhoisStarted = false;
    m_asked.clear();
    m_referrals = 0;
    m_running = true;
    // Nothing outside knows a private or local address: the report comes at once, without
    // lookups. The same for an empty address (the service was not reachable).
    if (!IsPublicAddress(FExternalAddress)) {
        Q_EMIT reportDue(FExternalAddress, FExternalHostName);
        end();
        return;
    }
    // One timer covers the reverse lookup, every query and every referral lookup together.
    m_chainTimer.start(m_limits.chainMs);
    // Each callback carries the generation it was started in; end or a timeout raises
    // m_generation, so an answer that comes late is dropped.
    const int generation = ++m_generation;
    m_resolver->Lookup(FExternalAddress, this, [this, generation](int errCode, const QStringList &names) {
        if (generation == m_generation && m_running)
            WSocket1DnsLookupDone(errCode, names);
    });
}

void TWhoisChain::WSocket1DnsLookupDone(int errCode, const QStringList &names)
{
    // A failed reverse lookup only leaves the host name empty; the WHOIS query runs anyway.
    if (errCode == 0 && !names.isEmpty())
        FExternalHostName = StripControlCharacters(names.first()).trimmed();
    WhoisCli1->Query = FExternalAddress;
    WhoisCli1->Host = m_server;
    WhoisCli1->Address.clear(); // the configured server is resolved as it is, wherever it leads
    QString host;
    quint16 port = 43;
    // The configured server is recorded under its name key so that a referral back to it is
    // refused. A server text that does not parse is reported by StartQuery as InvalidServer.
    if (ParseWhoisServer(m_server, host, port))
        m_asked.insert(host.toLower() + u':' + QString::number(port));
    WhoisCli1->StartQuery();
}

void TWhoisChain::WhoisCli1QueryDone(int errCode)
{
    // A QueryDone that arrives after the run has ended is ignored.
    if (!m_running)
        return;
    // The first answer or error, whichever comes first, triggers the report, so reportDue comes
    // before any WHOIS line.
    startReport();
    if (errCode != 0) {
        if (errCode == whoiserr::ConnectionRefused)
            add({QStringLiteral("No Whois service available.")});
        else if (errCode == whoiserr::TimedOut)
            add({QStringLiteral("Host unreachable.")});
        else
            add({QStringLiteral("Error #") + QString::number(errCode)});
        end();
        return;
    }
    // The peer actually reached is recorded by address as well, so a referral whose name resolves
    // to it is refused.
    if (!WhoisCli1->peerAddress().isNull())
        m_asked.insert(AddressKey(WhoisCli1->peerAddress(), WhoisCli1->peerPort()));
    const QStringList lines = SplitWhoisLines(QString::fromUtf8(WhoisCli1->WhoisResp));
    add(lines);
    // A cut answer keeps its lines, gets one line saying why it stopped, and ends the chain
    // without looking for a referral. With the default limits the lines read "10 s" (10000 / 1000)
    // and "1024 KiB" (1048576 / 1024).
    switch (WhoisCli1->cut()) {
    case TWhoisCli::Cut::Idle:
        add({QStringLiteral("Whois answer cut off: %1 sent nothing for %2 s.")
                 .arg(WhoisCli1->Host)
                 .arg(m_limits.query.idleMs / 1000.0)});
        end();
        return;
    case TWhoisCli::Cut::TooLarge:
        add({QStringLiteral("Whois answer cut off after %1 KiB from %2.")
                 .arg(m_limits.query.maxAnswer / 1024)
                 .arg(WhoisCli1->Host)});
        end();
        return;
    case TWhoisCli::Cut::None:
        break;
    }

    bool found = false;
    const QString referral = WhoisReferral(lines, &found);
    // No ReferralServer line at all is the normal end of the chain.
    if (!found) {
        end();
        return;
    }
    QString host;
    quint16 port = 43;
    if (referral.isEmpty() || !ParseWhoisServer(referral, host, port)) {
        add({QStringLiteral("Whois referral not followed: it names no whois:// server.")});
        end();
        return;
    }
    // Name key, for example "Whois.Example.net" without a port gives "whois.example.net:43".
    const QString key = host.toLower() + u':' + QString::number(port);
    if (m_asked.contains(key)) {
        add({QStringLiteral("Whois referral to %1 not followed: that server was asked already.").arg(referral)});
        end();
        return;
    }
    // The check comes before the increment, so with maxReferrals 5 five referrals are followed and
    // the sixth is refused.
    if (m_referrals >= m_limits.maxReferrals) {
        add({QStringLiteral("Whois referral to %1 not followed: %2 referrals are the most followed.")
                 .arg(referral)
                 .arg(m_limits.maxReferrals)});
        end();
        return;
    }
    ++m_referrals;
    m_asked.insert(key);
    // The name is resolved here, checked, and the query connects to the address checked, so
    // that a second answer of the name server cannot lead elsewhere.
    const int generation = m_generation;
    m_lookup(host, this, [this, generation, referral, host, port](const QList<QHostAddress> &addresses) {
        if (generation == m_generation && m_running)
            followReferral(referral, host, port, addresses);
    });
}

void TWhoisChain::followReferral(const QString &referral, const QString &host, quint16 port,
                                 const QList<QHostAddress> &addresses)
{
    Q_UNUSED(host);
    // An empty list stands both for a lookup error and for a name with no address.
    if (addresses.isEmpty()) {
        add({QStringLiteral("Whois referral to %1 not followed: its name was not found.").arg(referral)});
        end();
        return;
    }
    // Every address must pass the check; a single private address among public ones refuses the
    // whole referral.
    for (const QHostAddress &a : addresses) {
        if (!m_referralCheck(a)) {
            add({QStringLiteral("Whois referral to %1 not followed: it leads to a local or private address (%2).")
                     .arg(referral, a.toString())});
            end();
            return;
        }
    }
    // The referral is refused when any of its addresses was reached before or stood for an earlier
    // referral.
    for (const QHostAddress &a : addresses) {
        if (m_asked.contains(AddressKey(a, port))) {
            add({QStringLiteral("Whois referral to %1 not followed: that server was asked already.").arg(referral)});
            end();
            return;
        }
    }
    // All addresses are recorded, though only the first one is connected to.
    for (const QHostAddress &a : addresses)
        m_asked.insert(AddressKey(a, port));
    // Host keeps the referral text, which supplies the port and appears in the messages, while
    // Address pins the connection to the checked address.
    WhoisCli1->Host = referral;
    WhoisCli1->Address = addresses.first();
    WhoisCli1->StartQuery();
    add({QStringLiteral("Secondary Query: ") + WhoisCli1->Query + QStringLiteral(" to ") + WhoisCli1->Host});
}

void TWhoisChain::chainTimedOut()
{
    if (!m_running)
        return;
    // The running query is aborted without a QueryDone. startReport makes sure reportDue fires
    // even when no query had answered yet, and the default chainMs of 30000 reads as "30 s".
    WhoisCli1->Abort();
    ++m_generation;
    startReport();
    add({QStringLiteral("Whois lookup stopped: no end after %1 s.").arg(m_limits.chainMs / 1000.0)});
    end();
}

} // namespace vq
