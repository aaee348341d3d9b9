#include "RunFiguresView.h"

#include "DateTimeText.h"
#include "KeloMeter.h"
#include "RunFigures.h"

#include <QLabel>
#include <QTreeWidget>

namespace vq {

namespace {

enum Column { SiteColumn, BytesColumn, TimeColumn, SpeedColumn };

} // namespace

TRunFiguresView::TRunFiguresView(TRunFigures &figures, const Widgets &widgets, QObject *parent)
    : QObject(parent)
    , m_figures(figures)
    , m_w(widgets)
    , m_unit(UnitFor(0))
{
    connect(&m_figures, &TRunFigures::sitesReset, this, &TRunFiguresView::rebuild);
    connect(&m_figures, &TRunFigures::rowChanged, this, &TRunFiguresView::showRow);
    connect(&m_figures, &TRunFigures::totalsChanged, this, &TRunFiguresView::showTotals);
    connect(&m_figures, &TRunFigures::lastTestChanged, this, &TRunFiguresView::showLastTest);
    rebuild();
}

void TRunFiguresView::rebuild()
{
    m_w.list->clear();
    for (int i = 0; i < m_figures.Count(); ++i) {
        auto *item = new QTreeWidgetItem(m_w.list);
        item->setText(SiteColumn, m_figures.Row(i).site.caption);
        item->setData(SiteColumn, Qt::UserRole, m_figures.Row(i).site.siteId);
        for (int c = BytesColumn; c <= SpeedColumn; ++c)
            item->setTextAlignment(c, Qt::AlignRight | Qt::AlignVCenter);
        showRow(i);
    }
}

void TRunFiguresView::showRow(int row)
{
    QTreeWidgetItem *item = m_w.list->topLevelItem(row);
    if (!item)
        return;
    const TSiteFiguresRow &r = m_figures.Row(row);
    if (!r.measured) {
        for (int c = BytesColumn; c <= SpeedColumn; ++c)
            item->setText(c, QString());
        return;
    }
    const TNumberFormats f;
    item->setText(BytesColumn, f.Bytes(r.bytes));
    item->setText(TimeColumn, f.Seconds(r.milliseconds / 1000.0));
    // While the site downloads, a block in the first millisecond leaves the speed as it was; its
    // final figures say 0 then.
    if (r.milliseconds != 0)
        item->setText(SpeedColumn, f.Speed(r.bytes / m_unit.divisor / (r.milliseconds / 1000.0), m_unit.name));
    else if (r.final)
        item->setText(SpeedColumn, f.Speed(0.0, m_unit.name));
}

void TRunFiguresView::showTotals()
{
    if (!m_figures.HasTotals()) {
        m_w.bytes->clear();
        m_w.time->clear();
        m_w.speed->clear();
        return;
    }
    const TNumberFormats f;
    const std::int64_t bytes = m_figures.TotalBytes();
    const std::int64_t ms = m_figures.TotalMilliseconds();
    // S stays 0 while no time has passed at all.
    const double S = ms != 0 ? bytes / m_unit.divisor / (ms / 1000.0) : 0.0;
    m_w.bytes->setText(f.TotalBytes(bytes));
    m_w.time->setText(f.TotalSeconds(ms / 1000.0));
    m_w.speed->setText(f.Speed(S, m_unit.name));
    m_w.dial->setPercent(DialPosition(S, m_unit));
}

void TRunFiguresView::showLastTest()
{
    const QDateTime finished = m_figures.LastTest();
    m_w.lastTest->setText(finished.isValid() ? DateTimeToStr(finished) : QString());
}

void TRunFiguresView::SetUnit(const TSpeedUnit &unit)
{
    m_unit = unit;
    // Rows measured in no time (or not at all) keep their text.
    for (int i = 0; i < m_figures.Count(); ++i) {
        if (m_figures.Row(i).milliseconds != 0)
            showRow(i);
    }
}

void TRunFiguresView::SetCurrentRow(int row)
{
    if (QTreeWidgetItem *item = m_w.list->topLevelItem(row))
        m_w.list->setCurrentItem(item);
}

void TRunFiguresView::DeselectRow(int row)
{
    if (QTreeWidgetItem *item = m_w.list->topLevelItem(row))
        item->setSelected(false);
}

} // namespace vq
