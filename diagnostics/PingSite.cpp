#include "PingSite.h"

#include "IcmpEcho.h"

#include <QHostAddress>
#include <QHostInfo>

#include <mutex>
#include <thread>

namespace vq {

int PingHost(const QString &host)
{
    const QString text = host.trimmed();
    if (text.isEmpty())
        return -1;
    QHostAddress address;
    if (!address.setAddress(text)) {
        // A port, a path or a blank left in the text: no host has such a name, so no name
        // server is asked about it.
        for (const QChar c : text)
            if (c == u':' || c == u'/' || c == u'\\' || c.isSpace() || c.unicode() < 0x20)
                return -1;
        const QHostInfo info = QHostInfo::fromName(text);
        if (info.error() != QHostInfo::NoError || info.addresses().isEmpty())
            return -1;
        address = info.addresses().first();
    }
    return platform::IcmpEcho(address, 5000);
}

// What a ping's thread shares with its pinger: the pinger, until it is destroyed.
struct TPinger::Shared {
    std::mutex mutex;
    TPinger *owner = nullptr;
};

TPinger::TPinger(QObject *parent)
    : QObject(parent)
    , m_ping(&PingHost)
    , m_shared(std::make_shared<Shared>())
{
    m_shared->owner = this;
}

TPinger::~TPinger()
{
    // Closing the window does not wait up to five seconds for a lost reply.
    const std::lock_guard<std::mutex> lock(m_shared->mutex);
    m_shared->owner = nullptr;
}

bool TPinger::Ping(const QString &host)
{
    if (m_busy)
        return false;
    m_busy = true;
    std::thread([shared = m_shared, ping = m_ping, host] {
        const int ms = ping(host);
        // Back to the pinger's thread; the lock keeps the pinger alive while the call is queued,
        // and a queued call to a pinger deleted meanwhile is dropped.
        const std::lock_guard<std::mutex> lock(shared->mutex);
        if (TPinger *owner = shared->owner)
            QMetaObject::invokeMethod(owner, [owner, host, ms] {
                owner->m_busy = false;
                Q_EMIT owner->PingDone(host, ms);
            }, Qt::QueuedConnection);
    }).detach();
    return true;
}

} // namespace vq
