#pragma once

#include "HeadlessRun.h"
#include "HistoryTypes.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>

namespace vq {

// The exit status of the commands that read the history (the run's own are in main.cpp).
inline constexpr int kDocumentFailed = 6;    // the --report (or --xhtml) file could not be written
inline constexpr int kHistoryEmpty = 7;      // no run kept for the period (or at all)
inline constexpr int kHistoryUnreadable = 8; // the history cannot be read; a damaged one was set aside

// What a command has to say: its output, its messages for a person and its exit status.
struct TCommandResult {
    int status = 0;
    QByteArray out;
    QString err;
};

// The runs in a table for a person, oldest first: start, list, profile, sites, bytes, time,
// speed in the unit given, and what qualifies the run (stopped, failed sites, disturbed and
// why); then a line counting them.
QString FormatHistoryTable(const QList<history::THistoryRun> &runs, const TSpeedUnit &unit, const TNumberFormats &formats);

// --history: the runs kept in the history file since options.since (all without it), as a
// table or as the history's CSV or JSON. The file is only read: one that does not exist yet is
// not made.
TCommandResult HistoryCommand(const QString &historyFile, const TCliOptions &options, const TSpeedUnit &unit,
                              const TNumberFormats &formats, const QDateTime &now = QDateTime::currentDateTime());

// --report FILE: the connection report of the profile's runs (every profile's when empty) since
// options.since (30 days back without it), written as its XHTML document. Nothing is written
// when no run was kept in the period.
TCommandResult ReportCommand(const QString &historyFile, const QString &profile, const QString &contractedSpeed,
                             const TCliOptions &options, const QDateTime &now = QDateTime::currentDateTime());

} // namespace vq
