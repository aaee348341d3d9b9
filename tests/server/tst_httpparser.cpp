// The service's HTTP request parser, fed bytes directly: the framing of requests (where one
// ends and the next begins) and what is refused, and the key the limits per client count.
#include "ClientAddress.h"
#include "HttpRequestParser.h"

#include <QTest>

using namespace vq::server;

namespace {

// What the parser made of the bytes, fed in pieces of `step` bytes: each request as "METHOD
// target body-bytes", a refusal as its status, and "more" when it waits for more bytes.
QString Outcome(const QByteArray &bytes, qsizetype step)
{
    // Feeds raw bytes to HttpRequestParser and checks both its verdicts and the client key used by
    // per-client limits. Outcome feeds the bytes in slices and, after each slice, drains every
    // finished request with next() and take() until the parser says NeedMore. It stops at the
    // first refusal and sums everything up as one string. framing runs each table row twice, whole
    // and one byte at a time, so no verdict may depend on where the bytes were split. clientKey
    // checks that IPv4-mapped addresses fold to plain IPv4, that IPv6 is cut to its /64, and that
    // text that is no address passes unchanged.
    HttpParserLimits limits;
    // The small limits let short test strings reach each bound: 256 bytes of head, 1000 bytes of
    // body and 64 bytes of a chunk-size line.
    limits.maxHeaderBytes = 256;
    limits.maxBodyBytes = 1000;
    limits.maxChunkLineBytes = 64;
    HttpRequestParser parser(limits);
    QStringList seen;
    for (qsizetype at = 0; at < bytes.size(); at += step) {
        // The last slice is cut to what remains. A step of bytes.size() therefore feeds everything
        // in one call, and a step of 1 feeds single bytes.
        parser.feed(std::string_view(bytes.constData() + at, size_t(std::min(step, bytes.size() - at))));
        // One feed can complete several pipelined requests, so each is taken before more bytes are
        // fed; NeedMore is the only way out of this loop short of a refusal.
        for (;;) {
            const HttpRequestParser::Result r = parser.next();
            if (r.kind == HttpRequestParser::Result::Kind::NeedMore)
                break;
            if (r.kind == HttpRequestParser::Result::Kind::Refused) {
                seen.append(QString::number(r.status));
                // A refusal ends the outcome at once, after the requests taken before it; the
                // parser is not asked again once it has refused.
                return seen.join(QLatin1String("; "));
            }
            // take() hands over the request that next() reported whole; only its body's size goes
            // into the outcome.
            const HttpRequest request = parser.take();
            seen.append(QStringLiteral("%1 %2 %3").arg(QString::fromStdString(request.method), QString::fromStdString(request.target))
                            .arg(request.body.size()));
        }
    }
    // Every outcome that is not a refusal ends in "more", because after the last whole request the
    // parser waits for the next one.
    seen.append(QStringLiteral("more"));
    return seen.join(QLatin1String("; "));
}

QByteArray Post(const QByteArray &headers, const QByteArray &body)
{
    // The blank line ending the head is written after the extra headers, so any body follows it
    // directly, as it would on the wire.
    return "POST /s HTTP/1.1\r\nHost: t\r\n" + headers + "\r\n" + body;
}

const QByteArray kChunked = "Transfer-Encoding: chunked\r\n";

} // namespace

class TestHttpParser : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void framing_data();
    void framing();
    void clientKey_data();
    void clientKey();
};

