// The XHTML documents line by line, their validity (xmllint against the XHTML 1.0 Strict DTD of
// the local catalogue, no network), and the way they reach the disk.
#include "Error.h"
#include "ReportFiles.h"
#include "ScriptedPrompts.h"
#include "XhtmlDocument.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

using namespace vq;
using namespace vq::reports;

namespace {

// A fixed stamp is passed to every document builder, so that title, caption and h1 lines can be
// compared as exact text whatever the clock or locale of the machine running the tests.
const QString kStamp = QStringLiteral("12/12/26 4:05 PM");

// Splits on CR LF and not on LF, so a bare LF stays inside a line and makes a comparison fail.
// Latin-1 maps each byte to one character, so a non-ASCII byte shows up as it is and is not lost
// in decoding.
QStringList Lines(const QByteArray &document)
{
    QStringList lines = QString::fromLatin1(document).split(QStringLiteral("\r\n"));
    // A document that ends in CR LF leaves an empty last piece, and dropping it makes last() the
    // closing tag. For example, "a\r\nb\r\n" gives ["a", "b"].
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

// The lines after "<body>".
QStringList Body(const QByteArray &document)
{
    const QStringList lines = Lines(document);
    // If "<body>" is absent, indexOf gives -1 and mid(0) returns every line, so the comparison
    // with the expected body fails and shows the whole document.
    return lines.mid(lines.indexOf(QStringLiteral("<body>")) + 1);
}

// Empty when xmllint finds the document well-formed and valid, otherwise what it says.
QString Validate(const QByteArray &document)
{
    // The directory and the file in it are removed when dir goes out of scope, which is after
    // xmllint has finished.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("document.html"));
    QFile file(path);
    // A short write is handled like a failed open: the path comes back as the message, so a
    // truncated file is never validated.
    if (!file.open(QIODevice::WriteOnly) || file.write(document) != document.size())
        return QStringLiteral("cannot write %1").arg(path);
    file.close();
    QProcess xmllint;
    // --valid checks the document against the DTD named in its DOCTYPE. --nonet forbids fetching
    // that DTD, so the local catalogue must supply it. --noout stops xmllint echoing the parsed
    // tree, which leaves only diagnostics on stderr.
    xmllint.start(QStringLiteral("xmllint"), {QStringLiteral("--valid"), QStringLiteral("--nonet"), QStringLiteral("--noout"), path});
    // The wait is at most 30 seconds. A binary that cannot be started also ends up here, and
    // errorString gives the reason.
    if (!xmllint.waitForFinished(30000))
        return QStringLiteral("xmllint did not run: ") + xmllint.errorString();
    // Only a non-zero exit code counts as a failure, so warnings printed with exit code 0 do not
    // fail a test.
    if (xmllint.exitCode() != 0)
        return QString::fromLocal8Bit(xmllint.readAllStandardError());
    return {};
}

// Each total value is the caption plus a suffix, so a test can tell which call built the summary.
// For example, caption "p" gives "p bytes".
ListReport TestList(const QString &title, const QString &caption)
{
    ListReport report;
    report.title = title;
    report.columns = {{QStringLiteral("Site"), 200}, {QStringLiteral("Bytes"), 70}, {QStringLiteral("Time (s)"), 70},
                      {QStringLiteral("Speed"), 74}};
    // Row b has two of the four cells. The expected body in listDocumentWithSummary shows that the
    // builder pads the row with two empty td elements.
    report.rows = {{QStringLiteral("http://a.example/"), QStringLiteral("1,000"), QStringLiteral("0.50"), QStringLiteral("2.00 KB/s")},
                   {QStringLiteral("http://b.example/"), QStringLiteral("2,000")},
                   {QStringLiteral("http://c.example/"), QStringLiteral("3,000"), QStringLiteral("1.50"), QStringLiteral("2.00 KB/s")}};
    report.totals = {{QStringLiteral("Total bytes downloaded:"), caption + QStringLiteral(" bytes")},
                     {QStringLiteral("Total time:"), caption + QStringLiteral(" time")},
                     {QStringLiteral("Veloqua:"), caption + QStringLiteral(" speed")},
                     {QStringLiteral("Last test:"), caption + QStringLiteral(" last")}};
    return report;
}

} // namespace

// Each slot builds a document in memory and checks its exact lines or its xmllint validity. The
// last three slots drive SaveDocument through scripted dialog answers and then inspect the
// directory.
class TestXhtmlDocument : public QObject
{
    Q_OBJECT

private slots:
    void headOfBothDocuments();
    void listDocumentWithSummary();
    void pingDocumentHasNoSummary();
    void systemInformationDocument();
    void systemInformationDocument_data();
    void textIsEscapedAndAscii();
    void emptyListsStayValid();
    void stampUsesShortFormats();

