// Inputs a user can hand the vorl command line by mistake or through damage:
// each ends in its own result with one message, no image and nothing left
// behind, or, for a damaged file that still holds audio, in a valid image.
//
// Copyright (C) the vorl authors.  GPL-3.0-or-later.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "fault_checks.h"
#include "fault_inputs.h"
#include "files.h"
#include "fixtures.h"
#include "privileges.h"
#include "temporary_folder.h"
#include "vorl_run.h"
#include "vorl.h"

namespace fs = std::filesystem;

namespace {

class input_faults : public ::testing::Test {
protected:
    temporary_folder work;
    std::string output() const { return work.path() + "/out.png"; }
    std::string at(const std::string& name) const { return work.path() + "/" + name; }
};

// WAV-like files made here from their documented headers.
std::string little(std::uint32_t value, int bytes)
{
    std::string text;
    for (int i = 0; i < bytes; ++i) text += static_cast<char>(value >> (8 * i) & 0xff);
    return text;
}
std::string big(std::uint32_t value, int bytes)
{
    std::string text = little(value, bytes);
    return {text.rbegin(), text.rend()};
}

struct wav_header {
    std::string riff = "RIFF";
    std::uint16_t tag = 1; // PCM
    std::uint16_t channels = 1;
    std::uint32_t rate = 8000;
    std::uint16_t bits = 16;
    std::string fmt_extra;  // after the 16 bytes every "fmt " chunk has
};

std::string wav_file(const wav_header& header, const std::string& data)
{
    const bool rifx = header.riff == "RIFX";
    const auto field = [&](std::uint32_t value, int bytes) { return rifx ? big(value, bytes) : little(value, bytes); };
    const std::uint32_t block = header.channels * header.bits / 8u;
    const std::string fmt = field(header.tag, 2) + field(header.channels, 2) + field(header.rate, 4) +
                            field(header.rate * block, 4) + field(block, 2) + field(header.bits, 2) +
                            header.fmt_extra;
    const std::string body = "WAVE" + std::string("fmt ") + field(static_cast<std::uint32_t>(fmt.size()), 4) + fmt +
                             "data" + field(static_cast<std::uint32_t>(data.size()), 4) + data;
    return header.riff + field(static_cast<std::uint32_t>(body.size()), 4) + body;
}

// A WavPack 3 file: the original WAV header, then WavPack's own blocks where
// the samples were, each starting "wvpk", its size, version 3, bits, flags,
// shift and the total samples.
std::string wavpack_3_file()
{
    const std::string payload = random_bytes(40000, 7);
    const std::string block = "wvpk" + little(static_cast<std::uint32_t>(payload.size() + 24), 4) + little(3, 2) +
                              little(16, 2) + little(0, 2) + little(0, 2) + little(10000, 4) + little(0, 4) +
                              little(0, 4) + std::string(8, '\0') + payload;
    wav_header header;
    header.channels = 2;
    header.rate = 44100;
    return wav_file(header, block);
}

// tone.aac with the sampling frequency index of every ADTS frame header set
// to a reserved value: frames there, none whose header decodes.
std::string adts_with_reserved_rates()
{
    std::string bytes = read_file(fixture("tone.aac"));
    for (std::size_t at = 0; at + 7 <= bytes.size();) {
        auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[at + i]); };
        if (byte(0) != 0xff || (byte(1) & 0xf0) != 0xf0) break;
        const std::size_t length = (byte(3) & 3u) << 11 | byte(4) << 3 | byte(5) >> 5;
        bytes[at + 2] = static_cast<char>((byte(2) & 0xc3) | 13 << 2);
        if (length < 7) break;
        at += length;
    }
    return bytes;
}

struct refused_input {
    const char* name;
    std::string bytes;
    int result;
    const char* cause;
};

