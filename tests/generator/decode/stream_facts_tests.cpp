// What the decoder says about a file, which the header shows: the format by
// its plain name, the bit depth of lossless sources and a varying bit rate,
// read from real files of every format.
#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>

#include "decode/decode.h"
#include "fixtures.h"
#include "system/file_ops.h"

namespace fs = std::filesystem;

namespace {

// Each row of the table at the end becomes one test, which opens its file as an input source,
// builds a decoder on it and compares three of the decoder's facts with the row's. The facts are
// read straight after construction, with no call of format() or run() before them. Rows marked
// shared take their path from shared_fixture and are skipped where the sample is not present; the
// others go through fixture and have no such way out.
struct header_case {
    const char* file;
    bool shared;
    const char* format;
    // Empty in the rows of lossy codecs, where the decoder has to report an empty text, not a
    // guessed depth.
    const char* bit_depth;
    bool vbr;
};

// GoogleTest finds this by the argument's namespace and shows the file in its messages; without it
// the struct would be printed as raw bytes.
void PrintTo(const header_case& c, std::ostream* out) { *out << c.file; }

class header_names : public ::testing::TestWithParam<header_case> {};

TEST_P(header_names, the_format_its_depth_and_its_bit_rate_mode)
{
    const header_case& c = GetParam();
    const fs::path path = c.shared ? shared_fixture(c.file) : fixture(c.file);
    // GTEST_SKIP returns from the test, so no source is opened on a path that does not exist.
    if (c.shared && !fs::exists(path)) GTEST_SKIP() << "no shared sample " << path;
    const vorl::input_source source(path.string());
    const vorl::audio_decoder decoder(source);
    EXPECT_EQ(decoder.facts().format, c.format);
    EXPECT_EQ(decoder.facts().bit_depth, c.bit_depth);
    EXPECT_EQ(decoder.facts().vbr, c.vbr);
}

// With no name generator the tests are numbered by position, so a row put in the middle renumbers
// those after it.
INSTANTIATE_TEST_SUITE_P(
    every_format, header_names,
    ::testing::Values(header_case{"tone.wav", false, "WAV", "16-bit", false},
                      header_case{"music.w64", false, "W64", "16-bit", false},
                      header_case{"mono_8k_u8.wav", false, "WAV", "8-bit", false},
                      header_case{"mono_192k_s24.wav", false, "WAV", "24-bit", false},
                      header_case{"surround_7_1_96k_f32.wav", false, "WAV", "32-bit float", false},
                      header_case{"tone.flac", false, "FLAC", "16-bit", false},
                      header_case{"tone_24.flac", false, "FLAC", "24-bit", false},
                      header_case{"tone.oga", false, "Ogg FLAC", "16-bit", false},
                      header_case{"tone.mp3", false, "MP3", "", false},
                      header_case{"tone_vbr.mp3", false, "MP3", "", true},
                      header_case{"steps_vbr_no_header.mp3", false, "MP3", "", false},
                      header_case{"tone.aac", false, "AAC (ADTS)", "", false},
                      header_case{"tone.m4a", false, "AAC in M4A", "", false},
                      header_case{"tone.ogg", false, "Ogg Vorbis", "", true},
                      header_case{"tone.opus", false, "Opus", "", true},
                      header_case{"tone.tta", false, "TTA", "16-bit", false},
                      header_case{"tone_v1.wma", false, "WMA 1", "", false},
                      header_case{"tone_v2.wma", false, "WMA 2", "", false},
                      header_case{"tone.wv", false, "WavPack", "16-bit", false},
                      header_case{"tone.mpc", false, "Musepack SV8", "", true},
                      header_case{"mac-399.ape", true, "Monkey's Audio", "16-bit", false},
                      header_case{"lossless.wma", true, "WMA Lossless", "16-bit", false},
                      header_case{"click.mpc", true, "Musepack SV7", "", true}));

} // namespace
