/*
 * Tests that find the image addresses of HTML pages with up to three parsers: the TUILess host's
 * ParseImages, ParseImagesDesignMode and, in the last test, ParseImagesBuiltIn. Most rows feed the
 * same page to two of them and expect the same ordered list. Without a document address, a
 * relative source is appended directly to "about:blank". Two timing tests compare a small and an
 * eight times larger input to catch growth beyond linear. The last test also sends stderr to a
 * temporary file, to check that parsing prints nothing.
 */
#include "HTMLParser.h"
#include "ResourceList.h"
#include "UI_Less.h"

#include <QElapsedTimer>
#include <QTemporaryFile>
#include <QTest>
#include <QTimer>

#include <malloc.h>
#include <unistd.h>

using namespace vq;

namespace {

// Parses with a TUILess host and no document address, and returns the addresses in the order the
// list kept them.
QStringList Method2(const QByteArray &page)
{
    TResourceList list;
    TUILess host;
    host.ParseImages(page, list);
    return list.Strings();
}

// Parses the same way through ParseImagesDesignMode, so a row can compare both results.
QStringList Method3(const QByteArray &page)
{
    TResourceList list;
    ParseImagesDesignMode(page, list);
    return list.Strings();
}

} // namespace

class TestUILess : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void images_data();
    void images();
    void emptySourceOnlyInTheDocument();
    void resolveImageSource_data();
    void resolveImageSource();
    void eventsRunWhileALargePageParses();
    void linearOnAdversarialInput_data();
    void linearOnAdversarialInput();
    void manyDistinctAttributes();
    void pagesReadAsABrowserReadsThem_data();
    void pagesReadAsABrowserReadsThem();
};

void TestUILess::initTestCase()
{
    // Allocations below 256 MiB come from the heap instead of their own mmap, and freed memory is
    // not given back until 512 MiB are free, so the multi-megabyte pages of the timing tests cost
    // no system calls that would skew the measurements.
    mallopt(M_MMAP_THRESHOLD, 256 * 1024 * 1024);
    mallopt(M_TRIM_THRESHOLD, 512 * 1024 * 1024);
}

