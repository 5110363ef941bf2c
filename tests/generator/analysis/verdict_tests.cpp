// The verdicts a library check relies on, each from signals and encodes
// made in the run with Debian's encoders and read back through the entry
// as a caller does: material made at 32 and 22.05 kHz and resampled to
// 44.1 kHz by FFmpeg and by sox, a transcode whose decode clipped a few
// thumps, silence and noise at -100 dBFS, files cut short after encoding, a
// sweep that ends at 8 kHz, and MP2's joint stereo.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <unistd.h>

#include "child_process.h"
#include "entry_recorder.h"
#include "files.h"
#include "png_reader.h"
#include "temporary_folder.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

struct analysed {
    json object;
    std::map<std::string, std::string> chunk;   // the picture's Analysis chunk
};

// Through the entry: the JSON object and the picture's Analysis chunk.
analysed analyse(const temporary_folder& out, const std::string& input)
{
    const std::string json_path = (out / "analysis.json").string();
    const std::string picture = (out / "analysis.png").string();
    const entry_call record = call_entry({"vorl", input, picture, "--json=" + json_path});
    EXPECT_EQ(record.result, 0) << input << ": " << (record.errors.empty() ? "" : record.errors.front());
    analysed a;
    const std::string text = read_file(json_path);
    if (!text.empty()) a.object = json::parse(text);
    if (const auto image = read_image::load(picture)) a.chunk = chunk_fields(image->value_of("Analysis").value_or(""));
    return a;
}

void run(std::vector<std::string> arguments)
{
    const child_result made = run_child(arguments);
    ASSERT_EQ(made.status, 0) << arguments.front() << ": " << made.err;
}

void ffmpeg(std::vector<std::string> arguments)
{
    arguments.insert(arguments.begin(), {"/usr/bin/ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-y"});
    run(arguments);
}

// Music-like material at `rate`: chords, pink noise whose level wanders,
// stereo.
void make_music(const std::string& path, int rate, double seconds)
{
    const std::string r = std::to_string(rate), d = std::to_string(seconds);
    ffmpeg({"-f", "lavfi", "-i",
            "aevalsrc=0.3*sin(2*PI*220*t)+0.2*sin(2*PI*330*t)+0.06*sin(2*PI*1760*t)|0.3*sin(2*PI*247*t)+0.15*sin(2*PI*"
            "370*t):sample_rate=" + r + ":duration=" + d,
            "-f", "lavfi", "-i", "anoisesrc=color=pink:seed=7:sample_rate=" + r + ":duration=" + d + ":amplitude=0.4",
            "-filter_complex",
            "[1]aformat=channel_layouts=stereo[n];[0][n]amix=inputs=2:normalize=0,"
            "volume=eval=frame:volume='0.4+0.6*abs(sin(2*PI*t/6))'",
            "-c:a", "pcm_s16le", path});
}

} // namespace

