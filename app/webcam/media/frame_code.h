#pragma once

#include <QtGlobal>
#include <optional>

// A number drawn into the top-left corner of a frame's luma plane as dark and bright blocks, large enough to
// survive encoding and decoding, so a frame can be recognised at the far end of the preview path. Blocks
// are sized by the frame's width, so the code also survives the frame being scaled on the way.
namespace frame_code {

inline constexpr int blocksAcross = 40; // a block's side is 1/40 of the frame's width
inline constexpr int blocksPerRow = 16;
inline constexpr int maxBits = 32;
inline constexpr int minWidth = 320;

// Rows of pixels a code of that many bits covers in a frame of that width.
constexpr int heightFor(int width, int bits) {
    return (bits + blocksPerRow - 1) / blocksPerRow * width / blocksAcross;
}

// Draws the low `bits` bits of code (least significant first) into an 8-bit luma plane of a frame at least
// minWidth wide and heightFor(width, bits) high.
void draw(uchar *luma, int stride, int width, quint32 code, int bits);

// The code read back from a luma plane, or none when a block is neither clearly dark nor clearly bright
// (no code drawn there, or a frame the decoder has not recovered yet).
std::optional<quint32> read(const uchar *luma, int stride, int width, int bits);

} // namespace frame_code
