#pragma once

#include <QRgb>

// A colour as hue and chroma of the CAM16 appearance model and tone (CIE L*). Tone alone fixes the
// luminance, so two colours whose tones differ enough contrast enough, whatever their hues.
struct Hct {
    double hue = 0;    // degrees, [0, 360)
    double chroma = 0; // 0 for greys
    double tone = 0;   // 0 (black) .. 100 (white)

    static Hct fromArgb(QRgb argb);

    // The opaque sRGB colour with this hue and tone whose chroma is closest to the wanted one: the wanted
    // chroma when sRGB has it at that hue and tone, else the most that sRGB has there.
    QRgb toArgb() const;
};
