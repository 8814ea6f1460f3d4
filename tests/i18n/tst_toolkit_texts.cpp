// The toolkit's own texts of its standard dialogs and controls follow the app's language: the buttons of a
// standard button box and the records' folder chooser, and back to English.

#include "i18n/app_locale.h"
#include "platform/desktop_record_files.h"
#include "support/await_task.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QPushButton>
#include <QTest>

namespace {

QString cancelText() {
    const QDialogButtonBox box(QDialogButtonBox::Cancel);
    return box.button(QDialogButtonBox::Cancel)->text();
}

QFileDialog *openFileDialog() {
    for (QWidget *widget : QApplication::topLevelWidgets())
        if (auto *dialog = qobject_cast<QFileDialog *>(widget); dialog && dialog->isVisible())
            return dialog;
    return nullptr;
}

} // namespace

class TestToolkitTexts : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void cleanup() { awaitTask(setAppLocale(AppLocale::en)); }

    // From German to each language: the toolkit's texts of that language where it has them, else English.
    void standardButton_data() {
        QTest::addColumn<QString>("tag");
        QTest::addColumn<QString>("cancel");
        QTest::newRow("en") << "en"
                            << "Cancel";
        QTest::newRow("de") << "de"
                            << "Abbrechen";
        QTest::newRow("fr") << "fr"
                            << "Annuler";
        QTest::newRow("pt") << "pt"
                            << "Cancelar";
        QTest::newRow("zh-Hans") << "zh-Hans"
                                 << "取消";
        QTest::newRow("zh-Hant") << "zh-Hant"
                                 << "取消";
        // The toolkit has no Greek texts.
        QTest::newRow("el") << "el"
                            << "Cancel";
    }
    void standardButton() {
        QFETCH(QString, tag);
        QFETCH(QString, cancel);
        QCOMPARE(cancelText(), QStringLiteral("Cancel"));
        awaitTask(setAppLocale(AppLocale::de));
        QCOMPARE(cancelText(), QStringLiteral("Abbrechen"));
        awaitTask(setAppLocaleRaw(tag));
        QCOMPARE(cancelText(), cancel);
    }

    // The folder chooser of the records' "Save": its labels are the toolkit's, in German; only the confirm
    // button is the app's own. In English again once the app is.
    void folderChooser_data() {
        QTest::addColumn<QString>("tag");
        QTest::addColumn<QString>("lookIn");
        QTest::addColumn<QString>("cancel");
        QTest::newRow("de") << "de"
                            << "Suchen in:"
                            << "Abbrechen";
        QTest::newRow("back to en") << "en"
                                    << "Look in:"
                                    << "Cancel";
    }
    void folderChooser() {
        QFETCH(QString, tag);
        QFETCH(QString, lookIn);
        QFETCH(QString, cancel);
        awaitTask(setAppLocale(AppLocale::de));
        awaitTask(setAppLocaleRaw(tag));
        DesktopRecordFiles files;
        QCoro::Task<std::optional<QString>> asked = files.askFolder(QStringLiteral("Speichern"));
        QTRY_VERIFY(openFileDialog());
        QFileDialog *dialog = openFileDialog();
        QCOMPARE(dialog->labelText(QFileDialog::LookIn), lookIn);
        QCOMPARE(dialog->labelText(QFileDialog::Reject), cancel);
        QCOMPARE(dialog->labelText(QFileDialog::Accept), QStringLiteral("Speichern"));
        dialog->reject();
        QVERIFY(!awaitTask(std::move(asked)));
    }
};

QTEST_MAIN(TestToolkitTexts)
#include "tst_toolkit_texts.moc"
