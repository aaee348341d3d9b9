#pragma once

#include "Prompts.h"
#include "ReportModel.h"

#include <QDate>
#include <QFont>
#include <QImage>
#include <QList>
#include <QLocale>
#include <QRectF>
#include <QSize>
#include <QString>

#include <functional>

class QPaintDevice;
class QPainter;
class QPrinter;

namespace vq::reports {

// The integer nearest to x, ties going to the even integer.
int Nearest(double x);

// Where things go on a printed page, in device pixels, from the printable width and height and
// the height of the body text.
struct PageGeometry {
    int pageWidth = 0;
    int pageHeight = 0;
    int x0 = 0;        // left edge: first column, rules, totals
    int xR = 0;        // right edge: end of the rules and of the last column
    int usable = 0;    // usable width U
    int gap = 0;       // space left free at the right of each cell
    int y0 = 0;        // the rule under the captions; line n starts at y0 + n * h
    int headerTop = 0; // top of the title and of the date line
    int lineHeight = 0;
    int linesPerPage = 0;
};
PageGeometry ComputePageGeometry(int pageWidth, int pageHeight, int textHeight);

// Column edges on paper from the widest text of each column (device pixels): every column gets
// its widest text and the gap after it, and the room left over goes to the first column (the
// site or the time). When they do not fit the first column gives way, down to a quarter of the
// usable width; only beyond that do the others shrink, in proportion. The last edge is
// always the right edge. Returns widest.size() + 1 edges.
QList<int> ColumnEdges(const QList<int> &widest, const PageGeometry &geometry);

// The room between a totals caption and its value: ten pixels of a screen, in the device's pixels.
int TotalsGap(const QPaintDevice &device);

// The faces of a printed report: body, page title and column captions.
struct PrintFonts {
    QFont body;
    QFont title;
    QFont caption;
    static PrintFonts Standard(); // Arial 10 points, 16 points bold, 10 points bold
};

// The band behind a group heading of the system information.
inline constexpr unsigned kGroupBandColour = 15451300; // red 164, green 196, blue 235 as 0x00BBGGRR

// What a layout needs besides the painter: how to start the next page (throws vq::Error when
// the device cannot), the date in the header, and the fonts.
struct PrintContext {
    std::function<void()> newPage;
    QDate today = QDate::currentDate();
    QLocale locale = QLocale::system();
    PrintFonts fonts = PrintFonts::Standard();
};

// Lays a list out page by page on a painter that is already active: header on every page,
// at most L rows a page, then the totals block when the report has totals. The columns are
// measured on the painter's device, whatever width they had on screen.
void LayOutList(QPainter &painter, const ListReport &report, const PrintContext &context);
// Lays the system information out: blue group bands, name and value in two columns.
void LayOutSystemInformation(QPainter &painter, const SystemInformationReport &report, const PrintContext &context);

// A chart as the window shows it: drawn into any painter within a target rectangle by `render`,
// or, without one, a picture of it scaled into the target. `size` is its on-screen size.
struct ChartPicture {
    QSize size;
    std::function<void(QPainter &painter, const QRectF &target)> render;
    QImage image;
};
void DrawChart(QPainter &painter, const ChartPicture &chart, const QRectF &target);

// Print margins of a chart, in percent of the page's width (left, right) and height (top, bottom).
struct PrintMargins {
    double left = 15;
    double top = 24;
    double right = 15;
    double bottom = 24;
};

// The print jobs: the print dialog first (nothing is printed when it is cancelled), then the
// document under its job title. Return false on Cancel. A failure after the document was started
// ends the document and throws vq::Error.
bool PrintList(IPrompts &prompts, QPrinter &printer, const ListReport &report,
               const PrintContext &context = PrintContext());
bool PrintSystemInformation(IPrompts &prompts, QPrinter &printer, const SystemInformationReport &report,
                            const PrintContext &context = PrintContext());
bool PrintChart(IPrompts &prompts, QPrinter &printer, const QString &jobName, const ChartPicture &chart,
                const PrintMargins &margins);

QString ListJobTitle(const QString &title);       // "Veloqua - " + title
QString SystemInformationJobTitle();              // "Veloqua - System information"

} // namespace vq::reports
