#include "analysis/band_limit.h"

#include <algorithm>
#include <limits>
#include <cmath>
#include <cstdio>
#include <vector>

namespace vorl {
namespace {

// The spectrum is first brought to cells about this wide, so that what
// follows reads the same at any transform size: a 65536-point transform's
// bins are averaged, a 256-point one's are taken as they are.
constexpr double cell_target_hz = 50.0;
// The median across this much either side keeps single tones (and the gaps
// between harmonics) from being taken for content or for an edge.
constexpr double smoothing_hz = 150.0;
// Levels are per hertz, so that noise reads alike at every transform size.
constexpr double lowest_db = -300.0;

// A cliff: the level falls by at least this much within edge_span_hz() and
// nothing above rises back to within it.  An encoder's low-pass (and a
// resampler's) does that; no instrument's or microphone's fall is so steep.
constexpr double cliff_db = 20.0;
constexpr double cliff_db_per_khz = 24.0;
// A cliff of the mean spectrum is a low-pass only when the peak hold above it
// stays this far below the mean level just under it, or no higher than the
// rounding noise's own peak hold over its mean.  Measured: a decoded lossy
// file's rounding noise reads 8-10 dB over its mean in the peak hold (the
// largest of hundreds to thousands of frames' powers) at any transform size;
// FFmpeg's AAC at 192 kbit/s lets sparse frames through above its edge, 25 dB
// over the mean there but 47 dB under the mean below the edge.  Genuine
// content above a sweep's end stands much nearer: a 1.5 s noise burst in 20 s
// about 10 dB under the sweep's mean and 20 dB over the mean floor above it.
// The mean under the edge, not its peak hold: a tone's or a sweep's peak per
// hertz rises with the transform's length, a click's falls.
constexpr double peak_clear_db = 40.0;
constexpr double peak_over_floor_db = 14.0;
// The share of the peak hold's cells above the edge that must stay down: not
// all, since a short transform's leakage carries the loudest frames' edge
// some hundreds of hertz past the mean's, while what comes back (a noise
// burst, a click, a cymbal) covers most of the band.
constexpr double held_share = 0.75;
// Content also comes back where it fills most of the stretch this wide just
// past the foot of the edge, though the band above that is empty: an
// encoder's own low-pass higher up (MP2 at 192 kbit/s keeps a sweep's
// channel to 12.6 kHz above the sweep's end at 10.1 kHz, its peak hold
// there 15 dB under the mean below the sweep's end and 68 dB over the
// floor).  Without it a short stretch between two cliffs reads as empty,
// being less than a quarter of the band above the lower one.  Held to a
// higher bar over the floor, since a VBR encoder's occasional wider frames
// leave their peak hold there too (LAME -V2 on quiet dull material: 22 dB
// over the floor, 16.0 kHz being where it cuts most frames).
constexpr double returns_within_hz = 2000.0;
constexpr double returns_within_over_floor_db = 30.0;
// Where on a cliff the cut-off is placed: this far below the level just
// under it (or half way down a shallower cliff).
constexpr double cutoff_below_db = 30.0;
// Without a cliff, the content ends where it falls this far below the
// 1-5 kHz level.
constexpr double content_below_reference_db = 50.0;
// Steep edges this high are where full-band content also ends: a high-rate
// encoder and a recording's own anti-alias filter look alike there.
constexpr double telling_below_hz = 20500.0;
// Content that fills the band to its top is only shown to be genuine where
// the band is wider than lossy encoders keep (they stop by 24 kHz); below,
// the common encoders at high rates keep it all.
constexpr double encoders_keep_hz = 24000.0;
// A steep edge within this of the highest channel's reach still stands for
// the file: the accuracy a cut-off is read to.
constexpr double same_edge_hz = 400.0;

// Where the loud frames end: frames within this of the loudest tenth's
// level, and enough of them with a top to say anything.
constexpr double loud_within_db = 20.0;
constexpr std::int64_t frames_to_tell = 20;
// A low-pass (an encoder's or a resampler's) ends the loud frames that
// reach it at one frequency, so that many end within a cell or two of one
// another; content that merely ends there on average (a sweep, notes that
// fade) ends its frames all over the band below, none more often than
// elsewhere.  Measured: a sweep to 8 kHz, an eighth of its frames in any
// stretch 800 Hz wide; lossy encodes, at least 0.29 (speech through WMA,
// its fricatives reaching the edge and its vowels ending everywhere
// below).  And where a few loud frames make the edge (a noise burst over
// a sweep, cut by the encoder), they end there and none just below it,
// where a sweep's frames go on ending: as many as half of those at the
// edge, this far below it.
constexpr double ends_reach_hz = 400.0;
constexpr double clustered_share = 0.2;
constexpr double just_below_hz = 1200.0;
constexpr double continues_share = 0.5;
// And the content that ends there is most of the sound: a quarter of the
// loud frames or more end in the 3 kHz under the edge (a sweep from 100 Hz
// to 8 kHz, two fifths), where a lossy edge over material that ends lower
// is carried by a few broadband frames (clicks over a sweep, 7 %).
constexpr double ending_near_share = 0.25;

// Lower-rate origins.  The common rates content is made at; a file made at
// one and resampled to a higher rate keeps nothing above half of it, the
// resampler's filter leaving a steep edge just under it that is steady from
// frame to frame (a linear filter's), without the holes and the wandering
// of a lossy encoder's.
constexpr int common_rates[] = {8000, 11025, 16000, 22050, 24000, 32000, 44100, 48000};
// A resampler that keeps aliases out ends its fall by half the source rate:
// the cut-off, 30 dB down, lies at this share of it (sox and soxr at their
// default quality 0.956-0.965, sox -l 0.89-0.92; MP2's narrowed channel,
// a subband's edge just under it, 0.984), and nothing but the floor lies
// from just above it up.
constexpr double alias_free_from = 0.87, alias_free_to = 0.975, alias_free_typical = 0.955;
// FFmpeg's own resampler by default lets images through just above half the
// source rate: its cut-off lies at 1.11 times it, after a gentle fall.
constexpr double imaging_from = 1.05, imaging_to = 1.16, imaging_typical = 1.11;
// How steep a resampler's fall is, in dB per kHz scaled to an edge at
// 16 kHz (a filter's width is a share of the rate): sox and soxr 38-72,
// FFmpeg's images 23-41; no gentler than 30 where aliases are kept out
// (WMA's fall on one channel of a sweep reads 27).  LAME's low-pass is
// steeper (112-164 where it falls at 15.2 kHz, 96 and 112 kbit/s; 104 at
// 11.2 kHz, 64 kbit/s), MP2's too, an MDCT encoder's a wall (300 and more).
// Between the two, either.
constexpr double resampler_steepest = 80.0;
constexpr double resampler_gentlest = 30.0;
constexpr double encoder_gentlest = 110.0;
constexpr double imaging_steepest = 50.0;
// Even on dull material its images fall at 10 dB/kHz and more, where
// muffled material fading gently into the floor falls at 5.
constexpr double imaging_gentlest = 7.0;
// FFmpeg's resampler has fallen this far at half the source rate (5-7 dB on
// flat material), against the level a fifth below it, and its images at
// 1.12 times it stand over the floor (27 dB, 6 on quiet dull material) and
// well under that level (35-41 dB): an encoder whose edge lies just above
// half a common rate (LAME -V5 at 16.0 kHz) has left nothing there, and where dull
// material falls gently on to an encoder's edge further up (Vorbis q5 at
// 19 kHz) the level there has hardly fallen.
constexpr double imaging_fall_from_db = 2.0, imaging_fall_to_db = 20.0;
constexpr double images_over_floor_db = 4.0, images_under_db = 20.0;
// And it falls all the way, at least this much from half the source rate
// to 1.06 times it and again to 1.12 (3-23 dB each), where an encoder that
// narrows a channel in steps (MP2) leaves a shelf.
constexpr double images_falling_db = 2.0;
// A resampler's edge holds in the loud frames: of those that end within
// 3 kHz below it or at it, at least this share end at it (resampled music
// 0.82-1); an encoder that leaves holes ends many just below its edge,
// where it drops its highest bands (Vorbis at low rates, 0.3).
constexpr double resampler_holds = 0.7;
constexpr double holes_within_hz = 3000.0;
// An alias-free resampler's fall ends by half the source rate: its foot,
// where the level has come down to what lies above, at 0.965-0.975 of it
// (sox from 32 and 22.05 kHz); an encoder with a gentle edge just there
// ends further down (LAME at 96 kbit/s on a sweep under clicks, 0.89; WMA
// on one channel of it, 0.953), MP2's subband edge just under it further up
// (0.993).
constexpr double alias_free_foot = 0.958, alias_free_foot_to = 0.985;

struct smoothed_spectrum {
    std::vector<double> hz;   // each cell's centre
    std::vector<double> db;   // its median level, dB per Hz
    double cell_hz = 0;
    double top_hz = 0;        // half the sample rate
    double blur_hz = 0;       // how far either side the median reaches
};

smoothed_spectrum smooth(std::span<const double> mean_power, double bin_hz)
{
    smoothed_spectrum out;
    if (mean_power.size() < 2 || !(bin_hz > 0)) return out;
    const auto bins = static_cast<int>(mean_power.size());
    const int per_cell = std::max(1, static_cast<int>(std::floor(cell_target_hz / bin_hz)));
    out.cell_hz = per_cell * bin_hz;
    out.top_hz = (bins - 1) * bin_hz;
    std::vector<double> raw;
    // Bin 0 holds the DC offset, which says nothing about the band.
    for (int first = 1; first + per_cell <= bins; first += per_cell) {
        double sum = 0;
        for (int k = first; k < first + per_cell; ++k)
            if (mean_power[k] > 0 && std::isfinite(mean_power[k])) sum += mean_power[k];
        const double per_hz = sum / per_cell / bin_hz;
        raw.push_back(per_hz > 0 ? std::max(10.0 * std::log10(per_hz), lowest_db) : lowest_db);
        out.hz.push_back((first + (per_cell - 1) / 2.0) * bin_hz);
    }
    // Wide enough, too, that a tone's main lobe (some five bins either side
    // with this window) never holds the median, or the level would depend on
    // the transform's length; short transforms, whose bins are wide already,
    // are held to 600 Hz so as not to blur an edge near the top.
    const double reach_hz = std::max(smoothing_hz, std::min(12 * bin_hz, 600.0));
    const int reach = std::max(1, static_cast<int>(std::lround(reach_hz / out.cell_hz)));
    out.blur_hz = reach * out.cell_hz;
    out.db.resize(raw.size());
    std::vector<double> window;
    for (std::size_t i = 0; i < raw.size(); ++i) {
        const std::size_t from = i >= static_cast<std::size_t>(reach) ? i - reach : 0;
        const std::size_t to = std::min(raw.size(), i + reach + 1);
        window.assign(raw.begin() + static_cast<std::ptrdiff_t>(from), raw.begin() + static_cast<std::ptrdiff_t>(to));
        auto middle = window.begin() + static_cast<std::ptrdiff_t>(window.size() / 2);
        std::nth_element(window.begin(), middle, window.end());
        out.db[i] = *middle;
    }
    return out;
}

// The power mean of the cells centred in [from_hz, to_hz], in dB; the nearest
// cell when none is.
double band_level(const smoothed_spectrum& s, double from_hz, double to_hz)
{
    // The cells lie in order of frequency: only those in the band are
    // visited, or the search for an edge would take the square of the
    // cells (a header's absurd rate makes tens of thousands of them).
    const auto first = std::lower_bound(s.hz.begin(), s.hz.end(), from_hz);
    const auto end = std::upper_bound(first, s.hz.end(), to_hz);
    double sum = 0;
    int count = 0;
    for (auto i = static_cast<std::size_t>(first - s.hz.begin()); i < static_cast<std::size_t>(end - s.hz.begin()); ++i) {
        sum += std::pow(10.0, s.db[i] / 10.0);
        ++count;
    }
    if (count == 0) {
        // The cell nearest the band's centre, the lower on a tie.
        const double centre = (from_hz + to_hz) / 2;
        auto i = static_cast<std::size_t>(std::lower_bound(s.hz.begin(), s.hz.end(), centre) - s.hz.begin());
        if (i == s.hz.size() || (i > 0 && std::abs(s.hz[i - 1] - centre) <= std::abs(s.hz[i] - centre))) --i;
        return s.db[i];
    }
    return sum > 0 ? std::max(10.0 * std::log10(sum / count), lowest_db) : lowest_db;
}

// The level that `share` of the cells in [from_hz, to_hz] lie at or below.
double band_percentile(const smoothed_spectrum& s, double from_hz, double to_hz, double share)
{
    std::vector<double> levels;
    for (std::size_t i = 0; i < s.hz.size(); ++i)
        if (s.hz[i] >= from_hz && s.hz[i] <= to_hz) levels.push_back(s.db[i]);
    if (levels.empty()) return band_level(s, from_hz, to_hz);
    const auto at = static_cast<std::size_t>(share * static_cast<double>(levels.size() - 1));
    std::nth_element(levels.begin(), levels.begin() + static_cast<std::ptrdiff_t>(at), levels.end());
    return levels[at];
}

struct edge_measure {
    bool silent = true;
    bool content_to_top = false;
    bool cliff = false;
    bool from_peaks = false;      // the cliff is the peak hold's, content coming back above the mean's
    double reference_db = lowest_db;
    double cutoff_hz = 0;
    double edge_db_per_khz = 0;
    double edge_width_hz = 0;     // from 3 dB under the level below the edge to 3 dB over the level above
    double foot_hz = 0;           // where it has come within 3 dB of the level above
    double above_db = lowest_db;  // absolute level above the edge
};

// How far either side of the edge its steepness is read: wide enough for a
// short transform's smearing, narrow enough to tell a cliff from a slope.
double edge_span_hz(const smoothed_spectrum& s)
{
    return std::max(500.0, 6.0 * s.cell_hz);
}

// The last cell from `from` on whose level is at or above `threshold`, and
// where between it and the next the level crosses it.
double crossing_hz(const smoothed_spectrum& s, std::size_t from, std::size_t to, double threshold)
{
    std::size_t last = from;
    for (std::size_t i = from; i < to; ++i)
        if (s.db[i] >= threshold) last = i;
    double hz = s.hz[last];
    if (last + 1 < s.db.size()) {
        const double a = s.db[last], b = s.db[last + 1];
        const double t = a > b ? (a - threshold) / (a - b) : 0.0;
        hz += std::clamp(t, 0.0, 1.0) * (s.hz[last + 1] - s.hz[last]);
    }
    return hz;
}

std::size_t cell_at(const smoothed_spectrum& s, double hz)
{
    return static_cast<std::size_t>(std::lower_bound(s.hz.begin(), s.hz.end(), hz) - s.hz.begin());
}

// Whether content comes back above a cliff of the mean spectrum in the peak
// hold: some frames hold loud content above it (a noise burst, a click, a
// tone that sounds now and then), so the cliff is where the steady content
// ends, not a low-pass, which empties the band above it in every frame.
// `under`: the mean level just below the cliff; `over`: the peak hold's level
// over most of the band above; `floor`: the mean spectrum's level above,
// whose peak hold alone (the dither or rounding noise) reads some
// peak_over_floor_db higher.
bool content_returns(double under, double over, double floor)
{
    return over > under - peak_clear_db && over > floor + peak_over_floor_db;
}

// s: the mean spectrum, judged against its peak hold `held` (empty: alone).
// Or s: a peak hold, with `mean` the mean spectrum beside it: then only cliffs
// above `above_hz` count, and only where the peak hold above the cut-off
// stays within the rounding noise's reach of the mean's floor there.
edge_measure measure_edge(const smoothed_spectrum& s, const smoothed_spectrum& held,
                          const smoothed_spectrum* mean = nullptr, double above_hz = 0)
{
    edge_measure m;
    if (s.db.empty()) return m;
    const double top = s.top_hz;
    double loudest = lowest_db;
    for (double v : s.db) loudest = std::max(loudest, v);
    // Digital silence, or nothing but the last bit's flicker.
    if (loudest <= lowest_db + 1) return m;
    m.silent = false;
    // The 1-5 kHz level, unless the content lies elsewhere (a bass line, a
    // recording that stops at 800 Hz): then the level of the loudest stretch.
    // Far below it only, since tones read higher per hertz the longer the
    // transform, and the verdict must not depend on its length.
    m.reference_db = std::max(band_level(s, 1000, std::min(5000.0, top)), loudest - 30);
    // The last few hundred hertz below half the rate are left out: that is
    // where resamplers put their own roll-off.
    const double guard = std::max(2 * s.cell_hz, 0.01 * top);
    const std::size_t usable = cell_at(s, top - guard);
    if (usable < 2) return m;
    const double span = edge_span_hz(s);
    // The strongest level from each cell up.
    std::vector<double> above(usable + 1, lowest_db);
    for (std::size_t i = usable; i-- > 0;) above[i] = std::max(above[i + 1], s.db[i]);
    // The peak hold's cells are the mean's (the same transform size).
    const bool peaks = held.db.size() == s.db.size();

    // The lowest cliff above which nothing comes back.
    double passed_over_hz = 0;  // the highest cliff the peak hold ruled out
    for (std::size_t i = cell_at(s, std::min(1500.0, top / 4)); i < usable; ++i) {
        const std::size_t beyond = cell_at(s, s.hz[i] + span);
        if (beyond >= usable) break;
        const double under = band_level(s, s.hz[i] - span, s.hz[i]);
        const double over = above[beyond];
        const double drop = under - over;
        // A short transform spreads a slope over its wide bins: the fall must
        // also be steep over the span it is read across.
        if (drop < std::max(cliff_db, cliff_db_per_khz * 1.5 * span / 1000) ||
            under < m.reference_db - content_below_reference_db - 20)
            continue;
        const double floor = band_percentile(mean ? *mean : s, std::min(s.hz[beyond], top - guard), top - guard, 0.5);
        const double threshold = under - std::min(cutoff_below_db, drop / 2);
        const std::size_t from = cell_at(s, s.hz[i] - span);
        const double cutoff = crossing_hz(s, from, beyond + 1, threshold);
        if (cutoff <= above_hz) continue;
        // Steepness: the fall from 3 dB under the level below the edge to
        // 3 dB over the level above it, across the width it takes.
        const double start = crossing_hz(s, from, beyond + 1, under - 3);
        double end = s.hz[beyond];
        for (std::size_t k = cell_at(s, cutoff); k <= beyond; ++k)
            if (s.db[k] <= over + 3) {
                end = s.hz[k];
                break;
            }
        // The peak hold is read from a span past the foot of the edge on,
        // clear of the encoder's own transition band.
        if (peaks) {
            const double past_foot = std::min(std::max(end, cutoff) + span, top - guard);
            const double held_over = band_percentile(held, past_foot, top - guard, held_share);
            const double held_next =
                band_percentile(held, past_foot, std::min(past_foot + returns_within_hz, top - guard), held_share);
            if (content_returns(under, held_over, floor) ||
                (content_returns(under, held_next, floor) && held_next > floor + returns_within_over_floor_db)) {
                passed_over_hz = cutoff;
                continue;
            }
        }
        if (mean && band_percentile(s, std::min(cutoff + span, top - guard), top - guard, held_share) >
                        floor + peak_over_floor_db)
            continue;
        m.cliff = true;
        m.cutoff_hz = cutoff;
        m.edge_db_per_khz = drop / std::max((end - start) / 1000.0, s.cell_hz / 1000.0);
        m.edge_width_hz = end - start;
        m.foot_hz = end;
        m.above_db = floor;
        return m;
    }

    // Content came back above every cliff of the mean.  The peak hold may
    // have its own edge higher up, where what is heard only now and then
    // (a noise burst, a cymbal, a VBR encoder's occasional wider frames)
    // ends in every frame: that is the low-pass, if there is one.
    if (passed_over_hz > 0) {
        edge_measure h = measure_edge(held, {}, &s, passed_over_hz);
        if (h.cliff) {
            h.reference_db = m.reference_db;
            h.from_peaks = true;
            return h;
        }
    }

    // No cliff: the content ends where it falls far below the 1-5 kHz level.
    const double threshold = m.reference_db - content_below_reference_db;
    if (above[cell_at(s, std::min(top - guard, std::max(1500.0, top / 4)))] < threshold) {
        // Nothing above the lowest frequencies at all.
        m.cutoff_hz = crossing_hz(s, 0, usable, threshold);
    } else {
        std::size_t last = 0;
        for (std::size_t i = 0; i < usable; ++i)
            if (s.db[i] >= threshold) last = i;
        if (s.hz[last] >= top - guard - span) {
            m.content_to_top = true;
            m.cutoff_hz = top;
            return m;
        }
        m.cutoff_hz = crossing_hz(s, 0, usable, threshold);
    }
    const double inside = band_level(s, m.cutoff_hz - 2 * span, m.cutoff_hz - span);
    const double outside = band_level(s, m.cutoff_hz + span, std::min(m.cutoff_hz + 2 * span, top));
    m.edge_db_per_khz = std::max(0.0, (inside - outside) / (3 * span / 1000.0));
    m.above_db = band_level(s, std::min(m.cutoff_hz + span, top - guard), top - guard);
    return m;
}

std::string encoder_for(double cutoff_hz)
{
    struct signature {
        double from_hz, to_hz;
        const char* words;
    };
    // Where the common encoders put their low-pass at 44.1 and 48 kHz, as
    // this judgement reads it on noise and music through each (FFmpeg's
    // encoders and LAME; bench/analysis_accuracy measures them).
    static constexpr signature known[] = {
        {12400, 12800, "MP2 ≈ 192 kbit/s"},
        {15800, 17100, "MP3 ≈ 128 kbit/s"},
        {17100, 17500, "AAC or Vorbis ≈ 128 kbit/s"},
        {18400, 19000, "MP3 ≈ 160–192 kbit/s"},
        {19200, 19700, "MP3 ≈ 256 kbit/s or AAC ≈ 192 kbit/s"},
        {19900, 20500, "MP3 ≈ 320 kbit/s, WMA or Opus"},
    };
    for (const auto& k : known)
        if (cutoff_hz >= k.from_hz && cutoff_hz < k.to_hz) return k.words;
    return {};
}

std::string kilohertz(double hz)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", hz / 1000.0);
    return text;
}

} // namespace

