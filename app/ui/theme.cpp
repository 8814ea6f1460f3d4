#include "ui/theme.h"

#include "core/app_container.h"
#include "core/errors.h"
#include "core/logging.h"
#include "core/startup_trace.h"
#include "core/theme/theme_notifier.h"

#include <QJSEngine>

Theme::Theme(ThemeNotifier *notifier, QObject *parent) : QObject(parent), notifier_(notifier) {
    if (notifier)
        connect(notifier, &Notifier::changed, this, &Theme::changed);
}

const ColorScheme &Theme::scheme() const {
    // The notifier outlives the view in the app; a view left over after it reads the default scheme.
    static const ColorScheme fallback = seedColorScheme(Brightness::light, std::nullopt, nullptr);
    return notifier_ ? notifier_->state().current().colorScheme : fallback;
}

QString Theme::fontFamily() const {
    return notifier_ ? notifier_->state().current().fontFamily.value_or(QString()) : QString();
}

Theme *Theme::create(QQmlEngine *, QJSEngine *) {
    // One per engine; the engine owns it. Nothing may throw into QML: without the theme's state the
    // screens show the default scheme.
    ThemeNotifier *notifier = nullptr;
    try {
        if (AppContainer *container = AppContainer::global())
            notifier = &container->get<ThemeNotifier>();
    } catch (...) {
        Logger(QStringLiteral("UI"))
            .severe(QStringLiteral("Could not read the theme"), errorText(std::current_exception()));
    }
    startup_trace::mark(QStringLiteral("theme ready"));
    return new Theme(notifier);
}

namespace {
QColor withAlpha(QColor color, double alpha) {
    color.setAlphaF(float(alpha));
    return color;
}
} // namespace

QColor Theme::withAlpha(const QColor &color, double alpha) const {
    return ::withAlpha(color, alpha);
}

QColor Theme::onSurfaceFaint() const {
    return withAlpha(onSurface(), 0.5);
}

QColor Theme::surfaceElevation3() const {
    // Material 3 tints raised surfaces with the surface tint: 11 % at elevation level 3.
    const QColor base = surface();
    const QColor tint = surfaceTint();
    const double a = 0.11;
    return QColor::fromRgbF(float(base.redF() * (1 - a) + tint.redF() * a),
                            float(base.greenF() * (1 - a) + tint.greenF() * a),
                            float(base.blueF() * (1 - a) + tint.blueF() * a));
}

QColor Theme::pageGradientTop() const {
    return withAlpha(primary(), 0.1);
}

QColor Theme::pageGradientMiddle() const {
    return withAlpha(surface(), dark() ? 0.06 : 0.04);
}

QColor Theme::pageGradientBottom() const {
    return withAlpha(secondary(), dark() ? 0.03 : 0.02);
}

QFont Theme::font(int pixelSize, QFont::Weight weight) const {
    QFont f;
    const QString family = fontFamily();
    if (!family.isEmpty())
        f.setFamily(family);
    f.setPixelSize(pixelSize);
    f.setWeight(weight);
    return f;
}
