/*
 * Builds and looks up 256-entry colour tables, and measures colours. Colours are converted from
 * gamma-encoded RGB to linear light and on to Oklab, where equal steps look roughly equal; the
 * magma map is interpolated there and converted back. `lightness` and `colour_distance` use the
 * same conversion, while `nearest_entry` compares plain RGB bytes.
 */
#include "picture/colour_map.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "picture/palette_tables.h"

namespace vorl {

namespace {

struct oklab {
    double l, a, b;
};

// The sRGB transfer curve, with a straight piece near black; `to_gamma` is its inverse. Both work
// on values from 0 to 1.
double to_linear(double v) { return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); }
double to_gamma(double v) { return v <= 0.0031308 ? 12.92 * v : 1.055 * std::pow(v, 1 / 2.4) - 0.055; }

oklab to_oklab(rgb colour)
{
    const double r = to_linear(colour.r / 255.0), g = to_linear(colour.g / 255.0), b = to_linear(colour.b / 255.0);
    const double l = std::cbrt(0.4122214708 * r + 0.5363325363 * g + 0.0514459929 * b);
    const double m = std::cbrt(0.2119034982 * r + 0.6806995451 * g + 0.1073969566 * b);
    const double s = std::cbrt(0.0883024619 * r + 0.2817188376 * g + 0.6299787005 * b);
    return {0.2104542553 * l + 0.7936177850 * m - 0.0040720468 * s,
            1.9779984951 * l - 2.4285922050 * m + 0.4505937099 * s,
            0.0259040371 * l + 0.7827717662 * m - 0.8086757660 * s};
}

// Undoes `to_oklab` step by step, the cubes reversing its cube roots. An interpolated colour may
// fall outside what RGB can show, so each channel is clamped to 0..1 before the gamma curve, and
// rounded so that the cast does not truncate.
rgb to_rgb(oklab c)
{
    const double l = std::pow(c.l + 0.3963377774 * c.a + 0.2158037573 * c.b, 3);
    const double m = std::pow(c.l - 0.1055613458 * c.a - 0.0638541728 * c.b, 3);
    const double s = std::pow(c.l - 0.0894841775 * c.a - 1.2914855480 * c.b, 3);
    const double linear[3] = {4.0767416621 * l - 3.3077115913 * m + 0.2309699292 * s,
                              -1.2684380046 * l + 2.6097574011 * m - 0.3413193965 * s,
                              -0.0041960863 * l - 0.7034186147 * m + 1.7076147010 * s};
    std::uint8_t out[3];
    for (int i = 0; i < 3; ++i)
        out[i] = static_cast<std::uint8_t>(std::lround(255.0 * std::clamp(to_gamma(std::clamp(linear[i], 0.0, 1.0)), 0.0, 1.0)));
    return {out[0], out[1], out[2]};
}

// Magma's colours at nine evenly spaced levels.  Their hues guide the map;
// lightness is then made to rise evenly, which is what lets the eye read
// levels from brightness alone.
constexpr rgb anchors[] = {{0, 0, 4},      {28, 16, 68},   {79, 18, 123},
                           {129, 37, 129}, {181, 54, 122}, {229, 80, 100},
                           {251, 135, 97}, {254, 194, 135}, {252, 253, 191}};

} // namespace

colour_table make_colour_map()
{
    constexpr int anchor_count = static_cast<int>(std::size(anchors));
    oklab points[anchor_count];
    for (int i = 0; i < anchor_count; ++i) points[i] = to_oklab(anchors[i]);
    // The end anchors alone set the range of lightness; the lightness of those between is not
    // used, only their a and b.
    const double dark = points[0].l;
    const double light = points[anchor_count - 1].l;

    colour_table table{};
    for (int i = 0; i < 256; ++i) {
        const double t = i / 255.0;
        const double position = t * (anchor_count - 1);
        // Entry 100 sits at 100 / 255 * 8 = 3.14, between anchors 3 and 4 with f = 0.14. The last
        // entry sits at exactly 8, and the limit keeps low at 7 with f = 1, so that low + 1 stays
        // inside the array.
        const int low = std::min(anchor_count - 2, static_cast<int>(position));
        const double f = position - low;
        const oklab& p = points[low];
        const oklab& q = points[low + 1];
        table[static_cast<std::size_t>(i)] =
            to_rgb({dark + (light - dark) * t, p.a + (q.a - p.a) * f, p.b + (q.b - p.b) * f});
    }
    return table;
}

// Names must match exactly, case included; any other gives an empty optional. Magma is computed
// anew on each call, where the next four are copied from ready tables.
std::optional<colour_table> palette_table(std::string_view name)
{
    if (name == "magma") return make_colour_map();
    if (name == "viridis") return viridis_table;
    if (name == "inferno") return inferno_table;
    if (name == "plasma") return plasma_table;
    if (name == "cividis") return cividis_table;
    if (name == "grey") {
        colour_table table{};
        for (int i = 0; i < 256; ++i) {
            const auto v = static_cast<std::uint8_t>(i);
            table[static_cast<std::size_t>(i)] = {v, v, v};
        }
        return table;
    }
    return std::nullopt;
}

double lightness(rgb colour) { return to_oklab(colour).l; }

// The straight-line distance in Oklab, so it follows visible difference more closely than a
// distance between RGB bytes would.
double colour_distance(rgb a, rgb b)
{
    const oklab p = to_oklab(a), q = to_oklab(b);
    return std::sqrt((p.l - q.l) * (p.l - q.l) + (p.a - q.a) * (p.a - q.a) + (p.b - q.b) * (p.b - q.b));
}

int nearest_entry(const colour_table& table, rgb colour)
{
    int best = 0;
    int best_distance = std::numeric_limits<int>::max();
    for (int i = 0; i < 256; ++i) {
        const rgb& e = table[static_cast<std::size_t>(i)];
        const int dr = e.r - colour.r, dg = e.g - colour.g, db = e.b - colour.b;
        // Squared distance ranks the entries as the true one would, without a root. At most it is
        // 3 * 255 * 255 = 195075, which fits an int.
        const int distance = dr * dr + dg * dg + db * db;
        // The strict comparison keeps the lowest index where several entries are equally near.
        if (distance < best_distance) {
            best_distance = distance;
            best = i;
        }
    }
    return best;
}

} // namespace vorl
