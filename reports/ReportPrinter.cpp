/*
 * Prints list reports, system information and charts on a QPrinter. Each Print function first
 * shows the print dialog. RunJob then opens a painter on the printer, passes the layout a newPage
 * callback, and ends the painter even when the layout throws. The layouts draw through PageWriter,
 * which sets up the painter, derives PageGeometry from the device size and the body text height,
 * draws each page header and counts pages. All positions are fractions of the device's width and
 * height in device pixels, so the same layout fits any resolution.
 */
#include "ReportPrinter.h"

#include "Error.h"

#include <QColor>
#include <QFontMetrics>
#include <QPainter>
#include <QPrinter>

#include <algorithm>
#include <cmath>
#include <numeric>

namespace vq::reports {

namespace {

// Writes text with its top-left corner at (x, y).
void TextAt(QPainter &painter, int x, int y, const QString &text)
{
    // drawText places text by its baseline; adding the ascent puts the top of the text at y
    // instead.
    painter.drawText(QPoint(x, y + painter.fontMetrics().ascent()), text);
}

// Writes text at (x, y), clipped to the rectangle from (left, top) to (right, bottom).
void TextClipped(QPainter &painter, int left, int top, int right, int bottom, int x, int y, const QString &text)
{
    // An empty or inverted box draws nothing.
    if (right <= left || bottom <= top)
        return;
    painter.save();
    // QRect built from two points includes both corners, so subtracting one makes the clip end
    // just before right and bottom. Example: left 10 and right 20 give a clip 10 pixels wide.
    painter.setClipRect(QRect(QPoint(left, top), QPoint(right - 1, bottom - 1)));
    TextAt(painter, x, y, text);
    painter.restore();
}

QColor GroupBandColour()
{
    // The low byte is red, the next byte green and the third blue, matching the 0x00BBGGRR layout
    // of the constant.
    return QColor(int(kGroupBandColour & 0xFF), int((kGroupBandColour >> 8) & 0xFF), int((kGroupBandColour >> 16) & 0xFF));
}

// The page counter and the parts every page header shares.
class PageWriter
{
public:
    PageWriter(QPainter &painter, const PrintContext &context)
        : p(painter)
        , c(context)
    {
        // The body font must be set before the geometry is computed, because the line height is
        // taken from the current font's metrics.
        p.setFont(c.fonts.body);
        p.setPen(QPen(Qt::black, 1));
        p.setBrush(Qt::white);
        g = ComputePageGeometry(p.device()->width(), p.device()->height(), p.fontMetrics().height());
    }

    // Title and date line at the top of the page.
    void header(const QString &title)
    {
        p.setFont(c.fonts.title);
        const int titleWidth = p.fontMetrics().horizontalAdvance(title);
        // The title is centred within the usable width. Example: page 1000, usable 900, title 300
        // wide gives x = 50 + 300 = 350.
        TextAt(p, Nearest(0.05 * g.pageWidth + (g.usable - titleWidth) / 2), g.headerTop, title);
        p.setFont(c.fonts.body);
        const QString date = QStringLiteral("Date: ") + c.locale.toString(c.today, QLocale::ShortFormat)
                             + QStringLiteral(" Page: ") + QString::number(page);
        // The date line is right-aligned on the 95 % edge.
        TextAt(p, Nearest(0.95 * g.pageWidth - p.fontMetrics().horizontalAdvance(date)), g.headerTop, date);
    }

    void nextPage()
    {
        // Without a callback, a report longer than one page fails here instead of overdrawing the
        // page.
        if (!c.newPage)
            throw Error(QStringLiteral("The report does not fit on one page and the device has no further pages."));
        c.newPage();
        // The counter rises only after the new page started, so the next header shows the new
        // number.
        ++page;
    }

    int lineTop(int n) const { return g.y0 + n * g.lineHeight; }

