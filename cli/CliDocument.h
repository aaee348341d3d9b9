#pragma once

#include "HeadlessRun.h"
#include "ReportModel.h"

namespace vq {

// The run as the test page shows it, for the list document: title "Standard tests" or
// "Personal tests", the page's columns, one row per site, and the four totals.
reports::ListReport CliListReport(const TCliReport &report, const TNumberFormats &formats);

// Writes the list document of the run to the file, replacing it at once. Throws vq::Error with
// a message that names the file when it cannot be written.
void WriteCliDocument(const QString &fileName, const TCliReport &report, const TNumberFormats &formats);

} // namespace vq
