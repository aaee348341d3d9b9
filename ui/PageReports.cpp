// What "Print..." and "Save..." read from the pages' widgets: the lists as they show, and the
// charts drawing themselves.
#include "PageReports.h"

#include "ComparisonChart.h"

#include <QAbstractItemModel>
#include <QChartView>
#include <QHeaderView>
#include <QLabel>
#include <QPainter>
#include <QTreeView>
#include <QTreeWidget>

namespace vq {

reports::ListReport ListReportOf(const QTreeWidget *list, const QString &title,
                                 const QList<std::pair<const QLabel *, const QLabel *>> &totals)
{
    reports::ListReport report;
    report.title = title;
    QList<int> visible;
    for (int c = 0; c < list->columnCount(); ++c) {
        if (list->isColumnHidden(c))
            continue;
        visible.append(c);
        report.columns.append({list->headerItem()->text(c), list->columnWidth(c)});
    }
    for (int i = 0; i < list->topLevelItemCount(); ++i) {
        const QTreeWidgetItem *item = list->topLevelItem(i);
        QStringList cells;
        for (int c : visible)
            cells.append(item->text(c));
        report.rows.append(cells);
    }
    for (const auto &[caption, value] : totals)
        report.totals.append({caption->text(), value->text()});
    return report;
}

reports::ListReport ListReportOf(const QTreeView *list, const QString &title)
{
    reports::ListReport report;
    report.title = title;
    const QAbstractItemModel *model = list->model();
    if (!model)
        return report;
    QList<int> visible;
    for (int c = 0; c < model->columnCount(); ++c) {
        if (list->isColumnHidden(c))
            continue;
        visible.append(c);
        report.columns.append({model->headerData(c, Qt::Horizontal).toString(), list->columnWidth(c)});
    }
    for (int r = 0; r < model->rowCount(); ++r) {
        QStringList cells;
        for (int c : visible)
            cells.append(model->index(r, c).data().toString());
        report.rows.append(cells);
    }
    return report;
}

reports::ChartPage ChartPageOf(const QString &name, QChartView *view, const QMarginsF &margins)
{
    reports::ChartPage page;
    page.name = name;
    page.picture.size = view->size();
    // On paper whatever the screen shows: a dark palette stays on the screen.
    // Laid out for the screen, scaled as a whole onto the page, its texts included.
    page.picture.render = [view](QPainter &painter, const QRectF &target) {
        const TPaperColours paper(qobject_cast<TComparisonChart *>(view->chart()));
        const TFixedTextSizes texts(view->chart(), view->logicalDpiY());
        view->render(&painter, target);
    };
    page.margins = {margins.left(), margins.top(), margins.right(), margins.bottom()};
    return page;
}

} // namespace vq
