/*
 * Backs the settings page: its getters derive display values from the current settings, and its
 * actions start flows that store a change or open a dialog. The getters keep no copy of the
 * settings; one changed signal, fed by the settings, server and locale notifiers, makes bindings
 * read everything again. Only the webcam names are cached, since listing them is asynchronous.
 * Actions check the container and then detach a coroutine. Such a flow can outlive the page, so
 * before its first wait it takes a reference to the container and a QPointer to the page, and
 * after waiting it uses only these.
 */
#include "ui/settings/settings_page_model.h"

#include "core/app_container.h"
#include "core/autostart.h"
#include "core/dynamic_colors.h"
#include "core/logging.h"
#include "core/platform.h"
#include "core/settings_notifier.h"
#include "core/task_util.h"
#include "i18n/app_locale_settings.h"
#include "i18n/app_translations.h"
#include "net/server_notifier.h"
#include "ui/common/snack_bars.h"
#include "ui/settings/device_name_and_port.h"
#include "ui/settings/discovery_settings.h"
#include "ui/shell/navigator.h"
#include "ui/system_brightness.h"
#include "webcam/media/media_engine.h"

#include <QDesktopServices>
#include <QPointer>
#include <QUrl>
#include <QVariantMap>
#include <algorithm>
#include <array>
#include <chrono>
#include <memory>
#include <qcoro/qcorotimer.h>

namespace {

Logger uiLog() {
    return Logger(QStringLiteral("UI"));
}

using BoolSetter = QCoro::Task<> (SettingsNotifier::*)(bool);
// Ties a switch's name to the state member it reads and the setter that stores it. Member pointers
// let switches() and runStoreSwitch() share one table, so a plain switch needs just one new row.
struct SwitchSetting {
    const char *name;
    bool SettingsState::*value;
    // Null marks a switch that is shown from the table but stored by a separate flow.
    BoolSetter store;
};

// The switch tiles of the page and the quick options sheet. Autostart is a flow of its own.
const std::array<SwitchSetting, 11> switchSettings{{
    {"highQuality", &SettingsState::highQuality, &SettingsNotifier::setHighQuality},
    {"limitPreviewTo720p", &SettingsState::limitPreviewTo720p, &SettingsNotifier::setLimitPreviewTo720p},
    {"previewMirror", &SettingsState::previewMirror, &SettingsNotifier::setPreviewMirror},
    {"fullScreen", &SettingsState::fullScreen, &SettingsNotifier::setFullScreen},
    {"gridView", &SettingsState::gridView, &SettingsNotifier::setGridView},
    {"filePreviews", &SettingsState::filePreviews, &SettingsNotifier::setFilePreviews},
    {"keepLocalCopies", &SettingsState::keepLocalCopies, &SettingsNotifier::setKeepLocalCopies},
    {"hideUnpaired", &SettingsState::hideUnpaired, &SettingsNotifier::setHideUnpaired},
    {"blockUnpaired", &SettingsState::blockUnpaired, &SettingsNotifier::setBlockUnpaired},
    {"autostart", &SettingsState::autostart, nullptr},
    {"closeToTray", &SettingsState::closeToTray, &SettingsNotifier::setCloseToTray},
}};

// Expects UTF-8 text.
void openAddress(const char *address) {
    // Whether a browser took it is not checked.
    QDesktopServices::openUrl(QUrl(QString::fromUtf8(address)));
}

} // namespace

SettingsPageModel::SettingsPageModel(QObject *parent) : QObject(parent), container_(AppContainer::global()) {
    try {
        if (!container_)
            return;
        // The two notifiers share a base class, so one loop connects both. The getters do not tell
        // sources apart, and a single signal for all of them is enough.
        for (Notifier *source : std::initializer_list<Notifier *>{&container_->get<SettingsNotifier>(),
                                                                  &container_->get<ServerNotifier>()})
            connect(source, &Notifier::changed, this, &SettingsPageModel::changed);
        AppLocaleSettings &locales = AppLocaleSettings::instance();
        connect(&locales, &AppLocaleSettings::localeChanged, this, &SettingsPageModel::changed);
        // A language name can be empty until its translations are loaded, so languageName() must
        // be read again then.
        connect(&locales, &AppLocaleSettings::localeLoaded, this, &SettingsPageModel::changed);
    } catch (...) {
        uiLog().severe(QStringLiteral("The settings page cannot read the app's state"),
                       errorText(std::current_exception()));
        // A half-connected page falls back to the state without a container: getters return
        // defaults and the actions that need a container do nothing.
        container_ = nullptr;
    }
}

