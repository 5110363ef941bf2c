// The picture: header, one pane per channel with its axes, the colour bar.
#pragma once

#include <string>
#include <vector>

#include "canvas.h"
#include "colour_map.h"
#include "text.h"

namespace vorl {

constexpr double floor_db = -120.0;
constexpr double ceiling_db = 0.0;

// Where one channel's plot sits and what its edges stand for; the top row
// is max_hz, the left column start_s.
struct plot_area {
    int x = 0, y = 0, width = 0, height = 0;
    double start_s = 0, end_s = 0, min_hz = 0, max_hz = 0;
    double min_db = floor_db, max_db = ceiling_db;
};

// Fixed by the channel count alone, so the analysis knows its rows and
// columns before the first sample.
struct image_layout {
    int width = 0, height = 0;
    int plot_x = 0, plot_width = 0;
    int pane_height = 0;
    std::vector<int> pane_y;
    int bar_x = 0;
    bool pane_labels = false;
};

image_layout make_layout(int channels);

struct image_content {
    std::string title;                    // the file's name
    std::string facts;                    // the stream, in one line
    std::vector<std::string> pane_labels; // one per channel
    int sample_rate = 0;
    double duration_s = 0;
    // Mean power per [column][channel][row], row 0 lowest, as time_bins gives.
    const std::vector<float>* columns = nullptr;
};

struct rendered_image {
    canvas picture;
    std::vector<plot_area> areas;
};

rendered_image render_image(const image_layout& layout, const image_content& content,
                            text_renderer& text, const colour_table& colours);

// The colour-map entry for a mean power (1 = full scale).
int level_entry(float power);

} // namespace vorl
