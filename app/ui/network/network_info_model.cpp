/*
 * Collects facts about the app, the system and the screens as text, and can copy them as one
 * report or wipe the app's data. The getters read the current state on each call, and a change in
 * the settings or the network state emits one shared signal so that views read them again. Without
 * a usable container, the getters that need one fall back to shorter, empty or placeholder text. A
 * reset runs as a coroutine that asks first and deletes only after a yes.
 */
#include "ui/network/network_info_model.h"

#include "core/app_container.h"
#include "core/logging.h"
#include "core/persistence_service.h"
#include "core/platform.h"
#include "core/settings_notifier.h"
#include "i18n/app_locale_settings.h"
#include "i18n/app_translations.h"
#include "net/app_prompts.h"
#include "net/discovery/network_state_notifier.h"
#include "ui/shell/navigator.h"

#include <QClipboard>
#include <QCoreApplication>
#include <QDir>
#include <QGuiApplication>
#include <QLocale>
#include <QPointer>
#include <QScreen>
#include <QSysInfo>
#include <QThread>
#include <unistd.h>

namespace {

const Logger &log() {
    static const Logger logger(QStringLiteral("NetworkInfo"));
    return logger;
}

QString platformName() {
    switch (currentPlatform()) {
    case Platform::MacOS:
        return QStringLiteral("macOS");
    case Platform::Windows:
        return QStringLiteral("Windows");
    case Platform::Android:
        return QStringLiteral("Android");
    case Platform::IOS:
        return QStringLiteral("iOS");
    case Platform::Linux:
        return QStringLiteral("Linux");
    }
    return {};
}

// Joins the pairs in the given order, as in "{width: 1920, height: 1080}". Values go in unescaped,
// which lets the result of one call serve as a value in another.
QString mapText(const QList<std::pair<QString, QString>> &entries) {
    QStringList parts;
    for (const auto &[key, value] : entries)
        parts.append(key + QStringLiteral(": ") + value);
    return QLatin1Char('{') + parts.join(QStringLiteral(", ")) + QLatin1Char('}');
}

QString sizeText(const QSize &size) {
    return mapText({{QStringLiteral("width"), QString::number(size.width())},
                    {QStringLiteral("height"), QString::number(size.height())}});
}

// Holds the navigator weakly and answers no when it is already gone, so a reset never goes ahead
// without a question having been shown.
QCoro::Task<bool> askReset(QPointer<Navigator> navigator) {
    if (!navigator)
        co_return false;
    const AppTranslations &texts = currentTranslations();
    const QVariantMap question{{QStringLiteral("title"), texts.settings().resetSettingsQuestion()},
                               {QStringLiteral("message"), texts.settings().resetWarning()}};
    const QString source = QStringLiteral("common/ConfirmDialog.qml");
    const std::optional<QVariant> answer =
        co_await navigator->push(Navigator::RouteKind::Dialog, source, question);
    // Closing the dialog without a choice counts as no.
    co_return answer && answer->toBool();
}

} // namespace

NetworkInfoModel::NetworkInfoModel(QObject *parent) : NetworkInfoModel(AppContainer::global(), parent) {}

// A disposed container is treated like a missing one, so the other methods need only a null check
// before they use its services.
NetworkInfoModel::NetworkInfoModel(AppContainer *container, QObject *parent)
    : QObject(parent), container_(container && !container->isDisposed() ? container : nullptr) {
    if (!container_)
        return;
    connect(&container_->get<SettingsNotifier>(), &Notifier::changed, this, &NetworkInfoModel::changed);
    // Set only when there is a container; otherwise this constructor leaves it empty, and
    // resetAppData stops at an empty confirmation.
    confirmReset_ = [navigator = QPointer(&container_->get<Navigator>())] { return askReset(navigator); };
    connect(&container_->get<NetworkStateNotifier>(), &Notifier::changed, this, &NetworkInfoModel::changed);
}

QString NetworkInfoModel::deviceName() const {
    return container_ ? container_->get<SettingsNotifier>().state().deviceName : QString();
}

QString NetworkInfoModel::addresses() const {
    const QStringList ips =
        container_ ? container_->get<NetworkStateNotifier>().state().localIps : QStringList();
    // One address per line, or a dash so that the field is not blank when no address is known.
    return ips.isEmpty() ? QStringLiteral("-") : ips.join(QLatin1Char('\n'));
}

QString NetworkInfoModel::port() const {
    return container_ ? QString::number(container_->get<SettingsNotifier>().state().port) : QString();
}

// Three lines: the platform, the product name with its version, and the system's locale such as
// en_US, which need not be the language the app is shown in.
QString NetworkInfoModel::operatingSystem() const {
    return platformName() + QLatin1Char('\n') + QSysInfo::prettyProductName() + QLatin1Char('\n') +
           QLocale::system().name();
}

QString NetworkInfoModel::commandLine() const {
    const QString program = QCoreApplication::applicationFilePath();
    const QStringList arguments = container_ ? container_->arguments() : QStringList();
    return arguments.isEmpty() ? program : program + QLatin1Char(' ') + arguments.join(QLatin1Char(' '));
}

QString NetworkInfoModel::systemInfo() const {
    return systemInfoText();
}

QString NetworkInfoModel::displays() const {
    return displaysText();
}

