/*
 * Turns stored runs into two export formats: CSV with one row per run and no site detail, and
 * indented JSON with each run's check and its sites. Both read the same THistoryRun fields, and
 * CheckJson is used by the JSON export as well as being declared on its own. Small helpers fix the
 * formats: text cells are guarded and quoted for CSV, numbers get three decimals and times are ISO
 * 8601. Absent optional values become empty cells in CSV or null in JSON.
 */
#include "HistoryExport.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>

namespace vq::history {

namespace {

// The formula guard runs before quoting, so -1,5 first becomes '-1,5 and then, for its comma, is
// wrapped in quotes. An empty text stays empty.
QString CsvText(QString text)
{
    // Site names, profiles and failures come from people and servers: a cell that begins like a
    // formula is kept as text.
    if (!text.isEmpty() && QStringLiteral("=+-@\t\r").contains(text.front()))
        text.prepend(u'\'');
    // Quoting doubles each inner quote and wraps the cell, so say "hi" becomes "say ""hi""" as one
    // cell.
    if (text.contains(u',') || text.contains(u'"') || text.contains(u'\n') || text.contains(u'\r'))
        return u'"' + text.replace(QStringLiteral("\""), QStringLiteral("\"\"")) + u'"';
    return text;
}

QString Number(double value)
{
    // Fixed notation with three decimals, so 2.5 gives 2.500, and a large speed is never written
    // with an exponent.
    return QString::number(value, 'f', 3);
}

QString Time(const QDateTime &when)
{
    // ISO 8601 with the time's own offset from UTC, which matches the way the store keeps each
    // time together with its offset.
    return when.toString(Qt::ISODate);
}

QJsonValue OptionalJson(const std::optional<double> &value)
{
    // An absent value becomes JSON null rather than a missing key.
    return value ? QJsonValue(*value) : QJsonValue();
}

} // namespace

QByteArray HistoryCsv(const QList<THistoryRun> &runs)
{
    // The header names 20 columns, and each run below gives 20 cells in the same order. A column
    // added to one must be added to the other at the same place.
    QByteArray out = "started,finished,list,engine,parsing method,profile,contracted speed,completed,sites,"
                     "failed sites,bytes,seconds,bytes per second,checked,disturbed,reason,interface,other bytes,"
                     "processors busy (%),wifi level\r\n";
    for (const THistoryRun &run : runs) {
        // Seconds come from microseconds, so 2500000 gives 2.500. Disturbed is empty for an
        // unchecked run, and a negative other-bytes or processor figure, like a missing Wi-Fi
        // level, leaves its cell empty.
        const QStringList cells{
            Time(run.started),
            Time(run.finished),
            ListName(run.list),
            EngineName(run.systemEngine),
            QString::number(run.parsingMethod),
            CsvText(run.profile),
            CsvText(run.contractedSpeed),
            run.completed ? QStringLiteral("yes") : QStringLiteral("no"),
            QString::number(run.sites.size()),
            QString::number(run.failedSites),
            QString::number(run.totalBytes),
            Number(double(run.totalMicroseconds) / 1e6),
            Number(run.bytesPerSecond),
            run.check.checked ? QStringLiteral("yes") : QStringLiteral("no"),
            !run.check.checked ? QString() : run.check.disturbed ? QStringLiteral("yes") : QStringLiteral("no"),
            CsvText(run.check.reason),
            CsvText(run.check.interfaceName),
            run.check.otherBytes >= 0 ? QString::number(run.check.otherBytes) : QString(),
            run.check.processorBusy >= 0 ? QString::number(run.check.processorBusy, 'f', 1) : QString(),
            run.check.wifiLevel ? QString::number(*run.check.wifiLevel) : QString(),
        };
        // Cells are joined as they stand, so only those passed through CsvText are escaped. Each
        // record ends in CR LF, as the header does.
        out += cells.join(u',').toUtf8();
        out += "\r\n";
    }
    return out;
}

QJsonObject CheckJson(const TRunCheck &check)
{
    // An unchecked run gives just {"checked": false}; the other keys appear only when the check
    // ran.
    QJsonObject json{{QStringLiteral("checked"), check.checked}};
    if (check.checked) {
        json.insert(QStringLiteral("disturbed"), check.disturbed);
        json.insert(QStringLiteral("reason"), check.reason);
        json.insert(QStringLiteral("interface"), check.interfaceName);
        // A negative count or percentage means there is no figure, and it is written as null.
        json.insert(QStringLiteral("otherBytes"), check.otherBytes >= 0 ? QJsonValue(double(check.otherBytes)) : QJsonValue());
        json.insert(QStringLiteral("processorBusyPercent"), check.processorBusy >= 0 ? QJsonValue(check.processorBusy) : QJsonValue());
        json.insert(QStringLiteral("wifiLevel"), OptionalJson(check.wifiLevel));
        json.insert(QStringLiteral("wifiQuality"), OptionalJson(check.wifiQuality));
    }
    return json;
}

QByteArray HistoryJson(const QList<THistoryRun> &runs)
{
    QJsonArray list;
    for (const THistoryRun &run : runs) {
        QJsonArray sites;
        for (const THistorySite &s : run.sites) {
            // A negative site id and an empty failure both become null. The step times go in a
            // nested object, all in microseconds.
            sites.append(QJsonObject{
                {QStringLiteral("site"), s.caption},
                {QStringLiteral("siteId"), s.siteId >= 0 ? QJsonValue(s.siteId) : QJsonValue()},
                {QStringLiteral("tested"), s.final},
                {QStringLiteral("bytes"), double(s.bytes)},
                {QStringLiteral("microseconds"), double(s.microseconds)},
                {QStringLiteral("bytesPerSecond"), s.bytesPerSecond},
                {QStringLiteral("failure"), s.failure.isEmpty() ? QJsonValue() : QJsonValue(s.failure)},
                {QStringLiteral("httpStatus"), s.httpStatus},
                {QStringLiteral("downloads"), s.downloads},
                {QStringLiteral("failedDownloads"), s.failedDownloads},
                {QStringLiteral("steps"),
                 QJsonObject{{QStringLiteral("lookupUs"), double(s.lookupUs)},
                             {QStringLiteral("connectUs"), double(s.connectUs)},
                             {QStringLiteral("tlsUs"), double(s.tlsUs)},
                             {QStringLiteral("firstByteUs"), double(s.firstByteUs)},
                             {QStringLiteral("transferUs"), double(s.transferUs)}}},
            });
        }
        // Byte and microsecond totals are converted to double, the number type a JSON value
        // carries here.
        list.append(QJsonObject{
            {QStringLiteral("id"), double(run.id)},
            {QStringLiteral("started"), Time(run.started)},
            {QStringLiteral("finished"), Time(run.finished)},
            {QStringLiteral("list"), ListName(run.list)},
            {QStringLiteral("engine"), EngineName(run.systemEngine)},
            {QStringLiteral("parsingMethod"), run.parsingMethod},
            {QStringLiteral("profile"), run.profile},
            {QStringLiteral("contractedSpeed"), run.contractedSpeed},
            {QStringLiteral("completed"), run.completed},
            {QStringLiteral("bytes"), double(run.totalBytes)},
            {QStringLiteral("microseconds"), double(run.totalMicroseconds)},
            {QStringLiteral("bytesPerSecond"), run.bytesPerSecond},
            {QStringLiteral("failedSites"), run.failedSites},
            {QStringLiteral("check"), CheckJson(run.check)},
            {QStringLiteral("sites"), sites},
        });
    }
    return QJsonDocument(QJsonObject{{QStringLiteral("runs"), list}}).toJson(QJsonDocument::Indented);
}

} // namespace vq::history