    void saveWritesChosenFile();
    void cancelAndNoKeepOldFile();
    void cancelAndNoKeepOldFile_data();
    void writeErrorNamesFile();
};

void TestXhtmlDocument::headOfBothDocuments()
{
    const QByteArray list = ListDocument(TestList(QStringLiteral("Standard tests"), QStringLiteral("s")), kStamp);
    const QByteArray info = SystemInformationDocument({{QStringLiteral("//Computer")}}, kStamp);
    for (const QByteArray &document : {list, info}) {
        // Every line ends with CR LF, and nothing but ASCII is written.
        QVERIFY(document.endsWith("\r\n"));
        // Equal counts of LF and CR LF mean there is no bare LF. The next line rules out a bare CR
        // in the same way.
        QCOMPARE(document.count('\n'), document.count("\r\n"));
        QCOMPARE(document.count('\r'), document.count("\r\n"));
        for (const char c : document)
            QVERIFY(uchar(c) < 0x80);

        const QStringList lines = Lines(document);
        QCOMPARE(lines.at(0), QStringLiteral(R"(<?xml version="1.0" encoding="us-ascii"?>)"));
        QCOMPARE(lines.at(1), QStringLiteral("<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.0 Strict//EN\""));
        QCOMPARE(lines.at(2), QStringLiteral("\"http://www.w3.org/TR/xhtml1/DTD/xhtml1-strict.dtd\">"));
        QCOMPARE(lines.at(3), QStringLiteral("<html xmlns=\"http://www.w3.org/1999/xhtml\">"));
        QCOMPARE(lines.at(4), QStringLiteral("<head>"));
        QCOMPARE(lines.at(6), QStringLiteral(R"(<style type="text/css">)"));
        QCOMPARE(lines.at(7), QStringLiteral("/*<![CDATA[*/"));
        // The 19 rules, in their order.
        QCOMPARE(lines.at(8), QStringLiteral(R"(body {font-family:"Trebuchet MS",Trebuchet,Arial,sans-serif;})"));
        QCOMPARE(lines.at(16), QStringLiteral("tbody tr.odd {background:#F0FFFF}"));
        QCOMPARE(lines.at(20),
                 QStringLiteral(R"(.disk tbody tr th {background:#1c5d79;padding:6px 6px 6px 2em;text-align:left;color:#FFF;border-bottom:solid 1px white;font:bold 12px "Trebuchet MS",Trebuchet,Arial,sans-serif})"));
        QCOMPARE(lines.at(26), QStringLiteral("tfoot tr td {text-align:right}"));
        QCOMPARE(lines.at(27), QStringLiteral("/*]]>*/"));
        QCOMPARE(lines.at(28), QStringLiteral("</style>"));
        QCOMPARE(lines.at(29), QStringLiteral("</head>"));
        QCOMPARE(lines.at(30), QStringLiteral("<body>"));
        QCOMPARE(lines.last(), QStringLiteral("</html>"));
        // Validate returns an empty string when xmllint accepts the document. Otherwise QCOMPARE
        // prints xmllint's stderr as the mismatch.
        QCOMPARE(Validate(document), QString());
    }
    QCOMPARE(Lines(list).at(5), QStringLiteral("<title>Standard tests - ") + kStamp + QStringLiteral("</title>"));
    QCOMPARE(Lines(info).at(5), QStringLiteral("<title>System information - ") + kStamp + QStringLiteral("</title>"));
}

void TestXhtmlDocument::listDocumentWithSummary()
{
    const QByteArray document = ListDocument(TestList(QStringLiteral("Personal tests"), QStringLiteral("p")), kStamp);
    // In the list table, the class alternates from the second data row, while in the summary table
    // it starts on the first row. The summary attribute reads "Test summary+", but the caption is
    // plain "Test summary".
    const QStringList expected = {
        R"(<table class="disk" summary="Personal tests">)",
        "  <caption>",
        "    Personal tests - " + kStamp,
        "  </caption>",
        "  <thead>",
        "    <tr>",
        R"(      <th scope="col">Site</th>)",
        R"(      <th scope="col">Bytes</th>)",
        R"(      <th scope="col">Time (s)</th>)",
        R"(      <th scope="col">Speed</th>)",
        "    </tr>",
        "  </thead>",
        "  <tbody>",
        "    <tr>",
        "      <td>http://a.example/</td>",
        "      <td>1,000</td>",
        "      <td>0.50</td>",
        "      <td>2.00 KB/s</td>",
        "    </tr>",
        R"(    <tr class="odd">)",
        "      <td>http://b.example/</td>",
        "      <td>2,000</td>",
        "      <td></td>", // missing sub-items are empty cells
        "      <td></td>",
        "    </tr>",
        "    <tr>",
        "      <td>http://c.example/</td>",
        "      <td>3,000</td>",
        "      <td>1.50</td>",
        "      <td>2.00 KB/s</td>",
        "    </tr>",
        "  </tbody>",
        "</table>",
        "<div><br/></div>",
        R"(<table class="disk" summary="Test summary+">)",
        "  <caption>",
        "    Test summary",
        "  </caption>",
        "  <tbody>",
        R"(    <tr class="odd">)",
        "      <td>Total bytes downloaded:</td>",
        "      <td>p bytes</td>",
        "    </tr><tr>",
        "      <td>Total time:</td>",
        "      <td>p time</td>",
        R"(    </tr><tr class="odd">)",
        "      <td>Veloqua:</td>",
        "      <td>p speed</td>",
        "    </tr><tr>",
        "      <td>Last test:</td>",
        "      <td>p last</td>",
        "    </tr>",
        "  </tbody>",
        "</table>",
        "</body>",
        "</html>",
    };
    QCOMPARE(Body(document), expected);
    QCOMPARE(Validate(document), QString());
}

void TestXhtmlDocument::pingDocumentHasNoSummary()
{
    ListReport ping;
    // The title keeps its trailing space, as the next checks show: the separator " - " follows it,
    // leaving two spaces before the dash.
    ping.title = QStringLiteral("Ping information ");
    ping.columns = {{QStringLiteral("Time"), 100}, {QStringLiteral("Reply"), 100}};
    ping.rows = {{QStringLiteral("10:00:00"), QStringLiteral("1 ms")}};
    const QByteArray document = ListDocument(ping, kStamp);
    const QStringList lines = Lines(document);
    QCOMPARE(lines.at(5), QStringLiteral("<title>Ping information  - ") + kStamp + QStringLiteral("</title>"));
    QCOMPARE(Body(document).at(2), QStringLiteral("    Ping information  - ") + kStamp);
    // A report without totals gets no summary table, so the document closes right after the single
    // table.
    QVERIFY(!document.contains("Test summary"));
    // The last three body lines must be the table close, body close and html close.
    QCOMPARE(Body(document).mid(Body(document).size() - 3),
             (QStringList{QStringLiteral("</table>"), QStringLiteral("</body>"), QStringLiteral("</html>")}));
    QCOMPARE(Validate(document), QString());
}

void TestXhtmlDocument::systemInformationDocument_data()
{
    QTest::addColumn<QStringList>("items");
    QTest::addColumn<QStringList>("body");
    const QString h1 = QStringLiteral("<h1>System information - ") + kStamp + QStringLiteral("</h1>");
    // Rows get class odd according to their index in the whole item list, not within a group. Name
    // (index 1), Memory (3) and no tab (5) are odd, while in the next case loose (0) and a (2) are
    // plain. Only the first tab splits a cell, so "2 GB\textra" stays one cell, and the empty item
    // adds no row.
    QTest::newRow("groups, tabs, an empty item, classes by index across groups")
        << QStringList{"//Computer", "Name\thost", "", "Memory\t2 GB\textra", "//Network", "no tab"}
        << QStringList{h1,
                       R"(<table class="disk" summary="Computer">)", "  <caption>", "    Computer", "  </caption>", "  <tbody>",
                       R"(    <tr class="odd">)", "<td>Name</td>", "<td>host</td>", "    </tr>",
                       R"(    <tr class="odd">)", "<td>Memory</td>", "<td>2 GB\textra</td>", "    </tr>",
                       "  </tbody>", "  </table>",
                       R"(<table class="disk" summary="Network">)", "  <caption>", "    Network", "  </caption>", "  <tbody>",
                       R"(    <tr class="odd">)", "<td>no tab</td>", "    </tr>",
                       "  </tbody>", "</table>", "</body>", "</html>"};
    // Items before the first group go into a table with an empty summary and no caption element.
    QTest::newRow("rows before the first group get a table")
        << QStringList{"loose", "//Group", "a\tb"}
        << QStringList{h1, R"(<table class="disk" summary="">)", "  <tbody>", "    <tr>", "<td>loose</td>", "    </tr>",
                       "  </tbody>", "  </table>",
                       R"(<table class="disk" summary="Group">)", "  <caption>", "    Group", "  </caption>", "  <tbody>",
                       "    <tr>", "<td>a</td>", "<td>b</td>", "    </tr>", "  </tbody>", "</table>", "</body>", "</html>"};
    // With no items, only the h1 heading sits between body and its closing tag.
    QTest::newRow("empty list: an empty body") << QStringList{} << QStringList{h1, "</body>", "</html>"};
    // A group with no rows still gets one row with one empty cell, so that tbody is not empty
    // under the DTD.
    QTest::newRow("a group without rows")
        << QStringList{"//Empty"}
        << QStringList{h1, R"(<table class="disk" summary="Empty">)", "  <caption>", "    Empty", "  </caption>", "  <tbody>",
                       "    <tr>", "      <td></td>", "    </tr>", "  </tbody>", "</table>", "</body>", "</html>"};
}

void TestXhtmlDocument::systemInformationDocument()
{
    QFETCH(QStringList, items);
    QFETCH(QStringList, body);
    const QByteArray document = SystemInformationDocument({items}, kStamp);
    QCOMPARE(Body(document), body);
    QCOMPARE(Validate(document), QString());
}

void TestXhtmlDocument::textIsEscapedAndAscii()
{
    // All five XML-special characters are escaped, including the apostrophe, which becomes a
    // numeric reference.
    QCOMPARE(XmlText(QStringLiteral("a&b<c>\"d'e")), QStringLiteral("a&amp;b&lt;c&gt;&quot;d&#39;e"));
    // Non-ASCII characters become decimal references of their code point: ü is 252 and € is 8364.
    QCOMPARE(XmlText(QStringLiteral("Z\u00fcrich \u20ac")), QStringLiteral("Z&#252;rich &#8364;"));
    // A surrogate pair is combined into one code point and one reference: U+1F600 gives 128512,
    // not two references.
    QCOMPARE(XmlText(QString::fromUcs4(U"\U0001F600")), QStringLiteral("&#128512;"));
    // Control character 0x01 is not allowed in XML 1.0 text, so it is replaced by U+FFFD (65533).
    // The lone surrogate 0xD800 on the next line is replaced in the same way.
    QCOMPARE(XmlText(QStringLiteral("a\x01" "b")), QStringLiteral("a&#65533;b"));
    QCOMPARE(XmlText(QString(QChar(0xD800))), QStringLiteral("&#65533;"));
    // CR and LF become references too, so a value can never add line breaks to the CR LF layout
    // checked in headOfBothDocuments.
    QCOMPARE(XmlText(QStringLiteral("two\r\nlines")), QStringLiteral("two&#13;&#10;lines"));

    // Markup in the title tests escaping inside the summary attribute. The caption "é" reaches the
    // summary table through every total value.
    ListReport report = TestList(QStringLiteral("Tests & <more> \"quoted\""), QStringLiteral("\u00e9"));
    report.columns[0].caption = QStringLiteral("Site </th>");
    report.rows[0][0] = QStringLiteral("http://x.example/?a=1&b=2\u00df\x07");
    // A stamp holding a non-ASCII character must be escaped in both the title and the caption, or
    // the document would fail validation.
    const QByteArray list = ListDocument(report, QStringLiteral("12.12.2026 16:05 \u00e0"));
    QVERIFY(list.contains(R"(<table class="disk" summary="Tests &amp; &lt;more&gt; &quot;quoted&quot;">)"));
    QVERIFY(list.contains("      <td>http://x.example/?a=1&amp;b=2&#223;&#65533;</td>"));
    QCOMPARE(Validate(list), QString());
    // A group name with markup, a value with quotes and angle brackets, and the sequences "]]>"
    // and "--" must all leave the document valid.
    const QByteArray info = SystemInformationDocument({{"//Caf\u00e9 & <b>", "K\u00f6\tv<a>l\"", "]]> --"}}, kStamp);
    QCOMPARE(Validate(info), QString());
}

void TestXhtmlDocument::emptyListsStayValid()
{
    ListReport empty = TestList(QStringLiteral("Standard tests"), QStringLiteral("s"));
    // The four columns stay and only the rows are removed.
    empty.rows.clear();
    const QByteArray document = ListDocument(empty, kStamp);
    QCOMPARE(Validate(document), QString());
    // One row of empty cells keeps the table body valid.
    const QStringList body = Body(document);
    const qsizetype tbody = body.indexOf(QStringLiteral("  <tbody>"));
    // The six lines after tbody are one row with four empty cells, one for each of the four
    // columns.
    QCOMPARE(body.mid(tbody + 1, 6), (QStringList{"    <tr>", "      <td></td>", "      <td></td>", "      <td></td>",
                                                   "      <td></td>", "    </tr>"}));

    // This report has no columns, rows or totals, and only its validity is checked.
    ListReport bare;
    bare.title = QStringLiteral("Ping information ");
    QCOMPARE(Validate(ListDocument(bare, kStamp)), QString());
}

void TestXhtmlDocument::stampUsesShortFormats()
{
    // The time has 9 seconds, which the expected stamp drops.
    const QDateTime when(QDate(2026, 12, 12), QTime(16, 5, 9));
    const QLocale german(QLocale::German, QLocale::Germany);
    // Two-digit year, no seconds: the short formats, not the long ones.
    QCOMPARE(DocumentStamp(when, german), QStringLiteral("12.12.26 16:05"));
    // Day, month and hour keep their leading zeros, and 59 seconds are cut off rather than
    // rounded, so the minute stays 07:00.
    QCOMPARE(DocumentStamp(QDateTime(QDate(2027, 1, 3), QTime(7, 0, 59)), german), QStringLiteral("03.01.27 07:00"));
}

void TestXhtmlDocument::saveWritesChosenFile()
{
    QTemporaryDir dir;
    // Answers are queued before the call: answerSave supplies the file dialog result and
    // answerButton the message box result. asked() then lists each prompt that was shown.
    test::ScriptedPrompts prompts;
    const QByteArray document = ListDocument(TestList(QStringLiteral("Standard tests"), QStringLiteral("s")), kStamp);

    // A name without an extension gets ".html"; a new file asks nothing more.
    prompts.answerSave(dir.filePath(QStringLiteral("report")));
    // The return value is true once the file has been written.
    QVERIFY(SaveDocument(prompts, document));
    QFile written(dir.filePath(QStringLiteral("report.html")));
    QVERIFY(written.open(QIODevice::ReadOnly));
    QCOMPARE(written.readAll(), document);
    // A new file means only the save dialog was shown, with no overwrite question.
    QCOMPARE(prompts.asked().size(), 1);

    // An existing file is replaced after Yes.
    prompts.clear();
    // The asked() list was cleared above, so the counts below start from zero.
    prompts.answerSave(dir.filePath(QStringLiteral("report.html")));
    prompts.answerButton(MsgButton::Yes);
    // An empty system information document has different contents, so the check after reopening
    // can see the replacement.
    const QByteArray second = SystemInformationDocument({}, kStamp);
    QVERIFY(SaveDocument(prompts, second));
    QCOMPARE(prompts.asked().size(), 2);
    QCOMPARE(prompts.asked().at(1).text, QStringLiteral("File already exists. Overwrite?"));
    QCOMPARE(prompts.asked().at(1).icon, MsgIcon::Information);
    QCOMPARE(prompts.asked().at(1).buttons, MsgButton::Yes | MsgButton::No);
    written.close();
    // The file is reopened so that the read starts at the beginning of the replaced file.
    QVERIFY(written.open(QIODevice::ReadOnly));
    QCOMPARE(written.readAll(), second);
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{QStringLiteral("report.html")}); // no temporary left
    QCOMPARE(prompts.unexpectedCount(), 0);
}

