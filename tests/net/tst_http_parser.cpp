/*
 * Checks that the HTTP request parser gives the same heads, bodies and errors however its input is
 * cut up. parseAll drives one parser over a byte string: body bytes arrive through a sink, heads
 * and message ends through the event that feed returns, and the parser must be resumed after
 * either before it takes more. The table tests compare what parseAll collected for several slice
 * sizes, down to single bytes. One test calls feed by hand to pin down where the parser pauses and
 * how much it consumes.
 */
#include "net/http/http_request_parser.h"

#include <QTest>

namespace {

// What one run of parseAll saw. errorStatus stays 0 unless the parser reported an error; consumed
// is also the loop's read position, so it can end short of the input when parsing stopped early.
struct Parsed {
    QList<HttpRequestHead> heads;
    QList<QByteArray> bodies;
    int errorStatus = 0;
    qsizetype consumed = 0;
};

// Feeds input in slices of at most `slice` bytes, going on through every message.
Parsed parseAll(const QByteArray &input, qsizetype slice, qsizetype maxHeaderBytes = 16 * 1024) {
    Parsed out;
    HttpRequestParser parser(maxHeaderBytes);
    QByteArray body;
    parser.setBodySink([&body](QByteArrayView data) { body += data; });
    // A request without a body must still give a MessageComplete, and the loop goes on only while
    // input is left, so this counts on HeadComplete leaving at least one byte of such a head
    // unconsumed.
    while (out.consumed < input.size()) {
        const auto view =
            QByteArrayView(input).sliced(out.consumed, std::min(slice, input.size() - out.consumed));
        const auto result = parser.feed(view);
        // Bytes of the slice that were not consumed are offered again in the next round, because
        // the view starts at this position.
        out.consumed += result.consumed;
        switch (result.event) {
        case HttpRequestParser::Event::HeadComplete:
            out.heads.append(parser.head());
            parser.resume();
            break;
        case HttpRequestParser::Event::MessageComplete:
            out.bodies.append(body);
            // The sink keeps appending to the same array, so without this the next message would
            // begin with the last one's body.
            body.clear();
            parser.resume();
            break;
        case HttpRequestParser::Event::Error:
            out.errorStatus = parser.errorStatus();
            return out;
        case HttpRequestParser::Event::NeedMore:
            // The same view would be offered again for ever if nothing was consumed, so give up
            // with what was collected.
            if (result.consumed == 0)
                return out;
            break;
        }
    }
    return out;
}

using Headers = QMap<QByteArray, QByteArray>;

} // namespace

// QTest runs the private slots; a slot ending in _data fills the table whose rows are then fed one
// by one to the slot without that ending.
class TestHttpParser : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void parsesRequests_data() {
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QByteArray>("rawPath");
        QTest::addColumn<QByteArray>("rawQuery");
        QTest::addColumn<Headers>("headers");
        QTest::addColumn<qint64>("contentLength"); // -1: none
        QTest::addColumn<bool>("keepAlive");
        QTest::addColumn<QByteArray>("body");

