// The records page's view over a real records store seeded in a temporary folder: the selection toolbar,
// the tiles of broken records, the chip row's wheel, the gestures that reach the page's model, and the
// export's overwrite question.

#include "core/persistence_service.h"
#include "records/record_metadata_store.h"
#include "records/records_test_support.h"
#include "support/qml_test_root.h"
#include "ui/common/icons.h"

#include <QApplication>
#include <QSignalSpy>
#include <QWheelEvent>

using Kind = Navigator::RouteKind;

class TestRecordsView : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { QVERIFY(loadIconFonts()); }

    // One name asks about a file, several (one per line) about files; the names stand as they are, never
    // as markup. What each button pops is in the common dialogs' test.
    void overwriteDialogTitle_data() {
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("title");
        QTest::newRow("one name") << "report.jpg"
                                  << "Overwrite file?";
        QTest::newRow("two names") << "report.jpg\nclip <b>1</b>.mp4"
                                   << "Overwrite files?";
    }
    void overwriteDialogTitle() {
        QFETCH(QString, message);
        QFETCH(QString, title);
        RouteOutcome outcome;
        QmlTestRoot root(false);
        QVERIFY(root.window);
        auto task =
            pushRoute(root.navigator(), Kind::Dialog, QStringLiteral("records/OverwriteFilesDialog.qml"),
                      {{QStringLiteral("message"), message}}, outcome);
        QTRY_VERIFY(root.shown(QStringLiteral("dialogCard")));
        QCOMPARE(root.find(QStringLiteral("dialogCard"))->property("title").toString(), title);
        auto *text = root.find(QStringLiteral("overwriteMessage"));
        QCOMPARE(text->property("text").toString(), message);
        QCOMPARE(text->property("textFormat").toInt(), int(Qt::PlainText));
    }
};

int main(int argc, char *argv[]) {
    qputenv("QT_QUICK_BACKEND", "software");
    QApplication app(argc, argv);
    TestRecordsView test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_records_view.moc"
