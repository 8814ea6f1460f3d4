/*
 * Opens the network info page through the navigator and checks it against the C++ state behind it.
 * The log test writes to the container's notifier, waits for the page to follow, then uses the
 * page's buttons and looks at the clipboard and the notifier. The wrapping test loads one log line
 * component on its own and measures it. The reset test answers the dialog and then compares
 * preferences, a record file and the store reopened from disk. Polling checks wait for changes
 * that arrive through the event loop, while plain checks read what must already be settled by
 * then.
 */
#include "core/preference_store.h"
#include "net/network_log_notifier.h"
#include "support/qml_test_root.h"
#include "ui/common/icons.h"

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QFontMetricsF>
#include <cmath>

using Kind = Navigator::RouteKind;

namespace {

// Returns -1 when the list item does not exist, so a page without the list cannot pass for an
// empty log, which gives 0.
int shownLines(const QmlTestRoot &root) {
    QQuickItem *lines = root.find(QStringLiteral("logLines"));
    return lines ? lines->property("count").toInt() : -1;
}

// Calls itemAt by name through the meta-object. An index without an item gives an empty string, so
// a polling comparison can simply try again.
QString lineText(const QmlTestRoot &root, int index) {
    QQuickItem *lines = root.find(QStringLiteral("logLines"));
    QQuickItem *line = nullptr;
    QMetaObject::invokeMethod(lines, "itemAt", Q_RETURN_ARG(QQuickItem *, line), Q_ARG(int, index));
    return line ? line->property("text").toString() : QString();
}

} // namespace

