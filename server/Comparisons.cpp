#include "Comparisons.h"

#include "Summaries.h"

#include <QDateTime>
#include <QTimeZone>
#include <QSqlQuery>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <list>
#include <mutex>
#include <unordered_map>
#include <utility>

namespace vq::server {

namespace {

struct Window {
    qint64 span;   // seconds back from now
    qint64 bucket; // seconds per figure
};

Window DateWindow(const QString &period)
{
    if (period == QLatin1String("day"))
        return {86400, 3600};
    if (period == QLatin1String("week"))
        return {7 * 86400, 86400};
    if (period == QLatin1String("month"))
        return {31 * 86400, 86400};
    throw EBadRequest(QStringLiteral("Period must be one of day, week, month; got \"%1\".").arg(period));
}

// The area's condition on the tests table, with its bound values.
QString AreaClause(const QString &area, const ProfileRecord &p, QVariantList *binds)
{
    if (area == QLatin1String("world"))
        return QString();
    if (area == QLatin1String("country")) {
        binds->append(p.country);
        return QStringLiteral(" AND country = ?");
    }
    if (area == QLatin1String("state")) {
        binds->append(p.country);
        binds->append(p.state);
        return QStringLiteral(" AND country = ? AND state = ?");
    }
    if (area == QLatin1String("zipcode")) {
        binds->append(p.country);
        binds->append(p.zipCode);
        return QStringLiteral(" AND country = ? AND zip_code = ?");
    }
    throw EBadRequest(QStringLiteral("Area must be one of zipcode, state, country, world; got \"%1\".").arg(area));
}

// Refuses an area outside its set before anything is looked up.
void CheckArea(const QString &area)
{
    QVariantList unused;
    AreaClause(area, ProfileRecord(), &unused);
}

// The time-of-day classes of a period of the day (Summaries::TimeOfDayClass).
QList<qint64> TimeOfDayClasses(const QString &period)
{
    if (period == QLatin1String("anytime"))
        return {0, 1, 2};
    if (period == QLatin1String("morning"))
        return {0};
    if (period == QLatin1String("afternoon"))
        return {1};
    if (period == QLatin1String("night"))
        return {2};
    throw EBadRequest(QStringLiteral("Period must be one of anytime, morning, afternoon, night; got \"%1\".").arg(period));
}

// Column1 of a figure: the bucket's start in the asking profile's local time, "2006-05-17" or
// "2006-05-17 13" (a table has up to a few thousand, so without QDateTime).
QString BucketText(qint64 bucketIndex, qint64 bucket)
{
    const qint64 seconds = bucketIndex * bucket;
    // The civil date of a day number (days since 1970-01-01), proleptic Gregorian.
    const qint64 z = FloorDiv(seconds, 86400) + 719468;
    const qint64 era = FloorDiv(z, 146097);
    const qint64 doe = z - era * 146097;
    const qint64 yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const qint64 doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const qint64 mp = (5 * doy + 2) / 153;
    const int day = int(doy - (153 * mp + 2) / 5 + 1);
    const int month = int(mp < 10 ? mp + 3 : mp - 9);
    const qint64 year = yoe + era * 400 + (month <= 2 ? 1 : 0);
    const int hour = int((seconds - FloorDiv(seconds, 86400) * 86400) / 3600);
    if (year < 1000 || year > 9999)
        return QString::asprintf(bucket == 3600 ? "%04lld-%02d-%02d %d" : "%04lld-%02d-%02d", qlonglong(year), month, day, hour);
    QChar text[13];
    auto digits = [&](int at, int value, int width) {
        for (int i = width - 1; i >= 0; --i, value /= 10)
            text[at + i] = QChar(u'0' + value % 10);
    };
    digits(0, int(year), 4);
    text[4] = u'-';
    digits(5, month, 2);
    text[7] = u'-';
    digits(8, day, 2);
    if (bucket != 3600)
        return QString(text, 10);
    text[10] = u' ';
    digits(11, hour, hour < 10 ? 1 : 2);
    return QString(text, hour < 10 ? 12 : 13);
}

// Adds the runs of a kept hour in (after, upTo] (inside the hour) to the figures, each in its
// bucket (0 without buckets): the same as reading them from the runs.
void AddSeconds(const FigureCache::Entry &hour, qint64 after, qint64 upTo, qint64 shift, qint64 bucket, Comparisons::Figures &f)
{
    // The part's seconds by bucket: (ends[i - 1], ends[i]] lies in buckets[i] (truncating, as
    // SQL does; at most a few, a bucket is an hour or longer).
    std::vector<qint64> ends{after};
    std::vector<qint64> buckets{0};
    for (qint64 from = after; from < upTo;) {
        qint64 to = upTo;
        qint64 bucketIndex = 0;
        if (bucket != 0) {
            bucketIndex = (from + 1 - shift) / bucket;
            qint64 low = from + 1; // the last second of this bucket in (from, upTo]
            while (low < to) {
                const qint64 middle = low + (to - low + 1) / 2;
                if ((middle - shift) / bucket == bucketIndex)
                    low = middle;
                else
                    to = middle - 1;
            }
        }
        ends.push_back(to);
        buckets.push_back(bucketIndex);
        from = to;
    }
    for (const auto &[group, seconds] : hour.seconds) {
        // The runs and their total up to and including second t.
        auto upToSecond = [&](qint64 t) {
            const auto it = std::upper_bound(seconds.begin(), seconds.end(), t - hour.hourStart,
                                             [](qint64 at, const FigureCache::Second &second) { return at < second.at; });
            return it == seconds.begin() ? FigureCache::Second{} : *std::prev(it);
        };
        FigureCache::Second start = upToSecond(ends.front());
        for (size_t i = 1; i < ends.size(); ++i) {
            const FigureCache::Second end = upToSecond(ends[i]);
            if (end.runs != start.runs) {
                Comparisons::Figure &figure = f[{group, buckets[i]}];
                figure.runs += end.runs - start.runs;
                figure.total += end.total - start.total;
            }
            start = end;
        }
    }
}

} // namespace

struct Comparisons::Selection {
    Summaries::Kind kind = Summaries::TimeOfDay;
    bool ownRuns = false; // the asker's own runs (kind TimeOfDay), else the area's
    QString area;
    ProfileRecord asker;
    qint64 span = 0;   // seconds back from now
    qint64 bucket = 0; // seconds per figure; 0: one figure per group
    qint64 shift = 0;  // the asker's local time is UTC - shift
};

bool Comparisons::GroupKey::operator<(const GroupKey &o) const
{
    if (isNull != o.isNull)
        return isNull;
    if (number != o.number)
        return number < o.number;
    return text < o.text;
}

int RoundAverage(qint64 total, qint64 runs)
{
    if (runs <= 0)
        return 0;
    qint64 q = FloorDiv(total, runs);
    const qint64 r = total - q * runs; // 0 <= r < runs
    if (2 * r > runs || (2 * r == runs && (q & 1)))
        ++q;
    return q < 0 ? 0 : q > 2147483647 ? 2147483647 : int(q);
}

ProfileRecord Comparisons::requireProfile(int profileId)
{
    const std::optional<ProfileRecord> p = m_storage.profile(profileId);
    if (!p)
        throw EBadRequest(QStringLiteral("Unknown profile %1.").arg(profileId));
    return *p;
}

namespace {

constexpr qint64 H = 3600;

// Runs in (after, upTo], added (sign 1) or taken away (-1).
struct RunRange {
    qint64 after, upTo;
    int sign;
    bool straddling = false; // an hour inside the summarized part, read from the runs up to the mark
    bool ended = false;      // whole hours that ended by the latest mark seen, read from the runs and kept
};

// Summary slots from..to of one span.
struct SlotRange {
    int span;
    int shiftHours; // day slots: days that start this many hours after 00:00 UTC
    qint64 from, to;
    qint64 start() const { return from * span + shiftHours * H; }
    qint64 end() const { return (to + 1) * span + shiftHours * H - 1; }
};

// An hour of which only a part counts: read per second once and kept (FigureCache::Entry::seconds).
struct HourPart {
    qint64 slot;
    qint64 after, upTo; // the runs in (after, upTo] count
    bool open = false;  // the current hour: kept up to a mark, the runs after it read every time
};

// SELECTs to be joined by UNION ALL, and their bound values.
struct Parts {
    QStringList sql;
    QVariantList binds;
};

// Sources of the statement's rows: kept with the summaries' figures, read every time, the runs
// between a kept entry's mark and the summaries' mark now, and the mark itself.
enum RowSource { EveryTime = 0, Kept = 1, MarkRow = 2, SinceKept = 3 };

} // namespace

// The figures of one selection at one moment, in three steps:
//   plan()        which parts of the window come from the summaries, from hours read per
//                 second and kept, and from the runs themselves;
//   buildParts()  the SQL of those parts, split into what is kept for the next asker and what
//                 is read every time, and the kept entry looked up (or claimed);
//   read()        asks the database in one statement (again when the summaries changed
//                 meanwhile), keeps what serves the next asker and adds everything up.
class Comparisons::Reader
{
public:
    Reader(Comparisons &owner, const Selection &s, qint64 now)
        : m_owner(owner)
        , m_storage(owner.m_storage)
        , s(s)
        , m_now(now)
    {
    }

