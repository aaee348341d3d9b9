#pragma once

#include "ComparePageContext.h"
#include "QuickCompare.h"

#include <QList>
#include <QString>

#include <functional>

namespace vq {

class TCentralService;

// What the comparison pages say when the profile check or a query could not reach the service.
QString CompareServiceError();

// "Get data" of every comparison page: the profile check, then the query with the active
// profile. When the check or the query could not reach the service (or the service refused),
// the user is told CompareServiceError() once; a user who refused to pick a profile has been
// told already. True when the query ran.
bool GetData(const TComparePageContext &context, const std::function<void(TCentralService &central, int profileId)> &query);

// The selectors of the "Period comparisons" page: what each entry shows and sends.
QList<TQuickCompareChoice> PeriodCompareKinds();   // ComboBox1: connection types or ISPs
QList<TQuickCompareChoice> PeriodCompareAreas();   // ComboBox2: "zipcode" ... "world"
QList<TQuickCompareChoice> PeriodComparePeriods(); // ComboBox5: "day", "week", "month"
// The selectors of the "Current comparisons" page.
QList<TQuickCompareChoice> CurrentCompareKinds();  // ComboBox6: other ISPs or my ISP by state
QList<TQuickCompareChoice> CurrentCompareAreas();  // ComboBox7: "zipcode" ... "world"

// The two queries of a period comparison: the user's own speeds (cdsMyVeloqua), then one line
// per connection type or per ISP (cdsVeloqua, read as the comparison asks). Each table reaches
// its dataset, and whoever listens to the service's tableFilled, before the next query goes
// out; a failure of the second leaves what the first filled. Throws the client's exceptions.
void RequestPeriodComparison(TCentralService &central, int profileId, bool byConnectionType, const QString &period,
                             const QString &area);
// The query of a current comparison (cdsCurrent): the average per ISP, or of the user's ISP per
// state.
void RequestCurrentComparison(TCentralService &central, int profileId, bool byIsp, const QString &area);

} // namespace vq
