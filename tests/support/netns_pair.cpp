#include "support/netns_pair.h"

#include <QCoreApplication>
#include <QDebug>
#include <QProcess>

bool runCommand(const QStringList &command, int timeoutMs) {
    QProcess p;
    p.start(command.first(), command.mid(1));
    if (!p.waitForFinished(timeoutMs) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        qWarning() << command << p.readAllStandardError();
        return false;
    }
    return true;
}

bool vethPairsRequired() {
    return !qEnvironmentVariableIsEmpty(vethRequiredVariable);
}

NetnsPair::NetnsPair(const QString &tag, SideA sideA) {
    // Interface names have at most 15 characters: "lvxa" + tag + a pid of up to 7 digits.
    const QString id = tag.left(4) + QString::number(QCoreApplication::applicationPid());
    const bool here = sideA == SideA::ThisProcess;
    nsA_ = here ? QString() : QStringLiteral("lvx-a-") + id;
    nsB_ = QStringLiteral("lvx-b-") + id;
    devA_ = QStringLiteral("lvxa") + id;
    devB_ = QStringLiteral("lvxb") + id;
    // "ip" with the namespace of a side: side A's commands run where the process is when it stays here.
    const auto ip = [](const QString &ns, const QStringList &args) {
        return ns.isEmpty() ? QStringList{"ip"} + args : QStringList{"ip", "-n", ns} + args;
    };
    ok_ = (here || runCommand({"ip", "netns", "add", nsA_})) && runCommand({"ip", "netns", "add", nsB_}) &&
          runCommand({"ip", "link", "add", devA_, "type", "veth", "peer", "name", devB_}) &&
          (here || runCommand({"ip", "link", "set", devA_, "netns", nsA_})) &&
          runCommand({"ip", "link", "set", devB_, "netns", nsB_}) &&
          runCommand(ip(nsA_, {"addr", "add", ipA() + "/24", "dev", devA_})) &&
          runCommand(ip(nsB_, {"addr", "add", ipB() + "/24", "dev", devB_}));
    for (const auto &[ns, dev] : {std::pair{nsA_, devA_}, std::pair{nsB_, devB_}})
        ok_ = ok_ && runCommand(ip(ns, {"link", "set", dev, "up"})) &&
              runCommand(ip(ns, {"link", "set", "lo", "up"}));
}

NetnsPair::~NetnsPair() {
    // Deleting a namespace removes the veth end inside it, and with it the other end.
    if (!nsA_.isEmpty())
        runCommand({"ip", "netns", "del", nsA_});
    runCommand({"ip", "netns", "del", nsB_});
}

bool NetnsPair::setLinkB(bool up) {
    return runCommand({"ip", "-n", nsB_, "link", "set", devB_, up ? "up" : "down"});
}
