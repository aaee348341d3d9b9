#include "ComparisonQueries.h"

#include "wsVeloqua.h"

namespace vq {

QString CompareServiceError()
{
    return QStringLiteral("Error connecting to server.");
}

QList<TQuickCompareChoice> PeriodCompareKinds()
{
    return {
        {QStringLiteral("Connection types"), QStringLiteral("connectiontypes")},
        {QStringLiteral("Internet service providers"), QStringLiteral("isps")},
    };
}

QList<TQuickCompareChoice> PeriodCompareAreas()
{
    return {
        {QStringLiteral("my zip code"), QStringLiteral("zipcode")},
        {QStringLiteral("my state"), QStringLiteral("state")},
        {QStringLiteral("my country"), QStringLiteral("country")},
        {QStringLiteral("the World"), QStringLiteral("world")},
    };
}

QList<TQuickCompareChoice> PeriodComparePeriods()
{
    return {
        {QStringLiteral("Day"), QStringLiteral("day")},
        {QStringLiteral("Week"), QStringLiteral("week")},
        {QStringLiteral("Month"), QStringLiteral("month")},
    };
}

QList<TQuickCompareChoice> CurrentCompareKinds()
{
    return {
        {QStringLiteral("Other Internet Service Providers"), QStringLiteral("isps")},
        {QStringLiteral("My ISP in different states"), QStringLiteral("states")},
    };
}

QList<TQuickCompareChoice> CurrentCompareAreas()
{
    return {
        {QStringLiteral("in my zipcode"), QStringLiteral("zipcode")},
        {QStringLiteral("in my state"), QStringLiteral("state")},
        {QStringLiteral("in my country"), QStringLiteral("country")},
        {QStringLiteral("in all the World"), QStringLiteral("world")},
    };
}

void RequestPeriodComparison(Service1Soap &service, std::uint8_t &FPendingRequest, int profileId,
                             bool byConnectionType, const QString &period, const QString &area)
{
    FPendingRequest = 4;
    service.GetMyVeloquaByDate(profileId, period);
    FPendingRequest = 3;
    if (byConnectionType)
        service.GetVeloquaByConnDate(profileId, period, area);
    else
        service.GetVeloquaByISPDate(profileId, period, area);
}

void RequestCurrentComparison(Service1Soap &service, std::uint8_t &FPendingRequest, int profileId, bool byIsp,
                              const QString &area)
{
    FPendingRequest = 5;
    if (byIsp)
        service.GetAvgVeloquaByISP(profileId, area);
    else
        service.GetAvgVeloquaByState(profileId, area);
}

} // namespace vq
