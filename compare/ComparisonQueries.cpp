/*
 * Runs the comparison page's server queries and supplies the fixed choices its pickers offer.
 * GetData checks the profile, then finds the central service and the session, and only then runs
 * the given query with the session's profile id. SOAP HTTP and remotable exceptions become one
 * error prompt and a false result. Each choice list pairs a text to show with a short code. The
 * Request functions start table fetches on the central service and pick the service call from
 * their flags.
 */
#include "ComparisonQueries.h"

#include "CentralService.h"
#include "Prompts.h"
#include "Session.h"
#include "wsVeloqua.h"

namespace vq {

QString CompareServiceError()
{
    return QStringLiteral("Error connecting to server.");
}

bool GetData(const TComparePageContext &context, const std::function<void(TCentralService &central, int profileId)> &query)
{
    IPrompts &prompts = *context.prompts;
    try {
        // Without a checkProfile callback the profile counts as fitting. Failed shows the common
        // error, while Refused returns false silently.
        switch (context.checkProfile ? context.checkProfile() : TProfileCheck::Fits) {
        case TProfileCheck::Fits:
            break;
        case TProfileCheck::Failed:
            prompts.error(CompareServiceError());
            return false;
        case TProfileCheck::Refused:
            return false;
        }
        // A missing central callback, a null service from it, or a missing session all end with
        // the same error and no query.
        TCentralService *central = context.central ? context.central() : nullptr;
        if (!central || !context.session) {
            prompts.error(CompareServiceError());
            return false;
        }
        // Exceptions from the query land in the catches below, and any other exception type passes
        // through to the caller.
        query(*central, context.session->FProfileId);
        return true;
    } catch (const ESOAPHTTPException &) {
        prompts.error(CompareServiceError());
    } catch (const ERemotableException &) {
        prompts.error(CompareServiceError());
    }
    // Reached only after one of the two caught exceptions, each of which has already shown the
    // error.
    return false;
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

void RequestPeriodComparison(TCentralService &central, int profileId, bool byConnectionType, const QString &period,
                             const QString &area)
{
    // Both tables are fetched with the same choice, so their flags stay consistent.
    const TTableChoice choice{byConnectionType, true};
    central.FetchTable(
        TPendingTable::MyVeloqua, [&](Service1Soap &s) { s.GetMyVeloquaByDate(profileId, period); }, choice);
    central.FetchTable(
        TPendingTable::Veloqua,
        [&](Service1Soap &s) {
            // byConnectionType chooses the connection-type query over the ISP one, and both get
            // the same period and area.
            if (byConnectionType)
                s.GetVeloquaByConnDate(profileId, period, area);
            else
                s.GetVeloquaByISPDate(profileId, period, area);
        },
        choice);
}

void RequestCurrentComparison(TCentralService &central, int profileId, bool byIsp, const QString &area)
{
    central.FetchTable(
        TPendingTable::Current,
        [&](Service1Soap &s) {
            // byIsp chooses averages by ISP over averages by state. It also becomes the second
            // field of the table choice.
            if (byIsp)
                s.GetAvgVeloquaByISP(profileId, area);
            else
                s.GetAvgVeloquaByState(profileId, area);
        },
        TTableChoice{true, byIsp});
}

} // namespace vq
