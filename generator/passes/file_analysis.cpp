#include "passes/file_analysis.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <limits>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include "failure.h"
#include "system/file_ops.h"
#include "spectrum/frame_schedule.h"

namespace vorl {

namespace {

constexpr std::int64_t unbounded = std::numeric_limits<std::int64_t>::max();
// How often the calling thread looks at the workers to report progress.
constexpr auto progress_interval = std::chrono::milliseconds(20);
// Decoded and thrown away before a segment's first needed sample: longer than
// any decoder here needs to rebuild its state after a seek (an MP3 bit
// reservoir, the overlap of AAC and Vorbis blocks).
constexpr double pre_roll_s = 0.5;
// The least a seek must land before the needed samples, unless it landed at
// the very start.
constexpr std::int64_t minimum_warm_up = 16384;
constexpr int seek_attempts = 4;
// The pre-rolls a segment gets when its first samples disagree with those
// its neighbour decoded.
constexpr int settling_retry = 4;

// ---- one pass ---------------------------------------------------------

// Starts one more worker; false when the system has no thread (or no memory
// for its stack) to give, which makes the work go with fewer workers instead
// of ending the process.
template <typename work>
bool start_worker(std::vector<std::thread>& workers, work&& job)
{
    try {
        workers.emplace_back(std::forward<work>(job));
        return true;
    } catch (const std::system_error&) {
        return false;
    }
}

// The figures of the whole stream, from its first sample (not a lead-in).
std::vector<stretch_figures> whole_stream_figures(const figure_plan& plan)
{
    std::vector<stretch_figures> figures;
    if (plan.wanted) figures.emplace_back(plan);
    return figures;
}

file_analysis in_one_pass(audio_decoder& decoder, const analysis_plan& plan, const progress_span& progress,
                          const figure_plan& wanted, const band_spectrum_plan& band)
{
    time_bins bins(plan.panes, plan.rows, plan.bin_count, plan.layout_samples, plan.columns);
    streaming_analysis analysis(plan, bins, -decoder.lead_in(), 0, frame_schedule::unbounded);
    std::vector<stretch_figures> figures = whole_stream_figures(wanted);
    std::optional<band_spectrum_stream> spectrum;
    if (band.fft_size > 0) spectrum.emplace(band, -decoder.lead_in(), -decoder.lead_in(), 0);
    const decode_summary summary = decoder.run(
        [&](const float* const* planes, int count, std::int64_t) {
            if (!figures.empty()) figures.front().add(planes, count, analysis.next_sample());
            if (spectrum) spectrum->push(planes, count);
            analysis.push(planes, count);
            return true;
        },
        [&](double fraction) { progress.report(fraction); });
    analysis.finish();
    file_analysis result{std::move(bins), summary, analysis_method::one_pass, 1, std::move(figures), {}};
    if (spectrum) {
        spectrum->finish();
        result.spectrum = std::move(spectrum->spectrum);
    }
    return result;
}

// ---- segments ---------------------------------------------------------

// The samples around a cut, as a count and a hash of their bits: a window
// of a large transform over many channels would be many megabytes kept.
struct window_digest {
    std::uint64_t hash = 0xcbf29ce484222325ull;
    std::int64_t samples = 0;
    bool operator==(const window_digest&) const = default;
};

struct segment {
    std::int64_t begin = 0;       // frames centred in [begin, end)
    std::int64_t end = unbounded;
    std::optional<time_bins> bins;
    decode_summary summary;
    std::int64_t last_position = 0; // the file's index just past the last sample decoded
    std::atomic<std::int64_t> done{0};
    std::exception_ptr error;
    std::optional<stretch_figures> figures; // of the segment's own samples
    loudness_span loudness;                 // where its loudness is measured
    std::optional<band_spectrum_stream> spectrum; // of the frames centred in the segment
    // What this worker analysed around its two cuts: where a neighbour
    // analysed the same stretch, the two must agree to the bit, or the
    // timestamps placed one of them wrongly.
    window_digest around_begin;
    window_digest around_end;
};

// Folds the part of [from, from + count) that lies in [window_from,
// window_to) into `digest`, sample by sample, each sample's channels in
// order, so that however the decoders' blocks fall the same samples give
// the same digest.  Subnormal samples count as zero: after a seek a
// decoder's filters may decay through other ones in a silence for seconds
// (Opus's do), hundreds of decibels below anything drawn.
void digest_window(window_digest& digest, const float* const* planes, int channels, std::int64_t from,
                   std::int64_t count, std::int64_t window_from, std::int64_t window_to)
{
    constexpr std::uint32_t exponent = 0x7f800000u;
    const std::int64_t first = std::max(from, window_from);
    const std::int64_t last = std::min(from + count, window_to);
    for (std::int64_t i = first; i < last; ++i)
        for (int c = 0; c < channels; ++c) {
            std::uint32_t bits = 0;
            std::memcpy(&bits, &planes[c][i - from], sizeof bits);
            if ((bits & exponent) == 0) bits = 0;
            digest.hash = (digest.hash ^ bits) * 0x100000001b3ull; // FNV-1a, a word at a time
        }
    if (last > first) digest.samples += last - first;
}

// `settling`: how many pre-rolls the decoder gets before the segment.
void analyse_segment(audio_decoder& decoder, const audio_decoder* first, const analysis_plan& plan,
                     segment& part, const std::atomic<bool>& stop, const figure_plan& wanted,
                     const band_spectrum_plan& band, int settling = 1)
{
    const std::int64_t half = plan.fft_size / 2;
    // The frames of either transform centred in the segment, whole.
    const std::int64_t reach = std::max<std::int64_t>(half, band.fft_size / 2);
    // Before the start only what the decoder hands out ahead of a stretch.
    const std::int64_t needed_from = std::max<std::int64_t>(-decoder.lead_in(), part.begin - reach);
    const std::int64_t needed_to = part.end == unbounded ? unbounded : part.end + reach;
    // The figures' meters reach a little further either way.
    std::int64_t decode_from = needed_from, decode_to = needed_to;
    if (wanted.wanted) {
        decode_from = std::max<std::int64_t>(
            -decoder.lead_in(), std::min(needed_from, stretch_figures::first_wanted(part.begin, part.loudness)));
        decode_to = std::max(needed_to, stretch_figures::end_wanted(part.end, part.loudness));
    }
    if (part.end == unbounded)
        part.bins.emplace(plan.panes, plan.rows, plan.bin_count, plan.layout_samples, plan.columns); // may widen
    else
        part.bins = time_bins::part(plan.panes, plan.rows, plan.bin_count, plan.layout_samples, part.begin,
                                    part.end, plan.columns);

    std::int64_t lead = static_cast<std::int64_t>(settling * pre_roll_s * plan.sample_rate);
    for (int attempt = 0;; ++attempt) {
        if (first) decoder.seek_before(*first, decode_from - lead);
        streaming_analysis analysis(plan, *part.bins, needed_from, part.begin, part.end);
        part.around_begin = {};
        part.around_end = {};
        if (wanted.wanted) part.figures.emplace(wanted, part.begin, part.end, part.loudness);
        if (band.fft_size > 0) part.spectrum.emplace(band, -decoder.lead_in(), needed_from, part.begin, part.end);
        bool late = false;
        bool placed = false;
        std::int64_t next = decode_from; // the first sample not handed on yet
        const float* shifted[16];
        std::vector<const float*> many;
        const float** pointers = shifted;
        if (plan.channels > 16) {
            many.resize(static_cast<std::size_t>(plan.channels));
            pointers = many.data();
        }
        const auto at = [&](const float* const* planes, std::int64_t position, std::int64_t from) {
            for (int c = 0; c < plan.channels; ++c) pointers[c] = planes[c] + (from - position);
            return pointers;
        };
        part.summary = decoder.run(
            [&](const float* const* planes, int count, std::int64_t position) {
                if (stop.load(std::memory_order_relaxed)) return false;
                if (!placed) {
                    // Where the seek really landed decides: too close to the
                    // needed samples and the decoder has not settled yet.
                    placed = true;
                    if (first && position > 0 && position > decode_from - minimum_warm_up) {
                        late = true;
                        return false;
                    }
                }
                const std::int64_t end = position + count;
                part.last_position = end;
                if (end <= next) return true; // the pre-roll
                if (position > next) {        // a hole: cannot happen once placed
                    late = true;
                    return false;
                }
                const std::int64_t from = next;
                const std::int64_t to = std::min(end, decode_to);
                if (to <= from) return end < decode_to;
                if (part.figures) part.figures->add(at(planes, position, from), to - from, from);
                // The transforms' share of it.
                const std::int64_t first_analysed = std::max(from, needed_from);
                const std::int64_t take = std::min(to, needed_to) - first_analysed;
                if (take > 0) {
                    const float* const* own = at(planes, position, first_analysed);
                    if (first)
                        digest_window(part.around_begin, own, plan.channels, first_analysed, take,
                                      part.begin - half, part.begin + half);
                    if (part.end != unbounded)
                        digest_window(part.around_end, own, plan.channels, first_analysed, take, part.end - half,
                                      part.end + half);
                    if (part.spectrum) part.spectrum->push(own, take);
                    analysis.push(own, static_cast<int>(take));
                    part.done.store(analysis.samples(), std::memory_order_relaxed);
                }
                next = to;
                return end < decode_to;
            },
            {});
        if (stop.load(std::memory_order_relaxed)) return;
        if (!late) {
            analysis.finish();
            if (part.spectrum) part.spectrum->finish();
            return;
        }
        if (!first || attempt + 1 == seek_attempts) throw cannot_split{};
        lead *= 4;
    }
}

std::optional<file_analysis> in_segments(audio_decoder& decoder, const input_source& source,
                                         const analysis_plan& plan, const progress_span& progress,
                                         int count, const figure_plan& wanted, const band_spectrum_plan& band)
{
    // The bins are laid out over the plan's length, which a second pass
    // knows truly while the file's own header may still claim far more: the
    // segments are cut within the bins.
    const auto declared = static_cast<std::int64_t>(decoder.facts().duration_s * plan.sample_rate);
    const std::int64_t expected =
        plan.layout_samples > 0 ? std::min(declared, plan.layout_samples) : declared;
    // Cut on the frame grid, so that every frame belongs to exactly one
    // segment however the cut falls; and just past a whole second of the
    // loudness meters' grid, so that a segment's meter starts close to its
    // cut.
    std::vector<segment> parts(static_cast<std::size_t>(count));
    std::vector<std::int64_t> cuts;
    const std::int64_t second = loudness_grid(plan.sample_rate);
    for (int k = 1; k < count; ++k) {
        const std::int64_t even = expected * k / count;
        const std::int64_t near_second = ((even + second / 2) / second * second + plan.hop - 1) / plan.hop * plan.hop;
        cuts.push_back(near_second > (cuts.empty() ? 0 : cuts.back()) && near_second < expected
                           ? near_second
                           : even / plan.hop * plan.hop);
    }
    for (std::size_t k = 1; k < cuts.size(); ++k)
        if (cuts[k] <= cuts[k - 1]) cuts[k] = cuts[k - 1]; // an empty segment, as ever on a tiny file
    const std::vector<loudness_span> spans = loudness_spans(cuts, plan.sample_rate);
    for (std::size_t k = 0; k < parts.size(); ++k) {
        if (k > 0) parts[k].begin = cuts[k - 1];
        if (k + 1 < parts.size()) parts[k].end = cuts[k];
        parts[k].loudness = spans[k];
    }

    std::atomic<bool> stop{false};
    std::atomic<int> running{count};
    std::mutex mutex;
    std::condition_variable finished;
    std::vector<std::thread> workers;
    workers.reserve(parts.size());
    bool all_started = true;
    for (std::size_t k = 0; k < parts.size() && all_started; ++k) {
        all_started = start_worker(workers, [&, k] {
            segment& part = parts[k];
            try {
                if (k == 0) {
                    analyse_segment(decoder, nullptr, plan, part, stop, wanted, band);
                } else {
                    audio_decoder own(source);
                    analyse_segment(own, &decoder, plan, part, stop, wanted, band);
                }
            } catch (...) {
                part.error = std::current_exception();
                stop.store(true);
            }
            std::lock_guard lock(mutex);
            if (--running == 0) finished.notify_all();
        });
    }
    if (!all_started) {
        // Too few threads for these segments: the caller decodes once instead.
        stop.store(true);
        for (auto& worker : workers) worker.join();
        return std::nullopt;
    }
    try {
        std::unique_lock lock(mutex);
        while (!finished.wait_for(lock, progress_interval, [&] { return running == 0; })) {
            std::int64_t done = 0;
            for (const segment& part : parts) done += part.done.load(std::memory_order_relaxed);
            progress.report(static_cast<double>(done) / static_cast<double>(std::max<std::int64_t>(1, expected)));
        }
    } catch (...) {
        // The caller asked to stop: the workers go first.
        stop.store(true);
        for (auto& worker : workers) worker.join();
        throw;
    }
    for (auto& worker : workers) worker.join();

    bool unsplittable = false;
    for (const segment& part : parts) {
        if (!part.error) continue;
        try {
            std::rethrow_exception(part.error);
        } catch (const cannot_split&) {
            unsplittable = true;
        }
    }
    if (unsplittable) return std::nullopt;
    // A demuxer whose timestamps disagree with its samples (a header's byte
    // rate or length told wrong) places a segment elsewhere than a single
    // pass would find it: its first samples then differ from those its
    // neighbour decoded up to the cut.  So do those of a decoder that had
    // not settled yet (Opus's filters may take more than the pre-roll to
    // reach the same bits): such a segment is decoded once more from further
    // back, and agrees then; a misplaced one still does not.
    for (std::size_t k = 1; k < parts.size(); ++k) {
        if (parts[k - 1].around_end == parts[k].around_begin) continue;
        try {
            audio_decoder again(source);
            analyse_segment(again, &decoder, plan, parts[k], stop, wanted, band, settling_retry);
        } catch (const cannot_split&) {
            return std::nullopt;
        }
        if (!(parts[k - 1].around_end == parts[k].around_begin)) return std::nullopt;
    }

    file_analysis result{time_bins(plan.panes, plan.rows, plan.bin_count, plan.layout_samples, plan.columns), {},
                         analysis_method::segments, count, {}, {}};
    for (segment& part : parts) {
        if (part.figures) result.figures.push_back(std::move(*part.figures));
        if (part.spectrum) result.spectrum.join(part.spectrum->spectrum);
        result.bins.join(*part.bins);
        result.summary.packets += part.summary.packets;
        result.summary.damaged_packets += part.summary.damaged_packets;
        // Whichever worker met the end of the stream saw its length.
        result.summary.samples = std::max(result.summary.samples, part.last_position);
    }
    return result;
}

// ---- one decoder, pooled transforms ---------------------------------

struct transform_job {
    std::int64_t buffer_start = 0;
    std::vector<std::vector<float>> samples;
    std::int64_t first_centre = 0;
    std::int64_t end_centre = 0;
    std::int64_t hop = 0;
    std::int64_t layout = 0; // of the time bins
    // Frames of the band judgement's spectrum rather than the picture's; the
    // last such job knows where the stream ended.
    bool band = false;
    std::int64_t stream_end = unbounded;
};

// Bounded, so that a fast decoder cannot run far ahead of the transforms
// and hold the file in memory.
class job_queue {
public:
    explicit job_queue(std::size_t limit) : limit_(limit) {}

