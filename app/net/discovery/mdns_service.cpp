/*
 * Advertises this device over DNS-SD and finds peers the same way, confirming a peer before it
 * counts as seen. A found service is resolved, its host's addresses are looked up if the TXT
 * record names none, and the candidates are tried in ranked order. instances_ holds the names with
 * their interfaces and pending request, verifications_ what is being checked and knownEndpoints_
 * what was accepted. browseGeneration_ rises at each start and stop of browsing, so that work
 * begun under an earlier browse can tell it is stale.
 */
#include "net/discovery/mdns_service.h"

#include "core/app_container.h"
#include "core/product.h"
#include "core/settings_notifier.h"
#include "core/task_util.h"
#include "net/discovery/dns_sd_operation.h"
#include "net/discovery/nearby_devices_notifier.h"
#include "net/discovery/network_state_notifier.h"
#include "net/security_context_notifier.h"

#include <QDeadlineTimer>
#include <QHostAddress>
#include <QNetworkInterface>
#include <QTextBoundaryFinder>
#include <QTimer>
#include <QtEndian>

namespace {

// Where a resolve reply goes; owned by the resolve's operation.
struct ResolveContext : QObject {
    // Gets the error, the port in host byte order, the TXT bytes and the host name; the last two
    // are empty on an error.
    std::function<void(DNSServiceErrorType, quint16, QByteArray, QByteArray)> reply;
};

// The library's strings are good only during the callback, so they are copied into byte arrays
// before being passed on.
void DNSSD_API resolveReply(DNSServiceRef, DNSServiceFlags, uint32_t, DNSServiceErrorType error, const char *,
                            const char *host, uint16_t port, uint16_t txtLength, const unsigned char *txt,
                            void *context) {
    auto *resolve = static_cast<ResolveContext *>(context);
    const bool ok = error == kDNSServiceErr_NoError;
    // The port comes in network byte order: the bytes 0x1F 0x90 mean 8080.
    resolve->reply(error, qFromBigEndian(port),
                   ok && txt ? QByteArray(reinterpret_cast<const char *>(txt), txtLength) : QByteArray(),
                   ok && host ? QByteArray(host) : QByteArray());
}

// Where the answers of a host's address lookup go; owned by the lookup's operation.
struct AddressLookupContext : QObject {
    QStringList addresses;
    std::function<void(DNSServiceErrorType, DNSServiceFlags)> reply;
};

// Collects the IPv4 answers of one host. The reply function is called even for an answer that adds
// no address, since an error or the end of a batch may decide whether the lookup is over.
void DNSSD_API addressReply(DNSServiceRef, DNSServiceFlags flags, uint32_t, DNSServiceErrorType error,
                            const char *, uint16_t type, uint16_t, uint16_t length, const void *data,
                            uint32_t, void *context) {
    auto *lookup = static_cast<AddressLookupContext *>(context);
    // An A record holds exactly four bytes. Answers without the Add flag report a removal and are
    // not collected.
    if (error == kDNSServiceErr_NoError && (flags & kDNSServiceFlagsAdd) && type == kDNSServiceType_A &&
        length == 4 && data) {
        const QString address = QHostAddress(qFromBigEndian<quint32>(data)).toString();
        if (!lookup->addresses.contains(address) && lookup->addresses.size() < MdnsService::maxHostAddresses)
            lookup->addresses << address;
    }
    lookup->reply(error, flags);
}

} // namespace

MdnsService::MdnsService(MdnsServices services, QObject *parent)
    : QObject(parent), services_(std::move(services)) {}

// Both operations are children, but QObject would delete them only after the members are gone.
// Ending them here stops the callbacks that have this object as context while it is still whole.
MdnsService::~MdnsService() {
    delete broadcast_;
    delete discovery_;
}

