#include "FittingTabs.h"

#include <QEvent>
#include <QTabBar>
#include <QScopeGuard>
#include <QTabWidget>

#include <algorithm>

namespace vq {

TFittingTabs::TFittingTabs(QTabWidget *tabs)
    : QObject(tabs)
    , m_tabs(tabs)
{
    for (int i = 0; i < tabs->count(); ++i) {
        m_captions.append(tabs->tabText(i));
        tabs->setTabToolTip(i, tabs->tabText(i));
    }
    tabs->setUsesScrollButtons(false);
    tabs->tabBar()->setElideMode(Qt::ElideNone); // we shorten the captions ourselves
    tabs->installEventFilter(this);
    refit();
}

int TFittingTabs::CaptionCap(const QList<int> &widths, int extra, int width)
{
    int total = 0;
    for (int w : widths)
        total += w + extra;
    if (total <= width || widths.isEmpty())
        return -1;
    // The largest cap whose total fits: captions below it stay whole.
    QList<int> sorted = widths;
    std::sort(sorted.begin(), sorted.end());
    int fixed = 0; // widths of the captions below the cap
    const int n = int(sorted.size());
    for (int i = 0; i < n; ++i) {
        const int rest = n - i;
        const int cap = (width - fixed - n * extra) / rest;
        if (cap <= sorted.at(i))
            return std::max(cap, 0);
        fixed += sorted.at(i);
    }
    return sorted.last();
}

void TFittingTabs::refit()
{
    QTabBar *bar = m_tabs->tabBar();
    if (m_refitting)
        return;
    m_refitting = true;
    const auto done = qScopeGuard([this] { m_refitting = false; });
    // The room around a caption, as the style gives it.
    QList<int> visible;
    for (int i = 0; i < m_captions.size() && i < m_tabs->count(); ++i)
        if (m_tabs->isTabVisible(i))
            visible.append(i);
    int extra = 0;
    if (!visible.isEmpty()) {
        const int first = visible.constFirst();
        m_tabs->setTabText(first, m_captions.at(first));
        extra = bar->tabRect(first).width() - bar->fontMetrics().horizontalAdvance(m_captions.at(first));
    }
    const auto widthsIn = [&](const QFont &font) {
        const QFontMetrics fm(font);
        QList<int> widths;
        for (const int i : visible)
            widths.append(fm.horizontalAdvance(m_captions.at(i)));
        return widths;
    };
    const QFont own = m_tabs->font();
    const qreal size = own.pointSizeF() > 0 ? own.pointSizeF() : own.pixelSize();
    const auto fontOf = [&](qreal s) {
        QFont f = own;
        if (own.pointSizeF() > 0)
            f.setPointSizeF(s);
        else
            f.setPixelSize(int(s));
        return f;
    };
    // The window may not become narrower than the captions need in the smallest font allowed.
    int least = 4;
    for (const int w : widthsIn(fontOf(size * 0.9)))
        least += w + extra;
    if (m_tabs->minimumWidth() != least)
        m_tabs->setMinimumWidth(least);
    // A window placed narrower (its stored or default size) grows to it; without this a window
    // already shown keeps its width and cuts its right-hand side off.
    if (QWidget *top = m_tabs->window(); top != m_tabs && top->isVisible()) {
        const int needed = top->minimumSizeHint().width();
        if (top->width() < needed && !top->isMaximized() && !top->isFullScreen())
            top->resize(needed, top->height());
    }
    if (!m_tabs->isVisible()) {
        // Off screen the tabs carry their whole captions; they are fitted once shown.
        for (int i = 0; i < m_captions.size() && i < m_tabs->count(); ++i)
            m_tabs->setTabText(i, m_captions.at(i));
        return;
    }
    const int room = m_tabs->width() - 4;

    // Whole captions first: in the tab bar's own font, else in one a little smaller (down to
    // nine tenths of it, every caption still reads whole); shortened only where even that does
    // not fit.
    QFont font = own;
    QList<int> widths = widthsIn(font);
    int cap = CaptionCap(widths, extra, room);
    for (qreal smaller = size - 0.25; cap >= 0 && smaller >= size * 0.9 - 1e-9; smaller -= 0.25) {
        const QFont candidate = fontOf(smaller);
        const QList<int> candidateWidths = widthsIn(candidate);
        if (CaptionCap(candidateWidths, extra, room) < 0) {
            font = candidate;
            widths = candidateWidths;
            cap = -1;
        }
    }
    if (bar->font() != font)
        bar->setFont(font);
    const QFontMetrics fm(font);
    if (cap >= 0)
        cap = std::max(cap, fm.horizontalAdvance(QStringLiteral("Mm\u2026"))); // never shorter than a hint
    for (int k = 0; k < visible.size(); ++k) {
        const int i = visible.at(k);
        const QString caption = m_captions.at(i);
        m_tabs->setTabText(i, cap < 0 || widths.at(k) <= cap ? caption : fm.elidedText(caption, Qt::ElideRight, cap));
    }
}

bool TFittingTabs::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_tabs && (event->type() == QEvent::Resize || event->type() == QEvent::Show
                              || event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange))
        refit();
    return QObject::eventFilter(watched, event);
}

} // namespace vq
