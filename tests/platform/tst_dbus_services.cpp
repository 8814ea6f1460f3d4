#include "core/completer.h"
#include "platform/dbus_wake_lock.h"
#include "platform/linux_power_events.h"
#include "support/await_task.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusUnixFileDescriptor>
#include <QProcess>
#include <QTest>

#include <csignal>
#include <poll.h>
#include <unistd.h>

namespace {

// logind's manager as far as the power events use it: Inhibit hands out the write end of a pipe; the
// inhibitor is held until every copy of that end is closed.
class FakeLogind : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.login1.Manager")
public:
    QStringList inhibits;
    QList<int> readEnds;

    ~FakeLogind() override {
        for (int fd : readEnds)
            ::close(fd);
    }
    // Whether the newest inhibitor is still held.
    bool held() const {
        if (readEnds.isEmpty())
            return false;
        // A zero timeout makes this a plain look. While a write end is open and nothing was
        // written, poll returns 0, meaning held; once the last copy closes, the hang-up is
        // reported even though just POLLIN was asked for, and poll returns 1.
        pollfd p{readEnds.constLast(), POLLIN, 0};
        return ::poll(&p, 1, 0) == 0;
    }

public Q_SLOTS:
    QDBusUnixFileDescriptor Inhibit(const QString &what, const QString &, const QString &,
                                    const QString &mode) {
        inhibits << what + QLatin1Char('/') + mode;
        int fds[2];
        if (::pipe(fds) != 0)
            return {};
        // The read end stays open until the destructor, since held() polls it later. The write end
        // must not stay open here, or the pipe would look held after the client let go.
        readEnds << fds[0];
        QDBusUnixFileDescriptor handed(fds[1]); // a copy; ours is closed at once
        ::close(fds[1]);
        return handed;
    }
};

// The desktop's screen-saver inhibit: cookies handed out and taken back.
class FakeScreenSaver : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.ScreenSaver")
public:
    QList<uint> held;
    uint next = 7;

public Q_SLOTS:
    uint Inhibit(const QString &, const QString &) {
        // Cookies count up from 7, so two Inhibit calls would leave 7 and 8 in the list and a
        // doubled request shows in its size.
        held << next;
        return next++;
    }
    // An unknown cookie removes nothing, so giving back the wrong one leaves the list non-empty
    // and the waiting test fails.
    void UnInhibit(uint cookie) { held.removeOne(cookie); }
};

} // namespace

class TestDbusServices : public QObject {
    Q_OBJECT

    QProcess bus_;
    FakeLogind logind_;
    FakeScreenSaver screenSaver_;
    std::unique_ptr<QDBusConnection> fake_;

    // Broadcasts one of logind's "prepare" signals; start is true before the event and false after
    // it. A failed QVERIFY in here leaves this helper, not the calling test.
    void emitSignal(const char *name, bool start) {
        QDBusMessage signal = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/login1"),
                                                         QStringLiteral("org.freedesktop.login1.Manager"),
                                                         QString::fromLatin1(name));
        signal << start;
        QVERIFY(fake_->send(signal));
    }

