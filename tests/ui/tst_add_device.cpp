#include "core/settings_notifier.h"
#include "net/discovery/nearby_devices_notifier.h"
#include "net/favorite_devices_notifier.h"
#include "net/security_context.h"
#include "support/await_task.h"
#include "support/fake_peer_server.h"
#include "support/qml_test_root.h"
#include "ui/common/icons.h"
#include "ui/devices/address_dialog_model.h"

#include <QApplication>
#include <QQuickItem>
#include <QSignalSpy>

namespace {

Device peerDevice(const StoredSecurityContext &identity, quint16 port, DeviceType type) {
    return Device{.ip = QStringLiteral("127.0.0.1"),
                  .port = port,
                  .fingerprint = identity.certificateHash,
                  .alias = QStringLiteral("Phone"),
                  .deviceType = type};
}

// A dialog pushed as the home page would push it, once it has been drawn.
struct DialogFixture {
    RouteOutcome outcome;
    QmlTestRoot root;
    // Goes before the root does, so that closing the root's routes writes nowhere.
    QCoro::Task<> pushed;

    explicit DialogFixture(const QString &source) {
        pushed = pushRoute(root.navigator(), Navigator::RouteKind::Dialog, source, {}, outcome);
        QTRY_VERIFY(root.find(source == QLatin1String("devices/AddressDialog.qml")
                                  ? QStringLiteral("addressDialog")
                                  : QStringLiteral("addDeviceDialog")));
        nextFrame();
    }
    // The route's result arrives a turn of the event loop later: let it land while outcome still exists.
    ~DialogFixture() {
        while (root.navigator().depth() > 0)
            root.navigator().pop();
        if (!QTest::qWaitFor([this] { return outcome.done; }))
            qWarning("A dialog route never ended");
    }
    void nextFrame() const {
        QSignalSpy frames(root.window, &QQuickWindow::frameSwapped);
        root.window->update();
        QTRY_VERIFY(frames.count() > 0);
    }
    AddressDialogModel *addressModel() const {
        return root.find(QStringLiteral("addressDialog"))->findChild<AddressDialogModel *>();
    }
    void submit(const QString &typed) const {
        root.find(QStringLiteral("addressField"))->setProperty("text", typed);
        root.click(QStringLiteral("submitButton"));
    }
};

} // namespace

