// How well the band-limit judgement does on a corpus made by
// make_analysis_corpus: each file's long-term spectrum is the library's own
// (its decoder, and band_spectrum_stream over every channel: the frames,
// window and sums a render gathers), judged per channel, and the verdicts
// counted against what each file is known to be.
// Usage: analysis_accuracy [--check] [--fft N]... [--hop N] [--markdown FILE] CORPUS_FOLDER
// --check: exit 1 when a target is missed.  Default: the transform length
// the library takes at each file's rate; --fft N instead, once for each
// (the verdicts must agree between them); --hop N: frames N samples apart
// instead of half a transform, for tuning; --markdown FILE: the table and
// its figures at the library's own length, as the documents show them.
#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "analysis/band_limit.h"
#include "analysis/file_figures.h"
#include "decode/decode.h"
#include "failure.h"
#include "system/file_ops.h"
#include "spectrum/band_spectrum.h"
#include "spectrum/frame_stream.h"
#include "spectrum/time_bins.h"
#include "spectrum/transform_plan.h"
#include "spectrum/window.h"

namespace {

// One file held whole in memory, one float vector per channel. decode appends the same count to
// each channel in every block, so they all have one length, and spectrum_of relies on that when it
// passes the first channel's length for all of them.
struct decoded {
    int sample_rate = 0;
    int bits = 0;  // integer PCM's or a lossless format's, whose extreme codes are full scale
    std::vector<std::vector<float>> channels;
};

// Decodes the whole file at once: format and bit depth are copied out first, then each block's
// planes are appended to the channels. If the decoder reports no format, the result stays as
// built, with rate 0 and no channels.
decoded decode(const std::string& path)
{
    // Declared before the decoder, so it is destroyed after it.
    vorl::input_source source(path);
    vorl::audio_decoder decoder(source);
    decoded out;
    const auto* format = decoder.format();
    if (!format) return out;
    out.sample_rate = format->sample_rate;
    out.bits = vorl::integer_bits(decoder.facts());
    // One vector per channel name must exist before the run, since the callback takes its channel
    // count from this size and indexes planes by it.
    out.channels.resize(format->channel_names.size());
    decoder.run(
        [&](const float* const* planes, int count, std::int64_t) {
            for (std::size_t c = 0; c < out.channels.size(); ++c)
                out.channels[c].insert(out.channels[c].end(), planes[c], planes[c] + count);
            return true;
        },
        {});
    return out;
}

// The mean power of each bin over the whole channel and the largest it
// reached in any frame, frames half a transform apart, scaled as the library
// scales its powers.
struct channel_spectrum {
    std::vector<double> mean, peak;
};

// Runs a sliding windowed transform over one channel, summing each bin's power for the mean and
// keeping the highest for the peak. Both results have size / 2 + 1 bins, from 0 Hz up to half the
// sample rate, so bin k lies at k * rate / size.
channel_spectrum spectra_of(const std::vector<float>& samples, int size)
{
    const auto window = vorl::make_window(vorl::window_kind::kaiser, size);
    double sum = 0;
    for (float w : window) sum += w;
    // Makes a sine's power read as its amplitude squared: a sine of amplitude A centred on a bin
    // gives a magnitude of A * sum / 2, whose square times 4 / sum² is A². Full scale is therefore
    // 1, or 0 dB, whatever the size or window.
    const double scale = 4.0 / (sum * sum);
    auto* input = fftwf_alloc_real(size);
    auto* output = fftwf_alloc_complex(size / 2 + 1);
    auto plan = fftwf_plan_dft_r2c_1d(size, input, output, FFTW_ESTIMATE);
    channel_spectrum out;
    out.mean.assign(size / 2 + 1, 0.0);
    out.peak.assign(size / 2 + 1, 0.0);
    std::int64_t frames = 0;
    // Only whole frames count, so samples after the last one are left out. With a size of 8192, a
    // channel of 12288 samples gives two frames (starts 0 and 4096), and one of 12287 gives a
    // single frame. A channel shorter than one frame gives none.
    for (std::size_t start = 0; start + size <= samples.size(); start += size / 2) {
        for (int i = 0; i < size; ++i) input[i] = samples[start + i] * window[i];
        fftwf_execute(plan);
        for (int k = 0; k <= size / 2; ++k) {
            const double power = scale * (double(output[k][0]) * output[k][0] + double(output[k][1]) * output[k][1]);
            out.mean[k] += power;
            out.peak[k] = std::max(out.peak[k], power);
        }
        ++frames;
    }
    fftwf_destroy_plan(plan);
    fftwf_free(input);
    fftwf_free(output);
    // The floor of one on the frame count keeps a channel too short for a frame at all zeros
    // instead of dividing by zero.
    for (auto& v : out.mean) v /= double(std::max<std::int64_t>(frames, 1));
    return out;
}

std::vector<double> long_term_spectrum(const std::vector<float>& samples, int size)
{
    return spectra_of(samples, size).mean;
}

// Where noise through an encoder ends, in the channel that reaches highest
// (joint stereo may narrow the others): where the level falls 30 dB below
// the level just under the edge (for white noise, its 1-5 kHz level), the
// edge being the highest stretch standing 20 dB over the 16-bit floor above
// it; the top of the band when the noise reaches it.
double measured_edge(const decoded& noise)
{
    // At 44.1 kHz a bin is 5.4 Hz wide, so the 50 Hz stretches measured below average about nine
    // bins each, which steadies the level of noise.
    const int size = 8192;
    const double bin_hz = double(noise.sample_rate) / size;
    // Keeps 200 Hz clear of half the sample rate: 21850 Hz at 44.1 kHz.
    const double top = noise.sample_rate / 2.0 - 200;
    const auto window = vorl::make_window(vorl::window_kind::kaiser, size);
    double sum = 0, energy = 0;
    for (float w : window) sum += w, energy += double(w) * w;
    // The rounding to 16 bits: white, a step of 2^-15.
    const double step = std::ldexp(1.0, -15);
    // Rounding noise has a power of step² / 12 per sample, about -101 dB here. A windowed
    // transform gathers that times the window's energy, and 4 / sum² is the scale spectra_of
    // applies, so this is the floor each bin shows and can be compared with its levels directly.
    // If that scale changes, this line must change with it.
    const double quantisation_db = 10 * std::log10(4.0 * step * step / 12 * energy / (sum * sum));
    double edge = 0;
    for (const auto& channel : noise.channels) {
        const auto power = long_term_spectrum(channel, size);
        auto level = [&](double from, double to) {
            // Averages power and not decibels. A stretch holding no bins or no power comes out at
            // -300 dB, so the logarithm never sees zero.
            double s = 0;
            int n = 0;
            for (std::size_t k = 0; k < power.size(); ++k)
                if (double(k) * bin_hz >= from && double(k) * bin_hz <= to) s += power[k], ++n;
            return 10 * std::log10(std::max(s / std::max(n, 1), 1e-30));
        };
        // Noise still 15 dB over the floor in the last 1000 Hz means no edge inside the band. It
        // is settled before the scans, which would otherwise look for a fall that is not there.
        if (level(top - 1000, top) >= quantisation_db + 15) {
            edge = std::max(edge, top);
            continue;
        }
        // Zero stands for not found. If the first scan ends that way, the second has nothing to
        // step through, as it runs only above 1000 Hz, and the channel leaves the edge as it was.
        double bottom = 0;
        for (double f = top; f > 1000 && bottom == 0; f -= 5)
            if (level(f - 25, f + 25) >= quantisation_db + 20) bottom = f;
        // The reference is read 500 to 1000 Hz below the foot of the slope, to lie past the slope
        // itself. With a reference of -60 dB and a floor of -130 dB, the foot is found at -110 dB,
        // and the second scan goes on down until the level reaches -90 dB.
        const double under = level(bottom - 1000, bottom - 500);
        for (double f = bottom; f > 1000; f -= 5)
            if (level(f - 25, f + 25) >= under - 30) {
                edge = std::max(edge, f);
                break;
            }
    }
    return edge;
}

// Loud white noise gives the encoder's edge; quiet and dull noise show
// whether it moves with the material (LAME's VBR modes and Vorbis do, by far
// more than 300 Hz, so that there is no one edge to hold a file's cut-off to).
struct edge_range {
    double white = 0, low = 0, high = 0;
    bool moves = false;  // here or in the other channel layout
    // Edges of 15900, 16000 and 16100 Hz spread over 200 Hz and count as fixed, unless moves was
    // set because of the other layout. Fixed encoders are held to their white-noise edge; for the
    // others only the range from low to high counts.
    bool fixed() const { return !moves && high - low <= 300; }
};

// How far the source stands above the 16-bit floor in the band an encoder
// with this edge removes: where it is nothing but that floor, the encoder had
// nothing to remove and no spectrum can tell.
double source_above_floor_db(const decoded& source, double edge_hz)
{
    const int size = 8192;
    const double bin_hz = double(source.sample_rate) / size;
    const auto window = vorl::make_window(vorl::window_kind::kaiser, size);
    double sum = 0, energy = 0;
    for (float w : window) sum += w, energy += double(w) * w;
    const double step = std::ldexp(1.0, -15);
    const double quantisation_db = 10 * std::log10(4.0 * step * step / 12 * energy / (sum * sum));
    // Starts 200 Hz above the edge to stay off its slope and stops short of half the sample rate.
    // At 44.1 kHz an edge of 16000 Hz gives 16200 to 18000 Hz, and one of 20400 Hz gives 20600 to
    // 21850 Hz.
    const double from = edge_hz + 200, to = std::min(edge_hz + 2000, source.sample_rate / 2.0 - 200);
    double best = -300;
    for (const auto& channel : source.channels) {
        const auto power = long_term_spectrum(channel, size);
        double s = 0;
        int n = 0;
        for (std::size_t k = 0; k < power.size(); ++k)
            if (double(k) * bin_hz >= from && double(k) * bin_hz <= to) s += power[k], ++n;
        // The loudest channel decides, because content in a single channel is already something
        // the encoder could remove.
        best = std::max(best, 10 * std::log10(std::max(s / std::max(n, 1), 1e-30)) - quantisation_db);
    }
    return best;
}

// One line of the manifest. The path is relative to the corpus folder, truth is the word row_of
// sorts by, and encoder is the key into the measured edges, with "-mono" added for speech files.
struct file_entry {
    std::string path, truth, encoder;
    bool upsampled = false;
    // Zero means no rate to hold the verdict to: any rate the library names is then accepted.
    int from_hz = 0;  // the rate an upsampled file was made at
};

struct judged {
    vorl::band_limit band;
    bool upsampled = false;
    int upsampled_from_hz = 0;
    double highest_cutoff_hz = 0;  // of the channels' own edges
};

// The library's long-term spectrum of every channel, as a render gathers
// it; `size` 0: the library's own length.
struct library_spectrum {
    vorl::long_term_spectrum spectrum;
    double bin_hz = 0;
};

// Set by --hop and read by spectrum_of alone; zero keeps the hop the library's plan chose.
int hop_override = 0;

// Builds the library's own plan, changes nothing in it but the hop when asked, and feeds the whole
// file in one push.
library_spectrum spectrum_of(const decoded& d, int size)
{
    auto plan = vorl::make_band_spectrum_plan(d.sample_rate, int(d.channels.size()), size, d.bits);
    if (hop_override > 0) plan.hop = hop_override;
    vorl::band_spectrum_stream stream(plan, 0, 0, 0);
    std::vector<const float*> planes;
    for (const auto& channel : d.channels) planes.push_back(channel.data());
    stream.push({planes.data(), 0, std::int64_t(d.channels.front().size())});
    stream.finish();
    // The bin width comes from the plan and not from the argument, since a size of 0 leaves the
    // length to the library.
    return {std::move(stream.spectrum), double(d.sample_rate) / plan.fft_size};
}

// The file's verdict as the library judges it (judge_file_band): its most
// telling channel's, silent channels those no louder than -90 dBFS.
judged judge(const decoded& d, int size)
{
    judged out;
    const library_spectrum spectra = spectrum_of(d, size);
    std::vector<bool> silent;
    for (const auto& channel : d.channels) {
        float peak = 0;
        for (const float x : channel) peak = std::max(peak, std::abs(x));
        silent.push_back(peak <= vorl::silent_below);
    }
    const vorl::file_band file = vorl::judge_file_band(spectra.spectrum, spectra.bin_hz, d.sample_rate, false, silent);
    // When the library gives no band for the file, the rest of the band_limit keeps its defaults
    // and only the silent mark is set.
    if (file.band) out.band = *file.band;
    else out.band.silent = true;
    // Channels without a judgement or a cut-off are passed over, so this stays 0 if none has one.
    // main compares it with the file's own cut-off for joint stereo.
    for (const auto& channel : file.channels)
        if (channel && channel->cutoff_hz) out.highest_cutoff_hz = std::max(out.highest_cutoff_hz, *channel->cutoff_hz);
    out.upsampled = file.upsampled;
    out.upsampled_from_hz = file.upsampled_from_hz;
    return out;
}

const char* column_name(vorl::band_verdict v)
{
    return vorl::band_verdict_name(v);
}

} // namespace