private Q_SLOTS:
    // A private bus stands in for the system bus; this test owns logind's name on it.
    void initTestCase() {
        // Without forking the daemon stays the direct child of bus_, so terminate() reaches it.
        // Its address comes as the first line on standard output, which is read below.
        bus_.start(QStringLiteral("dbus-daemon"), {QStringLiteral("--session"), QStringLiteral("--nofork"),
                                                   QStringLiteral("--print-address=1")});
        QVERIFY(bus_.waitForStarted(30000));
        QTRY_VERIFY_WITH_TIMEOUT(bus_.canReadLine(), 30000);
        const QString address = QString::fromUtf8(bus_.readLine().trimmed());
        // Both variables must be set before an object under test opens a bus, because Qt makes its
        // shared system and session connections once, at first use.
        qputenv("DBUS_SYSTEM_BUS_ADDRESS", address.toUtf8());
        qputenv("DBUS_SESSION_BUS_ADDRESS", address.toUtf8());
        fake_ = std::make_unique<QDBusConnection>(
            QDBusConnection::connectToBus(address, QStringLiteral("logind")));
        QVERIFY(fake_->isConnected());
        QVERIFY(fake_->registerService(QStringLiteral("org.freedesktop.login1")));
        QVERIFY(fake_->registerObject(QStringLiteral("/org/freedesktop/login1"), &logind_,
                                      QDBusConnection::ExportAllSlots));
        QVERIFY(fake_->registerService(QStringLiteral("org.freedesktop.ScreenSaver")));
        QVERIFY(fake_->registerObject(QStringLiteral("/org/freedesktop/ScreenSaver"), &screenSaver_,
                                      QDBusConnection::ExportAllSlots));
    }
    void cleanupTestCase() {
        fake_.reset();
        QDBusConnection::disconnectFromBus(QStringLiteral("logind"));
        bus_.terminate();
        bus_.waitForFinished(10000);
    }

    void sleepWakeAndShutdown() {
        QStringList events;
        Completer<> sleepDone;
        LinuxPowerEvents power;
        // The event is taken by value so that it lives in the coroutine's frame across the await.
        // The captured completer is a copy, and completing the local one below has to release it.
        power.setHandler([&events, sleepDone](QString event) -> QCoro::Task<> {
            events << event;
            if (event == QLatin1String("sleep"))
                co_await sleepDone;
        });
        QTRY_COMPARE_WITH_TIMEOUT(logind_.inhibits, QStringList{QStringLiteral("sleep:shutdown/delay")},
                                  30000);
        QTRY_VERIFY_WITH_TIMEOUT(logind_.held(), 30000);

        // Sleep waits for the handler: the delay inhibitor goes only when it has finished.
        emitSignal("PrepareForSleep", true);
        QTRY_COMPARE_WITH_TIMEOUT(events, QStringList{QStringLiteral("sleep")}, 30000);
        QVERIFY(logind_.held());
        sleepDone.complete();
        QTRY_VERIFY_WITH_TIMEOUT(!logind_.held(), 30000);

        // After waking the next sleep is held again.
        emitSignal("PrepareForSleep", false);
        QTRY_COMPARE_WITH_TIMEOUT(events.size(), 2, 30000);
        QCOMPARE(events.constLast(), QStringLiteral("woke_up"));
        QTRY_COMPARE_WITH_TIMEOUT(logind_.inhibits.size(), 2, 30000);
        QTRY_VERIFY_WITH_TIMEOUT(logind_.held(), 30000);

        emitSignal("PrepareForShutdown", true);
        QTRY_COMPARE_WITH_TIMEOUT(events.size(), 3, 30000);
        QCOMPARE(events.constLast(), QStringLiteral("terminate_app"));

        // A second termination request while the first is handled is dropped.
        ::raise(SIGTERM);
        // That nothing happens cannot be polled for, so the loop gets a turn to deliver the signal
        // before the count is checked again.
        QTest::qWait(0);
        QCoreApplication::processEvents();
        QCOMPARE(events.size(), 3);
    }

    void terminateSignalReachesTheEventLoop() {
        QStringList events;
        // A new object starts afresh: the termination handled in the case before must not suppress
        // this one. It also has to catch SIGINT, whose default action would end the test process.
        LinuxPowerEvents power;
        power.setHandler([&events](QString event) -> QCoro::Task<> {
            events << event;
            co_return;
        });
        ::raise(SIGINT);
        QTRY_COMPARE_WITH_TIMEOUT(events, QStringList{QStringLiteral("terminate_app")}, 30000);
    }

    // The screen-saver inhibit first; logind's idle inhibitor when the desktop has none; else a failure.
    void wakeLock() {
        DbusWakeLock lock;
        awaitTask(lock.setEnabled(true));
        awaitTask(lock.setEnabled(true)); // already on
        QCOMPARE(screenSaver_.held.size(), 1);
        awaitTask(lock.setEnabled(false));
        QTRY_VERIFY_WITH_TIMEOUT(screenSaver_.held.isEmpty(), 30000);

        QVERIFY(fake_->unregisterService(QStringLiteral("org.freedesktop.ScreenSaver")));
        // Earlier cases left their sleep inhibitors in the list, so the comparison looks just at
        // what is added from here on.
        const qsizetype before = logind_.inhibits.size();
        awaitTask(lock.setEnabled(true));
        QCOMPARE(logind_.inhibits.mid(before), QStringList{QStringLiteral("idle/block")});
        QVERIFY(logind_.held());
        awaitTask(lock.setEnabled(false));
        QTRY_VERIFY_WITH_TIMEOUT(!logind_.held(), 30000);

        // With both names gone there is nothing left to fall back to, and switching on has to
        // throw.
        QVERIFY(fake_->unregisterService(QStringLiteral("org.freedesktop.login1")));
        QVERIFY_THROWS_EXCEPTION(StateError, awaitTask(lock.setEnabled(true)));
    }
};

QTEST_GUILESS_MAIN(TestDbusServices)
#include "tst_dbus_services.moc"
