// The picture: header, one pane per channel with its axes, the colour bar.
#pragma once

#include <string>
#include <vector>

#include "picture/canvas.h"
#include "picture/colour_map.h"
#include "spectrum/frequency_axis.h"
#include "options.h"
#include "picture/text/text_renderer.h"

namespace vorl {

constexpr double floor_db = -120.0;
constexpr double ceiling_db = 0.0;

// Where one channel's plot sits and what its edges stand for; the top row
// is max_hz, the left column start_s.
struct plot_area {
    int x = 0, y = 0, width = 0, height = 0;
    double start_s = 0, end_s = 0, min_hz = 0, max_hz = 0;
    double min_db = floor_db, max_db = ceiling_db;
    frequency_scale scale = frequency_scale::linear;
    column_mode columns = column_mode::mean;
};

// Fixed by the pane count and the options alone, so the analysis knows its
// rows and columns before the first sample.
struct image_layout {
    int width = 0, height = 0;
    int plot_x = 0, plot_width = 0;
    int pane_height = 0;
    std::vector<int> pane_y;
    int bar_x = 0;
    bool pane_labels = false;
    bool legend = true;       // false: the panes alone, stacked
};

// Uses plot_width, pane_height and legend of `options`.
image_layout make_layout(int panes, const picture_options& options = {});

struct image_content {
    std::string title;                    // the file's name
    std::string facts;                    // the stream, in one line
    std::vector<std::string> pane_labels; // one per pane
    int sample_rate = 0;
    double start_s = 0;                   // the time at the plot's left edge
    double duration_s = 0;
    frequency_axis axis;                  // max_hz 0: linear to half the rate
    double min_db = floor_db, max_db = ceiling_db;
    bool light = false;                   // dark text on a light background
    // Mean (or peak) power per [column][channel][row], row 0 lowest, as
    // time_bins gives.
    const std::vector<float>* columns = nullptr;
    column_mode column_values = column_mode::mean;
    // The analysis: a third header line, and per pane the cut-offs marked
    // beside its right edge.  Empty: neither is drawn.
    std::string analysis;
    std::vector<std::vector<double>> cutoff_marks_hz;
};

// The colour of the cut-off marks, distinct from every palette's ends and
// from the frames and text of both themes.
constexpr rgb cutoff_mark_colour{0, 200, 255};

// The row (from the picture's top) where a pane at `top` with `rows` rows
// draws `hz`.
int row_of_frequency(const frequency_axis& axis, int top, int rows, double hz);

struct rendered_image {
    canvas picture;
    std::vector<plot_area> areas;
};

rendered_image render_image(const image_layout& layout, const image_content& content,
                            text_renderer& text, const colour_table& colours);

// The colour-map entry for a mean power (1 = full scale) on a scale of
// [min_db, max_db].
int level_entry(float power, double min_db = floor_db, double max_db = ceiling_db);

} // namespace vorl
