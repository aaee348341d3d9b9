#pragma once

#include "ChartImage.h"
#include "ReportModel.h"
#include "ReportPrinter.h"

#include <QDateTime>

#include <variant>

namespace vq::reports {

// The titles of the pages' reports. The ping log keeps a trailing blank in its saved title.
inline constexpr auto kStandardTestsTitle = "Standard tests";
inline constexpr auto kPersonalTestsTitle = "Personal tests";
inline constexpr auto kPingPrintTitle = "Ping information";
inline constexpr auto kPingSaveTitle = "Ping information ";

// A chart page: the chart component's name (the print job's title), the chart, its margins.
struct ChartPage {
    QString name;
    ChartPicture picture;
    PrintMargins margins;
};

// What the active page offers to "Print..." and "Save...": nothing, a list (with totals for the
// test lists), the system information, or a chart.
using PageContent = std::variant<std::monostate, ListReport, SystemInformationReport, ChartPage>;

// "Print...": the print dialog, then the page's content; false when nothing was printed.
bool PrintPageContent(IPrompts &prompts, QPrinter &printer, const PageContent &content,
                      const PrintContext &context = PrintContext());

// "Save...": the document (built first, stamped with `now`) or the chart image through the save
// dialog and the overwrite question; false when nothing was written.
bool SavePageContent(IPrompts &prompts, const PageContent &content, const QDateTime &now = QDateTime::currentDateTime());

} // namespace vq::reports
