#pragma once

#include "Prompts.h"
#include "ProviderReport.h"
#include "ReportPrinter.h"

#include <QRectF>

class QPainter;
class QPrinter;

namespace vq::reports {

// The speed by time of day: a bar per hour (its median), the contracted speed as a line and the
// 50 % and 80 % marks dashed, on white, within the target rectangle of any painter.
void DrawProviderChart(QPainter &painter, const ProviderReport &report, const QRectF &target, const QLocale &locale);

// The report on one page of a painter that is already active: title and date, the figures,
// then the chart in the rest of the page.
void LayOutProviderReport(QPainter &painter, const ProviderReport &report, const PrintContext &context);

// "Print...": the print dialog first (nothing is printed on Cancel), then the page. Throws
// vq::Error when the printer fails after the document was started.
bool PrintProviderReport(IPrompts &prompts, QPrinter &printer, const ProviderReport &report,
                         const PrintContext &context = PrintContext());

QString ProviderReportJobTitle(); // "Veloqua - Connection report"

} // namespace vq::reports
