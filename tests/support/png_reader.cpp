/*
 * Reads a PNG into RGB pixels and text chunks, and turns its colours back into levels of the
 * palette it names. read_image::load checks the signature, has decode run libpng, then parses the
 * Plot area and Palette texts from what was decoded. The level functions and compare_pictures work
 * on that result, so they depend on the areas and palette load has filled in. A failure comes back
 * as an empty optional with the reason in the caller's string.
 */
#include "png_reader.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <unordered_map>

#include <png.h>

#include "picture/colour_map.h"

namespace {

// The tables are built once, on the first call. A palette name that is not among the six gets
// magma's table.
const vorl::colour_table& colours(const std::string& palette)
{
    static const std::map<std::string, vorl::colour_table> tables = [] {
        std::map<std::string, vorl::colour_table> all;
        for (const char* name : {"magma", "viridis", "inferno", "plasma", "cividis", "grey"})
            all[name] = *vorl::palette_table(name);
        return all;
    }();
    const auto found = tables.find(palette);
    return found != tables.end() ? found->second : tables.at("magma");
}

struct file_closer {
    void operator()(std::FILE* f) const { std::fclose(f); }
};

// libpng requires that an error handler does not return. The message is stored first, in the
// string decode registered, and the jump then lands at decode's setjmp.
void on_png_error(png_structp png, png_const_charp message)
{
    auto* problem = static_cast<std::string*>(png_get_error_ptr(png));
    *problem = message ? message : "libpng error";
    png_longjmp(png, 1);
}

void on_png_warning(png_structp, png_const_charp) {}

bool decode(std::FILE* file, read_image& image, std::string& problem)
{
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &problem, on_png_error, on_png_warning);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!info) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        problem = "libpng could not start";
        return false;
    }
    // Control comes back here with a nonzero value when libpng fails in any later call;
    // on_png_error has already filled in `problem`, so only the libpng structures are left to
    // free.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    png_init_io(png, file);
    // These transforms bring 16-bit samples down to 8, drop alpha and expand palette images to
    // RGB. Grey stays grey, with one byte per pixel, and is refused below.
    png_read_png(png, info, PNG_TRANSFORM_STRIP_16 | PNG_TRANSFORM_STRIP_ALPHA | PNG_TRANSFORM_EXPAND, nullptr);
    image.width = static_cast<int>(png_get_image_width(png, info));
    image.height = static_cast<int>(png_get_image_height(png, info));
    const bool colour = png_get_color_type(png, info) == PNG_COLOR_TYPE_RGB;
    png_bytepp rows = png_get_rows(png, info);
    image.rgb.resize(static_cast<std::size_t>(image.width) * image.height * 3);
    // The `colour` test matters: a grey row holds only `width` bytes, and copying three times that
    // would run past its end.
    for (int y = 0; colour && y < image.height; ++y)
        std::copy(rows[y], rows[y] + image.width * 3, image.rgb.begin() + static_cast<std::ptrdiff_t>(y) * image.width * 3);
    png_textp texts = nullptr;
    int count = 0;
    png_get_text(png, info, &texts, &count);
    // libpng keeps the length of an iTXt text in itxt_length and leaves text_length for the tEXt
    // and zTXt kinds, so the compression value decides which one to read.
    for (int i = 0; i < count; ++i)
        image.texts.push_back({texts[i].key, std::string(texts[i].text, texts[i].compression >= PNG_ITXT_COMPRESSION_NONE ? texts[i].itxt_length : texts[i].text_length),
                               texts[i].compression >= PNG_ITXT_COMPRESSION_NONE});
    png_destroy_read_struct(&png, &info, nullptr);
    if (!colour) problem = "not RGB pixels";
    if (image.width <= 0 || image.height <= 0) problem = "no pixels";
    return problem.empty();
}

} // namespace

