#include "net/http/http_response_writer.h"

#include "net/http/http_request_parser.h"

#include <charconv>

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

bool isFieldValue(const QByteArray &value) {
    for (char c : value)
        if (c == '\r' || c == '\n' || c == '\0')
            return false;
    return true;
}

void appendNumber(QByteArray &out, qint64 value) {
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof(digits), value).ptr;
    out.append(digits, end - digits);
}

bool isServerOwned(const QByteArray &name) {
    return name.compare("content-length", Qt::CaseInsensitive) == 0 ||
           name.compare("connection", Qt::CaseInsensitive) == 0;
}

} // namespace

bool isWellFormedResponse(const HttpResponse &response) {
    if (response.status < 200 || response.status > 599)
        return false;
    for (const auto &[name, value] : response.headers)
        if (!isHttpToken(name) || !isFieldValue(value))
            return false;
    return true;
}

QByteArray serializeResponse(const HttpResponse &response, bool keepAlive) {
    const QByteArrayView reason = reasonPhrase(response.status);
    const QByteArrayView connection = keepAlive ? "keep-alive" : "close";
    qsizetype size = 64 + reason.size() + connection.size() + response.body.size();
    for (const auto &[name, value] : response.headers)
        size += name.size() + value.size() + 4;
    // One buffer, filled in place: the reply goes out in one write.
    QByteArray out;
    out.reserve(size);
    out.append("HTTP/1.1 ");
    appendNumber(out, response.status);
    out.append(' ').append(reason).append("\r\n");
    for (const auto &[name, value] : response.headers) {
        if (isServerOwned(name))
            continue;
        out.append(name).append(": ").append(value).append("\r\n");
    }
    out.append("Content-Length: ");
    appendNumber(out, response.body.size());
    out.append("\r\n");
    out.append("Connection: ").append(connection).append("\r\n\r\n");
    out.append(response.body);
    return out;
}