SettingsPageModel::~SettingsPageModel() = default;

bool SettingsPageModel::desktop() {
    return isDesktop();
}

namespace {
// Returns a copy, so a getter works on one consistent state; without a container it holds the
// default values.
SettingsState stateOf(AppContainer *container) {
    return container ? container->get<SettingsNotifier>().state() : SettingsState{};
}
} // namespace

QVariantMap SettingsPageModel::switches() const {
    const SettingsState state = stateOf(container_);
    QVariantMap out;
    // Includes autostart, whose null setter matters only for storing.
    for (const SwitchSetting &setting : switchSettings)
        out.insert(QString::fromLatin1(setting.name), state.*setting.value);
    return out;
}

QString SettingsPageModel::deviceName() const {
    return stateOf(container_).deviceName;
}

int SettingsPageModel::port() const {
    return stateOf(container_).port;
}

int SettingsPageModel::themeMode() const {
    return int(stateOf(container_).themeMode);
}

// Empty in three cases: no webcam is chosen, the names are not listed yet, or the chosen webcam is
// not among those listed.
QString SettingsPageModel::preferredWebcamLabel() const {
    const std::optional<QString> id = stateOf(container_).defaultWebcamId;
    return id ? cameraNames_.value(*id) : QString();
}

bool SettingsPageModel::languageChosen() const {
    return stateOf(container_).locale.has_value();
}

QString SettingsPageModel::languageName() const {
    const std::optional<AppLocale> locale = stateOf(container_).locale;
    return locale ? AppLocaleSettings::instance().languageName(*locale) : QString();
}

QString SettingsPageModel::accentKind() const {
    const std::optional<QColor> color = stateOf(container_).primaryColor;
    if (!color)
        return QStringLiteral("dynamic");
    // Compares packed 8-bit values. QColor's own comparison also looks at the colour model, so an
    // equal colour stored in HSV form would count as different.
    return color->rgba() == defaultAccent ? QStringLiteral("default") : QStringLiteral("custom");
}

// The chosen colour comes first, then the system's dynamic primary, then the default accent. On a
// system without dynamic colours accentKind() can thus say "dynamic" while the default is shown.
QColor SettingsPageModel::accentColor() const {
    if (const std::optional<QColor> color = stateOf(container_).primaryColor)
        return *color;
    if (container_)
        if (const std::shared_ptr<const DynamicColors> dynamic = container_->dynamicColors())
            return dynamic->primary;
    return QColor::fromRgba(defaultAccent);
}

// Gives each flow the same logger and a description for failures it does not catch itself.
void SettingsPageModel::run(QCoro::Task<> task, const QString &what) {
    detachTask(std::move(task), uiLog(), what);
}

void SettingsPageModel::activate() {
    if (!container_ || camerasLoaded_ || !isDesktop())
        return;
    // Set before the listing starts, so activating the page again meanwhile does not begin a
    // second one. It stays set after a failure; pickDefaultWebcam() lists anew in any case.
    camerasLoaded_ = true;
    run(loadCamerasQuietly(), QStringLiteral("Listing the webcams"));
}

// Drops the result because the listing fills cameraNames_ on its own. The user did not ask for it,
// so a failure is only logged.
QCoro::Task<> SettingsPageModel::loadCamerasQuietly() {
    co_await loadCameraChoices(false);
}

