#include "picture/image.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <limits>
#include <memory>
#include <cmath>

#include "picture/frequency_ticks.h"
#include "picture/number_text.h"
#include "picture/time_axis.h"

namespace vorl {

namespace {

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
constexpr int analysis_size = 12;
// Half the height of a cut-off mark; its tip touches the pane's frame.
constexpr int mark_half = 4;

struct theme {
    rgb background, text, quiet_text, tick, frame;
};

constexpr theme dark_theme{{22, 22, 26}, {232, 232, 232}, {176, 176, 184}, {150, 150, 158}, {90, 90, 98}};
// For print and light pages: the plot keeps its colours, the words and
// frames around it turn dark.
constexpr theme light_theme{{250, 250, 248}, {20, 20, 24}, {72, 72, 80}, {96, 96, 104}, {150, 150, 158}};

// The powers at which the colour entry steps up, exactly as level_entry
// decides, so that a pixel costs a few comparisons instead of a logarithm.
std::array<float, 255> level_steps(double min_db, double max_db)
{
    std::array<float, 255> steps{};
    const float above = static_cast<float>(std::pow(10.0, max_db / 10.0)) * 2.0f;
    for (int k = 1; k <= 255; ++k) {
        const double db = (k - 0.5) / 255.0 * (max_db - min_db) + min_db;
        auto step = static_cast<float>(std::pow(10.0, db / 10.0));
        while (level_entry(step, min_db, max_db) < k) step = std::nextafter(step, above);
        while (level_entry(std::nextafter(step, 0.0f), min_db, max_db) >= k) step = std::nextafter(step, 0.0f);
        steps[static_cast<std::size_t>(k) - 1] = step;
    }
    return steps;
}

// The colour entry of a power in a few steps whatever the entry: powers
// are sorted by their bits, and buckets of the top bits (a sixteenth of a
// binade, narrower than the 0.47 dB between entries on the default range)
// hold at most one step each on ranges of 60 dB and more; the entry is the
// steps below the bucket plus whether the power reaches the step inside.
// Narrower ranges keep the search.
class level_lookup {
public:
    explicit level_lookup(const std::array<float, 255>& steps) : steps_(steps)
    {
        std::size_t below = 0;
        for (std::uint32_t bucket = 0; bucket < positive_buckets; ++bucket) {
            const float start = std::bit_cast<float>(bucket << shift);
            const float end = bucket + 1 < positive_buckets ? std::bit_cast<float>((bucket + 1) << shift)
                                                            : std::numeric_limits<float>::infinity();
            while (below < steps.size() && steps[below] < start) ++below;
            std::size_t inside = below;
            while (inside < steps.size() && steps[inside] < end) ++inside;
            if (inside - below > 1 || std::isnan(start)) {
                exact_ = false;
                return;
            }
            buckets_[bucket] = {static_cast<std::uint8_t>(below),
                                inside > below ? steps[below] : std::numeric_limits<float>::infinity()};
        }
    }