// Material made at a lower rate and resampled keeps nothing above half that
// rate, behind a resampler's steady edge: upsampled from that rate, the
// band "cannot tell", never a lossy encoder's edge.  LAME's own edge at
// 96 kbit/s lies just as far under half of 32 kHz, and stays a transcode.
TEST(verdicts, material_made_at_a_lower_rate_reads_upsampled_from_it_with_sox_and_ffmpeg)
{
    ASSERT_EQ(access("/usr/bin/sox", X_OK), 0) << "sox (scripts/debian-packages-test) is not installed";
    temporary_folder out;
    for (const int made_at : {32000, 22050}) {
        const std::string source = (out / ("made-at-" + std::to_string(made_at) + ".wav")).string();
        make_music(source, made_at, 15);
        for (const char* resampler : {"ffmpeg", "sox"}) {
            SCOPED_TRACE(std::to_string(made_at) + " Hz through " + resampler);
            const std::string resampled = (out / "resampled.flac").string();
            if (resampler == std::string("sox"))
                run({"/usr/bin/sox", "-q", source, "-b", "16", resampled, "rate", "44100"});
            else
                ffmpeg({"-i", source, "-af", "aresample=44100", "-c:a", "flac", resampled});
            const analysed a = analyse(out, resampled);
            const json& verdict = a.object["verdict"];
            EXPECT_EQ(verdict["upsampled"], true) << verdict.dump();
            EXPECT_EQ(verdict["upsampled_from_hz"], made_at) << verdict.dump();
            EXPECT_EQ(verdict["band_limit"], "cannot_tell") << verdict.dump();
            EXPECT_EQ(verdict["suspicious"], true);
            const std::string khz = made_at == 32000 ? "32 kHz" : "22.05 kHz";
            EXPECT_NE(verdict["band_limit_text"].get<std::string>().find("recorded at " + khz), std::string::npos)
                << verdict.dump();
            EXPECT_EQ(a.chunk.at("upsampled"), "1");
            EXPECT_EQ(a.chunk.at("upsampled_from_hz"), std::to_string(made_at));
            EXPECT_EQ(a.chunk.at("band_limit"), "cannot_tell");
        }
    }
    const std::string mp3 = (out / "lame.mp3").string(), transcode = (out / "lame.flac").string();
    make_music((out / "cd.wav").string(), 44100, 15);
    ffmpeg({"-i", (out / "cd.wav").string(), "-c:a", "libmp3lame", "-b:a", "96k", mp3});
    ffmpeg({"-i", mp3, "-c:a", "flac", "-sample_fmt", "s16", transcode});
    const json lossy = analyse(out, transcode).object["verdict"];
    EXPECT_EQ(lossy["band_limit"], "lossy_steep") << lossy.dump();
    EXPECT_EQ(lossy["upsampled"], false) << lossy.dump();
    EXPECT_NEAR(lossy["cutoff_hz"].get<double>(), 15250, 300) << lossy.dump();
}

// A transcode whose decode, played 6 dB louder, clipped the thumps in it:
// the frames holding the clipped samples spread over the whole band, which
// read as content above the encoder's edge and made the fall a gentle one.
TEST(verdicts, a_few_clipped_thumps_do_not_hide_a_transcode)
{
    temporary_folder out;
    const std::string source = (out / "thumps.wav").string();
    ffmpeg({"-f", "lavfi", "-i", "anoisesrc=color=pink:seed=4:sample_rate=44100:duration=20:amplitude=0.15", "-f",
            "lavfi", "-i",
            "aevalsrc='0.9*sin(2*PI*50*t)*exp(-30*mod(t\\,4))*lt(mod(t\\,4)\\,0.3)':sample_rate=44100:duration=20",
            "-filter_complex",
            "[0]lowpass=f=4000:poles=1,lowpass=f=6000:poles=1,aformat=channel_layouts=stereo[n];"
            "[1]aformat=channel_layouts=stereo[k];[n][k]amix=inputs=2:normalize=0",
            "-c:a", "pcm_s16le", source});
    const std::string vorbis = (out / "thumps.ogg").string(), clipped = (out / "thumps.flac").string();
    ffmpeg({"-i", source, "-c:a", "libvorbis", "-q:a", "3", vorbis});
    ffmpeg({"-i", vorbis, "-af", "volume=2", "-c:a", "flac", "-sample_fmt", "s16", clipped});
    const json object = analyse(out, clipped).object;
    const json& verdict = object["verdict"];
    EXPECT_EQ(verdict["band_limit"], "lossy_steep") << verdict.dump();
    EXPECT_NEAR(verdict["cutoff_hz"].get<double>(), 17300, 300) << verdict.dump();
    // A handful of clipped runs, one or two for each of the five thumps.
    for (const json& channel : object["channels"]) {
        EXPECT_GE(channel["clipped_runs"].get<int>(), 5) << channel.dump();
        EXPECT_LE(channel["clipped_runs"].get<int>(), 12) << channel.dump();
    }
}

