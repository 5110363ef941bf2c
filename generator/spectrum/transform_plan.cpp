#include "spectrum/transform_plan.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <stdexcept>
#include <vector>

#include "spectrum/fft.h"
#include "spectrum/window.h"

namespace vorl {

namespace {

int power_of_two_at_least(double value)
{
    int size = 1;
    while (size < value && size < (1 << 30)) size *= 2;
    return size;
}

void compute_peak_table(transform_plan& plan);

// The tables follow from the window alone, and their few hundred sums over
// it cost as much as a short file's transforms: a batch's renders, which
// share a window, take them from the first.  Never destroyed, as no
// exit-time destructor may race a render still running.
void make_peak_table(transform_plan& plan)
{
    struct kept_table {
        std::vector<float> window;
        float ratio_floor;
        std::vector<float> offsets;
        std::vector<float> gains;
    };
    static std::mutex mutex;
    static auto& kept = *new std::vector<kept_table>;
    {
        std::lock_guard lock(mutex);
        for (const kept_table& table : kept)
            if (table.window == plan.window) {
                plan.peak_ratio_floor = table.ratio_floor;
                plan.peak_offsets = table.offsets;
                plan.peak_gains = table.gains;
                return;
            }
    }
    compute_peak_table(plan);
    std::lock_guard lock(mutex);
    constexpr std::size_t most_kept = 8;
    if (kept.size() < most_kept) kept.push_back({plan.window, plan.peak_ratio_floor, plan.peak_offsets, plan.peak_gains});
}

void compute_peak_table(transform_plan& plan)
{
    // The ratio and gain for tones 0 to half a bin from the strongest bin;
    // the ratio falls as the tone moves away from the bin.
    constexpr int steps = 128;
    std::vector<double> ratios(steps + 1);
    std::vector<double> gains(steps + 1);
    const double peak = window_power_at(plan.window, 0.0);
    for (int j = 0; j <= steps; ++j) {
        const double off = 0.5 * j / steps;
        const double at_bin = window_power_at(plan.window, off);
        ratios[static_cast<std::size_t>(j)] = window_power_at(plan.window, 1.0 + off) /
                                              std::max(window_power_at(plan.window, 1.0 - off), 1e-300);
        gains[static_cast<std::size_t>(j)] = peak / std::max(at_bin, 1e-300);
    }
    constexpr int entries = 1024;
    plan.peak_ratio_floor = static_cast<float>(ratios[steps]);
    plan.peak_offsets.resize(entries);
    plan.peak_gains.resize(entries);
    int j = steps;
    for (int i = 0; i < entries; ++i) {
        const double q = ratios[steps] + (1.0 - ratios[steps]) * i / (entries - 1);
        // Walk towards the bin while the next step's ratio is still below q.
        while (j > 0 && ratios[static_cast<std::size_t>(j - 1)] <= q) --j;
        const std::size_t hi = static_cast<std::size_t>(j);
        const std::size_t lo = j > 0 ? hi - 1 : hi;
        const double span = ratios[lo] - ratios[hi];
        const double t = span > 0 ? std::clamp((q - ratios[hi]) / span, 0.0, 1.0) : 0.0;
        const double step_off = 0.5 / steps;
        plan.peak_offsets[static_cast<std::size_t>(i)] = static_cast<float>(step_off * (static_cast<double>(hi) - t));
        plan.peak_gains[static_cast<std::size_t>(i)] = static_cast<float>(gains[hi] + t * (gains[lo] - gains[hi]));
    }
}

} // namespace

int transform_size(int sample_rate, int rows, const frequency_axis& shown, int chosen)
{
    if (chosen > 0) return chosen;
    frequency_axis axis = shown;
    if (axis.max_hz <= 0) axis = {frequency_scale::linear, 0.0, sample_rate / 2.0};
    const double range = std::max(axis.max_hz - axis.min_hz, 1e-3);
    // Bins as wide as the rows: finer would only lengthen the window and
    // smear short events over more columns.  Log and mel rows are narrow at
    // the bottom and wide at the top; they are matched where speech and
    // music carry their detail.
    double row_hz = range / std::max(rows, 1);
    if (axis.scale != frequency_scale::linear) {
        const double at = std::clamp(1000.0, axis.min_hz, axis.max_hz);
        const double u = std::clamp(axis.fraction_of(at), 0.0, 1.0);
        const double step = 1.0 / std::max(rows, 1);
        const double low = std::max(0.0, std::min(u, 1.0 - step));
        row_hz = axis.frequency_at(low + step) - axis.frequency_at(low);
    }
    const double for_rows = sample_rate / std::max(row_hz, 1e-3);
    // A tone's main lobe must fit within 2 % of the range, or its leakage
    // would reach rows that should read silence.
    const double for_leakage = kaiser_reach_bins * sample_rate / (0.02 * range);
    return std::clamp(power_of_two_at_least(std::max(for_rows, for_leakage)), 256, 65536);
}

transform_plan make_transform_plan(int sample_rate, int channels, int rows,
                                 std::int64_t expected_samples, int columns, const plan_choices& choices)
{
    if (sample_rate <= 0 || channels <= 0 || rows <= 0 || columns <= 0)
        throw std::invalid_argument("the transforms need a rate, channels, rows and columns");
    transform_plan plan;
    plan.sample_rate = sample_rate;
    plan.channels = channels;
    plan.pane_channels = choices.panes;
    plan.columns = choices.columns;
    if (plan.pane_channels.empty())
        for (int c = 0; c < channels; ++c) plan.pane_channels.push_back({c});
    for (const auto& sources : plan.pane_channels)
        for (int c : sources)
            if (c < 0 || c >= channels || sources.empty())
                throw std::invalid_argument("a pane of channels the stream does not have");
    plan.panes = static_cast<int>(plan.pane_channels.size());
    plan.rows = rows;
    plan.fft_size = transform_size(sample_rate, rows, choices.axis, choices.fft_size);
    // Two bins per column leave room for a length estimate that is somewhat
    // off in either direction.
    plan.bin_count = 2 * columns;
    if (expected_samples <= 0) expected_samples = std::int64_t{300} * sample_rate;
    plan.layout_samples = expected_samples;
    plan.samples_per_bin = std::max<std::int64_t>(1, (expected_samples + plan.bin_count - 1) / plan.bin_count);
    // Frames a quarter transform apart keep every sample well inside some
    // window; closer still for short files, so that no bin goes without one.
    plan.hop = static_cast<int>(std::clamp<std::int64_t>(plan.samples_per_bin, 1, plan.fft_size / 4));

    const int half = plan.fft_size / 2;
    const double nyquist = sample_rate / 2.0;
    frequency_axis axis = choices.axis;
    if (axis.max_hz <= 0) axis = {frequency_scale::linear, 0.0, nyquist};
    // Transform bins k with edge(r) <= k < edge(r + 1) feed row r; the edges
    // are where the scale puts the rows' borders, in bins.
    const double bins_per_hz = plan.fft_size / static_cast<double>(sample_rate);
    const auto edge = [&](int r) { return axis.frequency_at(static_cast<double>(r) / rows) * bins_per_hz; };
    const auto first_bin_from = [&](double at) {
        return static_cast<int>(std::clamp(std::ceil(at - 1e-7), 0.0, static_cast<double>(half + 1)));
    };
    plan.row_first.resize(static_cast<std::size_t>(rows));
    plan.row_end.resize(static_cast<std::size_t>(rows));
    {
        constexpr int per_bin = transform_plan::slots_per_bin;
        const int slots = per_bin * (half + 1) + 1;
        plan.row_at_slot.assign(static_cast<std::size_t>(slots), -1);
        for (int s = 0, r = 0; s < slots; ++s) {
            const double at = static_cast<double>(s - per_bin / 2) / per_bin;
            while (r < rows && edge(r + 1) <= at) ++r;
            if (r < rows && edge(0) <= at) plan.row_at_slot[static_cast<std::size_t>(s)] = r;
        }
    }
    for (int r = 0; r < rows; ++r) {
        const int first = first_bin_from(edge(r));
        int end = first_bin_from(edge(r + 1));
        if (r == rows - 1 && axis.max_hz >= nyquist) end = half + 1; // the Nyquist bin belongs to the top row
        if (end <= first) {
            // Narrower than a bin: between the two bins around the row's
            // centre, by how near it lies to each.
            const double centre = std::clamp(axis.frequency_at((r + 0.5) / rows) * bins_per_hz, 0.0,
                                             static_cast<double>(half));
            const int below = std::min(half - 1, static_cast<int>(std::floor(centre)));
            plan.row_first[static_cast<std::size_t>(r)] = below;
            plan.row_end[static_cast<std::size_t>(r)] = below + 1;
            plan.blended_rows.push_back(r);
            plan.blend_weights.push_back(static_cast<float>(centre - below));
        } else {
            plan.row_first[static_cast<std::size_t>(r)] = first;
            plan.row_end[static_cast<std::size_t>(r)] = end;
        }
    }
    plan.window = make_window(choices.window, plan.fft_size);
    plan.power_scale = sine_power_scale(plan.window);
    make_peak_table(plan);
    const float strongest_gain = *std::max_element(plan.peak_gains.begin(), plan.peak_gains.end());
    plan.weakest_peak =
        static_cast<float>(std::pow(10.0, std::max(choices.floor_db, -400.0) / 10.0) / plan.power_scale / strongest_gain);
    keep_planner_ready(plan.fft_size);
    return plan;
}

} // namespace vorl
