#pragma once

#include "WhoisCli.h"

#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <functional>
#include <memory>

namespace vq {

// The registry's public WHOIS server, asked first unless the configuration names another.
inline constexpr char kDefaultWhoisServer[] = "whois.arin.net";

// Finds the host name of an address. Done is called once, later, from the event loop, with 0
// and the names found or with an error code.
class TReverseResolver
{
public:
    virtual ~TReverseResolver() = default;
    virtual void Lookup(const QString &address, QObject *context,
                        std::function<void(int errCode, const QStringList &names)> done) = 0;
};

// The system's resolver through QHostInfo.
class THostInfoResolver : public TReverseResolver
{
public:
    void Lookup(const QString &address, QObject *context,
                std::function<void(int errCode, const QStringList &names)> done) override;
};

// Limits of the whole chain of queries.
struct TWhoisLimits {
    TWhoisQueryLimits query;
    int maxReferrals = 5;
    int chainMs = 30000;
};

// Whether an address is one that the outside world knows: not loopback, private (10/8,
// 172.16/12, 192.168/16, fc00::/7, fec0::/10), shared by a carrier's NAT (100.64/10),
// link-local, multicast, broadcast, reserved (240/4), "this network" (0/8) or unspecified. A
// text that is no address at all is not public either.
bool IsPublicAddress(const QString &address);

// Finds the addresses of a host name (or takes an address as it is). Done is called once,
// later, from the event loop; an empty list when nothing was found.
using THostLookup = std::function<void(const QString &host, QObject *context,
                                       std::function<void(const QList<QHostAddress> &addresses)> done)>;
// The system's resolver through QHostInfo.
void LookupHostAddresses(const QString &host, QObject *context,
                         std::function<void(const QList<QHostAddress> &addresses)> done);

// The external address's lookups, once per run: the reverse name lookup, then the WHOIS query
// of the address and the referrals that each answer names. reportDue asks for the system
// information report (with the host name found), once, when the first query ends, or at once
// when the address is empty or not public; the WHOIS lines follow through linesAdded, and
// finished ends the chain. Every way of stopping early adds one line that says why.
class TWhoisChain : public QObject
{
    Q_OBJECT
public:
    explicit TWhoisChain(QObject *parent = nullptr);
    ~TWhoisChain() override;

    // "host" or "host:port"; the default server when empty.
    void setWhoisServer(const QString &server);
    QString whoisServer() const { return m_server; }
    void setResolver(std::shared_ptr<TReverseResolver> resolver) { m_resolver = std::move(resolver); }
    void setLimits(const TWhoisLimits &limits);
    // How referral names are resolved (LookupHostAddresses when null).
    void setHostLookup(THostLookup lookup);
    // Which addresses a referral may lead to (public ones, IsPublicAddress, when null). The
    // first configured server may be anywhere; a referral that comes from an answer is followed
    // only when every address its name stands for passes.
    void setReferralCheck(std::function<bool(const QHostAddress &)> check);

    void Start(const QString &externalAddress);
    bool isRunning() const { return m_running; }

    QString FExternalAddress;
    QString FExternalHostName;
    bool FWhoisStarted = false;

    // The step of an answer: its lines are added, then a referral is followed or the chain ends.
    void WhoisCli1QueryDone(int errCode);
    void WSocket1DnsLookupDone(int errCode, const QStringList &names);

Q_SIGNALS:
    void reportDue(const QString &externalAddress, const QString &externalHostName);
    void linesAdded(const QStringList &lines);
    void finished();

private:
    void add(const QStringList &lines);
    void startReport();
    void end();
    void chainTimedOut();
    void followReferral(const QString &referral, const QString &host, quint16 port, const QList<QHostAddress> &addresses);

    QString m_server;
    std::shared_ptr<TReverseResolver> m_resolver;
    TWhoisLimits m_limits;
    TWhoisCli *WhoisCli1 = nullptr;
    QTimer m_chainTimer;
    THostLookup m_lookup;
    std::function<bool(const QHostAddress &)> m_referralCheck;
    // Servers asked already: as "host:port" in lower case, and as the "address:port" of every
    // address they stood for or were reached at.
    QSet<QString> m_asked;
    int m_referrals = 0;
    int m_generation = 0;  // tells a late resolver answer from a current one
    bool m_running = false;
};

// The text of a host name as the resolver gives it (bytes): read as UTF-8, the way names that
// are not ASCII are written; bytes that are no UTF-8 are shown as \xNN. Control, direction and
// zero-width characters are dropped.
QString ReverseNameText(const QByteArray &name);

// Splits an answer into lines at CR LF, a lone LF or a lone CR, and drops control characters
// other than tab from each.
QStringList SplitWhoisLines(const QString &answer);

// The referral server an answer names: the text after "whois://" on the first line that holds
// "ReferralServer:" (exact case), at most 99 characters, trimmed. found tells whether there was
// such a line at all; the result is empty when it names no whois:// server.
QString WhoisReferral(const QStringList &lines, bool *found = nullptr);

} // namespace vq
