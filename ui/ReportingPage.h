#pragma once

#include "ReportPages.h"

#include <QWidget>

namespace vq {

// A page of the main window that answers "Print..." and "Save..." itself: what it offers them
// (a list with its totals, the system information, a chart; nothing by default), and what it
// does when it becomes the page on top.
class TReportingPage : public QWidget
{
    Q_OBJECT
public:
    using QWidget::QWidget;

    // forSave: the saved document may take another title than the printout.
    virtual reports::PageContent ReportContent(bool forSave) const
    {
        Q_UNUSED(forSave);
        return std::monostate();
    }
    virtual void PageActivated() {}

    // The page that a tab of the window shows: the tab itself, or the page it holds.
    static TReportingPage *OfTab(QWidget *tab)
    {
        if (!tab)
            return nullptr;
        if (auto *page = qobject_cast<TReportingPage *>(tab))
            return page;
        return tab->findChild<TReportingPage *>(QString(), Qt::FindDirectChildrenOnly);
    }
};

} // namespace vq
