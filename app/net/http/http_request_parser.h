#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QMap>
#include <functional>
#include <http_parser.h>
#include <optional>

// RFC 9110 section 5.6.2: a token (header field names, methods).
bool isHttpToken(QByteArrayView text);

// The head of one request as it came off the wire.
struct HttpRequestHead {
    QByteArray method;
    QByteArray target;                    // the request target as sent
    QByteArray rawPath;                   // its path, still percent-encoded ("/" when the target has none)
    QByteArray rawQuery;                  // its query without "?", still percent-encoded
    QMap<QByteArray, QByteArray> headers; // lower-case names; repeated fields joined with ", "
    std::optional<qint64> contentLength;  // none for chunked or absent
    bool chunked = false;
    bool keepAlive = true; // HTTP/1.1 without "Connection: close", or HTTP/1.0 with keep-alive
    bool upgrade = false;  // the parser cannot go on after this message
    bool http11 = true;
};

// Incremental request parser over http-parser. It stops after each head and after each message, so the
// caller decides when the body and the next (pipelined) request may be parsed.
class HttpRequestParser {
public:
    enum class Event { NeedMore, HeadComplete, MessageComplete, Error };
    struct Result {
        qsizetype consumed = 0;
        Event event = Event::NeedMore;
    };
    using BodySink = std::function<void(QByteArrayView)>;

    explicit HttpRequestParser(qsizetype maxHeaderBytes);
    HttpRequestParser(const HttpRequestParser &) = delete;
    HttpRequestParser &operator=(const HttpRequestParser &) = delete;

    // Parses a prefix of data (never empty); the bytes after `consumed` must be fed again later. Body bytes
    // go to the sink.
    Result feed(QByteArrayView data);
    void setBodySink(BodySink sink) { bodySink_ = std::move(sink); }
    // After HeadComplete: go on into the body. After MessageComplete: start on the next request.
    void resume();

    bool inHead() const { return inHead_; }
    // Some bytes of the next request were seen (blank lines between requests do not count).
    bool messageStarted() const { return messageStarted_; }
    const HttpRequestHead &head() const { return head_; }
    // Declared body bytes not parsed yet; none when unknown (chunked).
    std::optional<qint64> bodyBytesLeft() const;
    // 431 for an oversized head, else 400; valid after Error.
    int errorStatus() const { return errorStatus_; }

private:
    static int onMessageBegin(http_parser *parser);
    static int onUrl(http_parser *parser, const char *at, size_t length);
    static int onHeaderField(http_parser *parser, const char *at, size_t length);
    static int onHeaderValue(http_parser *parser, const char *at, size_t length);
    static int onHeadersComplete(http_parser *parser);
    static int onBody(http_parser *parser, const char *at, size_t length);
    static int onMessageComplete(http_parser *parser);
    void commitHeader();
    bool finishHead();

    http_parser parser_;
    http_parser_settings settings_;
    qsizetype maxHeaderBytes_;
    qsizetype headBytes_ = 0;
    bool inHead_ = true;
    bool messageStarted_ = false;
    bool headComplete_ = false;
    bool messageComplete_ = false;
    bool badHead_ = false;
    bool failed_ = false;
    int errorStatus_ = 400;
    bool fieldOpen_ = false; // the last header callback was a value
    QByteArray field_;
    QByteArray value_;
    HttpRequestHead head_;
    BodySink bodySink_;
};