const char* band_verdict_name(band_verdict v)
{
    switch (v) {
    case band_verdict::full_band: return "full_band";
    case band_verdict::lossy_steep: return "lossy_steep";
    case band_verdict::rolloff: return "rolloff";
    case band_verdict::cannot_tell: return "cannot_tell";
    case band_verdict::lossy_format: return "lossy_format";
    case band_verdict::silent: return "silent";
    }
    return "cannot_tell";
}

std::int64_t frame_ends::with_top() const
{
    std::int64_t count = 0;
    for (const std::int64_t n : tops) count += n;
    return count;
}

double frame_ends::share_near(double hz, double reach_hz) const
{
    return share_between(hz - reach_hz, hz + reach_hz);
}

double frame_ends::share_between(double from_hz, double to_hz) const
{
    const std::int64_t all = with_top();
    if (all == 0 || !(cell_hz > 0)) return 0;
    std::int64_t near = 0;
    for (std::size_t i = 0; i < tops.size(); ++i) {
        const double hz = first_hz + static_cast<double>(i) * cell_hz;
        if (hz >= from_hz && hz <= to_hz) near += tops[i];
    }
    return static_cast<double>(near) / static_cast<double>(all);
}

double frame_ends::largest_share(double reach_hz) const
{
    double largest = 0;
    for (std::size_t i = 0; i < tops.size(); ++i)
        if (tops[i] > 0) largest = std::max(largest, share_near(first_hz + static_cast<double>(i) * cell_hz, reach_hz));
    return largest;
}

