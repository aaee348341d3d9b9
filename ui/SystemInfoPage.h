#pragma once

#include <QStyledItemDelegate>
#include "ReportingPage.h"

class QAbstractItemModel;
class QListView;

namespace vq {

// Draws the lines of a tabbed list: a line that starts with "//" is a band in the
// inactive-caption colour with the text after the prefix; any other line has its first tab
// expanded to the tab stop, 50 average character widths from the text's left edge, so values
// line up in a second column. Rows are 15 pixels high, text 2 pixels in, centred vertically.
class TTabbedListDelegate : public QStyledItemDelegate
{
    Q_OBJECT
public:
    static constexpr int ItemHeight = 15;
    static constexpr int TabStop = 50;      // in average character widths
    static constexpr int TextIndent = 2;    // pixels
    static const QColor GroupColor;         // the inactive caption's colour

    explicit TTabbedListDelegate(QObject *parent = nullptr);

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;

    // The width of the 52 letters A to Z and a to z divided by 52, rounded.
    static int AverageCharWidth(const QFontMetrics &metrics);
    // Where the text after the first tab starts, from the text's left edge: the first multiple of
    // the tab stop beyond the text before it.
    static int SecondColumn(const QFontMetrics &metrics, const QString &left);
};

// The "System Information" page: the report's lines, read-only.
class TSystemInfoPage : public TReportingPage
{
    Q_OBJECT
public:
    explicit TSystemInfoPage(QWidget *parent = nullptr);

    void setModel(QAbstractItemModel *model);
    QListView *RzTabbedListBox1() const { return m_list; }

    // The report's lines as they stand.
    reports::PageContent ReportContent(bool forSave) const override;

private:
    QListView *m_list = nullptr;
};

} // namespace vq
