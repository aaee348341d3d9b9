#pragma once

#include <QObject>
#include <QString>

#include <functional>
#include <memory>

namespace vq {

// One ICMP echo to a host name, a dotted IPv4 address or an IPv6 address: the round trip in
// milliseconds (0 or more), or -1 when the name does not resolve or no reply comes within 5000
// ms. Blocks; call it off the user-interface thread.
int PingHost(const QString &host);

// Runs pings off the user-interface thread, one at a time, and reports each by signal.
class TPinger : public QObject
{
    Q_OBJECT
public:
    using PingFunction = std::function<int(const QString &host)>;

    explicit TPinger(QObject *parent = nullptr);
    ~TPinger() override; // a running ping finishes on its own; its result is dropped

    // The function that pings (PingHost unless a test gives another).
    void setPingFunction(PingFunction ping) { m_ping = std::move(ping); }

    // Starts a ping; false, and nothing happens, while one is still running.
    bool Ping(const QString &host);
    bool isBusy() const { return m_busy; }

Q_SIGNALS:
    void PingDone(const QString &host, int ms);

private:
    struct Shared;

    PingFunction m_ping;
    std::shared_ptr<Shared> m_shared;
    bool m_busy = false;
};

} // namespace vq