    void push(transform_job job)
    {
        std::unique_lock lock(mutex_);
        room_.wait(lock, [&] { return jobs_.size() < limit_ || closed_; });
        if (closed_) return;
        jobs_.push_back(std::move(job));
        ready_.notify_one();
    }

    std::optional<transform_job> pop()
    {
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [&] { return !jobs_.empty() || closed_; });
        if (jobs_.empty()) return std::nullopt;
        transform_job job = std::move(jobs_.front());
        jobs_.pop_front();
        room_.notify_one();
        return job;
    }

    // Lets waiting workers finish once the queue is empty; `discard` drops
    // what is still queued.
    void close(bool discard)
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
        if (discard) jobs_.clear();
        ready_.notify_all();
        room_.notify_all();
    }

private:
    std::size_t limit_;
    std::deque<transform_job> jobs_;
    bool closed_ = false;
    std::mutex mutex_;
    std::condition_variable ready_;
    std::condition_variable room_;
};

file_analysis with_pooled_transforms(audio_decoder& decoder, const analysis_plan& plan,
                                     const progress_span& progress, int count, std::int64_t chunk,
                                     const figure_plan& wanted, const band_spectrum_plan& band)
{
    const std::int64_t half = plan.fft_size / 2;
    time_bins total(plan.panes, plan.rows, plan.bin_count, plan.layout_samples, plan.columns);
    long_term_spectrum spectrum_total;
    const std::int64_t stream_first = -decoder.lead_in();
    std::mutex total_mutex;
    job_queue queue(static_cast<std::size_t>(count) + 2);
    std::exception_ptr error;
    std::atomic<bool> failed{false};
    // Everything that may throw before the decoding starts is made before
    // any worker runs: a worker still running cannot be left behind.
    std::vector<stretch_figures> figures = whole_stream_figures(wanted);
    held_samples pending(plan.channels, -decoder.lead_in());
    frame_schedule schedule(plan);

    std::vector<std::thread> workers;
    for (int k = 0; k < count; ++k) {
        const bool started = start_worker(workers, [&] {
            try {
                spectrum_analyser analyser(plan);
                std::optional<band_spectrum_analyser> band_analyser;
                if (band.fft_size > 0) band_analyser.emplace(band);
                // This worker's band frames, joined once at the end: the
                // sums are exact, so the order jobs came in does not matter.
                long_term_spectrum own_spectrum;
                while (auto job = queue.pop()) {
                    if (job->band) {
                        std::vector<const float*> planes;
                        for (const auto& channel : job->samples) planes.push_back(channel.data());
                        band_analyser->analyse(planes.data(), job->buffer_start,
                                               static_cast<std::int64_t>(job->samples.front().size()),
                                               job->first_centre, job->end_centre, stream_first, job->stream_end,
                                               own_spectrum);
                        continue;
                    }
                    time_bins part = time_bins::part(plan.panes, plan.rows, plan.bin_count, job->layout,
                                                     job->first_centre, job->end_centre, plan.columns);
                    std::vector<const float*> planes;
                    for (const auto& channel : job->samples) planes.push_back(channel.data());
                    const auto length = static_cast<std::int64_t>(job->samples.front().size());
                    analyser.analyse(planes.data(), job->buffer_start, length, job->first_centre,
                                     job->end_centre, job->hop, part);
                    std::lock_guard lock(total_mutex);
                    total.join(part);
                }
                std::lock_guard lock(total_mutex);
                spectrum_total.join(own_spectrum);
            } catch (...) {
                std::lock_guard lock(total_mutex);
                if (!error) error = std::current_exception();
                failed.store(true);
                queue.close(true);
            }
        });
        if (!started) break;
    }
    // Not one helper thread to be had: the transforms run here, as in a
    // single pass, which gives the same picture.
    if (workers.empty()) return in_one_pass(decoder, plan, progress, wanted, band);

    // `pending`: samples kept until the jobs that need them are sent;
    // `schedule`: the frames a single pass would analyse, and when.
    // Frames decided on but not yet sent: [job_first, job_end), job_hop apart.
    std::int64_t job_first = -1;
    std::int64_t job_end = 0;
    std::int64_t job_hop = 0;
    std::int64_t job_layout = 0;

    // The band spectrum's frames go out in jobs of their own, `band_span`
    // samples of centres each, from `band_next` on; the samples they need
    // are kept until then.
    const std::int64_t band_half = band.fft_size / 2;
    const std::int64_t band_span =
        band.fft_size > 0 ? std::max<std::int64_t>(4, chunk / band.hop) * band.hop : 0;
    std::int64_t band_next = 0;
    const auto keep_from = [&](std::int64_t picture_from) {
        return band.fft_size > 0 ? std::min(picture_from, band_next - band_half) : picture_from;
    };
    const auto send_band = [&](std::int64_t end_centre, bool ended) {
        transform_job job;
        job.band = true;
        job.first_centre = band_next;
        job.end_centre = end_centre;
        job.stream_end = ended ? pending.end() : unbounded;
        job.buffer_start = std::max(pending.start(), band_next - band_half);
        const std::int64_t to = ended ? pending.end() : std::min(pending.end(), end_centre - band.hop + band_half);
        for (int c = 0; c < plan.channels; ++c) job.samples.push_back(pending.copy(c, job.buffer_start, to));
        queue.push(std::move(job));
        band_next = end_centre;
    };
    const auto advance_band = [&](bool ended) {
        if (band.fft_size == 0) return;
        // A job once the samples of its last frame are all in.
        while (pending.end() >= band_next + band_span - band.hop + band_half) send_band(band_next + band_span, false);
        if (ended && band_next < pending.end()) send_band(pending.end(), true);
    };

    // `keep_centre`: the first frame any later job will hold.
    const auto send = [&](std::int64_t keep_centre) {
        if (job_first < 0) return;
        transform_job job;
        job.first_centre = job_first;
        job.end_centre = job_end;
        job.hop = job_hop;
        job.layout = job_layout;
        job.buffer_start = std::max(pending.start(), job_first - half);
        const std::int64_t to = std::min(pending.end(), job_end - 1 + half);
        for (int c = 0; c < plan.channels; ++c) job.samples.push_back(pending.copy(c, job.buffer_start, to));
        queue.push(std::move(job));
        job_first = -1;
        pending.drop_before(keep_from(keep_centre - half));
    };
    // One job holds frames of one spacing, up to `chunk` samples of them.
    const auto advance = [&](bool ended) {
        while (const auto frames = schedule.next(pending.end(), ended)) {
            if (job_first >= 0 && job_hop != frames->hop) send(frames->first);
            if (job_first < 0) {
                job_first = frames->first;
                job_hop = frames->hop;
            }
            job_end = frames->end;
            job_layout = frames->layout_samples;
            if (job_end - job_first >= chunk) send(schedule.next_centre());
        }
    };

    decode_summary summary;
    try {
        summary = decoder.run(
            [&](const float* const* planes, int samples, std::int64_t) {
                if (!figures.empty()) figures.front().add(planes, samples, pending.end());
                pending.append(planes, samples);
                advance(false);
                advance_band(false);
                return !failed.load(std::memory_order_relaxed);
            },
            [&](double fraction) { progress.report(fraction); });
        advance(true);
        send(schedule.next_centre());
        advance_band(true);
        queue.close(false);
    } catch (...) {
        queue.close(true);
        for (auto& worker : workers) worker.join();
        throw;
    }
    for (auto& worker : workers) worker.join();
    if (error) std::rethrow_exception(error);
    summary.samples = pending.end();
    return {std::move(total), summary, analysis_method::pooled_transforms,
            static_cast<int>(workers.size()) + 1, std::move(figures), std::move(spectrum_total)};
}

} // namespace

