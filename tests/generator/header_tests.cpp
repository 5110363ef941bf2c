// The header's title as the picture shows it: a name in any script drawn in
// real glyphs, from a fallback face where the labels' font has none.
#include <gtest/gtest.h>

#include <array>
#include <optional>

#include "png_reader.h"
#include "entry_recorder.h"
#include "fixtures.h"
#include "temporary_folder.h"
#include "picture/text/font_lookup.h"

namespace {

// The header's title rows: a block of pixels per row, and the background.
struct title_rows {
    int width = 0;
    std::vector<std::array<std::uint8_t, 3>> pixels;
    std::array<std::uint8_t, 3> background{};
    // Rows are stored one after another without padding, and neither coordinate is checked, so
    // callers must stay within width and title_height.
    std::array<std::uint8_t, 3> at(int x, int y) const { return pixels[static_cast<std::size_t>(y * width + x)]; }
};
constexpr int title_height = 32; // the title's baseline is row 24, the facts' 46

std::optional<title_rows> title_of(const std::string& title)
{
    temporary_folder out;
    const std::string output = (out / "o.png").string();
    const entry_call record = call_entry({"vorl", fixture("tone.wav").string(), output, "--title=" + title});
    if (record.result != vorl_ok) return std::nullopt;
    const auto image = read_image::load(output);
    if (!image) return std::nullopt;
    title_rows rows;
    rows.width = image->width;
    for (int y = 0; y < title_height; ++y)
        for (int x = 0; x < image->width; ++x) {
            const std::uint8_t* p = image->rgb.data() + (static_cast<std::size_t>(y) * image->width + x) * 3;
            rows.pixels.push_back({p[0], p[1], p[2]});
        }
    rows.background = rows.at(0, 0);
    return rows;
}

// Where the glyph drawn alone in `reference` (its inked box) appears in
// `rows`, pixel for pixel.
int occurrences(const title_rows& reference, const title_rows& rows)
{
    // The box starts inside out, so the first inked pixel sets all four sides, and right stays -1
    // if there is none.
    int left = reference.width, right = -1, top = title_height, bottom = -1;
    for (int y = 0; y < title_height; ++y)
        for (int x = 0; x < reference.width; ++x)
            if (reference.at(x, y) != reference.background) {
                left = std::min(left, x);
                right = std::max(right, x);
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
    // A blank reference gives -1, which cannot be taken for the 0 of a glyph that was searched for
    // and not found.
    if (right < 0) return -1;
    int found = 0;
    // The bounds keep the whole box inside the strip: a box over rows 10 to 24 is tried at y from
    // 0 to 17, since 17 + 14 is the last row, 31.
    for (int y = 0; y + (bottom - top) < title_height; ++y)
        for (int x = 0; x + (right - left) < rows.width; ++x) {
            bool same = true;
            for (int j = top; same && j <= bottom; ++j)
                for (int i = left; same && i <= right; ++i)
                    same = rows.at(x + i - left, y + j - top) == reference.at(i, j);
            // Adds 1 for a full match. Background pixels inside the box must match too, so a glyph
            // that merely covers the same strokes does not count.
            found += same;
        }
    return found;
}

int inked(const title_rows& rows)
{
    int count = 0;
    for (const auto& p : rows.pixels) count += p != rows.background;
    return count;
}

// A file named in Chinese and Japanese shows its name in real glyphs from a
// CJK face, not as the labels' font's replacement boxes.
TEST(header_title, draws_cjk_names_with_real_glyphs_rather_than_boxes)
{
    ASSERT_FALSE(vorl::find_fallback_fonts(U"\u591C\u306E\u6B4C\u66F2").empty())
        << "no CJK font is installed; scripts/debian-packages-test names fonts-wqy-microhei";
    // U+0378 is unassigned: every face draws it as the replacement box.
    const auto box = title_of("\u0378");
    // Letters between the boxes make the search find each one among other ink.
    const auto boxes_between = title_of("a\u0378b\u0378");
    const auto cjk = title_of("\u591C\u306E\u6B4C \u591C\u66F2.flac"); // 夜の歌 夜曲.flac
    ASSERT_TRUE(box && boxes_between && cjk);
    // This proves the search itself; without it the 0 expected next could come from a search that
    // never finds anything.
    ASSERT_EQ(occurrences(*box, *boxes_between), 2) << "the search finds the box where it is drawn";
    EXPECT_EQ(occurrences(*box, *cjk), 0) << "a character of the name is drawn as the box";
    // Five ideographs and kana carry far more ink than five boxes.
    const auto five_boxes = title_of("\u0378\u0378\u0378 \u0378\u0378.flac");
    ASSERT_TRUE(five_boxes);
    // Both titles have the same space and the same ending, so these add equal ink to either side.
    // The product is taken before the division: 201 pixels give 301, not 201.
    EXPECT_GT(inked(*cjk), inked(*five_boxes) * 3 / 2);
}

} // namespace
