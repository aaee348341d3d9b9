#pragma once

#include "HistoryTypes.h"

#include <QByteArray>
#include <QJsonObject>
#include <QList>

namespace vq::history {

// The runs as CSV (RFC 4180, UTF-8, CR LF): a header line, then one line per run. Times are
// ISO 8601 with their offset from UTC; speeds in bytes per second; a text cell that a
// spreadsheet would take for a formula starts with an apostrophe.
QByteArray HistoryCsv(const QList<THistoryRun> &runs);

// The runs as JSON: {"runs": [...]}, each run with its check and its sites.
QByteArray HistoryJson(const QList<THistoryRun> &runs);

// A run's check of the computer as JSON, as the history and veloqua-cli's report both give it.
QJsonObject CheckJson(const TRunCheck &check);

} // namespace vq::history
