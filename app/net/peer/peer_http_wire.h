#pragma once

#include "net/peer/peer_http_client.h"

#include <QByteArray>
#include <http_parser.h>

// The request line and headers of a peer request, with Host and Content-Length of our own. Fails with
// InvalidRequest when the method, a header name or a value could break the framing (a line break in a
// peer-supplied value would smuggle a second request).
QByteArray serializePeerRequestHead(const PeerRequest &request);

// Reads one HTTP/1.1 response from the bytes of a connection; interim 1xx replies are skipped. The body is
// held only up to a limit: a reply that declares a longer one, or whose chunked or until-close body grows
// past it, stops the parser as TooLarge. Header size is bounded by the parser library.
class PeerResponseParser {
public:
    enum class Progress { NeedMore, Complete, Malformed, TooLarge };

    PeerResponseParser();
    PeerResponseParser(const PeerResponseParser &) = delete;
    PeerResponseParser &operator=(const PeerResponseParser &) = delete;

    // Starts reading the reply to a request with this method (a reply to HEAD has no body), keeping at most
    // maxBodyBytes of its body.
    void reset(bool headRequest, qint64 maxBodyBytes);
    Progress feed(const QByteArray &bytes);
    // The peer closed the connection: completes a body that runs to the end of the stream; anything else
    // unfinished stays NeedMore.
    Progress finish();

    bool hasStarted() const { return started_; }
    // Bytes that followed the complete reply; a peer that sends them cannot be trusted with another request.
    bool hasTrailingBytes() const { return trailingBytes_; }
    bool keepAlive() const { return keepAlive_; }
    qint64 bodyBytes() const { return response_.body.size(); }
    QString errorText() const;
    PeerResponse takeResponse() { return std::move(response_); }

private:
    static int onHeaderField(http_parser *parser, const char *at, size_t length);
    static int onHeaderValue(http_parser *parser, const char *at, size_t length);
    static int onHeadersComplete(http_parser *parser);
    static int onBody(http_parser *parser, const char *at, size_t length);
    static int onMessageComplete(http_parser *parser);
    Progress run(const char *data, size_t length);
    void flushHeader();

    http_parser parser_{};
    http_parser_settings settings_{};
    bool headRequest_ = false;
    qint64 maxBodyBytes_ = 0;
    bool tooLarge_ = false;
    bool started_ = false;
    bool complete_ = false;
    bool trailingBytes_ = false;
    bool keepAlive_ = false;
    bool inValue_ = false;
    QByteArray field_;
    QByteArray value_;
    PeerResponse response_;
};