// The network info page: its log follows the network log as lines come and go, and its reset asks first.
class TestNetworkPages : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Qt Test runs none of the test functions if this check fails.
    void initTestCase() { QVERIFY(loadIconFonts()); }

    void logFollowsNewLines() {
        // Locals are destroyed in reverse order: the task goes first, then the root with its
        // navigator, and the outcome last.
        RouteOutcome outcome;
        QmlTestRoot root;
        NetworkLogNotifier &log = root.container->get<NetworkLogNotifier>();
        // Drops whatever the log already holds, so that the counts below start from 0.
        log.clearNetworkLog();
        auto task = pushRoute(root.navigator(), Kind::Page, "network/NetworkInfoPage.qml", {}, outcome);
        QTRY_VERIFY(root.shown(QStringLiteral("emptyLog")));
        QCOMPARE(shownLines(root), 0);
        QVERIFY(!root.find(QStringLiteral("copyLog"))->isEnabled());
        QVERIFY(!root.find(QStringLiteral("clearLog"))->isEnabled());

        // A line arriving while the page is shown appears at once, and the buttons come alive.
        log.addNetworkLog(QStringLiteral("<b>Discovered</b> cam at 10.0.0.2"));
        QTRY_COMPARE(shownLines(root), 1);
        QCOMPARE(lineText(root, 0), QStringLiteral("<b>Discovered</b> cam at 10.0.0.2"));
        QVERIFY(!root.shown(QStringLiteral("emptyLog")));
        QVERIFY(root.find(QStringLiteral("copyLog"))->isEnabled());

        // At the cap the oldest line makes room for the newest.
        for (int i = 1; i < NetworkLogNotifier::maxEntries; ++i)
            log.addNetworkLog(QStringLiteral("line %1").arg(i));
        // The loop adds maxEntries - 1 lines to the one already there, which fills the log exactly
        // and pushes nothing out yet.
        QTRY_COMPARE(shownLines(root), int(NetworkLogNotifier::maxEntries));
        log.addNetworkLog(QStringLiteral("newest"));
        // Waits for the text and not the count: the count was already at maxEntries before this
        // line came, so waiting for it would prove nothing.
        QTRY_COMPARE(lineText(root, int(NetworkLogNotifier::maxEntries) - 1), QStringLiteral("newest"));
        QCOMPARE(shownLines(root), int(NetworkLogNotifier::maxEntries));
        QCOMPARE(lineText(root, 0), QStringLiteral("line 1"));

        // Copy writes UTC times with the date; the page itself shows local times.
        root.click(QStringLiteral("copyLog"));
        const QStringList copied = QGuiApplication::clipboard()->text().split(QLatin1Char('\n'));
        // Splitting a text with a trailing newline would give one extra empty part, so this also
        // requires that the copy ends without one.
        QCOMPARE(copied.size(), int(NetworkLogNotifier::maxEntries));
        // The expected time comes from the stored entry, not from the clock, so the comparison
        // does not depend on when the test runs.
        QCOMPARE(copied.last(),
                 QLatin1Char('[') + log.state().last().timestamp.toIso() + QStringLiteral("] newest"));

        root.click(QStringLiteral("clearLog"));
        QTRY_VERIFY(root.shown(QStringLiteral("emptyLog")));
        QCOMPARE(shownLines(root), 0);
        QVERIFY(log.state().isEmpty());
    }

    // A log line breaks at spaces only: an address, a code with a hyphen and a path move to the next line
    // whole; only a word longer than the line is broken, and nothing goes past the line.
    void logLinesBreakAtSpaces_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("width");     // the text whose width the line gets
        QTest::addColumn<QStringList>("lines"); // empty: a word longer than the line
        // The line has room for the address up to its first port digit. Breaking inside the
        // address would fill the first line with part of it; breaking at the space leaves
        // "Discovered cam at" there.
        QTest::newRow("address") << "Discovered cam at 10.231.9.2:41291"
                                 << "Discovered cam at 10.231.9.2:4"
                                 << QStringList{"Discovered cam at", "10.231.9.2:41291"};
        QTest::newRow("hyphen") << "Pairing refused: unpaired-devices"
                                << "Pairing refused: unpaired-dev"
                                << QStringList{"Pairing refused:", "unpaired-devices"};
        QTest::newRow("path") << "GET /orvane/remote/info"
                              << "GET /orvane/remote/in" << QStringList{"GET", "/orvane/remote/info"};
        QTest::newRow("fits") << "Server started"
                              << "Server started on" << QStringList{"Server started"};
        // 40 digits in room for 16 need three lines, whether or not "id" shares the first one,
        // hence the lower bound of 3 in the test.
        QTest::newRow("word longer than the line") << "id 0123456789abcdef0123456789abcdef01234567"
                                                   << "0123456789abcdef" << QStringList{};
    }
    void logLinesBreakAtSpaces() {
        QFETCH(QString, text);
        QFETCH(QString, width);
        QFETCH(QStringList, lines);
        QmlRoot root;
        QQuickItem *line =
            root.create(QStringLiteral("common/LogLine.qml"), {{QStringLiteral("text"), text}});
        QVERIFY(line);
        auto *label = qobject_cast<QQuickItem *>(QmlTestRoot::findItem(line, QStringLiteral("logLineText")));
        QVERIFY(label);
        // Measuring with the label's own font keeps the widths computed here comparable with the
        // rendered ones.
        const QFontMetricsF metrics(label->property("font").value<QFont>());
        // Rounded up, so the line is never narrower than the measured text.
        const qreal room = std::ceil(metrics.horizontalAdvance(width));
        line->setWidth(room);
        // The line count and content width are read only after the label has taken the new width;
        // before that they could belong to the old layout.
        QTRY_COMPARE(label->width(), room);
        const int count = label->property("lineCount").toInt();
        const qreal widest = label->property("contentWidth").toReal();
        if (lines.isEmpty()) {
            QVERIFY2(count >= 3, qPrintable(QString::number(count)));
            QVERIFY(widest <= room + 0.5);
            return;
        }
        // The number of lines and the widest one together pin down where the text broke, without
        // reading the lines themselves.
        QCOMPARE(count, lines.size());
        qreal expected = 0;
        for (const QString &one : lines)
            expected = std::max(expected, metrics.horizontalAdvance(one));
        QVERIFY2(std::abs(widest - expected) < 2,
                 qPrintable(QStringLiteral("%1 %2").arg(widest).arg(expected)));
    }

    void resetAsksFirst_data() {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<bool>("reset");
        QTest::newRow("OK") << "okButton" << true;
        QTest::newRow("Cancel") << "cancelButton" << false;
        // "escape" names no button; the test sends it as a key press to the window.
        QTest::newRow("Escape") << "escape" << false;
    }
    void resetAsksFirst() {
        QFETCH(QString, answer);
        QFETCH(bool, reset);
        RouteOutcome outcome;
        QmlTestRoot root;
        PersistenceService &persistence = root.container->persistence();
        // The record is a bare file without metadata, so its removal shows that the reset deletes
        // files from the directory itself.
        QVERIFY(QDir().mkpath(persistence.recordsDirectory()));
        QFile record(persistence.recordsDirectory() + QStringLiteral("/photo.jpg"));
        QVERIFY(record.open(QIODevice::WriteOnly));
        record.close();
        auto task = pushRoute(root.navigator(), Kind::Page, "network/NetworkInfoPage.qml", {}, outcome);
        QTRY_VERIFY(root.shown(QStringLiteral("infoTab")));
        root.click(QStringLiteral("infoTab"));
        QTRY_VERIFY(root.shown(QStringLiteral("resetAppData")));
        root.click(QStringLiteral("resetAppData"));
        QTRY_VERIFY(root.shown(QStringLiteral("dialogCard")));
        if (answer == QLatin1String("escape"))
            QTest::keyClick(root.window, Qt::Key_Escape);
        else
            root.click(answer);
        // After Cancel or Escape the preferences are unchanged, so the next check could pass at
        // once; waiting for the depth first lets the answer be handled.
        QTRY_COMPARE(root.navigator().depth(), 1);
        QTRY_COMPARE(persistence.preferences().keys().isEmpty(), reset);
        // Not polled: by the time the preferences are empty, the file must be gone too.
        QCOMPARE(QFile::exists(record.fileName()), !reset);
        // The store on disk is empty too: the next start shows the welcome again.
        const auto reopened = PreferenceStore::open(persistence.preferences().filePath());
        QCOMPARE(reopened->contains(QStringLiteral("welcome_completed")), !reset);
    }
};

int main(int argc, char *argv[]) {
    // Has to be set before Qt Quick creates its first window and picks a renderer, which is why
    // main is written out here.
    qputenv("QT_QUICK_BACKEND", "software");
    QApplication app(argc, argv);
    TestNetworkPages test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_network_pages.moc"
