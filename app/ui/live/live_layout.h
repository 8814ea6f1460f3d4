#pragma once

#include <QMarginsF>
#include <QObject>
#include <QUrl>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>
#include <optional>

// The geometry rules of the live view: the content insets of the normal layout and how the capture strip
// keeps its selection in view.
namespace live {

// Wider than this (strictly) the live view keeps side margins and rounds the preview's corners.
constexpr double wideAbove = 500;
// The strip's band, its items and the pitch between their starts.
constexpr double stripBandHeight = 116;
constexpr double stripItemWidth = 120;
constexpr double stripItemGap = 8;
constexpr double stripPitch = stripItemWidth + stripItemGap;

bool isWide(double width);

// The padding of the normal layout's list: the centred content column with a minimum side margin when
// wide, 8 on top and room for the strip below. The left inset falls on a whole physical pixel; the right
// one takes the difference, so the total stays.
QMarginsF liveContentInsets(double width, double devicePixelRatio, double stripReserved);

// The empty space on each side that centres the strip's items when they do not fill its width.
double stripCentringOffset(int itemCount, double width, double startPadding, double endPadding);

// What the strip remembers between builds (absent before its first build).
struct StripMemory {
    std::optional<int> itemCount;
    std::optional<int> selectedIndex;
    std::optional<double> width;
};
// The item to bring into view after this build: the newest when the user followed the newest (or sat on
// the live item) and captures were added, else the selection when it or the width changed; none otherwise.
std::optional<int> stripScrollTarget(const StripMemory &last, int itemCount, int selectedIndex, double width);

enum class ScrollAction { none, jump, animate };
struct StripScroll {
    ScrollAction action = ScrollAction::none;
    double offset = 0;
    friend bool operator==(const StripScroll &, const StripScroll &) = default;
};
// The scroll that reveals the target with its neighbour in the direction of travel. Offsets run from the
// start of the list (0: the start padding is in view); paddings include the centring offset.
struct StripScrollInput {
    int target = 0;
    std::optional<int> previousSelected;
    int itemCount = 0;
    double startPadding = 0;
    double endPadding = 0;
    double viewportWidth = 0;
    double currentOffset = 0;
    double maxOffset = 0;
};
StripScroll stripScroll(const StripScrollInput &in);

} // namespace live

// QML's view of the rules (singleton `LiveLayout`).
class LiveLayout : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(double stripBandHeight READ stripBandHeight CONSTANT)
    Q_PROPERTY(double stripItemWidth READ stripItemWidth CONSTANT)
    Q_PROPERTY(double stripItemGap READ stripItemGap CONSTANT)
public:
    using QObject::QObject;
    double stripBandHeight() const { return live::stripBandHeight; }
    double stripItemWidth() const { return live::stripItemWidth; }
    double stripItemGap() const { return live::stripItemGap; }

    Q_INVOKABLE bool isWide(double width) const { return live::isWide(width); }
    // The URL of a file of the QML module ("live/X.qml"), or an empty URL while the module has none.
    Q_INVOKABLE QUrl moduleFile(const QString &source) const;
    // The strip's file URLs as the paths the thumbnails take.
    Q_INVOKABLE QString localPath(const QUrl &url) const { return url.toLocalFile(); }
    // {left, right, top, bottom}
    Q_INVOKABLE QVariantMap contentInsets(double width, double devicePixelRatio, double stripReserved) const;
    Q_INVOKABLE double stripCentringOffset(int itemCount, double width, double startPadding,
                                           double endPadding) const {
        return live::stripCentringOffset(itemCount, width, startPadding, endPadding);
    }
    // The last values are -1 (counts) or a negative width when absent. Gives the target, or -1.
    Q_INVOKABLE int stripScrollTarget(int lastItemCount, int lastSelectedIndex, double lastWidth,
                                      int itemCount, int selectedIndex, double width) const;
    // {action: "none" | "jump" | "animate", offset}; previousSelected -1 when absent.
    Q_INVOKABLE QVariantMap stripScroll(int target, int previousSelected, int itemCount, double startPadding,
                                        double endPadding, double viewportWidth, double currentOffset,
                                        double maxOffset) const;
};