// The rows show the resolution rules: "//" gets "http:", entities are decoded, surrounding blanks
// are dropped, a repeated address (also in other letter case) is listed once, a relative base is
// ignored, and text inside scripts and comments is not markup.
void TestUILess::images_data()
{
    QTest::addColumn<QByteArray>("page");
    QTest::addColumn<QStringList>("images");
    QTest::newRow("relative") << QByteArray(R"(<html><body><img src="img/a.gif"></body></html>)")
                              << QStringList{"about:blankimg/a.gif"};
    QTest::newRow("from the root") << QByteArray(R"(<img src="/img/a.gif">)") << QStringList{"about:blank/img/a.gif"};
    QTest::newRow("absolute, capitals") << QByteArray(R"(<IMG SRC="http://x.example/a.gif">)")
                                        << QStringList{"http://x.example/a.gif"};
    QTest::newRow("https") << QByteArray(R"(<img src="https://x.example/a.gif">)") << QStringList{"https://x.example/a.gif"};
    QTest::newRow("scheme-relative") << QByteArray(R"(<img src="//cdn.example/a.gif">)")
                                     << QStringList{"http://cdn.example/a.gif"};
    QTest::newRow("entities decoded") << QByteArray(R"(<img src="a.gif?x=1&amp;y=2">)")
                                      << QStringList{"about:blanka.gif?x=1&y=2"};
    QTest::newRow("blanks around") << QByteArray("<img src=\"  a.gif\n\">") << QStringList{"about:blanka.gif"};
    QTest::newRow("unquoted") << QByteArray("<p><img src=a.gif><img src=b.gif></p>")
                              << QStringList{"about:blanka.gif", "about:blankb.gif"};
    QTest::newRow("scripts do not run")
        << QByteArray(R"(<script>document.write('<img src="x.gif">')</script><img src="y.gif">)")
        << QStringList{"about:blanky.gif"};
    QTest::newRow("comments are not markup") << QByteArray("<!-- <img src=x.gif> --><img src=y.gif>")
                                             << QStringList{"about:blanky.gif"};
    QTest::newRow("twice, and in another case")
        << QByteArray(R"(<img src="a.gif"><img src="a.gif"><img src="A.GIF">)") << QStringList{"about:blanka.gif"};
    QTest::newRow("base") << QByteArray(R"(<head><base href="http://b.example/dir/"></head><img src="a.gif"><img src="/r.gif">)")
                          << QStringList{"http://b.example/dir/a.gif", "http://b.example/r.gif"};
    QTest::newRow("relative base ignored") << QByteArray(R"(<base href="dir/"><img src="a.gif">)")
                                           << QStringList{"about:blanka.gif"};
    QTest::newRow("data address kept as it is") << QByteArray(R"(<img src="data:image/gif;base64,R0lG">)")
                                                 << QStringList{"data:image/gif;base64,R0lG"};
    QTest::newRow("declared Latin-1")
        << QByteArray("<html><head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=iso-8859-1\">"
                      "</head><body><img src=\"caf\xe9.gif\"></body></html>")
        << QStringList{QStringLiteral(u"about:blankcafé.gif")};
    QTest::newRow("no images") << QByteArray("<p>text</p>") << QStringList{};
    // sizeof counts the NUL that ends the literal, hence the minus one; the explicit length keeps
    // the NUL bytes inside the data.
    static const char junk[] = "\x89PNG\r\n\x1a\n\0\0\0\rIHDR\xff\xfe<\x01>";
    QTest::newRow("binary junk") << QByteArray(junk, sizeof junk - 1) << QStringList{};
}

void TestUILess::images()
{
    QFETCH(QByteArray, page);
    QFETCH(QStringList, images);
    QCOMPARE(Method2(page), images);
    QCOMPARE(Method3(page), images);
}

void TestUILess::emptySourceOnlyInTheDocument()
{
    // The document reports every image element; the editable document only those with a src.
    const QByteArray page = R"(<img><img src=""><img src="a.gif">)";
    // The img with no src and the one with src="" both give "", listed once, as any repeated
    // address is.
    QCOMPARE(Method2(page), (QStringList{"", "about:blanka.gif"}));
    QCOMPARE(Method3(page), QStringList{"about:blanka.gif"});
    // The editable document is given the page as text, which ends at a NUL.
    QCOMPARE(Method3(QByteArray("<img src=a.gif>\0<img src=b.gif>", 31)), QStringList{"about:blanka.gif"});
}

void TestUILess::resolveImageSource_data()
{
    QTest::addColumn<QString>("src");
    QTest::addColumn<QString>("base");
    QTest::addColumn<QString>("address");
    QTest::newRow("relative") << "a.gif" << "" << "about:blanka.gif";
    QTest::newRow("empty") << "" << "" << "";
    QTest::newRow("blanks only") << " \t " << "" << "";
    QTest::newRow("line break inside") << "a\n.gif" << "" << "about:blanka.gif";
    QTest::newRow("javascript") << "javascript:void(0)" << "" << "javascript:void(0)";
    QTest::newRow("host and port is a scheme") << "localhost:8080/a.gif" << "" << "localhost:8080/a.gif";
    QTest::newRow("digits are not a scheme") << "127.0.0.1:8080/a.gif" << "" << "about:blank127.0.0.1:8080/a.gif";
    QTest::newRow("base") << "../a.gif" << "http://h.example/x/y/" << "http://h.example/x/a.gif";
    QTest::newRow("base, absolute src") << "https://o.example/a.gif" << "http://h.example/" << "https://o.example/a.gif";
}

void TestUILess::resolveImageSource()
{
    QFETCH(QString, src);
    QFETCH(QString, base);
    QFETCH(QString, address);
    QCOMPARE(ResolveImageSource(src, base), address);
}

// The single-shot timer can only fire while events are processed, so fired being true after
// ParseImages shows that the parse, at event interval 1, let the event loop run. The image after 4
// MiB of filler must still be found.
void TestUILess::eventsRunWhileALargePageParses()
{
    QByteArray page = "<html><body>";
    while (page.size() < 4 * 1024 * 1024)
        page += "<p>Some text and <b>bold</b> words.</p>\n";
    page += "<img src=last.gif></body></html>";
    bool fired = false;
    QTimer::singleShot(0, [&fired] { fired = true; });
    TResourceList list;
    TUILess host;
    host.setEventInterval(1);
    host.ParseImages(page, list);
    QVERIFY(fired);
    QCOMPARE(list.Strings(), QStringList{"about:blanklast.gif"});
}

// Each row builds a page as head, then unit repeated to the wanted size, then tail: shapes that
// can make a naive scanner rescan the input.
void TestUILess::linearOnAdversarialInput_data()
{
    QTest::addColumn<QByteArray>("head");
    QTest::addColumn<QByteArray>("unit");
    QTest::addColumn<QByteArray>("tail");
    QTest::newRow("a megabyte of <") << QByteArray() << QByteArray("<") << QByteArray();
    QTest::newRow("quotes inside one tag") << QByteArray("<img src=\"") << QByteArray("\"") << QByteArray("\">");
    QTest::newRow("attributes") << QByteArray("<img ") << QByteArray("a=1 ") << QByteArray("src=x>");
    QTest::newRow("open elements") << QByteArray() << QByteArray("<div>") << QByteArray();
    QTest::newRow("images") << QByteArray() << QByteArray("<img src=a>") << QByteArray();
}

void TestUILess::linearOnAdversarialInput()
{
    QFETCH(QByteArray, head);
    QFETCH(QByteArray, unit);
    QFETCH(QByteArray, tail);
    // The repeat count is bytes / unit.size(); for "a=1 " (4 bytes) and 512 KiB that is 131,072
    // attributes inside one img tag.
    auto page = [&](qsizetype bytes) { return head + unit.repeated(bytes / unit.size()) + tail; };
    // Both parsers run in one measurement, with event interval 0 so no event processing is timed.
    // The best of three runs is kept, because noise only adds time.
    auto timeOf = [](const QByteArray &p) {
        double best = 1e300;
        for (int i = 0; i < 3; ++i) {
            QElapsedTimer t;
            t.start();
            TResourceList a;
            TUILess host;
            host.setEventInterval(0);
            host.ParseImages(p, a);
            TResourceList b;
            ParseImagesDesignMode(p, b);
            best = std::min(best, t.nsecsElapsed() / 1e6);
        }
        return best;
    };
    // Eight times the input: linear work takes about eight times as long, quadratic work 64.
    // On a loaded machine one pair of timings can be far off: the pair is measured again, up to
    // five times, and quadratic growth fails every time.
    const QByteArray small = page(512 * 1024);
    const QByteArray large = page(4 * 1024 * 1024);
    double tSmall = 0, tLarge = 0;
    for (int attempt = 0; attempt < 5; ++attempt) {
        tSmall = timeOf(small);
        tLarge = timeOf(large);
        // The limit 32 lies between 8 (linear) and 64 (quadratic). The small time is floored at 2
        // ms, so a 0.5 ms small parse allows 64 ms for the large one instead of 16 ms of pure
        // timer noise.
        if (tLarge < 32 * std::max(tSmall, 2.0))
            break;
    }
    qInfo("%s: %.1f ms for 512 KiB, %.1f ms for 4 MiB", QTest::currentDataTag(), tSmall, tLarge);
    QVERIFY2(tLarge < 32 * std::max(tSmall, 2.0), "more than linear growth");
}


// Each attribute is written as a, its number, then ="v>", so a '>' stands inside every quoted
// value and must not end the tag.
void TestUILess::manyDistinctAttributes()
{
    // A tag with a great many different attributes would cost the parser their number squared;
    // only the first 256 attributes of a tag are read, in linear time.
    auto page = [](int attributes, const QByteArray &before, const QByteArray &after) {
        QByteArray p = "<p>text</p><img " + before;
        for (int i = 0; i < attributes; ++i)
            p += "a" + QByteArray::number(i) + "=\"v>\" ";
        return p + after + "><img src=\"next.gif\">";
    };
    // With 300 attributes, a src before them is read. One after them is past the first 256 and
    // gives "", while the following image is still found. With 200 attributes, the late src is
    // read.
    QCOMPARE(Method2(page(300, "src=first.gif ", "")), (QStringList{"about:blankfirst.gif", "about:blanknext.gif"}));
    QCOMPARE(Method2(page(300, "", "src=late.gif")), (QStringList{"", "about:blanknext.gif"}));
    QCOMPARE(Method2(page(200, "", "src=late.gif")), (QStringList{"about:blanklate.gif", "about:blanknext.gif"}));

    auto timeOf = [&](const QByteArray &p) {
        double best = 1e300;
        for (int i = 0; i < 3; ++i) {
            QElapsedTimer t;
            t.start();
            Method2(p);
            best = std::min(best, t.nsecsElapsed() / 1e6);
        }
        return best;
    };
    // The best of three runs each, and the pair measured again (up to five times) when a loaded
    // machine made it look quadratic.
    const QByteArray small = page(10000, "", "");
    const QByteArray large = page(80000, "", "");
    double tSmall = 0, tLarge = 0;
    for (int attempt = 0; attempt < 5; ++attempt) {
        // The 2 ms floor is applied to tSmall itself here, so the check below uses the same
        // floored value.
        tSmall = std::max(timeOf(small), 2.0);
        tLarge = timeOf(large);
        if (tLarge < 32 * tSmall)
            break;
    }
    qInfo("%.1f ms for 10,000 attributes, %.1f ms for 80,000", tSmall, tLarge);
    QVERIFY2(tLarge < 32 * tSmall, "more than linear growth"); // squared: 64 times
}

void TestUILess::pagesReadAsABrowserReadsThem_data()
{
    // A page at http://h/d/p.html as each method finds its images: the addresses it requests.
    QTest::addColumn<QList<int>>("methods");
    QTest::addColumn<QByteArray>("page");
    QTest::addColumn<QStringList>("images");
    QTest::addColumn<bool>("capped");
    // Only the first row and the overflow row run all three methods. The NUL row runs only method
    // 2, since the design mode parser stops at a NUL.
    const QList<int> all{1, 2, 3};
    const QList<int> documents{2, 3};
    QTest::newRow("two base elements: the first counts")
        << all << QByteArray(R"(<head><base href="http://one.example/a/"><base href="http://two.example/b/"></head><img src="x.png">)")
        << QStringList{"http://one.example/a/x.png"} << false;
    // Chinese text in UTF-8 under a gb2312 declaration: a browser reads on, with some wrong
    // characters, and finds every image.
    QTest::newRow("declared gb2312, written in UTF-8")
        << documents
        << QByteArray("<html><head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=gb2312\"></head><body>"
                      "<p>\xe5\x9b\xbe\xe7\x89\x87\xe9\xa1\xb5\xe9\x9d\xa2</p><img src=\"a.png\"><p>\xe2\x80\x94</p>"
                      "<img src=\"b.png\"><img src=\"c.png\"></body></html>")
        << QStringList{"http://h/d/a.png", "http://h/d/b.png", "http://h/d/c.png"} << false;
    QTest::newRow("declared UTF-8, one stray byte")
        << documents
        << QByteArray("<meta charset=\"utf-8\"><p>caf\xe9</p><img src=\"\xc3\xa9t\xc3\xa9.png\"><img src=\"z.png\">")
        << QStringList{"http://h/d/%C3%A9t%C3%A9.png", "http://h/d/z.png"} << false;
    QTest::newRow("undeclared windows-1252") << documents << QByteArray("<img src=\"caf\xe9.png\">")
                                             << QStringList{"http://h/d/caf%C3%A9.png"} << false;
    QTest::newRow("NUL in the text") << QList<int>{2} << QByteArray("<img src=a.png>\0<img src=b.png>", 31)
                                     << QStringList{"http://h/d/a.png", "http://h/d/b.png"} << false;
    QTest::newRow("noembed is text") << documents
                                     << QByteArray("<noembed><img src=\"p.html\"></noembed><noframes><img src=q.png></noframes>"
                                                   "<img src=\"x.png\">")
                                     << QStringList{"http://h/d/x.png"} << false;
    // The loop runs from 0 to kMaxEntries inclusive, giving kMaxEntries + 1 distinct images:
    // exactly one over the limit.
    QByteArray many;
    for (int i = 0; i <= TResourceList::kMaxEntries; ++i)
        many += "<img src=i" + QByteArray::number(i) + ".png>";
    QTest::newRow("one image over the limit") << all << many << QStringList() << true;
}

void TestUILess::pagesReadAsABrowserReadsThem()
{
    QFETCH(QList<int>, methods);
    QFETCH(QByteArray, page);
    QFETCH(QStringList, images);
    QFETCH(bool, capped);
    const QUrl document(QStringLiteral("http://h/d/p.html"));
    for (const int method : methods) {
        // Nothing the parser says reaches the terminal.
        QTemporaryFile err;
        QVERIFY(err.open());
        // Output still buffered must reach the real stderr before it is redirected. The saved
        // descriptor restores it after the parse, even though the parse output is only read
        // afterwards.
        std::fflush(stderr);
        const int saved = ::dup(STDERR_FILENO);
        ::dup2(err.handle(), STDERR_FILENO);
        TResourceList list;
        bool over = false;
        if (method == 1) {
            ParseImagesBuiltIn(page, list, document);
            over = list.Overflowed();
        } else if (method == 2) {
            TUILess host;
            host.ParseImages(page, list, document);
            // Each method reports the overflow its own way: the list's Overflowed for the built-in
            // one, the host's Capped, and the return value of ParseImagesDesignMode.
            over = host.Capped();
        } else {
            over = ParseImagesDesignMode(page, list, document);
        }
        std::fflush(stderr);
        ::dup2(saved, STDERR_FILENO);
        ::close(saved);
        const QString context = QStringLiteral("method %1").arg(method);
        QVERIFY2(err.readAll().isEmpty(), qPrintable(context));
        QVERIFY2(over == capped, qPrintable(context));
        // When capped, the list must hold exactly kMaxEntries entries, so the first ones are kept
        // and none past the limit.
        if (capped)
            QVERIFY2(list.Count() == TResourceList::kMaxEntries, qPrintable(context));
        else
            QVERIFY2(list.Strings() == images, qPrintable(context + QStringLiteral(": ") + list.Strings().join(u' ')));
    }
}

QTEST_GUILESS_MAIN(TestUILess)
#include "tst_uiless.moc"
