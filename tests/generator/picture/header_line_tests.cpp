// The header's line of facts about the stream: the format, its depth, rate,
// channels, duration and bit rate, each only when known.
#include <gtest/gtest.h>

#include <string>

#include "picture/header_line.h"

TEST(header_facts, name_format_depth_rate_channels_duration_and_bit_rate)
{
    const std::string dot = "  \xC2\xB7  ";
    const std::string thin = "\xE2\x80\x89";
    struct header_case {
        vorl::stream_facts facts;
        vorl::sample_format format;
        double duration;
        std::string line;
    };
    const header_case cases[] = {
        {{"FLAC", "16-bit", 44100, 2, 1411200, 3.0},
         {44100, "stereo", {"front left", "front right"}},
         3.0,
         "FLAC" + dot + "16-bit" + dot + "44" + thin + "100 Hz" + dot + "stereo" + dot + "0:03.000" + dot + "1" + thin +
             "411 kb/s"},
        // No bit rate known: none shown.  A layout FFmpeg only counts reads
        // as a count, in words.
        {{"WAV", "8-bit", 8000, 1, 0, -1},
         {8000, "1 channels", {"front centre"}},
         61.25,
         "WAV" + dot + "8-bit" + dot + "8" + thin + "000 Hz" + dot + "1 channel" + dot + "1:01.250"},
        {{"Opus", "", 48000, 3, 96000, 3723.5, true},
         {192000, "", {"a", "b", "c"}},
         3723.5,
         "Opus" + dot + "192" + thin + "000 Hz" + dot + "3 channels" + dot + "1:02:03.500" + dot + "96 kb/s VBR"},
        // A truncated file's size over the length its header claims is no
        // bit rate to show.
        {{"FLAC", "16-bit", 22050, 1, 54, 1200.0},
         {22050, "mono", {"front centre"}},
         1200.0,
         "FLAC" + dot + "16-bit" + dot + "22" + thin + "050 Hz" + dot + "mono" + dot + "20:00.000"},
        {{"Musepack SV8", "", 44100, 2, 0, 1, true},
         {44100, "stereo", {"front left", "front right"}},
         1,
         "Musepack SV8" + dot + "44" + thin + "100 Hz" + dot + "stereo" + dot + "0:01.000" + dot + "VBR"},
    };
    for (const auto& c : cases) EXPECT_EQ(vorl::facts_line(c.facts, c.format, c.duration), c.line);
}
