/*
 * Builds the bytes of an HTTP/1.1 response in two independent steps. isWellFormedResponse() judges
 * status and headers; serializeResponse() does not repeat that check, so callers must run it
 * first. The serializer gathers views of the pieces, adds up their sizes and copies them into one
 * buffer, writing the length and connection headers itself.
 */
#include "net/http/http_response_writer.h"

#include "net/http/http_request_parser.h"

#include <QVarLengthArray>
#include <charconv>
#include <cstring>

// The views refer to string literals and stay valid for the whole run. An unlisted status gives an
// empty view, and the status line then keeps its space: "HTTP/1.1 299 " before the line end.
QByteArrayView reasonPhrase(int status) {
    switch (status) {
    case 100:
        return "Continue";
    case 101:
        return "Switching Protocols";
    case 200:
        return "OK";
    case 201:
        return "Created";
    case 202:
        return "Accepted";
    case 204:
        return "No Content";
    case 206:
        return "Partial Content";
    case 301:
        return "Moved Permanently";
    case 302:
        return "Found";
    case 303:
        return "See Other";
    case 304:
        return "Not Modified";
    case 307:
        return "Temporary Redirect";
    case 308:
        return "Permanent Redirect";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 405:
        return "Method Not Allowed";
    case 406:
        return "Not Acceptable";
    case 408:
        return "Request Timeout";
    case 409:
        return "Conflict";
    case 410:
        return "Gone";
    case 411:
        return "Length Required";
    case 412:
        return "Precondition Failed";
    case 413:
        return "Content Too Large";
    case 414:
        return "URI Too Long";
    case 415:
        return "Unsupported Media Type";
    case 416:
        return "Range Not Satisfiable";
    case 417:
        return "Expectation Failed";
    case 422:
        return "Unprocessable Content";
    case 426:
        return "Upgrade Required";
    case 428:
        return "Precondition Required";
    case 429:
        return "Too Many Requests";
    case 431:
        return "Request Header Fields Too Large";
    case 500:
        return "Internal Server Error";
    case 501:
        return "Not Implemented";
    case 502:
        return "Bad Gateway";
    case 503:
        return "Service Unavailable";
    case 504:
        return "Gateway Timeout";
    case 505:
        return "HTTP Version Not Supported";
    default:
        return {};
    }
}

namespace {

// CR or LF inside a value would end the header line early and let the rest pass as further headers
// or body. An empty value is accepted.
bool isFieldValue(const QByteArray &value) {
    for (char c : value)
        if (c == '\r' || c == '\n' || c == '\0')
            return false;
    return true;
}

// The serializer writes these two itself. Copies set in the response are dropped, so the length
// sent matches the body and no header contradicts it.
bool isServerOwned(const QByteArray &name) {
    return name.compare("content-length", Qt::CaseInsensitive) == 0 ||
           name.compare("connection", Qt::CaseInsensitive) == 0;
}

} // namespace

bool isWellFormedResponse(const HttpResponse &response) {
    // 1xx statuses are interim replies that do not end a request, so they are refused here
    // although reasonPhrase() knows two of them.
    if (response.status < 200 || response.status > 599)
        return false;
    for (const auto &[name, value] : response.headers)
        if (!isHttpToken(name) || !isFieldValue(value))
            return false;
    return true;
}

QByteArray serializeResponse(const HttpResponse &response, bool keepAlive) {
    // to_chars writes no terminator, so the view's length comes from the end pointer it returns.
    // 24 characters hold any 64-bit number with its sign.
    char status[24];
    const QByteArrayView statusText(
        status, std::to_chars(status, status + sizeof(status), response.status).ptr - status);
    char length[24];
    const QByteArrayView lengthText(
        length, std::to_chars(length, length + sizeof(length), response.body.size()).ptr - length);
    const QByteArrayView reason = reasonPhrase(response.status);
    const QByteArrayView connection = keepAlive ? "keep-alive" : "close";
    // Status line and ending take 11 parts and a header takes 4, so up to 9 headers (47 parts) fit
    // without a heap allocation. The views point into the response and the local buffers and must
    // not outlive this call.
    QVarLengthArray<QByteArrayView, 48> parts;
    const auto add = [&parts](std::initializer_list<QByteArrayView> list) {
        for (QByteArrayView part : list)
            parts.append(part);
    };
    add({"HTTP/1.1 ", statusText, " ", reason, "\r\n"});
    for (const auto &[name, value] : response.headers)
        if (!isServerOwned(name))
            add({name, ": ", value, "\r\n"});
    add({"Content-Length: ", lengthText, "\r\nConnection: ", connection, "\r\n\r\n", response.body});
    // One buffer of the exact size, filled in place: the reply goes out in one write.
    qsizetype size = 0;
    for (QByteArrayView part : parts)
        size += part.size();
    // May start uninitialized because the loop below fills exactly `size` bytes.
    QByteArray out(size, Qt::Uninitialized);
    char *at = out.data();
    for (QByteArrayView part : parts) {
        // An empty view, such as an unknown reason, can have a null pointer, which memcpy must not
        // be given even for zero bytes.
        if (!part.isEmpty())
            std::memcpy(at, part.data(), size_t(part.size()));
        at += part.size();
    }
    return out;
}