// Digital silence and noise below -90 dBFS: silent, with no true peak and no
// loudness, in the JSON, the chunk and the line; never a figure like -196
// dBTP.
TEST(verdicts, silence_and_noise_at_minus_100_dbfs_read_silent_with_no_peak_or_loudness)
{
    temporary_folder out;
    const std::string silence = (out / "silence.flac").string();
    ffmpeg({"-f", "lavfi", "-i", "anullsrc=sample_rate=44100:channel_layout=stereo", "-t", "4", "-c:a", "flac", silence});
    const std::string faint = (out / "faint.wav").string();
    ffmpeg({"-f", "lavfi", "-i", "anoisesrc=color=white:seed=3:sample_rate=44100:duration=4:amplitude=0.00001", "-c:a",
            "pcm_f32le", faint});
    const std::string faint_mp3 = (out / "faint.mp3").string();
    ffmpeg({"-i", faint, "-c:a", "libmp3lame", "-b:a", "128k", faint_mp3});
    for (const std::string& input : {silence, faint, faint_mp3}) {
        SCOPED_TRACE(input);
        const analysed a = analyse(out, input);
        const json& verdict = a.object["verdict"];
        EXPECT_EQ(verdict["band_limit"], "silent") << verdict.dump();
        EXPECT_EQ(verdict["band_limit_text"], "silent");
        EXPECT_EQ(verdict["suspicious"], true);
        EXPECT_TRUE(a.object["loudness"]["true_peak_dbtp"].is_null()) << a.object["loudness"].dump();
        EXPECT_TRUE(a.object["loudness"]["integrated_lufs"].is_null());
        EXPECT_TRUE(a.object["loudness"]["range_lu"].is_null());
        for (const json& channel : a.object["channels"]) {
            EXPECT_EQ(channel["band_limit"], "silent");
            EXPECT_TRUE(channel["true_peak_dbtp"].is_null()) << channel.dump();
        }
        EXPECT_EQ(a.chunk.at("band_limit"), "silent");
        EXPECT_EQ(a.chunk.at("true_peak_dbtp"), "none");
        EXPECT_EQ(a.chunk.at("integrated_lufs"), "none");
    }
    // The noise is measured all the same: its peak lies near -100 dBFS.
    const json noise = analyse(out, faint).object["channels"][0];
    EXPECT_NEAR(noise["peak_dbfs"].get<double>(), -100, 6) << noise.dump();
}

// A file cut short after encoding holds less than its header declares: the
// Xing header of LAME's MP3 (a frame count), FLAC's STREAMINFO (a sample
// count) and the data chunk of a WAV or W64 (a size) all still give the
// whole length.
TEST(verdicts, a_file_cut_short_after_encoding_reads_truncated_with_both_lengths)
{
    temporary_folder out;
    make_music((out / "take.wav").string(), 44100, 20);
    const std::map<std::string, std::vector<std::string>> encoders = {
        {"mp3", {"-c:a", "libmp3lame", "-b:a", "192k"}},
        {"flac", {"-c:a", "flac"}},
        {"wav", {"-c:a", "pcm_s16le"}},
        {"w64", {"-c:a", "pcm_s24le", "-f", "w64"}},
    };
    for (const auto& [kind, encoder] : encoders) {
        SCOPED_TRACE(kind);
        const std::string whole = (out / ("whole." + kind)).string();
        std::vector<std::string> arguments = {"-i", (out / "take.wav").string()};
        arguments.insert(arguments.end(), encoder.begin(), encoder.end());
        arguments.push_back(whole);
        ffmpeg(arguments);
        const std::string bytes = read_file(whole);
        const std::string cut = (out / ("cut." + kind)).string();
        write_file(cut, bytes.substr(0, bytes.size() * 6 / 10));

        const json intact = analyse(out, whole).object["verdict"];
        EXPECT_EQ(intact["truncated"], false) << intact.dump();
        EXPECT_NEAR(intact["declared_s"].get<double>(), 20, 0.1) << intact.dump();

        const analysed a = analyse(out, cut);
        const json& verdict = a.object["verdict"];
        EXPECT_EQ(verdict["truncated"], true) << verdict.dump();
        EXPECT_NEAR(verdict["declared_s"].get<double>(), 20, 0.1) << verdict.dump();
        EXPECT_NEAR(verdict["decoded_s"].get<double>(), 12, 0.5) << verdict.dump();
        EXPECT_EQ(verdict["suspicious"], true);
        EXPECT_EQ(a.chunk.at("truncated"), "1");
        EXPECT_NEAR(std::stod(a.chunk.at("declared_s")), verdict["declared_s"].get<double>(), 0.001);
        EXPECT_NEAR(std::stod(a.chunk.at("decoded_s")), verdict["decoded_s"].get<double>(), 0.001);
    }
    // A length FFmpeg only estimates from the bit rate (an MP3 without a
    // Xing header) declares nothing, cut or not.
    const std::string bare = (out / "bare.mp3").string();
    ffmpeg({"-i", (out / "take.wav").string(), "-c:a", "libmp3lame", "-b:a", "192k", "-write_xing", "0", bare});
    const std::string bytes = read_file(bare);
    write_file(bare, bytes.substr(0, bytes.size() / 2));
    const json guessed = analyse(out, bare).object["verdict"];
    EXPECT_EQ(guessed["truncated"], false) << guessed.dump();
    EXPECT_TRUE(guessed["declared_s"].is_null()) << guessed.dump();
    // Nor does a WAV written to a pipe, whose header leaves the size open.
    const std::string piped = (out / "piped.wav").string();
    const child_result written = run_child({"/usr/bin/ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-i",
                                            (out / "take.wav").string(), "-c:a", "pcm_s16le", "-f", "wav", "pipe:1"});
    ASSERT_EQ(written.status, 0) << written.err;
    write_file(piped, written.out.substr(0, written.out.size() / 2));
    const json open_ended = analyse(out, piped).object["verdict"];
    EXPECT_EQ(open_ended["truncated"], false) << open_ended.dump();
}

