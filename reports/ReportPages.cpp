/*
 * Dispatches the active page's content to the print or save routine for its type. Lists and system
 * information go to their print layouts, or to an HTML document written through SaveDocument.
 * Charts go to PrintChart or SaveChartImage.
 */
#include "ReportPages.h"

#include "ReportFiles.h"
#include "XhtmlDocument.h"

namespace vq::reports {

bool PrintPageContent(IPrompts &prompts, QPrinter &printer, const PageContent &content, const PrintContext &context)
{
    if (const auto *list = std::get_if<ListReport>(&content))
        return PrintList(prompts, printer, *list, context);
    if (const auto *info = std::get_if<SystemInformationReport>(&content))
        return PrintSystemInformation(prompts, printer, *info, context);
    if (const auto *chart = std::get_if<ChartPage>(&content))
        return PrintChart(prompts, printer, chart->name, chart->picture, chart->margins);
    // An empty page (monostate) prints nothing and reports false.
    return false;
}

bool SavePageContent(IPrompts &prompts, const PageContent &content, const QDateTime &now)
{
    // The stamp is built before the type is known, so it is computed for charts as well, which do
    // not use it.
    const QString stamp = DocumentStamp(now);
    if (const auto *list = std::get_if<ListReport>(&content))
        return SaveDocument(prompts, ListDocument(*list, stamp));
    if (const auto *info = std::get_if<SystemInformationReport>(&content))
        return SaveDocument(prompts, SystemInformationDocument(*info, stamp));
    if (const auto *chart = std::get_if<ChartPage>(&content))
        return SaveChartImage(prompts, chart->picture);
    return false;
}

} // namespace vq::reports