double frame_ends::typical_share(double reach_hz) const
{
    const std::int64_t all = with_top();
    if (all == 0 || !(cell_hz > 0)) return 0;
    const auto width = std::max<std::size_t>(1, static_cast<std::size_t>(std::lround(2 * reach_hz / cell_hz)));
    std::vector<double> shares;
    for (std::size_t from = 0; from < tops.size(); from += width) {
        std::int64_t n = 0;
        for (std::size_t i = from; i < std::min(tops.size(), from + width); ++i) n += tops[i];
        if (n > 0) shares.push_back(static_cast<double>(n) / static_cast<double>(all));
    }
    if (shares.empty()) return 0;
    std::nth_element(shares.begin(), shares.begin() + static_cast<std::ptrdiff_t>(shares.size() / 2), shares.end());
    return shares[shares.size() / 2];
}

frame_ends frame_ends_of(const frame_tops& tops, int channel, double bin_hz)
{
    frame_ends ends;
    if (tops.empty() || !(bin_hz > 0)) return ends;
    const int cells = tops.cells();
    ends.cell_hz = tops.cell_bins() * bin_hz;
    ends.first_hz = (1 + (tops.cell_bins() - 1) / 2.0) * bin_hz;
    // The loudest tenth's level, and the frames within loud_within_db of it.
    std::vector<std::int64_t> by_step(frame_tops::loudness_steps, 0);
    std::int64_t all = 0;
    for (int step = 0; step < frame_tops::loudness_steps; ++step)
        for (int cell = 0; cell <= cells; ++cell) by_step[static_cast<std::size_t>(step)] += tops.count(channel, step, cell);
    for (const std::int64_t n : by_step) all += n;
    if (all == 0) return ends;
    int tenth = 0;
    for (std::int64_t seen = 0; tenth < frame_tops::loudness_steps; ++tenth) {
        seen += by_step[static_cast<std::size_t>(tenth)];
        if (seen * 10 >= all) break;
    }
    const int last = std::min(frame_tops::loudness_steps - 1,
                              tenth + static_cast<int>(std::lround(loud_within_db / frame_tops::step_db)));
    ends.tops.assign(static_cast<std::size_t>(cells), 0);
    for (int step = 0; step <= last; ++step) {
        for (int cell = 0; cell < cells; ++cell) ends.tops[static_cast<std::size_t>(cell)] += tops.count(channel, step, cell);
        ends.without_top += tops.count(channel, step, cells);
    }
    return ends;
}

