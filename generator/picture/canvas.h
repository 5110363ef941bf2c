// An RGB picture in memory, with the few drawing operations the layout needs.
#pragma once

#include <cstdint>
#include <vector>

#include "picture/colour_map.h"

namespace vorl {

// Pixels are stored row by row from the top, three bytes each in the order r, g, b, with no
// padding. In a canvas 10 wide, pixel (2, 1) starts at byte (1 * 10 + 2) * 3 = 36. Drawing outside
// the picture is ignored; `row` has no such check and needs y from 0 to height - 1.
class canvas {
public:
    canvas(int width, int height, rgb background)
        : width_(width), height_(height), pixels_(static_cast<std::size_t>(width) * height * 3)
    {
        fill(0, 0, width, height, background);
    }

    int width() const noexcept { return width_; }
    int height() const noexcept { return height_; }
    const std::uint8_t* row(int y) const { return pixels_.data() + static_cast<std::size_t>(y) * width_ * 3; }

    void set(int x, int y, rgb colour)
    {
        if (x < 0 || y < 0 || x >= width_ || y >= height_) return;
        std::uint8_t* p = pixels_.data() + (static_cast<std::size_t>(y) * width_ + x) * 3;
        p[0] = colour.r;
        p[1] = colour.g;
        p[2] = colour.b;
    }

    // `coverage` 0..255, as a glyph's anti-aliased edge gives it.
    void blend(int x, int y, rgb colour, int coverage)
    {
        if (x < 0 || y < 0 || x >= width_ || y >= height_ || coverage <= 0) return;
        std::uint8_t* p = pixels_.data() + (static_cast<std::size_t>(y) * width_ + x) * 3;
        const auto mix = [coverage](std::uint8_t under, std::uint8_t over) {
            // Adding 127 rounds to the nearest level: white over black at coverage 128 gives
            // (32640 + 127) / 255 = 128. Full coverage gives exactly the new colour.
            return static_cast<std::uint8_t>((under * (255 - coverage) + over * coverage + 127) / 255);
        };
        p[0] = mix(p[0], colour.r);
        p[1] = mix(p[1], colour.g);
        p[2] = mix(p[2], colour.b);
    }

    void fill(int x, int y, int w, int h, rgb colour)
    {
        // Clipping is left to `set`, and a zero or negative size draws nothing.
        for (int j = y; j < y + h; ++j)
            for (int i = x; i < x + w; ++i) set(i, j, colour);
    }

private:
    int width_;
    int height_;
    std::vector<std::uint8_t> pixels_;
};

} // namespace vorl
