/*
 * Gives QML the colours and fonts of the theme in effect without storing any of them. The colour
 * role getters read a field of scheme(), which comes from the notifier or, without one, from a
 * default light scheme; the derived colours are mixed from those roles, and the type scale is
 * built by font(). One signal, changed, serves as the notification for all properties that depend
 * on the theme, so a change in the notifier makes the bindings read the getters again. The approve
 * and decline colours stand apart and stay constant.
 */
#pragma once

#include "core/theme/color_scheme.h"

#include <QColor>
#include <QFont>
#include <QObject>
#include <QPointer>
#include <QtQml/qqmlregistration.h>

// Declared only, as this header merely points to it; theme.cpp includes the full type to connect
// to it and read its state.
class ThemeNotifier;
class QQmlEngine;
class QJSEngine;

// What the screens read of the theme in effect: its colour roles, whether it is dark, its font family
// (empty for the toolkit's default), the type scale and the page background. QML sees it as the singleton
// Theme; no page writes a colour of its own.
class Theme : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(bool dark READ dark NOTIFY changed)
    Q_PROPERTY(QString fontFamily READ fontFamily NOTIFY changed)
    Q_PROPERTY(QColor primary READ primary NOTIFY changed)
    Q_PROPERTY(QColor onPrimary READ onPrimary NOTIFY changed)
    Q_PROPERTY(QColor primaryContainer READ primaryContainer NOTIFY changed)
    Q_PROPERTY(QColor onPrimaryContainer READ onPrimaryContainer NOTIFY changed)
    Q_PROPERTY(QColor inversePrimary READ inversePrimary NOTIFY changed)
    Q_PROPERTY(QColor surfaceTint READ surfaceTint NOTIFY changed)
    Q_PROPERTY(QColor secondary READ secondary NOTIFY changed)
    Q_PROPERTY(QColor onSecondary READ onSecondary NOTIFY changed)
    Q_PROPERTY(QColor secondaryContainer READ secondaryContainer NOTIFY changed)
    Q_PROPERTY(QColor onSecondaryContainer READ onSecondaryContainer NOTIFY changed)
    Q_PROPERTY(QColor tertiary READ tertiary NOTIFY changed)
    Q_PROPERTY(QColor onTertiary READ onTertiary NOTIFY changed)
    Q_PROPERTY(QColor tertiaryContainer READ tertiaryContainer NOTIFY changed)
    Q_PROPERTY(QColor onTertiaryContainer READ onTertiaryContainer NOTIFY changed)
    Q_PROPERTY(QColor error READ error NOTIFY changed)
    Q_PROPERTY(QColor onError READ onError NOTIFY changed)
    Q_PROPERTY(QColor errorContainer READ errorContainer NOTIFY changed)
    Q_PROPERTY(QColor onErrorContainer READ onErrorContainer NOTIFY changed)
    Q_PROPERTY(QColor background READ background NOTIFY changed)
    Q_PROPERTY(QColor onBackground READ onBackground NOTIFY changed)
    Q_PROPERTY(QColor surface READ surface NOTIFY changed)
    Q_PROPERTY(QColor onSurface READ onSurface NOTIFY changed)
    Q_PROPERTY(QColor surfaceDim READ surfaceDim NOTIFY changed)
    Q_PROPERTY(QColor surfaceBright READ surfaceBright NOTIFY changed)
    Q_PROPERTY(QColor surfaceContainerLowest READ surfaceContainerLowest NOTIFY changed)
    Q_PROPERTY(QColor surfaceContainerLow READ surfaceContainerLow NOTIFY changed)
    Q_PROPERTY(QColor surfaceContainer READ surfaceContainer NOTIFY changed)
    Q_PROPERTY(QColor surfaceContainerHigh READ surfaceContainerHigh NOTIFY changed)
    Q_PROPERTY(QColor surfaceContainerHighest READ surfaceContainerHighest NOTIFY changed)
    Q_PROPERTY(QColor inverseSurface READ inverseSurface NOTIFY changed)
    Q_PROPERTY(QColor onInverseSurface READ onInverseSurface NOTIFY changed)
    Q_PROPERTY(QColor shadow READ shadow NOTIFY changed)
    Q_PROPERTY(QColor scrim READ scrim NOTIFY changed)
    Q_PROPERTY(QColor surfaceVariant READ surfaceVariant NOTIFY changed)
    Q_PROPERTY(QColor onSurfaceVariant READ onSurfaceVariant NOTIFY changed)
    Q_PROPERTY(QColor outline READ outline NOTIFY changed)
    Q_PROPERTY(QColor outlineVariant READ outlineVariant NOTIFY changed)
    // Roles with their fallbacks and the derived colours the pages share.
    Q_PROPERTY(QColor onSurfaceFaint READ onSurfaceFaint NOTIFY changed)
    Q_PROPERTY(QColor accentColorA READ outlineVariant NOTIFY changed)
    Q_PROPERTY(QColor accentColorB READ outline NOTIFY changed)
    Q_PROPERTY(QColor secondaryText READ onPrimary NOTIFY changed)
    Q_PROPERTY(QColor surfaceElevation3 READ surfaceElevation3 NOTIFY changed)
    // The page background: a vertical gradient through these three colours at stops 0, 0.32 and 1,
    // turned by 15 degrees (the other way in right-to-left).
    Q_PROPERTY(QColor pageGradientTop READ pageGradientTop NOTIFY changed)
    Q_PROPERTY(QColor pageGradientMiddle READ pageGradientMiddle NOTIFY changed)
    Q_PROPERTY(QColor pageGradientBottom READ pageGradientBottom NOTIFY changed)
    // Fixed colours that carry a meaning in both themes: approve (green 500) and decline (red 500).
    Q_PROPERTY(QColor approveGreen READ approveGreen CONSTANT)
    Q_PROPERTY(QColor declineRed READ declineRed CONSTANT)
    // The type scale.
    Q_PROPERTY(QFont displaySmall READ displaySmall NOTIFY changed)
    Q_PROPERTY(QFont headlineLarge READ headlineLarge NOTIFY changed)
    Q_PROPERTY(QFont headlineMedium READ headlineMedium NOTIFY changed)
    Q_PROPERTY(QFont headlineSmall READ headlineSmall NOTIFY changed)
    Q_PROPERTY(QFont boldHeadline READ boldHeadline NOTIFY changed)
    Q_PROPERTY(QFont titleLarge READ titleLarge NOTIFY changed)
    Q_PROPERTY(QFont titleMedium READ titleMedium NOTIFY changed)
    Q_PROPERTY(QFont bodyLarge READ bodyLarge NOTIFY changed)
    Q_PROPERTY(QFont bodyMedium READ bodyMedium NOTIFY changed)
    Q_PROPERTY(QFont bodySmall READ bodySmall NOTIFY changed)
    Q_PROPERTY(QFont labelLarge READ labelLarge NOTIFY changed)
