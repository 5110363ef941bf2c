// From samples to the image's columns: short-time spectra with a
// low-leakage window, reduced to the plot's rows and averaged into time
// bins.  Analysing a range of frames is a pure stage, so that segments of a
// file can be analysed apart and their bins joined.
#pragma once

#include <cstdint>
#include <vector>

#include "spectrum/long_term_spectrum.h"
#include "spectrum/frame_schedule.h"
#include "spectrum/frequency_axis.h"
#include "options.h"

namespace vorl {

// The window's shape parameter: high enough that a full-scale tone's
// leakage stays under -100 dB a few bins away from its main lobe.
constexpr double kaiser_beta = 15.0;

std::vector<float> kaiser_window(int size, double beta);

// Periodic, peaking at size / 2; Kaiser with kaiser_beta.
std::vector<float> make_window(window_kind kind, int size);

// What a caller may choose about the analysis; the defaults give the
// library's own picture.
struct plan_choices {
    window_kind window = window_kind::kaiser;
    int fft_size = 0;             // 0: what the pane's rows can show (transform_size)
    frequency_axis axis;          // max_hz 0: 0 to half the sample rate, linear
    // The level drawn darkest: spectral peaks too weak to rise above it need
    // no correction between bins.
    double floor_db = -400.0;
    column_mode columns = column_mode::mean;
    // Channels summed (as powers) into each pane; empty: one pane per channel.
    std::vector<std::vector<int>> panes;
};

// Everything fixed before the first sample: transform size, frame spacing,
// which transform bins feed which row.
struct analysis_plan {
    int sample_rate = 0;
    int channels = 0;              // of the stream
    int panes = 0;                 // of the picture
    std::vector<std::vector<int>> pane_channels; // the channels each pane sums
    int rows = 0;                  // per channel; row 0 is the lowest frequency
    int fft_size = 0;
    int hop = 0;                   // frames are centred on multiples of it
    std::int64_t samples_per_bin = 0;
    // The time bins are first laid out across this many samples (the
    // expected length), bin_count of them, each ending where a column of
    // that length would end or halfway into it.
    std::int64_t layout_samples = 0;
    int bin_count = 0;
    column_mode columns = column_mode::mean;
    std::vector<int> row_first;    // transform bins [row_first[r], row_end[r]) feed row r
    std::vector<int> row_end;
    // Rows narrower than a bin: their value is blended from bin row_first[r]
    // and the next, by the weight of the next.
    std::vector<int> blended_rows;
    std::vector<float> blend_weights;
    // The row holding each point of the spectrum an eighth of a bin apart,
    // from half a bin below bin 0 (entry 0 is -1/2, entry 4 bin 0): where a
    // spectral peak found between bins is drawn; -1 outside the rows.
    static constexpr int slots_per_bin = 8;
    std::vector<int> row_at_slot;
    std::vector<float> window;
    double power_scale = 0;        // makes a full-scale sine read 1 (0 dBFS)
    // A tone's peak from the strongest bin and its stronger neighbour, read
    // from the window's own spectrum: by the ratio q of the weaker neighbour
    // to the stronger, from q = peak_ratio_floor (half way between bins) to
    // q = 1 (on a bin), evenly spaced, how far the tone lies from the
    // strongest bin, in bins, and how much stronger it is than that bin.
    float peak_ratio_floor = 0;
    float weakest_peak = 0;        // bin power below which peaks are left as they are
    std::vector<float> peak_offsets;
    std::vector<float> peak_gains;
};

// The transform's length: `chosen`, or when it is 0 the shortest power of
// two (256 to 65536) whose bins are no wider than the pane's rows (on log
// and mel, the rows at 1 kHz, or at the end of the range nearer to it) and
// whose window keeps a full-scale tone below -100 dB beyond 2 % of the
// range.  `axis.max_hz` 0 stands for 0 to half the sample rate, linear.
int transform_size(int sample_rate, int rows, const frequency_axis& axis, int chosen);

// `expected_samples` may be a guess (or 0 when nothing is known); the bins
// adapt when the stream runs longer.
analysis_plan make_analysis_plan(int sample_rate, int channels, int rows,
                                 std::int64_t expected_samples, int columns, const plan_choices& choices = {});

// The bin a frame centred on `centre` falls into when `bins` bins are laid
// out across `layout` samples: floor(centre * bins / layout), so that bins
// end exactly where columns of a stream that long end.
std::int64_t bin_of(std::int64_t centre, std::int64_t layout, std::int64_t bins);

// Sums (or, for peak columns, maxima) of row powers over the frames centred
// in each time bin.  When a frame lies beyond the last bin, neighbouring bins
// merge pairwise and the bins are then laid out across twice the samples.
class time_bins {
public:
    time_bins(int channels, int rows, int bin_count, std::int64_t layout_samples,
              column_mode mode = column_mode::mean);

