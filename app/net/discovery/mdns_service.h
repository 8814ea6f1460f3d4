#pragma once

#include "core/completer.h"
#include "core/logging.h"
#include "core/model/device.h"
#include "net/discovery/mdns_records.h"
#include "net/network_log_notifier.h"

#include <QDeadlineTimer>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <dns_sd.h>
#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

class AppContainer;
class DnsSdOperation;

// The verified address of an mDNS service.
struct MdnsEndpoint {
    QString ip;
    int port = 0;
    std::optional<QString> fingerprint;
    friend bool operator==(const MdnsEndpoint &, const MdnsEndpoint &) = default;
};

// What the mDNS service uses outside itself. Every member must be set.
struct MdnsServices {
    std::function<QString()> ownFingerprint;
    // The device name setting.
    std::function<QString()> deviceName;
    // This device's local addresses, best first.
    std::function<QStringList()> localIps;
    std::function<std::optional<Device>(const std::optional<QString> &fingerprint)> findDeviceByFingerprint;
    std::function<QCoro::Task<std::optional<Device>>(QString ip, quint16 port,
                                                     std::optional<QString> expectedFingerprint)>
        helloPeer;
    std::function<void(const QString &fingerprint)> markSeenByMdns;
    std::function<void(const QString &fingerprint, const QString &ip, qint64 port)> markMdnsLost;
    NetworkLogSink addNetworkLog;
};

// Advertises this device's server over DNS-SD and browses for the other devices' services. A resolved
// service is only a hint: its addresses are verified with a hello before the peer counts as seen.
class MdnsService : public QObject {
    Q_OBJECT
public:
    // Services tracked by the browser at once; further ones are ignored until some are lost.
    static constexpr int maxTrackedServices = 64;
    // A host's addresses taken as candidates at most (a peer may answer with any number).
    static constexpr int maxHostAddresses = 16;
    // A resolve that gets no answer in this time is given up; so is the lookup of its host's addresses.
    static constexpr int resolveTimeoutMs = 10000;

    explicit MdnsService(MdnsServices services, QObject *parent = nullptr);
    // Wired to the nearby list, the identity, the settings and the network log.
    static std::unique_ptr<MdnsService> create(AppContainer &container);
    ~MdnsService() override;

    // None of these fails: errors are logged and leave the part stopped.
    QCoro::Task<> startMdnsAdvertise(qint64 port);
    QCoro::Task<> startMdnsBrowse();
    QCoro::Task<> stopMdnsAdvertise();
    QCoro::Task<> stopMdnsBrowse();

    bool advertising() const { return broadcast_ != nullptr; }
    bool browsing() const { return discovery_ != nullptr; }
    int browseGeneration() const { return browseGeneration_; }
    const QHash<QString, MdnsEndpoint> &knownEndpoints() const { return knownEndpoints_; }
    int trackedServiceCount() const { return int(instances_.size()); }
    // An instance name is one DNS label; the daemon refuses a longer one.
    static constexpr qsizetype maxInstanceNameBytes = 63;
    // The advertised name for a device name setting: cut between two characters to fit one label (the
    // full name still reaches peers in the info reply).
    static QString advertisedName(const QString &deviceName);

    // Browser events; public so the rules can be driven without a daemon. A service is reported once per
    // interface it is seen on and is lost when its last instance goes.
    void onServiceFound(const QString &name, quint32 interfaceIndex, int generation);
    void onServiceGone(const QString &name, quint32 interfaceIndex, int generation);
    QCoro::Task<> onMdnsServiceResolved(MdnsResolvedService service, QString ownFingerprint, int generation);
    void onMdnsServiceLost(const QString &name, int generation);

private:
    struct Instances {
        QSet<quint32> interfaces;
        QPointer<DnsSdOperation> resolve;
    };

    void advertiseMdns(qint64 port);
    void browseMdns();
    // One service being resolved: where, for which browse, and until when (the host's address lookup too).
    struct Resolving {
        QString name;
        int generation = 0;
        quint32 interfaceIndex = 0;
        QDeadlineTimer deadline;
    };

    void resolveService(const QString &name, quint32 interfaceIndex, int generation);
    void onResolveReply(const Resolving &resolving, DNSServiceErrorType error, quint16 port,
                        const QByteArray &txt, const QByteArray &host);
    void lookUpHostAddresses(MdnsResolvedService service, const QByteArray &host, const Resolving &resolving);
    void verifyLater(const MdnsResolvedService &service, int generation);
    QCoro::Task<> verifyServiceEndpoints(MdnsResolvedService service, std::optional<QString> fingerprint,
                                         int generation);
    bool qualifies(const std::optional<Device> &device, const MdnsResolvedService &service,
                   const QStringList &candidates) const;
    void acceptDevice(const MdnsResolvedService &service, const std::optional<QString> &fingerprint,
                      const Device &device, bool known);
    // Runs a step; a failure is logged as "Unexpected mDNS <stage> failure" and goes no further.
    QCoro::Task<> guardMdnsStep(QString stage, QCoro::Task<> step);
    void warnStartFailure(const QString &message, const QString &error);
    void log(const QString &line) const { services_.addNetworkLog(line); }

    // Reply callbacks of the DNS-SD library.
    static void registerReply(DNSServiceRef, DNSServiceFlags, DNSServiceErrorType error, const char *name,
                              const char *, const char *, void *context);
    static void browseReply(DNSServiceRef, DNSServiceFlags flags, uint32_t interfaceIndex,
                            DNSServiceErrorType error, const char *name, const char *, const char *,
                            void *context);

    MdnsServices services_;
    Logger logger_{QStringLiteral("Mdns")};
    DnsSdOperation *broadcast_ = nullptr;
    QString broadcastName_;
    DnsSdOperation *discovery_ = nullptr;
    int browseGeneration_ = 0;
    QHash<QString, MdnsEndpoint> knownEndpoints_;
    QHash<QString, Completer<>> verifications_;
    QHash<QString, Instances> instances_;
    bool trackLimitLogged_ = false;
    std::optional<QString> lastStartError_;
};