    QPainter &p;
    const PrintContext &c;
    PageGeometry g;
    int page = 1;
};

} // namespace

int Nearest(double x)
{
    // Example: 2.5 gives 2, and 3.5 gives 4.
    return int(std::nearbyint(x)); // the default rounding mode rounds half to even
}

// Example: a page of 1000 x 1400 with text 20 high gives x0 50, xR 950, usable 900, gap 10, y0
// 140, headerTop 70, line height 22, and Nearest(1190 / 22) = 54 lines.
PageGeometry ComputePageGeometry(int pageWidth, int pageHeight, int textHeight)
{
    PageGeometry g;
    g.pageWidth = pageWidth;
    g.pageHeight = pageHeight;
    g.x0 = Nearest(0.05 * pageWidth);
    g.xR = Nearest(0.95 * pageWidth);
    g.usable = Nearest(0.9 * pageWidth);
    g.gap = Nearest(0.01 * pageWidth);
    g.y0 = Nearest(0.1 * pageHeight);
    g.headerTop = Nearest(0.05 * pageHeight);
    // The minimum of one keeps the division on the next line from dividing by zero when the text
    // height is zero.
    g.lineHeight = std::max(1, Nearest(1.1 * textHeight));
    g.linesPerPage = Nearest(double(Nearest(0.85 * pageHeight)) / g.lineHeight);
    return g;
}

QList<int> ColumnEdges(const QList<int> &widest, const PageGeometry &g)
{
    // The first edge is always x0; with no columns the list holds only that edge.
    QList<int> edges{g.x0};
    if (widest.isEmpty())
        return edges;
    QList<int> widths;
    for (int w : widest)
        widths.append(std::max(w, 0) + g.gap);
    const int rest = std::accumulate(widths.begin() + 1, widths.end(), 0);
    // The first column keeps its own width, or a quarter of the usable width when that is smaller.
    const int least = std::min(widths.first(), g.usable / 4);
    if (g.usable - rest >= least) {
        // Example: usable 900 with widths 200, 150, 150 (gap included) leaves 900 - 300 = 600 for
        // the first column. The edges are 50, 650, 800, 950.
        widths.first() = g.usable - rest; // the room left over, or what the others leave of it
    } else {
        // Example: widths 400, 500, 400 with usable 900 give least = 225. The others share 675 in
        // proportion to their widths: 375 and 300. The edges are 50, 275, 650, 950.
        widths.first() = least;
        for (qsizetype i = 1; i < widths.size(); ++i)
            widths[i] = Nearest(double(widths.at(i)) / rest * (g.usable - least));
    }
    // The last width is never added; the final edge is pinned to xR, so rounding cannot push it
    // past the right edge.
    for (qsizetype i = 0; i + 1 < widths.size(); ++i)
        edges.append(edges.last() + widths.at(i));
    edges.append(g.xR);
    return edges;
}

int TotalsGap(const QPaintDevice &device)
{
    // Example: at 600 dpi, 62.5 rounds to 62. The result never drops below 10.
    return std::max(10, Nearest(10.0 * device.logicalDpiX() / 96.0));
}

PrintFonts PrintFonts::Standard()
{
    PrintFonts f;
    f.body = QFont(QStringLiteral("Arial"), 10);
    f.title = QFont(QStringLiteral("Arial"), 16, QFont::Bold);
    f.caption = QFont(QStringLiteral("Arial"), 10, QFont::Bold);
    return f;
}

void LayOutList(QPainter &painter, const ListReport &report, const PrintContext &context)
{
    PageWriter w(painter, context);
    const PageGeometry &g = w.g;
    // Each column as wide as its widest text on this device: its caption or a cell.
    QList<int> widest;
    // Measured on the painter's device, so the widths are in printer pixels, not screen pixels.
    const QFontMetrics captionMetrics(context.fonts.caption, painter.device());
    const QFontMetrics bodyMetrics(context.fonts.body, painter.device());
    for (const ReportColumn &column : report.columns)
        widest.append(captionMetrics.horizontalAdvance(column.caption));
    for (const QStringList &row : report.rows)
        for (qsizetype j = 0; j < widest.size() && j < row.size(); ++j)
            widest[j] = std::max(widest[j], bodyMetrics.horizontalAdvance(row.at(j)));
    const QList<int> x = ColumnEdges(widest, g);
    const int h = g.lineHeight;
    const int L = g.linesPerPage;

    auto pageHeader = [&] {
        w.header(report.title);
        painter.setFont(context.fonts.caption);
        for (qsizetype i = 0; i + 1 < x.size(); ++i) {
            const QString &caption = report.columns.at(i).caption;
            const int width = painter.fontMetrics().horizontalAdvance(caption);
            // Each caption is centred in its column between the edge and the gap, in the line
            // above the rule, lifted 10 pixels.
            TextClipped(painter, x[i], g.y0 - h - 10, x[i + 1] - g.gap, g.y0 - 10,
                        x[i] + (x[i + 1] - x[i] - g.gap - width) / 2, g.y0 - h - 10, caption);
        }
        painter.drawLine(g.x0, g.y0, g.xR, g.y0);
        painter.setFont(context.fonts.body);
    };

    int n = 0;
    for (const QStringList &row : report.rows) {
        // n is the next line on the page, from 1 to L. Once it passes L, the page already holds L
        // rows and the next row starts a new page.
        if (n == 0 || n > L) {
            if (n > L)
                w.nextPage();
            n = 1;
            pageHeader();
        }
        for (qsizetype j = 0; j + 1 < x.size(); ++j)
            TextClipped(painter, x[j], w.lineTop(n), x[j + 1] - g.gap, w.lineTop(n + 1), x[j], w.lineTop(n), row.value(j));
        ++n;
    }

    if (report.totals.isEmpty())
        return;
    // The totals need a blank line plus four rows, so they stay on the page only while n ≤ L - 4.
    // The extra ++n leaves that blank line, with a rule 10 pixels above the first totals line.
    if (n != 0 && n <= L - 4) {
        ++n;
        painter.drawLine(g.x0, w.lineTop(n) - 10, g.xR, w.lineTop(n) - 10);
    } else {
        // With no rows at all (n == 0), the totals go on the first page under a fresh header, with
        // no page break.
        if (n > L - 4)
            w.nextPage();
        n = 1;
        pageHeader();
    }
    const int gap = TotalsGap(*painter.device());
    for (const TotalsRow &row : report.totals) {
        TextAt(painter, g.x0, w.lineTop(n), row.caption);
        // The caption is measured in the body font that is current here, so every value follows
        // its caption by the same gap.
        TextAt(painter, g.x0 + painter.fontMetrics().horizontalAdvance(row.caption) + gap, w.lineTop(n), row.value);
        ++n;
    }
}

void LayOutSystemInformation(QPainter &painter, const SystemInformationReport &report, const PrintContext &context)
{
    PageWriter w(painter, context);
    const PageGeometry &g = w.g;
    // Names run in the left half and values start at the middle of the page.
    const int middle = Nearest(0.5 * g.pageWidth);
    const QString prefix = QString::fromLatin1(kGroupPrefix);
    const QString title = QStringLiteral("System information");

    int n = 0;
    for (const QString &item : report.items) {
        if (n == 0 || n > g.linesPerPage) {
            if (n > g.linesPerPage)
                w.nextPage();
            n = 1;
            w.header(title);
        }
        const int top = w.lineTop(n);
        const int bottom = w.lineTop(n + 1);
        if (item.startsWith(prefix)) {
            const QColor band = GroupBandColour();
            // Pen and brush share the band colour, so the band has no black outline. The inclusive
            // corners make it cover exactly x0 to xR and top to bottom.
            painter.setPen(band);
            painter.setBrush(band);
            painter.drawRect(QRect(QPoint(g.x0, top), QPoint(g.xR - 1, bottom - 1)));
            QFont heading = context.fonts.body;
            heading.setBold(true);
            heading.setItalic(true);
            painter.setFont(heading);
            painter.setPen(Qt::black);
            TextAt(painter, Nearest(0.1 * g.pageWidth), top, item.mid(prefix.size()));
            // The brush, pen and font go back to what PageWriter set, so later lines draw as
            // before.
            painter.setBrush(Qt::white);
            painter.setPen(QPen(Qt::black, 1));
            painter.setFont(context.fonts.body);
        } else if (const qsizetype tab = item.indexOf(u'\t'); tab >= 0) {
            TextClipped(painter, g.x0, top, middle - g.gap, bottom, g.x0, top, item.left(tab));
            TextClipped(painter, middle, top, g.xR - g.gap, bottom, middle, top, item.mid(tab + 1));
        } else {
            TextClipped(painter, g.x0, top, g.xR, bottom, g.x0, top, item);
        }
        ++n;
    }
}

void DrawChart(QPainter &painter, const ChartPicture &chart, const QRectF &target)
{
    // A render function is preferred over the image. With neither, nothing is drawn.
    if (chart.render) {
        chart.render(painter, target);
        return;
    }
    if (!chart.image.isNull())
        painter.drawImage(target, chart.image);
}

QString ListJobTitle(const QString &title)
{
    return QStringLiteral("Veloqua - ") + title;
}

QString SystemInformationJobTitle()
{
    return QStringLiteral("Veloqua - System information");
}

namespace {

// Starts the document, runs the layout and ends the document whatever happens on the way.
void RunJob(QPrinter &printer, const QString &jobTitle, const std::function<void(QPainter &, const std::function<void()> &)> &layout)
{
    // The document name is set before begin(), so the job carries its title.
    printer.setDocName(jobTitle);
    QPainter painter;
    if (!painter.begin(&printer))
        throw Error(QStringLiteral("The printer could not start the document \"%1\".").arg(jobTitle));
    const auto newPage = [&printer, &jobTitle] {
        if (!printer.newPage())
            throw Error(QStringLiteral("The printer could not start a new page of \"%1\".").arg(jobTitle));
    };
    // The painter is ended before rethrowing, so the job is closed and the original error still
    // reaches the caller.
    try {
        layout(painter, newPage);
    } catch (...) {
        painter.end();
        throw;
    }
    // Both a failed end() and a printer left in the error state count as failures.
    if (!painter.end() || printer.printerState() == QPrinter::Error)
        throw Error(QStringLiteral("The printer could not finish the document \"%1\".").arg(jobTitle));
}

} // namespace

bool PrintList(IPrompts &prompts, QPrinter &printer, const ListReport &report, const PrintContext &context)
{
    if (!prompts.printDialog(printer))
        return false;
    RunJob(printer, ListJobTitle(report.title), [&](QPainter &painter, const std::function<void()> &newPage) {
        // The context is copied so the caller's own newPage is never replaced.
        PrintContext c = context;
        c.newPage = newPage;
        LayOutList(painter, report, c);
    });
    return true;
}

bool PrintSystemInformation(IPrompts &prompts, QPrinter &printer, const SystemInformationReport &report,
                            const PrintContext &context)
{
    if (!prompts.printDialog(printer))
        return false;
    RunJob(printer, SystemInformationJobTitle(), [&](QPainter &painter, const std::function<void()> &newPage) {
        PrintContext c = context;
        c.newPage = newPage;
        LayOutSystemInformation(painter, report, c);
    });
    return true;
}

bool PrintChart(IPrompts &prompts, QPrinter &printer, const QString &jobName, const ChartPicture &chart,
                const PrintMargins &margins)
{
    if (!prompts.printDialog(printer))
        return false;
    // The chart job ignores newPage and always fills a single page.
    RunJob(printer, jobName, [&](QPainter &painter, const std::function<void()> &) {
        const double w = painter.device()->width();
        const double h = painter.device()->height();
        // Example: a 1000 x 1400 device with the default margins gives the rectangle from (150,
        // 336) to (850, 1064).
        const QRectF target(QPointF(w * margins.left / 100.0, h * margins.top / 100.0),
                            QPointF(w * (1.0 - margins.right / 100.0), h * (1.0 - margins.bottom / 100.0)));
        DrawChart(painter, chart, target);
    });
    return true;
}

} // namespace vq::reports