    // Only the bins that frames centred in [first_centre, end_centre) fall
    // into, laid out as the whole set across `layout_samples` would be: what
    // a worker needs for its own segment, a few hundred kilobytes instead of
    // megabytes.  A part never widens, so `end_centre` must lie within the
    // layout.
    static time_bins part(int channels, int rows, int bin_count, std::int64_t layout_samples,
                          std::int64_t first_centre, std::int64_t end_centre,
                          column_mode mode = column_mode::mean);

    // `powers` holds rows values per pane, pane after pane.
    void add_frame(std::int64_t centre, const float* powers);
    // Adds the frames of another set or part of the same layout.  Spans may
    // differ: the narrower side is brought to the wider one, widening this
    // set if need be (a part cannot widen).
    void join(const time_bins& other);

    // Mean (or peak) power per [column][channel][row] over `total_samples`;
    // a column no frame fell into takes its nearest neighbour's values.
    // Whole sets only.  Exact where every bin's frames share a column; else
    // each bin goes to the column holding its middle.
    std::vector<float> columns(int column_count, std::int64_t total_samples) const;
    // The same with the column of each bin given (-1: no frames).
    std::vector<float> columns(int column_count, const std::vector<int>& column_of_bin) const;

    std::int64_t layout_samples() const noexcept { return layout_; }
    int bin_count() const noexcept { return bins_; }

private:
    void widen();

    int channels_;
    int rows_;
    int bins_;                          // of the whole set
    std::int64_t layout_;
    bool peak_ = false;
    int first_ = 0;                     // the whole set's index of the first bin held
    int held_;                          // bins held
    bool is_part_ = false;
    std::vector<float> sums_;           // [bin][channel][row], bins held only
    std::vector<std::uint32_t> frames_; // per bin held
};

// The transform and its buffers; one per thread.
class spectrum_analyser {
public:
    explicit spectrum_analyser(const analysis_plan& plan);
    ~spectrum_analyser();
    spectrum_analyser(const spectrum_analyser&) = delete;
    spectrum_analyser& operator=(const spectrum_analyser&) = delete;

    // Analyses the frames centred on the hop multiples in [first_centre,
    // end_centre) and adds them to `into`.  planes[c][i] is sample
    // `buffer_start + i` of channel c; samples outside the buffer count as
    // silence, so callers pass every real sample within half a transform of
    // those centres.
    void analyse(const float* const* planes, std::int64_t buffer_start, std::int64_t buffer_length,
                 std::int64_t first_centre, std::int64_t end_centre, time_bins& into);
    // The same with frames `hop` apart instead of the plan's spacing.
    void analyse(const float* const* planes, std::int64_t buffer_start, std::int64_t buffer_length,
                 std::int64_t first_centre, std::int64_t end_centre, std::int64_t hop, time_bins& into);

    // Row powers of one frame of one channel, for checking the window.
    void frame_rows(const float* samples, float* rows);

private:
    // Transforms the windowed frame in input_ into row powers.
    void transform_rows(float* out);
    // Raises each row holding a spectral peak to the peak's level.
    void add_peaks(float* out);

    const analysis_plan& plan_;
    float* input_ = nullptr;
    void* output_ = nullptr;
    void* transform_ = nullptr;
    std::vector<float> powers_;
    std::vector<float> channel_rows_; // one channel's rows, for panes that sum several
    std::vector<float> bin_powers_;  // one more than the bins, always 0
    std::vector<int> row_bins_;      // [pass][row]: the bin that pass reads
    int widest_row_ = 1;
    std::vector<float> rows_scratch_;
    std::vector<std::uint8_t> peak_flags_; // per bin of one frame: 1 at a local maximum
    std::vector<float*> peak_targets_;     // per peak of one frame: the row it raises
    std::vector<float> peak_levels_;       // and the level it raises it to
    std::vector<float> entry_gains_;       // the plan's peak gains, and again for rising peaks
    std::vector<std::int8_t> entry_steps_; // the plan's offsets as signed eighths of a bin
};

// The samples of a stream still needed, per channel, by their index in the
// file: what frames not yet analysed will read.
class held_samples {
public:
    held_samples(int channels, std::int64_t first_sample);

    void append(const float* const* planes, int count);
    // Forgets the samples before `position`.
    void drop_before(std::int64_t position);

