// A header's text cut to its width: whole when it fits, else the longest
// start of it that fits with an ellipsis, whatever the text's length, its
// script or its bytes.
#include <gtest/gtest.h>

#include <string>

#include "picture/text/font_lookup.h"
#include "picture/text/text_renderer.h"

namespace {

// Fits sample texts at size 16 and measures the result with the renderer's own width. A text that
// fits must come back unchanged. A cut one must be a start of the input plus the ellipsis, and
// adding the next character to that start must make it too wide.
const std::string ellipsis = "\xE2\x80\xA6";

struct fit_case {
    const char* name;
    std::string text;
    int width;
    bool cut;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// fit_case; a failure then prints the short name.
void PrintTo(const fit_case& c, std::ostream* out) { *out << c.name; }

class text_fit : public ::testing::TestWithParam<fit_case> {};

TEST_P(text_fit, keeps_the_longest_start_that_fits_with_an_ellipsis)
{
    const fit_case& c = GetParam();
    vorl::text_renderer text(vorl::find_font_file());
    const std::string fitted = text.fit(c.text, 16, c.width);
    EXPECT_LE(text.width(fitted, 16), c.width);
    if (!c.cut) {
        EXPECT_EQ(fitted, c.text);
        return;
    }
    // Keeps the unsigned subtraction below from wrapping when the result is shorter than the
    // ellipsis's three bytes.
    ASSERT_GE(fitted.size(), ellipsis.size());
    ASSERT_EQ(fitted.substr(fitted.size() - ellipsis.size()), ellipsis);
    const std::string start = fitted.substr(0, fitted.size() - ellipsis.size());
    ASSERT_EQ(c.text.compare(0, start.size(), start), 0) << "a start of the text";
    // One character more would not fit.
    std::vector<std::size_t> starts;
    vorl::decode_text(c.text, starts);
    // Falls back to the whole text when no character starts after the kept part. The offsets from
    // decode_text matter because one character may take several bytes, as the Hebrew letters here
    // take two each.
    std::size_t next = c.text.size();
    for (const std::size_t at : starts)
        if (at > start.size()) {
            next = at;
            break;
        }
    EXPECT_GT(text.width(c.text.substr(0, next) + ellipsis, 16), c.width) << "the longest start";
}

std::string repeated(const std::string& part, int times)
{
    std::string out;
    for (int i = 0; i < times; ++i) out += part;
    return out;
}

INSTANTIATE_TEST_SUITE_P(
    each, text_fit,
    ::testing::Values(fit_case{"short_text_whole", "take.flac", 600, false},
                      fit_case{"sixty_four_thousand_characters", std::string(64000, 'x'), 1000, true},
                      fit_case{"words", repeated("a long title of words ", 400), 700, true},
                      fit_case{"latin1_bytes", repeated("caf\xe9 ", 3000), 500, true},
                      fit_case{"accents_combined", repeated("e\xCC\x81", 5000), 400, true},
                      fit_case{"right_to_left", repeated("\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D ", 3000), 500, true}),
    [](const auto& test) { return std::string(test.param.name); });

} // namespace
