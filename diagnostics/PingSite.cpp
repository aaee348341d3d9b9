#include "PingSite.h"

#include "IcmpEcho.h"

#include <QHostAddress>
#include <QHostInfo>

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

TPinger::TPinger(QObject *parent)
    : QObject(parent)
    , m_ping(&PingHost)
{
    m_pool.setMaxThreadCount(1);
}

TPinger::~TPinger()
{
    m_pool.waitForDone();
}

bool TPinger::Ping(const QString &host)
{
    if (m_busy)
        return false;
    m_busy = true;
    const PingFunction ping = m_ping;
    // The destructor waits for the job, so the pinger outlives it; the result goes back to the
    // pinger's thread, and a queued call to a pinger deleted meanwhile is dropped.
    m_pool.start([this, ping, host] {
        const int ms = ping(host);
        QMetaObject::invokeMethod(this, [this, host, ms] {
            m_busy = false;
            Q_EMIT PingDone(host, ms);
        }, Qt::QueuedConnection);
    });
    return true;
}

} // namespace vq