// A lossless sweep that stops at 8 kHz ends every frame somewhere else: its
// content ends, no low-pass cut it.
TEST(verdicts, a_sweep_that_ends_at_8_khz_is_no_transcode)
{
    temporary_folder out;
    const std::string sweep = (out / "sweep.flac").string();
    ffmpeg({"-f", "lavfi", "-i", "aevalsrc=0.5*sin(2*PI*(100*t+(7900/20)*t*t)):sample_rate=44100:duration=10", "-c:a",
            "flac", sweep});
    const json verdict = analyse(out, sweep).object["verdict"];
    EXPECT_NE(verdict["band_limit"], "lossy_steep") << verdict.dump();
    EXPECT_EQ(verdict["suspicious"], false) << verdict.dump();
    EXPECT_NEAR(verdict["cutoff_hz"].get<double>(), 8000, 300) << verdict.dump();
}

// Twolame's joint stereo at 256 kbit/s gives the quieter channel a subband
// fewer: its own steep edge stays in channels[], and the file's cut-off is
// the channel reaching highest, whose content reaches the encoder's own
// edge past where a spectrum tells one from a recording.
TEST(verdicts, joint_stereo_mp2_reads_at_the_edge_of_the_channel_reaching_highest)
{
    temporary_folder out;
    const std::string source = (out / "twins.wav").string();
    ffmpeg({"-f", "lavfi", "-i", "anoisesrc=color=pink:seed=5:sample_rate=44100:duration=15:amplitude=0.4", "-f", "lavfi",
            "-i", "anoisesrc=color=pink:seed=6:sample_rate=44100:duration=15:amplitude=0.4", "-filter_complex",
            "[0]aformat=sample_fmts=fltp:channel_layouts=mono[l];[1]volume=0.9,aformat=sample_fmts=fltp:channel_layouts="
            "mono[r];[l][r]amerge=inputs=2",
            "-c:a", "pcm_s16le", source});
    const std::string mp2 = (out / "twins.mp2").string(), transcode = (out / "twins.flac").string();
    ffmpeg({"-i", source, "-c:a", "libtwolame", "-b:a", "256k", "-mode", "joint_stereo", mp2});
    ffmpeg({"-i", mp2, "-c:a", "flac", "-sample_fmt", "s16", transcode});
    const analysed a = analyse(out, transcode);
    const json& left = a.object["channels"][0];
    const json& right = a.object["channels"][1];
    ASSERT_TRUE(left["cutoff_hz"].is_number() && right["cutoff_hz"].is_number()) << a.object.dump();
    EXPECT_EQ(right["band_limit"], "lossy_steep") << right.dump();
    EXPECT_GT(left["cutoff_hz"].get<double>() - right["cutoff_hz"].get<double>(), 400) << a.object["channels"].dump();
    EXPECT_EQ(a.object["verdict"]["cutoff_hz"], left["cutoff_hz"]) << a.object["verdict"].dump();
    EXPECT_EQ(a.object["verdict"]["band_limit"], "cannot_tell") << a.object["verdict"].dump();
    EXPECT_EQ(a.chunk.at("channel_cutoffs_hz"), std::to_string(std::lround(left["cutoff_hz"].get<double>())) + "," +
                                                    std::to_string(std::lround(right["cutoff_hz"].get<double>())));
}
