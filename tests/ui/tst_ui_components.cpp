/*
 * Drives shared page components with real mouse clicks, checks the rule that picks an icon file by
 * pixel ratio, and checks the row signals of a keyed list model. The component tests create a QML
 * item in a root view, wait until it has a size where a click depends on it, click at scene
 * coordinates, and read the emitted signals and the resulting properties. The list tests feed the
 * model lists and replay its signals into a second copy of the rows, which must end up equal to
 * the model's own. That copy also logs the signals as text, so a test can check how a list was
 * changed as well as what it became.
 */
#include "support/qml_items.h"
#include "support/qml_root.h"
#include "ui/common/keyed_list_model.h"
#include "ui/common/layout_rules.h"

#include <QAbstractItemModelTester>
#include <QApplication>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTest>

namespace {

// "a,b=x" -> rows keyed a and b, whose text is the key unless given after "=".
QList<KeyedListModel::Row> keyedRows(const QString &list) {
    // An empty string gives no rows, because empty parts are skipped. "a,b=x" gives {a, a} and {b,
    // x}, while "b=" would give b an empty text, as the second part exists.
    QList<KeyedListModel::Row> out;
    for (const QString &item : list.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        const QStringList parts = item.split(QLatin1Char('='));
        out.append({parts[0], parts.value(1, parts[0])});
    }
    return out;
}

// What a view sees of a keyed list model: a copy kept only from its row signals, and the signals as text.
struct KeyedListView {
    // Filled from the model once, then changed by the signal handlers below. The handlers keep a
    // pointer to this object and are tied to the model's lifetime, so the view must not be copied
    // or moved, and the model must emit nothing after the view is gone.
    QList<KeyedListModel::Row> rows;
    QStringList log;

    explicit KeyedListView(KeyedListModel &model) {
        // Reads a row through data(), as a real view would, with the key at Qt::UserRole and the
        // text one above it. A wrong role mapping therefore shows up as a difference in the copied
        // rows.
        const auto rowAt = [&model](int row) {
            return KeyedListModel::Row{model.data(model.index(row), Qt::UserRole),
                                       model.data(model.index(row), Qt::UserRole + 1)};
        };
        rows = model.rows();
        QObject::connect(&model, &QAbstractItemModel::rowsRemoved, &model,
                         [this](const QModelIndex &, int first, int last) {
                             // The last row is part of the range, so "remove 1-2" takes out two
                             // rows.
                             rows.remove(first, last - first + 1);
                             log << QStringLiteral("remove %1-%2").arg(first).arg(last);
                         });
        QObject::connect(&model, &QAbstractItemModel::rowsInserted, &model,
                         [this, rowAt](const QModelIndex &, int first, int last) {
                             // Going upwards puts each new row at its final index, since the rows
                             // before it are already in place. The model must hold the new data by
                             // the time this signal arrives.
                             for (int row = first; row <= last; ++row)
                                 rows.insert(row, rowAt(row));
                             log << QStringLiteral("insert %1-%2").arg(first).arg(last);
                         });
        QObject::connect(&model, &QAbstractItemModel::rowsMoved, &model,
                         [this](const QModelIndex &, int first, int last, const QModelIndex &, int to) {
                             // Moves are expected one row at a time. A failed comparison leaves
                             // just this handler, so the copy and the log then lack the move and
                             // the test's later comparisons fail too.
                             QCOMPARE(first, last);
                             // Qt gives the target as the row to insert before, counted before the
                             // move, while QList::move wants the final index. In a,b,c,d "move 1
                             // to 3" puts b before d, which is index 2 once b has left its old
                             // place. Upward moves need no correction.
                             rows.move(first, first < to ? to - 1 : to);
                             log << QStringLiteral("move %1 to %2").arg(first).arg(to);
                         });
        QObject::connect(
            &model, &QAbstractItemModel::dataChanged, &model,
            [this, rowAt](const QModelIndex &from, const QModelIndex &to, const QList<int> &roles) {
                for (int row = from.row(); row <= to.row(); ++row)
                    rows[row] = rowAt(row);
                QStringList names;
                // Roles are logged relative to Qt::UserRole, so a change of the text alone reads
                // "roles 1".
                for (const int role : roles)
                    names << QString::number(role - Qt::UserRole);
                log << QStringLiteral("change %1-%2 roles %3")
                           .arg(from.row())
                           .arg(to.row())
                           .arg(names.join(QLatin1Char(' ')));
            });
        QObject::connect(&model, &QAbstractItemModel::modelReset, &model, [this, &model] {
            // A reset says nothing about single rows, so the whole list is taken over again.
            rows = model.rows();
            log << QStringLiteral("reset");
        });
    }
};

} // namespace