namespace {

// A low-pass cuts a band that was full: under a lossy encoder's edge the
// material fills the spectrum.  A few tones and nothing between them (a
// test tone, a sine-only file) end in their window's skirt, as steep as any
// encoder's edge, yet say nothing about one: at least half of the 3.5 kHz
// under the edge must lie within 40 dB of its strongest part.
bool broadband_below(const smoothed_spectrum& s, double cutoff_hz)
{
    const double from = std::max(0.0, cutoff_hz - 4000), to = cutoff_hz - 500;
    if (to <= from) return true;
    return band_percentile(s, from, to, 0.5) >= band_percentile(s, from, to, 1.0) - 40;
}

} // namespace

namespace {

std::string rate_words(int rate)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", rate / 1000.0);
    std::string words = text;
    while (words.back() == '0') words.pop_back();
    if (words.back() == '.') words.pop_back();
    return words + " kHz";
}

// Whether a steep edge at the cut-off is a lower common rate's, seen
// through a resampler: the rate (0: none) and whether the evidence says so
// clearly, or leaves a lossy encoder as likely.
struct origin_guess {
    int rate = 0;
    bool resampled = false;
};

origin_guess origin_of(const smoothed_spectrum& s, const edge_measure& m, const frame_ends* ends)
{
    // A cliff no wider than the smoothing makes any wall (a short
    // transform's) shows no resampler's fall.
    const bool fall_shown = m.cliff && m.edge_width_hz > 1.5 * s.blur_hz;
    const double rate = 2 * s.top_hz;
    const double guard = std::max(2 * s.cell_hz, 0.01 * s.top_hz);
    origin_guess best;
    double best_distance = 1e9;
    bool imaging = false;
    for (const int common : common_rates) {
        if (common >= rate - 1) break;
        const double half = common / 2.0;
        const double share = m.cutoff_hz / half;
        double distance = 1e9;
        bool images = false;
        if (fall_shown && share >= alias_free_from && share <= alias_free_to) {
            // The fall ends by half the rate, and nothing but the floor
            // lies from just above it up.
            if (m.foot_hz < alias_free_foot * half || m.foot_hz > alias_free_foot_to * half) continue;
            const double from = half * 1.01, to = s.top_hz - guard;
            if (from < to && band_percentile(s, from, to, 0.9) > m.above_db + 6) continue;
            distance = std::abs(share - alias_free_typical);
        } else if ((fall_shown || !m.cliff) && share >= imaging_from && share <= imaging_to) {
            const double passband = band_level(s, 0.8 * half, 0.88 * half);
            const double at_half = band_level(s, half - 100, half + 100);
            const double between = band_level(s, 1.06 * half - 100, 1.06 * half + 100);
            const double imaged = band_level(s, 1.12 * half - 100, 1.12 * half + 100);
            const double fall = passband - at_half;
            if (fall < imaging_fall_from_db || fall > imaging_fall_to_db ||
                imaged < m.above_db + images_over_floor_db || imaged > passband - images_under_db ||
                at_half - between < images_falling_db || between - imaged < images_falling_db)
                continue;
            distance = std::abs(share - imaging_typical);
            images = true;
        } else {
            continue;
        }
        if (distance < best_distance) {
            best_distance = distance;
            best.rate = common;
            imaging = images;
        }
    }
    if (best.rate == 0) return {};
    const double steepness = m.edge_db_per_khz * (best.rate / 2.0) / 16000.0;
    // A fall as steep as an encoder's is one, and so is an edge the loud
    // frames do not hold to (holes, an edge that wanders).  Along a gentler
    // fall each frame ends where its own level meets the floor: a frame 30 dB
    // quieter than the mean ends as far below the cut-off as the fall takes
    // to drop 30 dB, a louder one as far above.  FFmpeg's images fall too
    // gently for any frame to end on them.
    if (steepness >= encoder_gentlest || steepness < (imaging ? imaging_gentlest : resampler_gentlest)) return {};
    const double along = std::max(ends_reach_hz, 1000.0 * cutoff_below_db / std::max(m.edge_db_per_khz, 1.0));
    if (!imaging && ends && ends->with_top() >= frames_to_tell) {
        const double near = ends->share_between(m.cutoff_hz - along - holes_within_hz, m.cutoff_hz + along);
        if (near > 0 && ends->share_near(m.cutoff_hz, along) < resampler_holds * near) return {};
    }
    best.resampled = steepness <= (imaging ? imaging_steepest : resampler_steepest);
    // FFmpeg's gentle fall is no encoder's either way.
    if (imaging && !best.resampled) return {};
    return best;
}

} // namespace

