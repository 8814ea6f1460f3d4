// The webcam tab under a busy network, and the pair request page's arrival, under the X server of DISPLAY
// with Qt Quick's software renderer.
//
// 1. The real WebcamTab.qml in a window over 200 nearby computers (100 of them paired, a few of those
//    hidden): one device arrives, one leaves, one is renamed, one paired device moves in the paired order,
//    in turn. Each is timed from the notifier's change to the window's next swapped frame, and the tile
//    delegates the change created are counted. The anchor is the same tab resetting its lists on every
//    change (every tile rebuilt, as when the tab handed QML plain lists), in the same run.
// 2. A pair request: from the pair route's call of showPairRequest to the first frame that shows the pair
//    request page, and to the first frame after its fade.
//
// Run inside scripts/netns under Xvfb:
//     scripts/netns xvfb-run -a build/tools/bench/bench_webcam_tab [--rounds N]
// Goals: a change of the nearby list on screen within 8 ms (median), only the changed tiles created; the
// pair request page fully shown within 300 ms.

#include "core/app_container.h"
#include "net/discovery/nearby_devices_notifier.h"
#include "net/favorite_devices_notifier.h"
#include "support/await_task.h"
#include "support/qml_test_root.h"
#include "support/test_container.h"
#include "ui/common/icons.h"
#include "ui/shell/navigator.h"
#include "ui/shell/qml_setup.h"
#include "ui/shell_prompts.h"
#include "ui/webcam/webcam_tab_model.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QQmlEngine>
#include <QQuickView>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

constexpr int nearbyCount = 200;
constexpr int pairedCount = 100;

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? -1 : values[values.size() / 2];
}

double maxOf(const std::vector<double> &values) {
    return values.empty() ? -1 : *std::max_element(values.begin(), values.end());
}

QString fingerprintOf(int n) {
    return QStringLiteral("%1").arg(n, 64, 16, QLatin1Char('0'));
}

// A computer as a busy office network lists them: Macs and Windows laptops with their owners' names.
Device nearbyDevice(int n) {
    static const QStringList owners{
        QStringLiteral("Anna"),   QStringLiteral("Björn"),   QStringLiteral("Chloé"),
        QStringLiteral("Dmitri"), QStringLiteral("Emeka"),   QStringLiteral("Fatima"),
        QStringLiteral("Giulia"), QStringLiteral("Hiroshi"), QStringLiteral("Ines"),
        QStringLiteral("José"),   QStringLiteral("Kwame"),   QStringLiteral("Li Wei")};
    const bool mac = n % 2 == 0;
    static const QStringList macModels{QStringLiteral("MacBookPro18,3"), QStringLiteral("MacBookAir10,1"),
                                       QStringLiteral("Mac14,2"), QStringLiteral("iMac21,1")};
    static const QStringList pcModels{
        QStringLiteral("Dell XPS 15 9530"), QStringLiteral("ThinkPad X1 Carbon Gen 11"),
        QStringLiteral("Surface Laptop 5"), QStringLiteral("HP EliteBook 840 G9")};
    const QString owner = owners[n % owners.size()];
    return Device{.ip = QStringLiteral("192.168.%1.%2").arg(1 + n / 250).arg(2 + n % 250),
                  .port = 53317,
                  .fingerprint = fingerprintOf(n),
                  .alias = mac ? QStringLiteral("%1’s MacBook Pro (%2)").arg(owner).arg(n)
                               : QStringLiteral("%1-LAPTOP-%2").arg(owner.toUpper()).arg(n),
                  .deviceModel = (mac ? macModels : pcModels)[(n / 2) % 4],
                  .deviceType = mac ? DeviceType::mac : DeviceType::windows};
}

FavoriteDevice pairedRecord(const Device &device, int n) {
    FavoriteDevice record = unpairedPlaceholder(device);
    record.id = QStringLiteral("id-%1").arg(n);
    record.pairId = QStringLiteral("pair-%1").arg(n);
    record.hideDevice = n % 20 == 19;
    return record;
}

