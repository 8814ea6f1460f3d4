#pragma once

#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <QString>

// Small volumes for tests of a full disk: tmpfs mounts in a mount namespace of their own, so nothing is
// mounted on the host. The test executable runs again inside the namespace ("$0" in the script, with
// $LUMIVEX_SMALL_VOLUME naming the mount point); the child's test functions skip unless that variable is
// set, and the parent's skip when it is.
namespace small_volume {

inline bool insideChild() {
    return qEnvironmentVariableIsSet("LUMIVEX_SMALL_VOLUME");
}

// Runs script (sh) in the namespace; the child's exit code, or -1 when it did not finish in time.
inline int runInNamespace(const QString &volume, const QString &script) {
    if (!QDir().mkpath(volume))
        return -1;
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedChannels);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("LUMIVEX_SMALL_VOLUME"), volume);
    child.setProcessEnvironment(env);
    child.start(QStringLiteral("unshare"),
                {QStringLiteral("--mount"), QStringLiteral("--propagation"), QStringLiteral("private"),
                 QStringLiteral("sh"), QStringLiteral("-c"), QStringLiteral("set -e; ") + script,
                 QCoreApplication::applicationFilePath()});
    if (!child.waitForFinished(120'000))
        return -1;
    return child.exitStatus() == QProcess::NormalExit ? child.exitCode() : -1;
}

} // namespace small_volume
