#pragma once

#include <QObject>
#include <QStringList>

class QTabWidget;

namespace vq {

// Keeps every tab of a tab widget visible without scroll buttons: when the captions do not fit,
// the longest ones are shortened (with "...") to a common width, the short ones stay whole, and
// each tab's tool tip keeps its full caption.
class TFittingTabs : public QObject
{
    Q_OBJECT
public:
    explicit TFittingTabs(QTabWidget *tabs);

    // The widest a caption may be so that all visible tabs fit into width pixels; -1 when every
    // caption fits whole. widths are the captions' own widths, extra the room a tab needs
    // around its caption.
    static int CaptionCap(const QList<int> &widths, int extra, int width);

    void refit();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QTabWidget *m_tabs;
    QStringList m_captions;
};

} // namespace vq