    std::int64_t start() const noexcept { return start_; }
    // The file's index just past the last sample held.
    std::int64_t end() const noexcept { return start_ + length(); }
    std::int64_t length() const noexcept
    {
        return channels_.empty() ? 0 : static_cast<std::int64_t>(channels_[0].size());
    }
    // Each channel's first sample held; valid until the next change.
    const float* const* planes();
    // Channel c's samples [from, to), which must be held.
    std::vector<float> copy(int c, std::int64_t from, std::int64_t to) const;

private:
    std::vector<std::vector<float>> channels_;
    std::int64_t start_;
    std::vector<const float*> pointers_;
};

// The analysis's own long-term spectrum, apart from the picture's frames:
// its transform's length follows the sample rate alone (bins some 11 Hz
// wide), so that the band limit judged from it does not change with the
// picture's size, and a 1024-point picture's bins (43 Hz) no longer smear an
// encoder's edge into a slope.
struct band_spectrum_plan {
    int channels = 0;
    int fft_size = 0;              // 0: no spectrum wanted
    int hop = 0;                   // frames are centred on its multiples of the stream's samples
    std::vector<float> window;     // Kaiser with kaiser_beta, like the picture's
    double power_scale = 0;        // makes a full-scale sine read 1
};

// The power of two nearest sample_rate / 11 Hz, 256 to 65536: 4096 at 44.1
// and 48 kHz, 8192 at 96 kHz.
int band_spectrum_size(int sample_rate);

// `fft_size` 0: band_spectrum_size.  Readies FFTW's planner for the size, as
// make_analysis_plan does, so that the workers' transforms plan safely.
band_spectrum_plan make_band_spectrum_plan(int sample_rate, int channels, int fft_size = 0);

// The transform and its buffers for band_spectrum_plan; one per thread.
class band_spectrum_analyser {
public:
    explicit band_spectrum_analyser(const band_spectrum_plan& plan);
    ~band_spectrum_analyser();
    band_spectrum_analyser(const band_spectrum_analyser&) = delete;
    band_spectrum_analyser& operator=(const band_spectrum_analyser&) = delete;

    // Every channel's frames centred on the hop's multiples in
    // [first_centre, end_centre), and before `stream_end`, into `into`.
    // Samples as spectrum_analyser::analyse takes them.  The stream's
    // samples are [stream_first, stream_end): a frame reaching outside them
    // is left out of the peak hold.
    void analyse(const float* const* planes, std::int64_t buffer_start, std::int64_t buffer_length,
                 std::int64_t first_centre, std::int64_t end_centre, std::int64_t stream_first,
                 std::int64_t stream_end, long_term_spectrum& into);

private:
    const band_spectrum_plan& plan_;
    float* input_ = nullptr;
    void* output_ = nullptr;
    void* transform_ = nullptr;
    std::vector<float> powers_;
};

// A stretch's long-term spectrum from the stream's samples pushed in order,
// frames taken as soon as their samples are in; a transform's worth of
// samples per channel is held.
class band_spectrum_stream {
public:
    static constexpr std::int64_t unbounded = frame_schedule::unbounded;

    // Frames centred in [begin, end); the stream starts at `stream_first`,
    // and the first sample pushed is sample `first_pushed`, which must lie
    // no later than half a transform before `begin` unless it is the
    // stream's first.
    band_spectrum_stream(const band_spectrum_plan& plan, std::int64_t stream_first, std::int64_t first_pushed,
                         std::int64_t begin, std::int64_t end = unbounded);

    void push(const float* const* planes, std::int64_t count);
    // The stream ended after the last sample pushed.
    void finish();

    long_term_spectrum spectrum;

private:
    const band_spectrum_plan& plan_;
    band_spectrum_analyser analyser_;
    held_samples pending_;
    std::int64_t stream_first_;
    std::int64_t next_;            // the next frame's centre
    std::int64_t end_;
    std::vector<const float*> cursor_; // where push() has got to in each channel
};

// Feeds a stream of samples, in order, through spectrum_analyser::analyse,
// frame by frame as frame_schedule decides.  Memory stays at a transform's
// worth of samples per channel.
class streaming_analysis {
public:
    streaming_analysis(const analysis_plan& plan, time_bins& into);
    // For a segment: the first sample pushed is sample `first_sample` of the
    // file, and only frames centred in [first_centre, end_centre) count.
    // The caller pushes every sample from half a transform before
    // first_centre to half a transform past end_centre (or to the end).
    streaming_analysis(const analysis_plan& plan, time_bins& into, std::int64_t first_sample,
                       std::int64_t first_centre, std::int64_t end_centre);

    void push(const float* const* planes, int count);
    // Analyses the frames still waiting for samples that will not come.
    void finish();
    // Samples pushed so far.
    std::int64_t samples() const noexcept { return pending_.end() - first_sample_; }
    // The file's index of the next sample to push.
    std::int64_t next_sample() const noexcept { return pending_.end(); }

private:
    void run(bool ended);

    const analysis_plan& plan_;
    time_bins& bins_;
    spectrum_analyser analyser_;
    frame_schedule schedule_;
    held_samples pending_;
    std::int64_t first_sample_;
};

} // namespace vorl