// The add-device dialog and the address dialog, driven through the real root view.
class TestAddDevice : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { QVERIFY(loadIconFonts()); }

    // Only four plain decimal octets are looked up; a port outside 1-65535 or not a number keeps the
    // configured one.
    void addressInput_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<QString>("host");
        QTest::addColumn<int>("port");
        QTest::newRow("no port") << "192.168.0.1" << true << "192.168.0.1" << 41291;
        QTest::newRow("port") << "192.168.0.1:8080" << true << "192.168.0.1" << 8080;
        QTest::newRow("lowest octets") << "0.0.0.0:1" << true << "0.0.0.0" << 1;
        QTest::newRow("highest octets and port")
            << "255.255.255.255:65535" << true << "255.255.255.255" << 65535;
        QTest::newRow("leading zeros read as decimal") << "010.001.0.09" << true << "10.1.0.9" << 41291;
        // A number outside 1-65535 is not the setting either: it is a lookup that fails.
        QTest::newRow("port 0") << "10.0.0.1:0" << false << "" << 0;
        QTest::newRow("port 65536") << "10.0.0.1:65536" << false << "" << 0;
        QTest::newRow("port 99999") << "10.0.0.1:99999" << false << "" << 0;
        QTest::newRow("negative port") << "10.0.0.1:-1" << false << "" << 0;
        QTest::newRow("port past 64 bits") << "10.0.0.1:99999999999999999999" << false << "" << 0;
        QTest::newRow("leading zeros in the port") << "10.0.0.1:000080" << true << "10.0.0.1" << 80;
        QTest::newRow("port not a number") << "10.0.0.1:web" << true << "10.0.0.1" << 41291;
        QTest::newRow("port with a space") << "10.0.0.1: 80" << true << "10.0.0.1" << 41291;
        QTest::newRow("signed port") << "10.0.0.1:+80" << true << "10.0.0.1" << 80;
        QTest::newRow("empty port") << "10.0.0.1:" << true << "10.0.0.1" << 41291;
        QTest::newRow("third part ignored") << "10.0.0.1:80:90" << true << "10.0.0.1" << 80;
        QTest::newRow("octet 256") << "10.0.0.256" << false << "" << 0;
        QTest::newRow("three octets") << "1.2.3" << false << "" << 0;
        QTest::newRow("five octets") << "1.2.3.4.5" << false << "" << 0;
        QTest::newRow("hex shorthand") << "0x7f.1" << false << "" << 0;
        QTest::newRow("hex octet") << "0x7f.0.0.1" << false << "" << 0;
        QTest::newRow("one number") << "2130706433" << false << "" << 0;
        QTest::newRow("empty octet") << "10..0.1" << false << "" << 0;
        QTest::newRow("four-digit octet") << "0010.0.0.1" << false << "" << 0;
        QTest::newRow("leading space") << " 10.0.0.1" << false << "" << 0;
        QTest::newRow("trailing space") << "10.0.0.1 :80" << false << "" << 0;
        QTest::newRow("host name") << "localhost:80" << false << "" << 0;
        QTest::newRow("IPv6") << "::1" << false << "" << 0;
        QTest::newRow("Arabic-Indic digits") << QString::fromUtf8("\u0661.0.0.1") << false << "" << 0;
    }
    void addressInput() {
        QFETCH(QString, typed);
        QFETCH(bool, valid);
        QFETCH(QString, host);
        QFETCH(int, port);
        const std::optional<AddressInput> parsed = parseAddressInput(typed, 41291);
        QCOMPARE(parsed.has_value(), valid);
        if (valid)
            QCOMPARE(*parsed, (AddressInput{host, quint16(port)}));
    }

    // A bad address reaches nobody: not even a peer that a lenient resolver would find at it. The same
    // dialog then reaches the peer at its plain address, so the peer would have seen an attempt.
    void badAddressSendsNothing_data() {
        QTest::addColumn<QString>("typed");
        QTest::newRow("hex shorthand") << "0x7f.1:%1";
        QTest::newRow("three octets") << "127.0.1:%1";
        QTest::newRow("one number") << "2130706433:%1";
        QTest::newRow("leading space") << " 127.0.0.1:%1";
        QTest::newRow("host name") << "localhost:%1";
        // The peer listens on the port setting: a port no device can have must not fall back to it.
        QTest::newRow("port 99999") << "127.0.0.1:99999";
        QTest::newRow("port 0") << "127.0.0.1:0";
    }
    void badAddressSendsNothing() {
        QFETCH(QString, typed);
        const StoredSecurityContext identity = generateSecurityContext();
        FakePeerServer peer(identity);
        DialogFixture f(QStringLiteral("devices/AddressDialog.qml"));
        awaitTask(f.root.container->get<SettingsNotifier>().setPort(peer.port()));
        AddressDialogModel *model = f.addressModel();
        QVERIFY(model);
        QTRY_COMPARE(model->defaultPort(), int(peer.port()));
        QVERIFY(!f.root.shown(QStringLiteral("addressFailed")));

        f.submit(typed.contains(QLatin1String("%1")) ? typed.arg(peer.port()) : typed);
        QTRY_VERIFY(f.root.shown(QStringLiteral("addressFailed")));
        QVERIFY(!model->busy());
        // The error row moved the buttons: click where they are drawn now.
        f.nextFrame();

        // The peer answers nothing a device would: the lookup fails too, after one connection.
        f.submit(QStringLiteral("127.0.0.1:%1").arg(peer.port()));
        QTRY_VERIFY(!peer.requests.isEmpty());
        QTRY_VERIFY(!model->busy());
        QCOMPARE(peer.connections, 1);
        QCOMPARE(peer.requests.size(), 1);
        QVERIFY(peer.requests[0].requestLine().contains("/info"));
        QVERIFY(f.root.shown(QStringLiteral("addressFailed")));
        QVERIFY(!f.outcome.done);
    }

    // The address field has the keyboard focus as the dialog opens: what the user types lands in it and
    // Enter submits it, without a click into the field first.
    void addressFieldTakesTyping() {
        const StoredSecurityContext identity = generateSecurityContext();
        FakePeerServer peer(identity);
        DialogFixture f(QStringLiteral("devices/AddressDialog.qml"));
        QQuickItem *field = f.root.find(QStringLiteral("addressField"));
        QVERIFY(field);
        QTRY_VERIFY(field->hasActiveFocus());
        const QString typed = QStringLiteral("127.0.0.1:%1").arg(peer.port());
        for (const QChar c : typed)
            QTest::keyClick(f.root.window, c.toLatin1());
        QCOMPARE(field->property("text").toString(), typed);
        QTest::keyClick(f.root.window, Qt::Key_Return);
        QTRY_VERIFY(!peer.requests.isEmpty());
        QVERIFY(peer.requests[0].requestLine().contains("/info"));
    }

    void tallListKeepsItsMargins_data() {
        QTest::addColumn<int>("windowHeight");
        QTest::addColumn<int>("margin");
        QTest::newRow("tall window") << 700 << 80;
        QTest::newRow("just above 500") << 501 << 80;
        QTest::newRow("500") << 500 << 24;
        QTest::newRow("short window") << 400 << 24;
    }
    // A list longer than the window scrolls inside the dialog, which keeps its margins above and below.
    void tallListKeepsItsMargins() {
        QFETCH(int, windowHeight);
        QFETCH(int, margin);
        DialogFixture f(QStringLiteral("devices/AddDeviceDialog.qml"));
        f.root.window->resize(600, windowHeight);
        NearbyDevicesNotifier &nearby = f.root.container->get<NearbyDevicesNotifier>();
        for (int i = 0; i < 30; ++i)
            nearby.upsertDevice(
                Device{.ip = QStringLiteral("10.0.0.%1").arg(i + 1),
                       .port = 41291,
                       .fingerprint = QString(40, QLatin1Char('a' + i % 26)) + QString::number(i),
                       .alias = QStringLiteral("Device %1").arg(i),
                       .deviceType = DeviceType::windows});
        QQuickItem *card = f.root.find(QStringLiteral("addDeviceDialog"));
        QTRY_COMPARE(card->height(), qreal(windowHeight - 2 * margin));
        QCOMPARE(card->mapToScene(QPointF(0, 0)).y(), qreal(margin));
        QCOMPARE(card->property("margin").toReal(), qreal(40));
    }

    // Every unpaired nearby device is offered, phones too; a tap closes the dialog and pairs without asking.
    void choosingNearbyDevicePairs() {
        const StoredSecurityContext identity = generateSecurityContext();
        FakePeerServer peer(identity);
        DialogFixture f(QStringLiteral("devices/AddDeviceDialog.qml"));
        QVERIFY(f.root.shown(QStringLiteral("noUnpairedDevices")));

        const Device phone = peerDevice(identity, peer.port(), DeviceType::ios);
        const Device paired{.ip = QStringLiteral("10.0.0.9"),
                            .port = 41291,
                            .fingerprint = QString(40, QLatin1Char('b')),
                            .alias = QStringLiteral("Paired"),
                            .deviceType = DeviceType::mac};
        awaitTask(f.root.container->get<FavoriteDevicesNotifier>().addOrReplaceFavorite(
            FavoriteDevice{.id = QStringLiteral("id-b"),
                           .fingerprint = paired.fingerprint,
                           .ip = paired.ip,
                           .port = 41291,
                           .alias = paired.alias,
                           .deviceType = DeviceType::mac,
                           .pairId = QStringLiteral("pair-b")}));
        NearbyDevicesNotifier &nearby = f.root.container->get<NearbyDevicesNotifier>();
        nearby.upsertDevice(paired);
        nearby.upsertDevice(phone);
        QTRY_VERIFY(f.root.shown(QStringLiteral("candidate-") + phone.fingerprint));
        QVERIFY(!f.root.find(QStringLiteral("candidate-") + paired.fingerprint));
        QVERIFY(!f.root.shown(QStringLiteral("noUnpairedDevices")));
        f.nextFrame();

        f.root.click(QStringLiteral("candidate-") + phone.fingerprint);
        QTRY_VERIFY(f.outcome.done);
        QTRY_VERIFY(!peer.requests.isEmpty());
        QVERIFY(peer.requests[0].requestLine().startsWith("POST"));
        QVERIFY(peer.requests[0].requestLine().contains("/pair"));
        // No confirmation sheet came up for it.
        QCOMPARE(f.root.navigator().depth(), 0);
    }
};

int main(int argc, char *argv[]) {
    qputenv("QT_QUICK_BACKEND", "software");
    QApplication app(argc, argv);
    TestAddDevice test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_add_device.moc"
