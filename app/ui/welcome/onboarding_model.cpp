/*
 * Keeps the state of the welcome cards behind guarded setters that signal only real changes. A
 * page change is bracketed by beginPageChange() and pageChangeEnded(), and a second one is refused
 * in between. Finishing is put off to the next turn of the event loop, where done() hands over to
 * the listeners.
 */
#include "ui/welcome/onboarding_model.h"

#include "core/app_container.h"
#include "core/logging.h"
#include "core/platform.h"
#include "core/settings_notifier.h"
#include "i18n/app_locale.h"
#include "i18n/language_choice.h"

#include <QPointer>
#include <QTimer>
#include <cmath>

namespace {

const Logger &log() {
    static const Logger logger(QStringLiteral("Welcome"));
    return logger;
}

} // namespace

OnboardingModel::OnboardingModel(QObject *parent) : OnboardingModel(AppContainer::global(), parent) {}

// A disposed container counts as none; language choices are then ignored while paging still works.
OnboardingModel::OnboardingModel(AppContainer *container, QObject *parent)
    : QObject(parent), container_(container && !container->isDisposed() ? container : nullptr) {}

bool OnboardingModel::desktop() const {
    return isDesktop();
}

void OnboardingModel::setCurrentPage(int page) {
    if (page < 0 || page >= featureCount || page == currentPage_)
        return;
    currentPage_ = page;
    Q_EMIT currentPageChanged();
}

void OnboardingModel::setFinishing(bool value) {
    if (value == finishing_)
        return;
    finishing_ = value;
    Q_EMIT finishingChanged();
}

bool OnboardingModel::beginPageChange(int target) {
    if (animating_ || target < 0 || target >= featureCount || target == currentPage_)
        return false;
    animating_ = true;
    Q_EMIT animatingChanged();
    return true;
}

void OnboardingModel::pageChangeEnded() {
    if (!animating_)
        return;
    animating_ = false;
    Q_EMIT animatingChanged();
}

int OnboardingModel::wheelTarget(qreal deltaX, qreal deltaY) const {
    // The vertical axis wins a tie. For (30, -120) the delta is -120, which asks for the previous
    // card; on card 0 that gives -1.
    const qreal delta = std::abs(deltaY) >= std::abs(deltaX) ? deltaY : deltaX;
    if (delta == 0)
        return -1;
    const int target = currentPage_ + (delta > 0 ? 1 : -1);
    return target >= 0 && target < featureCount ? target : -1;
}

void OnboardingModel::finishOnboarding() {
    if (finishing_)
        return;
    setFinishing(true);
    // The spinner shows for a frame at least; presses meanwhile find the finish running.
    QTimer::singleShot(0, this, [this] {
        // A listener of done() may delete this model, so finishing_ is reset only if it survived.
        const QPointer<OnboardingModel> self(this);
        Q_EMIT done();
        if (self)
            setFinishing(false);
    });
}

void OnboardingModel::selectOnboardingLanguage(const QString &tag) {
    const std::optional<AppLocale> locale = appLocaleFromTag(tag);
    if (!locale || !container_)
        return;
    // The lambda captures nothing because the coroutine can outlive it: parameters are copied into
    // the coroutine's frame, captures would be lost with the lambda.
    auto run = [](SettingsNotifier *settings, AppLocale choice) -> QCoro::Task<> {
        try {
            // The desktop shell rebuilds the tray menu itself whenever the stored language changes.
            const std::function<QCoro::Task<>()> noTrayRebuild;
            co_await chooseLanguage(*settings, choice, noTrayRebuild, false);
        } catch (...) {
            log().warning(QStringLiteral("Could not change the language"),
                          errorText(std::current_exception()));
        }
    };
    run(&container_->get<SettingsNotifier>(), *locale);
}