int main(int argc, char** argv)
{
    bool check = false;
    std::string markdown_path;
    std::vector<int> sizes;
    std::string folder;
    // Arguments act in the order given. --show runs and ends the program as soon as it is reached,
    // so --fft and --hop affect it only when they stand before it. Whatever no branch takes
    // becomes the folder, the last one winning.
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--check") check = true;
        else if (a == "--show" && i + 1 < argc) {
            // One file's spectrum and judgement per channel, for tuning.
            const auto d = decode(argv[++i]);
            // Of several --fft lengths, the last one given so far is used.
            const library_spectrum spectrum = spectrum_of(d, sizes.empty() ? 0 : sizes.back());
            for (int c = 0; c < int(d.channels.size()); ++c) {
                struct {
                    std::vector<double> mean, peak;
                } spectra{spectrum.spectrum.mean(c), spectrum.spectrum.peak(c)};
                const auto& power = spectra.mean;
                const double bin_hz = spectrum.bin_hz;
                const vorl::frame_ends ends = vorl::frame_ends_of(spectrum.spectrum.tops, c, bin_hz);
                const auto b = vorl::judge_band_limit(power, spectra.peak, bin_hz, false, &ends);
                std::printf("%s; edge %.1f dB/kHz, floor %.1f dB, reference %.1f dB; upsampled from %d; "
                            "loud frames ending %lld, at the cut-off %.2f, largest share %.2f, typical %.2f\n",
                            vorl::band_limit_words(b).c_str(), b.edge_db_per_khz, b.floor_db, b.reference_db,
                            vorl::upsampled_from(power, bin_hz, d.sample_rate), static_cast<long long>(ends.with_top()),
                            b.cutoff_hz ? ends.share_near(*b.cutoff_hz, 400) : 0.0, ends.largest_share(400), ends.typical_share(400));
                // Frequency, mean level and peak-hold level, dB per hertz.
                for (double f = 500; f < d.sample_rate / 2.0; f += d.sample_rate > 48000 ? 1000 : 250) {
                    // Averages the bins within 125 Hz of f and divides by the bin width, so that
                    // levels from different transform lengths can be compared.
                    double s = 0, h = 0;
                    int n = 0;
                    for (std::size_t k = 0; k < power.size(); ++k)
                        if (std::abs(double(k) * bin_hz - f) <= 125) s += power[k], h += spectra.peak[k], ++n;
                    // In steps of 250 Hz a row ends where f / 250 leaves 5 after division by 6:
                    // first at 1250 Hz, after four entries, then after every six.
                    std::printf("%6.0f %6.1f %6.1f%s", f, 10 * std::log10(std::max(s / std::max(n, 1) / bin_hz, 1e-30)),
                                10 * std::log10(std::max(h / std::max(n, 1) / bin_hz, 1e-30)),
                                int(f / 250) % 6 == 5 ? "\n" : " |");
                }
                std::printf("\n");
            }
            return 0;
        }
        else if (a == "--fft" && i + 1 < argc) sizes.push_back(std::atoi(argv[++i]));
        else if (a == "--markdown" && i + 1 < argc) markdown_path = argv[++i];
        else if (a == "--hop" && i + 1 < argc) hop_override = std::atoi(argv[++i]);
        else folder = a;
    }
    if (folder.empty()) {
        std::fprintf(stderr, "usage: analysis_accuracy [--check] [--fft N]... [--hop N] [--markdown FILE] CORPUS_FOLDER\n");
        return 2;
    }
    // A single pass at length 0, the library's own, which is also the pass that fills the Markdown
    // text.
    if (sizes.empty()) sizes = {0};
    vorl::silence_decoder_log();
    std::ifstream manifest(folder + "/manifest.tsv");
    if (!manifest) {
        std::fprintf(stderr, "%s/manifest.tsv: cannot be read (make it with make_analysis_corpus)\n", folder.c_str());
        return 2;
    }
    // Each line needs five fields parted by tabs: path, truth, encoder, 1 for upsampled, and the
    // rate it was made at. A line with fewer, or with nothing after the last tab, is dropped
    // without a word. A rate that is not a number reads as 0.
    std::vector<file_entry> files;
    for (std::string line; std::getline(manifest, line);) {
        std::istringstream fields(line);
        file_entry e;
        std::string up, from;
        if (std::getline(fields, e.path, '\t') && std::getline(fields, e.truth, '\t') &&
            std::getline(fields, e.encoder, '\t') && std::getline(fields, up, '\t') && std::getline(fields, from)) {
            e.upsampled = up == "1";
            e.from_hz = std::atoi(from.c_str());
            files.push_back(e);
        }
    }
    try {
        // Each encoder's own edge, from white noise through it.
        // Mono is encoded with more bits a channel, so with a wider band.
        std::map<std::string, edge_range> edges;
        for (auto& f : files) {
            if (f.truth != "lossy") continue;
            // Changes the entry itself, not a copy, since the same name is later the key for the
            // edges, the errors and the counts by encoder. It must come before the lookup below,
            // or mono files would be held to the stereo edge.
            if (f.path.rfind("speech", 0) == 0) f.encoder += "-mono";
            if (edges.count(f.encoder)) continue;
            // The low end starts far above any frequency, so that the first probe replaces it.
            edge_range r{0, 1e9, 0};
            for (const char* probe : {"edge", "edgequiet", "edgedull"}) {
                const double hz = measured_edge(decode(folder + "/" + probe + "__" + f.encoder + ".flac"));
                // The loud white noise is probed first, so its edge is kept here and the later
                // probes widen only the range. A later probe fills in only if the edges before it
                // came out as 0.
                if (r.white == 0) r.white = hz;
                r.low = std::min(r.low, hz);
                r.high = std::max(r.high, hz);
            }
            edges[f.encoder] = r;
        }
        // An encoder moving its edge in mono or in stereo is one that adapts it.
        for (auto& [name, r] : edges) {
            // Strips a trailing "-mono" to get the name both layouts share. For a name of just
            // four letters both sides of the comparison wrap to npos, and substr with npos keeps
            // the whole name, as it should be.
            const auto base = name.substr(0, name.rfind("-mono") == name.size() - 5 ? name.size() - 5 : name.size());
            // If the stereo edges spread over 100 Hz but the mono ones over 2000 Hz, both entries
            // are marked. The count check comes first because indexing a missing name would add an
            // entry to the map being walked.
            for (const auto& other : {base, base + "-mono"})
                if (edges.count(other) && edges[other].high - edges[other].low > 300) r.moves = true;
        }
        std::printf("Encoders' edges (noise loud, quiet and dull through each):\n");
        for (const auto& [name, r] : edges)
            std::printf("  %-15s %7.0f Hz (%5.0f to %5.0f%s)\n", name.c_str(), r.white, r.low, r.high,
                        r.fixed() ? "" : ": moves with the material");

        // The values index row_names and row_words and set the order in which the rows are
        // printed, so a new row needs its text at the same place in both lists.
        enum row_kind { lossy_low, lossy_high, genuine_full, genuine_dull, lossy_nothing_lost, resampled, sweep, silent,
                        row_count };
        const char* const row_names[row_count] = {"lossy below 20.5 kHz",   "lossy high bit rate",
                                                  "genuine full band",      "genuine dull or quiet",
                                                  "lossy, nothing lost",    "genuine, resampled",
                                                  "genuine sweep",          "silent"};
        const char* const row_words[row_count] = {
            "lossy, the encoder's edge below 20.5 kHz (with transcodes whose decode clips a few thumps)",
            "lossy at a high rate (edge at or above 20.5 kHz: -V0, AAC 256k, Vorbis q8, Opus, twolame's joint "
            "stereo at 256k; mono AAC 128k and up, mono Vorbis q5)",
            "genuine, full band (with the pitched material under bursts, clicks and hits)",
            "genuine, dull, quiet or muffled",
            "lossy, but the source held nothing above the encoder's edge but its 16-bit floor",
            "genuine, made at 32 or 22.05 kHz and resampled to 44.1 kHz by sox or FFmpeg",
            "genuine sweeps from 100 Hz to 8 kHz",
            "digital silence and noise at -100 dBFS"};
        // Lossy files whose source held nothing but the 16-bit floor above the
        // encoder's edge: the encoder removed nothing a spectrum could miss.
        std::map<std::string, bool> nothing_lost;
        // Runs after all edges are measured, as it depends on them. Encoders with an edge at 20.5
        // kHz or higher are skipped; their files belong to the high-rate row in any case.
        for (const auto& f : files) {
            if (f.truth != "lossy" || edges[f.encoder].white >= 20500) continue;
            // The source is named by what stands before the double underscore: "piece__enc.flac"
            // was made from "piece.flac".
            const auto source = f.path.substr(0, f.path.find("__")) + ".flac";
            // Measured from the lowest of the encoder's edges, so that for one that moves its edge
            // the band begins where it may first have cut.
            nothing_lost[f.path] = source_above_floor_db(decode(folder + "/" + source), edges[f.encoder].low) < 10;
        }
        // The order of the tests decides the row. Nothing lost goes before the edge, and the rate
        // a file was made at goes before full or dull: a genuine file made at 32000 Hz is
        // resampled whatever its truth says, while one made at 44100 Hz is sorted by its truth.
        // Any other truth word lands in the dull row.
        const auto row_of = [&](const file_entry& f) {
            if (f.truth == "lossy")
                return nothing_lost[f.path] ? lossy_nothing_lost : edges[f.encoder].white < 20500 ? lossy_low : lossy_high;
            if (f.truth == "silent") return silent;
            if (f.truth == "sweep") return sweep;
            if (f.from_hz > 0 && f.from_hz < 44100) return resampled;
            return f.truth == "full" ? genuine_full : genuine_dull;
        };
        // The Markdown table's heading is written out by hand in this same order, so the two must
        // change together.
        const std::vector<vorl::band_verdict> columns = {vorl::band_verdict::lossy_steep, vorl::band_verdict::rolloff,
                                                         vorl::band_verdict::cannot_tell, vorl::band_verdict::full_band,
                                                         vorl::band_verdict::silent};
        bool missed = false;
        std::string markdown;
        // Gains one verdict per file for each transform length, in the order of sizes, and is
        // compared once all passes are done.
        std::map<std::string, std::vector<std::string>> verdicts_by_file;
        for (int size : sizes) {
            // Cells no file reached are created as zero when they are read for printing or for the
            // targets. All these counts start afresh for each transform length.
            std::map<std::pair<int, vorl::band_verdict>, int> table;
            std::map<int, int> row_totals;
            std::map<std::string, std::vector<double>> errors, moving_errors;
            std::map<std::string, std::map<std::string, int>> by_encoder;
            int up_found = 0, up_missed = 0, up_false = 0, up_total = 0, both_named = 0;
            int joint = 0, joint_at_edge = 0;
            std::vector<std::string> misses;
            for (const auto& f : files) {
                const auto d = decode(folder + "/" + f.path);
                const auto j = judge(d, size);
                const int row = row_of(f);
                ++table[{row, j.band.verdict}];
                if (f.truth == "lossy")
                    ++by_encoder[f.encoder][j.band.verdict == vorl::band_verdict::lossy_steep
                                                ? "steep: " + (j.band.encoder_hint.empty() ? "no encoder named"
                                                                                           : j.band.encoder_hint)
                                                : column_name(j.band.verdict)];
                ++row_totals[row];
                // Counts steep verdicts that carry an original rate as well; it is reported but is
                // no target.
                if (j.band.verdict == vorl::band_verdict::lossy_steep && j.band.origin_rate > 0) ++both_named;
                verdicts_by_file[f.path].push_back(column_name(j.band.verdict));
                char cut[32] = "-";
                if (j.band.cutoff_hz) std::snprintf(cut, sizeof cut, "%.0f", *j.band.cutoff_hz);
                const bool genuine = row == genuine_full || row == genuine_dull || row == resampled || row == sweep;
                // What counts as wrong depends on the row: a lossy file below 20.5 kHz must be
                // steep, a high-rate or nothing-lost one may be anything but full band, and a
                // genuine one anything but steep. The last test asks that silent files, and no
                // others, are found silent. This only adds to the list of misses; the targets are
                // worked out from the table.
                const bool wrong = (row == lossy_low && j.band.verdict != vorl::band_verdict::lossy_steep) ||
                                   (row == lossy_high && j.band.verdict == vorl::band_verdict::full_band) ||
                                   (row == lossy_nothing_lost && j.band.verdict == vorl::band_verdict::full_band) ||
                                   (genuine && j.band.verdict == vorl::band_verdict::lossy_steep) ||
                                   (row == silent) != (j.band.verdict == vorl::band_verdict::silent);
                // Only files found steep are measured, so a lossy file given another verdict
                // lowers the steep share and not the share within 300 Hz.
                if (row == lossy_low && j.band.cutoff_hz && j.band.verdict == vorl::band_verdict::lossy_steep) {
                    // Off by how far it lies from the encoder's edge, or
                    // outside its range for one that moves it.
                    const auto& r = edges[f.encoder];
                    // With a fixed edge of 16000 Hz, a cut-off of 16120 Hz is off by +120. With a
                    // range of 15000 to 18000 Hz, 18400 is off by +400, 14800 by -200, and 17000
                    // by nothing.
                    const double error = r.fixed()                      ? *j.band.cutoff_hz - r.white
                                         : *j.band.cutoff_hz < r.low    ? *j.band.cutoff_hz - r.low
                                         : *j.band.cutoff_hz > r.high ? *j.band.cutoff_hz - r.high
                                                                      : 0.0;
                    (r.fixed() ? errors : moving_errors)[f.encoder].push_back(error);
                    if (std::abs(error) > 300 && r.fixed()) misses.push_back(f.path + ": cut-off " + cut + " Hz, off by " +
                                                                std::to_string(int(error)) + " Hz");
                }
                // Joint stereo: the file's cut-off is the edge of the
                // channel reaching highest.
                if (f.encoder.rfind("mp2j", 0) == 0) {
                    ++joint;
                    // Compared exactly, with no tolerance: the file's cut-off has to be the very
                    // value of its highest channel. A file without a cut-off is a miss.
                    if (j.band.cutoff_hz && *j.band.cutoff_hz == j.highest_cutoff_hz) ++joint_at_edge;
                    else misses.push_back(f.path + ": joint stereo read at " + cut + " Hz");
                }
                if (wrong)
                    misses.push_back(f.path + ": " + column_name(j.band.verdict) + " at " + cut + " Hz (edge " +
                                     std::to_string(int(j.band.edge_db_per_khz)) + " dB/kHz, floor " +
                                     std::to_string(int(j.band.floor_db)) + " dB)");
                // Files above 48 kHz are counted even when nothing is claimed of them, so the
                // total also shows how many had the chance of a false claim.
                if (d.sample_rate > 48000 || f.upsampled || j.upsampled) {
                    ++up_total;
                    // The rate must be right too. A file made at 44100 Hz but said to come from
                    // 48000 Hz falls through to the next branch and counts as missed.
                    if (f.upsampled && j.upsampled && (f.from_hz == 0 || j.upsampled_from_hz == f.from_hz)) ++up_found;
                    else if (f.upsampled) {
                        ++up_missed;
                        misses.push_back(f.path + ": upsampling " +
                                         (j.upsampled ? "from " + std::to_string(j.upsampled_from_hz) + " Hz" : "not found"));
                    }
                    else if (j.upsampled) ++up_false, misses.push_back(f.path + ": upsampled, wrongly");
                }
            }
            if (size > 0)
                std::printf("\nTransform of %d points, %zu files:\n", size, files.size());
            else
                std::printf("\nThe library's own transform (%d points at 44.1 kHz), %zu files:\n",
                            vorl::band_spectrum_size(44100), files.size());
            std::printf("| %-22s |", "truth \\ verdict");
            for (auto c : columns) std::printf(" %11s |", column_name(c));
            std::printf(" %5s |\n|%s|", "files", std::string(24, '-').c_str());
            // The rules match the cells above: 11 characters and two spaces make 13 for a verdict,
            // 5 and two make 7 for the file count.
            for (std::size_t c = 0; c <= columns.size(); ++c) std::printf("%s|", std::string(c < columns.size() ? 13 : 7, '-').c_str());
            std::printf("\n");
            for (int r = 0; r < row_count; ++r) {
                std::printf("| %-22s |", row_names[r]);
                for (auto c : columns) std::printf(" %11d |", table[{r, c}]);
                std::printf(" %5d |\n", row_totals[r]);
            }
            std::printf("Cut-off against the encoder's edge (Hz: mean, largest):\n");
            int within = 0, measured = 0;
            for (const auto& [name, list] : errors) {
                double mean = 0, largest = 0;
                for (double e : list) {
                    mean += e / double(list.size());
                    // Compares sizes but keeps the sign, so the figure shows whether the worst
                    // cut-off lies above or below the edge.
                    if (std::abs(e) > std::abs(largest)) largest = e;
                    within += std::abs(e) <= 300;
                    ++measured;
                }
                std::printf("  %-15s %+6.0f %+6.0f (%zu files)\n", name.c_str(), mean, largest, list.size());
            }
            std::printf("Verdicts by encoder:\n");
            for (const auto& [name, counts] : by_encoder) {
                std::printf("  %-15s", name.c_str());
                for (const auto& [words, count] : counts) std::printf(" %d %s;", count, words.c_str());
                std::printf("\n");
            }
            // These errors are shown for information and enter no target.
            std::printf("Encoders that move their edge (not held to 300 Hz): outside the range, Hz: mean, largest:\n");
            for (const auto& [name, list] : moving_errors) {
                double mean = 0, largest = 0;
                for (double e : list) {
                    mean += e / double(list.size());
                    if (std::abs(e) > std::abs(largest)) largest = e;
                }
                std::printf("  %-15s %+6.0f %+6.0f (%zu files)\n", name.c_str(), mean, largest, list.size());
            }
            std::printf("Upsampling: %d found (with the rate made at), %d missed, %d wrongly claimed, of %d files "
                        "above 48 kHz, upsampled or said to be\n",
                        up_found, up_missed, up_false, up_total);
            std::printf("Steep edges whose words name a lower rate as well as an encoder: %d\n", both_named);
            if (joint > 0)
                std::printf("Joint stereo: %d of %d files read at the edge of the channel reaching highest\n",
                            joint_at_edge, joint);
            // An empty row counts as fully met, so a corpus without such files does not miss the
            // target; the share within 300 Hz is treated alike.
            const double steep_share =
                row_totals[lossy_low] ? double(table[{lossy_low, vorl::band_verdict::lossy_steep}]) / row_totals[lossy_low] : 1;
            int genuine = 0, genuine_steep = 0;
            for (const int r : {genuine_full, genuine_dull, resampled, sweep}) {
                genuine += row_totals[r];
                genuine_steep += table[{r, vorl::band_verdict::lossy_steep}];
            }
            const double within_share = measured ? double(within) / measured : 1;
            const int silent_found = table[{silent, vorl::band_verdict::silent}];
            const int high_as_full =
                table[{lossy_high, vorl::band_verdict::full_band}] + table[{lossy_nothing_lost, vorl::band_verdict::full_band}];
            // Two shares may fall short by 2 %, so 49 of 50 files still meet them. The rest allows
            // no exception: one genuine file called steep or one false claim of upsampling misses
            // the targets.
            const bool ok = steep_share >= 0.98 && within_share >= 0.98 && genuine_steep == 0 && high_as_full == 0 &&
                            up_missed == 0 && up_false == 0 && silent_found == row_totals[silent] &&
                            joint_at_edge == joint;
            std::printf("Targets: lossy flagged %.1f %% (>= 98), cut-off within 300 Hz %.1f %% (>= 98), "
                        "genuine flagged %d (0), high bit rate or nothing lost as full band %d (0), silent %d of %d, "
                        "upsampling %s: %s\n",
                        100 * steep_share, 100 * within_share, genuine_steep, high_as_full, silent_found,
                        row_totals[silent], up_missed + up_false ? "wrong" : "right", ok ? "met" : "MISSED");
            for (const auto& m : misses) std::printf("  %s\n", m.c_str());
            // Stays set once any transform length has missed, whatever the later ones do.
            missed = missed || !ok;

            // The documents' tables: the library's own transform alone.
            if (size == 0) {
                // Each piece is formatted here and then appended. snprintf cuts off what goes past
                // 511 characters, so a longer text in row_words or in the formats below has to
                // fit, or the table loses its end.
                char line[512];
                markdown += "Each encoder's own edge, where white noise through it falls 30 dB below its 1–5 kHz "
                            "level; quiet and dull noise show whether the encoder moves it with the material:\n\n"
                            "| encoder | edge, Hz | quiet and dull noise, Hz |\n|---|---:|---|\n";
                for (const auto& [name, r] : edges) {
                    std::snprintf(line, sizeof line, "| %s | %.0f | %.0f to %.0f%s |\n", name.c_str(), r.white, r.low,
                                  r.high, r.fixed() ? "" : " (moves with the material)");
                    markdown += line;
                }
                markdown += "\nThe verdicts of the " + std::to_string(files.size()) +
                            " files, judged from the library's own long-term spectrum:\n\n"
                            "| truth \\ verdict | lossy_steep | rolloff | cannot_tell | full_band | silent | files |\n"
                            "|---|---:|---:|---:|---:|---:|---:|\n";
                for (int r = 0; r < row_count; ++r) {
                    std::snprintf(line, sizeof line, "| %s |", row_words[r]);
                    markdown += line;
                    for (auto c : columns) markdown += " " + std::to_string(table[{r, c}]) + " |";
                    markdown += " " + std::to_string(row_totals[r]) + " |\n";
                }
                std::snprintf(line, sizeof line,
                              "\n- Genuine files called lossy: %d of %d.\n"
                              "- Lossy files with an edge below 20.5 kHz found steep: %.1f %% (%d of %d); the cut-off "
                              "within 300 Hz of the encoder's edge for %.1f %% of those whose encoder keeps its edge "
                              "in place.\n",
                              genuine_steep, genuine, 100 * steep_share, table[{lossy_low, vorl::band_verdict::lossy_steep}],
                              row_totals[lossy_low], 100 * within_share);
                markdown += line;
                std::snprintf(line, sizeof line,
                              "- High-rate files called full band: %d. Silent files found silent: %d of %d.\n"
                              "- Upsampling: %d found with the rate the file was made at, %d missed, %d claimed "
                              "wrongly. Steep edges whose words name a lower rate as well as an encoder: %d.\n",
                              high_as_full, silent_found, row_totals[silent], up_found, up_missed, up_false, both_named);
                markdown += line;
                if (joint > 0) {
                    std::snprintf(line, sizeof line,
                                  "- Joint stereo: %d of %d files read at the edge of the channel reaching "
                                  "highest.\n",
                                  joint_at_edge, joint);
                    markdown += line;
                }
                if (!misses.empty()) {
                    markdown += "- Missed:\n";
                    for (const auto& m : misses) markdown += "  - `" + m + "`\n";
                }
            }
        }
        // Looks for two neighbouring verdicts that differ; if no neighbours do, all are the same.
        // Only the verdict's name is compared, not the cut-off, and with a single length there is
        // nothing to differ.
        int disagree = 0;
        for (const auto& [path, list] : verdicts_by_file)
            if (std::adjacent_find(list.begin(), list.end(), std::not_equal_to<>()) != list.end()) {
                ++disagree;
                std::printf("  %s: verdicts differ between transform sizes\n", path.c_str());
            }
        std::printf("Verdicts the same at every transform size: %zu of %zu files\n",
                    verdicts_by_file.size() - disagree, verdicts_by_file.size());
        // A verdict that depends on the transform length fails --check, even when each length met
        // its targets alone.
        missed = missed || disagree > 0;
        // Written before the exit status is decided, so a run that misses its targets still leaves
        // its tables.
        if (!markdown_path.empty()) {
            std::ofstream out(markdown_path);
            out << markdown;
            if (!out) {
                std::fprintf(stderr, "%s: cannot be written\n", markdown_path.c_str());
                return 2;
            }
        }
        // Without --check, misses are only printed and the status is 0. A status of 2 is kept for
        // runs that could not be done: wrong usage, an unreadable manifest, a file that cannot be
        // written or a failure from the library.
        return check && missed ? 1 : 0;
    } catch (const vorl::failure& f) {
        std::fprintf(stderr, "%s\n", f.what());
        return 2;
    }
}