void TestHttpParser::framing_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("outcome");
    const auto row = [](const char *name, const QByteArray &bytes, const char *outcome) {
        QTest::newRow(name) << bytes << QString::fromLatin1(outcome);
    };
    row("GET", "GET /s?wsdl HTTP/1.1\r\nHost: t\r\n\r\n", "GET /s?wsdl 0; more");
    row("empty lines before a request", "\r\n\r\nGET /s HTTP/1.1\r\nHost: t\r\n\r\n", "GET /s 0; more");
    // Content-Length 5 takes exactly "hello". The HTTP/1.0 GET after it needs no Host. The third
    // request is cut inside its headers, hence "more" after two requests.
    row("pipelined, then part of a third", Post("Content-Length: 5\r\n", "helloGET /s HTTP/1.0\r\n\r\nGET /s HTTP/1.1\r\nHo"),
        "POST /s 5; GET /s 0; more");
    row("body not yet whole", Post("Content-Length: 9\r\n", "hello"), "more");

    // Length against transfer coding: two readers must never disagree on where a request ends.
    row("length and coding", Post("Content-Length: 5\r\n" + kChunked, "0\r\n\r\n"), "400");
    row("coding and length", Post(kChunked + "Content-Length: 5\r\n", "0\r\n\r\n"), "400");
    row("two different lengths", Post("Content-Length: 3\r\nContent-Length: 5\r\n", "hello"), "400");
    // Equal repeated lengths are taken as one; only disagreeing values, a list or a signed number
    // are refused.
    row("the same length twice", Post("Content-Length: 5\r\nContent-Length: 5\r\n", "hello"), "POST /s 5; more");
    row("a list of lengths", Post("Content-Length: 5, 5\r\n", "hello"), "400");
    row("a signed length", Post("Content-Length: +5\r\n", "hello"), "400");
    // 1001 is one past maxBodyBytes. It is refused as too large from the header alone, with no
    // body bytes sent.
    row("length beyond the limit", Post("Content-Length: 1001\r\n", ""), "413");
    // Twenty digits overflow a 64-bit length. That is refused as malformed (400), unlike a length
    // that parses but is too large (413).
    row("length of 20 digits", Post("Content-Length: 99999999999999999999\r\n", ""), "400");
    row("POST without a length", Post("", ""), "411");
    row("another coding", Post("Transfer-Encoding: gzip, chunked\r\n", "0\r\n\r\n"), "501");
    row("an empty coding", Post("Transfer-Encoding: \r\n", "0\r\n\r\n"), "501");
    // Transfer codings are refused in an HTTP/1.0 request even when the coding is chunked.
    row("coding in HTTP/1.0", "POST /s HTTP/1.0\r\n" + kChunked + "\r\n0\r\n\r\n", "400");

    // Chunks.
    row("chunked with a trailer", Post(kChunked, "5\r\nhello\r\n3\r\nabc\r\n0\r\nX-Sum: 8\r\n\r\n"), "POST /s 8; more");
    // The body is 5 + 5 = 10 bytes. Extensions after a semicolon, a quoted value with a space, and
    // spaces before the semicolon are all passed over.
    row("chunk extensions", Post(kChunked, "5;a=b;c=\"d e\"\r\nhello\r\n5 ; x\r\nworld\r\n0;last\r\n\r\n"), "POST /s 10; more");
    row("leading zeros in a size", Post(kChunked, "0000000000000000000005\r\nhello\r\n0\r\n\r\n"), "POST /s 5; more");
    // Seventeen hex digits pass 64 bits. This is refused as too large (413), while the 22-digit
    // size above is accepted because its leading digits are zeros.
    row("size that overflows 64 bits", Post(kChunked, "10000000000000005\r\nhello\r\n0\r\n\r\n"), "413");
    // 16 f digits fit in 64 bits but far exceed the limit, so the size line alone is enough for a
    // 413.
    row("size of 16 f", Post(kChunked, "ffffffffffffffff\r\n"), "413");
    // Two chunks of 0x200 = 512 bytes sum to 1024, past the 1000-byte limit. The second size line
    // is refused before its data arrives.
    row("sizes adding up beyond the limit", Post(kChunked, "200\r\n" + QByteArray(512, 'a') + "\r\n200\r\n"), "413");
    row("size in 0x", Post(kChunked, "0x5\r\nhello\r\n0\r\n\r\n"), "400");
    row("negative size", Post(kChunked, "-5\r\nhello\r\n0\r\n\r\n"), "400");
    row("space before a size", Post(kChunked, " 5\r\nhello\r\n0\r\n\r\n"), "400");
    row("control character in an extension", Post(kChunked, "5;a\x01\r\nhello\r\n0\r\n\r\n"), "400");
    row("chunk longer than it said", Post(kChunked, "3\r\nhello\r\n0\r\n\r\n"), "400");
    // More than 100 bytes arrive with no line end, over maxChunkLineBytes of 64, so the refusal
    // comes without waiting for the end.
    row("size line without end", Post(kChunked, "5;" + QByteArray(100, 'x')), "400");
    row("malformed trailer", Post(kChunked, "0\r\nno colon\r\n\r\n"), "400");
    // An unended trailer of over 300 bytes passes maxHeaderBytes of 256, so it is refused as 431,
    // like a head that is too large.
    row("trailer without end", Post(kChunked, "0\r\nX-A: " + QByteArray(300, 'x')), "431");

    // Line ends: CRLF only, refused at once where a bare LF comes.
    row("bare LF everywhere", "GET /s HTTP/1.1\nHost: t\n\n", "400");
    // One bare LF among CRLF lines is enough for a refusal.
    row("bare LF after a header", "GET /s HTTP/1.1\r\nHost: t\nX-A: 1\r\n\r\n", "400");
    // The refusal comes before the head has ended, since the bare LF is seen as soon as it
    // arrives.
    row("bare LF, no end yet", "GET /s HTTP/1.1\r\nHost: t\n", "400");
    row("bare LF after a chunk size", Post(kChunked, "5\nhello\r\n0\r\n\r\n"), "400");
    // A CR not followed by LF inside a value is refused, so a value cannot smuggle in another
    // field.
    row("CR alone in a value", "GET /s HTTP/1.1\r\nHost: t\r\nX-A: 1\rX-B: 2\r\n\r\n", "400");
    // A line starting with a space (obsolete line folding) is refused rather than joined to the
    // field before it.
    row("folded header", "GET /s HTTP/1.1\r\nHost: t\r\nX-A: 1\r\n 2\r\n\r\n", "400");

    // Header fields.
    row("NUL in a value", QByteArray("GET /s HTTP/1.1\r\nHost: t\r\nX-A: a\0b\r\n\r\n", 38), "400");
    // The explicit size keeps the NUL, which a plain literal would stop at. 17 bytes of request
    // line, 9 of Host, 8 of "X\0A: 1" with its CRLF and the final 2 make 36; the row above counts
    // 38 the same way.
    row("NUL in a name", QByteArray("GET /s HTTP/1.1\r\nHost: t\r\nX\0A: 1\r\n\r\n", 36), "400");
    // A vertical tab between a field name and its colon is refused, so the name is not read as
    // Transfer-Encoding.
    row("vertical tab after a name", Post("Transfer-Encoding\x0b: chunked\r\nContent-Length: 5\r\n", "hello"), "400");
    row("escape in a value", "GET /s HTTP/1.1\r\nHost: t\r\nX-A: \x1b[2J\r\n\r\n", "400");
    row("space before the colon", "GET /s HTTP/1.1\r\nHost : t\r\n\r\n", "400");
    row("no colon", "GET /s HTTP/1.1\r\nHost: t\r\nX-A\r\n\r\n", "400");
    // A tab and bytes above 0x7f are allowed in a value, unlike the other control characters.
    row("tab and bytes above 0x7f in a value", "GET /s HTTP/1.1\r\nHost: t\r\nX-A: a\tb \xc3\xa9\r\n\r\n", "GET /s 0; more");
    row("no Host in HTTP/1.1", "GET /s HTTP/1.1\r\nX-A: 1\r\n\r\n", "400");
    row("two Host", "GET /s HTTP/1.1\r\nHost: t\r\nhost: u\r\n\r\n", "400");
    // Host is required only in HTTP/1.1; the same request in HTTP/1.0 is accepted.
    row("no Host in HTTP/1.0", "GET /s HTTP/1.0\r\n\r\n", "GET /s 0; more");

    // The request line.
    row("escape in the target", "GET /s\x1b[31m HTTP/1.1\r\nHost: t\r\n\r\n", "400");
    row("CR in the target", "GET /s\rX HTTP/1.1\r\nHost: t\r\n\r\n", "400");
    row("space in the target", "GET /s x HTTP/1.1\r\nHost: t\r\n\r\n", "400");
    // Exactly one space must separate the parts of the request line.
    row("two spaces", "GET  /s HTTP/1.1\r\nHost: t\r\n\r\n", "400");
    row("method not a token", "G(T /s HTTP/1.1\r\nHost: t\r\n\r\n", "400");
    // Only HTTP/1.0 and HTTP/1.1 are accepted; other versions and a non-digit minor version are
    // malformed.
    row("HTTP/2", "GET /s HTTP/2.0\r\nHost: t\r\n\r\n", "400");
    row("HTTP/1.x", "GET /s HTTP/1.x\r\nHost: t\r\n\r\n", "400");

    // Sizes of the head.
    row("headers just within the limit", "GET /s HTTP/1.1\r\nHost: t\r\nX-A: " + QByteArray(256 - 31, 'a') + "\r\n\r\n",
        "GET /s 0; more");
    // 17 bytes of request line, 9 of Host and 5 of "X-A: " precede the padding. With 225 bytes of
    // padding, the row above brings the head to exactly 256 before its closing line ends; 226 here
    // makes 257 and gets 431.
    row("headers beyond the limit", "GET /s HTTP/1.1\r\nHost: t\r\nX-A: " + QByteArray(256 - 30, 'a') + "\r\n\r\n", "431");
    // No line end has come yet, but 300 bytes already exceed the limit, so the parser refuses
    // without waiting.
    row("a line beyond the limit, no end yet", "GET /s HTTP/1.1\r\nX-A: " + QByteArray(300, 'a'), "431");
}