    Figures figures()
    {
        plan();
        buildParts();
        Figures f = read();
        // A group whose runs were all taken away again is not there.
        for (auto it = f.begin(); it != f.end();)
            it = it->second.runs == 0 ? f.erase(it) : std::next(it);
        return f;
    }

private:
    // --- plan ---

    // The window is (lo, hi]; hours a..b are whole inside it.
    void plan()
    {
        m_lo = m_now - s.span;
        m_hi = m_now;
        const bool bySummaries = m_owner.m_source == Source::Summaries;
        m_summarized = bySummaries && !s.ownRuns && s.area != QLatin1String("zipcode");
        m_byRuns = bySummaries && (s.ownRuns || s.area == QLatin1String("zipcode"));
        m_known = m_summarized || m_byRuns ? m_storage.figureCache().knownMark() : 0;
        m_quarters = m_summarized && s.bucket != 0 && Summaries::LocalDays(s.kind) && s.shift % H != 0
            && s.shift % Summaries::kQuarter == 0;
        qint64 a = FloorDiv(m_lo, H) + 1;     // the first hour that starts inside the window
        qint64 b = FloorDiv(m_hi + 1, H) - 1; // the last hour that ends inside it
        if (m_byRuns && a <= b && ended(a)) {
            planByRuns(a, b);
        } else if (!m_summarized || a > b) {
            m_runs.append({m_lo, m_hi, 1});
        } else {
            planFirstHour(a);
            planLastHour(b);
            planStraddlingHours(a, b);
            planSummaryRanges(a, b);
            planQuarterMoves(a, b);
        }
    }

    // A slot serves a table by date when all of it lies in one of the asker's buckets; with
    // quarter hours every hour does (it counts in the bucket of its start, and its quarters in
    // the next bucket move there: planQuarterMoves).
    qint64 bucketOf(qint64 t) const { return (t - s.shift) / s.bucket; } // truncating, as SQL does
    bool straddles(qint64 slot) const { return bucketOf(slot * H) != bucketOf(slot * H + H - 1); }
    bool whole(qint64 slot) const { return s.bucket == 0 || m_quarters || !straddles(slot); }
    // Hours that had ended by the latest mark seen change only with the generation: when only a
    // part of one counts (the window's first hour, an hour that straddles two of the asker's
    // buckets), it is read per second once and kept. Kept figures read from the summaries at a
    // mark before such an hour's end never serve with it: which hours are read so is part of
    // their key (the straddling hours not among them are in it), and they were read at a mark
    // no earlier than the one that made the hours whole.
    bool ended(qint64 slot) const { return slot * H + H - 1 <= m_known; }

    // A zip code or a single profile has too few runs an hour for summaries of its own: its
    // whole hours that ended by the mark are read from the runs and kept like the summaries'
    // figures; the window's first hour (ended too) and the hour the mark is in are kept per
    // second like an area's, the latter brought up to the mark as it moves (hourEntry), so that
    // an answer reads from the runs only those past the mark, however many the hour holds.
    void planByRuns(qint64 a, qint64 b)
    {
        const qint64 last = std::min(b, FloorDiv(m_known + 1, H) - 1);
        m_keptRunsEnd = last * H + H - 1;
        if (a * H - 1 > m_lo)
            m_hourParts.append({a - 1, m_lo, a * H - 1});
        m_runs.append({a * H - 1, m_keptRunsEnd, 1, false, true});
        qint64 from = m_keptRunsEnd;
        if (m_hi > from && from + 1 <= m_known) {
            const qint64 upTo = std::min(m_hi, from + H);
            m_hourParts.append({last + 1, from, upTo, true});
            from = upTo;
        }
        if (m_hi > from)
            m_runs.append({from, m_hi, 1});
    }

