// The picture checks of the Linux suites, for suites in other languages (the
// Windows tests under Wine):
//
//   picture_check compare A.png B.png   the plot areas of two pictures of the
//                                       same sound: at most 2 levels apart in
//                                       any pixel and below 0.1 on average
//   picture_check compare-builds A B    the same from two builds of the
//                                       transforms: at most 4 levels apart,
//                                       no more than 0.1 % of the pixels more
//                                       than 2, below 0.1 on average
//   picture_check tone A.png            each plot area's brightest row, in Hz
//
// Prints what it found; exits 0 when the pictures agree (or were read), 1
// when they do not, 2 when a picture cannot be read.
#include <cstdio>
#include <optional>
#include <string>

#include "png_reader.h"

namespace {

std::optional<read_image> load(const char* path)
{
    std::string problem;
    auto image = read_image::load(path, &problem);
    if (!image) std::fprintf(stderr, "picture_check: cannot read '%s': %s\n", path, problem.c_str());
    return image;
}

int compare(const char* first, const char* second, bool cross_build)
{
    const auto one = load(first);
    const auto other = load(second);
    if (!one || !other) return 2;
    const picture_difference difference = compare_pictures(*one, *other);
    if (!difference.same_layout) {
        std::printf("different layout: sizes %dx%d and %dx%d, or different Plot area chunks\n", one->width,
                    one->height, other->width, other->height);
        return 1;
    }
    std::printf("worst %d, mean %.4f over %lld plot pixels, %lld more than 2 apart; %lld other pixels differ\n",
                difference.worst, difference.mean, difference.plot_pixels, difference.beyond_2,
                difference.other_pixels_changed);
    // Two builds of the transforms (SSE2 on 32-bit Windows, AVX here) round
    // apart; the correction between bins turns that into a level or two more
    // in a few pixels of the noise floor.  Same-build paths are held to 2.
    const bool agree = difference.plot_pixels > 0 && difference.worst <= (cross_build ? 4 : 2) &&
                       difference.mean < 0.1 &&
                       (!cross_build || difference.beyond_2 * 1000 <= difference.plot_pixels);
    return agree ? 0 : 1;
}

int tone(const char* path)
{
    const auto image = load(path);
    if (!image) return 2;
    for (const auto& area : image->areas)
        std::printf("%.1f\n", area.hz_of_row(image->brightest_row(area, 0, area.width)));
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    const std::string command = argc > 1 ? argv[1] : "";
    if (command == "compare" && argc == 4) return compare(argv[2], argv[3], false);
    if (command == "compare-builds" && argc == 4) return compare(argv[2], argv[3], true);
    if (command == "tone" && argc == 3) return tone(argv[2]);
    std::fprintf(stderr, "usage: picture_check compare|compare-builds A.png B.png | picture_check tone A.png\n");
    return 2;
}
