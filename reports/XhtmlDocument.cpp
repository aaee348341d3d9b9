/*
 * Builds XHTML 1.0 Strict reports as plain ASCII bytes. Each document collects its lines in a
 * Lines buffer and starts with AddHead, which writes the declaration, the doctype and the embedded
 * style sheet and then opens the body. Tables are added through OpenTable, RowStart and Cell, with
 * all text passed through XmlText; the body and html are then closed and the lines are joined with
 * CR LF. ListDocument writes one list table and, when the report has totals, a second table for
 * them; SystemInformationDocument opens a new table at each group item. Any table left without
 * rows gets one empty row so that it stays valid.
 */
#include "XhtmlDocument.h"

#include <QStringList>

namespace vq::reports {

namespace {

// The style sheet, one rule per line in the head; it styles tables of class "disk" and rows of
// class "odd".
const char *const kStyleRules[] = {
    R"(body {font-family:"Trebuchet MS",Trebuchet,Arial,sans-serif;})",
    R"(h1 {text-align: center; width: 100%; font-size: 2em;})",
    R"(table {width:100%;margin-top:2em;padding:0;font-family:"Trebuchet MS",Trebuchet,Arial,sans-serif;color:#1c5d79})",
    R"(table,tr,th,td {border-collapse:collapse})",
    R"(caption {margin:0;padding:0;background:#f3f3f3;height:40px;text-indent:28px;color:#555d6d;text-align:left;letter-spacing:3px;border-top:dashed 1px #c2c2c2;border-bottom:dashed 1px #c2c2c2;font:bold 18px/40px "Trebuchet MS",Trebuchet,Arial,sans-serif})",
    R"(thead {border:none;background:#FFF})",
    R"(thead tr th {height:32px;line-height:32px;text-align:center;color:#1c5d79;border-left:solid 1px #F90;border-right:solid 1px #F90;border-collapse:collapse;background:#cbdfee;})",
    R"(tbody tr {background:#dfedf3;font-size:13px})",
    R"(tbody tr.odd {background:#F0FFFF})",
    R"(tbody tr:hover,tbody tr.odd:hover {background:#fff;})",
    R"(tbody tr th,tbody tr td {padding:6px;border:solid 1px #326e87})",
    R"(tbody tr th {background:#1c5d79;padding:6px;text-align:center;color:#FFF;border-bottom:solid 1px white;font:bold 12px "Trebuchet MS",Trebuchet,Arial,sans-serif})",
    R"(.disk tbody tr th {background:#1c5d79;padding:6px 6px 6px 2em;text-align:left;color:#FFF;border-bottom:solid 1px white;font:bold 12px "Trebuchet MS",Trebuchet,Arial,sans-serif})",
    R"(tbody tr th:hover {background:#fff; color:#326e87})",
    R"(table a {color:#F60;text-decoration:none;font-size:13px;border-bottom:solid 1px white})",
    R"(table a:hover {color:#F90;border-bottom:none})",
    R"(tfoot {background:#f3f3f3;height:24px;color:#555d6d;text-align:center;letter-spacing:3px;border-top:solid 2px #326e87;border-bottom:dashed 1px #c2c2c2;font:bold 14px/24px "Trebuchet MS",Trebuchet,Arial,sans-serif})",
    R"(tfoot tr th {border-top:solid 1px #326e87})",
    R"(tfoot tr td {text-align:right})",
};

// Collects the document's lines; bytes() ends each line with CR LF, the last one included.
class Lines
{
public:
    void add(const QString &line) { m_lines.append(line); }
    QByteArray bytes() const
    {
        QByteArray out;
        for (const QString &line : m_lines) {
            out += line.toLatin1(); // every character is ASCII by now
            out += "\r\n";
        }
        return out;
    }

private:
    QStringList m_lines;
};

// The body is left open, and the caller adds the content and closes body and html. The rules sit
// inside CDATA wrapped in CSS comments, so an XML parser does not read them as markup and a CSS
// parser sees only comments around them.
void AddHead(Lines &out, const QString &title)
{
    out.add(QStringLiteral(R"(<?xml version="1.0" encoding="us-ascii"?>)"));
    out.add(QStringLiteral(R"(<!DOCTYPE html PUBLIC "-//W3C//DTD XHTML 1.0 Strict//EN")"));
    out.add(QStringLiteral(R"("http://www.w3.org/TR/xhtml1/DTD/xhtml1-strict.dtd">)"));
    out.add(QStringLiteral(R"(<html xmlns="http://www.w3.org/1999/xhtml">)"));
    out.add(QStringLiteral("<head>"));
    out.add(QStringLiteral("<title>") + XmlText(title) + QStringLiteral("</title>"));
    out.add(QStringLiteral(R"(<style type="text/css">)"));
    out.add(QStringLiteral("/*<![CDATA[*/"));
    for (const char *rule : kStyleRules)
        out.add(QString::fromLatin1(rule));
    out.add(QStringLiteral("/*]]>*/"));
    out.add(QStringLiteral("</style>"));
    out.add(QStringLiteral("</head>"));
    out.add(QStringLiteral("<body>"));
}

QString Cell(const QString &text)
{
    return QStringLiteral("<td>") + XmlText(text) + QStringLiteral("</td>");
}

// Stripes the rows: an even index gives a plain row and an odd index class "odd", so index 0 is
// plain and index 1 is striped.
QString RowStart(qsizetype index)
{
    return index % 2 ? QStringLiteral(R"(    <tr class="odd">)") : QStringLiteral("    <tr>");
}

// Writes only the table's start tag and caption; the caller writes the head and body and closes
// the table.
void OpenTable(Lines &out, const QString &summary, const QString &caption)
{
    out.add(QStringLiteral(R"(<table class="disk" summary=")") + XmlText(summary) + QStringLiteral(R"(">)"));
    out.add(QStringLiteral("  <caption>"));
    out.add(QStringLiteral("    ") + XmlText(caption));
    out.add(QStringLiteral("  </caption>"));
}

// A table body needs at least one row to be valid.
void AddEmptyRow(Lines &out, qsizetype cells)
{
    out.add(QStringLiteral("    <tr>"));
    for (qsizetype j = 0; j < std::max<qsizetype>(cells, 1); ++j)
        out.add(QStringLiteral("      <td></td>"));
    out.add(QStringLiteral("    </tr>"));
}

} // namespace

// Uses the given locale's short formats, which are the system's by default.
QString DocumentStamp(const QDateTime &when, const QLocale &locale)
{
    return locale.toString(when.date(), QLocale::ShortFormat) + u' ' + locale.toString(when.time(), QLocale::ShortFormat);
}

QString XmlText(const QString &text)
{
    QString out;
    out.reserve(text.size());
    // Works on code points, so a surrogate pair becomes a single reference: U+1F600 is written as
    // "&#128512;".
    for (const char32_t c : text.toUcs4()) {
        switch (c) {
        // The five markup characters become entity references: "a<b" gives "a&lt;b".
        case '&': out += QLatin1String("&amp;"); continue;
        case '<': out += QLatin1String("&lt;"); continue;
        case '>': out += QLatin1String("&gt;"); continue;
        case '"': out += QLatin1String("&quot;"); continue;
        case '\'': out += QLatin1String("&#39;"); continue;
        case '\t': out += u'\t'; continue;
        default: break;
        }
        if (c >= 0x20 && c < 0x7F) {
            out += QChar(char16_t(c));
            continue;
        }
        // Beyond printable ASCII, code points that XML allows become numeric references and all
        // others the replacement character: é gives "&#233;", a line feed "&#10;" and U+0001
        // "&#65533;".
        const bool allowed = c == 0x0A || c == 0x0D || (c >= 0x7F && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD)
                             || (c >= 0x10000 && c <= 0x10FFFF);
        // Line breaks inside a cell stay in the text without breaking the document's lines.
        out += QStringLiteral("&#%1;").arg(allowed ? uint(c) : 0xFFFDu);
    }
    return out;
}

QByteArray ListDocument(const ListReport &report, const QString &stamp)
{
    Lines out;
    // The title, " - " and the stamp form both the page title and the caption; the bare title is
    // the summary.
    AddHead(out, report.title + QStringLiteral(" - ") + stamp);
    OpenTable(out, report.title, report.title + QStringLiteral(" - ") + stamp);
    const qsizetype columns = report.columns.size();
    // The head row is written only when there are columns.
    if (columns > 0) {
        out.add(QStringLiteral("  <thead>"));
        out.add(QStringLiteral("    <tr>"));
        for (const ReportColumn &column : report.columns)
            out.add(QStringLiteral(R"(      <th scope="col">)") + XmlText(column.caption) + QStringLiteral("</th>"));
        out.add(QStringLiteral("    </tr>"));
        out.add(QStringLiteral("  </thead>"));
    }
    out.add(QStringLiteral("  <tbody>"));
    for (qsizetype i = 0; i < report.rows.size(); ++i) {
        const QStringList &row = report.rows.at(i);
        out.add(RowStart(i));
        // Each row gets exactly one cell per column: missing values give empty cells and extra
        // values are dropped. With no columns, each row gets a single cell holding its first
        // value.
        for (qsizetype j = 0; j < std::max<qsizetype>(columns, 1); ++j)
            out.add(QStringLiteral("      ") + Cell(row.value(j)));
        out.add(QStringLiteral("    </tr>"));
    }
    if (report.rows.isEmpty())
        AddEmptyRow(out, columns);
    out.add(QStringLiteral("  </tbody>"));
    out.add(QStringLiteral("</table>"));

    if (!report.totals.isEmpty()) {
        // A line break stands alone in the body only inside a block.
        out.add(QStringLiteral("<div><br/></div>"));
        out.add(QStringLiteral(R"(<table class="disk" summary="Test summary+">)"));
        out.add(QStringLiteral("  <caption>"));
        out.add(QStringLiteral("    Test summary"));
        out.add(QStringLiteral("  </caption>"));
        out.add(QStringLiteral("  <tbody>"));
        // Each pass closes the previous row before opening the next one, and the close after the
        // loop ends the last row. The parity is the reverse of RowStart, so the first totals row
        // has class "odd".
        for (qsizetype k = 0; k < report.totals.size(); ++k) {
            const QString start = k % 2 ? QStringLiteral("<tr>") : QStringLiteral(R"(<tr class="odd">)");
            out.add(QStringLiteral("    ") + (k ? QStringLiteral("</tr>") : QString()) + start);
            out.add(QStringLiteral("      ") + Cell(report.totals.at(k).caption));
            out.add(QStringLiteral("      ") + Cell(report.totals.at(k).value));
        }
        out.add(QStringLiteral("    </tr>"));
        out.add(QStringLiteral("  </tbody>"));
        out.add(QStringLiteral("</table>"));
    }
    out.add(QStringLiteral("</body>"));
    out.add(QStringLiteral("</html>"));
    return out.bytes();
}

// An item starting with kGroupPrefix opens a new table whose caption and summary are the rest of
// that item. Any other item is a row, split at its first tab into a label cell and a value cell,
// or written as one cell when it has no tab. Empty items are skipped.
QByteArray SystemInformationDocument(const SystemInformationReport &report, const QString &stamp)
{
    Lines out;
    AddHead(out, QStringLiteral("System information - ") + stamp);
    out.add(QStringLiteral("<h1>System information - ") + XmlText(stamp) + QStringLiteral("</h1>"));

    const QString prefix = QString::fromLatin1(kGroupPrefix);
    bool open = false;
    int rowsInTable = 0;
    // Closes the current table and adds an empty row if it got none; it does nothing when no table
    // is open.
    auto close = [&](const QString &tableEnd) {
        if (!open)
            return;
        if (rowsInTable == 0)
            AddEmptyRow(out, 1);
        out.add(QStringLiteral("  </tbody>"));
        out.add(tableEnd);
        open = false;
    };
    for (qsizetype i = 0; i < report.items.size(); ++i) {
        const QString &item = report.items.at(i);
        if (item.isEmpty())
            continue;
        if (item.startsWith(prefix)) {
            close(QStringLiteral("  </table>"));
            OpenTable(out, item.mid(prefix.size()), item.mid(prefix.size()));
            out.add(QStringLiteral("  <tbody>"));
            open = true;
            rowsInTable = 0;
            continue;
        }
        if (!open) {
            // Rows before the first group get a table of their own, so that they stay valid.
            out.add(QStringLiteral(R"(<table class="disk" summary="">)"));
            out.add(QStringLiteral("  <tbody>"));
            open = true;
            rowsInTable = 0;
        }
        // Stripes follow the item's index in the whole list, which counts group and empty items
        // too, so two adjacent rows can share a stripe.
        out.add(RowStart(i));
        const qsizetype tab = item.indexOf(u'\t');
        if (tab >= 0) {
            out.add(Cell(item.left(tab)));
            out.add(Cell(item.mid(tab + 1)));
        } else {
            out.add(Cell(item));
        }
        out.add(QStringLiteral("    </tr>"));
        ++rowsInTable;
    }
    close(QStringLiteral("</table>"));
    out.add(QStringLiteral("</body>"));
    out.add(QStringLiteral("</html>"));
    return out.bytes();
}

} // namespace vq::reports