// The callbacks read identity, name and addresses when called, so a changed device name is used at
// the next start of advertising. They hold references to the container's notifiers, which must
// outlive the service.
std::unique_ptr<MdnsService> MdnsService::create(AppContainer &container) {
    NearbyDevicesNotifier &nearby = container.get<NearbyDevicesNotifier>();
    SecurityContextNotifier &identity = container.get<SecurityContextNotifier>();
    SettingsNotifier &settings = container.get<SettingsNotifier>();
    NetworkLogNotifier &log = container.get<NetworkLogNotifier>();
    MdnsServices services;
    services.ownFingerprint = [&identity] { return identity.state().certificateHash; };
    services.deviceName = [&settings] { return settings.state().deviceName; };
    NetworkStateNotifier &network = container.get<NetworkStateNotifier>();
    services.localIps = [&network] { return network.state().localIps; };
    services.findDeviceByFingerprint = [&nearby](const std::optional<QString> &fingerprint) {
        return nearby.findDeviceByFingerprint(fingerprint);
    };
    services.helloPeer = [&nearby](QString ip, quint16 port, std::optional<QString> fingerprint) {
        return nearby.helloPeer(ip, port, fingerprint);
    };
    services.markSeenByMdns = [&nearby](const QString &fingerprint) {
        nearby.markSeenBy(fingerprint, PresenceSource::mdns);
    };
    services.markMdnsLost = [&nearby](const QString &fingerprint, const QString &ip, qint64 port) {
        nearby.markMdnsLost(fingerprint, ip, port);
    };
    services.addNetworkLog = [&log](const QString &line) { log.addNetworkLog(line); };
    return std::make_unique<MdnsService>(std::move(services));
}

// The limit is on UTF-8 bytes, not on characters, so the cut is found by adding up the encoded
// size of one character after another.
QString MdnsService::advertisedName(const QString &deviceName) {
    // Trimming only tests for a blank name; a name that has text keeps its outer spaces.
    const QString name = deviceName.trimmed().isEmpty() ? productName() : deviceName;
    if (name.toUtf8().size() <= maxInstanceNameBytes)
        return name;
    // Whole characters as the user sees them: a letter keeps its marks, an emoji both of its halves.
    QTextBoundaryFinder characters(QTextBoundaryFinder::Grapheme, name);
    // Two different units: fits is a position in UTF-16 units for left(), bytes a UTF-8 size. A
    // euro sign moves the first by 1 and the second by 3.
    qsizetype fits = 0, bytes = 0;
    for (qsizetype start = 0, end = characters.toNextBoundary(); end != -1;
         start = end, end = characters.toNextBoundary()) {
        bytes += name.mid(start, end - start).toUtf8().size();
        if (bytes > maxInstanceNameBytes)
            break;
        fits = end;
    }
    // fits stays 0 when the first character alone is over the limit, as a letter with a long run
    // of marks can be; the product name then avoids an empty one.
    return fits > 0 ? name.left(fits) : productName();
}

QCoro::Task<> MdnsService::guardMdnsStep(QString stage, QCoro::Task<> step) {
    try {
        co_await step;
    } catch (...) {
        logger_.warning(QStringLiteral("Unexpected mDNS ") + stage + QStringLiteral(" failure"),
                        errorText(std::current_exception()));
    }
}

// Advertising and browsing share lastStartError_, so when both fail alike there is one warning.
// The callers still write each failure to the network log.
void MdnsService::warnStartFailure(const QString &message, const QString &error) {
    // Without a daemon every start fails the same way: say so once, not at every restart.
    if (lastStartError_ == error)
        return;
    lastStartError_ = error;
    logger_.warning(message, error);
}

// ---- Advertising

// The library starts requests without waiting for the daemon, so a start never overlaps another one.
QCoro::Task<> MdnsService::startMdnsAdvertise(qint64 port) {
    // A running registration keeps its name, port and TXT record; new values need a stop first.
    if (broadcast_)
        co_return;
    try {
        advertiseMdns(port);
    } catch (...) {
        logger_.warning(QStringLiteral("Unexpected mDNS advertise startup failure"),
                        errorText(std::current_exception()));
    }
}