QString NetworkInfoModel::settings() const {
    if (!container_)
        return {};
    // The text form without its type name and parentheses: "SettingsState(" is 14 characters.
    const QString text = container_->get<SettingsNotifier>().state().toText();
    // For example, "SettingsState(port: 5)" becomes "{port: 5}". The cut is by position, so a
    // change to the type name that toText prints needs a new count here.
    return QLatin1Char('{') + text.mid(14).chopped(1) + QLatin1Char('}');
}

QString NetworkInfoModel::systemInfoText() {
    // sysconf gives -1 for a value it cannot tell, hence the check below that both are positive.
    // The product is taken in 64 bits: 4194304 pages of 4096 bytes make 17179869184, too large for
    // a 32-bit long.
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long pageSize = sysconf(_SC_PAGESIZE);
    return mapText({
        {QStringLiteral("computerName"), platformDeviceName()},
        {QStringLiteral("hostName"), QSysInfo::machineHostName()},
        {QStringLiteral("arch"), QSysInfo::currentCpuArchitecture()},
        {QStringLiteral("model"), platformModelName()},
        {QStringLiteral("kernelVersion"), QSysInfo::kernelVersion()},
        {QStringLiteral("osRelease"), QSysInfo::prettyProductName()},
        {QStringLiteral("activeCPUs"), QString::number(QThread::idealThreadCount())},
        {QStringLiteral("memorySize"),
         pages > 0 && pageSize > 0 ? QString::number(qint64(pages) * pageSize) : QStringLiteral("null")},
    });
}

QString NetworkInfoModel::displaysText() {
    QStringList lines;
    const QList<QScreen *> screens = QGuiApplication::screens();
    // The id is the screen's place in Qt's current list, not a lasting identifier, so it can
    // change when displays are connected or removed.
    for (qsizetype i = 0; i < screens.size(); ++i) {
        const QScreen *screen = screens.at(i);
        // The part of the screen left over by bars and docks. A 1920 by 1080 screen at the origin
        // with a 25-pixel bar on top gives dy 25 and a visible height of 1055, while size stays
        // 1080 high.
        const QRect available = screen->availableGeometry();
        lines.append(mapText({
            {QStringLiteral("id"), QString::number(i)},
            {QStringLiteral("name"), screen->name()},
            {QStringLiteral("size"), sizeText(screen->geometry().size())},
            {QStringLiteral("visiblePosition"),
             mapText({{QStringLiteral("dx"), QString::number(available.x())},
                      {QStringLiteral("dy"), QString::number(available.y())}})},
            {QStringLiteral("visibleSize"), sizeText(available.size())},
            {QStringLiteral("scaleFactor"), QString::number(screen->devicePixelRatio())},
        }));
    }
    return lines.join(QLatin1Char('\n'));
}

// Each section is a label in the current language, a line break and the value, with an empty line
// between sections. The values come from the same getters the page uses, so the report matches
// what they return at this moment.
QString NetworkInfoModel::diagnosticsText() const {
    const AppTranslations &texts = currentTranslations();
    const QString blank = QStringLiteral("\n\n");
    const QChar nl = QLatin1Char('\n');
    return texts.settings().deviceName() + nl + deviceName() + blank + texts.systemInfo().ip() + nl +
           addresses() + blank + texts.portAndDiscovery().portLabel() + nl + port() + blank +
           texts.systemInfo().os() + nl + operatingSystem() + blank + texts.systemInfo().commandLine() + nl +
           commandLine() + blank + texts.systemInfo().systemInfo() + nl + systemInfo() + blank +
           texts.systemInfo().displays() + nl + displays() + blank + texts.settings().settings() + nl +
           settings();
}

void NetworkInfoModel::copyDiagnostics() {
    try {
        QGuiApplication::clipboard()->setText(diagnosticsText());
        // The message comes after the clipboard call, so an exception there skips it. Without a
        // container or prompts the text is still copied, just without a message.
        if (auto prompts = container_ ? container_->get<AppPromptsHolder>().get() : nullptr)
            prompts->showMessage(currentTranslations().common().copiedToClipboard());
    } catch (...) {
        log().warning(QStringLiteral("Could not copy the diagnostics"), errorText(std::current_exception()));
    }
}

void NetworkInfoModel::resetAppData() {
    // The lambda captures nothing and takes the model as a parameter: parameters are kept in the
    // coroutine's frame, while captures would die with the lambda when this method returns.
    auto run = [](QPointer<NetworkInfoModel> self) -> QCoro::Task<> {
        try {
            // A copy of the callback, so that it outlives the model if the model is destroyed
            // while the question is open.
            const ResetConfirmation confirm = self ? self->confirmReset_ : nullptr;
            if (!confirm)
                co_return;
            const bool confirmed = co_await confirm();
            // The model may have gone during the await, so it is checked again before use.
            if (!confirmed || !self)
                co_return;
            self->runReset();
        } catch (...) {
            log().warning(QStringLiteral("Could not reset the app data"),
                          errorText(std::current_exception()));
        }
    };
    // Nobody awaits the task; it goes on by itself after the first suspension, which is why errors
    // are caught and logged inside it.
    run(this);
}

void NetworkInfoModel::runReset() {
    if (!container_)
        return;
    PersistenceService &persistence = container_->persistence();
    try {
        // The result is not looked at, so the preferences are cleared even when some files remain.
        QDir(persistence.recordsDirectory()).removeRecursively();
    } catch (...) {
        // A missing or stubborn folder does not stop the reset.
    }
    // Outside the try block: an exception from here reaches the handler in resetAppData and is
    // logged there.
    persistence.preferences().clear();
}
