#pragma once

#include "core/theme/hct.h"

// The colours of one hue and chroma at every tone.
struct TonalPalette {
    double hue = 0;
    double chroma = 0;

    QRgb tone(double t) const { return Hct{hue, chroma, t}.toArgb(); }
};