    // The part of the hour before a that lies in the window: kept per second once it ended, or
    // its summary less the runs before the window when more than half of it is inside, or its
    // runs.
    void planFirstHour(qint64 &a)
    {
        if (a * H - 1 <= m_lo)
            return;
        if (ended(a - 1)) {
            m_hourParts.append({a - 1, m_lo, a * H - 1});
        } else if (a * H - 1 - m_lo > H / 2 && whole(a - 1)) {
            --a;
            m_runs.append({a * H - 1, m_lo, -1});
        } else {
            m_runs.append({m_lo, a * H - 1, 1});
        }
    }

    // The part of the hour after b that lies in the window (the current hour): its summary less
    // the runs after now, so that it costs only those; or, when it straddles two of the asker's
    // buckets, kept per second up to a mark; or its runs.
    void planLastHour(qint64 &b)
    {
        if (m_hi <= (b + 1) * H - 1)
            return;
        if (whole(b + 1)) {
            ++b;
            if ((b + 1) * H - 1 > m_hi)
                m_runs.append({m_hi, (b + 1) * H - 1, -1});
        } else if (ended(b + 1)) {
            m_hourParts.append({b + 1, (b + 1) * H - 1, m_hi});
        } else if ((b + 1) * H <= m_known) {
            // Its runs up to a mark are kept per second (read again once the mark is a minute on).
            m_hourParts.append({b + 1, (b + 1) * H - 1, m_hi, true});
        } else {
            m_runs.append({(b + 1) * H - 1, m_hi, 1});
        }
    }

    // Whole hours that straddle two of the asker's buckets in a time zone off whole quarter
    // hours: their summaries do not serve; read per second once ended, else from the runs up
    // to the mark.
    void planStraddlingHours(qint64 a, qint64 b)
    {
        for (qint64 slot = a; s.bucket != 0 && slot <= b; ++slot) {
            if (whole(slot))
                continue;
            if (ended(slot)) {
                m_hourParts.append({slot, slot * H - 1, slot * H + H - 1});
                continue;
            }
            if (!m_runs.isEmpty() && m_runs.last().straddling && m_runs.last().upTo == slot * H - 1)
                m_runs.last().upTo = slot * H + H - 1;
            else
                m_runs.append({slot * H - 1, slot * H + H - 1, 1, true});
        }
    }

    // Hours a..b from the summaries: whole days inside as day slots (UTC days for the current
    // figures, the asker's local days for the tables by day, kept for every whole-hour offset),
    // the hours around them as hour slots.
    void planSummaryRanges(qint64 a, qint64 b)
    {
        int k = -1;
        if (s.bucket == 0)
            k = 0;
        else if (s.bucket == 86400 && (s.shift % H == 0 || m_quarters) && Summaries::LocalDays(s.kind)) {
            // The days that start at the asker's midnight, or (quarters) at the first whole hour
            // after it: then only a day's last hour straddles two of the asker's days.
            const qint64 hours = FloorDiv(s.shift + H - 1, H);
            k = int(hours - FloorDiv(hours, 24) * 24); // modulo 24
        }
        const qint64 d0 = FloorDiv(a - std::max(k, 0) + 23, 24);
        const qint64 d1 = FloorDiv(b + 1 - std::max(k, 0), 24) - 1;
        if (k >= 0 && d0 <= d1) {
            if (a < d0 * 24 + k)
                m_summaryRanges.append({int(H), 0, a, d0 * 24 + k - 1});
            m_summaryRanges.append({86400, k, d0, d1});
            if ((d1 + 1) * 24 + k <= b)
                m_summaryRanges.append({int(H), 0, (d1 + 1) * 24 + k, b});
        } else {
            m_summaryRanges.append({int(H), 0, a, b});
        }
    }

    // The quarters that move: those of the hours a..b that straddle two of the asker's buckets
    // and lie past the edge. The hour (or the day it ends) counts in the bucket of its start,
    // which is one before theirs (a bucket is an hour or longer).
    void planQuarterMoves(qint64 a, qint64 b)
    {
        constexpr qint64 Q = Summaries::kQuarter;
        for (qint64 slot = a; m_quarters && slot <= b; ++slot) {
            if (!straddles(slot))
                continue;
            for (qint64 quarter = slot * (H / Q); quarter < (slot + 1) * (H / Q); ++quarter) {
                if (bucketOf(quarter * Q) != bucketOf(slot * H))
                    m_movedQuarters << quarter;
            }
        }
    }

    // --- buildParts ---

    // One statement for every part, so that PostgreSQL answers in one round trip. Its parts are
    // of two sources: the summaries and the straddling hours up to the mark (Kept), which the
    // cache keeps, and the rest (EveryTime), read every time. A last row gives the summaries'
    // generation and mark that the statement saw.
    void buildParts()
    {
        for (const SlotRange &part : m_summaryRanges)
            addSummaryPart(part);
        if (!m_movedQuarters.isEmpty())
            addQuarterMoves();
        if (s.ownRuns) {
            m_filter = QStringLiteral(" AND profile_id = ?");
            m_filterBinds << s.asker.profileId;
        } else {
            m_filter = AreaClause(s.area, s.asker, &m_filterBinds);
            if (s.kind == Summaries::State) {
                m_filter += QStringLiteral(" AND isp_id = ?");
                m_filterBinds << s.asker.ispId;
            }
            // A country's runs of a few seconds or hours are found by time: SQLite's planner
            // would read them through the first column of tests_by_zip (country = ?), every run
            // the country ever had.
            if (s.area == QLatin1String("country") && !m_storage.isPostgres())
                m_runsTable = QStringLiteral("tests INDEXED BY tests_by_time");
        }
        for (const RunRange &part : m_runs) {
            if (part.straddling || part.ended)
                addRunPart(m_kept, part, Kept, QString(), part.straddling);
        }
        // The hours read from the summaries (and the straddling ones), but only their runs past
        // the mark: the summaries' own mark, or the one a kept entry was read at.
        if (!m_summaryRanges.isEmpty())
            m_afterMark = RunRange{m_summaryRanges.first().start() - 1, m_summaryRanges.last().end(), 1};
        for (const RunRange &part : m_runs) {
            if (!part.straddling && !part.ended)
                addRunPart(m_everyTime, part, EveryTime, QString(), false);
        }
        findKept();
    }

