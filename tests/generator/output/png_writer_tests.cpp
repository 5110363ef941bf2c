// The picture's file: every pixel and text chunk reads back, whether the
// rows were deflated on one thread or in stripes on several.
#include <gtest/gtest.h>

#include <cstdio>
#include <ostream>
#include <random>
#include <string>

#include "png_reader.h"
#include "output/png_writer.h"
#include "temporary_folder.h"

namespace {

class file_sink : public vorl::byte_sink {
public:
    explicit file_sink(const std::string& path) : file_(std::fopen(path.c_str(), "wb")) {}
    ~file_sink() override { close(); }
    bool write(const void* data, std::size_t size) override
    {
        return file_ && std::fwrite(data, 1, size, file_) == size;
    }
    bool close()
    {
        const bool ok = file_ && std::fclose(file_) == 0;
        file_ = nullptr;
        return ok;
    }

private:
    std::FILE* file_;
};

// Bands of one colour, as the plot's quiet rows are, beside noise, as its
// busy ones are: both what deflate finds runs in and what it cannot.
vorl::canvas test_picture(int width, int height)
{
    vorl::canvas picture(width, height, {22, 22, 26});
    std::mt19937 random(7);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            if ((y / 16) % 3 == 0) continue;
            const auto v = static_cast<std::uint8_t>(random());
            picture.set(x, y, (y / 16) % 3 == 1 ? vorl::rgb{v, 40, 200} : vorl::rgb{200, v, v});
        }
    return picture;
}

struct size_case {
    int width, height, threads;
};

// Named apart from the thread-sanitizer selection, which the parallel
// renders cover.
std::string name_of(const size_case& c)
{
    return std::to_string(c.width) + "x" + std::to_string(c.height) +
           (c.threads == 1 ? "_whole" : "_split_" + std::to_string(c.threads) + "_ways");
}

void PrintTo(const size_case& c, std::ostream* out) { *out << name_of(c); }

class png_writer_sizes : public testing::TestWithParam<size_case> {};

TEST_P(png_writer_sizes, every_pixel_and_text_reads_back)
{
    const size_case c = GetParam();
    const vorl::canvas picture = test_picture(c.width, c.height);
    temporary_folder folder;
    const std::string path = (folder / "picture.png").string();
    file_sink sink(path);
    std::string problem;
    ASSERT_TRUE(vorl::write_png(sink, picture, {{"Software", "vorl test"}, {"Source", "Łódź.flac"}}, problem,
                                c.threads))
        << problem;
    ASSERT_TRUE(sink.close());

    const auto read = read_image::load(path, &problem);
    ASSERT_TRUE(read) << problem;
    ASSERT_EQ(read->width, c.width);
    ASSERT_EQ(read->height, c.height);
    long long differing = 0;
    for (int y = 0; y < c.height; ++y)
        for (int x = 0; x < c.width * 3; ++x)
            differing += read->rgb[static_cast<std::size_t>(y) * c.width * 3 + x] != picture.row(y)[x];
    EXPECT_EQ(differing, 0);
    EXPECT_EQ(read->value_of("Software"), "vorl test");
    EXPECT_EQ(read->value_of("Source"), "Łódź.flac");
}

INSTANTIATE_TEST_SUITE_P(rows_in_stripes_or_not, png_writer_sizes,
                         testing::Values(size_case{1154, 812, 1}, size_case{1154, 812, 8},
                                         size_case{4000, 3000, 16}, size_case{100, 3, 16},
                                         size_case{2000, 700, 1000}),
                         [](const auto& test) { return name_of(test.param); });

} // namespace
