/*
 * Drives the shared dialogs and sheets as a user would and checks what each hands back when it
 * closes. A table of rows names the QML source, its properties, one user action and the expected
 * outcome, and a single test body runs once per row. That body pushes the route on a fresh root
 * window, waits until its card or panel is shown, performs the action, then reads the outcome that
 * the push fills in when the route pops. An outcome without a value is kept distinct from one
 * holding false or an empty string, since callers can tell a dismissal from an answer.
 */
#include "support/qml_test_root.h"
#include "ui/common/icons.h"

#include <QApplication>

using Kind = Navigator::RouteKind;

namespace {

// Builds a list of maps rather than one map keyed by value, so the entries keep the order given
// here. The rows rely on that, because they click entries by index.
QVariantList options(std::initializer_list<std::pair<const char *, const char *>> entries) {
    QVariantList out;
    for (const auto &[value, label] : entries)
        out.append(QVariantMap{{QStringLiteral("value"), QString::fromUtf8(value)},
                               {QStringLiteral("label"), QString::fromUtf8(label)}});
    return out;
}

} // namespace

// What each common dialog and sheet pops, by the control the user takes and by
// Escape or a tap outside.
class TestCommonDialogs : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Runs once before the first row; if the fonts fail to load, Qt Test runs none of the rows.
    void initTestCase() { QVERIFY(loadIconFonts()); }

    // Each row must stream its values in the order and with the types of the columns added here,
    // because Qt Test matches them by position.
    void results_data() {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("source");
        QTest::addColumn<QVariantMap>("properties");
        // An item's objectName to click, "escape", "enter" (in the focused field), or "outside" (a tap at
        // the window's top-left corner).
        QTest::addColumn<QString>("action");
        // false: the route stays open.
        QTest::addColumn<bool>("closes");
        // Invalid: popped without a value.
        QTest::addColumn<QVariant>("expected");

        const QVariantMap confirm{{"title", "Delete <b>cam</b>?"}, {"message", "It goes for good."}};
        // The column holds a plain int, so the route kind is cast here and cast back when the
        // route is pushed.
        const int dialog = int(Kind::Dialog);
        const int sheet = int(Kind::Sheet);
        QTest::newRow("confirm: OK") << dialog << "common/ConfirmDialog.qml" << confirm << "okButton" << true
                                     << QVariant(true);
        // Cancel answers false, a valid value, while Escape and the barrier pop with none. The
        // test would fail if the two were merged.
        QTest::newRow("confirm: Cancel")
            << dialog << "common/ConfirmDialog.qml" << confirm << "cancelButton" << true << QVariant(false);
        QTest::newRow("confirm: Escape")
            << dialog << "common/ConfirmDialog.qml" << confirm << "escape" << true << QVariant();
        QTest::newRow("confirm: barrier")
            << dialog << "common/ConfirmDialog.qml" << confirm << "outside" << true << QVariant();

        const QVariantMap choice{{"title", "Webcam"},
                                 {"selected", "b"},
                                 {"options", options({{"a", "First"}, {"b", "Second"}, {"10", "Tenth"}})}};
        // Copies that differ in one property each: one lets the current entry be picked again, the
        // other has a selection, zz, that none of the entries carries.
        QVariantMap reselectable = choice;
        reselectable.insert("reselectable", true);
        QVariantMap unselected = choice;
        unselected.insert("selected", "zz");
        QTest::newRow("choice: another entry")
            << dialog << "common/ChoiceDialog.qml" << choice << "choice0" << true << QVariant("a");
        // A JavaScript object would enumerate the integer-like key 10 first, giving 10, a, b, and
        // index 2 would then be b. With the order kept, index 2 is 10.
        QTest::newRow("choice: numeric-looking value keeps its order")
            << dialog << "common/ChoiceDialog.qml" << choice << "choice2" << true << QVariant("10");
        QTest::newRow("choice: chosen entry, reselectable")
            << dialog << "common/ChoiceDialog.qml" << reselectable << "choice1" << true << QVariant("b");
        // The expected value is a placeholder here, since the test body returns before comparing
        // it when a route stays open.
        QTest::newRow("choice: chosen entry stays open")
            << dialog << "common/ChoiceDialog.qml" << choice << "choice1" << false << QVariant();
        // Same click as the row above, but b is not the current entry now, so it closes without
        // being reselectable.
        QTest::newRow("choice: selected matches no entry")
            << dialog << "common/ChoiceDialog.qml" << unselected << "choice1" << true << QVariant("b");
        QTest::newRow("choice: Cancel")
            << dialog << "common/ChoiceDialog.qml" << choice << "cancelButton" << true << QVariant();
        QTest::newRow("choice: Escape")
            << dialog << "common/ChoiceDialog.qml" << choice << "escape" << true << QVariant();

        // The text comes back without blanks around it, also when nothing else is left.
        const QVariantMap named{{"title", "Device name"}, {"initialText", " \t Desk 2  "}};
        const QVariantMap blanks{{"title", "Device name"}, {"initialText", "   "}};
        const QString textEdit = QStringLiteral("settings/TextEditDialog.qml");
        QTest::newRow("text edit: OK")
            << dialog << textEdit << named << "okButton" << true << QVariant("Desk 2");
        QTest::newRow("text edit: Enter")
            << dialog << textEdit << named << "enter" << true << QVariant("Desk 2");
        // Three blanks trim to an empty string, which is still a value and so differs from Cancel.
        QTest::newRow("text edit: blanks only")
            << dialog << textEdit << blanks << "okButton" << true << QVariant("");
        QTest::newRow("text edit: Cancel")
            << dialog << textEdit << named << "cancelButton" << true << QVariant();
        QTest::newRow("text edit: Escape") << dialog << textEdit << named << "escape" << true << QVariant();

        // The export's question about files of the same names: Yes overwrites, No keeps both, the rest
        // aborts.
        const QString overwrite = QStringLiteral("records/OverwriteFilesDialog.qml");
        const QVariantMap names{{"message", "report.jpg\nclip.mp4"}};
        QTest::newRow("overwrite: Yes")
            << dialog << overwrite << names << "overwriteYes" << true << QVariant(true);
        QTest::newRow("overwrite: No")
            << dialog << overwrite << names << "overwriteNo" << true << QVariant(false);
        QTest::newRow("overwrite: Cancel")
            << dialog << overwrite << names << "overwriteCancel" << true << QVariant();
        QTest::newRow("overwrite: Escape") << dialog << overwrite << names << "escape" << true << QVariant();

        const QVariantMap action{{"title", "Restart the server?"},
                                 {"message", "Peers lose their connection."},
                                 {"confirmLabel", "Restart"},
                                 {"destructive", true}};
        QTest::newRow("action sheet: confirm") << sheet << "common/ConfirmActionSheet.qml" << action
                                               << "confirmButton" << true << QVariant(true);
        QTest::newRow("action sheet: beside the panel")
            << sheet << "common/ConfirmActionSheet.qml" << action << "outside" << true << QVariant();
        QTest::newRow("action sheet: Escape")
            << sheet << "common/ConfirmActionSheet.qml" << action << "escape" << true << QVariant();
    }

    void results() {
        QFETCH(int, kind);
        QFETCH(QString, source);
        QFETCH(QVariantMap, properties);
        QFETCH(QString, action);
        QFETCH(bool, closes);
        QFETCH(QVariant, expected);

        // Wider than the sheet's panel, so there is room beside it.
        RouteOutcome outcome;
        // Declared after the outcome and therefore destroyed before it, so the outcome outlives
        // the window and its routes.
        QmlTestRoot root(true, {960, 640});
        QVERIFY(root.window);
        // Returns while the route is still open; the outcome is filled in later, when the route
        // pops.
        auto task = pushRoute(root.navigator(), Kind(kind), source, properties, outcome);
        const QString probe =
            kind == int(Kind::Sheet) ? QStringLiteral("sheetPanel") : QStringLiteral("dialogCard");
        // Input sent before the route is on screen could miss it, so the test first waits for the
        // element that its kind of route shows.
        QTRY_VERIFY(root.shown(probe));
        if (action == QLatin1String("escape"))
            QTest::keyClick(root.window, Qt::Key_Escape);
        else if (action == QLatin1String("enter"))
            QTest::keyClick(root.window, Qt::Key_Return);
        else if (action == QLatin1String("outside"))
            root.clickAt({5, 5});
        else {
            // The card being shown does not prove that the control inside it is, so the control
            // gets its own wait.
            QTRY_VERIFY(root.shown(action));
            root.click(action);
        }
        if (!closes) {
            // Give a wrong pop every chance to happen first.
            QTest::qWait(50);
            QVERIFY(!outcome.done);
            // Escape then shows that the route was still open and responsive, and that the earlier
            // click left no value behind.
            QCOMPARE(root.navigator().depth(), 1);
            QTest::keyClick(root.window, Qt::Key_Escape);
            QTRY_VERIFY(outcome.done);
            QVERIFY(!outcome.value);
            return;
        }
        QTRY_VERIFY(outcome.done);
        // Compares presence first, so the value is read only when there is one. For a Cancel that
        // answers false, both sides are true here and the next check compares the false itself.
        QCOMPARE(outcome.value.has_value(), expected.isValid());
        if (expected.isValid())
            QCOMPARE(*outcome.value, expected);
        QCOMPARE(root.navigator().depth(), 0);
    }
};

int main(int argc, char *argv[]) {
    // Must be set before Qt Quick creates its first window; the software renderer lets the test
    // run without a GPU.
    qputenv("QT_QUICK_BACKEND", "software");
    QApplication app(argc, argv);
    TestCommonDialogs test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_common_dialogs.moc"
