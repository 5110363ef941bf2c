/*
 * Reduces decoded samples to per-channel totals while a stretch is being read, and merges the
 * totals of stretches that follow each other. push hands each channel's block to scan_samples,
 * folds the result into channels_, and walks the samples one by one only where the peak or an open
 * run calls for it. Full-scale runs may span blocks and stretches: open_run_ carries a run from
 * block to block, while head_run and tail_run keep the ones touching a stretch's ends, so that
 * join can stitch them. Positions come from first_ and count_, not from block.first, so blocks
 * must arrive in order, without gaps, starting at first_.
 */
#include "analysis/sample_figures.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "machine_code.h"

namespace vorl {

namespace {

// Operators on these types work lane by lane, and a comparison yields an integer vector with all
// bits set in the lanes where it holds.
typedef float four_floats __attribute__((vector_size(16)));
typedef float two_floats __attribute__((vector_size(8)));
typedef double two_doubles __attribute__((vector_size(16)));
typedef std::int32_t four_ints __attribute__((vector_size(16)));

struct scan_result {
    float peak = 0;
    double sum = 0, squares = 0;
    std::uint32_t bits = 0; // OR of the codes at the format's scale
    bool exact = true;      // every sample a whole code at that scale
};

// The largest |x|, the sum and the sum of squares (in doubles), and with
// `code_scale` (2^(bits-1) of integer PCM) the codes' bits: in vectors of
// four that GCC and Clang keep as such (SSE2 and the like), where the
// loops written sample by sample stayed scalar.
VORL_WIDE_VECTORS scan_result scan_samples(const float* x, std::size_t n, double code_scale)
{
    four_floats peak = {0, 0, 0, 0};
    two_doubles sum_low = {0, 0}, sum_high = {0, 0}, squares_low = {0, 0}, squares_high = {0, 0};
    four_ints bits = {0, 0, 0, 0}, inexact = {0, 0, 0, 0};
    // Codes up to 24 bits convert through 32-bit integers; wider ones (32-bit
    // PCM) are done one by one below, their full scale beyond an int's.
    const bool vector_codes = code_scale > 0 && code_scale <= 0x1p23;
    // The scale is a power of two, so the cast to float is exact and multiplying by it moves only
    // the exponent of a sample.
    const auto scale = static_cast<float>(code_scale);
    const four_ints magnitude = {0x7fffffff, 0x7fffffff, 0x7fffffff, 0x7fffffff};
    std::size_t i = 0;
    for (; i + 4 <= n; i += 4) {
        four_floats v;
        // x + i need not be aligned to 16 bytes; memcpy makes the load valid at any float address.
        std::memcpy(&v, x + i, sizeof v);
        // Clearing the sign bit gives |x|. Codes are gathered as magnitudes, which is enough for
        // the lowest used bit: k and -k have the same number of trailing zeros.
        const auto a = reinterpret_cast<four_floats>(reinterpret_cast<four_ints>(v) & magnitude);
        peak = a > peak ? a : peak; // NaN counts for nothing, as in std::max
        const two_doubles lower = __builtin_convertvector(__builtin_shufflevector(v, v, 0, 1), two_doubles);
        const two_doubles upper = __builtin_convertvector(__builtin_shufflevector(v, v, 2, 3), two_doubles);
        sum_low += lower;
        sum_high += upper;
        // A float has 24 significant bits, so its square fits a double exactly; only the additions
        // round.
        squares_low += lower * lower;
        squares_high += upper * upper;
        if (vector_codes) {
            const four_floats scaled = a * scale;
            // The conversion truncates, so a sample between two codes differs once converted back.
            // At 16 bits, 0.25 gives 8192 and matches, while 0.00001 gives 0.32768, truncates to 0
            // and marks its lane inexact.
            const four_ints code = __builtin_convertvector(scaled, four_ints);
            inexact |= __builtin_convertvector(code, four_floats) != scaled;
            bits |= code;
        }
    }
    scan_result r;
    r.peak = std::max(std::max(peak[0], peak[1]), std::max(peak[2], peak[3]));
    const two_doubles sums = sum_low + sum_high, squares = squares_low + squares_high;
    r.sum = sums[0] + sums[1];
    r.squares = squares[0] + squares[1];
    r.bits = static_cast<std::uint32_t>(bits[0] | bits[1] | bits[2] | bits[3]);
    r.exact = (inexact[0] | inexact[1] | inexact[2] | inexact[3]) == 0;
    for (; i < n; ++i) {
        const double v = x[i];
        r.sum += v;
        r.squares += v * v;
        r.peak = std::max(r.peak, std::abs(x[i]));
    }
    if (code_scale > 0) {
        // Takes up the codes where the vector loop stopped (with n = 10, at k = 8), or does them
        // all when the scale was too wide for it.
        for (std::size_t k = vector_codes ? n - n % 4 : 0; k < n; ++k) {
            const float scaled = std::abs(x[k]) * scale;
            // At 32 bits a sample of -1.0 has magnitude 2^31, which overflows a signed 32-bit
            // integer but fits the 64-bit step and the unsigned result.
            const auto code = static_cast<std::uint32_t>(static_cast<std::int64_t>(scaled));
            r.exact = r.exact && static_cast<float>(code) == scaled;
            r.bits |= code;
        }
    }
    return r;
}

} // namespace

sample_figures::sample_figures(int channels, int bits, std::int64_t first, std::int64_t end)
    : bits_(bits), first_(first), end_(end), channels_(static_cast<std::size_t>(channels)),
      open_run_(static_cast<std::size_t>(channels), 0)
{
    // With any other bit count code_scale_ stays 0, so push gathers no codes and effective_bits
    // ends up at 0.
    if (bits > 0 && bits <= 32) {
        // Decoded integer codes are k / 2^(bits-1); the highest code falls
        // short of 1 by one step.
        code_scale_ = std::ldexp(1.0, bits - 1);
        // For 16 bits this is 32767/32768, about 0.99997.
        high_ = (code_scale_ - 1.0) / code_scale_;
        low_ = -1.0;
    }
    if (channels != 2) identical_ = opposite_ = false;
}

// `end` is one past the run's last sample, counted from the stretch's start. `channel` must be an
// element of channels_, since its index is worked out from its address.
void sample_figures::end_run(channel_samples& channel, std::int64_t end)
{
    auto& open = open_run_[static_cast<std::size_t>(&channel - channels_.data())];
    if (open == 0) return;
    const std::int64_t start = end - open;
    // A run of 4 ending at 10 began at 6; with first_ at 1000 it is kept as 1006. A run starting
    // at 0 is stored whatever its length, because the stretch before may lengthen it.
    if (start == 0) {
        channel.head_run = open; // reaches back to the stretch's start: joined later
    } else if (open >= clipped_run_length) {
        ++channel.runs;
        if (channel.run_starts.size() < clipped_times_kept) channel.run_starts.push_back(first_ + start);
    }
    open = 0;
}

void sample_figures::push(const sample_block& block)
{
    const float* const* planes = block.planes;
    const std::int64_t count = block.count;
    if (count <= 0) return;
    const auto n = static_cast<std::size_t>(count);
    // Samples are compared as floats; from 26 bits up, high_ rounds to 1.0f here.
    const auto high = static_cast<float>(high_);
    const auto low = static_cast<float>(low_);
    for (std::size_t c = 0; c < channels_.size(); ++c) {
        channel_samples& channel = channels_[c];
        const float* x = planes[c];
        // One pass over the channel, four samples at a time; the rare work
        // (a clipped run, the first and last loud sample) only where it
        // can be.
        const scan_result scan = scan_samples(x, n, code_scale_);
        const float peak = scan.peak;
        const double sum = scan.sum;
        const double squares = scan.squares;
        if (code_scale_ > 0) {
            channel.low_bits |= scan.bits;
            channel.codes_exact = channel.codes_exact && scan.exact;
        }
        channel.peak = std::max(channel.peak, static_cast<double>(peak));
        channel.sum += sum;
        channel.sum_squares += squares;
        if (peak > silence_level) {
            const auto loud = [](float v) { return std::abs(v) > static_cast<float>(silence_level); };
            if (channel.first_loud < 0)
                channel.first_loud = first_ + count_ + static_cast<std::int64_t>(std::find_if(x, x + n, loud) - x);
            std::size_t last = n;
            while (last > 0 && !loud(x[last - 1])) --last;
            channel.last_loud = first_ + count_ + static_cast<std::int64_t>(last) - 1;
            any_sound_ = true;
        }
        std::int64_t& open = open_run_[c];
        if (peak >= high || (open && (x[0] >= high || x[0] <= low))) {
            for (std::size_t k = 0; k < n; ++k) {
                if (x[k] >= high || x[k] <= low)
                    ++open;
                else if (open)
                    end_run(channel, count_ + static_cast<std::int64_t>(k));
            }
        } else if (open) {
            // No sample of this block reaches full scale, so the run ended with the previous
            // block.
            end_run(channel, count_);
        }
    }
    // Starts out true only for two channels, so planes[1] exists. Once both flags have fallen, the
    // comparison is skipped for good. Digital silence keeps both true, as 0 equals -0.
    if (identical_ || opposite_) {
        const float* left = planes[0];
        const float* right = planes[1];
        bool same = true, negated = true;
        for (std::size_t i = 0; i < n; ++i) {
            same &= left[i] == right[i];
            negated &= left[i] == -right[i];
        }
        identical_ = identical_ && same;
        opposite_ = opposite_ && negated;
    }
    // Advanced only after the channels are done, because the positions above use count_ as the
    // block's offset in the stretch.
    count_ += count;
    // Refreshed after every push, so a stretch can be joined or queried without closing its open
    // runs. A stretch at full scale throughout has head_run and tail_run both equal to count_.
    for (std::size_t c = 0; c < channels_.size(); ++c) {
        channel_samples& channel = channels_[c];
        channel.tail_run = open_run_[c];
        if (open_run_[c] == count_) channel.head_run = count_;
    }
}

void sample_figures::join(sample_consumer& following)
{
    const auto& next = dynamic_cast<const sample_figures&>(following);
    if (next.count_ == 0) return;
    // Nothing gathered here yet: the other stretch is taken whole, its first_ included.
    if (count_ == 0) {
        *this = next;
        return;
    }
    for (std::size_t c = 0; c < channels_.size(); ++c) {
        channel_samples& mine = channels_[c];
        const channel_samples& theirs = next.channels_[c];
        mine.peak = std::max(mine.peak, theirs.peak);
        mine.sum += theirs.sum;
        mine.sum_squares += theirs.sum_squares;
        mine.low_bits |= theirs.low_bits;
        mine.codes_exact = mine.codes_exact && theirs.codes_exact;
        // Loud positions and run starts are counted from the stream's start, so they carry over
        // without an offset.
        if (mine.first_loud < 0) mine.first_loud = theirs.first_loud;
        if (theirs.last_loud >= 0) mine.last_loud = theirs.last_loud;

        const bool mine_whole = mine.head_run == count_;
        const bool theirs_whole = theirs.head_run == next.count_;
        // Two runs too short by themselves can make one: with count_ 100 and first_ 0, a tail of 2
        // and a head of 1 give a run of 3 that started at 98.
        const std::int64_t across = mine.tail_run + theirs.head_run;
        std::vector<std::int64_t> starts = mine.run_starts;
        std::int64_t runs = mine.runs;
        // When this stretch is one single run, the joined run still touches the start, so it stays
        // a head run and is not counted in `runs`.
        if (mine_whole) {
            mine.head_run = across;
        } else if (!theirs_whole && across > 0) {
            // The run across the cut ends inside `next`: complete now.
            if (across >= clipped_run_length) {
                ++runs;
                if (starts.size() < clipped_times_kept) starts.push_back(first_ + count_ - mine.tail_run);
            }
        }
        runs += theirs.runs;
        // Own starts, then the one across the cut, then the following stretch's: the list stays in
        // stream order and the cap keeps the earliest.
        for (const std::int64_t start : theirs.run_starts)
            if (starts.size() < clipped_times_kept) starts.push_back(start);
        mine.runs = runs;
        mine.run_starts = std::move(starts);
        mine.tail_run = theirs_whole ? across : theirs.tail_run;
        // Kept in step with tail_run, so that a later push goes on with the same run.
        open_run_[c] = mine.tail_run;
    }
    identical_ = identical_ && next.identical_;
    opposite_ = opposite_ && next.opposite_;
    any_sound_ = any_sound_ || next.any_sound_;
    count_ += next.count_;
}

std::int64_t sample_figures::clipped_runs(int channel) const
{
    const channel_samples& c = channels_[static_cast<std::size_t>(channel)];
    // Head and tail are the same run here, and adding both would count it twice.
    if (count_ > 0 && c.head_run == count_) return c.head_run >= clipped_run_length ? 1 : 0;
    return c.runs + (c.head_run >= clipped_run_length ? 1 : 0) + (c.tail_run >= clipped_run_length ? 1 : 0);
}

std::vector<std::int64_t> sample_figures::clipped_starts(int channel) const
{
    const channel_samples& c = channels_[static_cast<std::size_t>(channel)];
    std::vector<std::int64_t> starts;
    if (c.head_run >= clipped_run_length) starts.push_back(first_);
    if (count_ > 0 && c.head_run == count_) return starts;
    for (const std::int64_t start : c.run_starts) starts.push_back(start);
    if (c.tail_run >= clipped_run_length) starts.push_back(first_ + count_ - c.tail_run);
    // Head and tail can bring the list to two more than the cap.
    if (starts.size() > clipped_times_kept) starts.resize(clipped_times_kept);
    return starts;
}

int sample_figures::effective_bits() const
{
    if (bits_ <= 0) return 0;
    std::uint64_t mask = 0;
    for (const channel_samples& c : channels_) {
        if (!c.codes_exact) return 0;
        mask |= c.low_bits;
    }
    if (mask == 0) return 0;
    // The lowest bit set in any channel decides: 24-bit samples whose codes are all multiples of
    // 256 have at least 8 trailing zeros, giving 16 when bit 8 is used.
    return bits_ - std::countr_zero(mask);
}

} // namespace vorl