public:
    // Without a notifier it shows the default light scheme.
    explicit Theme(ThemeNotifier *notifier, QObject *parent = nullptr);
    // QML's instance, over the global container's theme.
    static Theme *create(QQmlEngine *, QJSEngine *);

    // Also picks the alpha of the two lower gradient colours, which are a little stronger in a
    // dark theme.
    bool dark() const { return scheme().brightness == Brightness::dark; }
    // Empty when there is no notifier or its theme names no family; font() then leaves the family
    // alone.
    QString fontFamily() const;
    // This and the role getters below return a copy read at the time of the call, so a caller that
    // keeps the colour must ask again after changed. The top of the page gradient is this role at
    // alpha 0.1.
    QColor primary() const { return scheme().primary; }
    QColor onPrimary() const { return scheme().onPrimary; }
    QColor primaryContainer() const { return scheme().primaryContainer; }
    QColor onPrimaryContainer() const { return scheme().onPrimaryContainer; }
    QColor inversePrimary() const { return scheme().inversePrimary; }
    // Also mixed into the surface colour by surfaceElevation3(), so a new value here shifts raised
    // surfaces too.
    QColor surfaceTint() const { return scheme().surfaceTint; }
    // The bottom of the page gradient is this role at a very low alpha.
    QColor secondary() const { return scheme().secondary; }
    QColor onSecondary() const { return scheme().onSecondary; }
    QColor secondaryContainer() const { return scheme().secondaryContainer; }
    QColor onSecondaryContainer() const { return scheme().onSecondaryContainer; }
    QColor tertiary() const { return scheme().tertiary; }
    QColor onTertiary() const { return scheme().onTertiary; }
    QColor tertiaryContainer() const { return scheme().tertiaryContainer; }
    QColor onTertiaryContainer() const { return scheme().onTertiaryContainer; }
    QColor error() const { return scheme().error; }
    QColor onError() const { return scheme().onError; }
    QColor errorContainer() const { return scheme().errorContainer; }
    QColor onErrorContainer() const { return scheme().onErrorContainer; }
    QColor background() const { return scheme().background; }
    QColor onBackground() const { return scheme().onBackground; }
    // The base of surfaceElevation3() and of the middle gradient colour, so both follow it.
    QColor surface() const { return scheme().surface; }
    // onSurfaceFaint() is this role at half opacity.
    QColor onSurface() const { return scheme().onSurface; }
    QColor surfaceDim() const { return scheme().surfaceDim; }
    QColor surfaceBright() const { return scheme().surfaceBright; }
    QColor surfaceContainerLowest() const { return scheme().surfaceContainerLowest; }
    QColor surfaceContainerLow() const { return scheme().surfaceContainerLow; }
    QColor surfaceContainer() const { return scheme().surfaceContainer; }
    QColor surfaceContainerHigh() const { return scheme().surfaceContainerHigh; }
    QColor surfaceContainerHighest() const { return scheme().surfaceContainerHighest; }
    QColor inverseSurface() const { return scheme().inverseSurface; }
    QColor onInverseSurface() const { return scheme().onInverseSurface; }
    QColor shadow() const { return scheme().shadow; }
    QColor scrim() const { return scheme().scrim; }
    QColor surfaceVariant() const { return scheme().surfaceVariant; }
    QColor onSurfaceVariant() const { return scheme().onSurfaceVariant; }
    // QML reads this getter under two names, outline and accentColorB, so changing it affects
    // both.
    QColor outline() const { return scheme().outline; }
    // Likewise read as both outlineVariant and accentColorA.
    QColor outlineVariant() const { return scheme().outlineVariant; }

    // Replaces the alpha instead of multiplying it: a colour at 0.5 given 0.5 stays at 0.5 and
    // does not drop to 0.25. The argument itself is not changed. A QML binding that passes a role
    // property of this singleton still updates with the theme, because reading that property ties
    // it to changed.
    Q_INVOKABLE QColor withAlpha(const QColor &color, double alpha) const;
    QColor onSurfaceFaint() const;
    // An opaque mix of 89 % surface and 11 % tint per channel, not a translucent layer. With a
    // surface red of 1.0 and a tint red of 0.4 the result is 0.89 + 0.044 = 0.934.
    QColor surfaceElevation3() const;
    // The three gradient colours are nearly transparent, so what lies behind them decides most of
    // what is seen.
    QColor pageGradientTop() const;
    // Alpha 0.06 in a dark theme and 0.04 in a light one.
    QColor pageGradientMiddle() const;
    // Alpha 0.03 in a dark theme and 0.02 in a light one.
    QColor pageGradientBottom() const;
    // Static because neither this nor declineRed() reads the scheme, which is what lets their
    // properties be CONSTANT.
    static QColor approveGreen() { return QColor(76, 175, 80); }
    static QColor declineRed() { return QColor(244, 67, 54); }

    // Sizes in the type scale are pixels, not points, and run from 36 here down to 12 for
    // bodySmall. Each call builds a new font with the current family, so the fonts follow a change
    // of family without being stored.
    QFont displaySmall() const { return font(36, QFont::Normal); }
    QFont headlineLarge() const { return font(32, QFont::Normal); }
    QFont headlineMedium() const { return font(28, QFont::Normal); }
    QFont headlineSmall() const { return font(24, QFont::Normal); }
    // The same size as headlineSmall; only the weight differs.
    QFont boldHeadline() const { return font(24, QFont::Bold); }
    QFont titleLarge() const { return font(22, QFont::Normal); }
    // Shares its 16 pixels with bodyLarge and stands out by its medium weight alone.
    QFont titleMedium() const { return font(16, QFont::Medium); }
    QFont bodyLarge() const { return font(16, QFont::Normal); }
    QFont bodyMedium() const { return font(14, QFont::Normal); }
    QFont bodySmall() const { return font(12, QFont::Normal); }
    // Pairs with bodyMedium in the same way, at 14 pixels.
    QFont labelLarge() const { return font(14, QFont::Medium); }

Q_SIGNALS:
    // Forwarded from the notifier by the constructor. It carries no detail of what changed, so a
    // new font family also makes the colour bindings run again. Any new property that depends on
    // the theme needs it as its NOTIFY signal, or QML would keep showing the old value.
    void changed();

private:
    // Returns a reference, either to the notifier's current scheme or to a static default built on
    // first use. The getters take one field and let go of it; holding it across a theme change
    // would be wrong.
    const ColorScheme &scheme() const;
    // Sets the family only when one is named, since a default QFont already has the application's
    // own.
    QFont font(int pixelSize, QFont::Weight weight) const;

    // Not owned. It turns null when the notifier is destroyed, which scheme() and fontFamily()
    // treat just like a theme created without one.
    QPointer<ThemeNotifier> notifier_;
};