band_limit judge_band_limit(std::span<const double> mean_power, std::span<const double> peak_power, double bin_hz,
                            bool lossy_source, const frame_ends* ends)
{
    band_limit out;
    const auto s = smooth(mean_power, bin_hz);
    if (s.db.empty()) return out;  // nothing measured: nothing to tell
    const auto held = peak_power.size() == mean_power.size() ? smooth(peak_power, bin_hz) : smoothed_spectrum{};
    const auto m = measure_edge(s, held);
    out.reference_db = m.reference_db;
    if (m.silent) {
        out.silent = true;
        out.verdict = band_verdict::silent;
        return out;
    }
    if (m.content_to_top) {
        if (lossy_source)
            out.verdict = band_verdict::lossy_format;
        else if (s.top_hz > encoders_keep_hz + 100)
            out.verdict = band_verdict::full_band;
        else {
            out.verdict = band_verdict::cannot_tell;
            out.cutoff_hz = m.cutoff_hz;
        }
        return out;
    }
    out.cutoff_hz = m.cutoff_hz;
    out.edge_db_per_khz = m.edge_db_per_khz;
    out.floor_db = m.above_db - m.reference_db;
    const bool evidence = ends && ends->with_top() >= frames_to_tell;
    const origin_guess origin = origin_of(s, m, ends);
    if (lossy_source)
        out.verdict = band_verdict::lossy_format;
    else if (m.cutoff_hz >= telling_below_hz)
        out.verdict = band_verdict::cannot_tell;
    else if (!m.cliff)
        out.verdict = band_verdict::rolloff;
    else if (!broadband_below(s, m.cutoff_hz) && (held.hz.empty() || !broadband_below(held, m.cutoff_hz)))
        out.verdict = band_verdict::cannot_tell;
    else if (evidence && !m.from_peaks && ends->largest_share(ends_reach_hz) < clustered_share &&
             ends->share_near(m.cutoff_hz - just_below_hz, ends_reach_hz) >=
                 continues_share * ends->share_near(m.cutoff_hz, ends_reach_hz) &&
             ends->share_between(m.cutoff_hz - holes_within_hz, m.cutoff_hz + ends_reach_hz) >= ending_near_share)
        // The frames end all over the band and on up to the edge: the
        // content moves or fades.
        out.verdict = band_verdict::cannot_tell;
    else if (origin.resampled)
        out.verdict = band_verdict::cannot_tell;
    else
        out.verdict = band_verdict::lossy_steep;
    if (!lossy_source && (origin.resampled || out.verdict == band_verdict::lossy_steep) &&
        (m.cliff || origin.resampled)) {
        out.origin_rate = origin.rate;
        out.resampled = origin.resampled;
    }
    if (out.verdict == band_verdict::lossy_steep) out.encoder_hint = encoder_for(m.cutoff_hz);
    return out;
}