void TestXhtmlDocument::cancelAndNoKeepOldFile_data()
{
    // These are three ways of declining. In the cancel row the answer column is unused, because
    // the dialog returns an empty path.
    QTest::addColumn<bool>("cancelDialog");
    QTest::addColumn<int>("answer");
    QTest::newRow("cancel") << true << 0;
    QTest::newRow("no") << false << int(MsgButton::No);
    QTest::newRow("box closed") << false << int(MsgButton::None);
}

void TestXhtmlDocument::cancelAndNoKeepOldFile()
{
    QFETCH(bool, cancelDialog);
    QFETCH(int, answer);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("old.html"));
    // The explicit length of 15 keeps the 0x01 and 0xFF bytes ("old contents\n" is 13 bytes plus
    // 2), so the byte-exact comparison can show the file was left untouched.
    const QByteArray old("old contents\n\x01\xff", 15);
    {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(old);
    }
    test::ScriptedPrompts prompts;
    // An empty path answer plays the part of a cancelled dialog.
    prompts.answerSave(cancelDialog ? QString() : path);
    if (!cancelDialog)
        prompts.answerButton(MsgButton(answer));
    QVERIFY(!SaveDocument(prompts, QByteArray("new")));
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), old);
    // A cancel stops after the dialog. Otherwise the overwrite question is the second prompt.
    QCOMPARE(prompts.asked().size(), cancelDialog ? 1 : 2);
    // No extra file is left beside old.html.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{QStringLiteral("old.html")});
}

void TestXhtmlDocument::writeErrorNamesFile()
{
    QTemporaryDir dir;
    // The intermediate folders do not exist, so opening the file for writing must fail.
    const QString path = dir.filePath(QStringLiteral("missing/folder/report.html"));
    test::ScriptedPrompts prompts;
    prompts.answerSave(path);
    // A write failure is reported by throwing Error and not by returning false. QFAIL runs only if
    // nothing is thrown.
    try {
        SaveDocument(prompts, QByteArray("x"));
        QFAIL("the write should fail");
    } catch (const Error &e) {
        QVERIFY2(e.message().contains(path), qPrintable(e.message()));
        // The message must carry both the path and the system's reason for a missing directory.
        QVERIFY2(e.message().contains(QStringLiteral("No such file")), qPrintable(e.message()));
    }
}

// There is no GUI application, because every prompt is answered by the script and nothing is
// displayed.
QTEST_GUILESS_MAIN(TestXhtmlDocument)
#include "tst_xhtmldocument.moc"
