/*
 * Turns http-parser's callbacks into a pull-style interface. feed() runs the library, whose
 * callbacks collect the head, pass body bytes to the sink and pause the library after a head or a
 * message; feed() then maps the flags they left to one event. The caller must call resume() after
 * such an event before further bytes are parsed, and an error is final for the connection.
 */
#include "net/http/http_request_parser.h"

#include <cstring>
#include <limits>

namespace {

// parser_.data points back at the owning object, which is why the class cannot be copied.
HttpRequestParser *self(http_parser *parser) {
    return static_cast<HttpRequestParser *>(parser->data);
}

} // namespace

// Compares ASCII ranges directly, so the result does not depend on the locale: "Content-Type"
// passes, "Bad Name" and an empty name do not.
bool isHttpToken(QByteArrayView text) {
    if (text.isEmpty())
        return false;
    for (char c : text) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                        QByteArrayView("!#$%&'*+-.^_`|~").contains(c);
        if (!ok)
            return false;
    }
    return true;
}

HttpRequestParser::HttpRequestParser(qsizetype maxHeaderBytes) : maxHeaderBytes_(maxHeaderBytes) {
    http_parser_init(&parser_, HTTP_REQUEST);
    parser_.data = this;
    http_parser_settings_init(&settings_);
    settings_.on_message_begin = &HttpRequestParser::onMessageBegin;
    settings_.on_url = &HttpRequestParser::onUrl;
    settings_.on_header_field = &HttpRequestParser::onHeaderField;
    settings_.on_header_value = &HttpRequestParser::onHeaderValue;
    settings_.on_headers_complete = &HttpRequestParser::onHeadersComplete;
    settings_.on_body = &HttpRequestParser::onBody;
    settings_.on_message_complete = &HttpRequestParser::onMessageComplete;
}

HttpRequestParser::Result HttpRequestParser::feed(QByteArrayView data) {
    Result result;
    if (failed_) {
        result.event = Event::Error; // nothing more is parsed on this connection
        return result;
    }
    if (data.isEmpty() || HTTP_PARSER_ERRNO(&parser_) == HPE_PAUSED) {
        // An empty feed would mean end of stream to http-parser; a paused one parses nothing.
        return result;
    }
    // Cleared only after the early returns: resume() still needs messageComplete_ if a paused
    // parser is fed in between.
    headComplete_ = messageComplete_ = false;
    // onHeadersComplete clears inHead_ during the call below, so the old value decides whether
    // these bytes count towards the head.
    const bool wasInHead = inHead_;
    result.consumed = qsizetype(http_parser_execute(&parser_, &settings_, data.data(), size_t(data.size())));
    // A 100-byte head fed whole gives consumed = 99, and the step below makes it 100. The caller
    // feeds that last LF again.
    if (wasInHead)
        headBytes_ += result.consumed;
    if (headComplete_)
        headBytes_ += 1; // http-parser pauses on the head's final LF and leaves it for the next call
    const auto error = HTTP_PARSER_ERRNO(&parser_);
    // The order matters: a complete head that is malformed or too large must end as Error, not
    // HeadComplete. A bad head keeps the default status 400.
    if (error != HPE_OK && error != HPE_PAUSED) {
        errorStatus_ = error == HPE_HEADER_OVERFLOW ? 431 : 400;
        result.event = Event::Error;
    } else if (badHead_) {
        result.event = Event::Error;
    } else if (wasInHead && headBytes_ > maxHeaderBytes_) {
        // RFC 6585 section 5: the head alone is too large.
        errorStatus_ = 431;
        result.event = Event::Error;
    } else if (headComplete_) {
        result.event = Event::HeadComplete;
    } else if (messageComplete_) {
        result.event = Event::MessageComplete;
    }
    failed_ = result.event == Event::Error;
    return result;
}

// Does nothing after an error, so a rejected head cannot be continued. Even a request without a
// body needs another feed() after its head, starting with the leftover LF, before MessageComplete
// arrives.
void HttpRequestParser::resume() {
    if (failed_ || HTTP_PARSER_ERRNO(&parser_) != HPE_PAUSED)
        return;
    // Only a finished message resets the head; after HeadComplete the caller still needs head()
    // while the body is read.
    if (!inHead_ && messageComplete_) {
        inHead_ = true;
        messageStarted_ = false;
        headBytes_ = 0;
        head_ = {};
    }
    messageComplete_ = false;
    http_parser_pause(&parser_, 0);
}

// With 10 bytes declared and 4 parsed this gives 6. The largest uint64 is the library's mark for
// "no length" and counts as 0.
std::optional<qint64> HttpRequestParser::bodyBytesLeft() const {
    if (head_.chunked)
        return std::nullopt;
    if (!head_.contentLength)
        return 0;
    // http-parser counts the declared length down while it parses the body.
    return qint64(parser_.content_length == std::numeric_limits<uint64_t>::max() ? 0
                                                                                 : parser_.content_length);
}

