/*
 * Turns the rows of client datasets into chart content: the text of Column1 becomes a date-time,
 * iVeloqua is divided by the unit divisor, and the results fill the period chart's lines or the
 * current chart's bars. Each builder first sets the dataset's index fields so rows come grouped
 * and ordered, then gathers points per group, sorts them by time and hands each series its points
 * in one replace. When a row does not convert, the points gathered so far are still handed over
 * and the ranges updated before the exception goes on to the caller. Reference tables are read
 * once per build into id-to-name hashes.
 */
#include "ChartBuilders.h"

#include "ClientDataSet.h"
#include "ComparisonChart.h"

#include "SpeedUnits.h"

#include <QLineSeries>
#include <QList>
#include <QPointF>
#include <QValueAxis>

#include <algorithm>

namespace vq {

namespace {

// Title and label for an id the reference table does not name, and for an ISP label that comes out
// empty.
const QString kNone = QStringLiteral("(none)");

// Converts one fixed-position piece of a date as base 10. An empty or non-numeric piece fails, and
// the message quotes the whole text, not the piece.
int DecimalPart(const QString &part, const QString &whole)
{
    bool ok = false;
    const int value = part.toInt(&ok, 10);
    if (!ok)
        throw EConvertError(QStringLiteral("'%1' is not a valid date").arg(whole));
    return value;
}

// id -> name of a reference table.
QHash<int, QString> Names(const TClientDataSet &table, const QString &idField, const QString &nameField)
{
    QHash<int, QString> out;
    // A table lacking either field gives an empty hash, so every id then falls back to "(none)".
    if (table.FieldIndex(idField) < 0 || table.FieldIndex(nameField) < 0)
        return out;
    for (int row = 0; row < table.RecordCount(); ++row) {
        const int id = table.AsInteger(row, idField);
        if (!out.contains(id)) // the first row of an id counts, as a lookup would find it
            out.insert(id, table.AsString(row, nameField));
    }
    return out;
}

// Line series on a QDateTimeAxis take x as milliseconds since the epoch, held as a double.
double Msecs(const QDateTime &when)
{
    return double(when.toMSecsSinceEpoch());
}

// A line runs through its points in the order of time. The rows come ordered by the text of
// Column1, where an hour without a leading zero sorts wrong ("12" before "8").
void SortByTime(QList<QPointF> &points)
{
    // Stable, so rows of the same time keep their dataset order.
    std::stable_sort(points.begin(), points.end(), [](const QPointF &a, const QPointF &b) { return a.x() < b.x(); });
}

} // namespace

QDateTime ParseColumnDate(const QString &text)
{
    const QString trimmed = text.trimmed();
    // Only the first blank splits: what is left of it is the date, at most ten characters right of
    // it are the hour.
    const qsizetype blank = trimmed.indexOf(u' ');
    const QString dateText = blank < 0 ? trimmed : trimmed.left(blank);
    const QString hourText = blank < 0 ? QString() : trimmed.mid(blank + 1, 10);

    // The year is read at positions 0-3, the month at 5-6 and the day at 8-9; the characters at 4
    // and 7 are never checked. Text shorter than ten characters leaves a piece empty, which
    // throws.
    const int year = DecimalPart(dateText.mid(0, 4), trimmed);
    const int month = DecimalPart(dateText.mid(5, 2), trimmed);
    const int day = DecimalPart(dateText.mid(8, 2), trimmed);
    const QDate date(year, month, day);
    // QDate accepts negative years, so years below 1 are refused here on top of QDate's own checks
    // of month and day.
    if (year < 1 || !date.isValid())
        throw EConvertError(QStringLiteral("'%1' is not a valid date").arg(trimmed));

    int hour = 0;
    if (!hourText.isEmpty()) {
        bool ok = false;
        // Blanks around the hour are dropped, so "08" and " 8" both give 8.
        hour = hourText.trimmed().toInt(&ok, 10);
        if (!ok)
            throw EConvertError(QStringLiteral("'%1' is not a valid integer value").arg(hourText));
        if (hour < 0 || hour > 23)
            throw EConvertError(QStringLiteral("'%1' is not a valid hour of the day").arg(hourText));
    }
    // Minutes are always zero, since a value names only a whole hour.
    return QDateTime(date, QTime(hour, 0));
}

QString SpeedAxisTitle(double unitDivisor)
{
    // Compares the divisor of each unit for multipliers 0-3 exactly; the first equal one names the
    // title. Any other divisor gets the plain title with no unit.
    for (int multiplier = 0; multiplier < 4; ++multiplier) {
        const TSpeedUnit unit = UnitFor(multiplier);
        if (unit.divisor == unitDivisor)
            return QStringLiteral("Veloqua (%1)").arg(unit.name);
    }
    return QStringLiteral("Veloqua");
}

QAbstractSeries *FindSeriesByTag(QChart *chart, int id)
{
    if (!chart)
        return nullptr;
    // Series with no "Tag" property are passed over, so only ISP lines can match.
    for (QAbstractSeries *s : chart->series()) {
        const QVariant tag = s->property("Tag");
        if (tag.isValid() && tag.toInt() == id)
            return s;
    }
    return nullptr;
}

void UpdateChartLineWidths(TPeriodChart &Chart1)
{
    // In the depth look the line width is also the width of the ribbons' outline, so a thin pen
    // keeps them fine; the flat look draws the lines themselves, thicker.
    const int width = Chart1.View3D() ? 1 : 3;
    for (QLineSeries *line : Chart1.LineSeries()) {
        QPen pen = line->pen();
        pen.setWidth(width);
        line->setPen(pen);
    }
    Chart1.Redraw();
}

void BuildMyConnectionSeries(TPeriodChart &Chart1, TClientDataSet &cdsMyVeloqua, double unitDivisor)
{
    // The old points go first, so a failure on the first row leaves the series empty rather than
    // stale.
    Chart1.Series1->clear();
    // Ordering by the text of Column1 is not the order of time, hence SortByTime inside flush.
    cdsMyVeloqua.SetIndexFieldNames(QStringLiteral("Column1"));
    QList<QPointF> points;
    points.reserve(cdsMyVeloqua.RecordCount());
    // The points go in at once (a series redraws on every single append); on a row that does not
    // convert, those before it stay.
    Chart1.AxisY->setTitleText(SpeedAxisTitle(unitDivisor));
    // Sorts, replaces every point of Series1 at once and recomputes both axes' ranges.
    const auto flush = [&] {
        SortByTime(points);
        Chart1.Series1->replace(points);
        Chart1.UpdateRanges();
    };
    try {
        for (int row = 0; row < cdsMyVeloqua.RecordCount(); ++row) {
            const QDateTime x = ParseColumnDate(cdsMyVeloqua.AsString(row, QStringLiteral("Column1")));
            points.append(QPointF(Msecs(x), cdsMyVeloqua.AsFloat(row, QStringLiteral("iVeloqua")) / unitDivisor));
        }
    } catch (...) {
        flush();
        throw;
    }
    flush();
}

void BuildPeriodChart(TPeriodChart &Chart1, TClientDataSet &cdsVeloqua, const TClientDataSet &cdsConnectionTypes,
                      const TClientDataSet &cdsIsps, bool byConnectionType, double unitDivisor)
{
    // Series1, the user's own line, survives; every line of a previous build is removed and
    // deleted.
    Chart1.RemoveAllButFirst();
    const QString idField = byConnectionType ? QStringLiteral("iConnectionTypeId") : QStringLiteral("iISPId");
    const QHash<int, QString> names = byConnectionType
                                          ? Names(cdsConnectionTypes, QStringLiteral("iConnectionTypeId"),
                                                  QStringLiteral("vcConnectionType"))
                                          : Names(cdsIsps, QStringLiteral("iISPId"), QStringLiteral("vcISPName"));
    const QList<QColor> &palette = SeriesPalette();

    int currentId = -1;
    QLineSeries *current = nullptr;
    QList<QPointF> points;
    Chart1.AxisY->setTitleText(SpeedAxisTitle(unitDivisor));
    const auto flush = [&] {
        SortByTime(points);
        if (current)
            current->replace(points);
        points.clear();
    };
    const auto finish = [&] {
        flush();
        Chart1.UpdateRanges();
        UpdateChartLineWidths(Chart1);
    };

    try {
        if (cdsVeloqua.Active())
            cdsVeloqua.SetIndexFieldNames(idField + QStringLiteral(";Column1"));
        for (int row = 0; row < cdsVeloqua.RecordCount(); ++row) {
            const int id = cdsVeloqua.AsInteger(row, idField);
            // A change of id closes the run: its points go into its line and a new line begins.
            // The null check also starts the first line on row 0.
            if (!current || id != currentId) {
                flush();
                currentId = id;
                // The palette's last colour is never taken.
                const int n = int(Chart1.series().size());
                // n counts Series1 too, so the first built line takes colour 1. With the 16
                // colours of SeriesPalette the modulus is 15: n = 15 wraps to colour 0, and colour
                // 15 is never reached.
                const QColor color = palette.at(n % (palette.size() - 1));
                const QString title = names.contains(id) ? names.value(id) : kNone;
                current = Chart1.AddLineSeries(title, color);
                // Only ISP lines are tagged, so FindSeriesByTag can find an ISP's line by its id.
                if (!byConnectionType)
                    current->setProperty("Tag", id);
            }
            const QDateTime x = ParseColumnDate(cdsVeloqua.AsString(row, QStringLiteral("Column1")));
            points.append(QPointF(Msecs(x), cdsVeloqua.AsFloat(row, QStringLiteral("iVeloqua")) / unitDivisor));
        }
    } catch (...) {
        finish();
        throw;
    }
    finish();
}

void BuildCurrentChart(TCurrentChart &Chart2, TClientDataSet &cdsCurrent, const TClientDataSet &cdsIsps, bool byState,
                       const TCheckMarks &marks, double lastStandardSpeed, double unitDivisor)
{
    // A closed dataset leaves the chart and its axis title as they were.
    if (!cdsCurrent.Active())
        return;
    Chart2.AxisValue->setTitleText(SpeedAxisTitle(unitDivisor));
    QList<TBar> bars;
    // Always the first bar; its invalid colour lets SetBars give it palette colour 0, the same as
    // Series1.
    bars.append({QStringLiteral("My connection"), lastStandardSpeed / unitDivisor, QColor()});

    QHash<int, QString> names;
    if (byState) {
        cdsCurrent.SetIndexFieldNames(QStringLiteral("vcState"));
    } else {
        cdsCurrent.SetIndexFieldNames(QStringLiteral("iISPId"));
        names = Names(cdsIsps, QStringLiteral("iISPId"), QStringLiteral("vcISPName"));
    }
    bars.reserve(cdsCurrent.RecordCount() + 1);
    for (int row = 0; row < cdsCurrent.RecordCount(); ++row) {
        QString label;
        if (byState) {
            label = cdsCurrent.AsString(row, QStringLiteral("vcState"));
            // An empty state code becomes a blank, not the empty text, so the check list can match
            // it as a key.
            if (label.isEmpty())
                label = QStringLiteral(" ");
        } else {
            // An id the hash lacks yields an empty text, which then becomes "(none)".
            label = names.value(cdsCurrent.AsInteger(row, QStringLiteral("iISPId")));
            if (label.isEmpty())
                label = kNone;
        }
        // A label that is not in the check list is kept; only an entry that is present and
        // unchecked drops the row.
        const auto mark = marks.constFind(label);
        if (mark != marks.cend() && !mark.value())
            continue;
        bars.append({label, cdsCurrent.AsFloat(row, QStringLiteral("iVeloqua")) / unitDivisor, QColor()});
    }
    Chart2.Series2->SetBars(std::move(bars));
}

} // namespace vq
