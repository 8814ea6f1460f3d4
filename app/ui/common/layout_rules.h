#pragma once

#include <QMarginsF>
#include <QObject>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

// How pages size and centre their content.
namespace layout {

// Below this window width the home page uses its compact layout (app bar, drawer, bottom bar).
constexpr double compactBelow = 700;
constexpr double maxContentWidth = 500;
constexpr double maxPageContainerWidth = 540;

// The centred content column: its width and the absolute margins left and right of it.
struct ContentLayout {
    double width = 0;
    double left = 0;
    double right = 0;
    friend bool operator==(const ContentLayout &, const ContentLayout &) = default;
};

struct BottomBarMetrics {
    double height = 0;
    double bottomInset = 0;
    friend bool operator==(const BottomBarMetrics &, const BottomBarMetrics &) = default;
};

bool isCompact(double width);
// At most 500 wide and centred; a narrow width keeps only the padding as margins. An infinite or NaN width
// counts as 500 of usable width.
ContentLayout contentLayout(double width, const QMarginsF &padding = {});
// Side margins never below minSide, with extra on top.
QMarginsF contentInsets(const ContentLayout &layout, double extra, double top = 0, double bottom = 0,
                        double minSide = 0);
// titleLineHeight: the height of one line in the title size; keyboardInset: the part of the view covered by
// an on-screen keyboard; bottomPadding: the view's bottom safe-area padding.
BottomBarMetrics bottomBarMetrics(double titleLineHeight, double keyboardInset, double bottomPadding);

// The app icon's file for a display's pixel ratio: the 256-pixel file while 256 × ratio fits in 256, the
// 512-pixel one while it fits in 512, else the 1024-pixel one.
QString appIconPath(double devicePixelRatio);

// text with a word joiner at every line-break opportunity that does not follow a space, so that a
// wrapping Text breaks lines only at spaces ("10.231.9.2:41291" and "unpaired-devices" stay whole) and
// breaks a word only when it is longer than the line.
QString breakOnlyAtSpaces(const QString &text);

} // namespace layout

// QML's view of the layout rules (singleton `AppLayout`).
class AppLayout : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(double compactBelow READ compactBelow CONSTANT)
    Q_PROPERTY(double maxContentWidth READ maxContentWidth CONSTANT)
    Q_PROPERTY(double maxPageContainerWidth READ maxPageContainerWidth CONSTANT)
public:
    using QObject::QObject;
    double compactBelow() const { return layout::compactBelow; }
    double maxContentWidth() const { return layout::maxContentWidth; }
    double maxPageContainerWidth() const { return layout::maxPageContainerWidth; }

    Q_INVOKABLE bool isCompact(double width) const { return layout::isCompact(width); }
    // {width, left, right}
    Q_INVOKABLE QVariantMap contentLayout(double width, double paddingLeft = 0,
                                          double paddingRight = 0) const;
    // {left, right, top, bottom} of contentInsets over contentLayout(width)
    Q_INVOKABLE QVariantMap contentInsets(double width, double extra, double top = 0, double bottom = 0,
                                          double minSide = 0) const;
    // {height, bottomInset}
    Q_INVOKABLE QVariantMap bottomBarMetrics(double titleLineHeight, double keyboardInset = 0,
                                             double bottomPadding = 0) const;
    // A qrc URL of the app icon for the display's pixel ratio.
    Q_INVOKABLE QString appIconSource(double devicePixelRatio) const;
    Q_INVOKABLE QString breakOnlyAtSpaces(const QString &text) const {
        return layout::breakOnlyAtSpaces(text);
    }
    // The language's own name when its translations are loaded, else "".
    Q_INVOKABLE QString languageNameOf(int appLocale) const;
};
