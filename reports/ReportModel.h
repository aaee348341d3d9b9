#pragma once

#include <QList>
#include <QString>
#include <QStringList>

namespace vq::reports {

// A column as the list shows it: its caption and its on-screen width in pixels (the printed
// columns keep the share of the width they have on screen).
struct ReportColumn {
    QString caption;
    int width = 0;
};

// One row of a results panel: a caption ("Total time:") and its value.
struct TotalsRow {
    QString caption;
    QString value;
};

// A list as a page shows it. A row holds its caption first, then its sub-items; a row with
// fewer cells than the list has columns shows empty cells.
struct ListReport {
    QString title;
    QList<ReportColumn> columns;
    QList<QStringList> rows;
    // The results panel under a test list (four rows); empty for a list without totals.
    QList<TotalsRow> totals;
};

// The system information: one item per line; an item beginning with the group prefix is a
// group heading, a tab separates a name from its value.
struct SystemInformationReport {
    QStringList items;
};

inline constexpr auto kGroupPrefix = "//";

} // namespace vq::reports
