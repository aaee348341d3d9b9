/*
 * Supplies the entries of the two "Quick compare" selectors, turns a selector index into the value
 * the service is sent, and runs that page's one scalar query. The lists are rebuilt on each call
 * in a fixed order, so an index from one call names the same entry in the next.
 */
#include "QuickCompare.h"

#include "wsVeloqua.h"

namespace vq {

QList<TQuickCompareChoice> QuickCompareAreas()
{
    return {
        {QStringLiteral("everyone"), QStringLiteral("world")},
        {QStringLiteral("your neighbors by zip code"), QStringLiteral("zipcode")},
        {QStringLiteral("your neighbors by state"), QStringLiteral("state")},
        {QStringLiteral("your neighbors by country"), QStringLiteral("country")},
    };
}

QList<TQuickCompareChoice> QuickComparePeriods()
{
    return {
        {QStringLiteral("at anytime"), QStringLiteral("anytime")},
        {QStringLiteral("in the morning"), QStringLiteral("morning")},
        {QStringLiteral("in the afternoon "), QStringLiteral("afternoon")},
        {QStringLiteral("at night"), QStringLiteral("night")},
    };
}

QString QuickCompareValue(const QList<TQuickCompareChoice> &choices, int index)
{
    if (choices.isEmpty())
        return QString();
    // An index outside the list, such as -1 when nothing is selected, falls back to the first
    // entry's value.
    return choices.value(index, choices.constFirst()).value;
}

int GetQuickCompareAverage(Service1Soap &service, TPendingTable &FPendingRequest, int profileId, const QString &area,
                           const QString &period)
{
    FPendingRequest = TPendingTable::None; // the answer is a number, not a table
    return service.GetAvgVeloqua(profileId, area, period);
}

} // namespace vq
