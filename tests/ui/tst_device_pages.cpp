/*
 * Drives pairing and paired-device screens through the real QML root: the pair request page, the
 * device edit dialog, the devices tab and the confirmation before an outgoing pairing request.
 * Small roots derived from QmlTestRoot install the screens' prompts or fill the paired list; a
 * test then clicks or types and compares three things: what is on screen, what the favorites store
 * holds and what the request was answered. Navigator depth shows whether a page is open, with 0
 * meaning just the home page. Storing and page changes finish in the event loop, so positive
 * results are polled, while checks that nothing happened first let pending events run. Some tests
 * start a server on a fixed loopback port or a fake peer and wait for the network answer.
 */
#include "core/model/pair_dto.h"
#include "core/peer_text.h"
#include "core/platform.h"
#include "core/preference_store.h"
#include "core/settings_notifier.h"
#include "net/app_prompts.h"
#include "net/discovery/multicast_service.h"
#include "net/discovery/nearby_devices_notifier.h"
#include "net/favorite_devices_notifier.h"
#include "net/http/http_server.h"
#include "net/pairing_client.h"
#include "net/pairing_routes.h"
#include "net/peer/peer_fingerprint_store.h"
#include "net/peer/peer_http_client.h"
#include "net/security_context.h"
#include "net/server_notifier.h"
#include "support/await_task.h"
#include "support/fake_peer_server.h"
#include "support/qml_test_root.h"
#include "ui/common/device_type_label.h"
#include "ui/common/icons.h"
#include "ui/common/snack_bars.h"
#include "ui/devices/devices_tab_model.h"
#include "ui/devices/pair_request_model.h"
#include "ui/devices/pairing_confirmation.h"
#include "ui/shell_prompts.h"
#include "webcam/session/webcam_session_coordinator.h"

#include <QApplication>
#include <QSignalSpy>
#include <QTcpServer>

namespace {

// Forty characters, the key by which the tests look up what was stored. Records made by
// pendingRecord share it, so two of them count as the same device unless a test changes it.
const QString peerFingerprint = QStringLiteral("0123456789abcdef0123456789abcdef01234567");

// Permissions and the edited name are left at their defaults. The tests count on the permissions
// being on and hideDevice being off, and change single fields from there.
FavoriteDevice pendingRecord(const QString &alias = QStringLiteral("Office")) {
    return FavoriteDevice{.id = QStringLiteral("aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"),
                          .fingerprint = peerFingerprint,
                          .ip = QStringLiteral("192.168.1.20"),
                          .port = 41291,
                          .alias = alias,
                          .deviceType = DeviceType::windows,
                          .deviceModel = QStringLiteral("Surface"),
                          .pairId = QStringLiteral("bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb")};
}

// The real root view with the screens' own prompts installed, as the app has them.
struct PromptsRoot : QmlTestRoot {
    // Shared with the container's holder, and kept here too so that a test can call the prompts
    // directly instead of going through a server.
    std::shared_ptr<ShellPrompts> prompts;
    explicit PromptsRoot(QSize size = {960, 720}) : QmlTestRoot(true, size) {
        prompts = std::make_shared<ShellPrompts>(*container, window, nullptr);
        container->get<AppPromptsHolder>().set(prompts);
    }
    FavoriteDevicesNotifier &favorites() const { return container->get<FavoriteDevicesNotifier>(); }
    SnackBarMessenger &snackBars() const { return container->get<SnackBarMessenger>(); }
    // The newest pair request page's view model.
    PairRequestModel *pageModel() const {
        QQuickItem *page = nullptr;
        // Walks the whole item tree and lets a later match overwrite an earlier one. With two
        // pages open the last one in child order wins, which is the one on top. Without a page the
        // result is null, so callers check it before use.
        const std::function<void(QQuickItem *)> walk = [&](QQuickItem *item) {
            if (item->objectName() == QLatin1String("pairRequestPage"))
                page = item;
            for (QQuickItem *child : item->childItems())
                walk(child);
        };
        walk(window->contentItem());
        return page ? page->property("model").value<PairRequestModel *>() : nullptr;
    }
};

// What a request's answer came to; nullopt for a decline.
QCoro::Task<std::optional<FavoriteDevice>> answerOf(PairAnswer answer) {
    co_return co_await answer;
}

// Lets a test poll for the end of a coroutine. It is passed by reference and written after the
// pairing ends, so it has to outlive the task.
struct Finished {
    bool done = false;
};
// The reference to the client and to the flag stay in the coroutine's frame while it is suspended;
// the device is taken by value and moved on, so the caller's copy may go.
QCoro::Task<> runPairing(PairingClient &client, Device device, Finished &out) {
    co_await client.pairWithDevice(std::move(device), true);
    out.done = true;
}

// The home page on its devices tab over the paired devices "a", "b", "c" (in that order).
struct DevicesTabRoot : QmlTestRoot {
    DevicesTabModel *model = nullptr;
    explicit DevicesTabRoot(const QStringList &aliases = {QStringLiteral("a"), QStringLiteral("b"),
                                                          QStringLiteral("c")},
                            QSize size = {960, 720})
        : QmlTestRoot(true, size) {
        // Each record gets an id from its alias and a fingerprint of one repeated letter taken
        // from the list's size: "a" gets forty times 'a', "b" forty times 'b'. The add is awaited
        // before the next round, otherwise the size would not have grown and two records would
        // share a fingerprint, the later replacing the earlier.
        for (const QString &alias : aliases) {
            FavoriteDevice record = pendingRecord(alias);
            record.id = QStringLiteral("id-") + alias;
            record.fingerprint = QString(40, QLatin1Char('a' + favorites().state().size()));
            awaitTask(favorites().addOrReplaceFavorite(record));
        }
        // The third side entry is the devices tab. The model stays null when the tab is not found,
        // which is why the tests verify it before anything else.
        click(QStringLiteral("sideEntry2"));
        if (QQuickItem *tab = find(QStringLiteral("devicesTab")))
            model = tab->property("model").value<DevicesTabModel *>();
    }
    FavoriteDevicesNotifier &favorites() const { return container->get<FavoriteDevicesNotifier>(); }
    // The aliases of the paired list, in order.
    QString stored() const {
        QStringList out;
        for (const FavoriteDevice &record : favorites().state())
            out << record.alias;
        return out.join(QLatin1Char(','));
    }
    // The order that the tab's model shows, as opposed to stored(), which reads the notifier.
    // Comparing the two tells a move shown at once from one that has been saved.
    QString listed() const {
        QStringList out;
        for (const FavoriteDevice &record : model->rows())
            out << record.alias;
        return out.join(QLatin1Char(','));
    }
};

// Whether the tooltip attached to an item is shown.
bool toolTipShown(const QQuickItem *item, QString *text = nullptr) {
    for (QObject *child : item->children())
        if (QByteArrayView(child->metaObject()->className()) == QByteArrayView("QQuickToolTipAttached")) {
            if (text)
                *text = child->property("text").toString();
            return child->property("visible").toBool();
        }
    return false;
}

// A peer on loopback that asks the root's server to pair, as another device's pairing client does.
struct PairRequester {
    // Must stay declared above client, whose initializer reads it: members are initialized in the
    // order of their declaration. The server later knows this peer by the identity's certificate
    // hash.
    StoredSecurityContext identity = generateSecurityContext();
    std::unique_ptr<PeerHttpClient> client =
        createPeerHttpClient(std::chrono::seconds(2), identity, std::make_shared<PeerFingerprintStore>());
    // Empty until the server has answered, so tests poll it. It has to be reset before a second
    // request, or the wait would end at once on the first answer.
    std::optional<PeerResponse> reply;

    // Sends the pairing request over HTTPS to 127.0.0.1. The announced fingerprint is the
    // certificate hash of the same identity the client connects with, and the tests look up the
    // stored record by it.
    QCoro::Task<> request(quint16 port) {
        const RegisterDto info{.alias = QStringLiteral("Phone"),
                               .deviceModel = QStringLiteral("Pixel"),
                               .deviceType = DeviceType::android,
                               .fingerprint = identity.certificateHash,
                               .port = 41291,
                               .version = QStringLiteral("W10")};
        PeerRequest pair;
        pair.method = "POST";
        pair.url = QUrl(QStringLiteral("https://127.0.0.1:%1/orvane/remote/pair").arg(port));
        pair.headers = {{"content-type", "application/json"}};
        pair.body = PairDto{info, QStringLiteral("aaaabbbbccccddddeeeeffff00001111")}.toJsonText().toUtf8();
        reply = co_await client->send(pair);
    }
};

} // namespace

