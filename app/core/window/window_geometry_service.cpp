/*
 * Loads, checks and saves the main window's position and size, and applies them at start. Reading
 * prefers the JSON text and falls back to separate legacy values. restoreWindowGeometry() then
 * tests the stored corner against the current displays, and that test decides both parts: a corner
 * outside them discards the stored size too.
 */
#include "core/window/window_geometry_service.h"

#include "core/persistence_service.h"

#include <algorithm>
#include <nlohmann/json.hpp>

namespace {

std::optional<StoredWindowGeometry> parseDimensions(const QString &text) {
    // With exceptions turned off, malformed text yields a discarded value, which is not an object
    // and fails the next check.
    const nlohmann::json json = nlohmann::json::parse(text.toStdString(), nullptr, false);
    if (!json.is_object())
        return std::nullopt;
    double values[4];
    const char *keys[] = {"x", "y", "width", "height"};
    for (int i = 0; i < 4; ++i) {
        const auto it = json.find(keys[i]);
        // Integers pass as well as reals. One missing or non-numeric key rejects the whole text,
        // so no half-filled geometry comes out.
        if (it == json.end() || !it->is_number())
            return std::nullopt;
        values[i] = it->get<double>();
    }
    return StoredWindowGeometry{QSizeF(values[2], values[3]), QPointF(values[0], values[1])};
}

std::optional<double> legacyValue(const PreferenceStore &store, const char *key) {
    try {
        return store.getDouble(QString::fromLatin1(key));
    } catch (const TypeError &) {
        // A value of the wrong type counts as missing and so spoils only its own pair.
        return std::nullopt;
    }
}

} // namespace

StoredWindowGeometry WindowGeometryService::readWindowGeometry() const {
    std::optional<QString> text;
    try {
        text = persistence_.readWindowDimensions();
    } catch (const TypeError &) {
        // Unreadable: the legacy keys take over.
    }
    if (text)
        if (auto parsed = parseDimensions(*text))
            return *parsed;

    const PreferenceStore &store = persistence_.preferences();
    StoredWindowGeometry geometry;
    const auto width = legacyValue(store, "window_width");
    const auto height = legacyValue(store, "window_height");
    // Width and height count only together, as do x and y below, but either pair can stand without
    // the other.
    if (width && height)
        geometry.size = QSizeF(*width, *height);
    const auto x = legacyValue(store, "window_pos_x");
    const auto y = legacyValue(store, "window_pos_y");
    if (x && y)
        geometry.position = QPointF(*x, *y);
    return geometry;
}

void WindowGeometryService::storeWindowDimensions(QPointF position, QSizeF size) {
    // The ordered type keeps the keys as inserted; the plain one would sort them.
    nlohmann::ordered_json json;
    json["x"] = position.x();
    json["y"] = position.y();
    json["width"] = size.width();
    json["height"] = size.height();
    persistence_.storeWindowDimensions(QString::fromStdString(json.dump()));
}

bool WindowGeometryService::isOnAnyDisplay(std::optional<QPointF> position,
                                           const QList<DisplayArea> &displays) {
    if (!position)
        return false;
    for (const DisplayArea &display : displays) {
        const QRectF &g = display.geometry;
        // Half-open ranges give a shared edge to one display: with two 1920 wide side by side from
        // 0, x = 1920 belongs to the second.
        if (position->x() >= g.left() && position->x() < g.left() + g.width() && position->y() >= g.top() &&
            position->y() < g.top() + g.height())
            return true;
    }
    return false;
}

QSizeF WindowGeometryService::defaultSizeFor(const QList<DisplayArea> &displays) {
    QSizeF area = defaultSize;
    const auto primary =
        std::find_if(displays.begin(), displays.end(), [](const DisplayArea &d) { return d.primary; });
    // The first display stands in when none is marked primary; with an empty list the area stays
    // at defaultSize.
    if (primary != displays.end() || !displays.isEmpty()) {
        const DisplayArea &display = primary != displays.end() ? *primary : displays.first();
        area = display.available.isEmpty() ? display.geometry.size() : display.available.size();
    }
    // The minimum is applied last and wins: an area of 700 × 450 gives 700 × 500.
    return QSizeF(std::max(minimumSize.width(), std::min(area.width(), defaultSize.width())),
                  std::max(minimumSize.height(), std::min(area.height(), defaultSize.height())));
}

void WindowGeometryService::restoreWindowGeometry(WindowManager &window) const {
    window.setMinimumSize(minimumSize);
    const QList<DisplayArea> displays = window.displays();
    const StoredWindowGeometry stored = readWindowGeometry();
    const bool onDisplay = isOnAnyDisplay(stored.position, displays);
    // The size is set before the placement, so that center() works with the final one. A stored
    // corner without a size is still used, with the default size.
    window.setBounds(std::nullopt, onDisplay && stored.size ? *stored.size : defaultSizeFor(displays));
    if (onDisplay)
        window.setBounds(stored.position, std::nullopt);
    else
        window.center();
}
