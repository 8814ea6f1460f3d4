#pragma once

#include "support/netns_pair.h"
#include "webcam/media/gst_util.h"
#include "webcam/media/rtc_types.h"

#include <QProcess>
#include <QString>
#include <QStringList>
#include <cstdlib>
#include <unistd.h>
#include <vector>

// The media tests run in a network namespace of their own. libnice gathers no candidates on the
// loopback interface, so the namespace also gets a veth pair whose one end carries a loopback-range
// address: ICE then has a host candidate, and nothing can leave the machine. The namespace and the
// veth pair end with the test process.
namespace media_test {

inline constexpr const char *isolatedVariable = "LUMIVEX_MEDIA_TEST_ISOLATED";

// Re-runs the test under `unshare -n` once; returns only when already isolated or when that is not
// possible (not root), in which case the network tests skip themselves (SKIP_WITHOUT_VETH_PAIR).
inline void enterPrivateNetwork(int argc, char **argv) {
    if (qEnvironmentVariableIsSet(isolatedVariable) || geteuid() != 0)
        return;
    qputenv(isolatedVariable, "1");
    std::vector<char *> args{const_cast<char *>("unshare"), const_cast<char *>("-n"),
                             const_cast<char *>("--")};
    for (int i = 0; i < argc; ++i)
        args.push_back(argv[i]);
    args.push_back(nullptr);
    execvp("unshare", args.data());
    qunsetenv(isolatedVariable); // exec failed: run as we are, without the network tests
}

inline bool run(const QStringList &command) {
    QProcess process;
    process.start(command.first(), command.mid(1));
    return process.waitForFinished(10000) && process.exitStatus() == QProcess::NormalExit &&
           process.exitCode() == 0;
}

// Brings up loopback and a veth pair with 127.0.0.2 inside the private namespace; empty on success,
// else why the network tests cannot run.
inline QString setUpIceInterface() {
    if (!qEnvironmentVariableIsSet(isolatedVariable))
        return QStringLiteral("needs root to run in a private network namespace");
    const QList<QStringList> steps{
        {"ip", "link", "set", "lo", "up"},
        {"ip", "link", "add", "lmvx0", "type", "veth", "peer", "name", "lmvx1"},
        {"ip", "addr", "add", "127.0.0.2/32", "dev", "lmvx0"},
        {"ip", "link", "set", "lmvx0", "up"},
        {"ip", "link", "set", "lmvx1", "up"},
    };
    for (const QStringList &step : steps)
        if (!run(step))
            return QStringLiteral("could not run: ") + step.join(QLatin1Char(' '));
    return QString();
}

} // namespace media_test

// A QtTest main that first moves the test into its own network namespace.
#define MEDIA_TEST_MAIN(TestClass)                                                                           \
    int main(int argc, char **argv) {                                                                        \
        media_test::enterPrivateNetwork(argc, argv);                                                         \
        QGuiApplication app(argc, argv);                                                                     \
        TestClass test;                                                                                      \
        const int result = QTest::qExec(&test, argc, argv);                                                  \
        media::waitForBackgroundWork(std::chrono::seconds(10));                                              \
        return result;                                                                                       \
    }