void MdnsService::advertiseMdns(qint64 port) {
    const QString name = advertisedName(services_.deviceName());
    const QByteArray txt =
        buildMdnsTxtRecord(services_.ownFingerprint(), buildIp4TxtValue(services_.localIps()));
    // Named locals, because the library call below gets pointers into their data.
    const QByteArray nameUtf8 = name.toUtf8(), type = mdnsServiceType.toUtf8();
    DNSServiceRef ref = nullptr;
    // The compatibility library on Linux accepts no flags.
    DNSServiceErrorType error = kDNSServiceErr_BadParam;
    // A port outside 1 to 65535 never reaches the library and keeps the bad parameter error, so it
    // takes the same failure path as a refused request. The cast alone would turn 65537 into 1.
    if (port > 0 && port <= 0xFFFF)
        error = DNSServiceRegister(&ref, 0, 0, nameUtf8.constData(), type.constData(), nullptr, nullptr,
                                   qToBigEndian(quint16(port)), quint16(txt.size()), txt.constData(),
                                   &MdnsService::registerReply, this);
    if (error != kDNSServiceErr_NoError) {
        const QString text = dnsSdErrorText(error);
        warnStartFailure(QStringLiteral("Failed to advertise mDNS service"), text);
        log(QStringLiteral("[mDNS] Advertise failed: ") + text);
        return;
    }
    // Forgotten on success, so that the same failure is warned about again if it returns later.
    lastStartError_.reset();
    broadcast_ = new DnsSdOperation(ref, this);
    // Kept for later log lines, since the device name in the settings may change while this one is
    // advertised.
    broadcastName_ = name;
    connect(broadcast_, &DnsSdOperation::failed, this, [this](const QString &text) {
        log(QStringLiteral("[mDNS] Advertise failed: ") + text);
        // This runs inside the operation's own signal, so it may not be deleted on the spot.
        // Clearing the pointer lets the next start register anew.
        if (broadcast_)
            broadcast_->finishLater();
        broadcast_ = nullptr;
    });
    log(QStringLiteral("[mDNS] Advertising \"%1\" on %2 port %3").arg(name, mdnsServiceType).arg(port));
}

void DNSSD_API MdnsService::registerReply(DNSServiceRef, DNSServiceFlags, DNSServiceErrorType error,
                                          const char *, const char *, const char *, void *context) {
    auto *self = static_cast<MdnsService *>(context);
    if (error == kDNSServiceErr_NoError)
        return;
    // A name conflict is logged without ending the operation; the other errors below end it and
    // clear broadcast_.
    if (error == kDNSServiceErr_NameConflict) {
        self->log(QStringLiteral("[mDNS] Advertise name already exists: ") + self->broadcastName_);
        return;
    }
    const QString text = dnsSdErrorText(error);
    self->logger_.warning(QStringLiteral("Failed to advertise mDNS service"), text);
    self->log(QStringLiteral("[mDNS] Advertise failed: ") + text);
    if (self->broadcast_)
        self->broadcast_->finishLater();
    self->broadcast_ = nullptr;
}

QCoro::Task<> MdnsService::stopMdnsAdvertise() {
    // Both members are emptied first, so a second stop returns silently, and a start may follow at
    // once while the old operation still waits for its deletion.
    DnsSdOperation *running = std::exchange(broadcast_, nullptr);
    const QString name = std::exchange(broadcastName_, QString());
    if (!running)
        co_return;
    running->finishLater();
    log(QStringLiteral("[mDNS] Stopped advertising \"%1\"").arg(name));
}

// ---- Browsing

QCoro::Task<> MdnsService::startMdnsBrowse() {
    if (discovery_)
        co_return;
    try {
        browseMdns();
    } catch (...) {
        logger_.warning(QStringLiteral("Unexpected mDNS browse startup failure"),
                        errorText(std::current_exception()));
    }
}