file_analysis analyse_file(audio_decoder& decoder, const input_source& source, const analysis_plan& plan,
                           const progress_span& progress, const analysis_options& options)
{
    const int cores = options.workers > 0 ? options.workers : usable_cores();
    const figure_plan& wanted = options.figures;
    const band_spectrum_plan& band = options.band;
    if (cores <= 1) return in_one_pass(decoder, plan, progress, wanted, band);

    const double duration = decoder.facts().duration_s;
    const double expected = duration > 0 ? duration * plan.sample_rate : 0.0;
    // Jobs for the transform pool: a few per worker on a short file, whose
    // frames lie close together and cost more than decoding it; on a long
    // one large enough that handing them over costs nothing.
    const std::int64_t chunk =
        options.chunk_samples > 0
            ? options.chunk_samples
            : std::clamp<std::int64_t>(static_cast<std::int64_t>(expected / (3.0 * cores)), 2 * plan.fft_size,
                                       32 * plan.fft_size);
    if (options.allow_segments && decoder.splittable()) {
        const double minimum = std::max(options.minimum_segment_s, 1e-3);
        const int count = static_cast<int>(std::clamp(duration / minimum, 1.0, static_cast<double>(cores)));
        if (count > 1) {
            if (auto result = in_segments(decoder, source, plan, progress, count, wanted, band))
                return std::move(*result);
            // Timestamps let us down somewhere: decode once, from the start,
            // with a decoder of its own since the first one has moved on.
            audio_decoder again(source);
            again.format();
            if (!again.restrict_like(decoder))
                throw failure(vorl_read_failed, "cannot find the stretch asked for in " + quoted_input(source.path()));
            return with_pooled_transforms(again, plan, progress, cores - 1, chunk, wanted, band);
        }
    }
    // A file of a job or two: threads would only cost their start.
    if (expected > 0 && expected < 2.0 * static_cast<double>(chunk) &&
        std::int64_t{plan.hop} * 4 >= plan.fft_size)
        return in_one_pass(decoder, plan, progress, wanted, band);
    return with_pooled_transforms(decoder, plan, progress, cores - 1, chunk, wanted, band);
}