int upsampled_from(std::span<const double> mean_power, double bin_hz, int sample_rate)
{
    if (sample_rate <= 48000) return 0;
    const auto s = smooth(mean_power, bin_hz);
    const auto m = measure_edge(s, {});
    if (m.silent || m.content_to_top) return 0;
    // The content stops by 24 kHz (a resampler's transition may reach a
    // little past it), and above lies nothing but the floor.
    if (m.cutoff_hz > encoders_keep_hz + 2000) return 0;
    // The rate whose resampler ends there: just under half of it as sox's
    // does, or just over as FFmpeg's images reach.
    const auto distance = [&](int rate) {
        const double share = m.cutoff_hz / (rate / 2.0);
        if (share <= alias_free_to) return std::abs(share - alias_free_typical);
        if (share <= 1.01) return 0.0;  // at half the rate itself
        return std::abs(share - imaging_typical);
    };
    // A gentle fall says nothing of a filter: what it reaches by 23 kHz is
    // a 44.1 kHz recording's.
    const int from_rate = m.cliff ? (distance(44100) <= distance(48000) ? 44100 : 48000)
                                  : (m.cutoff_hz <= 22050 + 1000 ? 44100 : 48000);
    const double from_hz = from_rate / 2.0;
    const double top = s.top_hz * 0.98;
    // Above the images FFmpeg's resampler leaves, too.
    const double empty_from = std::max(from_hz + 2000, m.cutoff_hz + 1000);
    if (top <= empty_from + 2000) return 0;
    return band_percentile(s, empty_from, top, 0.95) <= m.reference_db - 60 ? from_rate : 0;
}