void MdnsService::browseMdns() {
    // Verifications still waiting from an earlier browse compare their number with this one and
    // give up.
    ++browseGeneration_;
    const QByteArray type = mdnsServiceType.toUtf8();
    DNSServiceRef ref = nullptr;
    const DNSServiceErrorType error =
        DNSServiceBrowse(&ref, 0, 0, type.constData(), nullptr, &MdnsService::browseReply, this);
    if (error != kDNSServiceErr_NoError) {
        const QString text = dnsSdErrorText(error);
        warnStartFailure(QStringLiteral("Failed to start mDNS browse"), text);
        log(QStringLiteral("[mDNS] Browse failed: ") + text);
        return;
    }
    lastStartError_.reset();
    discovery_ = new DnsSdOperation(ref, this);
    connect(discovery_, &DnsSdOperation::failed, this, [this](const QString &text) {
        log(QStringLiteral("[mDNS] Browse failed: ") + text);
        // Losing the browser takes the full stop, because the resolves, known endpoints and
        // verifications that came from it must go too.
        detachTask(stopMdnsBrowse(), logger_, QStringLiteral("Stopping the failed browse"));
    });
    log(QStringLiteral("[mDNS] Browsing ") + mdnsServiceType);
}

void DNSSD_API MdnsService::browseReply(DNSServiceRef, DNSServiceFlags flags, uint32_t interfaceIndex,
                                        DNSServiceErrorType error, const char *name, const char *,
                                        const char *, void *context) {
    auto *self = static_cast<MdnsService *>(context);
    if (error != kDNSServiceErr_NoError || !name)
        return;
    // Replies arrive only while this browser runs, so they belong to the current generation.
    const QString service = QString::fromUtf8(name);
    // The Add flag tells a found service from a removed one. The same name may be reported once
    // for each interface.
    if (flags & kDNSServiceFlagsAdd)
        self->onServiceFound(service, interfaceIndex, self->browseGeneration_);
    else
        self->onServiceGone(service, interfaceIndex, self->browseGeneration_);
}

void MdnsService::onServiceFound(const QString &name, quint32 interfaceIndex, int generation) {
    auto it = instances_.find(name);
    if (it == instances_.end()) {
        // Bounds what a crowded network can make this service hold. Names over the limit are
        // ignored, with one warning until the count falls below it or browsing stops.
        if (instances_.size() >= maxTrackedServices) {
            if (!trackLimitLogged_)
                logger_.warning(QStringLiteral("Too many mDNS services; ignoring ") + name);
            trackLimitLogged_ = true;
            return;
        }
        it = instances_.insert(name, {});
    }
    it->interfaces.insert(interfaceIndex);
    // One request at a time for a name. After it has ended, a further report of the name starts a
    // new resolve and so a new verification.
    if (!it->resolve)
        resolveService(name, interfaceIndex, generation);
}

void MdnsService::onServiceGone(const QString &name, quint32 interfaceIndex, int generation) {
    const auto it = instances_.find(name);
    if (it == instances_.end())
        return;
    // The service is lost only with its last interface: seen on 2 and 3, it stays when 2 is
    // removed.
    it->interfaces.remove(interfaceIndex);
    if (!it->interfaces.isEmpty())
        return;
    if (it->resolve)
        it->resolve->finishLater();
    instances_.erase(it);
    if (instances_.size() < maxTrackedServices)
        trackLimitLogged_ = false;
    onMdnsServiceLost(name, generation);
}