    int summaryArea() const { return s.area == QLatin1String("world") ? 0 : s.area == QLatin1String("country") ? 1 : 2; }
    void addSummaryKey(int area)
    {
        m_kept.binds << (area >= 1 ? QVariant(s.asker.country) : QVariant(QStringLiteral("")))
                     << (area == 2 ? QVariant(s.asker.state) : QVariant(QStringLiteral(""))) << (s.kind == Summaries::State ? s.asker.ispId : 0);
    }

    // Slots in the bucket of their start; without quarters only those that lie in one bucket.
    void addSummaryPart(const SlotRange &part)
    {
        const int area = summaryArea();
        const bool wholeOnly = s.bucket != 0 && !m_quarters;
        QString bucket = QStringLiteral("0");
        const QString start = QStringLiteral("(slot * %1 + %2)").arg(part.span).arg(part.shiftHours * H);
        if (s.bucket != 0) {
            bucket = QStringLiteral("(%1 - ?) / ?").arg(start);
            m_kept.binds << s.shift << s.bucket;
        }
        m_kept.sql << QStringLiteral("SELECT key_null AS kn, key_int AS ki, key_text AS kt, %1 AS bk, runs AS r, total AS t, 1 AS src "
                                     "FROM summaries WHERE kind = %2 AND area = %3 AND country = ? AND place = ? AND isp_id = ? "
                                     "AND span = %4 AND shift_hours = %5 AND slot >= ? AND slot <= ?%6")
                          .arg(bucket)
                          .arg(int(s.kind))
                          .arg(area)
                          .arg(part.span)
                          .arg(part.shiftHours)
                          .arg(wholeOnly ? QStringLiteral(" AND (%1 - ?) / ? = (%1 + %2 - ?) / ?").arg(start).arg(part.span - 1) : QString());
        addSummaryKey(area);
        m_kept.binds << part.from << part.to;
        if (wholeOnly)
            m_kept.binds << s.shift << s.bucket << s.shift << s.bucket;
    }

    // The moved quarters: added to their own bucket, taken from the one before.
    void addQuarterMoves()
    {
        const int area = summaryArea();
        QStringList marks;
        for (int i = 0; i < m_movedQuarters.size(); ++i)
            marks << QStringLiteral("?");
        for (const bool into : {true, false}) {
            m_kept.sql << QStringLiteral("SELECT key_null AS kn, key_int AS ki, key_text AS kt, (slot * %1 - ?) / ?%2 AS bk, %3runs AS r, "
                                         "%3total AS t, 1 AS src FROM summaries WHERE kind = %4 AND area = %5 AND country = ? AND place = ? "
                                         "AND isp_id = ? AND span = %1 AND shift_hours = 0 AND slot IN (%6)")
                              .arg(Summaries::kQuarter)
                              .arg(into ? QString() : QStringLiteral(" - 1"))
                              .arg(into ? QString() : QStringLiteral("-"))
                              .arg(int(s.kind))
                              .arg(area)
                              .arg(marks.join(QStringLiteral(", ")));
            m_kept.binds << s.shift << s.bucket;
            addSummaryKey(area);
            for (const qint64 quarter : m_movedQuarters)
                m_kept.binds << quarter;
        }
    }

    // Runs in (part.after, part.upTo]; "after" is SQL when given (it then takes the bound value
    // part.after as its argument), and "upToMark" limits the part to the runs up to the mark.
    void addRunPart(Parts &parts, const RunRange &part, RowSource source, const QString &after, bool upToMark) const
    {
        QString bucket = QStringLiteral("0");
        if (s.bucket != 0) {
            bucket = QStringLiteral("(tested_at - ?) / ?");
            parts.binds << s.shift << s.bucket;
        }
        const QStringList key = Summaries::KeySql(s.kind);
        parts.sql << QStringLiteral("SELECT %1 AS kn, %2 AS ki, %3 AS kt, %4 AS bk, %5 AS r, %6 AS t, %7 AS src FROM %11 "
                                    "WHERE tested_at > %8 AND tested_at <= ?%9%10")
                         .arg(key.at(0), key.at(1), key.at(2), bucket, part.sign > 0 ? QStringLiteral("1") : QStringLiteral("-1"),
                              part.sign > 0 ? QStringLiteral("veloqua") : QStringLiteral("-veloqua"), QString::number(int(source)),
                              after.isEmpty() ? QStringLiteral("?") : after,
                              upToMark ? QStringLiteral(" AND tested_at <= (SELECT folded_to FROM summary_mark)") : QString(), m_filter,
                              m_runsTable);
        parts.binds << part.after << part.upTo;
        parts.binds += m_filterBinds;
    }

    // The kept figures of these parts, or a claim to read them; and the keys of the hours read
    // per second: one entry per hour, group and area, whatever the window.
    void findKept()
    {
        if (!m_kept.sql.isEmpty()) {
            QStringList bound;
            for (const QVariant &v : m_kept.binds)
                bound << v.toString();
            m_cacheKey = m_kept.sql.join(QStringLiteral(" UNION ALL ")) + QChar(0x1f) + bound.join(QChar(0x1f));
            m_keptEntry = m_storage.figureCache().findOrClaim(m_cacheKey, std::chrono::milliseconds(m_storage.queryTimeLimitMs()), &m_claim);
        }
        m_lastHourEnd = m_keptRunsEnd;
        QString hourFilterKey;
        if (!m_hourParts.isEmpty()) {
            QStringList bound;
            for (const QVariant &v : m_filterBinds)
                bound << v.toString();
            hourFilterKey = QStringLiteral("seconds of kind %1%2").arg(int(s.kind)).arg(m_filter) + QChar(0x1f) + bound.join(QChar(0x1f));
        }
        for (const HourPart &part : m_hourParts) {
            m_hourKeys << hourFilterKey + QChar(0x1f) + QString::number(part.slot);
            if (!part.open)
                m_lastHourEnd = std::max(m_lastHourEnd, part.slot * H + H - 1);
        }
    }

    // --- read ---

