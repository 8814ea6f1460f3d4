#pragma once

#include <QtGlobal>

// A video poster's bounds, shared by the manifest reader and the JPEG walk (which must build on Qt Core
// alone for the fuzz targets).
inline constexpr qint64 maxPosterBytes = 2'097'152;
inline constexpr qint64 maxPosterSide = 640;
