#pragma once

#include <QObject>
#include <QSocketNotifier>
#include <QString>
#include <dns_sd.h>
#include <memory>

// One running DNS-SD request (a registration, a browser or a resolve). Replies are read on the event loop
// when the daemon's socket becomes readable; the request ends when the object is destroyed.
class DnsSdOperation : public QObject {
    Q_OBJECT
public:
    // Takes ownership of ref, which must be valid.
    explicit DnsSdOperation(DNSServiceRef ref, QObject *parent = nullptr);
    ~DnsSdOperation() override;

    // Stops reading replies and destroys the request once control is back on the event loop; safe
    // inside one of its own reply callbacks.
    void finishLater();

Q_SIGNALS:
    // The connection to the daemon failed; no further replies come.
    void failed(const QString &error);

private:
    DNSServiceRef ref_;
    std::unique_ptr<QSocketNotifier> notifier_;
};

// "DNS-SD error <code>" with the code's name where one is known.
QString dnsSdErrorText(DNSServiceErrorType error);