// The shared page components, built from the real QML module in the real root view.
class TestUiComponents : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Modes: 0 system, 1 light, 2 dark. A tap on the row picks the next of light, system, dark.
    void themeModeSelector_data() {
        QTest::addColumn<int>("mode");
        QTest::addColumn<int>("next");
        QTest::addColumn<QString>("subtitle");
        // The subtitle names the mode that is set, not the one the tap will pick.
        QTest::newRow("dark wraps to light") << 2 << 1 << QStringLiteral("Dark");
        QTest::newRow("system to dark") << 0 << 2 << QStringLiteral("System");
        QTest::newRow("light to system") << 1 << 0 << QStringLiteral("Light");
    }
    void themeModeSelector() {
        QFETCH(int, mode);
        QFETCH(int, next);
        QFETCH(QString, subtitle);
        QmlRoot root;
        QQuickItem *selector = root.create(QStringLiteral("common/ThemeModeSelector.qml"),
                                           {{QStringLiteral("mode"), mode}, {QStringLiteral("width"), 500}});
        QVERIFY(selector);
        // The signal is declared in QML and has no C++ member pointer, so the spy needs the string
        // form.
        QSignalSpy changed(selector, SIGNAL(changed(int)));
        // The click below aims at half the height, which is of use only after layout has given the
        // row one.
        QTRY_VERIFY(selector->height() > 0);
        QCOMPARE(
            qml_items::findItem(selector, QStringLiteral("themeModeSubtitle"))->property("text").toString(),
            subtitle);

        // 20 pixels from the left edge hits the row itself and stays clear of the toggle buttons
        // at its end.
        QTest::mouseClick(root.window, Qt::LeftButton, {},
                          selector->mapToScene({20, selector->height() / 2}).toPoint());
        QTRY_COMPARE(changed.size(), 1);
        QCOMPARE(changed.at(0).at(0).toInt(), next);

        // A toggle button picks its own mode, and shows the mode it is given, not the one pressed.
        // Looked up inside the selector: the home page behind it has a settings page with its own.
        auto *dark = qobject_cast<QQuickItem *>(qml_items::findItem(selector, QStringLiteral("themeMode2")));
        // The buttons end at the row's end, whatever the width the labels need.
        QCOMPARE(dark->mapToItem(selector, QPointF(dark->width(), 0)).x(),
                 selector->width() - selector->property("rightPadding").toReal());
        // The first tap only emitted a signal and nobody wrote the mode back, so the selector
        // still shows the mode it was created with.
        QTest::mouseClick(root.window, Qt::LeftButton, {},
                          dark->mapToScene({dark->width() / 2, dark->height() / 2}).toPoint());
        QTRY_COMPARE(changed.size(), 2);
        QCOMPARE(changed.at(1).at(0).toInt(), 2);
        // Checked only in the row that started in mode 2. In the other two the press asks for
        // dark, but the button must stay unchecked until the mode property changes.
        QCOMPARE(dark->property("checked").toBool(), mode == 2);
    }

    // A tap on the title flips exactly as the switch does; the switch keeps showing the setting.
    void switchTile() {
        QmlRoot root;
        QQuickItem *tile = root.create(QStringLiteral("common/SettingsSwitchTile.qml"),
                                       {{QStringLiteral("title"), QStringLiteral("Mirror live preview")},
                                        {QStringLiteral("value"), false},
                                        {QStringLiteral("width"), 400}});
        QVERIFY(tile);
        QSignalSpy changed(tile, SIGNAL(changed(bool)));
        QTRY_VERIFY(tile->height() > 0);
        QTest::mouseClick(root.window, Qt::LeftButton, {},
                          tile->mapToScene({120, tile->height() / 2}).toPoint());
        QTRY_COMPARE(changed.size(), 1);
        QCOMPARE(changed.at(0).at(0).toBool(), true);
        auto *toggle = qobject_cast<QQuickItem *>(qml_items::findItem(tile, QStringLiteral("tileSwitch")));
        QTest::mouseClick(root.window, Qt::LeftButton, {},
                          toggle->mapToScene({toggle->width() / 2, toggle->height() / 2}).toPoint());
        QTRY_COMPARE(changed.size(), 2);
        // True again and not false: the value was never updated after the first tap, so both taps
        // ask for the opposite of the same false.
        QCOMPARE(changed.at(1).at(0).toBool(), true);
        QCOMPARE(toggle->property("checked").toBool(), false);
        // Without the style's shadow, only an outline keeps a light handle apart from a light track.
        auto *indicator = toggle->property("indicator").value<QQuickItem *>();
        QVERIFY(indicator);
        QObject *border =
            indicator->property("handle").value<QObject *>()->property("border").value<QObject *>();
        QCOMPARE(border->property("width").toReal(), 1.0);
        // Setting the value is what turns the switch on here. The outline may go with a delay,
        // hence the waiting comparison.
        tile->setProperty("value", true);
        QTRY_COMPARE(border->property("width").toReal(), 0.0);
    }

    void languageBadge_data() {
        QTest::addColumn<QString>("code");
        QTest::addColumn<int>("size");
        // The badge stays 32 wide for both codes, so the longer one gets the smaller font.
        QTest::newRow("two letters") << QStringLiteral("ZH") << 13;
        QTest::newRow("one letter") << QStringLiteral("E") << 18;
    }
    void languageBadge() {
        QFETCH(QString, code);
        QFETCH(int, size);
        QmlRoot root;
        QQuickItem *badge =
            root.create(QStringLiteral("common/LanguageCodeBadge.qml"), {{QStringLiteral("code"), code}});
        QVERIFY(badge);
        QCOMPARE(badge->width(), 32.0);
        const QFont font = root.find(QStringLiteral("badgeCode"))->property("font").value<QFont>();
        QCOMPARE(font.pixelSize(), size);
    }

    void appIconByPixelRatio_data() {
        QTest::addColumn<double>("ratio");
        QTest::addColumn<QString>("file");
        // The expected file is the smallest one covering 256 times the ratio. For example, 1.5
        // needs 384 pixels and takes the 512 file, and 2.5 needs 640 and takes the 1024 file.
        QTest::newRow("1") << 1.0 << QStringLiteral("assets/img/app_icon-256.png");
        QTest::newRow("1.5") << 1.5 << QStringLiteral("assets/img/app_icon-512.png");
        QTest::newRow("2") << 2.0 << QStringLiteral("assets/img/app_icon-512.png");
        QTest::newRow("2.5") << 2.5 << QStringLiteral("assets/img/app_icon-1024.png");
        QTest::newRow("3") << 3.0 << QStringLiteral("assets/img/app_icon-1024.png");
    }
    void appIconByPixelRatio() {
        QFETCH(double, ratio);
        QFETCH(QString, file);
        QCOMPARE(layout::appIconPath(ratio), file);
        // The path alone could be right while the image is absent from the resources built into
        // the program.
        QVERIFY(QFile::exists(QStringLiteral(":/") + file));
    }

    // A new list is told to views by row, with the fewest moves; unchanged rows are never touched.
    void keyedListDiff_data() {
        QTest::addColumn<QString>("before");
        QTest::addColumn<QString>("after");
        QTest::addColumn<QString>("expected");
        QTest::newRow("unchanged") << "a,b,c"
                                   << "a,b,c"
                                   << "";
        QTest::newRow("first list") << ""
                                    << "a,b"
                                    << "insert 0-1";
        QTest::newRow("insert") << "a,c"
                                << "a,b,c"
                                << "insert 1-1";
        // Each entry counts rows as they stand after the entries before it. With a inserted at 0,
        // b is at 1, so c and d arrive at 2 and 3.
        QTest::newRow("insert at both ends") << "b"
                                             << "a,b,c,d"
                                             << "insert 0-0;insert 2-3";
        QTest::newRow("remove neighbours") << "a,b,c,d"
                                           << "a,d"
                                           << "remove 1-2";
        // Removals run from the back, so taking out c at 2 leaves the index of a unchanged.
        QTest::newRow("remove apart") << "a,b,c,d"
                                      << "b,d"
                                      << "remove 2-2;remove 0-0";
        QTest::newRow("remove all") << "a,b"
                                    << ""
                                    << "remove 0-1";
        QTest::newRow("last moves first") << "a,b,c,d"
                                          << "d,a,b,c"
                                          << "move 3 to 0";
        QTest::newRow("first moves last") << "a,b,c,d"
                                          << "b,c,d,a"
                                          << "move 0 to 4";
        QTest::newRow("two swap places") << "a,b,c,d"
                                         << "a,c,b,d"
                                         << "move 1 to 3";
        QTest::newRow("text change") << "a,b,c"
                                     << "a,b=x,c"
                                     << "change 1-1 roles 1";
        QTest::newRow("moved and changed") << "a,b,c"
                                           << "c=x,a,b"
                                           << "move 2 to 0;change 0-0 roles 1";
        // Traced: removing 2 and then 0 leaves b,d,e; moving 2 to 0 gives e,b,d; inserting at 3
        // adds f; the new text of b is then reported at its final row 1.
        QTest::newRow("all at once") << "a,b,c,d,e"
                                     << "e,b=x,d,f"
                                     << "remove 2-2;remove 0-0;move 2 to 0;insert 3-3;change 1-1 roles 1";
        // Rows are matched by key, and two rows with the same key cannot be told apart, so the
        // model falls back to a reset.
        QTest::newRow("repeated key resets") << "a,b"
                                             << "a,a"
                                             << "reset";
    }
    void keyedListDiff() {
        QFETCH(QString, before);
        QFETCH(QString, after);
        QFETCH(QString, expected);
        KeyedListModel model({"key", "text"});
        // Checks the model's signals and indexes against Qt's own rules and reports a breach as a
        // test failure. It is attached before the first list so that filling the model is checked
        // too.
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        model.setRows(keyedRows(before));
        // Created after the first list is set, so the log holds the signals of the second list
        // alone.
        KeyedListView view(model);
        QSignalSpy counts(&model, &KeyedListModel::countChanged);
        model.setRows(keyedRows(after));
        QCOMPARE(view.log.join(QLatin1Char(';')), expected);
        QCOMPARE(model.rows(), keyedRows(after));
        QCOMPARE(view.rows, keyedRows(after));
        // The count is announced once per new list however many steps it took, and not at all if
        // the size is the same. "all at once" goes from 5 rows to 4 and expects one signal.
        QCOMPARE(counts.count(), keyedRows(before).size() == keyedRows(after).size() ? 0 : 1);
    }

    // Whatever the sequence of lists, a view that follows the signals holds each new list, and rows that
    // stayed the same are never reported changed.
    void keyedListRandomSequence() {
        KeyedListModel model({"key", "text"});
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        KeyedListView view(model);
        // A fixed seed gives the same numbers on each run, so a failing round can be repeated.
        QRandomGenerator random(20261217);
        QList<KeyedListModel::Row> previous;
        for (int round = 0; round < 300; ++round) {
            // Some rows leave, some arrive, a few move or change their text.
            QList<KeyedListModel::Row> next;
            for (const KeyedListModel::Row &row : std::as_const(previous))
                if (random.bounded(10) != 0)
                    next.append(row);
            // Adds up to three rows. Keys already in the list are skipped to keep them unique, but
            // a key dropped just above may come back with its original text, which the model then
            // sees as a row that stayed.
            for (int added = int(random.bounded(4)); added > 0; --added) {
                const QString key = QString::number(random.bounded(40));
                if (std::none_of(next.cbegin(), next.cend(),
                                 [&key](const auto &row) { return row[0] == key; }))
                    next.insert(random.bounded(next.size() + 1), {key, key});
            }
            for (int moves = int(random.bounded(3)); moves > 0 && next.size() > 1; --moves)
                next.move(random.bounded(next.size()), random.bounded(next.size()));
            // The round number makes this text new, so a row that was there before really does
            // change.
            if (!next.isEmpty() && random.bounded(3) == 0)
                next[random.bounded(next.size())][1] = QStringLiteral("text %1").arg(round);
            view.log.clear();
            model.setRows(next);
            QCOMPARE(model.rows(), next);
            QCOMPARE(view.rows, next);
            // Keys are unique in these lists, so a reset would mean the model gave up on a list it
            // can describe row by row.
            QVERIFY(!view.log.contains(QStringLiteral("reset")));
            int changed = 0;
            for (const KeyedListModel::Row &row : std::as_const(next))
                changed += std::any_of(previous.cbegin(), previous.cend(), [&row](const auto &old) {
                    return old[0] == row[0] && old[1] != row[1];
                });
            // Counts rows whose key was there before with another text. Since the number of
            // entries must match, two changed neighbours have to be reported by two signals, not
            // by one covering both.
            QCOMPARE(view.log.filter(QStringLiteral("change")).size(), changed);
            previous = next;
        }
    }

    // The icon view sits in its 256 box and loads the file of this display.
    void appIconImage() {
        QmlRoot root;
        QQuickItem *icon = root.create(QStringLiteral("common/AppIconImage.qml"));
        QVERIFY(icon);
        // The size holds at once, without waiting for the image to load.
        QCOMPARE(icon->implicitWidth(), 256.0);
        QQuickItem *image = root.find(QStringLiteral("appIcon"));
        QTRY_COMPARE(image->property("status").toInt(), 1); // Image.Ready
    }
};

int main(int argc, char *argv[]) {
    // Set before any Quick window exists, because the backend is chosen when the first one is set
    // up. The software renderer lets the tests run without a GPU.
    qputenv("QT_QUICK_BACKEND", "software");
    QApplication app(argc, argv);
    TestUiComponents test;
    // The result is the number of failed tests, so the process exits with zero when all pass.
    return QTest::qExec(&test, argc, argv);
}

#include "tst_ui_components.moc"