void MdnsService::resolveService(const QString &name, quint32 interfaceIndex, int generation) {
    // Owned here until the request exists, so a refused start frees it; afterwards it belongs to
    // the operation.
    auto context = std::make_unique<ResolveContext>();
    // One deadline covers the resolve and the address lookup that may follow: if the resolve takes
    // two seconds, the lookup gets the timeout less those two.
    const QDeadlineTimer deadline(resolveTimeoutMs);
    context->reply = [this, name, generation, interfaceIndex,
                      deadline](DNSServiceErrorType error, quint16 port, QByteArray txt, QByteArray host) {
        onResolveReply({name, generation, interfaceIndex, deadline}, error, port, txt, host);
    };
    const QByteArray nameUtf8 = name.toUtf8(), type = mdnsServiceType.toUtf8();
    DNSServiceRef ref = nullptr;
    const DNSServiceErrorType error =
        DNSServiceResolve(&ref, 0, interfaceIndex, nameUtf8.constData(), type.constData(), "local",
                          &resolveReply, context.get());
    // The entry stays in instances_ without a pending request, so the next report of the name
    // tries again.
    if (error != kDNSServiceErr_NoError) {
        const QString text = dnsSdErrorText(error);
        logger_.warning(QStringLiteral("Failed to resolve mDNS service ") + name, text);
        log(QStringLiteral("[mDNS] Resolve failed for ") + name + QStringLiteral(": ") + text);
        return;
    }
    auto *operation = new DnsSdOperation(ref, this);
    // Children are deleted after the operation's destructor has deallocated the ref, so the
    // context outlives the last reply that could use it.
    context.release()->setParent(operation);
    instances_[name].resolve = operation;
    // Serves both a failed connection and the timeout. If the entry now holds no request or
    // another one, such as the address lookup, only the clean-up is left to do. The timer has the
    // operation as context and ends with it.
    auto giveUp = [this, name, generation, operation] {
        if (instances_.value(name).resolve == operation)
            onResolveReply({name, generation, 0, {}}, kDNSServiceErr_Unknown, 0, {}, {});
        operation->finishLater();
    };
    connect(operation, &DnsSdOperation::failed, this, giveUp);
    // A peer that never answers must not hold a resolve open.
    QTimer::singleShot(resolveTimeoutMs, operation, giveUp);
}

void MdnsService::onResolveReply(const Resolving &resolving, DNSServiceErrorType error, quint16 port,
                                 const QByteArray &txt, const QByteArray &host) {
    const QString &name = resolving.name;
    const auto it = instances_.find(name);
    // Nothing is pending any more: the name has gone, browsing has stopped or an earlier reply was
    // already handled.
    if (it == instances_.end() || !it->resolve)
        return;
    it->resolve->finishLater();
    // Emptied before the steps below, because lookUpHostAddresses() may put its own operation in
    // this place.
    it->resolve = nullptr;
    if (error != kDNSServiceErr_NoError) {
        log(QStringLiteral("[mDNS] Resolve failed for ") + name);
        return;
    }
    MdnsResolvedService service{name, int(port), parseMdnsTxt(txt), {}};
    // A record without "fp" is still accepted here; only a malformed one clears valid. Port 0
    // leaves no endpoint to contact.
    if (!service.txt.valid || port == 0) {
        logger_.fine(QStringLiteral("Ignoring mDNS service ") + name +
                     QStringLiteral(" with a malformed record"));
        return;
    }
    // Without a usable "ip4" entry the host's own addresses are the candidates.
    if (service.txt.ip4.isEmpty() && !host.isEmpty()) {
        lookUpHostAddresses(std::move(service), host, resolving);
        return;
    }
    verifyLater(service, resolving.generation);
}

void MdnsService::lookUpHostAddresses(MdnsResolvedService service, const QByteArray &host,
                                      const Resolving &resolving) {
    auto context = std::make_unique<AddressLookupContext>();
    AddressLookupContext *lookup = context.get();
    DNSServiceRef ref = nullptr;
    const DNSServiceErrorType error =
        DNSServiceQueryRecord(&ref, 0, resolving.interfaceIndex, host.constData(), kDNSServiceType_A,
                              kDNSServiceClass_IN, &addressReply, lookup);
    if (error != kDNSServiceErr_NoError) {
        log(QStringLiteral("[mDNS] Resolve failed for ") + service.name + QStringLiteral(": ") +
            dnsSdErrorText(error));
        return;
    }
    auto *operation = new DnsSdOperation(ref, this);
    context.release()->setParent(operation);
    // Using the resolve's place means that a removal or a stop ends the lookup too, and that a
    // further report of the name starts no second resolve meanwhile.
    instances_[service.name].resolve = operation;
    const int generation = resolving.generation;
    // Once: at the first answers, on failure, or when the resolve's deadline passes (then with what came).
    auto finish = [this, service, generation, operation, lookup]() mutable {
        const auto it = instances_.find(service.name);
        // The lambda is copied into the reply, the failure signal and the timer, so a captured
        // flag would not be shared. The entry in instances_ shows whether one of the copies has
        // already run or the name has gone.
        if (it == instances_.end() || it->resolve != operation)
            return;
        it->resolve = nullptr;
        operation->finishLater();
        service.hostAddresses = lookup->addresses;
        verifyLater(service, generation);
    };
    lookup->reply = [lookup, finish](DNSServiceErrorType error, DNSServiceFlags flags) mutable {
        const qsizetype found = lookup->addresses.size();
        // Ends on an error, at the address cap, or once an address is held and no more answers are
        // queued. An answer without a usable address leaves the lookup open until the deadline.
        if (error != kDNSServiceErr_NoError || found >= maxHostAddresses ||
            (found > 0 && !(flags & kDNSServiceFlagsMoreComing)))
            finish();
    };
    connect(operation, &DnsSdOperation::failed, this, finish);
    // With no time left the timer fires on the next pass of the event loop. If no address came,
    // the candidate list is empty and the verification ends without a hello.
    QTimer::singleShot(int(std::max<qint64>(0, resolving.deadline.remainingTime())), operation, finish);
}