QCoro::Task<std::optional<QList<CameraInfo>>> SettingsPageModel::loadCameraChoices(bool showError) {
    QPointer<SettingsPageModel> self(this);
    // Taken before the first wait: container_ is a member and must not be read once the page may
    // be gone.
    AppContainer &container = *container_;
    QList<CameraInfo> cameras;
    try {
        MediaEngine &engine = container.get<MediaEngine>();
        auto registry = std::make_shared<CameraRegistry>(engine, engine.webrtcMethodChannel(), std::nullopt);
        // The registry must be released whether or not the listing worked, and C++ does not allow
        // co_await inside a catch block. The exception is therefore kept, the release awaited, and
        // the exception thrown again for the outer handler.
        std::exception_ptr failure;
        try {
            cameras = co_await registry->listCameras();
        } catch (...) {
            failure = std::current_exception();
        }
        // If the release itself throws, the outer handler reports that error and the kept one is
        // lost.
        co_await registry->releaseCameraRegistry();
        if (failure)
            std::rethrow_exception(failure);
    } catch (...) {
        uiLog().warning(QStringLiteral("Could not list the available webcams"),
                        errorText(std::current_exception()));
        // The message needs a living page as well as a caller that wants it; the log entry is
        // written regardless.
        if (showError && self)
            container.get<SnackBarMessenger>().showErrorSnackBar(
                currentTranslations().settings().capture().couldNotListWebcams());
        co_return std::nullopt;
    }
    // With the page gone there is no cache to fill, and the caller gets nothing just as after a
    // failure.
    if (!self)
        co_return std::nullopt;
    // Built apart and then assigned whole, so names of unplugged webcams do not linger. If two
    // entries share an id, the later label wins.
    QMap<QString, QString> names;
    for (const CameraInfo &camera : cameras)
        names.insert(camera.deviceId, camera.label);
    cameraNames_ = names;
    // The label of the preferred webcam depends on the new names.
    Q_EMIT changed();
    co_return cameras;
}

void SettingsPageModel::setSwitch(const QString &name, bool value) {
    if (container_)
        run(runStoreSwitch(name, value), QStringLiteral("Storing ") + name);
}

// The name is taken by value: the coroutine outlives the call, and a reference to the caller's
// string could dangle after the first wait.
QCoro::Task<> SettingsPageModel::runStoreSwitch(QString name, bool value) {
    QPointer<SettingsPageModel> self(this);
    AppContainer &container = *container_;
    SettingsNotifier &settings = container.get<SettingsNotifier>();
    // Handled before the table, because its row has no setter to call.
    if (name == QLatin1String("autostart")) {
        // Stays false when the call throws, so a refusal and an exception lead to the same message
        // below.
        bool registered = false;
        try {
            // The stored choice stays even when start at login cannot follow it.
            registered = co_await changeAutostartSetting(settings, value);
        } catch (...) {
            uiLog().warning(QStringLiteral("Failed to edit startup settings"),
                            errorText(std::current_exception()));
        }
        if (!registered && self)
            container.get<SnackBarMessenger>().showErrorSnackBar(
                currentTranslations().settings().failedToEditStartupSettings());
        co_return;
    }
    for (const SwitchSetting &setting : switchSettings) {
        // The test for a setter keeps a null member pointer from being called.
        if (name != QLatin1String(setting.name) || !setting.store)
            continue;
        try {
            // The name matched, so the flow ends after this store even if it fails. A failure is
            // only logged.
            co_await (settings.*setting.store)(value);
        } catch (...) {
            uiLog().warning(QStringLiteral("Could not store ") + name, errorText(std::current_exception()));
        }
        co_return;
    }
    // Reached only when no row with a setter has this name, such as after a typing error in QML.
    uiLog().warning(QStringLiteral("No such switch: ") + name);
}

void SettingsPageModel::pickDefaultWebcam() {
    if (container_)
        run(runPickDefaultWebcam(), QStringLiteral("Choosing the preferred webcam"));
}

