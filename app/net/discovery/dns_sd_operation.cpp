/*
 * Ties a DNSServiceRef to the Qt event loop: when its socket is readable,
 * DNSServiceProcessResult() runs the reply callback given at the start of the request. An error
 * there stops the reading and emits failed(), and the owner then ends the operation.
 */
#include "net/discovery/dns_sd_operation.h"

DnsSdOperation::DnsSdOperation(DNSServiceRef ref, QObject *parent) : QObject(parent), ref_(ref) {
    notifier_ = std::make_unique<QSocketNotifier>(DNSServiceRefSockFD(ref_), QSocketNotifier::Read);
    connect(notifier_.get(), &QSocketNotifier::activated, this, [this] {
        // Reply callbacks run inside this call, and notifier_ is still needed after it, so they
        // must use finishLater() and not delete.
        const DNSServiceErrorType error = DNSServiceProcessResult(ref_);
        if (error != kDNSServiceErr_NoError) {
            // A broken socket can stay readable, and an enabled notifier would then fire again and
            // again.
            notifier_->setEnabled(false);
            Q_EMIT failed(dnsSdErrorText(error));
        }
    });
}

DnsSdOperation::~DnsSdOperation() {
    // The notifier must go first, because deallocating the ref closes the socket it watches.
    notifier_.reset();
    DNSServiceRefDeallocate(ref_);
}

void DnsSdOperation::finishLater() {
    notifier_->setEnabled(false);
    deleteLater();
}

QString dnsSdErrorText(DNSServiceErrorType error) {
    const char *name = nullptr;
    switch (error) {
    case kDNSServiceErr_Unknown:
        name = "unknown (is the mDNS daemon running?)";
        break;
    case kDNSServiceErr_NameConflict:
        name = "name conflict";
        break;
    case kDNSServiceErr_BadParam:
        name = "bad parameter";
        break;
    case kDNSServiceErr_NoMemory:
        name = "no memory";
        break;
    case kDNSServiceErr_Unsupported:
        name = "unsupported";
        break;
    default:
        break;
    }
    const QString code = QStringLiteral("DNS-SD error %1").arg(error);
    return name ? code + QStringLiteral(" (") + QString::fromLatin1(name) + QLatin1Char(')') : code;
}
