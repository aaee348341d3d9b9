/*
 * Keeps the ping log as a table model and runs the monitor that fills it. A QTimer fires every
 * interval. Timer2Timer strips any scheme from the server, writes the result back and starts an
 * asynchronous ping through TPinger. When TPinger reports through PingDone, onPingDone stamps the
 * row with the injectable clock and puts it at the top of the log. Settings load and save the
 * server and the interval, and changing the interval restarts the countdown.
 */
#include "PingMonitor.h"

#include "ConfigFile.h"
#include "DateTimeText.h"

namespace vq {

TPingLogModel::TPingLogModel(QObject *parent)
    : QAbstractTableModel(parent)
{
}

int TPingLogModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_rows.size());
}

int TPingLogModel::columnCount(const QModelIndex &parent) const
{
    // A flat table: only the invisible root has children, and it has exactly two columns.
    return parent.isValid() ? 0 : 2;
}

QString TPingLogModel::ResultText(int ms)
{
    return ms < 0 ? QStringLiteral("Timeout") : QString::number(ms);
}

QVariant TPingLogModel::data(const QModelIndex &index, int role) const
{
    // Rows past the end and roles other than display give an empty QVariant, so views show nothing
    // there.
    if (!index.isValid() || index.row() >= m_rows.size() || role != Qt::DisplayRole)
        return QVariant();
    const TPingRow &row = m_rows.at(index.row());
    // Column 0 is the time; every other column shows the result, and -1 shows as "Timeout".
    return index.column() == 0 ? DateTimeToStr(row.when) : ResultText(row.ms);
}

QVariant TPingLogModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return QVariant();
    return section == 0 ? QStringLiteral("Date/Time") : QStringLiteral("Interval (ms)");
}

void TPingLogModel::insertAtTop(const TPingRow &row)
{
    // Announcing an insert at row 0 lets attached views shift their existing rows down rather than
    // reset.
    beginInsertRows(QModelIndex(), 0, 0);
    m_rows.prepend(row);
    endInsertRows();
}

void TPingLogModel::clear()
{
    beginResetModel();
    m_rows.clear();
    endResetModel();
}

// The clock defaults to local time. Tests replace it through setClock.
TPingMonitor::TPingMonitor(QObject *parent)
    : QObject(parent)
    , m_log(new TPingLogModel(this))
    , m_pinger(new TPinger(this))
    , Timer2(new QTimer(this))
    , m_now([] { return QDateTime::currentDateTime(); })
{
    Timer2->setObjectName(QStringLiteral("Timer2"));
    // Minutes to milliseconds: the default of 1 minute gives 60000 ms. The timer starts at once,
    // but the first cycle comes only after a full interval.
    Timer2->setInterval(m_interval * 60000);
    connect(Timer2, &QTimer::timeout, this, &TPingMonitor::Timer2Timer);
    connect(m_pinger, &TPinger::PingDone, this, &TPingMonitor::onPingDone);
    Timer2->start();
}

void TPingMonitor::setServer(const QString &server)
{
    if (server == m_server)
        return;
    m_server = server;
    Q_EMIT serverChanged(m_server);
}

QString TPingMonitor::HostOf(const QString &server)
{
    const qsizetype scheme = server.indexOf(QLatin1String("://"));
    return scheme < 0 ? server : server.mid(scheme + 3);
}

bool TPingMonitor::Timer2Timer()
{
    if (m_server.isEmpty())
        return false;
    // With only one ping at a time, a timer tick during a slow ping, which can take up to five
    // seconds, is dropped rather than queued.
    if (m_pinger->isBusy())
        return false; // the running ping's row is still to come
    const QString host = HostOf(m_server);
    // The box shows what is pinged from now on; a typed scheme is gone after the first ping.
    setServer(host);
    m_pinger->Ping(host);
    Q_EMIT pingStarted(host);
    return true;
}

void TPingMonitor::onPingDone(const QString &host, int ms)
{
    // The time stamp is taken when the reply arrives, not when the ping started.
    m_log->insertAtTop({m_now(), ms});
    Q_EMIT pingResult(host, ms);
}

void TPingMonitor::UpDown1ChangingEx(int newValue)
{
    // Out-of-range input is clamped, e.g. 0 gives 1 and 500 gives 360.
    m_interval = qBound(MinInterval, newValue, MaxInterval);
    // Stopping before starting again makes the countdown begin afresh from the new interval
    // instead of keeping time already counted.
    Timer2->stop();
    Timer2->setInterval(m_interval * 60000);
    Timer2->start();
    Q_EMIT intervalChanged(m_interval);
}

void TPingMonitor::ReadSettings(const ConfigFile &config)
{
    setServer(config.Read(cfg::PingServer));
    const int minutes = config.Read(cfg::PingInterval);
    // An unchanged interval leaves the running countdown alone. A stored value outside 1 to 360
    // still goes through the clamp.
    if (minutes != m_interval)
        UpDown1ChangingEx(minutes);
}

void TPingMonitor::WriteSettings(ConfigFile &config) const
{
    config.Write(cfg::PingServer, m_server);
    config.Write(cfg::PingInterval, m_interval);
}

void TPingMonitor::Button6Click()
{
    m_log->clear();
}

} // namespace vq
