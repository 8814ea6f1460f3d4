#include "support/device_node.h"
#include "support/netns_pair.h"

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTest>
#include <functional>

namespace {

const QString fsi = QStringLiteral("\u2068"), pdi = QStringLiteral("\u2069");

// A device of the pair running the app's real screens offscreen.
DeviceNode::Options withScreens(const QString &netns, const QString &dir, const QString &alias) {
    return {netns, dir, alias, {}, {}, {QStringLiteral("--screens")}};
}

// The node's screen once it shows what the check asks for; an empty object when it never did.
Json waitForScreen(DeviceNode &node, const std::function<bool(const Json &)> &check, int timeoutMs = 60000) {
    QElapsedTimer timer;
    timer.start();
    Json screen;
    while (timer.elapsed() < timeoutMs) {
        screen = node.command("screen", "screen");
        if (screen.contains("event") && check(screen))
            return screen;
        QTest::qWait(100);
    }
    qWarning().noquote() << "the screen never showed what was awaited; last:" << jsonText(screen);
    return Json::object();
}

// The title of the tile of that device in the webcam tab; empty when it has none.
QString tileTitle(const Json &screen, const QString &fingerprint) {
    for (const Json &tile : screen.value("tiles", Json::array()))
        if (jsonText(tile["fingerprint"]) == fingerprint)
            return jsonText(tile["title"]);
    return {};
}

QStringList pairedFingerprints(DeviceNode &node) {
    return jsonField(node.state()["favorites"], "fingerprint");
}

// The next snack bar after the "sent" one.
Json answerSnack(DeviceNode &node) {
    for (Json snack = node.waitFor("snack", 60000); snack.contains("text");
         snack = node.waitFor("snack", 60000))
        if (!jsonText(snack["text"]).startsWith(QStringLiteral("Pairing request sent to")))
            return snack;
    return Json::object();
}

} // namespace

// Two devices in their own network namespaces, each with the app's real screens, paired by a person who
// only taps and reads: a tile in the webcam tab, the confirmation sheet, the pair request page.
class TestUiTwoDevices : public QObject {
    Q_OBJECT

    std::unique_ptr<NetnsPair> net_;
    QTemporaryDir dir_;
    int run_ = 0;

private Q_SLOTS:
    void initTestCase() {
        net_ = std::make_unique<NetnsPair>(QStringLiteral("ui"));
        QVERIFY(net_->ok());
    }
    void cleanupTestCase() { net_.reset(); }

    void pairThroughTheScreens_data() {
        QTest::addColumn<bool>("approve");
        QTest::newRow("approved") << true;
        QTest::newRow("declined") << false;
    }
    void pairThroughTheScreens() {
        QFETCH(bool, approve);
        const QString dir = dir_.filePath(QString::number(run_++));
        DeviceNode phone(withScreens(net_->nsA(), dir + QStringLiteral("/phone"), QStringLiteral("Phone")));
        DeviceNode desk(withScreens(net_->nsB(), dir + QStringLiteral("/desk"), QStringLiteral("Desk")));
        QVERIFY(phone.waitReady());
        QVERIFY(desk.waitReady());
        const QString deskFingerprint = desk.fingerprint();
        QVERIFY(!deskFingerprint.isEmpty());

        // The phone finds the desk at its address, as a scan does: its tile appears, marked as not paired.
        QVERIFY(
            phone.command("hello " + NetnsPair::ipB().toUtf8() + " 41291", "hello").value("found", false));
        const QString unpaired = fsi + QStringLiteral("Desk") + pdi + QStringLiteral(" *");
        QVERIFY(waitForScreen(phone, [&](const Json &s) {
                    return tileTitle(s, deskFingerprint) == unpaired;
                }).contains("event"));

        // A tap asks first, on the confirmation sheet.
        QVERIFY(
            phone.command("press deviceTile-" + deskFingerprint.toUtf8(), "press").value("pressed", false));
        QVERIFY(phone.command("await confirmButton", "await", 60000).value("shown", false));
        const Json sheet = phone.command("screen", "screen")["sheet"];
        QCOMPARE(jsonText(sheet["title"]),
                 QStringLiteral("Pair with ") + fsi + QStringLiteral("Desk") + pdi + QStringLiteral("?"));
        QCOMPARE(jsonText(sheet["button"]), QStringLiteral("Send Pairing Request"));
        QVERIFY(phone.command("press confirmButton", "press").value("pressed", false));

        // The desk's user sees who asks.
        QVERIFY(desk.command("await approveButton", "await", 60000).value("shown", false));
        const Json request = desk.command("screen", "screen")["pairRequest"];
        QCOMPARE(jsonText(request["title"]), QStringLiteral("Pair with this device?"));
        QCOMPARE(jsonText(request["name"]), fsi + QStringLiteral("Phone") + pdi);
        QVERIFY(desk.command(approve ? "press approveButton" : "press declineButton", "press")
                    .value("pressed", false));

        const Json snack = answerSnack(phone);
        const QString deskName = fsi + QStringLiteral("Desk") + pdi;
        QCOMPARE(jsonText(snack["text"]), approve ? QStringLiteral("Paired with ") + deskName
                                                  : deskName + QStringLiteral(": Pairing request declined"));
        QVERIFY(
            waitForScreen(desk, [](const Json &s) { return s["pairRequest"].is_null(); }).contains("event"));
        const QString phoneFingerprint = phone.fingerprint();
        QCOMPARE(pairedFingerprints(phone), approve ? QStringList{deskFingerprint} : QStringList());
        QCOMPARE(pairedFingerprints(desk), approve ? QStringList{phoneFingerprint} : QStringList());
        const QString title = approve ? deskName : unpaired;
        QVERIFY(waitForScreen(phone, [&](const Json &s) {
                    return tileTitle(s, deskFingerprint) == title;
                }).contains("event"));
    }
};

QTEST_GUILESS_MAIN(TestUiTwoDevices)
#include "tst_ui_two_devices.moc"
