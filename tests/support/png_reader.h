// Reads back what the generator wrote: pixels, text chunks, plot areas, and
// the level each pixel's colour stands for.  The one PNG reader of every
// suite.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

struct read_text {
    std::string keyword;
    std::string value;     // as stored: Latin-1 for tEXt, UTF-8 for iTXt
    bool international = false;
};

struct read_plot_area {
    int x = 0, y = 0, width = 0, height = 0;
    double start_s = 0, end_s = 0, min_hz = 0, max_hz = 0, min_db = 0, max_db = 0;
    std::string scale = "linear"; // linear, log or mel; older images say nothing: linear
    std::string columns = "mean"; // mean or peak; older images say nothing: mean

    // Linear: the frequency span of one row.
    double row_hz() const { return (max_hz - min_hz) / height; }
    // Frequency at fraction `u` of the height from the bottom edge: even
    // steps of f (linear), ln f (log) or 2595 log10(1 + f / 700) (mel).
    double hz_at(double u) const;
    // Frequency at the centre of the plot's row `row` (0 = top).
    double hz_of_row(int row) const { return hz_at(1.0 - (row + 0.5) / height); }
    // The frequencies at the row's bottom and top edges.
    double hz_below_row(int row) const { return hz_at(1.0 - (row + 1.0) / height); }
    double hz_above_row(int row) const { return hz_at(1.0 - static_cast<double>(row) / height); }
    // The plot's column whose span holds `seconds`.
    int column_of(double seconds) const
    {
        return static_cast<int>((seconds - start_s) / (end_s - start_s) * width);
    }
};

class read_image {
public:
    // Empty when the file is not a PNG that decodes completely into RGB
    // pixels; then `problem`, when given, says why.
    static std::optional<read_image> load(const std::string& path, std::string* problem = nullptr);

    int width = 0, height = 0;
    std::vector<std::uint8_t> rgb;
    std::vector<read_text> texts;
    std::vector<read_plot_area> areas;
    // The colour map the levels were drawn with: the "Palette" chunk's, or
    // the default map when the image names none.
    std::string palette = "magma";

    std::vector<std::string> values_of(const std::string& keyword) const;
    // The first value of `keyword`, or std::nullopt.
    std::optional<std::string> value_of(const std::string& keyword) const;
    // Colour-map entry 0..255 of the pixel, through the image's palette.
    int level(int x, int y) const;
    // Level in dB over the plot's scale.
    double level_db(const read_plot_area& area, int x, int y) const;
    // The plot row (0 = top) with the highest mean level over columns
    // [first, end) of the area.
    int brightest_row(const read_plot_area& area, int first, int end) const;
};

// How far apart two pictures of the same sound are: the largest and the mean
// difference in level over the plot areas' pixels, and how many pixels
// outside them differ at all.  `same_layout` is false (and nothing else is
// measured) when the sizes or the Plot area chunks differ.
struct picture_difference {
    bool same_layout = false;
    int worst = 0;
    long long beyond_2 = 0; // plot pixels more than 2 levels apart
    double mean = 0;
    long long plot_pixels = 0;
    long long other_pixels_changed = 0;
};
picture_difference compare_pictures(const read_image& one, const read_image& other);

// A text chunk's "name=value" words (the Analysis chunk's), by name; words
// without '=' are passed over.
std::map<std::string, std::string> chunk_fields(const std::string& text);

// Parses "x=… y=… …"; empty when a field is missing or malformed.
std::optional<read_plot_area> parse_plot_area(const std::string& text);