        // Path and query are split at the question mark and neither is percent-decoded: b%20c and
        // %2F come out as they went in.
        QTest::newRow("GET with query")
            << QByteArray("GET /a/b%20c?x=1&y=%2F HTTP/1.1\r\nHost: h\r\n\r\n") << QByteArray("GET")
            << QByteArray("/a/b%20c") << QByteArray("x=1&y=%2F") << Headers{{"host", "h"}} << qint64(-1)
            << true << QByteArray();
        // X-Tag and x-tag are one header: a and b become "a, b", with the spaces after b gone.
        QTest::newRow("names folded, repeats joined, values trimmed")
            << QByteArray("GET / HTTP/1.1\r\nX-Tag: a\r\nx-tag:b  \r\nX-Other:  c\r\n\r\n")
            << QByteArray("GET") << QByteArray("/") << QByteArray()
            << Headers{{"x-tag", "a, b"}, {"x-other", "c"}} << qint64(-1) << true << QByteArray();
        QTest::newRow("content-length body")
            << QByteArray("POST /p HTTP/1.1\r\nContent-Length: 5\r\n\r\nhello") << QByteArray("POST")
            << QByteArray("/p") << QByteArray() << Headers{{"content-length", "5"}} << qint64(5) << true
            << QByteArray("hello");
        // Chunk sizes are hexadecimal: 3 takes Hel and 9 takes "lo, world", 12 bytes in all. The
        // extension is skipped, and the trailer must not show up among the headers.
        QTest::newRow("chunked body with extension and trailer")
            << QByteArray("POST /p HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n"
                          "3;ext=1\r\nHel\r\n9\r\nlo, world\r\n0\r\nX-Trailer: t\r\n\r\n")
            << QByteArray("POST") << QByteArray("/p") << QByteArray()
            << Headers{{"transfer-encoding", "chunked"}} << qint64(-1) << true << QByteArray("Hello, world");
        QTest::newRow("connection close")
            << QByteArray("DELETE /s HTTP/1.1\r\nConnection: close\r\n\r\n") << QByteArray("DELETE")
            << QByteArray("/s") << QByteArray() << Headers{{"connection", "close"}} << qint64(-1) << false
            << QByteArray();
        QTest::newRow("HTTP/1.0 closes by default")
            << QByteArray("GET / HTTP/1.0\r\n\r\n") << QByteArray("GET") << QByteArray("/") << QByteArray()
            << Headers{} << qint64(-1) << false << QByteArray();
        QTest::newRow("absolute form")
            << QByteArray("GET https://h:1/x?q HTTP/1.1\r\n\r\n") << QByteArray("GET") << QByteArray("/x")
            << QByteArray("q") << Headers{} << qint64(-1) << true << QByteArray();
    }

    void parsesRequests() {
        QFETCH(QByteArray, input);
        QFETCH(QByteArray, method);
        QFETCH(QByteArray, rawPath);
        QFETCH(QByteArray, rawQuery);
        QFETCH(Headers, headers);
        QFETCH(qint64, contentLength);
        QFETCH(bool, keepAlive);
        QFETCH(QByteArray, body);
        // The split points of the input must not matter.
        for (qsizetype slice : {qsizetype(1), qsizetype(7), input.size()}) {
            // One byte at a time cuts through every token and line end, seven cuts at uneven
            // places, and the last size gives the input whole.
            const Parsed parsed = parseAll(input, slice);
            QCOMPARE(parsed.errorStatus, 0);
            QCOMPARE(parsed.heads.size(), 1);
            QCOMPARE(parsed.bodies, QList<QByteArray>{body});
            const HttpRequestHead &head = parsed.heads.first();
            QCOMPARE(head.method, method);
            QCOMPARE(head.rawPath, rawPath);
            QCOMPARE(head.rawQuery, rawQuery);
            QCOMPARE(head.headers, headers);
            QCOMPARE(head.contentLength.value_or(-1), contentLength);
            QCOMPARE(head.keepAlive, keepAlive);
        }
    }

    void stopsAfterEachHeadAndMessage() {
        const QByteArray first = "POST /a HTTP/1.1\r\nContent-Length: 3\r\n\r\nabc";
        const QByteArray second = "GET /b HTTP/1.1\r\n\r\n";
        const QByteArray input = first + second;
        HttpRequestParser parser(16 * 1024);
        QByteArray body;
        parser.setBodySink([&body](QByteArrayView data) { body += data; });

        auto result = parser.feed(input);
        QCOMPARE(result.event, HttpRequestParser::Event::HeadComplete);
        QVERIFY(body.isEmpty()); // the body waits until the caller resumes
        QCOMPARE(parser.bodyBytesLeft(), std::optional<qint64>(3));
        qsizetype at = result.consumed;
        QCOMPARE(parser.feed(QByteArrayView(input).sliced(at)).consumed, 0); // paused
        parser.resume();
        // Two bytes are offered, yet the count of body bytes left may fall only from 3 to 2: the
        // other byte still belongs to the head.
        result = parser.feed(QByteArrayView(input).sliced(at, 2));
        at += result.consumed;
        QCOMPARE(result.event, HttpRequestParser::Event::NeedMore);
        QCOMPARE(parser.bodyBytesLeft(), std::optional<qint64>(2));
        result = parser.feed(QByteArrayView(input).sliced(at));
        at += result.consumed;
        QCOMPARE(result.event, HttpRequestParser::Event::MessageComplete);
        QCOMPARE(at, first.size()); // the pipelined request is left alone
        QCOMPARE(body, QByteArray("abc"));
        parser.resume();
        QVERIFY(parser.inHead());
        result = parser.feed(QByteArrayView(input).sliced(at));
        QCOMPARE(result.event, HttpRequestParser::Event::HeadComplete);
        QCOMPARE(parser.head().rawPath, QByteArray("/b"));
    }

    void headCapAtItsEdge_data() {
        QTest::addColumn<qsizetype>("headBytes");
        QTest::addColumn<int>("status");
        QTest::newRow("at the cap") << qsizetype(1024) << 0;
        QTest::newRow("one byte over") << qsizetype(1025) << 431;
    }

    void headCapAtItsEdge() {
        QFETCH(qsizetype, headBytes);
        QFETCH(int, status);
        const QByteArray start = "GET / HTTP/1.1\r\nX-Pad: ";
        // The start line and header name take 23 bytes and the ending 4, so a head of 1024 bytes
        // gets 997 letters and one of 1025 gets 998.
        const QByteArray input = start + QByteArray(headBytes - start.size() - 4, 'a') + "\r\n\r\n";
        QCOMPARE(input.size(), headBytes);
        for (qsizetype slice : {qsizetype(1), qsizetype(7), input.size()}) {
            const Parsed parsed = parseAll(input, slice, 1024);
            QCOMPARE(parsed.errorStatus, status);
            QCOMPARE(parsed.heads.size(), status == 0 ? 1 : 0);
        }
    }

    void rejectsMalformedRequests_data() {
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<int>("status");
        QTest::newRow("not HTTP") << QByteArray("HELLO THERE\r\n\r\n") << 400;
        QTest::newRow("bad header name") << QByteArray("GET / HTTP/1.1\r\nBad Name: x\r\n\r\n") << 400;
        QTest::newRow("bad content length")
            << QByteArray("POST / HTTP/1.1\r\nContent-Length: 1x\r\n\r\n") << 400;
        // The lengths differ and neither may win: the ab could be read as a body of one byte or of
        // two.
        QTest::newRow("two content lengths")
            << QByteArray("POST / HTTP/1.1\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\nab") << 400;
        QTest::newRow("length and chunked")
            << QByteArray("POST / HTTP/1.1\r\nContent-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n")
            << 400;
        QTest::newRow("unknown transfer coding")
            << QByteArray("POST / HTTP/1.1\r\nTransfer-Encoding: gzip\r\n\r\n") << 400;
        QTest::newRow("bad chunk size")
            << QByteArray("POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n") << 400;
        QTest::newRow("head over the cap")
            << QByteArray("GET / HTTP/1.1\r\nX-Big: " + QByteArray(2000, 'a') + "\r\n\r\n") << 431;
        // No line end ever comes, so the cap has to act on the bytes received so far and not wait
        // for the head to end.
        QTest::newRow("endless head over the cap")
            << QByteArray("GET / HTTP/1.1\r\nX-Big: " + QByteArray(2000, 'a')) << 431;
    }

    void rejectsMalformedRequests() {
        QFETCH(QByteArray, input);
        QFETCH(int, status);
        for (qsizetype slice : {qsizetype(1), input.size()}) {
            const Parsed parsed = parseAll(input, slice, 1024);
            // Only the status is compared: with a bad chunk size the head has already been
            // reported before the error comes.
            QCOMPARE(parsed.errorStatus, status);
        }
    }
};

QTEST_GUILESS_MAIN(TestHttpParser)
#include "tst_http_parser.moc"
