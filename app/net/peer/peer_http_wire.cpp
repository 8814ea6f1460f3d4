/*
 * Turns a request into the bytes of its HTTP/1.1 head, and rebuilds a reply from received bytes
 * with http_parser. For a reply the order is reset, then feed for each piece that arrives, then
 * finish once the stream has closed. The static callbacks reach their parser object through the
 * data pointer, gather headers and body in response_ and set flags, which run then turns into a
 * Progress.
 */
#include "net/peer/peer_http_wire.h"

namespace {

// RFC 9110 5.6.2: token characters.
bool isToken(const QByteArray &text) {
    // The loop below would accept an empty text, which is no valid method or header name.
    if (text.isEmpty())
        return false;
    static constexpr std::string_view extra = "!#$%&'*+-.^_`|~";
    for (const char c : text) {
        const bool alnum = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        if (!alnum && extra.find(c) == std::string_view::npos)
            return false;
    }
    return true;
}

// RFC 9110 5.5: CR, LF and NUL never appear in a field value.
bool isFieldValue(const QByteArray &text) {
    for (const char c : text) {
        if (c == '\r' || c == '\n' || c == '\0')
            return false;
    }
    return true;
}

[[noreturn]] void invalid(const QString &what) {
    throw PeerRequestError(PeerRequestError::Kind::InvalidRequest,
                           QStringLiteral("Invalid request: ") + what);
}

PeerResponseParser &owner(http_parser *parser) {
    return *static_cast<PeerResponseParser *>(parser->data);
}

} // namespace

QByteArray serializePeerRequestHead(const PeerRequest &request) {
    if (!isToken(request.method))
        invalid(QStringLiteral("bad method"));
    QByteArray target =
        request.url.toEncoded(QUrl::RemoveScheme | QUrl::RemoveAuthority | QUrl::RemoveFragment);
    if (target.isEmpty())
        target = "/";
    // A space would split the request line into an extra part, and a line break would end it
    // early.
    if (!target.startsWith('/') || !isFieldValue(target) || target.contains(' '))
        invalid(QStringLiteral("bad path"));
    // Host keeps an explicit port but not the user info: user@host:8443 becomes host:8443.
    const QByteArray authority =
        request.url.adjusted(QUrl::RemoveUserInfo).authority(QUrl::FullyEncoded).toLatin1();

    QByteArray head;
    head.reserve(256 + request.headers.size() * 64);
    head += request.method + ' ' + target + " HTTP/1.1\r\nHost: " + authority + "\r\n";
    for (const auto &[name, value] : request.headers) {
        if (!isToken(name))
            invalid(QStringLiteral("bad header name"));
        if (!isFieldValue(value))
            invalid(QStringLiteral("line break in the value of header ") + QString::fromLatin1(name));
        const QByteArray lower = name.toLower();
        // Both are written by this function, so a caller's own copy is dropped rather than sent
        // twice, though it must still pass the checks above.
        if (lower == "host" || lower == "content-length")
            continue;
        head += name + ": " + value + "\r\n";
    }
    // An empty POST sends Content-Length: 0, while an empty GET sends no length at all.
    const bool bodyExpected =
        request.method == "POST" || request.method == "PUT" || request.method == "PATCH";
    const qint64 bodySize = request.bodySource ? request.bodySource->size() : request.body.size();
    if (bodySize > 0 || bodyExpected)
        head += "Content-Length: " + QByteArray::number(bodySize) + "\r\n";
    head += "\r\n";
    return head;
}

PeerResponseParser::PeerResponseParser() {
    http_parser_settings_init(&settings_);
    settings_.on_header_field = &PeerResponseParser::onHeaderField;
    settings_.on_header_value = &PeerResponseParser::onHeaderValue;
    settings_.on_headers_complete = &PeerResponseParser::onHeadersComplete;
    settings_.on_body = &PeerResponseParser::onBody;
    settings_.on_message_complete = &PeerResponseParser::onMessageComplete;
    // With a limit of 0 a reply with any body is too large, so reset must be called with the real
    // limit before feeding.
    reset(false, 0);
}

// maxBodyBytes must not be negative, as the size checks cast it to unsigned.
void PeerResponseParser::reset(bool headRequest, qint64 maxBodyBytes) {
    http_parser_init(&parser_, HTTP_RESPONSE);
    // The callbacks find this object by its address, so it must stay in place while parsing.
    parser_.data = this;
    headRequest_ = headRequest;
    maxBodyBytes_ = maxBodyBytes;
    tooLarge_ = started_ = complete_ = trailingBytes_ = keepAlive_ = inValue_ = false;
    field_.clear();
    value_.clear();
    response_ = {};
}