// Each refused for what it is: an empty stream has no samples at any rate
// (its header is no audio), a variant FFmpeg does not implement or more
// channels than the converter takes are unsupported, a WAV header over
// WavPack 3 data is not drawn as noise, and ADTS frames whose headers do not
// decode are damage, not a file without audio.
TEST_F(input_faults, files_that_are_not_what_they_seem_are_refused_for_what_they_are)
{
    wav_header stereo_44k;
    stereo_44k.channels = 2;
    stereo_44k.rate = 44100;
    wav_header at_11k;
    at_11k.rate = 11025;
    wav_header many;
    many.channels = 65;
    wav_header rifx_extensible;
    rifx_extensible.riff = "RIFX";
    rifx_extensible.tag = 0xfffe;
    // cbSize, valid bits, channel mask, then the PCM sub-format's GUID.
    rifx_extensible.fmt_extra = big(22, 2) + big(16, 2) + big(4, 4) +
                                std::string("\x00\x00\x00\x01\x00\x00\x00\x10\x80\x00\x00\xaa\x00\x38\x9b\x71", 16);
    const std::vector<refused_input> cases = {
        {"empty_8k.wav", wav_file({}, ""), vorl_no_samples, "no audio samples"},
        {"empty_11k.wav", wav_file(at_11k, ""), vorl_no_samples, "no audio samples"},
        {"empty_44k.wav", wav_file(stereo_44k, ""), vorl_no_samples, "no audio samples"},
        {"channels_65.wav", wav_file(many, std::string(65 * 2 * 800, '\x10')), vorl_unsupported_format,
         "65 channels; this program reads at most 64"},
        {"rifx_extensible.wav", wav_file(rifx_extensible, std::string(16000, '\0')), vorl_unsupported_format,
         "cannot read"},
        {"wavpack_3.wav", wavpack_3_file(), vorl_unsupported_format, "WavPack 3 data under a WAV header"},
        {"flac_in_wav.wav", wav_file(stereo_44k, read_file(fixture("tone.flac"))), vorl_unsupported_format,
         "a FLAC file under a WAV header"},
        {"headers_reserved.aac", adts_with_reserved_rates(), vorl_damaged, "damaged"},
    };
    for (const refused_input& input : cases) {
        SCOPED_TRACE(input.name);
        write_file(at(input.name), input.bytes);
        const auto before = names_in(work.path());
        const vorl_run outcome = run_vorl({at(input.name), output()});
        expect_clean_failure(outcome, input.result, input.name, input.cause, output(), before);
    }
}

// Valid files the probe scores low or names apart: each is drawn, the whole
// of its length.
TEST_F(input_faults, short_mp3s_and_latm_aac_are_drawn)
{
    const struct {
        const char* name;
        double seconds;
    } cases[] = {{"three_frames.mp3", 0.05}, {"tone_latm.aac", tone_seconds}};
    for (const auto& input : cases) {
        SCOPED_TRACE(input.name);
        const auto before = names_in(work.path());
        const vorl_run outcome = run_vorl({fixture(input.name), output()});
        expect_image(outcome, output(), before);
        EXPECT_NEAR(plotted_seconds(output()), input.seconds, 0.08);
        fs::remove(output());
    }
}

TEST_F(input_faults, a_zero_byte_file_is_empty)
{
    write_file(at("empty.flac"), "");
    const auto before = names_in(work.path());
    const vorl_run outcome = run_vorl({at("empty.flac"), output()});
    expect_clean_failure(outcome, vorl_input_empty, "empty.flac", "empty", output(), before);
}

TEST_F(input_faults, random_bytes_under_each_audio_extension_are_refused)
{
    const char* extensions[] = {".aac", ".m4a", ".ape", ".flac", ".mp3", ".mpc",
                                ".ogg", ".tta", ".wav", ".wma", ".wv"};
    unsigned seed = 1;
    for (const char* extension : extensions) {
        SCOPED_TRACE(extension);
        const std::string name = std::string("noise") + extension;
        write_file(at(name), random_bytes(65536, seed++));
        const auto before = names_in(work.path());
        const vorl_run outcome = run_vorl({at(name), output()});
        expect_clean_failure(outcome, -1, name, "", output(), before);
    }
}

// Damage past the header: a reader that skips the broken frames renders the
// rest; one that gives up must do so cleanly.
TEST_F(input_faults, every_format_cut_at_a_quarter_and_a_half_renders_or_fails_cleanly)
{
    for_each_format([&](const format_sample& format, int index) {
        const std::string whole = read_file(format.path);
        for (const auto& [label, share] : {std::pair{"quarter", 4}, std::pair{"half", 2}}) {
            const std::string name = "cut_" + std::to_string(index) + "_" + label + format.extension;
            SCOPED_TRACE(fs::path(format.path).filename().string() + " cut at a " + label);
            write_file(at(name), whole.substr(0, whole.size() / static_cast<std::size_t>(share)));
            const auto before = names_in(work.path());
            const vorl_run outcome = run_vorl({at(name), output()});
            ASSERT_EQ(outcome.signal, 0) << describe(outcome);
            if (outcome.status == 0) {
                expect_image(outcome, output(), before);
                fs::remove(output());
            } else {
                // Only what the input itself can cause.
                EXPECT_TRUE(outcome.status == vorl_unsupported_format || outcome.status == vorl_no_audio_stream ||
                            outcome.status == vorl_damaged || outcome.status == vorl_no_samples)
                    << describe(outcome);
                expect_clean_failure(outcome, outcome.status, name, "", output(), before);
            }
        }
    });
}

TEST_F(input_faults, every_format_cut_inside_its_header_fails_cleanly)
{
    for_each_format([&](const format_sample& format, int index) {
        const std::string name = "header_" + std::to_string(index) + format.extension;
        SCOPED_TRACE(fs::path(format.path).filename().string() + " cut after " + std::to_string(format.header_cut) +
                     " bytes");
        write_file(at(name), read_file(format.path).substr(0, format.header_cut));
        const auto before = names_in(work.path());
        const vorl_run outcome = run_vorl({at(name), output()});
        expect_clean_failure(outcome, -1, name, "", output(), before);
        EXPECT_TRUE(outcome.status == vorl_unsupported_format || outcome.status == vorl_damaged)
            << describe(outcome);
    });
}

