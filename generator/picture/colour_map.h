// The level-to-colour map: perceptually uniform steps, lightness rising
// with level, from near black to pale yellow along magma's hues.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace vorl {

struct rgb {
    std::uint8_t r = 0, g = 0, b = 0;
    friend bool operator==(const rgb&, const rgb&) = default;
};

using colour_table = std::array<rgb, 256>;

colour_table make_colour_map();

// The map a --palette name stands for: "magma" is the map above, the
// default; viridis, inferno, plasma and cividis are matplotlib's published
// tables; "grey" runs evenly from black to white.  Empty for other names.
std::optional<colour_table> palette_table(std::string_view name);

// Oklab lightness of an sRGB colour, 0 (black) to 1 (white).
double lightness(rgb colour);

// Oklab difference between two colours.
double colour_distance(rgb a, rgb b);

// The entry nearest to `colour`: reads an image's levels back.
int nearest_entry(const colour_table& table, rgb colour);

} // namespace vorl
