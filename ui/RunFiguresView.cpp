#include "RunFiguresView.h"

#include "DateTimeText.h"
#include "KeloMeter.h"
#include "RunFigures.h"
#include "SpeedDisplays.h"

#include <QEvent>
#include <QHeaderView>
#include <QIcon>
#include <QLabel>
#include <QStyle>
#include <QTreeWidget>

#include <algorithm>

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
    FitColumns();
    // A skin or a font set later changes the texts' widths.
    m_w.list->installEventFilter(this);
}

void TRunFiguresView::FitColumns()
{
    QTreeWidget *list = m_w.list;
    if (list->columnCount() <= SpeedColumn)
        return;
    QHeaderView *header = list->header();
    header->setStretchLastSection(false);
    header->setSectionResizeMode(SiteColumn, QHeaderView::Stretch);
    const QFontMetrics fm(list->font());
    // Room the item delegate keeps on both sides of a text, and a little air.
    const int margins = 2 * (list->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, list) + 1)
                        + fm.horizontalAdvance(QLatin1Char('0'));
    const auto widest = [&](const QStringList &numbers, const QStringList &suffixes) {
        int w = 0;
        for (const QString &n : numbers)
            for (const QString &s : suffixes)
                w = std::max(w, fm.horizontalAdvance(n + s));
        return w;
    };
    const TNumberFormats f;
    // The digits of a font need not be equally wide: the widest of two figures of each shape.
    const QStringList bytes{f.Bytes(9999999999), f.Bytes(8888888888)};
    const QStringList seconds{f.Seconds(99999.999), f.Seconds(88888.888)};
    QStringList speeds{f.Grouped(99999999.99, 2), f.Grouped(88888888.88, 2)};
    QStringList units;
    for (int m = 0; m < 4; ++m)
        units.append(u' ' + UnitFor(m).name);
    const int figures[] = {0, widest(bytes, {QString()}), widest(seconds, {QString()}), widest(speeds, units)};
    for (int c = BytesColumn; c <= SpeedColumn; ++c) {
        header->setSectionResizeMode(c, QHeaderView::Fixed);
        const int caption = header->sectionSizeHint(c);
        list->setColumnWidth(c, std::max(figures[c] + margins, caption));
    }
}

bool TRunFiguresView::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_w.list && (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange))
        FitColumns();
    return QObject::eventFilter(watched, event);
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
    showMark(item, r);
    if (!r.measured) {
        for (int c = BytesColumn; c <= SpeedColumn; ++c)
            item->setText(c, QString());
        return;
    }
    const TNumberFormats f;
    item->setText(BytesColumn, f.Bytes(r.bytes));
    item->setText(TimeColumn, f.Seconds(r.milliseconds / 1000.0));
    double speed = 0;
    if (r.speed(speed))
        item->setText(SpeedColumn, f.Speed(speed / m_unit.divisor, m_unit.name));
}

void TRunFiguresView::showMark(QTreeWidgetItem *item, const TSiteFiguresRow &r)
{
    // A site that failed is marked; its tool tip says why (its figures count what arrived). A
    // site tested to its end lists its downloads with the steps each took.
    if (r.failed())
        item->setIcon(SiteColumn, m_w.list->style()->standardIcon(QStyle::SP_MessageBoxWarning));
    else if (!item->icon(SiteColumn).isNull())
        item->setIcon(SiteColumn, QIcon());
    QString tip;
    if (r.failed()) {
        const QString status = r.httpStatus > 0 ? QStringLiteral("HTTP status %1").arg(r.httpStatus)
                                                 : QStringLiteral("No HTTP response");
        tip = QStringLiteral("<p>Failed: %1<br/>%2<br/>The figures count what arrived.</p>")
                  .arg(r.failure.toHtmlEscaped(), status);
    }
    if (r.final && !r.files.isEmpty())
        tip += PhasesToolTip(r.files);
    if (item->toolTip(SiteColumn) == tip)
        return; // rows in progress come by often
    for (int c = SiteColumn; c <= SpeedColumn; ++c)
        item->setToolTip(c, tip);
}

QString TRunFiguresView::PhasesToolTip(const QList<TFileResult> &files)
{
    // A table in rich text; a page with many images lists its first kMaxTipFiles downloads, and
    // the site's total counts them all.
    auto ms = [](std::int64_t us) { return us < 0 ? QStringLiteral("&ndash;") : QString::number(double(us) / 1000.0, 'f', 1); };
    auto cells = [&](const TFetchPhases &p) {
        QString out;
        for (const std::int64_t us : p.Steps())
            out += QStringLiteral("<td align=\"right\">%1</td>").arg(ms(us));
        return out;
    };
    auto name = [](const QString &address) {
        QString text = address;
        if (text.size() > 60)
            text = text.left(28) + QChar(0x2026) + text.right(31);
        return text.toHtmlEscaped();
    };
    QString tip = QStringLiteral("<table cellspacing=\"0\" cellpadding=\"2\">"
                                 "<tr><th align=\"left\">File</th><th align=\"left\">Address</th><th>Lookup</th>"
                                 "<th>Connect</th><th>TLS</th><th>First&nbsp;byte</th><th>Transfer</th></tr>");
    for (qsizetype i = 0; i < files.size() && i < kMaxTipFiles; ++i) {
        const TFileResult &f = files.at(i);
        tip += QStringLiteral("<tr><td style=\"white-space:pre\">%1</td><td>%2</td>%3</tr>")
                   .arg(name(f.address), f.remoteAddress.toHtmlEscaped(), cells(f.phases));
    }
    if (files.size() > kMaxTipFiles)
        tip += QStringLiteral("<tr><td colspan=\"7\"><i>and %1 more files</i></td></tr>").arg(files.size() - kMaxTipFiles);
    tip += QStringLiteral("<tr><td><b>Site total</b></td><td></td>%1</tr></table>").arg(cells(SumPhases(files)));
    tip += QStringLiteral("<p>Milliseconds; &ndash;: not measured.</p>");
    return tip;
}

void TRunFiguresView::showTotals()
{
    if (!m_figures.HasTotals()) {
        m_w.bytes->clear();
        m_w.time->clear();
        m_w.speed->clear();
        // A new run starts on the unit's own scale; a needle on a scale stepped up would read
        // wrong on it.
        if (ResetDialScale(m_w.dial, m_unit))
            m_w.dial->setPercent(0);
        return;
    }
    const TNumberFormats f;
    const std::int64_t bytes = m_figures.TotalBytes();
    const std::int64_t ms = m_figures.TotalMilliseconds();
    // S stays 0 while no time has passed at all.
    const double S = m_figures.BytesPerSecond() / m_unit.divisor;
    m_w.bytes->setText(f.TotalBytes(bytes));
    m_w.time->setText(f.TotalSeconds(ms / 1000.0));
    m_w.speed->setText(f.Speed(S, m_unit.name));
    ShowOnDial(m_w.dial, S, m_unit);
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
        double speed = 0;
        const TSiteFiguresRow &r = m_figures.Row(i);
        if (r.measured && r.speed(speed) && (speed != 0 || r.microseconds >= 0))
            showRow(i);
    }
    // The dial goes back to the unit's own scale, and steps up again only as far as the run's
    // speed needs.
    ResetDialScale(m_w.dial, unit);
    if (m_figures.HasTotals())
        ShowOnDial(m_w.dial, m_figures.BytesPerSecond() / m_unit.divisor, m_unit);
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