void TestHttpParser::framing()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, outcome);
    // The same whether the bytes come at once or one by one.
    QCOMPARE(Outcome(bytes, bytes.size()), outcome);
    // One byte at a time exercises every state of the parser at every split.
    QCOMPARE(Outcome(bytes, 1), outcome);
}

void TestHttpParser::clientKey_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("key");
    QTest::newRow("IPv4") << "192.0.2.7" << "192.0.2.7";
    QTest::newRow("IPv4 mapped into IPv6") << "::ffff:192.0.2.7" << "192.0.2.7";
    // IPv6 keys keep the first 64 bits and end in /64. Two hosts in one /64 share a key, and the
    // next /64 gets a key of its own.
    QTest::newRow("IPv6") << "2001:db8:1:2:aaaa::1" << "2001:db8:1:2::/64";
    QTest::newRow("IPv6, same /64") << "2001:db8:1:2:bbbb:cccc:dddd:eeee" << "2001:db8:1:2::/64";
    QTest::newRow("IPv6, next /64") << "2001:db8:1:3::1" << "2001:db8:1:3::/64";
    // The loopback address's first 64 bits are all zero, giving "::/64".
    QTest::newRow("IPv6 loopback") << "::1" << "::/64";
    // Text that parses as no address is returned as it is.
    QTest::newRow("no address") << "proxy.invalid" << "proxy.invalid";
}

void TestHttpParser::clientKey()
{
    QFETCH(QString, address);
    QFETCH(QString, key);
    QCOMPARE(QString::fromStdString(ClientKey(address.toStdString())), key);
}

QTEST_GUILESS_MAIN(TestHttpParser)
#include "tst_httpparser.moc"
