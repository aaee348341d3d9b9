/*
 * Draws and reports the system information list. TTabbedListDelegate paints each row itself: rows
 * starting with "//" become coloured group bands, and other rows split at their first tab into two
 * columns, the second starting at a tab stop computed from the font. TSystemInfoPage puts a
 * read-only, single-selection QListView with that delegate into a margin-free layout and takes its
 * lines from whatever model setModel hands it. When asked for report content it copies the model's
 * first-column texts into a SystemInformationReport.
 */
#include "SystemInfoPage.h"

#include <QAbstractItemModel>
#include <QListView>
#include <QPainter>
#include <QVBoxLayout>

#include <cmath>

namespace vq {

// Windows' classic inactive caption colour: the band keeps the look the report was laid out for
// on every desktop theme.
const QColor TTabbedListDelegate::GroupColor(191, 205, 219);

TTabbedListDelegate::TTabbedListDelegate(QObject *parent)
    : QStyledItemDelegate(parent)
{
}

int TTabbedListDelegate::AverageCharWidth(const QFontMetrics &metrics)
{
    const int width = metrics.horizontalAdvance(
        QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
    // The total is rounded rather than truncated: an advance of 390 pixels gives 7.5, so 8.
    return int(std::lround(width / 52.0));
}

int TTabbedListDelegate::SecondColumn(const QFontMetrics &metrics, const QString &left)
{
    // Never below 1, so the loop below always advances even if a font reports zero width; with an
    // average width of 6 pixels the stop is 300.
    const int stop = std::max(1, TabStop * AverageCharWidth(metrics));
    const int used = metrics.horizontalAdvance(left);
    int x = stop;
    // The column must lie strictly beyond the left text: a left part exactly 300 pixels wide
    // pushes the second column from 300 to 600.
    while (x <= used)
        x += stop;
    return x;
}

QSize TTabbedListDelegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    Q_UNUSED(index);
    // Every row has the same fixed height, which matches the view's uniform item sizes; the width
    // is whatever the view offers.
    return QSize(option.rect.width(), ItemHeight);
}

void TTabbedListDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    const QString text = index.data(Qt::DisplayRole).toString();
    const QRect row = option.rect;
    const bool selected = option.state & QStyle::State_Selected;
    const QPalette &palette = option.palette;
    // save and restore bracket the font and pen changes, so the painter goes back to the view as
    // it came.
    painter->save();
    painter->setFont(option.font);
    const QFontMetrics metrics(option.font);
    QRect textRect = row.adjusted(TextIndent, 0, 0, 0);
    const int flags = Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine;

    if (text.startsWith(QLatin1String("//"))) {
        // A selected band takes the palette's highlight; otherwise it keeps the fixed group colour
        // with black text, whatever the palette.
        painter->fillRect(row, selected ? palette.color(QPalette::Highlight) : GroupColor);
        painter->setPen(selected ? palette.color(QPalette::HighlightedText) : QColor(Qt::black));
        painter->drawText(textRect, flags, text.mid(2));
    } else {
        painter->fillRect(row, selected ? palette.color(QPalette::Highlight) : palette.color(QPalette::Base));
        painter->setPen(palette.color(selected ? QPalette::HighlightedText : QPalette::Text));
        const qsizetype tab = text.indexOf(u'\t');
        if (tab < 0) {
            painter->drawText(textRect, flags, text);
        } else {
            const QString left = text.left(tab);
            painter->drawText(textRect, flags, left);
            // The second part is drawn in the same rectangle shifted right by the column offset,
            // so it starts at the tab stop measured from the indented text.
            painter->drawText(textRect.adjusted(SecondColumn(metrics, left), 0, 0, 0), flags, text.mid(tab + 1));
        }
    }
    painter->restore();
}

TSystemInfoPage::TSystemInfoPage(QWidget *parent)
    : TReportingPage(parent)
    , m_list(new QListView(this))
{
    // The object name matches the accessor RzTabbedListBox1, by which the list can be found.
    m_list->setObjectName(QStringLiteral("RzTabbedListBox1"));
    m_list->setItemDelegate(new TTabbedListDelegate(m_list));
    // Uniform sizes let the view use one row's size hint for all rows, which the fixed ItemHeight
    // makes exact.
    m_list->setUniformItemSizes(true);
    m_list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    // No horizontal scroll bar, since rows are painted at the view's width and sizeHint reports
    // that width.
    m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_list);
}

void TSystemInfoPage::setModel(QAbstractItemModel *model)
{
    m_list->setModel(model);
}

reports::PageContent TSystemInfoPage::ReportContent(bool forSave) const
{
    // The report is the same whether it is meant for saving or not.
    Q_UNUSED(forSave);
    reports::SystemInformationReport report;
    if (const QAbstractItemModel *model = m_list->model()) {
        // Only column 0 is read, and rows keep their "//" prefix and tabs, so the report carries
        // the group and column markers as the model holds them.
        for (int row = 0; row < model->rowCount(); ++row)
            report.items.append(model->index(row, 0).data(Qt::DisplayRole).toString());
    }
    return report;
}

} // namespace vq