std::optional<read_image> read_image::load(const std::string& path, std::string* problem)
{
    std::string why;
    std::string& said = problem ? *problem : why;
    // decode takes an empty string as success, so a message left over from an earlier load would
    // make a good picture fail.
    said.clear();
    std::unique_ptr<std::FILE, file_closer> file(std::fopen(path.c_str(), "rb"));
    if (!file) {
        said = "cannot open " + path;
        return std::nullopt;
    }
    unsigned char signature[8];
    if (std::fread(signature, 1, 8, file.get()) != 8 || png_sig_cmp(signature, 0, 8) != 0) {
        said = "no PNG signature";
        return std::nullopt;
    }
    // libpng has not been told that eight bytes were consumed, so it must meet the signature again
    // from the start.
    std::rewind(file.get());
    read_image image;
    if (!decode(file.get(), image, said)) return std::nullopt;
    // A Plot area text that does not parse is left out of `areas` without failing the load; its
    // raw text stays in `texts`.
    for (const auto& value : image.values_of("Plot area"))
        if (auto area = parse_plot_area(value)) image.areas.push_back(*area);
    if (const auto palette = image.value_of("Palette")) image.palette = *palette;
    return image;
}

// `u` runs from 0 at min_hz to 1 at max_hz. Halfway between 20 and 2000 Hz, the log scale gives 20
// * 100^0.5 = 200 Hz and the linear one 1010 Hz. The log scale needs min_hz above zero.
double read_plot_area::hz_at(double u) const
{
    if (scale == "log") return min_hz * std::pow(max_hz / min_hz, u);
    if (scale == "mel") {
        // Interpolates in mel and converts back: halfway from 0 to 2100 Hz is 700 Hz, since 1 + hz
        // / 700 goes from 1 to 4 and its middle in logarithm is 2.
        const auto mel = [](double hz) { return 2595.0 * std::log10(1.0 + hz / 700.0); };
        const double m = mel(min_hz) + u * (mel(max_hz) - mel(min_hz));
        return 700.0 * (std::pow(10.0, m / 2595.0) - 1.0);
    }
    return min_hz + u * (max_hz - min_hz);
}

std::vector<std::string> read_image::values_of(const std::string& keyword) const
{
    std::vector<std::string> values;
    for (const auto& t : texts)
        if (t.keyword == keyword) values.push_back(t.value);
    return values;
}

std::optional<std::string> read_image::value_of(const std::string& keyword) const
{
    for (const auto& t : texts)
        if (t.keyword == keyword) return t.value;
    return std::nullopt;
}

// `x` and `y` count from the picture's top left corner, not the plot area's, and must lie inside
// the picture.
int read_image::level(int x, int y) const
{
    const std::uint8_t* p = rgb.data() + (static_cast<std::size_t>(y) * width + x) * 3;
    return vorl::nearest_entry(colours(palette), {p[0], p[1], p[2]});
}

// Level 0 is min_db and 255 is max_db: from -120 to 0 dB, level 51 gives -96 dB.
double read_image::level_db(const read_plot_area& area, int x, int y) const
{
    return area.min_db + (area.max_db - area.min_db) * level(x, y) / 255.0;
}

// `first` and `end` are columns within the area, `end` excluded, and the row returned counts from
// the area's top. On a tie the upper row wins, so a plot of equal levels gives row 0.
int read_image::brightest_row(const read_plot_area& area, int first, int end) const
{
    int best = 0;
    double best_sum = -1;
    for (int row = 0; row < area.height; ++row) {
        double sum = 0;
        for (int column = first; column < end; ++column) sum += level(area.x + column, area.y + row);
        if (sum > best_sum) {
            best_sum = sum;
            best = row;
        }
    }
    return best;
}