std::vector<band_limit> across_channels(std::span<const band_limit> channels)
{
    std::vector<band_limit> judged(channels.begin(), channels.end());
    // A resampler treats every channel alike: where one channel's edge is
    // clearly a lower rate's, another's steep edge where that rate's
    // resampler puts one is the same (a sweep near the top of a channel
    // and its images can hide the resampler's shape there).
    int origin = 0;
    for (const band_limit& b : channels)
        if (b.resampled && b.origin_rate > 0) origin = origin > 0 && origin != b.origin_rate ? -1 : b.origin_rate;
    if (origin > 0)
        for (band_limit& b : judged)
            if (b.verdict == band_verdict::lossy_steep && b.cutoff_hz &&
                *b.cutoff_hz >= alias_free_from * origin / 2.0 && *b.cutoff_hz <= imaging_to * origin / 2.0) {
                b.verdict = band_verdict::cannot_tell;
                b.origin_rate = origin;
                b.resampled = true;
                b.encoder_hint.clear();
            }
    // The encoders' signatures are those of stereo: at a given bit rate a
    // mono (or surround) encode keeps another band (LAME gives a mono file
    // at 128 kbit/s the low-pass of a stereo one at about twice that).
    if (channels.size() != 2)
        for (band_limit& b : judged) b.encoder_hint.clear();
    return judged;
}

