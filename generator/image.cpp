/*
 * Lays out and paints the spectrogram picture. make_layout() turns a channel count into pixel
 * positions, and render_image() then paints the header, panes, axes and colour bar at those
 * positions. Powers reach their colours through level_entry()'s decibel scale, which
 * render_image() applies as a table of thresholds built once per picture. The power columns must
 * have been made for the same layout, since its width, pane count and pane height are what index
 * them.
 */
#include "image.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "labels.h"

namespace vorl {

namespace {

// Wide enough to show detail, narrow enough to view whole at 100%; the
// same for every duration so that memory never depends on the length.
constexpr int plot_width = 1000;
// The frequency labels must fit in the left margin, the decibel labels in the right one, and the
// time labels with their unit line in the bottom one.
constexpr int left_margin = 64;
constexpr int header_height = 72;
constexpr int label_strip = 18;
constexpr int pane_gap = 10;
constexpr int bottom_margin = 54;
constexpr int bar_gap = 18;
constexpr int bar_width = 16;
constexpr int right_margin = 56;
constexpr int tick_length = 5;

constexpr int title_size = 16;
constexpr int facts_size = 13;
constexpr int label_size = 12;

constexpr rgb background{22, 22, 26};
constexpr rgb text_colour{232, 232, 232};
constexpr rgb quiet_text{176, 176, 184};
constexpr rgb tick_colour{150, 150, 158};
constexpr rgb frame_colour{90, 90, 98};

// The smallest "nice" step (1, 2, 5 times a power of ten) at least `minimum`.
double nice_step(double minimum)
{
    // `minimum` must be above zero for the logarithm. For 0.03 the magnitude is 0.01 and the
    // factors give 0.01, 0.02, then 0.05, which is returned. The tolerance in the comparison keeps
    // a rounding error from pushing an exact fit to the next step.
    const double magnitude = std::pow(10.0, std::floor(std::log10(minimum)));
    for (double factor : {1.0, 2.0, 5.0, 10.0})
        if (factor * magnitude >= minimum * (1 - 1e-9)) return factor * magnitude;
    return 10 * magnitude;
}

double time_step(double duration, int width)
{
    // At least 96 pixels between labels: 240 s over 1000 pixels needs 23.04 s, so the step is 30
    // s.
    const double minimum = duration * 96.0 / width;
    if (minimum < 1.0) return nice_step(minimum);
    // Steps that land on whole seconds, minutes and hours.
    for (double step : {1.0, 2.0, 5.0, 10.0, 15.0, 30.0, 60.0, 120.0, 300.0, 600.0, 900.0, 1800.0,
                        3600.0, 7200.0, 3 * 3600.0, 6 * 3600.0, 12 * 3600.0, 24 * 3600.0})
        if (step >= minimum) return step;
    // Past a day the nice step is taken in days: a minimum of 100000 s is about 1.16 days and
    // gives 2 days.
    return nice_step(minimum / 86400.0) * 86400.0;
}

// The powers at which the colour entry steps up, exactly as level_entry
// decides, so that a pixel costs a few comparisons instead of a logarithm.
std::array<float, 255> level_steps()
{
    std::array<float, 255> steps{};
    for (int k = 1; k <= 255; ++k) {
        // level_entry() rounds to the nearest entry, so entry k begins half an entry lower: k = 1
        // begins at about -119.76 dB. The conversion to float may land on either side of that
        // edge, so the loops below move to the smallest float that level_entry() puts at k or
        // above.
        const double db = (k - 0.5) / 255.0 * (ceiling_db - floor_db) + floor_db;
        auto step = static_cast<float>(std::pow(10.0, db / 10.0));
        while (level_entry(step) < k) step = std::nextafter(step, 2.0f);
        while (level_entry(std::nextafter(step, 0.0f)) >= k) step = std::nextafter(step, 0.0f);
        steps[static_cast<std::size_t>(k) - 1] = step;
    }
    return steps;
}

void frame_rectangle(canvas& c, int x, int y, int w, int h, rgb colour)
{
    // Drawn one pixel outside the given area, so that no plotted pixel is covered; the horizontal
    // lines include the corners.
    c.fill(x - 1, y - 1, w + 2, 1, colour);
    c.fill(x - 1, y + h, w + 2, 1, colour);
    c.fill(x - 1, y, 1, h, colour);
    c.fill(x + w, y, 1, h, colour);
}

} // namespace

// Needs at least one channel. Two channels get panes of 320 rows at y = 90 and 438, and a picture
// 812 pixels high; from seven channels on, the 96-row minimum applies and the picture grows
// instead.
image_layout make_layout(int channels)
{
    image_layout layout;
    layout.plot_x = left_margin;
    layout.plot_width = plot_width;
    layout.pane_labels = channels > 1;
    // One tall pane for mono; shared height for more, but never so flat that
    // the frequency axis stops being readable.
    layout.pane_height = channels == 1 ? 512 : std::max(96, 640 / channels);
    int y = header_height;
    for (int c = 0; c < channels; ++c) {
        if (layout.pane_labels) y += label_strip;
        layout.pane_y.push_back(y);
        y += layout.pane_height + pane_gap;
    }
    // The loop leaves a gap after the last pane too; it is taken back here.
    layout.height = y - pane_gap + bottom_margin;
    layout.bar_x = layout.plot_x + plot_width + bar_gap;
    layout.width = layout.bar_x + bar_width + right_margin;
    return layout;
}

int level_entry(float power)
{
    // The lower bound keeps the logarithm finite for silence. A power of 0.001 is -30 dB, three
    // quarters up the scale, so entry 191; anything above full scale is clamped to 255.
    const double db = 10.0 * std::log10(std::max(static_cast<double>(power), 1e-30));
    const double t = (db - floor_db) / (ceiling_db - floor_db);
    return static_cast<int>(std::lround(std::clamp(t, 0.0, 1.0) * 255.0));
}

rendered_image render_image(const image_layout& layout, const image_content& content,
                            text_renderer& text, const colour_table& colours)
{
    rendered_image result{canvas(layout.width, layout.height, background), {}};
    canvas& picture = result.picture;
    const int channels = static_cast<int>(layout.pane_y.size());
    const int rows = layout.pane_height;
    const double nyquist = content.sample_rate / 2.0;
    const double duration = content.duration_s;

    // Header.
    const int header_width = layout.width - 2 * 12;
    text.draw(picture, 12, 24, text.fit(content.title, title_size, header_width), title_size, text_colour);
    text.draw(picture, 12, 46, text.fit(content.facts, facts_size, header_width), facts_size, quiet_text);

    // Panes.
    const std::vector<float>& columns = *content.columns;
    // The value for column x, channel c and row r is at x * channels * rows + c * rows + r, so
    // `columns` must hold plot_width * channels * rows floats; nothing checks this here.
    const std::size_t column_stride = static_cast<std::size_t>(channels) * rows;
    // At 44100 Hz with 512 rows this is about 1120 Hz, which nice_step() raises to 2000.
    const double min_hz_step = nyquist * 26.0 / rows; // at least 26 px between labels
    const double hz_step = nice_step(std::max(min_hz_step, 1.0));
    const int hz_decimals = decimals_for(hz_step / 1000.0);
    const int cap = text.cap_height(label_size);
    const std::array<float, 255> steps = level_steps();
    for (int c = 0; c < channels; ++c) {
        const int top = layout.pane_y[static_cast<std::size_t>(c)];
        for (int x = 0; x < layout.plot_width; ++x) {
            const float* powers = columns.data() + static_cast<std::size_t>(x) * column_stride +
                                  static_cast<std::size_t>(c) * rows;
            for (int r = 0; r < rows; ++r) {
                // The number of thresholds at or below the power is its entry: 0 for silence, 255
                // for full scale. This needs the steps in ascending order and a colour for each of
                // 256 entries.
                const auto entry = static_cast<std::size_t>(
                    std::upper_bound(steps.begin(), steps.end(), powers[r]) - steps.begin());
                // Row 0 is the lowest frequency, while y grows downwards.
                picture.set(layout.plot_x + x, top + rows - 1 - r, colours[entry]);
            }
        }
        frame_rectangle(picture, layout.plot_x, top, layout.plot_width, rows, frame_colour);
        if (layout.pane_labels && c < static_cast<int>(content.pane_labels.size()))
            text.draw(picture, layout.plot_x, top - 5, content.pane_labels[static_cast<std::size_t>(c)],
                      label_size, text_colour);

        // The tolerance keeps the label at the top frequency when repeated addition overshoots it
        // slightly.
        for (double hz = 0; hz <= nyquist * (1 + 1e-9); hz += hz_step) {
            // Scaled by rows - 1 so that 0 Hz falls on the bottom row and the top frequency on the
            // top row.
            const int y = top + rows - 1 - static_cast<int>(std::lround(hz / nyquist * (rows - 1)));
            picture.fill(layout.plot_x - 1 - tick_length, y, tick_length, 1, tick_colour);
            text.draw(picture, layout.plot_x - tick_length - 4, y + cap / 2,
                      trimmed_number(hz / 1000.0, hz_decimals), label_size, quiet_text, align::right);
        }
        result.areas.push_back({layout.plot_x, top, layout.plot_width, rows, 0.0, duration, 0.0, nyquist,
                                floor_db, ceiling_db});
    }
    const int first_top = layout.pane_y.front();
    text.draw(picture, layout.plot_x - tick_length - 4, first_top - (layout.pane_labels ? 5 : 10), "kHz",
              label_size, text_colour, align::right);

    // Time axis under the last pane.
    const int axis_y = layout.pane_y.back() + rows + 1;
    // Without a duration there is no time scale, and the positions below would divide by zero.
    if (duration > 0) {
        const double step = time_step(duration, layout.plot_width);
        // Clock notation once minutes matter; fractions of a second only on
        // short files, where the step is below a second anyway.
        const bool clock = duration >= 60.0 && step >= 1.0;
        for (double t = 0; t <= duration * (1 + 1e-9); t += step) {
            // Scaled by the full width, so the end of the audio falls on the frame line just right
            // of the last column.
            const int x = layout.plot_x + static_cast<int>(std::lround(t / duration * layout.plot_width));
            picture.fill(std::min(x, layout.plot_x + layout.plot_width), axis_y, 1, tick_length, tick_colour);
            text.draw(picture, x, axis_y + tick_length + 4 + cap, format_time(t, step, clock), label_size,
                      quiet_text, align::centre);
        }
        const char* unit = !clock ? "time (s)" : duration >= 3600.0 ? "time (h:mm:ss)" : "time (m:ss)";
        text.draw(picture, layout.plot_x + layout.plot_width / 2, axis_y + tick_length + 4 + 2 * cap + 14,
                  unit, label_size, text_colour, align::centre);
    }

    // Colour bar beside all panes, the top at the ceiling.
    const int bar_top = first_top;
    // Spans from the first pane's top to the last one's bottom, gaps included: 668 pixels for
    // stereo.
    const int bar_height = layout.pane_y.back() + rows - bar_top;
    for (int y = 0; y < bar_height; ++y) {
        // The top pixel gets entry 255 and the bottom one entry 0; max() avoids dividing by zero
        // on a bar one pixel high.
        const double t = 1.0 - static_cast<double>(y) / std::max(1, bar_height - 1);
        const rgb colour = colours[static_cast<std::size_t>(std::lround(t * 255.0))];
        picture.fill(layout.bar_x, bar_top + y, bar_width, 1, colour);
    }
    frame_rectangle(picture, layout.bar_x, bar_top, bar_width, bar_height, frame_colour);
    const int bar_label_x = layout.bar_x + bar_width + tick_length + 4;
    const double db_step = bar_height >= 240 ? 20.0 : 40.0;
    for (double db = ceiling_db; db >= floor_db - 1e-9; db -= db_step) {
        // The same bar_height - 1 scale as the colours above, so each label stands beside the
        // colour of its level.
        const int y = bar_top + static_cast<int>(std::lround((ceiling_db - db) / (ceiling_db - floor_db) * (bar_height - 1)));
        picture.fill(layout.bar_x + bar_width + 1, y, tick_length, 1, tick_colour);
        text.draw(picture, bar_label_x, y + cap / 2, trimmed_number(db, 0), label_size, quiet_text);
    }
    text.draw(picture, layout.bar_x, bar_top - (layout.pane_labels ? 5 : 10) - 8, "dBFS", label_size, text_colour);
    return result;
}

} // namespace vorl
