#include "passes/passes.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "fnv1a.h"
#include "passes/work_pool.h"
#include "spectrum/frame_stream.h"

namespace vorl {

namespace {

constexpr std::int64_t unbounded = sample_consumer::unbounded;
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

// The samples around a cut, as a count and a hash of their bits: a window
// of a large transform over many channels would be many megabytes kept.
// Sample by sample, each sample's channels in order, so that however the
// decoders' blocks fall the same samples give the same digest.  Subnormal
// samples count as zero: after a seek a decoder's filters may decay through
// other ones in a silence for seconds (Opus's do), hundreds of decibels
// below anything drawn.
class window_digest final : public sample_consumer {
public:
    window_digest(int channels, std::int64_t from, std::int64_t to) : channels_(channels), from_(from), to_(to) {}

    std::int64_t wanted_from() const override { return from_; }
    std::int64_t wanted_to() const override { return to_; }
    void push(const sample_block& block) override
    {
        constexpr std::uint32_t exponent = 0x7f800000u;
        for (std::int64_t i = 0; i < block.count; ++i)
            for (int c = 0; c < channels_; ++c) {
                std::uint32_t bits = 0;
                std::memcpy(&bits, &block.planes[c][i], sizeof bits);
                if ((bits & exponent) == 0) bits = 0;
                hash_.add(bits);
            }
        samples_ += block.count;
    }
    void finish() override {}
    void join(sample_consumer&) override {}

    bool operator==(const window_digest& other) const
    {
        return hash_.value == other.hash_.value && samples_ == other.samples_;
    }

private:
    int channels_;
    std::int64_t from_, to_;
    fnv1a hash_;
    std::int64_t samples_ = 0;
};

struct segment {
    std::int64_t begin = 0; // frames centred in [begin, end)
    std::int64_t end = unbounded;
    std::vector<std::int64_t> cuts; // all the pass's, which the gathering's stretch is made from
    std::size_t index = 0;
    std::optional<time_bins> bins;
    decode_summary summary;
    std::int64_t last_position = 0; // the file's index just past the last sample decoded
    bool ended = false;             // the stream ended before the samples the segment wanted did
    std::atomic<std::int64_t> done{0};
    std::exception_ptr error;
    std::unique_ptr<sample_consumer> gathered;    // of the segment's own samples
    std::optional<band_spectrum_stream> spectrum; // of the frames centred in the segment
    // What this worker decoded around its two cuts: where a neighbour
    // decoded the same stretch, the two must agree to the bit, or the
    // timestamps placed one of them wrongly.
    std::optional<window_digest> around_begin, around_end;
};

bool same_samples(const std::optional<window_digest>& a, const std::optional<window_digest>& b)
{
    return a && b && *a == *b;
}

// `settling`: how many pre-rolls the decoder gets before the segment.
void decode_segment(audio_decoder& decoder, const audio_decoder* first, const transform_plan& plan, segment& part,
                    const std::atomic<bool>& stop, const pass_wants& wants, int settling = 1)
{
    const std::int64_t half = plan.fft_size / 2;
    // The frames of either transform centred in the segment, whole.
    const std::int64_t reach = std::max<std::int64_t>(half, wants.band.fft_size / 2);
    // Before the start only what the decoder hands out ahead of a stretch.
    const std::int64_t stream_first = -decoder.lead_in();
    const std::int64_t needed_from = std::max<std::int64_t>(stream_first, part.begin - reach);
    // The last segment of a stretch: its frames end with the stretch and
    // read on into the lead-out; what else is gathered ends there.
    const std::int64_t counted_end = decoder.counted_end();
    const std::int64_t frames_end = part.end == unbounded ? counted_end : part.end;
    const std::int64_t needed_to = frames_end == unbounded ? unbounded : frames_end + reach;
    const auto window = [&](std::int64_t cut) {
        return window_digest(plan.channels, std::max(needed_from, cut - half), std::min(needed_to, cut + half));
    };

    std::int64_t lead = static_cast<std::int64_t>(settling * pre_roll_s * plan.sample_rate);
    for (int attempt = 0;; ++attempt) {
        // Every consumer afresh: an attempt that went wrong leaves nothing behind.
        frame_stream frames(plan,
                            part.end == unbounded
                                ? time_bins(plan.panes, plan.rows, plan.bin_count, plan.layout_samples, plan.columns)
                                : time_bins::part(plan.panes, plan.rows, plan.bin_count, plan.layout_samples,
                                                  part.begin, part.end, plan.columns),
                            needed_from, part.begin, frames_end, needed_to);
        part.gathered = wants.gathering ? wants.gathering->make(part.cuts, part.index) : nullptr;
        part.spectrum.reset();
        if (wants.band.fft_size > 0)
            part.spectrum.emplace(wants.band, stream_first, needed_from, part.begin, part.end, needed_to);
        part.around_begin.reset();
        part.around_end.reset();
        if (first) part.around_begin.emplace(window(part.begin));
        if (part.end != unbounded) part.around_end.emplace(window(part.end));

        sample_feed feed(plan.channels);
        if (part.gathered) feed.add(*part.gathered, counted_end);
        if (part.around_begin) feed.add(*part.around_begin);
        if (part.around_end) feed.add(*part.around_end);
        if (part.spectrum) feed.add(*part.spectrum, counted_end);
        feed.add(frames);
        const std::int64_t decode_from = std::max(stream_first, feed.wanted_from());
        const std::int64_t decode_to = feed.wanted_to();

        if (first) decoder.seek_before(*first, decode_from - lead);
        bool late = false;
        bool placed = false;
        std::int64_t next = decode_from; // the first sample not handed on yet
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
                const std::int64_t to = std::min(end, decode_to);
                if (to <= next) return end < decode_to;
                feed.push({planes, position, count}, next, to);
                part.done.store(frames.samples(), std::memory_order_relaxed);
                next = to;
                return end < decode_to;
            },
            {});
        if (stop.load(std::memory_order_relaxed)) return;
        if (!late) {
            feed.finish();
            part.bins = std::move(frames.bins());
            part.ended = part.last_position < decode_to;
            return;
        }
        if (!first || attempt + 1 == seek_attempts) throw cannot_split{};
        lead *= 4;
    }
}

} // namespace