    Figures read()
    {
        for (;;) {
            QList<std::shared_ptr<const FigureCache::Entry>> hours;
            for (int i = 0; i < m_hourParts.size(); ++i)
                hours << (m_keptEntry && wholeHour(i) ? nullptr : hourEntry(m_hourParts.at(i), m_hourKeys.at(i)));
            auto read = std::make_shared<FigureCache::Entry>();
            Figures sinceKept;
            bool markSeen = false;
            Figures f = runStatement(statement(hours), *read, sinceKept, &markSeen);
            if (markSeen)
                m_storage.figureCache().noteMark(read->mark);
            if (m_kept.sql.isEmpty() && m_hourParts.isEmpty())
                return f;
            if (!markSeen)
                throw EStorageError(QStringLiteral("The summaries' mark is missing."));
            if (read->mark < m_lastHourEnd) {
                // The summaries were built anew and their mark is earlier than one seen before:
                // the hours read per second are not all up to it. Ask again with the mark just read.
                m_claim.release();
                return Reader(m_owner, s, m_now).figures();
            }
            if (m_keptEntry && m_keptEntry->generation != read->generation) {
                // A run older than the mark changed the summaries since: read them again.
                m_storage.figureCache().forget(m_cacheKey);
                m_keptEntry.reset();
                continue;
            }
            if (forgetStaleHours(hours, read->generation))
                continue; // read again
            keep(read, sinceKept, hours);
            return addKeptAndHours(std::move(f), hours);
        }
    }

    // What this read asks: the parts read every time, the current hour's runs after the mark
    // its kept seconds were read at, the runs past the mark, the parts to keep (unless kept
    // already) and the mark.
    Parts statement(const QList<std::shared_ptr<const FigureCache::Entry>> &hours) const
    {
        Parts parts = m_everyTime;
        for (int i = 0; i < m_hourParts.size(); ++i) {
            const HourPart &part = m_hourParts.at(i);
            if (part.open && hours.at(i)->mark < part.upTo)
                addRunPart(parts, RunRange{std::max(part.after, hours.at(i)->mark), part.upTo, 1}, EveryTime, QString(), false);
        }
        if (m_afterMark) {
            const QString greatest = m_storage.isPostgres() ? QStringLiteral("GREATEST") : QStringLiteral("MAX");
            const QString pastTheMark = QStringLiteral("(SELECT %1(folded_to, ?) FROM summary_mark)").arg(greatest);
            if (m_keptEntry) {
                // The runs past the kept entry's mark: those up to the summaries' mark now
                // (SinceKept) bring the entry up to it, the later ones count only for this answer.
                RunRange fromKept = *m_afterMark;
                fromKept.after = std::max(m_afterMark->after, m_keptEntry->mark);
                addRunPart(parts, fromKept, SinceKept, QString(), true);
                addRunPart(parts, fromKept, EveryTime, pastTheMark, false);
            } else {
                addRunPart(parts, *m_afterMark, EveryTime, pastTheMark, false);
            }
        }
        if (!m_keptEntry) {
            parts.sql += m_kept.sql;
            parts.binds += m_kept.binds;
        }
        if (!m_kept.sql.isEmpty() || !m_hourParts.isEmpty() || m_byRuns) // a zip code's or a profile's answer too: it learns the mark
            parts.sql << QStringLiteral("SELECT 0 AS kn, 0 AS ki, '' AS kt, 0 AS bk, generation AS r, folded_to AS t, 2 AS src FROM summary_mark");
        return parts;
    }

    // Runs the statement: the figures read every time are returned, those to keep go into
    // `read` (with the mark it saw, *markSeen), the runs since a kept entry's mark also into
    // sinceKept.
    Figures runStatement(const Parts &parts, FigureCache::Entry &read, Figures &sinceKept, bool *markSeen)
    {
        Storage::CachedQuery q = m_storage.prepareCached(QStringLiteral("SELECT kn, ki, kt, bk, CAST(SUM(r) AS BIGINT), CAST(SUM(t) AS BIGINT), "
                                                                        "src FROM (%1) AS parts GROUP BY kn, ki, kt, bk, src")
                                                             .arg(parts.sql.join(QStringLiteral(" UNION ALL "))),
                                                         false);
        for (const QVariant &v : parts.binds)
            q->addBindValue(v);
        m_storage.execLimited(*q);
        Figures f;
        while (q->next()) {
            const int source = q->value(6).toInt();
            if (source == MarkRow) {
                read.generation = q->value(4).toLongLong();
                read.mark = q->value(5).toLongLong();
                *markSeen = true;
                continue;
            }
            const std::pair<GroupKey, qint64> key{GroupKey{q->value(0).toInt() != 0, q->value(1).toLongLong(), q->value(2).toString()},
                                                  q->value(3).toLongLong()};
            const qint64 runCount = q->value(4).toLongLong();
            const qint64 total = q->value(5).toLongLong();
            Figure &figure = (source == Kept ? read.figures : f)[key];
            figure.runs += runCount;
            figure.total += total;
            if (source == SinceKept) {
                sinceKept[key].runs += runCount;
                sinceKept[key].total += total;
            }
        }
        return f;
    }

    // Whole straddling hours are the same for every asker of the kept figures: they go into them.
    bool wholeHour(int i) const
    {
        const HourPart &part = m_hourParts.at(i);
        return !part.open && part.after == part.slot * H - 1 && part.upTo == part.slot * H + H - 1;
    }