// Like the callbacks below, returns 0 to go on; another value would make the library stop with an
// error.
int HttpRequestParser::onMessageBegin(http_parser *parser) {
    auto *p = self(parser);
    p->messageStarted_ = true;
    p->head_ = {};
    p->field_.clear();
    p->value_.clear();
    p->fieldOpen_ = false;
    return 0;
}

// Appends because a target split over two feeds arrives in pieces; header names and values do too.
int HttpRequestParser::onUrl(http_parser *parser, const char *at, size_t length) {
    self(parser)->head_.target.append(at, qsizetype(length));
    return 0;
}

int HttpRequestParser::onHeaderField(http_parser *parser, const char *at, size_t length) {
    auto *p = self(parser);
    if (!p->inHead_)
        return 0; // trailers of a chunked body are not kept
    // A name following a value means the previous header is complete. Without this test "Hos" and
    // "t" could not be told from two headers.
    if (p->fieldOpen_)
        p->commitHeader();
    p->field_.append(at, qsizetype(length));
    return 0;
}

int HttpRequestParser::onHeaderValue(http_parser *parser, const char *at, size_t length) {
    auto *p = self(parser);
    if (!p->inHead_)
        return 0;
    p->fieldOpen_ = true;
    p->value_.append(at, qsizetype(length));
    return 0;
}

void HttpRequestParser::commitHeader() {
    if (!isHttpToken(field_))
        badHead_ = true; // http-parser lets blanks into names; RFC 9112 section 5.1 wants a 400
    const QByteArray name = field_.toLower();
    const QByteArray value = value_.trimmed();
    // RFC 9110 section 5.3: repeated fields combine into one comma-separated list.
    auto it = head_.headers.find(name);
    // "Accept: a" followed by "accept: b" is stored as accept = "a, b".
    if (it == head_.headers.end())
        head_.headers.insert(name, value);
    else
        *it += ", " + value;
    field_.clear();
    value_.clear();
    fieldOpen_ = false;
}

bool HttpRequestParser::finishHead() {
    // No further name follows the last header, so it is committed here.
    if (fieldOpen_ || !field_.isEmpty())
        commitHeader();
    if (badHead_)
        return false;
    // http-parser's method names are static strings.
    const char *method = http_method_str(http_method(parser_.method));
    head_.method = QByteArray::fromRawData(method, qsizetype(std::strlen(method)));
    head_.http11 = parser_.http_major > 1 || (parser_.http_major == 1 && parser_.http_minor >= 1);
    head_.keepAlive = http_should_keep_alive(&parser_) != 0;
    head_.upgrade = parser_.upgrade != 0;
    head_.chunked = (parser_.flags & F_CHUNKED) != 0;
    if (!head_.chunked && (parser_.flags & F_CONTENTLENGTH)) {
        // A larger length would turn negative in qint64.
        if (parser_.content_length > uint64_t(std::numeric_limits<qint64>::max()))
            return false;
        head_.contentLength = qint64(parser_.content_length);
    }
    http_parser_url url;
    http_parser_url_init(&url);
    if (http_parser_parse_url(head_.target.constData(), size_t(head_.target.size()),
                              parser_.method == HTTP_CONNECT, &url) != 0)
        return false;
    if (url.field_set & (1 << UF_PATH))
        head_.rawPath = head_.target.mid(url.field_data[UF_PATH].off, url.field_data[UF_PATH].len);
    else
        head_.rawPath = "/";
    if (url.field_set & (1 << UF_QUERY))
        head_.rawQuery = head_.target.mid(url.field_data[UF_QUERY].off, url.field_data[UF_QUERY].len);
    return true;
}

// Pauses in both outcomes so that no body byte is parsed yet; feed() tells them apart by badHead_
// and headComplete_.
int HttpRequestParser::onHeadersComplete(http_parser *parser) {
    auto *p = self(parser);
    if (!p->finishHead()) {
        p->badHead_ = true;
        http_parser_pause(parser, 1);
        return 0;
    }
    p->inHead_ = false;
    p->headComplete_ = true;
    http_parser_pause(parser, 1);
    return 0;
}

int HttpRequestParser::onBody(http_parser *parser, const char *at, size_t length) {
    auto *p = self(parser);
    // The view points into the buffer given to feed(), so the sink must copy what it keeps.
    // Without a sink the body is consumed and dropped.
    if (p->bodySink_)
        p->bodySink_(QByteArrayView(at, qsizetype(length)));
    return 0;
}

int HttpRequestParser::onMessageComplete(http_parser *parser) {
    auto *p = self(parser);
    p->messageComplete_ = true;
    // Leaves pipelined bytes unconsumed until resume().
    http_parser_pause(parser, 1);
    return 0;
}
