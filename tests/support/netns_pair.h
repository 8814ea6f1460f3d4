#pragma once

#include <QString>
#include <QStringList>
#include <QTest>

// Runs a command and reports whether it succeeded (its stderr is logged when it did not).
bool runCommand(const QStringList &command, int timeoutMs = 10000);

// The test command sets this (CI runs as root): a test that cannot make its veth pair then fails instead
// of skipping, since CTest counts a skip as a pass.
inline constexpr const char *vethRequiredVariable = "LUMIVEX_REQUIRE_VETH";
bool vethPairsRequired();

// Ends the test function when why (the reason no veth pair could be made) is not empty: as a skip, or as
// a failure when the test command requires veth pairs.
#define SKIP_WITHOUT_VETH_PAIR(why)                                                                          \
    do {                                                                                                     \
        const QString vethMissing_ = (why);                                                                  \
        if (!vethMissing_.isEmpty()) {                                                                       \
            if (vethPairsRequired())                                                                         \
                QFAIL(qPrintable(vethMissing_ + QStringLiteral(" (the test command requires veth pairs)"))); \
            QSKIP(qPrintable(vethMissing_));                                                                 \
        }                                                                                                    \
    } while (false)

// Two named network namespaces joined by a veth pair on a private /24 that exists only for the test that
// made it. Names carry the process id (and a tag for several pairs in one process), so tests running at
// the same time never meet. Side A is 10.231.7.1, side B 10.231.7.2.
class NetnsPair {
public:
    // Where side A lives: a namespace of its own, or the test process's own namespace (the test itself is
    // then one of the two devices; nsA() is empty).
    enum class SideA { OwnNamespace, ThisProcess };

    explicit NetnsPair(const QString &tag = QStringLiteral("x"), SideA sideA = SideA::OwnNamespace);
    ~NetnsPair();
    NetnsPair(const NetnsPair &) = delete;
    NetnsPair &operator=(const NetnsPair &) = delete;

    // False when a step of the set-up failed (then the test cannot run).
    bool ok() const { return ok_; }

    QString nsA() const { return nsA_; }
    QString nsB() const { return nsB_; }
    QString devA() const { return devA_; }
    QString devB() const { return devB_; }
    static QString ipA() { return QStringLiteral("10.231.7.1"); }
    static QString ipB() { return QStringLiteral("10.231.7.2"); }

    // Takes side B's end of the link down or up again (a network cut as the other side sees it).
    bool setLinkB(bool up);

private:
    QString nsA_, nsB_, devA_, devB_;
    bool ok_ = false;
};