// Runs the event loop until the window has swapped a frame; the time of that swap on clock.
double nextFrameMs(QQuickWindow &window, const QElapsedTimer &clock) {
    QEventLoop loop;
    double at = -1;
    const QMetaObject::Connection swapped =
        QObject::connect(&window, &QQuickWindow::frameSwapped, &loop, [&] {
            at = clock.isValid() ? double(clock.nsecsElapsed()) / 1e6 : 0;
            loop.quit();
        });
    QTimer::singleShot(10000, &loop, &QEventLoop::quit);
    window.update();
    loop.exec();
    QObject::disconnect(swapped);
    return at;
}

double mean(const std::vector<double> &values) {
    double sum = 0;
    for (const double v : values)
        sum += v;
    return values.empty() ? -1 : sum / double(values.size());
}

// The change times, and the tile delegates created by each kind of change: arrive, leave, rename, move.
struct ChangeFigures {
    std::vector<double> ms;
    std::vector<double> created[4];
};

void reportChanges(const char *what, const ChangeFigures &f, const char *goal) {
    std::printf("%-32s median %7.2f ms  max %7.2f ms  tiles created per change: arrive %.1f leave %.1f "
                "rename %.1f move %.1f   %s\n",
                what, median(f.ms), maxOf(f.ms), mean(f.created[0]), mean(f.created[1]), mean(f.created[2]),
                mean(f.created[3]), goal);
}

// The real tab in a window over a busy network; the notifiers' changes are timed from their first signal.
struct TabBench {
    QTemporaryDir dir;
    AppContainer container{testContainerOverrides(dir)};
    NearbyDevicesNotifier &nearby = container.get<NearbyDevicesNotifier>();
    FavoriteDevicesNotifier &favorites = container.get<FavoriteDevicesNotifier>();
    QElapsedTimer clock;
    double changedAt = -1;
    int arrived = nearbyCount;
    int left = pairedCount;

    TabBench() {
        AppContainer::setGlobal(&container);
        for (int n = 0; n < nearbyCount; ++n) {
            const Device device = nearbyDevice(n);
            nearby.upsertDevice(device);
            if (n < pairedCount)
                awaitTask(favorites.addOrReplaceFavorite(pairedRecord(device, n)));
        }
        // Connected before the tab exists, so these run before its model hears of a change.
        for (Notifier *source : {static_cast<Notifier *>(&nearby), static_cast<Notifier *>(&favorites)})
            QObject::connect(source, &Notifier::changed, source, [this] {
                if (changedAt < 0)
                    changedAt = double(clock.nsecsElapsed()) / 1e6;
            });
    }
    ~TabBench() { AppContainer::setGlobal(nullptr); }

    // One change of the given kind, from the notifier's signal to the next swapped frame.
    double change(int kind, int round, QQuickWindow &window) {
        changedAt = -1;
        clock.start();
        switch (kind) {
        case 0:
            nearby.upsertDevice(nearbyDevice(arrived++));
            break;
        case 1:
            nearby.removeDevice(nearbyDevice(left++).ip);
            break;
        case 2: {
            Device renamed = nearbyDevice(left + 20 + round % 40);
            renamed.alias += QStringLiteral(" (%1)").arg(round);
            nearby.upsertDevice(renamed);
            break;
        }
        default:
            awaitTask(favorites.moveFavorite(round % pairedCount, (round * 7 + 3) % pairedCount));
        }
        const double frame = nextFrameMs(window, clock);
        return changedAt < 0 ? -1 : frame - changedAt;
    }
};

