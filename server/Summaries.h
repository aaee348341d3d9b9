#pragma once

#include <QString>
#include <QStringList>

namespace vq::server {

class Storage;

// What one stored test run adds to the summaries: the run's values as the tests table keeps
// them (a null text is a NULL there).
struct RunFacts {
    qint64 id = 0;       // veloqua_id
    qint64 testedAt = 0; // UTC seconds
    int veloqua = 0;
    int localHour = 0; // the tester's local hour when the run ran
    int ispId = 0;
    int connectionTypeId = 0;
    QString country;
    QString state;
};

// Pre-aggregated figures of the stored test runs, so that a comparison reads a few hundred
// summary rows instead of every run of the last 31 days.
//
// Table summaries: the number of runs and the sum of their speeds per
//   kind    what the figure is grouped by: 1 the tester's time of day (0 morning, 1 afternoon,
//           2 night), 2 the ISP, 3 the connection type, 4 the state, within the ISP in isp_id;
//   area    0 world, 1 a country, 2 a state of a country (country, place);
//   span    900 (quarter hours), 3600 (hours) or 86400 (days), slot = (tested_at -
//           shift_hours * 3600) / span: hours of the UTC clock, so that one row serves askers
//           in every time zone whose offset is whole hours (the tester's own local hour is in
//           the key), and days that start shift_hours after 00:00 UTC: 0 only for the current
//           figures, every hour 0-23 for ISPs and connection types, whose tables by day are in
//           the asker's local days. Those two also keep quarter hours (shift_hours 0): an asker
//           whose offset is a multiple of a quarter hour but not of an hour (UTC+5:30, +5:45,
//           -3:30) has local hours and days whose edges fall inside UTC hours, and the quarters
//           of such an hour that lie past the edge move from the hour's figure to the next;
//   key     key_null, key_int, key_text: the group's value (NULL kept apart from 0 and '').
// Table summary_mark: one row, folded_to and generation. The summaries hold exactly the runs
// with tested_at <= folded_to; a comparison reads the later ones (the last minute or so) from
// the runs themselves. The generation moves with every change of the summaries other than a
// fold (a run older than the mark), so that figures read from them earlier can be kept
// (FigureCache). Column folded_id: the latest run stored when the mark last caught up with the
// runs. Storing a run costs reading the mark; about once a minute, or after kFoldRuns runs (a
// burst), a run folds the runs before it into the summaries, at most kFoldRuns at a time
// (Add), so inserts stay as cheap as without summaries, no fold holds the writers long, and a
// comparison never reads more than about kFoldRuns runs past the mark.
//
// Zip codes and single profiles are not summarized: they hold too few runs an hour for a
// summary to be smaller than the runs themselves, which the comparisons read through covering
// indexes instead (and keep, Comparisons.h).
class Summaries
{
public:
    // Kinds of summary rows.
    enum Kind { TimeOfDay = 1, Isp = 2, ConnectionType = 3, State = 4 };
    // The runs that one fold step takes at most, and that may be stored before one is due.
    static constexpr int kFoldRuns = 1000;

    // Creates the summaries and the comparisons' indexes when they are missing and fills the
    // summaries from the stored runs, in one transaction that keeps every writer out (a crash
    // leaves the database as it was, and the next start builds them again).
    static void Migrate(Storage &storage);
    // Accounts for one stored run. Runs inside the transaction that stores it.
    static void Add(Storage &storage, const RunFacts &run);

    // The time-of-day class of a local hour: 0 morning 06-12, 1 afternoon 12-18, 2 night.
    static int TimeOfDayClass(int localHour);
    // The SQL of the same class from the tests table's local_hour.
    static QString TimeOfDayClassSql();
    // The SQL of a kind's key columns (key_null, key_int, key_text) from a row of the tests table.
    static QStringList KeySql(Kind kind);
    // Whether a kind keeps days for every whole-hour offset and quarter hours (the tables by
    // date), or UTC days only (the current figures).
    static bool LocalDays(Kind kind) { return kind == Isp || kind == ConnectionType; }
    // The span of the quarter-hour rows.
    static constexpr int kQuarter = 900;
};

// Division rounding towards minus infinity.
constexpr qint64 FloorDiv(qint64 a, qint64 b)
{
    const qint64 q = a / b;
    return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

} // namespace vq::server
