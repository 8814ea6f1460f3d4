/*
 * Holds the sizing rules shared by the screens as plain functions, with AppLayout handing their
 * results to QML as maps. Widths become a centred column with side margins, and the insets build
 * on that result. The text rule works on its own, inserting invisible characters that forbid
 * unwanted line breaks.
 */
#include "ui/common/layout_rules.h"

#include "i18n/app_locale_settings.h"

#include <QTextBoundaryFinder>
#include <algorithm>
#include <cmath>

namespace layout {

bool isCompact(double width) {
    return width < compactBelow;
}

ContentLayout contentLayout(double width, const QMarginsF &padding) {
    // An infinite or NaN width counts as maxContentWidth, which leaves nothing spare to share out.
    const double usable =
        std::isfinite(width) ? std::max(0.0, width - padding.left() - padding.right()) : maxContentWidth;
    const double column = std::min(usable, maxContentWidth);
    // Half the unused width goes to each side on top of its padding. If maxContentWidth were 600,
    // width 1000 with padding 20 and 0 would leave 980 usable and 190 spare, so left is 210 and
    // right 190.
    const double spare = std::max(0.0, (usable - column) / 2);
    return {column, padding.left() + spare, padding.right() + spare};
}

QMarginsF contentInsets(const ContentLayout &layout, double extra, double top, double bottom,
                        double minSide) {
    // The minimum applies before extra is added: left 10, minSide 16 and extra 8 give 24.
    return {std::max(layout.left, minSide) + extra, top, std::max(layout.right, minSide) + extra, bottom};
}

BottomBarMetrics bottomBarMetrics(double titleLineHeight, double keyboardInset, double bottomPadding) {
    const double height = std::max(48.0, titleLineHeight + 32);
    // A keyboard inset above the bottom padding leaves a gap of 8; otherwise the padding counts,
    // but at least 16.
    const double inset = keyboardInset > bottomPadding ? 8 : std::max(16.0, bottomPadding);
    return {height, inset};
}

QString appIconPath(double devicePixelRatio) {
    const double pixels = 256 * devicePixelRatio;
    // Takes the next size up, so ratio 1.25 needs 320 pixels and gets 512; above ratio 2 it stays
    // at 1024.
    const int size = pixels <= 256 ? 256 : pixels <= 512 ? 512 : 1024;
    return QStringLiteral("assets/img/app_icon-%1.png").arg(size);
}

QString breakOnlyAtSpaces(const QString &text) {
    const QChar wordJoiner(u'\u2060');
    QTextBoundaryFinder finder(QTextBoundaryFinder::Line, text);
    QString out;
    qsizetype from = 0;
    // The end of the text is a boundary too, and -1 means no more; both end the loop, so no joiner
    // is appended last.
    for (qsizetype at = finder.toNextBoundary(); at > 0 && at < text.size(); at = finder.toNextBoundary()) {
        // Breaks after a space and forced line breaks stay. Others, such as the one after the
        // hyphen in "well-known", get a word joiner that forbids them.
        if (text.at(at - 1).isSpace() ||
            finder.boundaryReasons().testFlag(QTextBoundaryFinder::MandatoryBreak))
            continue;
        if (out.isEmpty())
            out.reserve(text.size() + 16);
        out += QStringView(text).mid(from, at - from);
        out += wordJoiner;
        from = at;
    }
    // No joiner was needed, so the text goes back unchanged.
    if (from == 0)
        return text;
    out += QStringView(text).mid(from);
    return out;
}

} // namespace layout

QVariantMap AppLayout::contentLayout(double width, double paddingLeft, double paddingRight) const {
    const layout::ContentLayout l = layout::contentLayout(width, QMarginsF(paddingLeft, 0, paddingRight, 0));
    return {{QStringLiteral("width"), l.width},
            {QStringLiteral("left"), l.left},
            {QStringLiteral("right"), l.right}};
}

QVariantMap AppLayout::contentInsets(double width, double extra, double top, double bottom,
                                     double minSide) const {
    const QMarginsF m = layout::contentInsets(layout::contentLayout(width), extra, top, bottom, minSide);
    return {{QStringLiteral("left"), m.left()},
            {QStringLiteral("right"), m.right()},
            {QStringLiteral("top"), m.top()},
            {QStringLiteral("bottom"), m.bottom()}};
}

QVariantMap AppLayout::bottomBarMetrics(double titleLineHeight, double keyboardInset,
                                        double bottomPadding) const {
    const layout::BottomBarMetrics m =
        layout::bottomBarMetrics(titleLineHeight, keyboardInset, bottomPadding);
    return {{QStringLiteral("height"), m.height}, {QStringLiteral("bottomInset"), m.bottomInset}};
}

QString AppLayout::languageNameOf(int appLocale) const {
    // Checked before the cast, since QML can pass any integer; outside the list the name is empty.
    if (appLocale < 0 || appLocale >= int(allAppLocales().size()))
        return QString();
    return AppLocaleSettings::instance().languageName(AppLocale(appLocale));
}

QString AppLayout::appIconSource(double devicePixelRatio) const {
    return QStringLiteral("qrc:/") + layout::appIconPath(devicePixelRatio);
}