    // The hour's runs per group and second, kept or read now.
    std::shared_ptr<const FigureCache::Entry> hourEntry(const HourPart &part, const QString &key)
    {
        const qint64 slot = part.slot;
        // An entry read before its hour ended serves an ended hour only once read again, and
        // the current hour once brought up to the latest mark seen (extendHour).
        auto usable = [&](const FigureCache::Entry &e) {
            return part.open ? e.mark >= m_storage.figureCache().knownMark() : e.mark >= slot * H + H - 1;
        };
        FigureCache::Claim hourClaim;
        std::shared_ptr<const FigureCache::Entry> entry;
        for (int attempt = 0; attempt < 3; ++attempt) {
            entry = m_storage.figureCache().findOrClaim(key, std::chrono::milliseconds(m_storage.queryTimeLimitMs()), &hourClaim);
            if (!entry || usable(*entry))
                break;
            if (part.open) {
                if (std::shared_ptr<const FigureCache::Entry> extended = extendHour(*entry, key))
                    return extended;
            }
            m_storage.figureCache().forget(key);
            entry.reset();
        }
        if (entry)
            return entry;
        const QStringList keySql = Summaries::KeySql(s.kind);
        Storage::CachedQuery q = m_storage.prepareCached(
            QStringLiteral("SELECT %1, %2, %3, tested_at, COUNT(*), CAST(SUM(veloqua) AS BIGINT), 0 FROM %5 "
                           "WHERE tested_at >= ? AND tested_at < ?%4 GROUP BY 1, 2, 3, 4 "
                           "UNION ALL SELECT 0, 0, '', 0, generation, folded_to, 1 FROM summary_mark")
                .arg(keySql.at(0), keySql.at(1), keySql.at(2), m_filter, m_runsTable),
            false);
        q->addBindValue(slot * H);
        q->addBindValue(slot * H + H);
        for (const QVariant &v : m_filterBinds)
            q->addBindValue(v);
        m_storage.execLimited(*q);
        auto read = std::make_shared<FigureCache::Entry>();
        read->hourStart = slot * H;
        bool seen = false;
        while (q->next()) {
            if (q->value(6).toInt() == 1) {
                read->generation = q->value(4).toLongLong();
                read->mark = q->value(5).toLongLong();
                seen = true;
                continue;
            }
            read->seconds[GroupKey{q->value(0).toInt() != 0, q->value(1).toLongLong(), q->value(2).toString()}].push_back(
                {qint32(q->value(3).toLongLong() - slot * H), qint32(q->value(4).toLongLong()), q->value(5).toLongLong()});
        }
        if (!seen)
            throw EStorageError(QStringLiteral("The summaries' mark is missing."));
        for (auto &[group, seconds] : read->seconds) {
            std::sort(seconds.begin(), seconds.end(), [](const FigureCache::Second &x, const FigureCache::Second &y) { return x.at < y.at; });
            for (size_t i = 1; i < seconds.size(); ++i) {
                seconds[i].runs += seconds[i - 1].runs;
                seconds[i].total += seconds[i - 1].total;
            }
        }
        m_storage.figureCache().store(key, read);
        return read;
    }

    // The current hour's entry brought up to the summaries' mark now: only the runs after the
    // mark it was read at are read, and added to its seconds. Null when the summaries changed
    // otherwise since (the generation moved): the hour is then read again whole.
    std::shared_ptr<const FigureCache::Entry> extendHour(const FigureCache::Entry &kept, const QString &key)
    {
        const QStringList keySql = Summaries::KeySql(s.kind);
        Storage::CachedQuery q = m_storage.prepareCached(
            QStringLiteral("SELECT %1, %2, %3, tested_at, COUNT(*), CAST(SUM(veloqua) AS BIGINT), 0 FROM %5 "
                           "WHERE tested_at > ? AND tested_at < ?%4 GROUP BY 1, 2, 3, 4 "
                           "UNION ALL SELECT 0, 0, '', 0, generation, folded_to, 1 FROM summary_mark")
                .arg(keySql.at(0), keySql.at(1), keySql.at(2), m_filter, m_runsTable),
            false);
        q->addBindValue(std::max(kept.mark, kept.hourStart - 1));
        q->addBindValue(kept.hourStart + H);
        for (const QVariant &v : m_filterBinds)
            q->addBindValue(v);
        m_storage.execLimited(*q);
        std::map<GroupKey, std::vector<FigureCache::Second>> added;
        qint64 generation = 0, mark = 0;
        bool seen = false;
        while (q->next()) {
            if (q->value(6).toInt() == 1) {
                generation = q->value(4).toLongLong();
                mark = q->value(5).toLongLong();
                seen = true;
                continue;
            }
            added[GroupKey{q->value(0).toInt() != 0, q->value(1).toLongLong(), q->value(2).toString()}].push_back(
                {qint32(q->value(3).toLongLong() - kept.hourStart), qint32(q->value(4).toLongLong()), q->value(5).toLongLong()});
        }
        if (!seen)
            throw EStorageError(QStringLiteral("The summaries' mark is missing."));
        if (generation != kept.generation || mark < kept.mark)
            return nullptr;
        auto extended = std::make_shared<FigureCache::Entry>(kept);
        extended->mark = mark;
        // Its seconds after the mark it was read at did not count (they were not complete):
        // they are replaced by the ones read now.
        for (auto &[group, seconds] : extended->seconds) {
            const auto past = std::upper_bound(seconds.begin(), seconds.end(), kept.mark - kept.hourStart,
                                               [](qint64 at, const FigureCache::Second &second) { return at < second.at; });
            seconds.erase(past, seconds.end());
        }
        for (auto &[group, fresh] : added) {
            std::sort(fresh.begin(), fresh.end(), [](const FigureCache::Second &x, const FigureCache::Second &y) { return x.at < y.at; });
            std::vector<FigureCache::Second> &seconds = extended->seconds[group];
            FigureCache::Second sum = seconds.empty() ? FigureCache::Second{} : seconds.back();
            for (const FigureCache::Second &second : fresh) {
                sum.at = second.at;
                sum.runs += second.runs;
                sum.total += second.total;
                seconds.push_back(sum);
            }
        }
        m_storage.figureCache().store(key, extended);
        return extended;
    }

    // Forgets the hours read per second at another generation; true when there were any.
    bool forgetStaleHours(const QList<std::shared_ptr<const FigureCache::Entry>> &hours, qint64 generation)
    {
        bool stale = false;
        for (int i = 0; i < hours.size(); ++i) {
            if (hours.at(i) && hours.at(i)->generation != generation) {
                m_storage.figureCache().forget(m_hourKeys.at(i));
                stale = true;
            }
        }
        return stale;
    }

    // Keeps what was read for the next asker: a new entry (with the whole straddling hours), or
    // the kept one brought up to the summaries' mark whenever that moved past it, so that the
    // next asker reads only the runs folded since (a copy of figures as many as the answer's;
    // waiting a minute for it had every answer read a whole burst's runs for that minute).
    void keep(const std::shared_ptr<FigureCache::Entry> &read, const Figures &sinceKept,
              const QList<std::shared_ptr<const FigureCache::Entry>> &hours)
    {
        if (m_keptEntry) {
            if (read->mark > m_keptEntry->mark) {
                auto moved = std::make_shared<FigureCache::Entry>(*m_keptEntry);
                moved->mark = read->mark;
                for (const auto &[key, figure] : sinceKept) {
                    Figure &sum = moved->figures[key];
                    sum.runs += figure.runs;
                    sum.total += figure.total;
                }
                m_storage.figureCache().store(m_cacheKey, moved);
            }
        } else if (!m_kept.sql.isEmpty()) {
            for (int i = 0; i < hours.size(); ++i) {
                if (wholeHour(i))
                    AddSeconds(*hours.at(i), m_hourParts.at(i).after, m_hourParts.at(i).upTo, s.shift, s.bucket, read->figures);
            }
            m_keptEntry = read;
            m_storage.figureCache().store(m_cacheKey, read);
            m_claim.release();
        }
    }

