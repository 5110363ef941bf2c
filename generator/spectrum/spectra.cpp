#include "spectrum/spectra.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <cmath>
#include <mutex>
#include <new>
#include <stdexcept>
#include <utility>
#include <vector>

#include <fftw3.h>

namespace vorl {

namespace {

// FFTW's planner shares state across the process; plans themselves may run
// concurrently, so only making and destroying them is serialised.
std::mutex& planner_mutex()
{
    static std::mutex mutex;
    return mutex;
}

// FFTW's planner ends the process when an allocation of its own fails
// ("assertion failed: p") and has no way to report it.  Just before
// planning, under the planner's lock, room for well more than a plan of
// `size` points takes is asked for and given back: where it cannot be had
// the shortage is a bad_alloc here, the run's result, rather than an abort
// inside FFTW.  Once whole, as the planner's largest buffers come, and in
// pieces the size of its small ones, which come from wherever this thread's
// allocations come from.
void make_room_for_planner(int size)
{
    constexpr std::size_t piece = 32 * 1024;
    const std::size_t room = (std::size_t{4} << 20) + std::size_t{64} * static_cast<std::size_t>(size);
    void* whole = std::malloc(room);
    if (!whole) throw std::bad_alloc();
    // Written to, so that an allocator that hands out address space lazily
    // still has to find it.
    static_cast<volatile char*>(whole)[room - 1] = 0;
    std::array<void*, 1024> pieces{};
    const std::size_t count = std::min(pieces.size(), room / piece + 1);
    bool had = true;
    for (std::size_t i = 0; i < count && had; ++i) {
        pieces[i] = std::malloc(piece);
        if (pieces[i]) static_cast<volatile char*>(pieces[i])[piece - 1] = 0;
        had = pieces[i] != nullptr;
    }
    for (void* p : pieces) std::free(p);
    std::free(whole);
    if (!had) throw std::bad_alloc();
}

// A thread's real transform of `size` points and its buffers, planned under
// the planner's lock once room for planning is there; std::bad_alloc when
// any of it cannot be had, with nothing left allocated.
void make_real_transform(int size, float*& input, void*& output, void*& plan)
{
    std::lock_guard lock(planner_mutex());
    input = fftwf_alloc_real(static_cast<std::size_t>(size));
    auto* complex_output = fftwf_alloc_complex(static_cast<std::size_t>(size / 2 + 1));
    output = complex_output;
    if (input && complex_output) {
        try {
            make_room_for_planner(size);
        } catch (const std::bad_alloc&) {
            fftwf_free(input);
            fftwf_free(complex_output);
            throw;
        }
        plan = fftwf_plan_dft_r2c_1d(size, input, complex_output, FFTW_ESTIMATE | FFTW_DESTROY_INPUT);
    }
    if (!plan) {
        fftwf_free(input);
        fftwf_free(complex_output);
        throw std::bad_alloc();
    }
}

void destroy_real_transform(float* input, void* output, void* plan)
{
    std::lock_guard lock(planner_mutex());
    fftwf_destroy_plan(static_cast<fftwf_plan>(plan));
    fftwf_free(input);
    fftwf_free(output);
}

// A frame windowed straight into a transform's input: `source` is the
// frame's first sample, of which only [from, to) lie in the buffer; what
// lies outside it is silence.
void window_frame(const float* source, const float* window, std::int64_t from, std::int64_t to, std::int64_t size,
                  float* input)
{
    std::fill(input, input + from, 0.0f);
    for (std::int64_t i = from; i < to; ++i) input[i] = source[i] * window[i];
    std::fill(input + to, input + size, 0.0f);
}

// The planner's first use sets up its tables (hundreds of small
// allocations), and a size's first plan its twiddle factors.  Both are done
// once, from the thread that makes the analysis plan, before any worker
// starts: a plan of each size is made there and kept, which leaves the
// workers' own plans a few small allocations that share its twiddles, and
// makes the largest part of planning a point where running short is caught.
void keep_planner_ready(int size)
{
    std::lock_guard lock(planner_mutex());
    // Never destroyed: the plans stay reachable for as long as the process
    // runs, and no exit-time destructor races a render still running.
    static auto& kept = *new std::vector<std::pair<int, fftwf_plan>>;
    for (const auto& [kept_size, plan] : kept)
        if (kept_size == size) return;
    kept.reserve(kept.size() + 1);
    make_room_for_planner(size);
    float* input = fftwf_alloc_real(static_cast<std::size_t>(size));
    fftwf_complex* output = fftwf_alloc_complex(static_cast<std::size_t>(size / 2 + 1));
    fftwf_plan plan = input && output
                          ? fftwf_plan_dft_r2c_1d(size, input, output, FFTW_ESTIMATE | FFTW_DESTROY_INPUT)
                          : nullptr;
    // Never run: its arrays are not needed past planning.
    fftwf_free(input);
    fftwf_free(output);
    if (!plan) throw std::bad_alloc();
    kept.emplace_back(size, plan);
}

double bessel_i0(double x)
{
    double sum = 1.0;
    double term = 1.0;
    const double quarter_square = x * x / 4.0;
    for (int k = 1; k < 500; ++k) {
        term *= quarter_square / (static_cast<double>(k) * static_cast<double>(k));
        sum += term;
        if (term < sum * 1e-17) break;
    }
    return sum;
}

int power_of_two_at_least(double value)
{
    int size = 1;
    while (size < value && size < (1 << 30)) size *= 2;
    return size;
}

// How far from its centre, in bins, the Kaiser window's spectrum stays above
// -100 dB of its peak (its main lobe, with a little to spare: the first null
// lies 4.9 bins out and every side lobe is lower).
constexpr double kaiser_reach_bins = 5.0;

// The power of the window's spectrum `bins` away from its centre.  The
// window is even about size / 2, so its spectrum there is a real sum of
// cosines, taken by Chebyshev's recurrence rather than a cosine a term.
double window_power_at(const std::vector<float>& window, double bins)
{
    const int size = static_cast<int>(window.size());
    const int half = size / 2;
    constexpr double pi = 3.14159265358979323846;
    const double step = 2.0 * pi * bins / size;
    const double twice_cos = 2.0 * std::cos(step);
    double sum = window[static_cast<std::size_t>(half)];
    double before = 1.0;           // cos(0)
    double now = std::cos(step);   // cos(step)
    for (int m = 1; m < half; ++m) {
        sum += now * (static_cast<double>(window[static_cast<std::size_t>(half + m)]) +
                      window[static_cast<std::size_t>(half - m)]);
        const double next = twice_cos * now - before;
        before = now;
        now = next;
    }
    sum += now * window[0]; // m = half
    return sum * sum;
}

void compute_peak_table(analysis_plan& plan);

// The tables follow from the window alone, and their few hundred sums over
// it cost as much as a short file's transforms: a batch's renders, which
// share a window, take them from the first.  Never destroyed, as no
// exit-time destructor may race a render still running.
void make_peak_table(analysis_plan& plan)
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

void compute_peak_table(analysis_plan& plan)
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

std::vector<float> kaiser_window(int size, double beta)
{
    // Periodic, peaking at size / 2: the sample a frame is centred on.
    std::vector<float> window(static_cast<std::size_t>(size));
    const double half = size / 2.0;
    const double norm = bessel_i0(beta);
    for (int n = 0; n < size; ++n) {
        const double x = (n - half) / half;
        window[static_cast<std::size_t>(n)] =
            static_cast<float>(bessel_i0(beta * std::sqrt(std::max(0.0, 1.0 - x * x))) / norm);
    }
    return window;
}

std::vector<float> make_window(window_kind kind, int size)
{
    if (kind == window_kind::kaiser) return kaiser_window(size, kaiser_beta);
    // Cosine sums, periodic, peaking at size / 2.
    const std::vector<double> terms = kind == window_kind::hann
                                          ? std::vector<double>{0.5, 0.5}
                                          : std::vector<double>{0.35875, 0.48829, 0.14128, 0.01168};
    std::vector<float> window(static_cast<std::size_t>(size));
    constexpr double pi = 3.14159265358979323846;
    for (int n = 0; n < size; ++n) {
        double value = 0;
        for (std::size_t k = 0; k < terms.size(); ++k)
            value += (k % 2 ? -1.0 : 1.0) * terms[k] * std::cos(2.0 * pi * static_cast<double>(k) * n / size);
        window[static_cast<std::size_t>(n)] = static_cast<float>(value);
    }
    return window;
}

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

analysis_plan make_analysis_plan(int sample_rate, int channels, int rows,
                                 std::int64_t expected_samples, int columns, const plan_choices& choices)
{
    if (sample_rate <= 0 || channels <= 0 || rows <= 0 || columns <= 0)
        throw std::invalid_argument("analysis needs a rate, channels, rows and columns");
    analysis_plan plan;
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
        constexpr int per_bin = analysis_plan::slots_per_bin;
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
    double sum = 0;
    for (float w : plan.window) sum += w;
    // A sine of amplitude 1 peaks at |X| = sum / 2.
    plan.power_scale = 4.0 / (sum * sum);
    make_peak_table(plan);
    const float strongest_gain = *std::max_element(plan.peak_gains.begin(), plan.peak_gains.end());
    plan.weakest_peak =
        static_cast<float>(std::pow(10.0, std::max(choices.floor_db, -400.0) / 10.0) / plan.power_scale / strongest_gain);
    keep_planner_ready(plan.fft_size);
    return plan;
}

std::int64_t bin_of(std::int64_t centre, std::int64_t layout, std::int64_t bins)
{
    // In two steps, so that neither product can overflow for any length a
    // stream can have.
    return centre / layout * bins + centre % layout * bins / layout;
}

time_bins::time_bins(int channels, int rows, int bin_count, std::int64_t layout_samples, column_mode mode)
    : channels_(channels), rows_(rows), bins_(bin_count), layout_(std::max<std::int64_t>(1, layout_samples)),
      peak_(mode == column_mode::peak), held_(bin_count),
      sums_(static_cast<std::size_t>(bin_count) * channels * rows, 0.0f),
      frames_(static_cast<std::size_t>(bin_count), 0)
{
}

time_bins time_bins::part(int channels, int rows, int bin_count, std::int64_t layout_samples,
                          std::int64_t first_centre, std::int64_t end_centre, column_mode mode)
{
    const std::int64_t layout = std::max<std::int64_t>(1, layout_samples);
    const std::int64_t first = bin_of(std::max<std::int64_t>(0, first_centre), layout, bin_count);
    const std::int64_t last =
        std::max<std::int64_t>(first, bin_of(std::max<std::int64_t>(1, end_centre) - 1, layout, bin_count));
    if (last >= bin_count) throw std::invalid_argument("a part of the time bins must lie within them");
    time_bins bins(channels, rows, static_cast<int>(last - first + 1), layout, mode);
    bins.bins_ = bin_count;
    bins.first_ = static_cast<int>(first);
    bins.is_part_ = true;
    return bins;
}

void time_bins::add_frame(std::int64_t centre, const float* powers)
{
    if (is_part_) {
        const std::int64_t bin = bin_of(std::max<std::int64_t>(0, centre), layout_, bins_);
        if (centre < 0 || bin < first_ || bin >= std::int64_t{first_} + held_)
            throw std::invalid_argument("a frame outside the part of the time bins");
    } else {
        while (centre >= layout_) widen();
    }
    const auto bin = static_cast<std::size_t>(bin_of(centre, layout_, bins_) - first_);
    const std::size_t stride = static_cast<std::size_t>(channels_) * rows_;
    float* sums = sums_.data() + bin * stride;
    if (peak_)
        for (std::size_t i = 0; i < stride; ++i) sums[i] = std::max(sums[i], powers[i]);
    else
        for (std::size_t i = 0; i < stride; ++i) sums[i] += powers[i];
    ++frames_[bin];
}

void time_bins::widen()
{
    // floor(floor(c * n / L) / 2) = floor(c * n / 2L): merging bins pairwise
    // gives the bins of twice the layout.
    const std::size_t stride = static_cast<std::size_t>(channels_) * rows_;
    const std::size_t count = static_cast<std::size_t>(bins_);
    for (std::size_t to = 0; 2 * to < count; ++to) {
        const std::size_t a = 2 * to;
        const std::size_t b = a + 1;
        for (std::size_t i = 0; i < stride; ++i) {
            const float other = b < count ? sums_[b * stride + i] : 0.0f;
            sums_[to * stride + i] = peak_ ? std::max(sums_[a * stride + i], other) : sums_[a * stride + i] + other;
        }
        frames_[to] = frames_[a] + (b < count ? frames_[b] : 0);
    }
    const std::size_t kept = (count + 1) / 2;
    std::fill(sums_.begin() + static_cast<std::ptrdiff_t>(kept * stride), sums_.end(), 0.0f);
    std::fill(frames_.begin() + static_cast<std::ptrdiff_t>(kept), frames_.end(), 0u);
    layout_ *= 2;
}

void time_bins::join(const time_bins& other)
{
    if (other.channels_ != channels_ || other.rows_ != rows_ || other.bins_ != bins_ || other.peak_ != peak_)
        throw std::invalid_argument("joined time bins must be laid out alike");
    if (other.layout_ > layout_) {
        if (is_part_) throw std::invalid_argument("a part of the time bins cannot widen");
        while (layout_ < other.layout_) widen();
    }
    // Layouts are the plan's times a power of two, so each of the other's
    // bins lies within one of these.
    if (layout_ % other.layout_ != 0) throw std::invalid_argument("joined time bins must be laid out alike");
    const std::int64_t ratio = layout_ / other.layout_;
    const std::size_t stride = static_cast<std::size_t>(channels_) * rows_;
    for (int i = 0; i < other.held_; ++i) {
        const auto from = static_cast<std::size_t>(i);
        if (!other.frames_[from]) continue;
        const std::int64_t target = (std::int64_t{other.first_} + i) / ratio - first_;
        if (target < 0 || target >= held_) throw std::invalid_argument("joined time bins outside these");
        const auto to = static_cast<std::size_t>(target);
        for (std::size_t k = 0; k < stride; ++k) {
            float& into = sums_[to * stride + k];
            const float value = other.sums_[from * stride + k];
            into = peak_ ? std::max(into, value) : into + value;
        }
        frames_[to] += other.frames_[from];
    }
}

std::vector<float> time_bins::columns(int column_count, std::int64_t total_samples) const
{
    // Each bin to the column holding its middle.
    std::vector<int> column_of_bin(static_cast<std::size_t>(bins_), -1);
    const double total = static_cast<double>(std::max<std::int64_t>(1, total_samples));
    const double span = static_cast<double>(layout_) / bins_;
    for (std::size_t b = 0; b < static_cast<std::size_t>(bins_); ++b) {
        if (!frames_[b]) continue;
        const double begin = static_cast<double>(b) * span;
        const double end = std::min(begin + span, total);
        const double middle = (begin + std::max(begin, end)) / 2.0;
        column_of_bin[b] = static_cast<int>(std::clamp(std::floor(middle * column_count / total), 0.0, column_count - 1.0));
    }
    return columns(column_count, column_of_bin);
}

std::vector<float> time_bins::columns(int column_count, const std::vector<int>& column_of_bin) const
{
    if (is_part_) throw std::invalid_argument("columns come from the whole set of time bins");
    if (column_of_bin.size() != static_cast<std::size_t>(bins_))
        throw std::invalid_argument("a column for every time bin");
    const std::size_t stride = static_cast<std::size_t>(channels_) * rows_;
    const auto count = static_cast<std::size_t>(column_count);
    // The bins of each column, in order (a counting sort), so that each
    // column is summed in one small buffer and written once: no buffer of
    // sums as large as the picture, whose first touch alone costs
    // milliseconds.
    std::vector<std::uint64_t> frames(count, 0);
    std::vector<std::size_t> first_of(count + 1, 0);
    const auto column_at = [&](std::size_t b) {
        return static_cast<std::size_t>(std::min(column_of_bin[b], column_count - 1));
    };
    for (std::size_t b = 0; b < static_cast<std::size_t>(bins_); ++b) {
        if (!frames_[b] || column_of_bin[b] < 0) continue;
        ++first_of[column_at(b) + 1];
        frames[column_at(b)] += frames_[b];
    }
    for (std::size_t c = 0; c < count; ++c) first_of[c + 1] += first_of[c];
    std::vector<std::size_t> order(first_of[count]);
    {
        std::vector<std::size_t> next(first_of.begin(), first_of.end() - 1);
        for (std::size_t b = 0; b < static_cast<std::size_t>(bins_); ++b)
            if (frames_[b] && column_of_bin[b] >= 0) order[next[column_at(b)]++] = b;
    }

    std::vector<float> means(count * stride, 0.0f);
    std::vector<double> sums(stride);
    for (std::size_t c = 0; c < count; ++c) {
        if (!frames[c]) continue;
        std::fill(sums.begin(), sums.end(), 0.0);
        for (std::size_t j = first_of[c]; j < first_of[c + 1]; ++j) {
            const float* values = sums_.data() + order[j] * stride;
            if (peak_)
                for (std::size_t i = 0; i < stride; ++i) sums[i] = std::max(sums[i], static_cast<double>(values[i]));
            else
                for (std::size_t i = 0; i < stride; ++i) sums[i] += values[i];
        }
        const double scale = peak_ ? 1.0 : 1.0 / static_cast<double>(frames[c]);
        float* into = means.data() + c * stride;
        for (std::size_t i = 0; i < stride; ++i) into[i] = static_cast<float>(sums[i] * scale);
    }

    // A column no frame fell into takes its nearest neighbour's values.
    std::vector<std::ptrdiff_t> source(count, -1);
    std::ptrdiff_t last = -1;
    for (std::size_t c = 0; c < count; ++c) {
        if (frames[c]) last = static_cast<std::ptrdiff_t>(c);
        source[c] = last;
    }
    std::ptrdiff_t next = -1;
    for (std::size_t c = count; c-- > 0;) {
        if (frames[c]) next = static_cast<std::ptrdiff_t>(c);
        const std::ptrdiff_t before = source[c];
        const auto here = static_cast<std::ptrdiff_t>(c);
        if (before < 0 || (next >= 0 && next - here < here - before)) source[c] = next;
    }
    for (std::size_t c = 0; c < count; ++c) {
        if (frames[c] || source[c] < 0) continue;
        const float* from = means.data() + static_cast<std::size_t>(source[c]) * stride;
        std::copy(from, from + stride, means.data() + c * stride);
    }
    return means;
}

spectrum_analyser::spectrum_analyser(const analysis_plan& plan)
    : plan_(plan), powers_(static_cast<std::size_t>(plan.panes) * plan.rows),
      channel_rows_(static_cast<std::size_t>(plan.rows)),
      bin_powers_(static_cast<std::size_t>(plan.fft_size / 2 + 2), 0.0f),
      rows_scratch_(static_cast<std::size_t>(plan.rows)),
      peak_flags_(static_cast<std::size_t>(plan.fft_size / 2 + 64), 0),
      peak_targets_(static_cast<std::size_t>(plan.fft_size / 2)),
      peak_levels_(static_cast<std::size_t>(plan.fft_size / 2))
{
    // The peaks' table twice over, the second half for peaks whose stronger
    // neighbour lies above them: its steps, in eighths of a bin from the
    // peak's bin to the tone, signed.
    const std::size_t entries = plan.peak_gains.size();
    entry_gains_.resize(2 * entries);
    entry_steps_.resize(2 * entries);
    constexpr int per_bin = analysis_plan::slots_per_bin;
    for (std::size_t i = 0; i < entries; ++i) {
        const auto step = static_cast<int>(plan.peak_offsets[i] * per_bin + 0.5f);
        entry_gains_[i] = entry_gains_[entries + i] = plan.peak_gains[i];
        entry_steps_[i] = static_cast<std::int8_t>(-step);
        entry_steps_[entries + i] = static_cast<std::int8_t>(step);
    }
    const int size = plan.fft_size;
    // Pass j reads each row's j-th bin, or the always-silent entry past the
    // last bin where the row has fewer.
    const int silent = size / 2 + 1;
    for (int r = 0; r < plan.rows; ++r)
        widest_row_ = std::max(widest_row_, plan.row_end[static_cast<std::size_t>(r)] - plan.row_first[static_cast<std::size_t>(r)]);
    row_bins_.resize(static_cast<std::size_t>(widest_row_) * plan.rows);
    for (int j = 0; j < widest_row_; ++j)
        for (int r = 0; r < plan.rows; ++r) {
            const int bin = plan.row_first[static_cast<std::size_t>(r)] + j;
            row_bins_[static_cast<std::size_t>(j) * plan.rows + r] =
                bin < plan.row_end[static_cast<std::size_t>(r)] ? bin : silent;
        }
    make_real_transform(size, input_, output_, transform_);
}

spectrum_analyser::~spectrum_analyser()
{
    destroy_real_transform(input_, output_, transform_);
}

void spectrum_analyser::frame_rows(const float* samples, float* rows)
{
    const int size = plan_.fft_size;
    const float* window = plan_.window.data();
    for (int i = 0; i < size; ++i) input_[i] = samples[i] * window[i];
    transform_rows(rows);
}

void spectrum_analyser::transform_rows(float* out)
{
    fftwf_execute(static_cast<fftwf_plan>(transform_));
    // Powers first, in one loop the compiler can vectorise; the rows then
    // only pick maxima.
    const auto* spectrum = reinterpret_cast<const float*>(output_);
    float* power = bin_powers_.data();
    const int bins = plan_.fft_size / 2 + 1;
    for (int k = 0; k < bins; ++k)
        power[k] = spectrum[2 * k] * spectrum[2 * k] + spectrum[2 * k + 1] * spectrum[2 * k + 1];
    // The strongest bin speaks for the row, so a tone reads at its true
    // level however many bins share a pixel.  Taken as `widest_row_` passes
    // over all rows rather than row by row: a row's few bins would make a
    // short loop of dependent comparisons, while across rows they are
    // independent.
    const auto rows = static_cast<std::size_t>(plan_.rows);
    float* strongest = rows_scratch_.data();
    const int* index = row_bins_.data();
    for (std::size_t r = 0; r < rows; ++r) strongest[r] = power[index[r]];
    for (int j = 1; j < widest_row_; ++j) {
        index += rows;
        for (std::size_t r = 0; r < rows; ++r) strongest[r] = std::max(strongest[r], power[index[r]]);
    }
    const auto scale = static_cast<float>(plan_.power_scale);
    for (std::size_t r = 0; r < rows; ++r) out[r] = strongest[r] * scale;
    for (std::size_t i = 0; i < plan_.blended_rows.size(); ++i) {
        const auto r = static_cast<std::size_t>(plan_.blended_rows[i]);
        const int below = plan_.row_first[r];
        const float weight = plan_.blend_weights[i];
        out[r] = (power[below] * (1.0f - weight) + power[below + 1] * weight) * scale;
    }
    add_peaks(out);
}

void spectrum_analyser::add_peaks(float* out)
{
    // A tone between two bins reads low in both (the window's scalloping,
    // 0.7 dB half way for the Kaiser window).  How much lower, and where the
    // tone lies, follows from the ratio of the peak bin's neighbours, as the
    // window's own spectrum gives them: the row holding the tone's frequency
    // reads its true level.  Noise gains a little, since its local maxima
    // are read alike.
    const float* power = bin_powers_.data();
    const int last = plan_.fft_size / 2 - 1;
    constexpr int per_bin = analysis_plan::slots_per_bin;
    const int* slot_rows = plan_.row_at_slot.data();
    const auto scale = static_cast<float>(plan_.power_scale);
    const float floor = plan_.peak_ratio_floor;
    const auto entries = static_cast<float>(plan_.peak_gains.size() - 1);
    const int rising_entries = static_cast<int>(plan_.peak_gains.size());
    const int last_entry = rising_entries - 1;
    const float per_ratio = entries / (1.0f - floor);
    const float* gains = entry_gains_.data();
    const std::int8_t* steps = entry_steps_.data();
    // The local maxima first, listed without a branch: in noise, whether a
    // bin is one is a coin toss that a branch would mispredict.
    std::uint8_t* is_peak = peak_flags_.data();
    const float weakest = plan_.weakest_peak;
    for (int k = 1; k <= last; ++k)
        is_peak[k] = static_cast<std::uint8_t>(static_cast<int>(power[k] > power[k - 1]) &
                                               static_cast<int>(power[k] >= power[k + 1]) &
                                               static_cast<int>(power[k] >= weakest));
    float sink = 0;
    // Each peak's row and level are listed first and only then raised, in
    // the peaks' order: raised as they are found, a peak's reading of its
    // row waited for the store of every peak before it (the processor
    // cannot tell the rows apart until their long sums are done), where the
    // list's loads are ready at once.
    float** targets = peak_targets_.data();
    float* levels = peak_levels_.data();
    std::size_t count = 0;
    // Sixty-four flags at a time, packed into the bits of a word, visiting
    // only the bins that are peaks: the loop over a word's peaks then ends
    // (a branch that noise makes unpredictable) once per 64 bins rather than
    // once per 8.
    for (int base = 0; base <= last; base += 64) {
        std::uint64_t word = 0;
        for (int byte = 0; byte < 8; ++byte) {
            std::uint64_t flags = 0;
            std::memcpy(&flags, is_peak + base + 8 * byte, sizeof flags);
            // Each flag 0 or 1: the product gathers flag i into bit 56 + i.
            word |= (flags * 0x0102040810204080u >> 56) << (8 * byte);
        }
        while (word) {
            const int k = base + std::countr_zero(word);
            word &= word - 1;
            // Which way the stronger neighbour lies is a coin toss in
            // noise: what follows from it is taken by index, never as a
            // choice of values, which GCC makes a branch of.
            const int rising = static_cast<int>(power[k + 1] > power[k - 1]);
            const float stronger = power[k - 1 + 2 * rising];
            const float weaker = power[k + 1 - 2 * rising];
            // A bin with silence on both sides is read as a tone on it.
            const float q = stronger > 0.0f ? weaker / std::max(stronger, 1e-37f) : 1.0f;
            // Clamped as a whole number, which takes no branch either: q
            // lies within 0 to 1, so the truncation is the same on either
            // side of the clamp.
            const int e = std::clamp(static_cast<int>((q - floor) * per_ratio + 0.5f), 0, last_entry) +
                          rising * rising_entries;
            const int r = slot_rows[per_bin * k + per_bin / 2 + steps[e]];
            // Peaks outside the rows go to a sink, which keeps the loop free
            // of a branch that noise would make unpredictable.
            targets[count] = r >= 0 ? out + r : &sink;
            levels[count] = power[k] * gains[e] * scale;
            ++count;
        }
    }
    for (std::size_t i = 0; i < count; ++i) *targets[i] = std::max(*targets[i], levels[i]);
}

void spectrum_analyser::analyse(const float* const* planes, std::int64_t buffer_start,
                                std::int64_t buffer_length, std::int64_t first_centre,
                                std::int64_t end_centre, time_bins& into)
{
    analyse(planes, buffer_start, buffer_length, first_centre, end_centre, plan_.hop, into);
}

void spectrum_analyser::analyse(const float* const* planes, std::int64_t buffer_start,
                                std::int64_t buffer_length, std::int64_t first_centre,
                                std::int64_t end_centre, std::int64_t hop, time_bins& into)
{
    const std::int64_t size = plan_.fft_size;
    const float* window = plan_.window.data();
    std::int64_t centre = std::max<std::int64_t>(0, (first_centre + hop - 1) / hop * hop);
    for (; centre < end_centre; centre += hop) {
        const std::int64_t frame_start = centre - size / 2;
        const std::int64_t from = std::clamp<std::int64_t>(buffer_start - frame_start, 0, size);
        const std::int64_t to = std::clamp<std::int64_t>(buffer_start + buffer_length - frame_start, from, size);
        for (int p = 0; p < plan_.panes; ++p) {
            const auto& sources = plan_.pane_channels[static_cast<std::size_t>(p)];
            float* pane = powers_.data() + static_cast<std::size_t>(p) * plan_.rows;
            for (std::size_t k = 0; k < sources.size(); ++k) {
                window_frame(planes[sources[k]] + (frame_start - buffer_start), window, from, to, size, input_);
                if (k == 0) {
                    transform_rows(pane);
                } else {
                    // A mix adds the channels' powers, not their samples, so
                    // that opposite phases do not cancel.
                    transform_rows(channel_rows_.data());
                    for (int r = 0; r < plan_.rows; ++r) pane[r] += channel_rows_[static_cast<std::size_t>(r)];
                }
            }
        }
        into.add_frame(centre, powers_.data());
    }
}

held_samples::held_samples(int channels, std::int64_t first_sample)
    : channels_(static_cast<std::size_t>(channels)), start_(first_sample),
      pointers_(static_cast<std::size_t>(channels))
{
}

void held_samples::append(const float* const* planes, int count)
{
    for (std::size_t c = 0; c < channels_.size(); ++c)
        channels_[c].insert(channels_[c].end(), planes[c], planes[c] + count);
}

void held_samples::drop_before(std::int64_t position)
{
    const std::int64_t surplus = std::clamp<std::int64_t>(position - start_, 0, length());
    for (auto& samples : channels_)
        samples.erase(samples.begin(), samples.begin() + static_cast<std::ptrdiff_t>(surplus));
    start_ += surplus;
}

const float* const* held_samples::planes()
{
    for (std::size_t c = 0; c < channels_.size(); ++c) pointers_[c] = channels_[c].data();
    return pointers_.data();
}

std::vector<float> held_samples::copy(int c, std::int64_t from, std::int64_t to) const
{
    const auto& samples = channels_[static_cast<std::size_t>(c)];
    return {samples.begin() + static_cast<std::ptrdiff_t>(from - start_),
            samples.begin() + static_cast<std::ptrdiff_t>(to - start_)};
}

streaming_analysis::streaming_analysis(const analysis_plan& plan, time_bins& into)
    : streaming_analysis(plan, into, 0, 0, frame_schedule::unbounded)
{
}

streaming_analysis::streaming_analysis(const analysis_plan& plan, time_bins& into, std::int64_t first_sample,
                                       std::int64_t first_centre, std::int64_t end_centre)
    : plan_(plan), bins_(into), analyser_(plan), schedule_(plan, first_centre, end_centre),
      pending_(plan.channels, first_sample), first_sample_(first_sample)
{
}

void streaming_analysis::push(const float* const* planes, int count)
{
    pending_.append(planes, count);
    run(false);
}

void streaming_analysis::finish() { run(true); }

void streaming_analysis::run(bool ended)
{
    while (const auto frames = schedule_.next(next_sample(), ended))
        analyser_.analyse(pending_.planes(), pending_.start(), pending_.length(), frames->first, frames->end,
                          frames->hop, bins_);

    // Keep what the next frame needs; trimming in large steps keeps the cost
    // of moving samples small.
    const std::int64_t needed_from = schedule_.next_centre() - plan_.fft_size / 2;
    if (needed_from - pending_.start() >= plan_.fft_size) pending_.drop_before(needed_from);
}

int band_spectrum_size(int sample_rate)
{
    // Bins this wide resolve an encoder's edge to well within the ±300 Hz a
    // cut-off is read to, and 4096 points at 44.1 kHz cost a few per cent
    // of a render at half-transform hops (README, "The analysis").
    constexpr double bin_hz = 11.0;
    const double wanted = sample_rate / bin_hz;
    int size = 256;
    // Nearest on a log scale: the next size up is taken past the geometric
    // mean of the two.
    while (size < 65536 && wanted > size * 1.4142135623730951) size *= 2;
    return size;
}

band_spectrum_plan make_band_spectrum_plan(int sample_rate, int channels, int fft_size)
{
    if (sample_rate <= 0 || channels <= 0) throw std::invalid_argument("a spectrum needs a rate and channels");
    band_spectrum_plan plan;
    plan.channels = channels;
    plan.fft_size = fft_size > 0 ? fft_size : band_spectrum_size(sample_rate);
    // Half a transform apart: any closer would cost more than the picture's
    // own frames gain the judgement nothing (the mean of a long stretch
    // hardly moves, and the window's low leakage, not its overlap, keeps
    // the band above an edge clean).
    plan.hop = plan.fft_size / 2;
    plan.window = kaiser_window(plan.fft_size, kaiser_beta);
    double sum = 0;
    for (float w : plan.window) sum += w;
    plan.power_scale = 4.0 / (sum * sum);
    keep_planner_ready(plan.fft_size);
    return plan;
}

band_spectrum_analyser::band_spectrum_analyser(const band_spectrum_plan& plan)
    : plan_(plan), powers_(static_cast<std::size_t>(plan.fft_size / 2 + 1))
{
    const int size = plan.fft_size;
    make_real_transform(size, input_, output_, transform_);
}

band_spectrum_analyser::~band_spectrum_analyser()
{
    destroy_real_transform(input_, output_, transform_);
}

void band_spectrum_analyser::analyse(const float* const* planes, std::int64_t buffer_start,
                                     std::int64_t buffer_length, std::int64_t first_centre,
                                     std::int64_t end_centre, std::int64_t stream_first, std::int64_t stream_end,
                                     long_term_spectrum& into)
{
    const std::int64_t size = plan_.fft_size;
    const std::int64_t hop = plan_.hop;
    const int bins = plan_.fft_size / 2 + 1;
    const float* window = plan_.window.data();
    const auto* spectrum = reinterpret_cast<const float*>(output_);
    // The largest power the long-term spectrum takes, +18 dB over a
    // full-scale sine, a little under it after rounding.
    const auto most = static_cast<float>(64.0 / plan_.power_scale * (1.0 - 1e-6));
    const std::int64_t last = std::min(end_centre, stream_end);
    for (std::int64_t centre = std::max<std::int64_t>(0, (first_centre + hop - 1) / hop * hop); centre < last;
         centre += hop) {
        const std::int64_t frame_start = centre - size / 2;
        const std::int64_t from = std::clamp<std::int64_t>(buffer_start - frame_start, 0, size);
        const std::int64_t to = std::clamp<std::int64_t>(buffer_start + buffer_length - frame_start, from, size);
        const bool whole = frame_start >= stream_first && frame_start + size <= stream_end;
        for (int c = 0; c < plan_.channels; ++c) {
            window_frame(planes[c] + (frame_start - buffer_start), window, from, to, size, input_);
            fftwf_execute(static_cast<fftwf_plan>(transform_));
            float* power = powers_.data();
            // Bounded as the long-term spectrum needs: NaN is nothing.
            for (int k = 0; k < bins; ++k)
                power[k] = std::min(
                    std::max(0.0f, spectrum[2 * k] * spectrum[2 * k] + spectrum[2 * k + 1] * spectrum[2 * k + 1]),
                    most);
            into.add(c, plan_.channels, power, bins, plan_.power_scale, whole);
        }
    }
}

band_spectrum_stream::band_spectrum_stream(const band_spectrum_plan& plan, std::int64_t stream_first,
                                           std::int64_t first_pushed, std::int64_t begin, std::int64_t end)
    : plan_(plan), analyser_(plan), pending_(plan.channels, first_pushed), stream_first_(stream_first),
      next_(std::max<std::int64_t>(0, (begin + plan.hop - 1) / plan.hop * plan.hop)), end_(end)
{
}

void band_spectrum_stream::push(const float* const* planes, std::int64_t count)
{
    const std::int64_t half = plan_.fft_size / 2;
    cursor_.assign(planes, planes + plan_.channels);
    while (count > 0) {
        // In pieces, so that a long block never makes the held samples long.
        const auto piece = static_cast<int>(std::min<std::int64_t>(count, plan_.fft_size));
        pending_.append(cursor_.data(), piece);
        // Every frame whose samples are all in.
        const std::int64_t ready_end = std::min(end_, pending_.end() - half + 1);
        if (next_ < ready_end) {
            analyser_.analyse(pending_.planes(), pending_.start(), pending_.length(), next_, ready_end, stream_first_,
                              unbounded, spectrum);
            next_ = (ready_end + plan_.hop - 1) / plan_.hop * plan_.hop;
        }
        const std::int64_t needed_from = next_ - half;
        if (needed_from - pending_.start() >= plan_.fft_size) pending_.drop_before(needed_from);
        count -= piece;
        for (auto& p : cursor_) p += piece;
    }
}

void band_spectrum_stream::finish()
{
    analyser_.analyse(pending_.planes(), pending_.start(), pending_.length(), next_, end_, stream_first_,
                      pending_.end(), spectrum);
    next_ = end_;
}

} // namespace vorl
