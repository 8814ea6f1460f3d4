#pragma once

#include "core/window/window_manager.h"

#include <QPointF>
#include <QSizeF>
#include <optional>

class PersistenceService;

// The stored geometry of the main window: either part may be missing.
struct StoredWindowGeometry {
    std::optional<QSizeF> size;
    std::optional<QPointF> position;
    bool operator==(const StoredWindowGeometry &) const = default;
};

// Reads, checks and writes the main window's stored size and position, and restores them at start.
class WindowGeometryService {
public:
    static constexpr QSizeF minimumSize{400, 500};
    static constexpr QSizeF defaultSize{820, 680};

    explicit WindowGeometryService(PersistenceService &persistence) : persistence_(persistence) {}

    // "window_dimensions" when it is an object of four numbers, else the legacy keys, part by part.
    StoredWindowGeometry readWindowGeometry() const;
    // A JSON object of real numbers: {"x": 100.0, "y": 80.0, "width": 820.0, "height": 680.0}.
    void storeWindowDimensions(QPointF position, QSizeF size);

    // Whether the corner lies on one of the displays (left and top edges included, right and bottom not).
    static bool isOnAnyDisplay(std::optional<QPointF> position, const QList<DisplayArea> &displays);
    // 820 × 680 capped by the primary display's available area, never below the minimum.
    static QSizeF defaultSizeFor(const QList<DisplayArea> &displays);

    // The start-up step: minimum size, then the stored geometry when its corner is on a display, else the
    // default size centred.
    void restoreWindowGeometry(WindowManager &window) const;

private:
    PersistenceService &persistence_;
};
