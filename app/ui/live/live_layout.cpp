/*
 * Works out the live view's side insets and where its capture strip scrolls, as pure functions in
 * namespace live that keep no state between calls. The LiveLayout methods at the end translate for
 * QML: negative numbers become absent values, and results become maps or -1. For the strip,
 * stripScrollTarget first picks the item to reveal, then stripScroll turns that item into an
 * offset and a way of moving.
 */
#include "ui/live/live_layout.h"

#include "ui/common/layout_rules.h"
#include "ui/shell/navigator.h"

#include <QFile>
#include <QQmlFile>

#include <algorithm>
#include <cmath>

namespace live {

bool isWide(double width) {
    return width > wideAbove;
}

QMarginsF liveContentInsets(double width, double devicePixelRatio, double stripReserved) {
    const double minSide = isWide(width) ? 16 : 0;
    const QMarginsF insets =
        layout::contentInsets(layout::contentLayout(width), 0, 8, stripReserved + 16, minSide);
    // A ratio of zero or less counts as 1, which also keeps the division below defined. With a
    // ratio of 1.5, a left inset of 20.3 is 30.45 physical pixels, rounds to 30 and becomes 20;
    // the right inset grows by the 0.3 taken away.
    const double ratio = devicePixelRatio > 0 ? devicePixelRatio : 1;
    const double left = std::round(insets.left() * ratio) / ratio;
    return {left, insets.top(), insets.right() + (insets.left() - left), insets.bottom()};
}

double stripCentringOffset(int itemCount, double width, double startPadding, double endPadding) {
    const int n = std::max(itemCount, 0);
    // Gaps lie only between items: three items take 3 * 120 + 2 * 8 = 376. In a width of 500 with
    // paddings of 16 that leaves 92, so 46 on each side; overflowing content gives 0.
    const double content = n * stripItemWidth + std::max(n - 1, 0) * stripItemGap;
    return std::max((std::max(width - startPadding - endPadding, 0.0) - content) / 2, 0.0);
}

std::optional<int> stripScrollTarget(const StripMemory &last, int itemCount, int selectedIndex,
                                     double width) {
    // With 4 items and index 3 selected before, growth to 6 items gives target 5. On the first
    // build both remembered values are absent, so the selection itself is returned further down.
    const bool following = last.itemCount && *last.itemCount < itemCount &&
                           (selectedIndex == 0 || last.selectedIndex == *last.itemCount - 1);
    if (following)
        return itemCount - 1;
    if (last.selectedIndex != selectedIndex || last.width != width)
        return selectedIndex;
    return std::nullopt;
}

StripScroll stripScroll(const StripScrollInput &in) {
    const int n = in.itemCount;
    if (n <= 0 || in.target < 0 || in.target >= n)
        return {};
    const bool movingLeft = in.previousSelected && in.target < *in.previousSelected;
    const int neighbour = movingLeft ? in.target : std::min(in.target + 1, n - 1);
    // The smallest offset that still shows the neighbour's far edge and the end padding; start
    // below is the largest one that keeps the near item in view. Going right to target 5 of 10
    // with paddings of 16 and a viewport of 400, end is 6 * 128 + 152 - 400 = 520 and start is
    // 640.
    const double end =
        neighbour * stripPitch + in.startPadding + stripItemWidth + in.endPadding - in.viewportWidth;
    const double start = (movingLeft ? std::max(in.target - 1, 0) : in.target) * stripPitch;
    if (in.currentOffset >= end && in.currentOffset <= start)
        return {};
    // Takes the bound first reached in the direction of travel, 520 in that example when coming
    // from 0. If the viewport is too narrow for both items, end exceeds start and this choice
    // favours the target over its neighbour. The upper limit is kept at 0 or more because
    // std::clamp needs ordered bounds.
    const double desired = std::clamp(movingLeft ? std::max(start, end) : std::min(start, end), 0.0,
                                      std::max(in.maxOffset, 0.0));
    const double distance = std::abs(desired - in.currentOffset);
    if (distance < 0.5)
        return {};
    return {distance > 2 * in.viewportWidth ? ScrollAction::jump : ScrollAction::animate, desired};
}

} // namespace live

QUrl LiveLayout::moduleFile(const QString &source) const {
    const QUrl url = Navigator::resolveSource(source);
    // QFile needs the ":/" form for resources, so the URL is converted for the check, but the URL
    // itself is returned.
    return QFile::exists(QQmlFile::urlToLocalFileOrQrc(url)) ? url : QUrl();
}

QVariantMap LiveLayout::contentInsets(double width, double devicePixelRatio, double stripReserved) const {
    const QMarginsF m = live::liveContentInsets(width, devicePixelRatio, stripReserved);
    return {{QStringLiteral("left"), m.left()},
            {QStringLiteral("right"), m.right()},
            {QStringLiteral("top"), m.top()},
            {QStringLiteral("bottom"), m.bottom()}};
}

int LiveLayout::stripScrollTarget(int lastItemCount, int lastSelectedIndex, double lastWidth, int itemCount,
                                  int selectedIndex, double width) const {
    live::StripMemory last;
    if (lastItemCount >= 0)
        last.itemCount = lastItemCount;
    if (lastSelectedIndex >= 0)
        last.selectedIndex = lastSelectedIndex;
    if (lastWidth >= 0)
        last.width = lastWidth;
    return live::stripScrollTarget(last, itemCount, selectedIndex, width).value_or(-1);
}

QVariantMap LiveLayout::stripScroll(int target, int previousSelected, int itemCount, double startPadding,
                                    double endPadding, double viewportWidth, double currentOffset,
                                    double maxOffset) const {
    live::StripScrollInput in{target,     std::nullopt,  itemCount,     startPadding,
                              endPadding, viewportWidth, currentOffset, maxOffset};
    if (previousSelected >= 0)
        in.previousSelected = previousSelected;
    const live::StripScroll s = live::stripScroll(in);
    const char *action = s.action == live::ScrollAction::jump      ? "jump"
                         : s.action == live::ScrollAction::animate ? "animate"
                                                                   : "none";
    // With action "none" the offset is 0, not the current position, so the action has to be read
    // first.
    return {{QStringLiteral("action"), QString::fromLatin1(action)}, {QStringLiteral("offset"), s.offset}};
}