// Two bins per column: off by less than this, a column still spans more
// than one bin and none is drawn twice.
constexpr double small_length_error = 0.02;

exact_analysis analyse_into_columns(audio_decoder& decoder, const input_source& source, const analysis_plan& plan,
                                    const std::function<analysis_plan(std::int64_t)>& plan_for, int columns,
                                    const progress_span& progress, const analysis_options& options)
{
    std::int64_t total = 0;
    {
        file_analysis analysis = analyse_file(decoder, source, plan, progress, options);
        total = analysis.summary.samples;
        if (total <= 0) return {std::move(analysis), {}};
        // Each bin's frames in one column, and frames no sparser than the
        // right plan's or close enough that every column holds one: the bins
        // share out into the columns exactly.  A short file's frames are a
        // bin apart, so that this holds for any length; a long one's are
        // closer than a bin and need a second pass unless the length was
        // told truly.
        const analysis_plan right = plan_for(total);
        std::optional<std::vector<int>> column_of_bin;
        if (right.hop == plan.hop || std::int64_t{plan.hop} * columns <= total)
            column_of_bin = columns_of_bins(plan, analysis.bins.layout_samples(), columns, total);
        if (column_of_bin) {
            std::vector<float> values = analysis.bins.columns(columns, *column_of_bin);
            return {std::move(analysis), std::move(values)};
        }
        // A length told a little wrong (an MP3's padding, an M4A's priming:
        // a fraction of a per cent) still leaves every column a bin of its
        // own.  The bins then go to the columns by their middles, a frame
        // at most a quarter column from its own, rather than the whole file
        // being decoded again for that quarter.
        const auto told = static_cast<double>(analysis.bins.layout_samples());
        if (std::abs(told - static_cast<double>(total)) <= small_length_error * static_cast<double>(total)) {
            std::vector<float> values = analysis.bins.columns(columns, total);
            return {std::move(analysis), std::move(values)};
        }
    } // the first pass's bins go before the second's come
    audio_decoder again(source);
    again.format();
    if (!again.restrict_like(decoder))
        throw failure(vorl_read_failed, "cannot find the stretch asked for in " + quoted_input(source.path()));
    const analysis_plan right = plan_for(total);
    // The first pass measured its progress against the length told; the
    // second moves the bar on from wherever that left it.
    file_analysis second = analyse_file(again, source, right, progress.rest(), options);
    const std::int64_t length = second.summary.samples;
    const auto column_of_bin = columns_of_bins(right, second.bins.layout_samples(), columns, length);
    // A stream that changes its length between two readings keeps the
    // nearest columns there are.
    std::vector<float> values = column_of_bin ? second.bins.columns(columns, *column_of_bin)
                                              : second.bins.columns(columns, length);
    return {std::move(second), std::move(values)};
}

} // namespace vorl
