#pragma once

#include <array>

// CIE XYZ with Y = 100 for the reference white.
using Xyz = std::array<double, 3>;

// The viewing conditions of the colour appearance model, fixed by the white point, the adapting
// luminance, the background luminance and the surround, and everything that follows from them.
struct Cam16ViewingConditions {
    Xyz whitePoint{};
    double adaptingLuminance = 0;
    double backgroundLuminance = 0;
    double surroundFactor = 0;     // F
    double impactOfSurround = 0;   // c
    double chromaticInduction = 0; // Nc
    // Derived.
    std::array<double, 3> discount{}; // D_R, D_G, D_B
    double luminanceAdaptation = 0;   // F_L
    double backgroundRatio = 0;       // n
    double nbb = 0;                   // N_bb = N_cb
    double z = 0;
    double achromaticWhite = 0; // A_w

    static Cam16ViewingConditions make(const Xyz &whitePoint, double adaptingLuminance,
                                       double backgroundLuminance, double surroundFactor,
                                       double impactOfSurround, double chromaticInduction);
    // sRGB's D65 white, an average surround, a mid-grey background (L* 50) and an adapting luminance of
    // 200/π cd/m² times that background's relative luminance: a screen in an ordinary room.
    static const Cam16ViewingConditions &standard();
};

// A colour's appearance under the standard viewing conditions: hue angle in degrees [0, 360), chroma and
// lightness J.
struct Cam16 {
    double hue = 0;
    double chroma = 0;
    double j = 0;

    static Cam16 fromXyz(const Xyz &xyz,
                         const Cam16ViewingConditions &vc = Cam16ViewingConditions::standard());
    // The XYZ that has this appearance; false when no real stimulus does (the model's cone responses
    // would saturate).
    static bool toXyz(double j, double chroma, double hue, Xyz &out,
                      const Cam16ViewingConditions &vc = Cam16ViewingConditions::standard());
};