QCoro::Task<> SettingsPageModel::runPickDefaultWebcam() {
    QPointer<SettingsPageModel> self(this);
    AppContainer &container = *container_;
    try {
        // Lists again instead of using the cached names, so webcams plugged in since then are
        // offered. A failure has already been shown by the time this returns.
        const std::optional<QList<CameraInfo>> cameras = co_await loadCameraChoices(true);
        if (!cameras || !self)
            co_return;
        const std::optional<QString> stored = container.get<SettingsNotifier>().state().defaultWebcamId;
        // The stored webcam may be unplugged. Its id is then not among the options and cannot be
        // preselected.
        const bool present =
            stored && std::any_of(cameras->begin(), cameras->end(),
                                  [&](const CameraInfo &camera) { return camera.deviceId == *stored; });
        // Stands for "no stored id" in the dialog, which needs a value for each option. It is
        // turned back into an empty optional below and is not stored itself.
        const QString automatic = QString::fromLatin1(automaticWebcam);
        QVariantList options{QVariantMap{
            {QStringLiteral("value"), automatic},
            {QStringLiteral("label"), currentTranslations().settings().languageDialog().automatic()}}};
        for (const CameraInfo &camera : *cameras)
            options.append(QVariantMap{{QStringLiteral("value"), camera.deviceId},
                                       {QStringLiteral("label"), camera.label}});
        // With "cam9" stored and only "cam1" attached, the automatic option is selected and
        // reselectable is true; with "cam1" stored, "cam1" is selected and reselectable is false.
        // Picking automatic in the first case still changes something, as it clears "cam9".
        const QVariantMap properties{
            {QStringLiteral("title"), currentTranslations().settings().capture().preferredWebcam()},
            {QStringLiteral("options"), options},
            {QStringLiteral("selected"), present ? *stored : automatic},
            {QStringLiteral("reselectable"), stored.has_value() && !present}};
        const QString source = QStringLiteral("common/ChoiceDialog.qml");
        const std::optional<QVariant> chosen =
            co_await container.get<Navigator>().push(Navigator::RouteKind::Dialog, source, properties);
        // An empty optional is a cancel; the stored webcam stays.
        if (!chosen || !self)
            co_return;
        const QString value = chosen->toString();
        // Accepts only an id that was on offer. For the automatic value it stays empty, which
        // later clears the stored choice.
        std::optional<QString> id;
        for (const CameraInfo &camera : *cameras)
            if (value != automatic && camera.deviceId == value) {
                id = camera.deviceId;
                break;
            }
        // A value that is neither automatic nor a listed id is dropped; storing it would write the
        // empty id and lose the user's webcam.
        if (value != automatic && !id)
            co_return;
        co_await container.get<SettingsNotifier>().setDefaultWebcamId(id);
    } catch (...) {
        uiLog().warning(QStringLiteral("Could not choose the preferred webcam"),
                        errorText(std::current_exception()));
    }
}

void SettingsPageModel::editDeviceName() {
    if (container_)
        run(runEditDeviceName(), QStringLiteral("Renaming this device"));
}

QCoro::Task<> SettingsPageModel::runEditDeviceName() {
    QPointer<SettingsPageModel> self(this);
    AppContainer &container = *container_;
    // A snapshot from before the dialog opens. The name comparison and the port for the restart
    // below both use it, not what the settings hold after the dialog closes.
    const SettingsState built = container.get<SettingsNotifier>().state();
    QString name;
    try {
        const QVariantMap properties{{QStringLiteral("title"), currentTranslations().settings().deviceName()},
                                     {QStringLiteral("initialText"), built.deviceName}};
        const QString source = QStringLiteral("settings/TextEditDialog.qml");
        const std::optional<QVariant> result =
            co_await container.get<Navigator>().push(Navigator::RouteKind::Dialog, source, properties);
        // Unlike the port dialog, nothing has been stored yet at this point, so a closed page ends
        // the flow without a change.
        if (!self || !result)
            co_return;
        name = result->toString();
        // The same name while the server is stopped starts it under that name.
        const bool serverRuns = container.get<ServerNotifier>().state().has_value();
        // An empty text keeps the old name. With "Desk" stored, entering "Desk" ends here while
        // the server runs but goes on to start it when it is stopped.
        if (name.isEmpty() || (name == built.deviceName && serverRuns))
            co_return;
        // Stored before the restart, so the new name is kept even if the server then fails to
        // start.
        co_await container.get<SettingsNotifier>().setDeviceName(name);
    } catch (...) {
        uiLog().warning(QStringLiteral("Could not store the device name"),
                        errorText(std::current_exception()));
        // No restart under a name that could not be stored.
        co_return;
    }
    // Outside the try because it handles its own failures. The page may have closed during the
    // store; the pointer is then null, which silences the error message but not the restart.
    co_await applyDeviceNameAndPort(container, self.data(), name, built.port);
}

void SettingsPageModel::editPortAndDiscovery() {
    if (container_)
        run(runEditPortAndDiscovery(), QStringLiteral("Editing the port and discovery"));
}

