#pragma once

#include "core/model/stored_security_context.h"

#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QSslServer>
#include <QStringList>
#include <QUrl>
#include <functional>

class QSslCertificate;
class QSslSocket;

// A reply with this body and a Content-Length.
QByteArray okReply(const QByteArray &body);
// The SHA-1 fingerprint of a certificate as this app writes it.
QString fingerprintOf(const QSslCertificate &certificate);

// A small HTTPS responder on 127.0.0.1 with its own identity, standing in for a peer. It reads requests with
// a Content-Length body (or none) and answers each as the test's handler says.
class FakePeerServer : public QObject {
    Q_OBJECT
public:
    enum class Action {
        Reply,
        ReplyThenClose,
        Close,
        Silent,
        // Writes the bytes, then filler bytes for as long as the client reads them.
        ReplyThenStream
    };
    struct Answer {
        Action action = Action::Reply;
        QByteArray bytes = okReply("ok");
    };
    struct Request {
        int connection = 0;
        QByteArray head;
        QByteArray body;
        QByteArray requestLine() const { return head.left(head.indexOf("\r\n")); }
        QList<QByteArray> headerLines() const;
    };
    using Handler = std::function<Answer(const Request &)>;

    // Listens on address (loopback by default) at a free port.
    explicit FakePeerServer(const StoredSecurityContext &identity, Handler handler = {},
                            const QHostAddress &address = QHostAddress::LocalHost);
    ~FakePeerServer() override;

    quint16 port() const { return server_.serverPort(); }
    QUrl url(const QString &path = QStringLiteral("/x")) const;

    bool stopReading = false;
    QList<Request> requests;
    int connections = 0;
    QStringList clientFingerprints;
    qint64 streamedBytes = 0; // filler written by ReplyThenStream

Q_SIGNALS:
    void requestReceived();
    void connectionClosed();

private:
    void accept();
    void read(QSslSocket *socket, int id);
    void stream(QSslSocket *socket);

    QSslServer server_;
    Handler handler_;
    QHash<QSslSocket *, QByteArray> buffers_;
};