    // The kept figures (up to a few thousand) with the few read now and the hours read per
    // second added to them.
    Figures addKeptAndHours(Figures f, const QList<std::shared_ptr<const FigureCache::Entry>> &hours) const
    {
        if (m_keptEntry) {
            Figures sum = m_keptEntry->figures;
            for (const auto &[key, figure] : f) {
                Figure &into = sum[key];
                into.runs += figure.runs;
                into.total += figure.total;
            }
            f = std::move(sum);
        }
        for (int i = 0; i < hours.size(); ++i) {
            if (m_keptEntry && wholeHour(i))
                continue; // in the kept figures
            const HourPart &part = m_hourParts.at(i);
            AddSeconds(*hours.at(i), part.after, part.open ? std::min(part.upTo, hours.at(i)->mark) : part.upTo, s.shift, s.bucket, f);
        }
        return f;
    }

    Comparisons &m_owner;
    Storage &m_storage;
    const Selection &s;
    const qint64 m_now;

    // The plan.
    qint64 m_lo = 0, m_hi = 0;
    bool m_summarized = false; // the area's summaries serve
    bool m_byRuns = false;     // a zip code's or a profile's whole hours are kept
    bool m_quarters = false;   // hours that straddle two of the asker's buckets move quarters (Summaries.h)
    qint64 m_known = 0;        // the summaries' mark last seen
    qint64 m_keptRunsEnd = 0;  // a zip code's kept hours end here
    QList<RunRange> m_runs;
    QList<SlotRange> m_summaryRanges;
    QList<qint64> m_movedQuarters;
    QList<HourPart> m_hourParts;

    // The statement's parts.
    QString m_filter; // the area's or the profile's condition on the runs
    QString m_runsTable = QStringLiteral("tests");
    QVariantList m_filterBinds;
    Parts m_kept;
    Parts m_everyTime;
    std::optional<RunRange> m_afterMark;

    // What is kept.
    QString m_cacheKey;
    std::shared_ptr<const FigureCache::Entry> m_keptEntry;
    FigureCache::Claim m_claim; // this asker reads the missing entry for whoever asks meanwhile
    QStringList m_hourKeys;
    qint64 m_lastHourEnd = 0; // the latest hour read as ended by the mark
};

Comparisons::Figures Comparisons::figures(const Selection &s, qint64 now)
{
    return Reader(*this, s, now).figures();
}

struct FigureCache::Private {
    struct Kept {
        QString key;
        std::shared_ptr<const Entry> entry;
        size_t bytes = 0;
    };
    mutable std::mutex mutex;
    std::condition_variable claimEnded;
    std::unordered_map<QString, quint64> claims; // the keys being read, by claim
    quint64 lastClaim = 0;
    int waits = 0;
    std::list<Kept> recent; // most recently used first
    std::unordered_map<QString, std::list<Kept>::iterator> byKey;
    size_t maxBytes = 0;
    size_t bytes = 0;
    int hits = 0;
    int misses = 0;
    std::atomic<qint64> knownMark = 0;