// Detached because the callers are callbacks that cannot wait for a coroutine; guardMdnsStep()
// turns its exceptions into log lines.
void MdnsService::verifyLater(const MdnsResolvedService &service, int generation) {
    detachTask(guardMdnsStep(QStringLiteral("verify ") + service.name,
                             onMdnsServiceResolved(service, services_.ownFingerprint(), generation)),
               logger_, QStringLiteral("mDNS verification"));
}

QCoro::Task<> MdnsService::stopMdnsBrowse() {
    DnsSdOperation *running = std::exchange(discovery_, nullptr);
    // Raised even when no browser was running, so that a hello still under way finds itself stale
    // when it resumes.
    ++browseGeneration_;
    knownEndpoints_.clear();
    // Running verifications are only forgotten here; each still completes its own Completer and
    // releases those waiting on it.
    verifications_.clear();
    for (const Instances &instances : std::as_const(instances_))
        if (instances.resolve)
            instances.resolve->finishLater();
    instances_.clear();
    trackLimitLogged_ = false;
    if (!running)
        co_return;
    running->finishLater();
    log(QStringLiteral("[mDNS] Stopped browsing ") + mdnsServiceType);
}

// ---- Verification

QCoro::Task<> MdnsService::onMdnsServiceResolved(MdnsResolvedService service, QString ownFingerprint,
                                                 int generation) {
    if (generation != browseGeneration_)
        co_return;
    const std::optional<QString> &fingerprint = service.txt.fingerprint;
    // The browser also reports this device's own advertisement.
    if (fingerprint && fingerprint->compare(ownFingerprint, Qt::CaseInsensitive) == 0)
        co_return;
    const std::optional<QString> &version = service.txt.version;
    // Only the first letter counts: "W9" passes like "W10", "X1" does not, and a missing or empty
    // version passes.
    if (version && !version->isEmpty() && !version->startsWith(QLatin1Char('W')))
        co_return;
    // Lower case, so that one device found under two service names shares a verification whatever
    // the case of its hex digits.
    const QString key = fingerprint ? fingerprint->toLower() : service.name;
    if (const auto running = verifications_.constFind(key); running != verifications_.cend()) {
        // Copied, because the map entry may be removed during the wait. The second caller only
        // waits; it neither verifies again nor sees an error of the first.
        const Completer<> done = *running;
        co_await done;
        co_return;
    }
    QPointer<MdnsService> self(this);
    Completer<> mine;
    verifications_.insert(key, mine);
    std::exception_ptr error;
    try {
        co_await verifyServiceEndpoints(service, fingerprint, generation);
    } catch (...) {
        // Held back until the entry is removed and the waiters are released; thrown at once, it
        // would leave them waiting.
        error = std::current_exception();
    }
    if (self) {
        // After a stop and a new start, another verification may stand under the same key;
        // sameAs() keeps this one from removing it.
        if (const auto it = verifications_.constFind(key); it != verifications_.cend() && it->sameAs(mine))
            verifications_.remove(key);
    }
    mine.complete();
    if (error)
        std::rethrow_exception(error);
}

