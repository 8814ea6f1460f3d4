/*
 * Applies accent colour changes to the theme at once as a preview, but limits how often they reach
 * the settings. A change replaces the pending one; it is stored immediately if the interval since
 * the last store has passed, else when the timer fires or on a flush. Stores run as detached
 * coroutines that may overlap, and the preview is lifted when the last one ends with nothing
 * pending.
 */
#include "ui/settings/accent_color_writer.h"

#include "core/app_container.h"
#include "core/logging.h"
#include "core/settings_notifier.h"
#include "core/task_util.h"
#include "core/theme/theme_notifier.h"
#include "i18n/app_locale_settings.h"
#include "i18n/app_translations.h"
#include "ui/common/snack_bars.h"

#include <QPointer>

namespace {
Logger uiLog() {
    return Logger(QStringLiteral("UI"));
}
} // namespace

AccentColorWriter::AccentColorWriter(SettingsNotifier &settings, ThemeNotifier &theme,
                                     SnackBarMessenger &snackBars, QObject *parent)
    : QObject(parent), settings_(settings), theme_(theme), snackBars_(snackBars) {
    timer_.setSingleShot(true);
    connect(&timer_, &QTimer::timeout, this, &AccentColorWriter::storeNow);
    connect(&settings_, &Notifier::changed, this, &AccentColorWriter::changed);
}

AccentColorWriter::~AccentColorWriter() {
    // The container goes newest first: the notifiers this writes to are still there.
    flush();
}

std::unique_ptr<AccentColorWriter> AccentColorWriter::create(AppContainer &container) {
    return std::make_unique<AccentColorWriter>(container.get<SettingsNotifier>(),
                                               container.get<ThemeNotifier>(),
                                               container.get<SnackBarMessenger>());
}

std::optional<QColor> AccentColorWriter::current() const {
    // pending_ has two levels: empty means nothing waits, while holding an empty colour means a
    // removal waits.
    return pending_ ? *pending_ : settings_.state().primaryColor;
}

void AccentColorWriter::change(std::optional<QColor> color) {
    // Stored as 32-bit ARGB: compare and preview what a store would keep.
    if (color)
        color = QColor::fromRgba(color->rgba());
    pending_ = color;
    theme_.setAccentPreview(color);
    Q_EMIT changed();
    // The first change counts as a full interval waited and is stored at once. After a store 200
    // ms ago, the timer gets the interval less 200 ms. A running timer is not restarted, so a long
    // drag still stores regularly, with its latest colour.
    const auto waited =
        std::chrono::milliseconds(sinceStore_.isValid() ? sinceStore_.elapsed() : storeInterval.count());
    if (waited >= storeInterval)
        storeNow();
    else if (!timer_.isActive())
        timer_.start(storeInterval - waited);
}

void AccentColorWriter::flush() {
    if (pending_)
        storeNow();
}

void AccentColorWriter::storeNow() {
    timer_.stop();
    if (!pending_)
        return;
    const std::optional<QColor> color = *pending_;
    // Emptied before the write, so a change arriving meanwhile becomes a new pending one and is
    // not lost.
    pending_.reset();
    sinceStore_.start();
    detachTask(write(color), uiLog(), QStringLiteral("Storing the accent colour"));
}

QCoro::Task<> AccentColorWriter::write(std::optional<QColor> color) {
    // The writer may be destroyed while the store is awaited; no member may be touched after that
    // until self is checked.
    QPointer<AccentColorWriter> self(this);
    ++writing_;
    bool failed = false;
    try {
        if (settings_.state().primaryColor != color)
            co_await settings_.setPrimaryColor(color);
    } catch (...) {
        uiLog().warning(QStringLiteral("Could not store the accent colour: ") +
                        errorText(std::current_exception()));
        failed = true;
    }
    if (!self)
        co_return;
    --writing_;
    if (failed)
        snackBars_.showErrorSnackBar(currentTranslations().settings().couldNotSaveSettings());
    // Everything picked is stored (or failed): the theme follows the stored colour again.
    if (!pending_ && writing_ == 0)
        theme_.setAccentPreview(std::nullopt);
    Q_EMIT changed();
}