    void drop(std::list<Kept>::iterator it)
    {
        bytes -= it->bytes;
        byKey.erase(it->key);
        recent.erase(it);
    }
};

FigureCache::FigureCache(size_t maxBytes)
    : d(std::make_unique<Private>())
{
    d->maxBytes = maxBytes;
}

FigureCache::~FigureCache() = default;

std::shared_ptr<const FigureCache::Entry> FigureCache::find(const QString &key)
{
    std::lock_guard<std::mutex> lock(d->mutex);
    const auto it = d->byKey.find(key);
    if (it == d->byKey.end()) {
        ++d->misses;
        return nullptr;
    }
    ++d->hits;
    d->recent.splice(d->recent.begin(), d->recent, it->second);
    return it->second->entry;
}

std::shared_ptr<const FigureCache::Entry> FigureCache::findOrClaim(const QString &key, std::chrono::milliseconds maxWait, Claim *claim)
{
    const auto deadline = std::chrono::steady_clock::now() + maxWait;
    std::unique_lock<std::mutex> lock(d->mutex);
    bool waited = false;
    for (;;) {
        const auto it = d->byKey.find(key);
        if (it != d->byKey.end()) {
            ++d->hits;
            d->recent.splice(d->recent.begin(), d->recent, it->second);
            return it->second->entry;
        }
        if (!d->claims.contains(key)) {
            ++d->misses;
            const quint64 id = ++d->lastClaim;
            d->claims.emplace(key, id);
            lock.unlock();
            *claim = Claim(this, key, id);
            return nullptr;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            ++d->misses;
            return nullptr;
        }
        if (!waited) {
            waited = true;
            ++d->waits;
        }
        d->claimEnded.wait_until(lock, deadline);
    }
}

FigureCache::Claim::Claim(FigureCache *cache, QString key, quint64 id)
    : m_cache(cache)
    , m_key(std::move(key))
    , m_id(id)
{
}

FigureCache::Claim::Claim(Claim &&other) noexcept
    : m_cache(std::exchange(other.m_cache, nullptr))
    , m_key(std::move(other.m_key))
    , m_id(other.m_id)
{
}

FigureCache::Claim &FigureCache::Claim::operator=(Claim &&other) noexcept
{
    if (this != &other) {
        release();
        m_cache = std::exchange(other.m_cache, nullptr);
        m_key = std::move(other.m_key);
        m_id = other.m_id;
    }
    return *this;
}

FigureCache::Claim::~Claim()
{
    release();
}

void FigureCache::Claim::release()
{
    if (!m_cache)
        return;
    Private &d = *m_cache->d;
    {
        std::lock_guard<std::mutex> lock(d.mutex);
        const auto it = d.claims.find(m_key);
        if (it != d.claims.end() && it->second == m_id)
            d.claims.erase(it);
    }
    d.claimEnded.notify_all();
    m_cache = nullptr;
}

void FigureCache::store(const QString &key, std::shared_ptr<const Entry> entry)
{
    // What an entry takes: its key, and a map node, a key text and a figure per group and bucket.
    size_t bytes = 256 + size_t(key.size()) * sizeof(QChar);
    for (const auto &[groupBucket, figure] : entry->figures)
        bytes += 112 + size_t(groupBucket.first.text.size()) * sizeof(QChar);
    for (const auto &[group, seconds] : entry->seconds)
        bytes += 112 + size_t(group.text.size()) * sizeof(QChar) + seconds.capacity() * sizeof(Second);
    std::lock_guard<std::mutex> lock(d->mutex);
    const auto it = d->byKey.find(key);
    if (it != d->byKey.end()) {
        if (it->second->entry->generation > entry->generation)
            return; // a newer one is kept already
        d->drop(it->second);
    }
    if (bytes > d->maxBytes)
        return;
    while (d->bytes + bytes > d->maxBytes && !d->recent.empty())
        d->drop(std::prev(d->recent.end()));
    d->recent.push_front({key, std::move(entry), bytes});
    d->byKey.emplace(key, d->recent.begin());
    d->bytes += bytes;
}

void FigureCache::forget(const QString &key)
{
    std::lock_guard<std::mutex> lock(d->mutex);
    const auto it = d->byKey.find(key);
    if (it != d->byKey.end())
        d->drop(it->second);
}

qint64 FigureCache::knownMark() const
{
    return d->knownMark.load();
}

void FigureCache::noteMark(qint64 mark)
{
    d->knownMark.store(mark);
}

size_t FigureCache::bytes() const
{
    std::lock_guard<std::mutex> lock(d->mutex);
    return d->bytes;
}

int FigureCache::hits() const
{
    std::lock_guard<std::mutex> lock(d->mutex);
    return d->hits;
}

int FigureCache::misses() const
{
    std::lock_guard<std::mutex> lock(d->mutex);
    return d->misses;
}

int FigureCache::waits() const
{
    std::lock_guard<std::mutex> lock(d->mutex);
    return d->waits;
}

ResultTable Comparisons::veloquaByDate(GroupBy by, int profileId, const QString &period, const QString &area, qint64 now)
{
    const Window w = DateWindow(period);
    CheckArea(area);
    Selection s;
    s.kind = by == GroupBy::Isp ? Summaries::Isp : Summaries::ConnectionType;
    s.area = area;
    s.asker = requireProfile(profileId);
    s.span = w.span;
    s.bucket = w.bucket;
    s.shift = qint64(s.asker.timeZone) * 60; // local = UTC - bias
    ResultTable t;
    t.columns = {{by == GroupBy::Isp ? QStringLiteral("iISPId") : QStringLiteral("iConnectionTypeId"), QMetaType::Int},
                 {QStringLiteral("Column1"), QMetaType::QString},
                 {QStringLiteral("iVeloqua"), QMetaType::Int}};
    for (const auto &[key, figure] : figures(s, now)) {
        t.rows.append({key.first.isNull ? QVariant() : QVariant(int(key.first.number)), BucketText(key.second, w.bucket),
                       RoundAverage(figure.total, figure.runs)});
    }
    return t;
}

ResultTable Comparisons::avgByState(int profileId, const QString &area, qint64 now)
{
    CheckArea(area);
    Selection s;
    s.kind = Summaries::State;
    s.area = area;
    s.asker = requireProfile(profileId);
    s.span = kCurrentWindow;
    ResultTable t;
    t.columns = {{QStringLiteral("vcState"), QMetaType::QString}, {QStringLiteral("iVeloqua"), QMetaType::Int}};
    for (const auto &[key, figure] : figures(s, now))
        t.rows.append({key.first.isNull ? QVariant() : QVariant(key.first.text), RoundAverage(figure.total, figure.runs)});
    return t;
}

ResultTable Comparisons::avgByIsp(int profileId, const QString &area, qint64 now)
{
    CheckArea(area);
    Selection s;
    s.kind = Summaries::Isp;
    s.area = area;
    s.asker = requireProfile(profileId);
    s.span = kCurrentWindow;
    ResultTable t;
    t.columns = {{QStringLiteral("iISPId"), QMetaType::Int}, {QStringLiteral("iVeloqua"), QMetaType::Int}};
    for (const auto &[key, figure] : figures(s, now))
        t.rows.append({key.first.isNull ? QVariant() : QVariant(int(key.first.number)), RoundAverage(figure.total, figure.runs)});
    return t;
}

ResultTable Comparisons::myVeloquaByDate(int profileId, const QString &period, qint64 now)
{
    const Window w = DateWindow(period);
    Selection s;
    s.ownRuns = true;
    s.asker = requireProfile(profileId);
    s.span = w.span;
    s.bucket = w.bucket;
    s.shift = qint64(s.asker.timeZone) * 60;
    std::map<qint64, Figure> byBucket; // the figures come by time of day; they all count
    for (const auto &[key, figure] : figures(s, now)) {
        byBucket[key.second].runs += figure.runs;
        byBucket[key.second].total += figure.total;
    }
    ResultTable t;
    t.columns = {{QStringLiteral("Column1"), QMetaType::QString}, {QStringLiteral("iVeloqua"), QMetaType::Int}};
    for (const auto &[bucket, figure] : byBucket)
        t.rows.append({BucketText(bucket, w.bucket), RoundAverage(figure.total, figure.runs)});
    return t;
}

namespace {
int AverageOf(const Comparisons::Figures &f, const QList<qint64> &classes)
{
    Comparisons::Figure sum;
    for (const auto &[key, figure] : f) {
        if (classes.contains(key.first.number)) {
            sum.runs += figure.runs;
            sum.total += figure.total;
        }
    }
    return RoundAverage(sum.total, sum.runs);
}
} // namespace

int Comparisons::myAvg(int profileId, const QString &period, qint64 now)
{
    Selection s;
    s.ownRuns = true;
    s.asker = requireProfile(profileId);
    // Either a span of days (day, week, month) or a time of day over the current window.
    s.span = kCurrentWindow;
    QList<qint64> classes = {0, 1, 2};
    if (period == QLatin1String("day") || period == QLatin1String("week") || period == QLatin1String("month"))
        s.span = DateWindow(period).span;
    else
        classes = TimeOfDayClasses(period);
    return AverageOf(figures(s, now), classes);
}

int Comparisons::avg(int profileId, const QString &area, const QString &period, qint64 now)
{
    CheckArea(area);
    const QList<qint64> classes = TimeOfDayClasses(period);
    Selection s;
    s.area = area;
    s.asker = requireProfile(profileId);
    s.span = kCurrentWindow;
    return AverageOf(figures(s, now), classes);
}

} // namespace vq::server