// A known device stands for the service only at an advertised endpoint: one known at port 41291
// does not match a service that advertises 5000.
bool MdnsService::qualifies(const std::optional<Device> &device, const MdnsResolvedService &service,
                            const QStringList &candidates) const {
    return device && device->port == service.port && candidates.contains(device->ip);
}

QCoro::Task<> MdnsService::verifyServiceEndpoints(MdnsResolvedService service,
                                                  std::optional<QString> fingerprint, int generation) {
    QPointer<MdnsService> self(this);
    // self is tested first, because browseGeneration_ may not be read once the object is gone.
    auto stale = [&] { return !self || generation != browseGeneration_; };
    if (stale())
        co_return;
    const std::optional<Device> cached = services_.findDeviceByFingerprint(fingerprint);
    // The cached address only raises the score of a candidate that has it; it is not added to the
    // list.
    const QStringList candidates = rankServiceAddresses(
        service, cached ? std::optional<QString>(cached->ip) : std::nullopt, services_.localIps());
    if (candidates.isEmpty())
        co_return;
    // Already known at an advertised endpoint, so no hello is needed.
    if (qualifies(cached, service, candidates)) {
        acceptDevice(service, fingerprint, *cached, true);
        co_return;
    }
    // Tried one after another, so the ranking decides how soon a reachable address is found.
    for (const QString &candidate : candidates) {
        if (stale())
            co_return;
        const std::optional<Device> answer =
            co_await services_.helloPeer(candidate, quint16(service.port), fingerprint);
        // The service may have been stopped or destroyed during the hello, so no member may be
        // touched before this check.
        if (stale())
            co_return;
        if (answer) {
            acceptDevice(service, fingerprint, *answer, false);
            co_return;
        }
        // The peer may have become known by another path while this hello was failing; the
        // remaining candidates are then skipped.
        if (fingerprint && !fingerprint->isEmpty()) {
            const std::optional<Device> found = services_.findDeviceByFingerprint(fingerprint);
            if (qualifies(found, service, candidates)) {
                acceptDevice(service, fingerprint, *found, true);
                co_return;
            }
        }
    }
    log(QStringLiteral("[mDNS] Could not verify any endpoint for ") + service.name + QStringLiteral(" in ") +
        candidates.join(QLatin1Char(',')));
}

void MdnsService::acceptDevice(const MdnsResolvedService &service, const std::optional<QString> &fingerprint,
                               const Device &device, bool known) {
    // Possible only after a hello, since known devices have passed qualifies(), which demands
    // equal ports. The reported port is the one kept.
    if (service.port != device.port)
        log(QStringLiteral("[mDNS] %1 advertised port %2, but reported %3")
                .arg(service.name)
                .arg(service.port)
                .arg(device.port));
    const QString seen = fingerprint ? *fingerprint : device.fingerprint;
    // Keyed by service name, because a removal reports nothing else about the peer. A later
    // verification replaces the entry.
    knownEndpoints_.insert(service.name, MdnsEndpoint{device.ip, int(device.port), seen});
    const QString at = device.ip + QLatin1Char(':') + QString::number(device.port);
    log((known ? QStringLiteral("[mDNS] Using known endpoint ") : QStringLiteral("[mDNS] Verified ")) +
        service.name + QStringLiteral(" at ") + at);
    services_.markSeenByMdns(seen);
}

void MdnsService::onMdnsServiceLost(const QString &name, int generation) {
    if (generation != browseGeneration_)
        return;
    // take() also removes the entry, so a loss is passed on once. A service that was never
    // accepted yields an empty address and is dropped silently.
    const auto endpoint = knownEndpoints_.take(name);
    if (endpoint.ip.isEmpty())
        return;
    log(QStringLiteral("[mDNS] Lost ") + name + QStringLiteral(" at ") + endpoint.ip);
    services_.markMdnsLost(endpoint.fingerprint.value_or(QString()), endpoint.ip, endpoint.port);
}
