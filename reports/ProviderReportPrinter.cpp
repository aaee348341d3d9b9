/*
 * Draws the provider report with QPainter: the title and date, the figures from
 * ProviderReportLines in a caption column and a value column, and the hourly bar chart below them.
 * Positions are fractions of the device's size or multiples of the current font's metrics, so the
 * layout follows the device it is drawn on. PrintProviderReport runs the print dialog, opens the
 * painter on the printer and ends it on every path.
 */
#include "ProviderReportPrinter.h"

#include "Error.h"

#include <QFontMetrics>
#include <QPainter>
#include <QPainterPath>
#include <QPrinter>

namespace vq::reports {

namespace {

const QColor kBar(0x1c, 0x5d, 0x79);
const QColor kLow(0xe6, 0x9f, 0x00);
const QColor kPoor(0xc0, 0x39, 0x2b);

// Takes y as the top of the text and moves down by the ascent to the baseline drawText wants.
void TextAt(QPainter &painter, double x, double y, const QString &text)
{
    painter.drawText(QPointF(x, y + painter.fontMetrics().ascent()), text);
}

} // namespace

QString ProviderReportJobTitle()
{
    return QStringLiteral("Veloqua - ") + QString::fromLatin1(kProviderReportTitle);
}

// Fills the target white and draws axes with three labelled ticks (zero, half and the top from
// ProviderChartTop), one bar per hour and, with a known contract, lines at 100, 80 and 50 % of it
// named at the right. The painter state is saved and restored so the caller's pen is left as it
// was.
void DrawProviderChart(QPainter &painter, const ProviderReport &report, const QRectF &target, const QLocale &locale)
{
    painter.save();
    painter.fillRect(target, Qt::white);
    const QFontMetricsF fm(painter.fontMetrics()); // of the device: a printer's pixels are small
    const double tick = fm.averageCharWidth() / 2;
    const bool mega = ProviderUsesMegabits(report);
    const double top = ProviderChartTop(report);
    const QString topText = ProviderSpeedText(top, mega, locale);
    // The left margin makes room for the top label and the tick; the bottom leaves 1.6 lines for
    // the hour labels.
    const double left = target.left() + fm.horizontalAdvance(topText) + 3 * tick;
    const double bottom = target.bottom() - 1.6 * fm.height();
    const double upper = target.top() + 0.5 * fm.height();
    // The names of the contract's lines stand right of the plot, where no bar reaches them.
    const double names = report.contractedBitsPerSecond > 0 ? fm.horizontalAdvance(QStringLiteral("contract")) + 2 * tick : 0;
    const QRectF plot(QPointF(left, upper), QPointF(target.right() - fm.averageCharWidth() - names, bottom));
    // Maps a speed to y, capped at the top of the plot; half of top lands halfway up.
    auto yOf = [&](double bits) { return plot.bottom() - plot.height() * std::min(1.0, bits / top); };

    // Width 0 is Qt's cosmetic pen, one device pixel wide on any device.
    painter.setPen(QPen(Qt::black, 0));
    painter.drawLine(plot.bottomLeft(), plot.bottomRight());
    painter.drawLine(plot.bottomLeft(), plot.topLeft());
    for (const double f : {0.0, 0.5, 1.0}) {
        const QString label = ProviderSpeedText(top * f, mega, locale);
        const double y = yOf(top * f);
        painter.drawLine(QPointF(plot.left() - tick, y), QPointF(plot.left(), y));
        TextAt(painter, plot.left() - 2 * tick - fm.horizontalAdvance(label), y - fm.height() / 2, label);
    }

    const double slot = plot.width() / 24.0;
    for (int h = 0; h < 24; ++h) {
        const ProviderHour hour = report.hours.value(h);
        const double x = plot.left() + h * slot;
        // Every third hour is labelled (00:00, 03:00 up to 21:00), centred in its slot.
        if (h % 3 == 0) {
            const QString label = QStringLiteral("%1:00").arg(h, 2, 10, QLatin1Char('0'));
            TextAt(painter, x + slot / 2 - fm.horizontalAdvance(label) / 2, plot.bottom() + 0.3 * fm.height(), label);
        }
        if (hour.runs == 0)
            continue;
        QColor colour = kBar;
        if (report.contractedBitsPerSecond > 0 && hour.medianBitsPerSecond < 0.5 * report.contractedBitsPerSecond)
            colour = kPoor;
        else if (report.contractedBitsPerSecond > 0 && hour.medianBitsPerSecond < 0.8 * report.contractedBitsPerSecond)
            colour = kLow;
        // The bar spans the middle 70 % of its slot, leaving a gap between neighbours.
        painter.fillRect(QRectF(QPointF(x + slot * 0.15, yOf(hour.medianBitsPerSecond)), QPointF(x + slot * 0.85, plot.bottom())),
                         colour);
    }

    if (report.contractedBitsPerSecond > 0) {
        const struct {
            double share;
            Qt::PenStyle style;
            const char *label;
        } marks[] = {{1.0, Qt::SolidLine, "contract"}, {0.8, Qt::DashLine, "80 %"}, {0.5, Qt::DashLine, "50 %"}};
        for (const auto &mark : marks) {
            const double y = yOf(report.contractedBitsPerSecond * mark.share);
            painter.setPen(QPen(QColor(0x55, 0x5d, 0x6d), 0, mark.style));
            painter.drawLine(QPointF(plot.left(), y), QPointF(plot.right(), y));
            const QString label = QString::fromLatin1(mark.label);
            TextAt(painter, plot.right() + 2 * tick, y - fm.height() / 2, label);
        }
    }
    painter.restore();
}

void LayOutProviderReport(QPainter &painter, const ProviderReport &report, const PrintContext &context)
{
    const double w = painter.device()->width();
    const double h = painter.device()->height();
    painter.setPen(QPen(Qt::black, 1));
    painter.setFont(context.fonts.title);
    const QString title = QString::fromLatin1(kProviderReportTitle);
    const double headerTop = 0.05 * h;
    TextAt(painter, (w - painter.fontMetrics().horizontalAdvance(title)) / 2, headerTop, title);
    painter.setFont(context.fonts.body);
    const QString date = QStringLiteral("Date: ") + context.locale.toString(context.today, QLocale::ShortFormat);
    TextAt(painter, 0.95 * w - painter.fontMetrics().horizontalAdvance(date),
           headerTop + QFontMetrics(context.fonts.title).height(), date);

    const QList<TotalsRow> lines = ProviderReportLines(report, context.locale);
    // Measured with the body font set just above.
    const double line = 1.3 * painter.fontMetrics().height();
    double captionWidth = 0;
    painter.setFont(context.fonts.caption);
    for (const TotalsRow &row : lines)
        captionWidth = std::max<double>(captionWidth, painter.fontMetrics().horizontalAdvance(row.caption));
    double y = 0.1 * h + 2 * line;
    for (const TotalsRow &row : lines) {
        painter.setFont(context.fonts.caption);
        TextAt(painter, 0.1 * w, y, row.caption);
        painter.setFont(context.fonts.body);
        TextAt(painter, 0.1 * w + captionWidth + painter.fontMetrics().averageCharWidth() * 2, y, row.value);
        y += line;
    }
    y += line;
    painter.setFont(context.fonts.caption);
    TextAt(painter, 0.1 * w, y, QStringLiteral("Speed by time of day (median of each hour)"));
    y += 1.5 * line;
    painter.setFont(context.fonts.body);
    const double chartBottom = std::max(y + 10 * line, 0.9 * h);
    DrawProviderChart(painter, report, QRectF(QPointF(0.1 * w, y), QPointF(0.9 * w, chartBottom)), context.locale);
}

// False when the dialog is cancelled. An exception from the layout ends the painter before it
// propagates, and a failed end or a printer in the error state raises vq::Error.
bool PrintProviderReport(IPrompts &prompts, QPrinter &printer, const ProviderReport &report, const PrintContext &context)
{
    if (!prompts.printDialog(printer))
        return false;
    const QString jobTitle = ProviderReportJobTitle();
    printer.setDocName(jobTitle);
    QPainter painter;
    if (!painter.begin(&printer))
        throw Error(QStringLiteral("The printer could not start the document \"%1\".").arg(jobTitle));
    try {
        LayOutProviderReport(painter, report, context);
    } catch (...) {
        painter.end();
        throw;
    }
    if (!painter.end() || printer.printerState() == QPrinter::Error)
        throw Error(QStringLiteral("The printer could not finish the document \"%1\".").arg(jobTitle));
    return true;
}

} // namespace vq::reports