TEST_F(input_faults, a_folder_chosen_as_the_file_is_not_a_file)
{
    fs::create_directory(at("album.flac"));
    const auto before = names_in(work.path());
    const vorl_run outcome = run_vorl({at("album.flac"), output()});
    expect_clean_failure(outcome, vorl_input_not_a_file, "album.flac", "folder", output(), before);
}

TEST_F(input_faults, a_file_removed_before_the_call_is_missing)
{
    fs::copy_file(fixture("tone.flac"), at("gone.flac"));
    fs::remove(at("gone.flac"));
    const auto before = names_in(work.path());
    const vorl_run outcome = run_vorl({at("gone.flac"), output()});
    expect_clean_failure(outcome, vorl_input_missing, "gone.flac", "does not exist", output(), before);
}

// Permissions do not bind root, so as root the program runs as an
// unprivileged user, with an output folder that user may write; anyone
// else runs it as themself.
TEST_F(input_faults, a_file_made_unreadable_before_the_call_is_not_permitted)
{
    const permission_bound_user user = permission_bound();
    if (!user.why_not.empty()) GTEST_SKIP() << user.why_not;
    fs::permissions(work.path(), open_to_all);
    fs::create_directory(at("images"));
    ASSERT_EQ(chown(at("images").c_str(), user.uid, static_cast<gid_t>(-1)), 0);
    fs::copy_file(fixture("tone.flac"), at("locked.flac"));
    fs::permissions(at("locked.flac"), fs::perms::none);
    const std::string image = at("images/out.png");
    child_options options;
    options.user = user.switch_to;
    const vorl_run outcome = run_vorl({at("locked.flac"), image}, options);
    expect_clean_failure(outcome, vorl_input_not_permitted, "locked.flac", "permission", image, {});
}

// A list of other files is refused as it is; were it followed, the tone it
// names would render.
TEST_F(input_faults, a_playlist_is_refused_not_followed)
{
    fs::copy_file(fixture("tone.wav"), at("tone.wav"));
    const std::string tone = at("tone.wav");
    const std::pair<const char*, std::string> lists[] = {
        {"list.m3u", "#EXTM3U\n#EXTINF:2,tone\n" + tone + "\ntone.wav\n"},
        {"plain.m3u", "tone.wav\n"},
        {"live.m3u8", "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:2\n#EXTINF:2.0,\ntone.wav\n#EXT-X-ENDLIST\n"},
        {"joined.ffconcat", "ffconcat version 1.0\nfile 'tone.wav'\nfile '" + tone + "'\n"},
        {"joined.wav", "ffconcat version 1.0\nfile 'tone.wav'\n"},
        {"joined.mp3", "ffconcat version 1.0\nfile '" + tone + "'\n"},
    };
    for (const auto& [name, text] : lists) {
        SCOPED_TRACE(name);
        write_file(at(name), text);
        const auto before = names_in(work.path());
        const vorl_run outcome = run_vorl({at(name), output()});
        expect_clean_failure(outcome, vorl_unsupported_format, name, "", output(), before);
    }
}

// "concat:", "http:" and the like are FFmpeg's protocols; to this program a
// name is a local file's name and nothing more.
TEST_F(input_faults, a_name_with_a_protocol_prefix_opens_only_the_local_file_of_that_name)
{
    for (const std::string prefix : {"concat:", "http:", "pipe:", "file:", "subfile:", "async:"}) {
        SCOPED_TRACE(prefix);
        const std::string name = prefix + "tone.wav";
        // No plain tone.wav beside it: through the protocol nothing would open.
        fs::copy_file(fixture("tone.wav"), at(name));
        const std::string image = "out.png";
        child_options options;
        options.folder = work.path();
        const auto before = names_in(work.path());
        const vorl_run outcome = run_vorl({name, image}, options);
        expect_image(outcome, output(), before);
        const auto png = read_image::load(output());
        ASSERT_TRUE(png);
        const auto source = png->value_of("Source");
        ASSERT_TRUE(source);
        EXPECT_EQ(*source, name);
        EXPECT_NEAR(plotted_seconds(*png), tone_seconds, 0.05) << "the image shows the local file's length";
        fs::remove(output());
        fs::remove(at(name));
    }
}

TEST_F(input_faults, a_protocol_prefix_before_an_existing_name_is_a_missing_file)
{
    fs::copy_file(fixture("tone.wav"), at("a.wav"));
    child_options options;
    options.folder = work.path();
    for (const std::string name : {"concat:a.wav|a.wav", "file:a.wav", "pipe:0", "http://127.0.0.1:9/a.wav"}) {
        SCOPED_TRACE(name);
        const auto before = names_in(work.path());
        const vorl_run outcome = run_vorl({name, "out.png"}, options);
        expect_clean_failure(outcome, vorl_input_missing, name, "does not exist", output(), before);
    }
}

} // namespace