PeerResponseParser::Progress PeerResponseParser::feed(const QByteArray &bytes) {
    // http_parser takes a zero length as the end of the stream, so an empty piece must not reach
    // run.
    if (bytes.isEmpty())
        return complete_ ? Progress::Complete : Progress::NeedMore;
    if (complete_) {
        trailingBytes_ = true;
        return Progress::Complete;
    }
    if (tooLarge_)
        return Progress::TooLarge;
    started_ = true;
    return run(bytes.constData(), size_t(bytes.size()));
}

// A reply with neither a length nor chunks ends when the connection closes, and the zero-length
// run tells the parser so. NeedMore here means that the stream ended without a complete reply.
PeerResponseParser::Progress PeerResponseParser::finish() {
    if (complete_)
        return Progress::Complete;
    if (tooLarge_)
        return Progress::TooLarge;
    if (!started_)
        return Progress::NeedMore;
    return run(nullptr, 0) == Progress::Complete ? Progress::Complete : Progress::NeedMore;
}

PeerResponseParser::Progress PeerResponseParser::run(const char *data, size_t length) {
    const size_t parsed = http_parser_execute(&parser_, &settings_, data, length);
    // Both flags are checked before the parser's error code, since pausing and a failing callback
    // set that code too and would otherwise read as Malformed.
    if (complete_) {
        // The parser was paused right after the reply; anything beyond it is unasked for.
        trailingBytes_ = parsed < length;
        return Progress::Complete;
    }
    if (tooLarge_)
        return Progress::TooLarge;
    if (HTTP_PARSER_ERRNO(&parser_) != HPE_OK)
        return Progress::Malformed;
    return Progress::NeedMore;
}

QString PeerResponseParser::errorText() const {
    const auto error = http_errno(parser_.http_errno);
    if (error == HPE_OK || error == HPE_PAUSED)
        return QStringLiteral("the reply ended early");
    return QString::fromLatin1(http_errno_description(error));
}

// Does nothing when no name is pending, as in a reply without headers.
void PeerResponseParser::flushHeader() {
    if (field_.isEmpty())
        return;
    response_.headers.append({field_.toLower(), value_.trimmed()});
    field_.clear();
    value_.clear();
}

// A name or value split between two feeds arrives in pieces, such as "Con" and "tent-Type", and is
// joined here. Only a name that follows a value starts a new header, which is when the previous
// one is stored.
int PeerResponseParser::onHeaderField(http_parser *parser, const char *at, size_t length) {
    auto &self = owner(parser);
    if (self.inValue_) {
        self.flushHeader();
        self.inValue_ = false;
    }
    self.field_.append(at, qsizetype(length));
    return 0;
}

int PeerResponseParser::onHeaderValue(http_parser *parser, const char *at, size_t length) {
    auto &self = owner(parser);
    self.inValue_ = true;
    self.value_.append(at, qsizetype(length));
    return 0;
}

int PeerResponseParser::onHeadersComplete(http_parser *parser) {
    auto &self = owner(parser);
    // No further name follows the last header to trigger its storing.
    self.flushHeader();
    self.inValue_ = false;
    self.response_.status = int(parser->status_code);
    // 1 tells the parser that no body follows.
    if (self.headRequest_)
        return 1;
    // A declared length over the limit fails before any of the body is read. Without one (chunked, or
    // until the close) content_length is ULLONG_MAX or counts the current chunk: onBody bounds those.
    if ((parser->flags & F_CHUNKED) == 0 && parser->content_length != ULLONG_MAX &&
        parser->content_length > quint64(self.maxBodyBytes_)) {
        // Set before failing, so that run reports TooLarge.
        self.tooLarge_ = true;
        return -1;
    }
    return 0;
}

int PeerResponseParser::onBody(http_parser *parser, const char *at, size_t length) {
    auto &self = owner(parser);
    // With 60000 bytes held and a limit of 65536, a piece of 6000 is refused whole and the body
    // stays at 60000.
    if (quint64(self.response_.body.size()) + length > quint64(self.maxBodyBytes_)) {
        self.tooLarge_ = true;
        return -1; // stops the parser: nothing past the limit is kept
    }
    self.response_.body.append(at, qsizetype(length));
    return 0;
}

int PeerResponseParser::onMessageComplete(http_parser *parser) {
    auto &self = owner(parser);
    const int status = int(parser->status_code);
    // 101 counts as final, because the connection changes protocol after it.
    if (status >= 100 && status < 200 && status != 101) {
        // An interim reply: the final one follows on the same stream.
        self.response_ = {};
        return 0;
    }
    self.complete_ = true;
    self.keepAlive_ = http_should_keep_alive(parser) != 0;
    // Without the pause, further bytes in the same buffer would be parsed as another reply into
    // response_.
    http_parser_pause(parser, 1);
    return 0;
}