// Plot pixels are compared by level and the rest by exact colour. Pictures whose size or Plot area
// texts differ return before any pixel is read.
picture_difference compare_pictures(const read_image& one, const read_image& other)
{
    picture_difference result;
    if (one.width != other.width || one.height != other.height ||
        one.values_of("Plot area") != other.values_of("Plot area"))
        return result;
    result.same_layout = true;
    // Few colours occur, and looking one up in the map is slow under the
    // sanitizers: remember each colour's level.
    std::unordered_map<std::uint32_t, int> known;
    const auto level = [&](const read_image& image, int x, int y) {
        const std::uint8_t* p = image.rgb.data() + (static_cast<std::size_t>(y) * image.width + x) * 3;
        const std::uint32_t key = std::uint32_t{p[0]} << 16 | std::uint32_t{p[1]} << 8 | p[2];
        const auto found = known.find(key);
        if (found != known.end()) return found->second;
        return known[key] = image.level(x, y);
    };
    // Testing the areas of `one` is enough, as the other picture's texts are equal. A pixel in two
    // overlapping areas still counts once.
    const auto plotted = [&](int x, int y) {
        for (const auto& area : one.areas)
            if (x >= area.x && x < area.x + area.width && y >= area.y && y < area.y + area.height) return true;
        return false;
    };
    long long differences = 0;
    for (int y = 0; y < one.height; ++y)
        for (int x = 0; x < one.width; ++x) {
            if (plotted(x, y)) {
                const int difference = std::abs(level(one, x, y) - level(other, x, y));
                result.worst = std::max(result.worst, difference);
                // Levels 100 and 102 are not counted here; 100 and 103 are.
                if (difference > 2) ++result.beyond_2;
                differences += difference;
                ++result.plot_pixels;
            } else {
                const std::size_t at = (static_cast<std::size_t>(y) * one.width + x) * 3;
                if (!std::equal(one.rgb.begin() + at, one.rgb.begin() + at + 3, other.rgb.begin() + at))
                    ++result.other_pixels_changed;
            }
        }
    if (result.plot_pixels > 0)
        result.mean = static_cast<double>(differences) / static_cast<double>(result.plot_pixels);
    return result;
}

// Lenient, unlike parse_plot_area: a word without `=` is skipped. The first `=` splits, so `a=b=c`
// gives `a` the value `b=c`, and a repeated key keeps its last value.
std::map<std::string, std::string> chunk_fields(const std::string& text)
{
    std::map<std::string, std::string> result;
    std::istringstream words(text);
    std::string word;
    while (words >> word) {
        const auto equals = word.find('=');
        if (equals != std::string::npos) result[word.substr(0, equals)] = word.substr(equals + 1);
    }
    return result;
}

// Refuses the whole text on a word without `=`, a missing or malformed number, an unknown scale or
// columns value, or an extra key.
std::optional<read_plot_area> parse_plot_area(const std::string& text)
{
    std::map<std::string, std::string> fields;
    std::istringstream words(text);
    std::string word;
    while (words >> word) {
        const auto equals = word.find('=');
        if (equals == std::string::npos) return std::nullopt;
        fields[word.substr(0, equals)] = word.substr(equals + 1);
    }
    read_plot_area a;
    const auto number = [&](const char* key, double& out) {
        const auto it = fields.find(key);
        if (it == fields.end()) return false;
        char* end = nullptr;
        out = std::strtod(it->second.c_str(), &end);
        // The number must fill the whole value: `12px` stops strtod at `p` and fails. The empty
        // value needs its own test, because strtod then stops at the terminating null too.
        return end && *end == '\0' && !it->second.empty();
    };
    double x, y, w, h;
    if (!number("x", x) || !number("y", y) || !number("width", w) || !number("height", h) ||
        !number("start_s", a.start_s) || !number("end_s", a.end_s) || !number("min_hz", a.min_hz) ||
        !number("max_hz", a.max_hz) || !number("min_db", a.min_db) || !number("max_db", a.max_db))
        return std::nullopt;
    const auto scale = fields.find("scale");
    if (scale != fields.end()) {
        if (scale->second != "linear" && scale->second != "log" && scale->second != "mel") return std::nullopt;
        a.scale = scale->second;
    }
    const auto columns = fields.find("columns");
    if (columns != fields.end()) {
        if (columns->second != "mean" && columns->second != "peak") return std::nullopt;
        a.columns = columns->second;
    }
    // Ten numbers are required, and scale and columns add one each when present. With scale alone
    // the count must be 11, so one unknown key makes 12 and is refused.
    if (fields.size() != 10u + (scale != fields.end()) + (columns != fields.end())) return std::nullopt;
    a.x = static_cast<int>(x);
    a.y = static_cast<int>(y);
    a.width = static_cast<int>(w);
    a.height = static_cast<int>(h);
    return a;
}
