#pragma once

#include "Storage.h"

#include <QList>

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <vector>
#include <QMetaType>
#include <QString>
#include <QVariant>

namespace vq::server {

// A table answer: typed columns and rows (a null value is an absent field).
struct ResultTable {
    struct Column {
        QString name;
        QMetaType::Type type; // Int or QString
    };
    QList<Column> columns;
    QList<QVariantList> rows;
};

// The comparisons, computed from the stored test runs.
//
// Areas are relative to the asking profile: "zipcode" its country and zip code, "state" its
// country and state, "country" its country, "world" everything. A test run counts where its
// profile was when it ran.
//
// Periods of the tables by date: "day" the last 24 hours, one figure per hour; "week" and
// "month" the last 7 and 31 days, one figure per day. Dates (Column1, "2006-05-17" or
// "2006-05-17 13") are in the asking profile's local time.
//
// The current figures (by ISP, by state, and the single average) cover the last 31 days. The
// time of day of GetAvgVeloqua is the tester's local time when the test ran: "morning" 06-12,
// "afternoon" 12-18, "night" 18-06, "anytime" all.
//
// Figures are averages of the runs' overall speeds in whole bytes per second, rounded to the
// nearest (halves to even, computed exactly from the sum and the count); the asking profile's
// own runs count too.
//
// The figures come from the hourly and daily summaries (Summaries.h) for the whole hours of a
// window, and from the runs themselves for the partial hours at its edges, for the runs not yet
// folded into the summaries (the last minute or so), for zip codes, for a profile's own runs
// and for hours that straddle two of the asker's local hours or days in time zones whose offset
// is not a multiple of a quarter hour (in the others, UTC+5:30 or +5:45, such an hour counts in
// the bucket of its start and its quarter hours past the edge move to the next). An edge hour more than half inside the window is read as its summary less the
// runs outside, so the current hour costs only the runs stored after now. What is read every
// time is one statement, so it reads one consistent state of the database. What a comparison
// reads from the summaries is kept for the next asker of the same area and window, and so are
// a zip code's and a profile's whole hours and, per second, the window's first hour and the
// straddling hours, once they ended by the summaries' mark, and the hour the mark is in up to
// the mark, brought up to it as it moves (FigureCache, below): so an answer reads from the runs
// only those past the mark, however many a burst stored. Kept figures serve only while the
// summaries' generation, read in that statement, is the one they were read at.
// RawRows computes everything from the runs: the reference the summaries are checked against.
class Comparisons
{
public:
    enum class Source { Summaries, RawRows };

    explicit Comparisons(Storage &storage, Source source = Source::Summaries)
        : m_storage(storage)
        , m_source(source)
    {
    }

    enum class GroupBy { Isp, ConnectionType };

    ResultTable veloquaByDate(GroupBy by, int profileId, const QString &period, const QString &area, qint64 now);
    ResultTable avgByState(int profileId, const QString &area, qint64 now);
    ResultTable avgByIsp(int profileId, const QString &area, qint64 now);
    ResultTable myVeloquaByDate(int profileId, const QString &period, qint64 now);
    int myAvg(int profileId, const QString &period, qint64 now);
    int avg(int profileId, const QString &area, const QString &period, qint64 now);

    static constexpr qint64 kCurrentWindow = 31 * 86400;

    // A group's value: NULL, a number or a text.
    struct GroupKey {
        bool isNull = false;
        qint64 number = 0;
        QString text;
        bool operator<(const GroupKey &o) const;
    };
    struct Figure {
        qint64 runs = 0;
        qint64 total = 0;
    };
    // Figures per group and bucket (the bucket's index, 0 without buckets).
    using Figures = std::map<std::pair<GroupKey, qint64>, Figure>;

private:
    struct Selection;
    class Reader;
    ProfileRecord requireProfile(int profileId);
    Figures figures(const Selection &s, qint64 now);

    Storage &m_storage;
    Source m_source;
};

// The figures that a comparison read from the summaries (and the runs up to the summaries' mark
// in hours that straddle two of the asker's local hours or days, or a zip code's whole hours
// that ended by the mark), kept for the next asker of the same area, window and buckets; and
// hours that ended by the mark, per second, for any window that needs a part of them (its first
// hour, hours that straddle two of its buckets). The runs past the mark and the partial hours at
// the window's end are read every time. An entry holds the summaries' generation and mark it was
// read at; it serves while the generation is the same. Every change of the summaries other than a fold
// (a run older than the mark) moves the generation in its own transaction, in the database, so
// that service processes sharing one database never serve stale figures; a fold moves only the
// mark, and an entry read at an earlier mark stays exact with the runs after its own mark read
// from the runs. At most maxBytes (estimated) are kept, the least recently used go first.
//
// A missing entry is read once however many ask for it at the same time: the first asker claims
// it and reads, the others wait for what it stores (at most maxWait, then they read themselves).
class FigureCache
{
public:
    explicit FigureCache(size_t maxBytes = 64u << 20);
    ~FigureCache();

    // The runs of one second of an hour and of every earlier second of it (see Entry::seconds).
    struct Second {
        qint32 at = 0;   // seconds after the hour's start
        qint32 runs = 0; // runs up to and including this second
        qint64 total = 0;
    };
    struct Entry {
        qint64 generation = 0;
        qint64 mark = 0;
        std::map<std::pair<Comparisons::GroupKey, qint64>, Comparisons::Figure> figures;
        // An hour's runs per group and second (the seconds with runs, in order; of the current
        // hour only those up to the mark count): any part of it is two lookups, so the window's
        // first hour and the hours that straddle two of an asker's buckets are read from the runs
        // once, not with every answer.
        qint64 hourStart = 0;
        std::map<Comparisons::GroupKey, std::vector<Second>> seconds;
    };
    std::shared_ptr<const Entry> find(const QString &key);
    // A claim to read a missing entry; it ends when the handle goes (after the entry is stored,
    // or when the read failed), and whoever waits for it looks again.
    class Claim
    {
    public:
        Claim() = default;
        Claim(FigureCache *cache, QString key, quint64 id);
        Claim(Claim &&other) noexcept;
        Claim &operator=(Claim &&other) noexcept;
        Claim(const Claim &) = delete;
        Claim &operator=(const Claim &) = delete;
        ~Claim();
        explicit operator bool() const { return m_cache != nullptr; }
        void release();

    private:
        FigureCache *m_cache = nullptr;
        QString m_key;
        quint64 m_id = 0;
    };
    // The entry for key; when there is none, either a claim to read it (*claim set), or, when
    // another asker reads it already, what that one stores, waited for up to maxWait. Null with
    // no claim: read it without one.
    std::shared_ptr<const Entry> findOrClaim(const QString &key, std::chrono::milliseconds maxWait, Claim *claim);
    void store(const QString &key, std::shared_ptr<const Entry> entry);
    void forget(const QString &key);
    // The summaries' mark last seen: hours that ended by then are in the summaries and change
    // only with the generation. (It moves back only when the summaries are built anew; the
    // comparisons notice that from the mark their own statement reads.)
    qint64 knownMark() const;
    void noteMark(qint64 mark);
    size_t bytes() const;
    int hits() const;
    int misses() const;  // the entries looked for and read (claimed or not)
    int waits() const;   // the askers that waited for another's read

private:
    struct Private;
    std::unique_ptr<Private> d;
};

// The average total / runs in whole bytes per second, exactly rounded (halves to even).
int RoundAverage(qint64 total, qint64 runs);

} // namespace vq::server
