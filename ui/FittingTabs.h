#pragma once

#include <QObject>
#include <QStringList>

class QTabWidget;

namespace vq {

// Keeps every tab of a tab widget visible without scroll buttons: when the captions do not fit,
// the tab bar's font becomes a little smaller (at most by a tenth) so that they do; only when
// that is not enough are the longest ones shortened (with "...") to a common width, the short
// ones whole. Each tab's tool tip keeps its full caption. The tab widget is never narrower than
// its captions need in that smaller font, so at any size the window may take they read whole.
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
    bool m_refitting = false;
};

} // namespace vq
