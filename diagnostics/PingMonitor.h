#pragma once

#include "PingSite.h"

#include <QAbstractTableModel>
#include <QDateTime>
#include <QList>
#include <QObject>
#include <QTimer>

#include <functional>

namespace vq {

class ConfigFile;

// One ping's row of the log.
struct TPingRow {
    QDateTime when;
    int ms = -1; // -1: "Timeout"
};

// The ping log, newest row first: "Date/Time" (short date and long time) and "Interval (ms)"
// (the round trip, or "Timeout").
class TPingLogModel : public QAbstractTableModel
{
    Q_OBJECT
public:
    explicit TPingLogModel(QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

    void insertAtTop(const TPingRow &row);
    void clear();
    const QList<TPingRow> &rows() const { return m_rows; }

    static QString ResultText(int ms);

private:
    QList<TPingRow> m_rows;
};

// The ping monitor: a server, an interval of whole minutes (Timer2) and the log. Each cycle
// pings off the user-interface thread; a cycle that comes due while one is running is skipped.
class TPingMonitor : public QObject
{
    Q_OBJECT
public:
    static constexpr int MinInterval = 1;
    static constexpr int MaxInterval = 360;

    explicit TPingMonitor(QObject *parent = nullptr);

    TPingLogModel *log() const { return m_log; }
    TPinger *pinger() const { return m_pinger; }
    QTimer *timer() const { return Timer2; }

    QString server() const { return m_server; }
    void setServer(const QString &server);
    int interval() const { return m_interval; }

    // The clock of the log's rows (the local time unless a test gives another).
    void setClock(std::function<QDateTime()> now) { m_now = std::move(now); }

    // One cycle: nothing with an empty server; otherwise the server without any scheme and
    // "://" is pinged, written back, and logged at the top when the ping returns. False when
    // nothing was started (no server, or a ping still running).
    bool Timer2Timer();
    // A new interval in minutes, kept within 1 to 360; the timer starts counting it anew.
    void UpDown1ChangingEx(int newValue);
    // "Clear results".
    void Button6Click();
    bool isPinging() const { return m_pinger->isBusy(); }

    // "PingServer" and "PingInterval" of section "Config"; an interval other than the current
    // one goes through UpDown1ChangingEx.
    void ReadSettings(const ConfigFile &config);
    void WriteSettings(ConfigFile &config) const;

    // The host a server text pings: everything after the first "://", else the text itself.
    static QString HostOf(const QString &server);

Q_SIGNALS:
    void serverChanged(const QString &server);
    void intervalChanged(int minutes);
    void pingStarted(const QString &host);
    void pingResult(const QString &host, int ms);

private:
    void onPingDone(const QString &host, int ms);

    TPingLogModel *m_log = nullptr;
    TPinger *m_pinger = nullptr;
    QTimer *Timer2 = nullptr;
    QString m_server;
    int m_interval = 1;
    std::function<QDateTime()> m_now;
};

} // namespace vq
