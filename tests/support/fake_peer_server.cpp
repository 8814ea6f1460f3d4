/*
 * Serves TLS connections from the event loop, so a client on the same thread gets answers only
 * while events run. accept records each connection and hooks its socket to read, which gathers
 * bytes per socket, cuts out complete requests, stores them and carries out the action the handler
 * picks. stream keeps an endless reply going as the client drains it. Tests follow progress
 * through the public counters, lists and signals.
 */
#include "support/fake_peer_server.h"

#include "net/peer/peer_urls.h"
#include "net/security_context.h"

#include <QCryptographicHash>
#include <QSslCertificate>
#include <QSslKey>
#include <QSslSocket>

QByteArray okReply(const QByteArray &body) {
    return "HTTP/1.1 200 OK\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body;
}

QString fingerprintOf(const QSslCertificate &certificate) {
    return QString::fromLatin1(
        QCryptographicHash::hash(certificate.toDer(), QCryptographicHash::Sha1).toHex());
}

QList<QByteArray> FakePeerServer::Request::headerLines() const {
    // Splitting at the line feed leaves a carriage return on each line, which the loop trims off;
    // mid(1) drops the request line.
    QList<QByteArray> lines = head.trimmed().split('\n').mid(1);
    for (QByteArray &line : lines)
        line = line.trimmed();
    return lines;
}

FakePeerServer::FakePeerServer(const StoredSecurityContext &identity, Handler handler,
                               const QHostAddress &address)
    : handler_(std::move(handler)) {
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    config.setLocalCertificate(QSslCertificate(certificatePem(identity).toLatin1(), QSsl::Pem));
    config.setPrivateKey(QSslKey(privateKeyPem(identity).toLatin1(), QSsl::Rsa));
    // Ask for the client's certificate without judging it.
    config.setPeerVerifyMode(QSslSocket::QueryPeer);
    server_.setSslConfiguration(config);
    connect(&server_, &QTcpServer::pendingConnectionAvailable, this, &FakePeerServer::accept);
    if (!server_.listen(address, 0))
        qFatal("The fake peer cannot listen");
}

FakePeerServer::~FakePeerServer() {
    // The sockets go with the server; their handlers must not run on a half-destroyed responder.
    for (QSslSocket *socket : server_.findChildren<QSslSocket *>())
        socket->disconnect(this);
}

QUrl FakePeerServer::url(const QString &path) const {
    return peerUrl(path, QStringLiteral("127.0.0.1"), port());
}

void FakePeerServer::accept() {
    while (QTcpSocket *tcp = server_.nextPendingConnection()) {
        // QSslServer queues a connection only after its handshake, so the client's certificate can
        // be read here. One fingerprint is added per connection, which makes the id an index into
        // clientFingerprints.
        auto *socket = static_cast<QSslSocket *>(tcp);
        const int id = connections++;
        clientFingerprints.append(fingerprintOf(socket->peerCertificate()));
        if (stopReading) {
            // Let the buffers fill up so that the client's writes stall.
            socket->setReadBufferSize(16 * 1024);
            // stopReading is consulted only here, so it must be set before the client connects.
            // Such a socket gets no handlers and never leads to connectionClosed.
            continue;
        }
        connect(socket, &QIODevice::readyRead, this, [this, socket, id] { read(socket, id); });
        connect(socket, &QAbstractSocket::disconnected, this, [this, socket] {
            buffers_.remove(socket);
            socket->deleteLater();
            Q_EMIT connectionClosed();
        });
        // Data may have arrived before readyRead was connected, and no signal would come again for
        // it.
        read(socket, id);
    }
}

void FakePeerServer::read(QSslSocket *socket, int id) {
    QByteArray &buffer = buffers_[socket];
    buffer += socket->readAll();
    // One read may bring several requests or just part of one; an incomplete rest stays in the
    // buffer for the next call.
    for (;;) {
        const qsizetype end = buffer.indexOf("\r\n\r\n");
        if (end < 0)
            return;
        const QByteArray head = buffer.left(end + 4);
        qsizetype length = 0;
        for (const QByteArray &line : head.split('\n')) {
            if (line.toLower().startsWith("content-length:"))
                length = line.mid(15).trimmed().toLongLong();
        }
        // For "POST /x HTTP/1.1" with "Content-Length: 5", end is 35 and the head takes 39 bytes,
        // so nothing happens until 44 are there.
        if (buffer.size() < end + 4 + length)
            return;
        const Request request{id, head, buffer.mid(end + 4, length)};
        buffer.remove(0, end + 4 + length);
        requests.append(request);
        const Answer answer = handler_ ? handler_(request) : Answer{};
        // The request is already in the list, but its reply is not yet written.
        Q_EMIT requestReceived();
        switch (answer.action) {
        case Action::Reply:
            socket->write(answer.bytes);
            break;
        case Action::ReplyThenClose:
            socket->write(answer.bytes);
            socket->disconnectFromHost();
            // Closing may run the disconnected handler at once, which removes the buffer this loop
            // refers to, so it must stop here.
            return;
        case Action::Close:
            socket->disconnectFromHost();
            return;
        case Action::Silent:
            break;
        case Action::ReplyThenStream:
            socket->write(answer.bytes);
            connect(socket, &QSslSocket::encryptedBytesWritten, this, [this, socket] { stream(socket); });
            // The first call fills the queue; after that, each encrypted write that leaves
            // triggers the next.
            stream(socket);
            return;
        }
    }
}

void FakePeerServer::stream(QSslSocket *socket) {
    // Keeps a little ahead of what the client takes, never the whole body in memory.
    static const QByteArray filler(16 * 1024, 'x');
    // Both counters are needed because written data moves from the plain to the encrypted queue.
    // From empty, about four 16 KiB blocks go in before the 65536 limit stops the loop.
    while (socket->state() == QAbstractSocket::ConnectedState &&
           socket->bytesToWrite() + socket->encryptedBytesToWrite() < 4 * filler.size()) {
        socket->write(filler);
        streamedBytes += filler.size();
    }
}
