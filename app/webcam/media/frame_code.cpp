#include "webcam/media/frame_code.h"

#include <algorithm>
#include <cstring>

namespace frame_code {

namespace {

constexpr uchar dark = 16;
constexpr uchar bright = 235;

// Where the n-th block along either axis starts: computed from the width rather than added up, so a
// scaled frame puts its blocks where the scaled code is.
int edge(int n, int width) {
    return n * width / blocksAcross;
}

struct Block {
    int x0, y0, x1, y1;
};

Block blockOf(int bit, int width) {
    const int column = bit % blocksPerRow;
    const int row = bit / blocksPerRow;
    return {edge(column, width), edge(row, width), edge(column + 1, width), edge(row + 1, width)};
}

} // namespace

void draw(uchar *luma, int stride, int width, quint32 code, int bits) {
    if (width < minWidth)
        return;
    for (int bit = 0; bit < std::min(bits, maxBits); ++bit) {
        const Block b = blockOf(bit, width);
        const uchar value = (code >> bit) & 1 ? bright : dark;
        for (int y = b.y0; y < b.y1; ++y)
            std::memset(luma + qsizetype(y) * stride + b.x0, value, size_t(b.x1 - b.x0));
    }
}

std::optional<quint32> read(const uchar *luma, int stride, int width, int bits) {
    if (width < minWidth)
        return std::nullopt;
    quint32 code = 0;
    for (int bit = 0; bit < std::min(bits, maxBits); ++bit) {
        // The block's middle only: its edges blur into the neighbours.
        const Block b = blockOf(bit, width);
        const int marginX = (b.x1 - b.x0) / 4, marginY = (b.y1 - b.y0) / 4;
        int sum = 0, count = 0;
        for (int y = b.y0 + marginY; y < b.y1 - marginY; ++y)
            for (int x = b.x0 + marginX; x < b.x1 - marginX; ++x, ++count)
                sum += luma[qsizetype(y) * stride + x];
        const int mean = sum / std::max(count, 1);
        if (mean > 60 && mean < 190)
            return std::nullopt;
        if (mean >= 190)
            code |= quint32(1) << bit;
    }
    return code;
}

} // namespace frame_code
