#pragma once

#include "ReportPages.h"

#include <QList>
#include <QMarginsF>
#include <QString>

#include <utility>

class QChartView;
class QLabel;
class QTreeView;
class QTreeWidget;

namespace vq {

// A list as it shows on its page: the visible columns with their captions and widths, each
// row's texts, and the caption and value labels of the page's totals.
reports::ListReport ListReportOf(const QTreeWidget *list, const QString &title,
                                 const QList<std::pair<const QLabel *, const QLabel *>> &totals);
// A list view over a model (the ping log): every visible column, every row as the view shows it.
reports::ListReport ListReportOf(const QTreeView *list, const QString &title);
// A chart page: the chart draws itself into the printed or saved picture.
reports::ChartPage ChartPageOf(const QString &name, QChartView *view, const QMarginsF &margins);

} // namespace vq