QCoro::Task<> SettingsPageModel::runEditPortAndDiscovery() {
    QPointer<SettingsPageModel> self(this);
    AppContainer &container = *container_;
    // Read before the dialog opens: only the port can change there, and the restart needs both.
    const QString name = container.get<SettingsNotifier>().state().deviceName;
    std::optional<int> port;
    try {
        // The dialog's save stores every discovery setting; the port comes back also when unchanged.
        port = co_await editDiscoverySettings(container);
    } catch (...) {
        uiLog().warning(QStringLiteral("Could not edit the port and discovery settings"),
                        errorText(std::current_exception()));
        co_return;
    }
    // The dialog stored the discovery settings: the restart follows them also when the page is gone.
    if (!port)
        co_return;
    // The page is not tested first, only passed on as the owner of a possible error message.
    co_await applyDeviceNameAndPort(container, self.data(), name, *port);
}

namespace {
// A free function, so it does not touch the page while the route is open. The strings and the map
// are taken by value to live in the coroutine's frame; the navigator is a reference and must
// outlast the route.
QCoro::Task<> pushAndForget(Navigator &navigator, Navigator::RouteKind kind, QString source,
                            QVariantMap properties, Navigator::Transition transition) {
    // The route's result is not used.
    co_await navigator.push(kind, std::move(source), std::move(properties), transition);
}
} // namespace

// Opens a route whose result the page ignores. Dialogs whose answer matters push their route
// themselves and wait for it.
void SettingsPageModel::open(Navigator::RouteKind kind, const QString &source, const QVariantMap &properties,
                             Navigator::Transition transition) {
    if (container_)
        run(pushAndForget(container_->get<Navigator>(), kind, source, properties, transition),
            QStringLiteral("Opening ") + source);
}

void SettingsPageModel::openNetworkInfo() {
    open(Navigator::RouteKind::Page, QStringLiteral("network/NetworkInfoPage.qml"));
}

void SettingsPageModel::openLanguageDialog() {
    // The dialog stores the choice itself.
    open(Navigator::RouteKind::Dialog, QStringLiteral("settings/LanguageDialog.qml"));
}

void SettingsPageModel::openAccentColorDialog() {
    if (!container_)
        return;
    const std::optional<QColor> stored = container_->get<SettingsNotifier>().state().primaryColor;
    // An invalid QVariant reaches QML as undefined, which keeps "dynamic colour" apart from a real
    // colour such as black.
    const QVariantMap properties{{QStringLiteral("initialColor"), stored ? QVariant(*stored) : QVariant()}};
    open(Navigator::RouteKind::Dialog, QStringLiteral("settings/AccentColorDialog.qml"), properties);
}

void SettingsPageModel::showWelcomeAgain() {
    // The page closes itself with true when done; welcome_completed stays as it is.
    open(Navigator::RouteKind::Page, QStringLiteral("welcome/OnboardingPage.qml"), {},
         Navigator::Transition::Fade);
}

void SettingsPageModel::chooseThemeMode(int mode) {
    // The mode comes from QML as a plain int. Negative values and those above dark are refused
    // before the cast, so no undeclared number beyond these ends gets stored.
    if (container_ && mode >= 0 && mode <= int(ThemeMode::dark))
        run(runThemeMode(mode), QStringLiteral("Changing the theme mode"));
}

QCoro::Task<> SettingsPageModel::runThemeMode(int mode) {
    QPointer<SettingsPageModel> self(this);
    AppContainer &container = *container_;
    try {
        co_await container.get<SettingsNotifier>().setThemeMode(ThemeMode(mode));
        // The mode is already stored here; closing the page only skips the brightness step.
        if (!self)
            co_return;
        // The window chrome follows once the new theme is in effect.
        constexpr std::chrono::milliseconds settleTime{500};
        // Suspends this flow without blocking the interface. The page can close during the half
        // second, hence the second test after it.
        co_await QCoro::sleepFor(settleTime);
        if (!self)
            co_return;
        co_await applySystemBrightness();
    } catch (...) {
        uiLog().warning(QStringLiteral("Could not change the theme mode"),
                        errorText(std::current_exception()));
    }
}

// The address is a macro, fixed when the app is built. It needs no container, so it works even
// when the page could not read the app's state.
void SettingsPageModel::sendFeedback() {
    openAddress(LUMIVEX_FEEDBACK_URL);
}

void SettingsPageModel::openHomepage() {
    openAddress(LUMIVEX_HOMEPAGE_URL);
}