std::size_t most_telling_channel(std::span<const band_limit> channels)
{
    const auto reach = [](const band_limit& b) {
        if (b.verdict == band_verdict::full_band || !b.cutoff_hz) return std::numeric_limits<double>::infinity();
        return *b.cutoff_hz;
    };
    // A gentle roll-off is no edge: where the content fades in a quiet
    // channel (or where an encoder's sparse wider frames end) says nothing
    // of a low-pass.  It stands only where no channel has an edge, the
    // lowest first.
    std::size_t highest = channels.size();
    for (std::size_t c = 0; c < channels.size(); ++c)
        if (!channels[c].silent && channels[c].verdict != band_verdict::rolloff &&
            (highest == channels.size() || reach(channels[c]) > reach(channels[highest])))
            highest = c;
    if (highest == channels.size()) {
        for (std::size_t c = 0; c < channels.size(); ++c)
            if (!channels[c].silent && (highest == channels.size() || reach(channels[c]) < reach(channels[highest])))
                highest = c;
        return highest;
    }
    // A steep edge as high as the highest reach, to the accuracy of a
    // cut-off, is the low-pass that ends it too.
    std::size_t steep = channels.size();
    for (std::size_t c = 0; c < channels.size(); ++c)
        if (!channels[c].silent && channels[c].verdict == band_verdict::lossy_steep &&
            reach(channels[c]) >= reach(channels[highest]) - same_edge_hz &&
            (steep == channels.size() || reach(channels[c]) > reach(channels[steep])))
            steep = c;
    return steep < channels.size() ? steep : highest;
}

std::string band_limit_words(const band_limit& b)
{
    switch (b.verdict) {
    case band_verdict::full_band: return "full band";
    case band_verdict::lossy_steep: {
        if (b.origin_rate > 0)
            return "steep edge at " + kilohertz(b.cutoff_hz.value_or(0)) + " kHz: a lossy encoder" +
                   (b.encoder_hint.empty() ? "" : " (e.g. " + b.encoder_hint + ")") + ", or a recording made at " +
                   rate_words(b.origin_rate);
        std::string words = "band-limited at " + kilohertz(b.cutoff_hz.value_or(0)) +
                            " kHz (steep edge: typical of a lossy encoder";
        if (!b.encoder_hint.empty()) words += ", e.g. " + b.encoder_hint;
        return words + ")";
    }
    case band_verdict::rolloff:
        return "band-limited at " + kilohertz(b.cutoff_hz.value_or(0)) + " kHz (gentle roll-off: probably the recording)";
    case band_verdict::cannot_tell:
        if (b.silent || !b.cutoff_hz) return "cannot tell (no signal)";
        if (b.resampled && b.origin_rate > 0)
            return "cannot tell (content reaches " + kilohertz(*b.cutoff_hz) + " kHz: recorded at " +
                   rate_words(b.origin_rate) + ")";
        return "cannot tell (content reaches " + kilohertz(*b.cutoff_hz) + " kHz)";
    case band_verdict::lossy_format:
        if (b.cutoff_hz) return "lossy source, band-limited at " + kilohertz(*b.cutoff_hz) + " kHz";
        return "lossy source";
    case band_verdict::silent: return "silent";
    }
    return {};
}

} // namespace vorl