void benchTileChanges(int rounds) {
    TabBench bench;
    QQmlEngine engine;
    setUpQmlEngine(engine);
    QQuickView view(&engine, nullptr);
    view.setResizeMode(QQuickView::SizeRootObjectToView);
    view.resize(960, 1000);
    view.setSource(Navigator::resolveSource(QStringLiteral("webcam/WebcamTab.qml")));
    QQuickItem *tab = view.rootObject();
    auto *model = tab ? tab->property("model").value<WebcamTabModel *>() : nullptr;
    if (!model) {
        std::fprintf(stderr, "the webcam tab did not load: %s\n",
                     qPrintable(view.errors().value(0).toString()));
        return;
    }
    view.show();
    nextFrameMs(view, QElapsedTimer());
    // Every tile delegate the two repeaters create.
    QSignalSpy visibleAdded(QmlTestRoot::findItem(tab, QStringLiteral("visibleTiles")),
                            SIGNAL(itemAdded(int, QQuickItem *)));
    QSignalSpy hiddenAdded(QmlTestRoot::findItem(tab, QStringLiteral("hiddenTiles")),
                           SIGNAL(itemAdded(int, QQuickItem *)));
    std::printf("%d nearby computers, %d paired: %d visible tiles, %d hidden\n", nearbyCount, pairedCount,
                model->visibleDevices()->count(), model->hiddenDevices()->count());

    const auto measure = [&] {
        ChangeFigures figures;
        for (int round = 0; round < rounds; ++round)
            for (int kind = 0; kind < 4; ++kind) {
                const qsizetype createdBefore = visibleAdded.count() + hiddenAdded.count();
                figures.ms.push_back(bench.change(kind, round, view));
                figures.created[kind].push_back(
                    double(visibleAdded.count() + hiddenAdded.count() - createdBefore));
            }
        return figures;
    };
    const ChangeFigures diffed = measure();
    model->visibleDevices()->setResetOnChange(true);
    model->hiddenDevices()->setResetOnChange(true);
    const ChangeFigures reset = measure();
    std::printf("%d rounds of 4 changes, from the notifier's change to the next swapped frame\n", rounds);
    reportChanges("tab change (changed tiles only)", diffed, "goal: median <= 8 ms, only the changed tiles");
    reportChanges("every tile rebuilt", reset, "anchor: the tab as it rebuilt before");
}

void benchPairRequest(int rounds) {
    QmlTestRoot root;
    if (!root.window) {
        std::fprintf(stderr, "the root view did not load\n");
        return;
    }
    nextFrameMs(*root.window, QElapsedTimer());
    ShellPrompts prompts(*root.container, root.window, nullptr);
    std::vector<double> drawn;
    std::vector<double> shown;
    for (int round = 0; round < rounds; ++round) {
        const Device device = nearbyDevice(round);
        PairAnswer answer;
        QElapsedTimer clock;
        clock.start();
        prompts.showPairRequest(pairedRecord(device, round), answer);
        double firstDrawn = -1;
        double fullyShown = -1;
        while (fullyShown < 0 && clock.elapsed() < 10000) {
            const double at = nextFrameMs(*root.window, clock);
            QQuickItem *page = root.find(QStringLiteral("pairRequestPage"));
            if (!page || !page->isVisible())
                continue;
            // The route's fade: an animator, which leaves the item's opacity as it is until it ends.
            QQuickItem *route = page;
            while (route && !route->objectName().startsWith(QStringLiteral("route")))
                route = route->parentItem();
            const QObject *fade = nullptr;
            for (const QObject *child : route ? route->children() : QObjectList())
                if (child->inherits("QQuickOpacityAnimator"))
                    fade = child;
            if (firstDrawn < 0)
                firstDrawn = at;
            if (!fade || !fade->property("running").toBool())
                fullyShown = at;
        }
        drawn.push_back(firstDrawn);
        shown.push_back(fullyShown);
        root.navigator().maybePop();
        while (root.find(QStringLiteral("pairRequestPage")))
            nextFrameMs(*root.window, clock);
    }
    std::printf("%d pair requests, from showPairRequest\n", rounds);
    std::printf("%-32s median %7.2f ms  max %7.2f ms\n", "pair request page first drawn", median(drawn),
                maxOf(drawn));
    std::printf("%-32s median %7.2f ms  max %7.2f ms   goal: <= 300 ms (its fade is 300 ms)\n",
                "pair request page fully shown", median(shown), maxOf(shown));
}

} // namespace

int main(int argc, char *argv[]) {
    qputenv("QT_QUICK_BACKEND", "software");
    QApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addOption({QStringLiteral("rounds"), QStringLiteral("Rounds of changes."), QStringLiteral("n"),
                      QStringLiteral("25")});
    parser.process(app);
    if (!loadIconFonts())
        std::fprintf(stderr, "icon fonts missing\n");
    const int rounds = std::max(1, parser.value(QStringLiteral("rounds")).toInt());
    benchTileChanges(rounds);
    benchPairRequest(std::max(1, rounds / 2));
    return 0;
}
