#include "ui/theme.h"

#include "core/theme/theme_notifier.h"

Theme::Theme(ThemeNotifier &notifier, QObject *parent) : QObject(parent), notifier_(&notifier) {
    connect(&notifier, &Notifier::changed, this, &Theme::changed);
}

const ColorScheme &Theme::scheme() const {
    // The notifier outlives the view in the app; a view left over after it reads the default scheme.
    static const ColorScheme fallback = seedColorScheme(Brightness::light, std::nullopt, nullptr);
    return notifier_ ? notifier_->state().current().colorScheme : fallback;
}

QString Theme::fontFamily() const {
    return notifier_ ? notifier_->state().current().fontFamily.value_or(QString()) : QString();
}