    std::size_t operator()(float power) const
    {
        const auto bits = std::bit_cast<std::uint32_t>(power);
        const std::uint32_t bucket = bits >> shift;
        if (exact_ && bucket < positive_buckets) {
            const entry& e = buckets_[bucket];
            return e.below + static_cast<std::size_t>(power >= e.step);
        }
        return static_cast<std::size_t>(std::upper_bound(steps_.begin(), steps_.end(), power) - steps_.begin());
    }

private:
    static constexpr int shift = 19; // 8 exponent bits and 4 of the fraction stay
    // Up to the largest finite bucket; infinity, NaN and negative powers
    // take the search.
    static constexpr std::uint32_t positive_buckets = 0x7F800000u >> shift;
    struct entry {
        std::uint8_t below = 0;
        float step = 0;
    };
    const std::array<float, 255>& steps_;
    bool exact_ = true;
    std::array<entry, positive_buckets> buckets_{};
};

void frame_rectangle(canvas& c, int x, int y, int w, int h, rgb colour)
{
    c.fill(x - 1, y - 1, w + 2, 1, colour);
    c.fill(x - 1, y + h, w + 2, 1, colour);
    c.fill(x - 1, y, 1, h, colour);
    c.fill(x + w, y, 1, h, colour);
}

} // namespace

image_layout make_layout(int channels, const picture_options& options)
{
    image_layout layout;
    // The plot's width is the same for every duration (1000 columns unless
    // told), so that memory never depends on the length.
    layout.plot_width = options.plot_width;
    // One tall pane for mono; shared height for more, but never so flat that
    // the frequency axis stops being readable.
    layout.pane_height = options.pane_height > 0 ? options.pane_height
                         : channels == 1        ? 512
                                                : std::max(96, 640 / channels);
    layout.legend = options.legend;
    if (!layout.legend) {
        for (int c = 0; c < channels; ++c) layout.pane_y.push_back(c * layout.pane_height);
        layout.width = layout.plot_width;
        layout.height = channels * layout.pane_height;
        return layout;
    }
    layout.plot_x = left_margin;
    layout.pane_labels = channels > 1;
    int y = header_height;
    for (int c = 0; c < channels; ++c) {
        if (layout.pane_labels) y += label_strip;
        layout.pane_y.push_back(y);
        y += layout.pane_height + pane_gap;
    }
    layout.height = y - pane_gap + bottom_margin;
    layout.bar_x = layout.plot_x + layout.plot_width + bar_gap;
    layout.width = layout.bar_x + bar_width + right_margin;
    return layout;
}

int row_of_frequency(const frequency_axis& axis, int top, int rows, double hz)
{
    return top + rows - 1 - static_cast<int>(std::lround(axis.fraction_of(hz) * (rows - 1)));
}

int level_entry(float power, double min_db, double max_db)
{
    const double db = 10.0 * std::log10(std::max(static_cast<double>(power), 1e-30));
    const double t = (db - min_db) / (max_db - min_db);
    return static_cast<int>(std::lround(std::clamp(t, 0.0, 1.0) * 255.0));
}

rendered_image render_image(const image_layout& layout, const image_content& content,
                            text_renderer& text, const colour_table& colours)
{
    const theme& look = content.light ? light_theme : dark_theme;
    rendered_image result{canvas(layout.width, layout.height, look.background), {}};
    canvas& picture = result.picture;
    const int channels = static_cast<int>(layout.pane_y.size());
    const int rows = layout.pane_height;
    const double nyquist = content.sample_rate / 2.0;
    const frequency_axis axis =
        content.axis.max_hz > 0 ? content.axis : frequency_axis{frequency_scale::linear, 0.0, nyquist};
    const double start = content.start_s;
    const double duration = content.duration_s;
    const double min_db = content.min_db, max_db = content.max_db;

    // Header.
    const int header_width = layout.width - 2 * 12;
    if (layout.legend) {
        text.draw(picture, 12, 24, text.fit(content.title, title_size, header_width), title_size, look.text);
        text.draw(picture, 12, 46, text.fit(content.facts, facts_size, header_width), facts_size, look.quiet_text);
        // Over the plot, clear of the frequency unit and the bar's unit above a
        // single pane.
        if (!content.analysis.empty())
            text.draw(picture, layout.plot_x, 64, text.fit(content.analysis, analysis_size, layout.plot_width),
                      analysis_size, look.text);
    }

    // Panes.
    const std::vector<float>& columns = *content.columns;
    const std::size_t column_stride = static_cast<std::size_t>(channels) * rows;
    const std::vector<frequency_tick> ticks = frequency_ticks(axis, rows, 26.0); // at least 26 px apart
    const int cap = text.cap_height(label_size);
    const std::array<float, 255> steps = level_steps(min_db, max_db);
    const auto lookup = std::make_unique<level_lookup>(steps);
    const level_lookup& entry_of = *lookup;
    for (int c = 0; c < channels; ++c) {
        const int top = layout.pane_y[static_cast<std::size_t>(c)];
        for (int x = 0; x < layout.plot_width; ++x) {
            const float* powers = columns.data() + static_cast<std::size_t>(x) * column_stride +
                                  static_cast<std::size_t>(c) * rows;
            for (int r = 0; r < rows; ++r) {
                picture.set(layout.plot_x + x, top + rows - 1 - r, colours[entry_of(powers[r])]);
            }
        }
        result.areas.push_back({layout.plot_x, top, layout.plot_width, rows, start, start + duration, axis.min_hz,
                                axis.max_hz, min_db, max_db, axis.scale, content.column_values});
        if (!layout.legend) continue;
        frame_rectangle(picture, layout.plot_x, top, layout.plot_width, rows, look.frame);
        if (layout.pane_labels && c < static_cast<int>(content.pane_labels.size()))
            text.draw(picture, layout.plot_x, top - 5, content.pane_labels[static_cast<std::size_t>(c)],
                      label_size, look.text);

        if (static_cast<std::size_t>(c) < content.cutoff_marks_hz.size())
            for (const double hz : content.cutoff_marks_hz[static_cast<std::size_t>(c)]) {
                if (hz < axis.min_hz || hz > axis.max_hz) continue;
                const int y = row_of_frequency(axis, top, rows, hz);
                // A triangle pointing at the row, just right of the frame.
                for (int i = 0; i <= mark_half; ++i)
                    picture.fill(layout.plot_x + layout.plot_width + 1 + i, y - i, 1, 2 * i + 1, cutoff_mark_colour);
            }
        for (const frequency_tick& tick : ticks) {
            const int y = top + rows - 1 - static_cast<int>(std::lround(axis.fraction_of(tick.hz) * (rows - 1)));
            picture.fill(layout.plot_x - 1 - tick_length, y, tick_length, 1, look.tick);
            text.draw(picture, layout.plot_x - tick_length - 4, y + cap / 2, tick.label, label_size,
                      look.quiet_text, align::right);
        }
    }
    if (!layout.legend) return result;
    const int first_top = layout.pane_y.front();
    text.draw(picture, layout.plot_x - tick_length - 4, first_top - (layout.pane_labels ? 5 : 10),
              frequency_unit(axis.scale), label_size, look.text, align::right);

    // Time axis under the last pane, in the file's own times.
    const int axis_y = layout.pane_y.back() + rows + 1;
    if (duration > 0) {
        const time_axis times = make_time_axis(start, duration, layout.plot_width);
        for (const time_tick& tick : times.ticks) {
            const int x =
                layout.plot_x + static_cast<int>(std::lround((tick.seconds - start) / duration * layout.plot_width));
            picture.fill(std::min(x, layout.plot_x + layout.plot_width), axis_y, 1, tick_length, look.tick);
            text.draw(picture, x, axis_y + tick_length + 4 + cap, tick.label, label_size, look.quiet_text,
                      align::centre);
        }
        text.draw(picture, layout.plot_x + layout.plot_width / 2, axis_y + tick_length + 4 + 2 * cap + 14,
                  times.title, label_size, look.text, align::centre);
    }

    // Colour bar beside all panes, the top at the ceiling.
    const int bar_top = first_top;
    const int bar_height = layout.pane_y.back() + rows - bar_top;
    for (int y = 0; y < bar_height; ++y) {
        const double t = 1.0 - static_cast<double>(y) / std::max(1, bar_height - 1);
        const rgb colour = colours[static_cast<std::size_t>(std::lround(t * 255.0))];
        picture.fill(layout.bar_x, bar_top + y, bar_width, 1, colour);
    }
    frame_rectangle(picture, layout.bar_x, bar_top, bar_width, bar_height, look.frame);
    const int bar_label_x = layout.bar_x + bar_width + tick_length + 4;
    // Six steps on a tall bar, three on a short one: 20 and 40 dB on the
    // default 120 dB.
    const double range = max_db - min_db;
    const double db_step = nice_step(range / 6.0) * (bar_height >= 240 ? 1 : 2);
    for (double db = std::floor(max_db / db_step + 1e-9) * db_step; db >= min_db - 1e-9; db -= db_step) {
        const int y = bar_top + static_cast<int>(std::lround((max_db - db) / range * (bar_height - 1)));
        picture.fill(layout.bar_x + bar_width + 1, y, tick_length, 1, look.tick);
        text.draw(picture, bar_label_x, y + cap / 2, trimmed_number(db, 0), label_size, look.quiet_text);
    }
    text.draw(picture, layout.bar_x, bar_top - (layout.pane_labels ? 5 : 10) - 8, "dBFS", label_size, look.text);
    return result;
}

} // namespace vorl