// The pair request page, the device edit dialog it opens and the confirmation before a pairing request,
// driven as a user would through the real root view and view models.
class TestDevicePages : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { QVERIFY(loadIconFonts()); }
    // Runs after each data row, also after one that failed, so a platform set by the permissions
    // test does not stay for the tests that follow.
    void cleanup() { resetCurrentPlatformForTesting(); }

    // ---- Pair request page ----

    void pairRequestResults_data() {
        QTest::addColumn<QString>("action");
        // What the requester's answer carries: a stored record or a decline.
        QTest::addColumn<bool>("approved");
        // The exact snack bar text, with the isolating marks U+2068 and U+2069 around the peer's
        // name. Rows that store nothing expect no message.
        QTest::addColumn<QString>("message");

        QTest::newRow("approve") << "approve" << true << "Paired with \u2068Office\u2069";
        QTest::newRow("edit, then approve") << "edit" << true << "Paired with \u2068Studio\u2069";
        QTest::newRow("decline") << "decline" << false << "";
        QTest::newRow("back control") << "back" << false << "";
        QTest::newRow("Escape") << "escape" << false << "";
        // The requester was already turned away: nothing is stored, nothing claims success.
        QTest::newRow("request ended, then approve") << "ended" << false << "";
    }
    void pairRequestResults() {
        QFETCH(QString, action);
        QFETCH(bool, approved);
        QFETCH(QString, message);

        // The prompts are called directly with a fresh answer, so no server or peer takes part.
        // The test holds the answer and can see when it is completed and with what.
        PromptsRoot root;
        PairAnswer answer;
        root.prompts->showPairRequest(pendingRecord(), answer);
        QTRY_VERIFY(root.shown(QStringLiteral("approveButton")));
        // It arrives from outside the app's own navigation, with its own fade.
        Navigator &navigator = root.navigator();
        // Row depth() - 1 is the top route: with one page open depth is 1 and the row is 0.
        QCOMPARE(navigator.data(navigator.index(navigator.depth() - 1), Navigator::TransitionRole).toInt(),
                 int(Navigator::Transition::Fade));
        QCOMPARE(root.find(QStringLiteral("pairRequestName"))->property("text").toString(),
                 QStringLiteral("\u2068Office\u2069"));

        // The edit goes through the dialog that the page opens. The permission click turns photos
        // from on to off, and the name is set in the field that the edit button opens.
        if (action == QLatin1String("edit")) {
            root.click(QStringLiteral("permissionsButton"));
            QTRY_VERIFY(root.shown(QStringLiteral("deviceEditPage")));
            root.click(QStringLiteral("permission_allowTakePhotos"));
            root.click(QStringLiteral("editNameButton"));
            QTRY_VERIFY(root.find(QStringLiteral("deviceEditNameField")));
            root.find(QStringLiteral("deviceEditNameField"))->setProperty("text", QStringLiteral("Studio"));
            root.click(QStringLiteral("okButton"));
            QTRY_VERIFY(!root.find(QStringLiteral("deviceEditPage")));
            // The page shows the record as edited.
            QTRY_COMPARE(root.find(QStringLiteral("pairRequestName"))->property("text").toString(),
                         QStringLiteral("\u2068Studio\u2069"));
            // Closing the dialog with OK changes the record on the page but answers nothing yet;
            // the answer comes with Approve.
            QVERIFY(!answer.isCompleted());
            root.click(QStringLiteral("approveButton"));
        } else if (action == QLatin1String("approve")) {
            root.click(QStringLiteral("approveButton"));
        } else if (action == QLatin1String("decline")) {
            root.click(QStringLiteral("declineButton"));
        } else if (action == QLatin1String("back")) {
            root.click(QStringLiteral("pairRequestBack"));
        } else if (action == QLatin1String("escape")) {
            QTest::keyClick(root.window, Qt::Key_Escape);
        } else if (action == QLatin1String("ended")) {
            // The answer is completed first and Approve clicked straight after, without waiting
            // for the page to close. That is the case in which a late click must store nothing.
            answer.complete(std::nullopt);
            root.click(QStringLiteral("approveButton"));
        }

        QTRY_COMPARE(navigator.depth(), 0);
        QVERIFY(answer.isCompleted());
        // Read once isCompleted has been checked, so this cannot wait for an answer that does not
        // come.
        const std::optional<FavoriteDevice> answered = awaitTask(answerOf(answer));
        const std::optional<FavoriteDevice> stored = root.favorites().findByFingerprint(peerFingerprint);
        // A decline has to be seen on both sides: no record in the answer and no record in the
        // store.
        QCOMPARE(answered.has_value(), approved);
        QCOMPARE(stored.has_value(), approved);
        if (approved) {
            // Stored before the answer, and the answer names what was stored.
            QCOMPARE(*answered, *stored);
            const bool edited = action == QLatin1String("edit");
            // Photos were switched off in the edit row alone. Viewing was not touched, so it stays
            // on in both approved rows.
            QCOMPARE(stored->allowTakePhotos, !edited);
            QCOMPARE(stored->allowViewWebcam, true);
            QCOMPARE(stored->editedAlias,
                     edited ? std::optional<QString>(QStringLiteral("Studio")) : std::nullopt);
            QCOMPARE(stored->pairId, pendingRecord().pairId);
        }
        QCOMPARE(root.snackBars().message(), message);
        QVERIFY(!root.snackBars().error());
    }

    // Approving a device that is paired already replaces its record where it stood.
    void approveReplacesInPlace() {
        PromptsRoot root;
        FavoriteDevice other = pendingRecord(QStringLiteral("Laptop"));
        other.fingerprint = QStringLiteral("fedcba9876543210fedcba9876543210fedcba98");
        FavoriteDevice earlier = pendingRecord();
        earlier.id = QStringLiteral("cccccccccccccccccccccccccccccccc");
        awaitTask(root.favorites().addOrReplaceFavorite(earlier));
        awaitTask(root.favorites().addOrReplaceFavorite(other));
        PairAnswer answer;
        root.prompts->showPairRequest(pendingRecord(), answer);
        QTRY_VERIFY(root.shown(QStringLiteral("approveButton")));
        root.click(QStringLiteral("approveButton"));
        QTRY_VERIFY(answer.isCompleted());
        const QList<FavoriteDevice> list = root.favorites().state();
        QCOMPARE(list.size(), 2);
        // The new id shows that the old Office record is gone. Laptop was copied from the same
        // pending record and has this id too, so it is the fingerprint check on the second entry
        // that proves the order.
        QCOMPARE(list[0].id, pendingRecord().id);
        QCOMPARE(list[1].fingerprint, other.fingerprint);
    }

    // A record that cannot be stored answers nothing; the page stays for another try.
    void approveWhenStoringFails() {
        PromptsRoot root;
        // Installed before the click so that the write made by Approve is the one to fail. The
        // exception takes the place of a full disk, before anything is committed.
        root.container->persistence().preferences().setBeforeCommitHookForTesting(
            [] { throw PreferenceStoreError(QStringLiteral("No space left on device")); });
        PairAnswer answer;
        root.prompts->showPairRequest(pendingRecord(), answer);
        QTRY_VERIFY(root.shown(QStringLiteral("approveButton")));
        root.click(QStringLiteral("approveButton"));
        QTRY_VERIFY(root.snackBars().error());
        QCOMPARE(root.snackBars().message(), QStringLiteral("Could not pair with \u2068Office\u2069"));
        // The requester is still waiting at this point. With the answer open, the page still there
        // and the button enabled, the user can press Approve again.
        QVERIFY(!answer.isCompleted());
        QCOMPARE(root.navigator().depth(), 1);
        QVERIFY(root.find(QStringLiteral("approveButton"))->isEnabled());
        QVERIFY(!root.favorites().findByFingerprint(peerFingerprint));
    }

    // The request ends while its record is being stored: what was stored before is put back.
    void requestEndsWhileStoring_data() {
        QTest::addColumn<bool>("pairedBefore");
        QTest::newRow("new device") << false;
        QTest::newRow("paired before") << true;
    }
    void requestEndsWhileStoring() {
        QFETCH(bool, pairedBefore);
        PromptsRoot root;
        FavoriteDevice earlier = pendingRecord(QStringLiteral("Old name"));
        // The earlier record differs from the new one in id, name and a permission. If just some
        // fields were put back, the comparison with the whole old list would show it.
        earlier.id = QStringLiteral("cccccccccccccccccccccccccccccccc");
        earlier.allowRecordVideo = false;
        if (pairedBefore)
            awaitTask(root.favorites().addOrReplaceFavorite(earlier));
        // Either an empty list or the one earlier record. Both rows end in the same check, so for
        // a new device "put back" means removed again.
        const QList<FavoriteDevice> before = root.favorites().state();
        PairAnswer answer;
        root.prompts->showPairRequest(pendingRecord(), answer);
        QTRY_VERIFY(root.shown(QStringLiteral("approveButton")));
        // The requester's wait runs out just as the list is written.
        root.container->persistence().preferences().setBeforeCommitHookForTesting(
            [answer]() mutable { answer.complete(std::nullopt); });
        // The click starts the write, the hook completes the answer with a decline during it, and
        // the page then finds that nobody waits any more. The hook holds a copy of the answer; the
        // original sees the completion, since copies share one state.
        root.click(QStringLiteral("approveButton"));
        QTRY_COMPARE(root.navigator().depth(), 0);
        QVERIFY(!awaitTask(answerOf(answer)));
        // Polled, because putting the old record back is a write of its own that may end after the
        // page has closed.
        QTRY_COMPARE(root.favorites().state(), before);
        QVERIFY(!root.snackBars().visible());
    }

    // Two requests' pages (shown by the screens' prompts, which do not refuse a second one): when the older
    // request's wait runs out, its page goes from under the newer one, which stays and answers only its own
    // request.
    void secondRequestWhileOneIsShown() {
        PromptsRoot root;
        PairAnswer first;
        root.prompts->showPairRequest(pendingRecord(QStringLiteral("First")), first);
        QTRY_VERIFY(root.shown(QStringLiteral("approveButton")));
        // A QPointer turns null when its object is deleted, so it can tell later that the first
        // page's model is really gone and not merely covered.
        QPointer<PairRequestModel> firstPage = root.pageModel();
        QVERIFY(firstPage);

        PairAnswer second;
        FavoriteDevice secondRecord = pendingRecord(QStringLiteral("Second"));
        // Both records have the same fingerprint, so the id is what tells whose record was
        // approved and stored.
        secondRecord.id = QStringLiteral("dddddddddddddddddddddddddddddddd");
        root.prompts->showPairRequest(secondRecord, second);
        QTRY_COMPARE(root.navigator().depth(), 2);
        // The depth counts routes, not finished pages, so the second page's model is waited for
        // separately. pageModel may still return null or the first model here.
        QTRY_VERIFY(root.pageModel() && root.pageModel() != firstPage);

        first.complete(std::nullopt); // its wait ran out
        // The older route is removed from below the newer one: depth goes from 2 to 1 while the
        // second page stays on top.
        QTRY_COMPARE(root.navigator().depth(), 1);
        QTRY_VERIFY(!firstPage);
        QVERIFY(!second.isCompleted());
        QVERIFY(root.pageModel());
        QCOMPARE(root.pageModel()->name(), QStringLiteral("\u2068Second\u2069"));

        // Approve now has to reach the second request. Its answer and the store are both compared
        // with the second id, after the first request has already ended with a decline.
        root.click(QStringLiteral("approveButton"));
        QTRY_VERIFY(second.isCompleted());
        QCOMPARE(awaitTask(answerOf(second))->id, secondRecord.id);
        QCOMPARE(root.favorites().findByFingerprint(peerFingerprint)->id, secondRecord.id);
        QTRY_COMPARE(root.navigator().depth(), 0);
    }

    // The page comes over whatever the user was typing: Enter and Space reach no button, and the peer's
    // name is text, never markup.
    void nothingAnswersByKeyAndNamesArePlain() {
        PromptsRoot root;
        PairAnswer answer;
        // The name would load an image if a label treated it as rich text. The address is from a
        // range reserved for documentation.
        const QString markup = QStringLiteral("<img src=http://192.0.2.1/x.png>");
        root.prompts->showPairRequest(pendingRecord(markup), answer);
        QTRY_VERIFY(root.shown(QStringLiteral("approveButton")));
        for (const char *name : {"approveButton", "declineButton", "permissionsButton", "pairRequestBack"})
            QVERIFY2(!root.find(QLatin1String(name))->hasActiveFocus(), name);
        // The keys go to the window, as they would when the page appears while someone is typing.
        // Whichever item holds the focus gets them, and none of them may press a button.
        for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Space, Qt::Key_Select})
            QTest::keyClick(root.window, key);
        // Lets an answer or a page change set off by a key take effect, so that the checks after
        // it do not pass too early.
        QCoreApplication::processEvents();
        QVERIFY(!answer.isCompleted());
        QCOMPARE(root.navigator().depth(), 1);

        QQuickItem *label = root.find(QStringLiteral("pairRequestName"));
        QCOMPARE(label->property("textFormat").toInt(), int(Qt::PlainText));
        QCOMPARE(label->property("text").toString(), QChar(0x2068) + markup + QChar(0x2069));
    }

    // Below 550 px of height under its bar the page takes its compact sizes.
    void compactByHeight_data() {
        QTest::addColumn<int>("height");
        QTest::addColumn<bool>("compact");
        // The two heights lie on each side of the limit. With 550 left under a bar of 56, 606 is
        // just not below it; 605 leaves 549 and switches to the compact sizes.
        QTest::newRow("606: full sizes") << 606 << false;
        QTest::newRow("605: compact") << 605 << true;
    }
    void compactByHeight() {
        QFETCH(int, height);
        QFETCH(bool, compact);
        PromptsRoot root({960, height});
        PairAnswer answer;
        root.prompts->showPairRequest(pendingRecord(), answer);
        QTRY_VERIFY(root.shown(QStringLiteral("approveButton")));
        // The page fades in and is laid out through the event loop, so its height is waited for
        // before the sizes that depend on it are read.
        QTRY_COMPARE(root.find(QStringLiteral("pairRequestPage"))->height(), qreal(height));
        QQuickItem *approve = root.find(QStringLiteral("approveButton"));
        QCOMPARE(approve->size(), compact ? QSizeF(200, 70) : QSizeF(280, 100));
        QCOMPARE(root.find(QStringLiteral("declineButton"))->size(), approve->size());
        QCOMPARE(root.find(QStringLiteral("pairRequestIcon"))->height(), compact ? 80.0 : 140.0);
    }

    // A peer's name is one isolate: its own marks are balanced so that they cannot leak out of it.
    void isolatedPeerText_data() {
        // The input as a peer might send it; shown is the same text inside U+2068 and U+2069, with
        // the directional marks in it put in balance.
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("shown");
        QTest::newRow("plain") << "Desk"
                               << "\u2068Desk\u2069";
        QTest::newRow("empty") << ""
                               << "\u2068\u2069";
        // U+202E opens an override that the name does not close, so U+202C is added before the
        // outer U+2069.
        QTest::newRow("unclosed override") << "\u202Eabc"
                                           << "\u2068\u202Eabc\u202C\u2069";
        // Two U+2069 at the end: the first closes the name's own U+2067, the second the outer
        // isolate. With just one, the text after the name would still belong to the isolate.
        QTest::newRow("unclosed isolate") << "a\u2067b"
                                          << "\u2068a\u2067b\u2069\u2069";
        // Closers with nothing open before them are dropped. A kept U+2069 would close the outer
        // isolate early and let the rest of the name out.
        QTest::newRow("stray closers dropped") << "\u2069\u202Cx"
                                               << "\u2068x\u2069";
        QTest::newRow("balanced kept") << "\u202Bx\u202C\u2066y\u2069"
                                       << "\u2068\u202Bx\u202C\u2066y\u2069\u2069";
        // U+2069 closes the isolate together with the override opened inside it. The U+202C after
        // it therefore has nothing left to close and is dropped.
        QTest::newRow("isolate closes embeddings inside it") << "\u2067\u202Ex\u2069\u202C"
                                                             << "\u2068\u2067\u202Ex\u2069\u2069";
        // Open marks are closed in reverse order: first U+2069 for the inner U+2066, then U+202C
        // for the outer U+202B, and last the outer isolate's own U+2069.
        QTest::newRow("nested, both open") << "\u202B\u2066x"
                                           << "\u2068\u202B\u2066x\u2069\u202C\u2069";
    }
    void isolatedPeerText() {
        QFETCH(QString, name);
        QFETCH(QString, shown);
        QCOMPARE(isolatePeerText(name), shown);
    }

    // Each row ties a device type to both its label and its icon name. The type travels as an int
    // and is cast back in the test.
    void deviceTypeLabels_data() {
        QTest::addColumn<int>("type");
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("icon");
        QTest::newRow("android") << int(DeviceType::android) << "Android"
                                 << "device-android";
        QTest::newRow("ios") << int(DeviceType::ios) << "iOS"
                             << "device-ios";
        QTest::newRow("mac") << int(DeviceType::mac) << "Mac"
                             << "device-mac";
        QTest::newRow("windows") << int(DeviceType::windows) << "Windows"
                                 << "device-windows";
        QTest::newRow("unknown") << int(DeviceType::unknown) << "Unknown"
                                 << "device-unknown";
        QTest::newRow("thisDevice") << int(DeviceType::thisDevice) << "This Device"
                                    << "device-this";
    }
    void deviceTypeLabels() {
        QFETCH(int, type);
        QFETCH(QString, label);
        QFETCH(QString, icon);
        QCOMPARE(deviceTypeLabel(DeviceType(type)), label);
        QCOMPARE(deviceTypeIconName(DeviceType(type)), icon);
    }

    // A request whose wait ends takes its page with it (and the permissions dialog the page opened): the
    // requester is declined, nothing is stored, and the next request brings one page, not a second.
    void pageClosesWhenItsRequestEnds_data() {
        QTest::addColumn<bool>("dialogOpen");
        QTest::newRow("page") << false;
        QTest::newRow("page with its permissions dialog") << true;
    }
    void pageClosesWhenItsRequestEnds() {
        QFETCH(bool, dialogOpen);
        // A port of its own, different from the two that the rename test uses.
        constexpr quint16 port = 31493;
        PromptsRoot root;
        ServerNotifier &server = root.container->get<ServerNotifier>();
        QVERIFY(awaitTask(server.startServer(QStringLiteral("Desk"), port)));
        // Short enough to run out within the test, yet it has to leave time for the page and, in
        // the second row, the dialog to appear before the request ends.
        server.pairingRoutes().setAnswerLimit(std::chrono::milliseconds(1500));
        PairRequester peer;
        // The request runs beside the test: the coroutine stops at its send, and the event loop
        // serves both the server and the peer while the macros below poll.
        auto first = peer.request(port);
        QTRY_VERIFY(root.shown(QStringLiteral("approveButton")));
        if (dialogOpen) {
            root.click(QStringLiteral("permissionsButton"));
            QTRY_VERIFY(root.shown(QStringLiteral("deviceEditPage")));
        }
        // Nobody answers, so the reply comes when the limit of 1.5 s has passed. The longer
        // timeout leaves room for the connection on top of that.
        QTRY_VERIFY_WITH_TIMEOUT(peer.reply, 10000);
        QCOMPARE(peer.reply->status, 403);
        // Depth 0 covers both rows: with the dialog open there were two routes, and both have to
        // go, not just the one on top.
        QTRY_COMPARE(root.navigator().depth(), 0);
        QVERIFY(!root.find(QStringLiteral("pairRequestPage")));
        QVERIFY(!root.favorites().findByFingerprint(peer.identity.certificateHash));

        // The next request: one page, which still answers.
        server.pairingRoutes().setAnswerLimit(std::chrono::seconds(300));
        peer.reply.reset();
        auto second = peer.request(port);
        QTRY_VERIFY(root.shown(QStringLiteral("approveButton")));
        // Depth 1 shows that nothing of the ended request was left under the new page.
        QCOMPARE(root.navigator().depth(), 1);
        root.click(QStringLiteral("approveButton"));
        QTRY_VERIFY_WITH_TIMEOUT(peer.reply, 10000);
        QCOMPARE(peer.reply->status, 200);
        QTRY_COMPARE(root.navigator().depth(), 0);
        QVERIFY(root.favorites().findByFingerprint(peer.identity.certificateHash));
        // Awaited so that the server is down before the root and its container are destroyed.
        awaitTask(server.stopServer(true));
    }

    // ---- Device edit page ----

    void deviceEditRules_data() {
        QTest::addColumn<QString>("editedAlias"); // "-": none
        QTest::addColumn<QString>("typed");       // "-": the name field is never opened
        QTest::addColumn<QString>("commit");      // "ok", "done then ok", "enter then ok", "cancel"
        QTest::addColumn<QString>("expected");    // the result's edited name; "-": none; "cancelled"
        QTest::addColumn<QString>("shownAfter");  // the title after committing, when the field was closed

        // The field is not opened in this row, and OK must hand back the existing edited name
        // instead of dropping it.
        QTest::newRow("untouched keeps the edited name") << "Studio"
                                                         << "-"
                                                         << "ok"
                                                         << "Studio"
                                                         << "";
        QTest::newRow("untouched without an edited name") << "-"
                                                          << "-"
                                                          << "ok"
                                                          << "-"
                                                          << "";
        // OK takes the text of a field that is still open, so the user need not press Done first.
        QTest::newRow("OK with the field still open keeps the typed name") << "-"
                                                                           << "Den"
                                                                           << "ok"
                                                                           << "Den"
                                                                           << "";
        QTest::newRow("clearing the name removes the edited name") << "Studio"
                                                                   << ""
                                                                   << "ok"
                                                                   << "-"
                                                                   << "";
        // Blanks decide just whether a name is there at all. Three spaces give no edited name,
        // while in the next row "  Den  " is kept with its spaces.
        QTest::newRow("only spaces count as empty") << "Studio"
                                                    << "   "
                                                    << "ok"
                                                    << "-"
                                                    << "";
        QTest::newRow("spaces around the name are kept") << "-"
                                                         << "  Den  "
                                                         << "ok"
                                                         << "  Den  "
                                                         << "";
        QTest::newRow("Done, then OK") << "-"
                                       << "Den"
                                       << "done then ok"
                                       << "Den"
                                       << "\u2068Den\u2069";
        // Here the title is checked as well: with the edited name gone it falls back to the peer's
        // own alias, "Office" in its isolating marks.
        QTest::newRow("cleared with Done shows the own alias again") << "Studio"
                                                                     << ""
                                                                     << "done then ok"
                                                                     << "-"
                                                                     << "\u2068Office\u2069";
        QTest::newRow("Enter commits the name") << "-"
                                                << "Den"
                                                << "enter then ok"
                                                << "Den"
                                                << "\u2068Den\u2069";
        // The typed name must not come out of the dialog. The route still finishes, but without a
        // value, which the test tells from a result by outcome.value.
        QTest::newRow("Cancel discards the edit") << "-"
                                                  << "Den"
                                                  << "cancel"
                                                  << "cancelled"
                                                  << "";
    }
    void deviceEditRules() {
        QFETCH(QString, editedAlias);
        QFETCH(QString, typed);
        QFETCH(QString, commit);
        QFETCH(QString, expected);
        QFETCH(QString, shownAfter);

        // Declared before the root and the task, so it is destroyed after both of them; the route
        // reports its end here.
        RouteOutcome outcome;
        QmlTestRoot root(true, {960, 720});
        FavoriteDevice record = pendingRecord();
        if (editedAlias != QLatin1String("-"))
            record.editedAlias = editedAlias;
        // Opens the dialog directly as a route, with no page under it. The record goes in as a
        // property and comes back through outcome, so no store is involved.
        auto task = pushRoute(root.navigator(), Navigator::RouteKind::Dialog,
                              QStringLiteral("devices/DeviceEditPage.qml"),
                              {{QStringLiteral("record"), QVariant::fromValue(record)}}, outcome);
        QTRY_VERIFY(root.shown(QStringLiteral("deviceEditName")));
        QCOMPARE(root.find(QStringLiteral("deviceEditName"))->property("text").toString(),
                 isolatePeerText(record.editedAlias.value_or(record.alias)));
        if (typed != QLatin1String("-")) {
            root.click(QStringLiteral("editNameButton"));
            QTRY_VERIFY(root.find(QStringLiteral("deviceEditNameField")));
            QQuickItem *field = root.find(QStringLiteral("deviceEditNameField"));
            // The field has to hold the focus before a key is sent, or the Return of the "Enter"
            // row would go to another item.
            QTRY_VERIFY(field->hasActiveFocus());
            // The field starts with the bare name while the title shows it between isolating
            // marks. Marks in the field would be saved as part of the name.
            QCOMPARE(field->property("text").toString(), record.editedAlias.value_or(record.alias));
            field->setProperty("text", typed);
            if (commit == QLatin1String("done then ok"))
                root.click(QStringLiteral("doneNameButton"));
            else if (commit == QLatin1String("enter then ok"))
                QTest::keyClick(root.window, Qt::Key_Return);
            // Only the rows that close the field with Done or Enter set this text. In the others
            // the field stays open, so there is no title to compare.
            if (!shownAfter.isEmpty()) {
                QTRY_VERIFY(root.shown(QStringLiteral("deviceEditName")));
                QCOMPARE(root.find(QStringLiteral("deviceEditName"))->property("text").toString(),
                         shownAfter);
            }
        }
        root.click(commit == QLatin1String("cancel") ? QStringLiteral("cancelButton")
                                                     : QStringLiteral("okButton"));
        QTRY_VERIFY(outcome.done);
        if (expected == QLatin1String("cancelled")) {
            QVERIFY(!outcome.value);
            return;
        }
        // value<FavoriteDevice>() on a variant of another type gives a default record without
        // complaint. The type is therefore checked first, so that a wrong result shows up as such.
        QVERIFY(outcome.value);
        QCOMPARE(outcome.value->metaType(), QMetaType::fromType<FavoriteDevice>());
        const FavoriteDevice result = outcome.value->value<FavoriteDevice>();
        QCOMPARE(result.editedAlias,
                 expected == QLatin1String("-") ? std::nullopt : std::optional<QString>(expected));
        // Everything else is the record as it came.
        FavoriteDevice rest = result;
        // The one field that may differ is set back, then the whole records are compared. A field
        // that the dialog changed by accident fails here, without being named in the test.
        rest.editedAlias = record.editedAlias;
        QCOMPARE(rest, record);
    }

    // On a computer the permissions are edited; elsewhere they are shown disabled and unchecked, and
    // saving keeps them as they were. Hiding works everywhere.
    void deviceEditPermissionsByPlatform_data() {
        QTest::addColumn<int>("platform");
        QTest::addColumn<bool>("editable");
        QTest::newRow("macOS") << int(Platform::MacOS) << true;
        QTest::newRow("Windows") << int(Platform::Windows) << true;
        QTest::newRow("Android") << int(Platform::Android) << false;
        QTest::newRow("iOS") << int(Platform::IOS) << false;
    }
    void deviceEditPermissionsByPlatform() {
        QFETCH(int, platform);
        QFETCH(bool, editable);
        // Set before the root exists, so that the dialog already sees this platform when it is
        // created. The cleanup slot undoes it.
        setCurrentPlatformForTesting(Platform(platform));

        RouteOutcome outcome;
        QmlTestRoot root(true, {960, 720});
        FavoriteDevice record = pendingRecord();
        // One permission starts off and another on, so the clicks below are seen to work in both
        // directions.
        record.allowRecordVideo = false;
        auto task = pushRoute(root.navigator(), Navigator::RouteKind::Dialog,
                              QStringLiteral("devices/DeviceEditPage.qml"),
                              {{QStringLiteral("record"), QVariant::fromValue(record)}}, outcome);
        QTRY_VERIFY(root.shown(QStringLiteral("permission_allowViewWebcam")));
        QQuickItem *view = root.find(QStringLiteral("permission_allowViewWebcam"));
        QCOMPARE(view->isEnabled(), editable);
        // The record allows viewing, yet where it is not editable the switch shows off. What is
        // shown and what is stored differ there, which is why the result is checked after saving.
        QCOMPARE(view->property("value").toBool(), editable);
        QCOMPARE(view->property("title").toString(),
                 editable ? QStringLiteral("Live preview") : QStringLiteral("Live preview *"));
        QCOMPARE(root.shown(QStringLiteral("unavailableNote")), !editable);
        if (!editable)
            QCOMPARE(root.find(QStringLiteral("unavailableNote"))->property("text").toString(),
                     QStringLiteral("* unavailable on macOS"));

        root.click(QStringLiteral("permission_allowViewWebcam"));
        root.click(QStringLiteral("permission_allowRecordVideo"));
        root.click(QStringLiteral("hideDeviceRow"));
        root.click(QStringLiteral("okButton"));
        QTRY_VERIFY(outcome.done);
        QVERIFY(outcome.value);
        const FavoriteDevice result = outcome.value->value<FavoriteDevice>();
        // On a computer the clicks turn viewing from on to off and recording from off to on.
        // Elsewhere the disabled switches ignore them, so viewing stays on and recording off.
        // Photos were not clicked and stay on; hiding is taken in both cases.
        QCOMPARE(result.allowViewWebcam, !editable);
        QCOMPARE(result.allowRecordVideo, editable);
        QCOMPARE(result.allowTakePhotos, true);
        QCOMPARE(result.hideDevice, true);
    }

    // ---- Pairing confirmation ----

    // Only "Send Pairing Request" lets the request go out; any other way out of the sheet sends nothing.
    // A dropped row reports its old index and the drop position counted before the move; moving down, the
    // target loses one. The tab's own copy shows the move at once, the paired list stores it.
    void devicesTabReorder_data() {
        QTest::addColumn<int>("from");
        QTest::addColumn<int>("to");
        QTest::addColumn<QString>("order");
        // Position 3 is counted with "a" still in the list. Without it the target is 2, and
        // putting "a" at 2 in "b,c" gives "b,c,a".
        QTest::newRow("first to the end") << 0 << 3 << "b,c,a";
        QTest::newRow("first below the second") << 0 << 2 << "b,a,c";
        QTest::newRow("middle to the end") << 1 << 3 << "a,c,b";
        // Moving up needs no correction, because the slots before the row are not affected by
        // taking it out: "c" goes straight to 0.
        QTest::newRow("last to the top") << 2 << 0 << "c,a,b";
        QTest::newRow("last up one") << 2 << 1 << "a,c,b";
        QTest::newRow("dropped on its own slot") << 1 << 1 << "a,b,c";
        // Position 2 less one is 1, the row's own place, so the order stays as it was. Dropping on
        // the slot itself gives the same result.
        QTest::newRow("dropped just below itself") << 1 << 2 << "a,b,c";
        // With three rows the last valid position is 3. A 4, or the -1 of the next row, is out of
        // range and moves nothing.
        QTest::newRow("past the end") << 0 << 4 << "a,b,c";
        QTest::newRow("before the start") << 1 << -1 << "a,b,c";
    }
    void devicesTabReorder() {
        QFETCH(int, from);
        QFETCH(int, to);
        QFETCH(QString, order);
        DevicesTabRoot root;
        QVERIFY(root.model);
        root.model->onMove(from, to);
        // Checked without polling: the tab's list must have changed by the time onMove returns,
        // before the write is finished.
        QCOMPARE(root.listed(), order);
        QTRY_COMPARE(root.stored(), order);
        // Checked again after storing, since the change that comes back from the store must not
        // undo or double the move on screen.
        QCOMPARE(root.listed(), order);
    }

    // Rows move by their handle, as a person drags them: the first of three dropped below the last ends last.
    void devicesTabDragByHandle() {
        DevicesTabRoot root;
        QVERIFY(root.model);
        QQuickItem *handle = root.find(QStringLiteral("reorderDragHandle_0"));
        QQuickItem *last = root.find(QStringLiteral("pairedDevice_2"));
        QVERIFY(handle && last);
        // A delegate may exist before it is laid out. Without a height the points below would be
        // worked out from an empty row.
        QTRY_VERIFY(handle->isVisible() && handle->height() > 0);
        const QPoint start = handle->mapToScene(QPointF(handle->width() / 2, handle->height() / 2)).toPoint();
        // Nine tenths down the last row is past its middle, so the drop counts as below it. The
        // point is measured before the press, while the rows are at rest.
        const int end = int(last->mapToScene(QPointF(0, last->height() * 0.9)).y());
        QTest::mousePress(root.window, Qt::LeftButton, {}, start);
        // Moves in steps of 8 pixels, as a hand would, so that the drag gets past the start
        // threshold and follows the pointer. The steps may stop short of the end, hence one more
        // move to the exact point.
        for (int y = start.y(); y <= end; y += 8)
            QTest::mouseMove(root.window, QPoint(start.x(), y));
        QTest::mouseMove(root.window, QPoint(start.x(), end));
        // The dragged row is lifted while it moves, and only that row.
        const auto lift = [&root](int row) {
            return root.find(QStringLiteral("pairedDevice_%1").arg(row))
                ->findChild<QQuickItem *>(QStringLiteral("pairedDeviceBackground"))
                ->property("lift")
                .toReal();
        };
        // The lift is animated and therefore polled. Once row 0 has reached the full 6, a
        // neighbour at 0 shows that the effect belongs to the dragged row alone.
        QTRY_COMPARE(lift(0), 6.0);
        QCOMPARE(lift(1), 0.0);
        QTest::mouseRelease(root.window, Qt::LeftButton, {}, QPoint(start.x(), end));
        QTRY_COMPARE(root.stored(), QStringLiteral("b,c,a"));
        QCOMPARE(root.listed(), QStringLiteral("b,c,a"));
        // After the drop the indices name the rows in their new order, so all three are checked:
        // neither the moved row nor one that took its place may stay lifted.
        for (int row = 0; row < 3; ++row)
            QTRY_COMPARE(lift(row), 0.0);
    }

    // A tap on a row opens the edit dialog for that record; what it returns replaces the record in place,
    // and a cancelled dialog stores nothing.
    void devicesTabEdit_data() {
        QTest::addColumn<QString>("close");
        QTest::newRow("ok") << "ok";
        QTest::newRow("cancel") << "cancel";
        QTest::newRow("escape") << "escape";
    }
    void devicesTabEdit() {
        QFETCH(QString, close);
        DevicesTabRoot root;
        QVERIFY(root.model);
        // Created after the root has filled the list, so the three adds are not counted and one
        // saved edit gives a count of 1.
        QSignalSpy writes(&root.favorites(), &Notifier::changed);
        root.click(QStringLiteral("pairedDevice_1"));
        QTRY_VERIFY(root.shown(QStringLiteral("deviceEditPage")));
        QCOMPARE(root.find(QStringLiteral("deviceEditName"))->property("text").toString(),
                 isolatePeerText(QStringLiteral("b")));
        // The same change is made in each of the three rows, so Cancel and Escape have something
        // to discard.
        root.click(QStringLiteral("hideDeviceRow"));
        if (close == QLatin1String("escape"))
            QTest::keyClick(root.window, Qt::Key_Escape);
        else
            root.click(close == QLatin1String("ok") ? QStringLiteral("okButton")
                                                    : QStringLiteral("cancelButton"));
        QTRY_COMPARE(root.navigator().depth(), 0);
        if (close == QLatin1String("ok")) {
            // Exactly one write, with the order and the id unchanged, shows that the record was
            // replaced where it stood and not removed and added again.
            QTRY_COMPARE(writes.count(), 1);
            QCOMPARE(root.stored(), QStringLiteral("a,b,c"));
            QVERIFY(root.favorites().state()[1].hideDevice);
            QCOMPARE(root.favorites().state()[1].id, QStringLiteral("id-b"));
        } else {
            // Give a stray write the chance to land.
            QTest::qWait(0);
            QCOMPARE(writes.count(), 0);
            QVERIFY(!root.favorites().state()[1].hideDevice);
        }
    }

    // The device changes while its edit dialog is open, or just after OK: the dialog's choices (here "Hide
    // from list") go onto the record as stored at that time. A device paired again (new id and pair id) or
    // unpaired meanwhile is left as it is, and the user is told the changes were not saved.
    void devicesTabEditWhileDeviceChanges_data() {
        QTest::addColumn<QString>("change");
        QTest::addColumn<bool>("beforeOk");
        QTest::addColumn<bool>("saved");
        // A new address or name does not make it another pairing: id and pair id stay, so the
        // choice is still saved, onto the record with the new address.
        QTest::newRow("address changed, then OK") << "address" << true << true;
        QTest::newRow("paired again, then OK") << "paired again" << true << false;
        QTest::newRow("unpaired, then OK") << "unpaired" << true << false;
        // Here the save comes first and the new pairing after it. The choice survives because the
        // new record takes over what the user had chosen.
        QTest::newRow("OK, then paired again") << "paired again" << false << true;
    }
    void devicesTabEditWhileDeviceChanges() {
        QFETCH(QString, change);
        QFETCH(bool, beforeOk);
        QFETCH(bool, saved);
        DevicesTabRoot root;
        QVERIFY(root.model);
        FavoriteDevicesNotifier &favorites = root.favorites();
        // The record as the dialog will get it. Its fingerprint is the one thing that stays the
        // same through the changes below.
        const FavoriteDevice before = favorites.state()[1];
        const auto applyChange = [&] {
            if (change == QLatin1String("address")) {
                awaitTask(favorites.refreshFavoriteEndpoint(before.fingerprint, QStringLiteral("b2"),
                                                            QStringLiteral("192.168.1.77"), 41300));
            } else if (change == QLatin1String("unpaired")) {
                awaitTask(favorites.removeFavorite(before.fingerprint));
            } else {
                // As the pair request page stores a new pairing: new ids, the user's choices carried over,
                // and viewing turned off on that page.
                FavoriteDevice again = keepUserChoices(
                    before.copyWith({.pairId = QStringLiteral("cccccccccccccccccccccccccccccccc")}),
                    favorites.findByFingerprint(before.fingerprint));
                again.id = QStringLiteral("id-b-again");
                again.allowViewWebcam = false;
                awaitTask(favorites.addOrReplaceFavorite(again));
            }
        };
        root.click(QStringLiteral("pairedDevice_1"));
        QTRY_VERIFY(root.shown(QStringLiteral("deviceEditPage")));
        root.click(QStringLiteral("hideDeviceRow"));
        if (beforeOk)
            applyChange();
        // Taken after the change and before OK. A refused save must leave exactly this list,
        // including the new pairing or the missing device.
        const QList<FavoriteDevice> changed = favorites.state();
        root.click(QStringLiteral("okButton"));
        QTRY_COMPARE(root.navigator().depth(), 0);
        SnackBarMessenger &snackBars = root.container->get<SnackBarMessenger>();
        if (!saved) {
            QTRY_VERIFY(snackBars.visible());
            QVERIFY(snackBars.error());
            QCOMPARE(snackBars.message(),
                     QStringLiteral("This device was paired again or removed. The changes were not saved."));
            QCOMPARE(favorites.state(), changed);
            return;
        }
        // Waits until the save has landed before pairing again. Otherwise the new record could
        // copy the choices from a record that does not have this one yet.
        QTRY_VERIFY(favorites.findByFingerprint(before.fingerprint)->hideDevice);
        if (!beforeOk)
            applyChange();
        const FavoriteDevice now = *favorites.findByFingerprint(before.fingerprint);
        QVERIFY(now.hideDevice);
        // The address change also brought a new alias, so the list reads "b2" in the middle; a
        // save that wrote back the dialog's older copy would show "b" again.
        QCOMPARE(root.stored(),
                 change == QLatin1String("address") ? QStringLiteral("a,b2,c") : QStringLiteral("a,b,c"));
        if (change == QLatin1String("address")) {
            QCOMPARE(now.id, before.id);
            QCOMPARE(now.ip, QStringLiteral("192.168.1.77"));
            QCOMPARE(now.port, qint64(41300));
        } else {
            QCOMPARE(now.id, QStringLiteral("id-b-again"));
            QCOMPARE(now.pairId, std::optional<QString>(QStringLiteral("cccccccccccccccccccccccccccccccc")));
            // Viewing was turned off by the later pairing. An edit that was saved earlier must not
            // turn it back on.
            QVERIFY(!now.allowViewWebcam);
        }
        QVERIFY(!snackBars.visible());
    }

    // With more paired devices than fit, scrolled to the end: a row is placed by the rows' geometry, also
    // those the list has not made. The last of 20 dragged up by three quarters of a row lands one place up.
    void devicesTabDragInScrolledList() {
        QStringList aliases;
        // The root gives these twenty records the fingerprint letters 'a' to 't', so they stay
        // separate devices.
        for (int i = 0; i < 20; ++i)
            aliases << QStringLiteral("d%1").arg(i);
        DevicesTabRoot root(aliases, {960, 480});
        QVERIFY(root.model);
        QQuickItem *list = root.find(QStringLiteral("pairedDeviceList"));
        QVERIFY(list);
        QTRY_VERIFY(list->height() > 0);
        // A precondition of the test: the content is more than two views high, so at the end the
        // first rows lie far outside the view.
        QVERIFY(list->property("contentHeight").toReal() > list->height() * 2);
        QMetaObject::invokeMethod(list, "positionViewAtEnd");
        QTRY_VERIFY(root.find(QStringLiteral("reorderDragHandle_19")) &&
                    root.shown(QStringLiteral("reorderDragHandle_19")));
        // The first rows are out of the list's reach: it has not made them.
        const auto made = [list](int row) {
            QQuickItem *item = nullptr;
            QMetaObject::invokeMethod(list, "itemAtIndex", Q_RETURN_ARG(QQuickItem *, item), Q_ARG(int, row));
            return item != nullptr;
        };
        QTRY_VERIFY(!made(0));
        QQuickItem *handle = root.find(QStringLiteral("reorderDragHandle_19"));
        const qreal rowHeight = root.find(QStringLiteral("pairedDevice_19"))->height();
        const QPoint start = handle->mapToScene(QPointF(handle->width() / 2, handle->height() / 2)).toPoint();
        // Three quarters of a row upwards is past the middle of the row above but not past that
        // row's far neighbour. The row lands one place up, and a position counted from the visible
        // rows alone would come out wrong.
        const int end = start.y() - int(rowHeight * 0.75);
        QTest::mousePress(root.window, Qt::LeftButton, {}, start);
        for (int y = start.y(); y >= end; y -= 4)
            QTest::mouseMove(root.window, QPoint(start.x(), y));
        QTest::mouseMove(root.window, QPoint(start.x(), end));
        QTest::mouseRelease(root.window, Qt::LeftButton, {}, QPoint(start.x(), end));
        QStringList expected = aliases;
        // QStringList::move counts the target after the row is taken out, so 19 to 18 swaps the
        // last two: "d17,d19,d18" at the end.
        expected.move(19, 18);
        QTRY_COMPARE(root.stored(), expected.join(QLatin1Char(',')));
        QCOMPARE(root.listed(), expected.join(QLatin1Char(',')));
    }

    // A button's tooltip goes when the dialog or sheet it opened covers it, though the pointer stays where
    // it clicked.
    void tooltipsGoUnderWhatTheyOpened_data() {
        QTest::addColumn<int>("tab");
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("tip");
        QTest::newRow("Edit name") << 2 << "editOwnNameButton"
                                   << "Edit name";
        QTest::newRow("Delete") << 2 << "unpairButton"
                                << "Delete";
        QTest::newRow("Add device") << 2 << "floatingButton"
                                    << "Add device";
        QTest::newRow("Quick Options") << 0 << "floatingButton"
                                       << "Quick Options";
    }
    void tooltipsGoUnderWhatTheyOpened() {
        QFETCH(int, tab);
        QFETCH(QString, button);
        QFETCH(QString, tip);
        DevicesTabRoot root;
        QVERIFY(root.model);
        // The root already opened tab 2, so just the row for another tab has to switch.
        if (tab != 2)
            root.click(QStringLiteral("sideEntry%1").arg(tab));
        QQuickItem *item = root.find(button);
        QTRY_VERIFY(item && item->isVisible() && item->width() > 0);
        const QPoint centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint();
        // Two moves, so that the pointer really travels over the button and enters it as a mouse
        // does before the tooltip is waited for.
        QTest::mouseMove(root.window, centre - QPoint(4, 4));
        QTest::mouseMove(root.window, centre);
        QString shown;
        // The tooltip may appear with a delay. The text is written on each poll, so when the wait
        // ends it belongs to the tooltip that is showing.
        QTRY_VERIFY(toolTipShown(item, &shown));
        QCOMPARE(shown, tip);
        // Clicks the same point where the pointer rests, without moving away. The tooltip can then
        // go only because the opened page covers the button.
        root.clickAt(centre);
        QTRY_COMPARE(root.navigator().depth(), 1);
        QTRY_VERIFY(!toolTipShown(item));
        // The hover state has to go as well: a button that still counts as hovered could show its
        // tooltip again over the dialog.
        QTRY_VERIFY(!item->property("hovered").toBool());
        QTest::keyClick(root.window, Qt::Key_Escape);
        QTRY_COMPARE(root.navigator().depth(), 0);
    }

    // Unpairing asks first, with the peer's name as plain text; only a yes ends the device's sessions and
    // transfers and then removes it. After the last one the tab shows the empty text.
    void devicesTabUnpair_data() {
        QTest::addColumn<QString>("answer");
        QTest::newRow("ok") << "ok";
        QTest::newRow("cancel") << "cancel";
        QTest::newRow("escape") << "escape";
    }
    void devicesTabUnpair() {
        QFETCH(QString, answer);
        // A name that would be an image tag in rich text, used as the alias of the one paired
        // device. The title check below expects it letter for letter.
        const QString name = QStringLiteral("<img src=http://127.0.0.1:9/x.png>");
        DevicesTabRoot root({name});
        QVERIFY(root.model);
        QStringList steps;
        // Builds a step that notes its name and whether the device is still stored: "incoming+"
        // while paired, "incoming-" if it was removed too early. The co_return makes the lambda a
        // coroutine although it awaits nothing.
        const auto step = [&root, &steps](const QString &which) {
            return [&root, &steps, which](FavoriteDevice favourite) -> QCoro::Task<> {
                // Still paired while its sessions end.
                steps << which + QLatin1String(
                                     root.favorites().findByFingerprint(favourite.fingerprint) ? "+" : "-");
                co_return;
            };
        };
        // These steps take the place of the coordinator's, so the test sees the order of calls
        // without any real session or transfer.
        root.container->get<WebcamSessionCoordinator>().setUnpairSteps({step(QStringLiteral("incoming")),
                                                                        step(QStringLiteral("outgoing")),
                                                                        step(QStringLiteral("transfers"))});
        // The empty text must be hidden while one device is paired; its appearance at the end then
        // means something.
        QVERIFY(!root.shown(QStringLiteral("noPairedDevices")));
        root.click(QStringLiteral("unpairButton"));
        QTRY_VERIFY(root.shown(QStringLiteral("confirmMessage")));
        QCOMPARE(root.find(QStringLiteral("dialogCard"))->property("title").toString(),
                 QStringLiteral("Delete ") + isolatePeerText(name) + QStringLiteral("?"));
        QCOMPARE(root.find(QStringLiteral("confirmMessage"))->property("text").toString(),
                 QStringLiteral("This action cannot be undone."));
        if (answer == QLatin1String("escape"))
            QTest::keyClick(root.window, Qt::Key_Escape);
        else
            root.click(answer == QLatin1String("ok") ? QStringLiteral("okButton")
                                                     : QStringLiteral("cancelButton"));
        QTRY_COMPARE(root.navigator().depth(), 0);
        if (answer != QLatin1String("ok")) {
            // Lets a step or a removal that was started by mistake run before the test checks that
            // nothing happened.
            QTest::qWait(0);
            QCOMPARE(steps, QStringList());
            QCOMPARE(root.favorites().state().size(), 1);
            return;
        }
        QTRY_VERIFY(root.favorites().state().isEmpty());
        // The steps run in the order in which they were handed over, each with the device still
        // paired. The removal comes after the last one.
        QCOMPARE(steps, (QStringList{QStringLiteral("incoming+"), QStringLiteral("outgoing+"),
                                     QStringLiteral("transfers+")}));
        QTRY_VERIFY(root.shown(QStringLiteral("noPairedDevices")));
        QVERIFY(root.shown(QStringLiteral("ownDeviceCard")));
        // No server runs here.
        QCOMPARE(root.find(QStringLiteral("ownDeviceAlias"))->property("text").toString(),
                 QStringLiteral("-"));
    }

    // Renaming this device: the name dialog offers the stored name; a new name (without blanks around it)
    // is stored and the server restarts under it; blanks, the same name, Cancel and Escape change nothing.
    // A restart onto a port another socket holds fails: the error is shown and the new name stays stored.
    void devicesTabRename_data() {
        QTest::addColumn<QString>("typed");
        // "ok", "enter", "cancel" or "escape".
        QTest::addColumn<QString>("close");
        QTest::addColumn<bool>("portTaken");
        QTest::addColumn<QString>("stored");
        // The name the running server announces; empty when none runs.
        QTest::addColumn<QString>("announced");
        QTest::newRow("new name") << "  Studio  "
                                  << "ok" << false << "Studio"
                                  << "Studio";
        QTest::newRow("new name by Enter") << "Studio"
                                           << "enter" << false << "Studio"
                                           << "Studio";
        QTest::newRow("blanks only") << "   "
                                     << "ok" << false << "Desk"
                                     << "Desk";
        // The blank in front is cut off before comparing, so " Desk" counts as the stored "Desk"
        // and leads to neither a write nor a restart.
        QTest::newRow("same name") << " Desk"
                                   << "ok" << false << "Desk"
                                   << "Desk";
        QTest::newRow("cancel") << "Studio"
                                << "cancel" << false << "Desk"
                                << "Desk";
        QTest::newRow("escape") << "Studio"
                                << "escape" << false << "Desk"
                                << "Desk";
        // The name is written before the server restarts. When the restart fails, "Studio" is
        // therefore stored although no server runs to announce it.
        QTest::newRow("port taken") << "Studio"
                                    << "ok" << true << "Studio"
                                    << "";
    }
    void devicesTabRename() {
        QFETCH(QString, typed);
        QFETCH(QString, close);
        QFETCH(bool, portTaken);
        QFETCH(QString, stored);
        QFETCH(QString, announced);
        constexpr quint16 serverPort = 31491;
        constexpr quint16 takenPort = 31492;
        QTcpServer other;
        // Holds the port in every row, but only the "port taken" row points the settings at it.
        QVERIFY(other.listen(QHostAddress::AnyIPv4, takenPort));
        DevicesTabRoot root;
        QVERIFY(root.model);
        SettingsNotifier &settings = root.container->get<SettingsNotifier>();
        ServerNotifier &server = root.container->get<ServerNotifier>();
        awaitTask(settings.setDeviceName(QStringLiteral("Desk")));
        // In the "port taken" row the settings name a port other than the one the server starts on
        // below. The first start succeeds, and the restart, which takes the port from the
        // settings, fails.
        awaitTask(settings.setPort(portTaken ? takenPort : serverPort));
        QVERIFY(awaitTask(server.startServer(QStringLiteral("Desk"), serverPort)));
        // Kept to compare addresses and not used to reach the server, which may have been
        // destroyed by a restart. The same address later means that no restart took place.
        const HttpServer *running = server.state()->httpServer.get();
        QTRY_COMPARE(root.find(QStringLiteral("ownDeviceAlias"))->property("text").toString(),
                     QStringLiteral("Desk"));
        // Watches from here on, after the name and the port have been set up, so that a count of 0
        // means the dialog wrote nothing.
        QSignalSpy settingsWrites(&settings, &Notifier::changed);
        bool scanned = false;
        NearbyDevicesNotifier &nearby = root.container->get<NearbyDevicesNotifier>();
        QObject::connect(&nearby, &Notifier::changed, &nearby,
                         [&scanned, &nearby] { scanned = scanned || nearby.state().scanningNow; });

        // The card heads the list: it is in view as the tab opens (the click helper's scrolling would move
        // a list header out of view).
        QQuickItem *edit = root.find(QStringLiteral("editOwnNameButton"));
        root.clickAt(edit->mapToScene(QPointF(edit->width() / 2, edit->height() / 2)).toPoint());
        QTRY_VERIFY(root.shown(QStringLiteral("textEditField")));
        QCOMPARE(root.find(QStringLiteral("dialogCard"))->property("title").toString(),
                 QStringLiteral("Device name"));
        QQuickItem *field = root.find(QStringLiteral("textEditField"));
        QCOMPARE(field->property("text").toString(), QStringLiteral("Desk"));
        field->setProperty("text", typed);
        if (close == QLatin1String("escape"))
            QTest::keyClick(root.window, Qt::Key_Escape);
        else if (close == QLatin1String("enter"))
            QTest::keyClick(root.window, Qt::Key_Return);
        else
            root.click(close == QLatin1String("ok") ? QStringLiteral("okButton")
                                                    : QStringLiteral("cancelButton"));
        QTRY_COMPARE(root.navigator().depth(), 0);

        SnackBarMessenger &snackBars = root.container->get<SnackBarMessenger>();
        if (portTaken) {
            QTRY_VERIFY(snackBars.visible());
            QVERIFY(snackBars.error());
            QCOMPARE(snackBars.message(), QStringLiteral("Could not restart the server"));
            // The old server was stopped before the new one failed to start, so no server is left
            // and the state is null.
            QVERIFY(!server.state());
        } else if (stored != QLatin1String("Desk")) {
            // While restarting there is a time without a state, so the pointer is tested before
            // the alias is read on each poll.
            QTRY_VERIFY(server.state() && server.state()->alias == announced);
            QVERIFY(server.state()->httpServer.get() != running);
            QCOMPARE(server.state()->port, qint64(serverPort));
            QTRY_COMPARE(root.find(QStringLiteral("ownDeviceAlias"))->property("text").toString(), announced);
            QVERIFY(!snackBars.visible());
            // The rename ends with a quick scan; the multicast listener, which carries no name, was not
            // started for it.
            QTRY_VERIFY(scanned);
            const MulticastService *multicast = root.container->find<MulticastService>();
            // find may return null, unlike the references used above, and a service that was not
            // created is as good here as one that is not running.
            QVERIFY(!multicast || !multicast->running());
        } else {
            // Give a stray write or restart the chance to happen.
            QTest::qWait(0);
            QCOMPARE(settingsWrites.count(), 0);
            QVERIFY(server.state());
            QCOMPARE(server.state()->httpServer.get(), running);
        }
        // Checked in all rows: the new name without its blanks where one was accepted, else
        // "Desk".
        QTRY_COMPARE(settings.state().deviceName, stored);
        awaitTask(server.stopServer(true));
    }

    // The "no longer paired" error snack bar lies over the pairing sheet: closing the snack bar leaves the
    // sheet open, and the sheet still answers.
    // The webcam tab's re-pair: the error bar is shown, the pairing sheet comes under it 2 s later, and the
    // user clicks the bar's close icon, which lies over the barrier beside the sheet's panel. Neither a
    // click on the icon nor one that lands just as the bar's time runs out may reach the barrier.
    void snackBarOverTheSheet_data() {
        QTest::addColumn<bool>("runsOut");
        QTest::newRow("closed by its icon") << false;
        QTest::newRow("runs out as the click comes") << true;
    }
    void snackBarOverTheSheet() {
        QFETCH(bool, runsOut);
        PromptsRoot root;
        std::function<void()> expire;
        // The scheduler keeps the bar's timeout function instead of running a timer. The bar
        // cannot go by itself during the test, and the second row makes it run out at the exact
        // moment wanted.
        root.snackBars().setSchedulerForTesting(
            [&expire](std::chrono::milliseconds, std::function<void()> run) { expire = std::move(run); });
        const Device device{.ip = QStringLiteral("127.0.0.1"),
                            .port = 9,
                            .fingerprint = peerFingerprint,
                            .alias = QStringLiteral("Desk"),
                            .deviceType = DeviceType::windows};
        bool answered = false;
        std::optional<bool> answer;
        // Captures nothing and takes what it needs as parameters: a coroutine keeps its parameters
        // in its frame, but not the captures of the lambda that started it. The two references
        // point to locals of the test.
        auto ask = [](Navigator &navigator, Device d, std::optional<bool> &out, bool &done) -> QCoro::Task<> {
            out = co_await confirmPairingSheet(navigator, d);
            done = true;
        };
        root.snackBars().showErrorSnackBar(
            QStringLiteral("These devices are no longer paired. Pair them again to connect."));
        QTRY_VERIFY(root.shown(QStringLiteral("snackBarClose")));
        auto sheet = ask(root.navigator(), device, answer, answered);
        QTRY_VERIFY(root.shown(QStringLiteral("confirmButton")));
        QTest::qWait(300); // past the bar's slide-in and the sheet's fade-in
        QQuickItem *close = root.find(QStringLiteral("snackBarClose"));
        QQuickItem *panel = root.find(QStringLiteral("sheetPanel"));
        const QPointF centre = close->mapToScene(QPointF(close->width() / 2, close->height() / 2));
        // Confirms the layout that the test is about. If the icon lay over the panel, a click
        // going through the bar would not reach the barrier and could not close the sheet.
        QVERIFY(!panel->mapRectToScene(QRectF(0, 0, panel->width(), panel->height())).contains(centre));
        QTest::mouseMove(root.window, centre.toPoint() - QPoint(3, 3));
        QTest::mouseMove(root.window, centre.toPoint());
        // As under a person's pointer, its tooltip shows.
        QTRY_VERIFY(toolTipShown(close));
        // The bar runs out right before the press, so the click arrives while the bar is going
        // away, and the area it covered must still hold the click back.
        if (runsOut)
            expire();
        QTest::mousePress(root.window, Qt::LeftButton, {}, centre.toPoint());
        // A delay of 80 ms between press and release, as in a real click, gives the leaving bar
        // time to change in between.
        QTest::mouseRelease(root.window, Qt::LeftButton, {}, centre.toPoint(), 80);
        QTRY_VERIFY(!root.shown(QStringLiteral("snackBar")));
        QVERIFY(!root.snackBars().visible());
        // No answer and depth 1 together show that the click did not dismiss the sheet. The click
        // on the confirm button then proves that it still works.
        QVERIFY(!answered);
        QCOMPARE(root.navigator().depth(), 1);
        root.click(QStringLiteral("confirmButton"));
        QTRY_VERIFY(answered);
        QCOMPARE(answer, std::optional<bool>(true));
    }

    void pairingConfirmation_data() {
        QTest::addColumn<QString>("action");
        QTest::addColumn<bool>("sent");
        QTest::newRow("confirmed") << "confirmButton" << true;
        QTest::newRow("Escape") << "escape" << false;
        QTest::newRow("beside the panel") << "outside" << false;
    }
    void pairingConfirmation() {
        QFETCH(QString, action);
        QFETCH(bool, sent);

        // Static, so that the key and certificate are generated once and used by the three rows.
        static const StoredSecurityContext peer = generateSecurityContext();
        FakePeerServer server(peer, [](const FakePeerServer::Request &) {
            const QByteArray body = R"({"message":"Pairing request declined"})";
            // The length is computed from the body, so the client knows where the answer ends. A
            // decline is enough to finish the pairing task; the test asks just whether a request
            // was sent.
            return FakePeerServer::Answer{FakePeerServer::Action::Reply,
                                          "HTTP/1.1 403 Forbidden\r\nContent-Type: application/json\r\n"
                                          "Content-Length: " +
                                              QByteArray::number(body.size()) + "\r\n\r\n" + body};
        });
        PromptsRoot root;
        // Markup and an unclosed override in one name. In the title the tags stay as text, and
        // U+202C is added to close U+202E before the outer isolate ends, so the question mark
        // after it keeps its place.
        const QString alias = QStringLiteral("<b>Desk</b>\u202E");
        const Device device{.ip = QStringLiteral("127.0.0.1"),
                            .port = server.port(),
                            .fingerprint = peer.certificateHash,
                            .alias = alias,
                            .deviceType = DeviceType::windows};
        Finished finished;
        auto task = runPairing(root.container->get<PairingClient>(), device, finished);
        QTRY_VERIFY(root.shown(QStringLiteral("confirmButton")));
        QQuickItem *title = root.find(QStringLiteral("sheetTitle"));
        QCOMPARE(title->property("text").toString(),
                 QStringLiteral("Pair with \u2068<b>Desk</b>\u202E\u202C\u2069?"));
        QCOMPARE(title->property("textFormat").toInt(), int(Qt::PlainText));
        QCOMPARE(root.find(QStringLiteral("confirmButton"))->property("text").toString(),
                 QStringLiteral("Send Pairing Request"));
        if (action == QLatin1String("escape"))
            QTest::keyClick(root.window, Qt::Key_Escape);
        else if (action == QLatin1String("outside"))
            root.clickAt({5, 5});
        else
            root.click(action);
        // The confirmed row includes a full network exchange with the fake peer, hence the long
        // limit. The other two end without contacting it.
        QTRY_VERIFY_WITH_TIMEOUT(finished.done, 30000);
        QCOMPARE(root.navigator().depth(), 0);
        // Checked after the task has finished, when no request can still be on its way. Not
        // confirming must leave the server without a single request.
        QCOMPARE(server.requests.size() > 0, sent);
        if (sent)
            QVERIFY(server.requests.first().requestLine().startsWith("POST /orvane/remote/pair"));
    }
};

int main(int argc, char *argv[]) {
    // Selects Qt Quick's software renderer, so the tests need no graphics hardware. Set before the
    // application and the first window exist, because Qt reads it when the renderer is chosen.
    qputenv("QT_QUICK_BACKEND", "software");
    // Buttons follow the pointer's hover as on a desktop with a mouse (offscreen reports no hover).
    qputenv("QT_QUICK_CONTROLS_HOVER_ENABLED", "1");
    QApplication app(argc, argv);
    TestDevicePages test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_device_pages.moc"
