#pragma once

#include "Error.h"

#include <QDateTime>
#include <QHash>
#include <QString>

class QAbstractSeries;
class QChart;

namespace vq {

class TClientDataSet;
class TCurrentChart;
class TPeriodChart;

// A text that does not convert: a Column1 value that is not a date, or an hour outside 0-23.
class EConvertError : public Error
{
public:
    using Error::Error;
};

// The date-time of a Column1 value: "yyyy?mm?dd" (only the positions count), optionally followed
// by a blank and an hour of the day. Throws EConvertError.
QDateTime ParseColumnDate(const QString &text);

// The title of a chart's value axis for figures divided by unitDivisor: "Veloqua (KB/s)", the
// unit named; "Veloqua" for a divisor of no unit.
QString SpeedAxisTitle(double unitDivisor);

// The first series of the chart, in its order, whose "Tag" property equals id; none otherwise.
QAbstractSeries *FindSeriesByTag(QChart *chart, int id);

// Line widths of the period chart: 1 pixel in the depth look, 3 when flat.
void UpdateChartLineWidths(TPeriodChart &Chart1);

// The user's own speeds (cdsMyVeloqua) into Series1 in the order of time, in the unit of the
// divisor, which the value axis's title names. The chart keeps
// what was built up to a row that does not convert (EConvertError).
void BuildMyConnectionSeries(TPeriodChart &Chart1, TClientDataSet &cdsMyVeloqua, double unitDivisor);

// One line per connection type (byConnectionType) or per ISP from cdsVeloqua, each titled from
// the reference table ("(none)" for an unknown id), its points in the order of time; an ISP line
// carries its id in "Tag". The value axis's title names the unit of the divisor. New
// lines are visible. The chart keeps what was built up to a row that does not convert.
void BuildPeriodChart(TPeriodChart &Chart1, TClientDataSet &cdsVeloqua, const TClientDataSet &cdsConnectionTypes,
                      const TClientDataSet &cdsIsps, bool byConnectionType, double unitDivisor);

// The entries of a check list by text: whether an entry of that text is checked.
using TCheckMarks = QHash<QString, bool>;

// "My connection" (the last standard run's speed) and one bar per row of cdsCurrent, by ISP
// (label: the ISP's name, "(none)" when unknown or empty) or by state (byState; label: the state
// code, a blank when empty). A row whose label is an unchecked entry of the check list is left
// out. Does nothing while cdsCurrent is closed.
void BuildCurrentChart(TCurrentChart &Chart2, TClientDataSet &cdsCurrent, const TClientDataSet &cdsIsps, bool byState,
                       const TCheckMarks &marks, double lastStandardSpeed, double unitDivisor);

} // namespace vq