std::optional<pass_result> in_segments(audio_decoder& decoder, const input_source& source,
                                       const transform_plan& plan, const progress_span& progress, int count,
                                       const pass_wants& wants)
{
    // The bins are laid out over the plan's length, which a second pass
    // knows truly while the file's own header may still claim far more: the
    // segments are cut within the bins.
    const auto declared = static_cast<std::int64_t>(decoder.facts().duration_s * plan.sample_rate);
    const std::int64_t expected =
        plan.layout_samples > 0 ? std::min(declared, plan.layout_samples) : declared;
    // Cut on the frame grid, so that every frame belongs to exactly one
    // segment however the cut falls; and just past the gathering's grid
    // where there is one, so that a segment's meters start close to its cut.
    std::vector<std::int64_t> cuts;
    const std::int64_t grid = wants.cut_grid;
    for (int k = 1; k < count; ++k) {
        const std::int64_t even = expected * k / count;
        const std::int64_t on_frames = even / plan.hop * plan.hop;
        if (grid <= 0) {
            cuts.push_back(on_frames);
            continue;
        }
        const std::int64_t near_grid = round_up((even + grid / 2) / grid * grid, plan.hop);
        cuts.push_back(near_grid > (cuts.empty() ? 0 : cuts.back()) && near_grid < expected ? near_grid : on_frames);
    }
    for (std::size_t k = 1; k < cuts.size(); ++k)
        if (cuts[k] <= cuts[k - 1]) cuts[k] = cuts[k - 1]; // an empty segment, as ever on a tiny file
    std::vector<segment> parts(static_cast<std::size_t>(count));
    for (std::size_t k = 0; k < parts.size(); ++k) {
        if (k > 0) parts[k].begin = cuts[k - 1];
        if (k + 1 < parts.size()) parts[k].end = cuts[k];
        parts[k].cuts = cuts;
        parts[k].index = k;
    }

    std::atomic<bool> stop{false};
    std::atomic<int> running{count};
    std::mutex mutex;
    std::condition_variable finished;
    // The segments are the pool's work, the longest file's first; this
    // thread only reports their progress.
    task_group workers(std::max(0.0, decoder.facts().duration_s), count);
    bool all_started = true;
    for (std::size_t k = 0; k < parts.size() && all_started; ++k) {
        all_started = workers.run([&, k] {
            segment& part = parts[k];
            try {
                if (k == 0) {
                    decode_segment(decoder, nullptr, plan, part, stop, wants);
                } else {
                    audio_decoder own(source);
                    decode_segment(own, &decoder, plan, part, stop, wants);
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
        // No thread for these segments: the caller decodes once instead.
        stop.store(true);
        workers.wait();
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
        workers.wait();
        throw;
    }
    workers.wait();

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
        if (same_samples(parts[k - 1].around_end, parts[k].around_begin)) continue;
        try {
            const core_claim core(std::max(0.0, decoder.facts().duration_s));
            audio_decoder again(source);
            decode_segment(again, &decoder, plan, parts[k], stop, wants, settling_retry);
        } catch (const cannot_split&) {
            return std::nullopt;
        }
        if (!same_samples(parts[k - 1].around_end, parts[k].around_begin)) return std::nullopt;
    }

    // Each segment was placed by the file's timestamps, where one pass counts
    // the samples decoded: the two agree only where no frame was lost or
    // doubled on the way (damage, a block written twice), and only where
    // the stream ends for every segment at the one place the first to meet
    // its end found.  A demuxer that had to find its way again (a frame
    // without a time, bytes skipped between frames) may find it otherwise
    // from another starting point, as FFmpeg's FLAC parser does past a
    // stretch written twice.  Where any of it is seen, the file is decoded
    // once.
    for (const segment& part : parts)
        if (part.summary.timestamp_gaps > 0 || part.summary.unstamped_frames > 0 || part.summary.byte_gaps > 0)
            return std::nullopt;
    for (std::size_t k = 1; k < parts.size(); ++k) {
        const decode_summary& before = parts[k - 1].summary;
        const decode_summary& after = parts[k].summary;
        if (before.last_byte >= 0 && after.first_byte > before.last_byte) return std::nullopt;
    }
    std::optional<std::int64_t> stream_end;
    for (const segment& part : parts) {
        if (stream_end && part.last_position > *stream_end) return std::nullopt;
        if (!stream_end && part.ended) stream_end = part.last_position;
    }

    pass_result result{time_bins(plan.panes, plan.rows, plan.bin_count, plan.layout_samples, plan.columns), {},
                       pass_method::segments, count, nullptr, {}};
    for (segment& part : parts) {
        if (part.gathered) {
            if (result.gathered)
                result.gathered->join(*part.gathered);
            else
                result.gathered = std::move(part.gathered);
        }
        if (part.spectrum) result.spectrum.join(part.spectrum->spectrum);
        result.bins.join(*part.bins);
        result.summary.packets += part.summary.packets;
        result.summary.damaged_packets += part.summary.damaged_packets;
        // Whichever worker met the end of the stream saw its length.
        result.summary.samples = std::max(result.summary.samples, part.last_position);
    }
    result.summary.samples = std::min(result.summary.samples, decoder.counted_end());
    return result;
}

} // namespace vorl
