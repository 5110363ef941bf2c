#include "memory_bound.h"

#include <cstdio>

#include "system/file_ops.h"

namespace vorl {

namespace {

constexpr std::uint64_t mib = std::uint64_t{1} << 20;

} // namespace

// From what a render holds: the time bins, two per column, 8 bytes per
// pixel of the panes, their columns 4; the picture 3 bytes per pixel and
// its rows deflated and framed into the PNG up to 6 more; the program's
// own some 30 MiB.  Rounded up to what the peak resident size (GNU time's
// %M) reaches on pictures up to 8000 x 2000 per pane, stereo and 16
// channels, on one worker to 256: about 2 MiB each besides.
memory_need estimate_memory(const image_layout& layout, int panes, int fft_size, int channels, bool drawn)
{
    const auto plot = static_cast<std::uint64_t>(layout.plot_width) * static_cast<std::uint64_t>(layout.pane_height) *
                      static_cast<std::uint64_t>(panes);
    const auto pixels = static_cast<std::uint64_t>(layout.width) * static_cast<std::uint64_t>(layout.height);
    memory_need need;
    need.fixed = 32 * mib + plot * 14 + (drawn ? pixels * 9 : 0);
    // Its transforms' buffers and plan, a decoder's and its samples queued
    // for every channel, and the time bins of its stretch.
    need.per_worker = 4 * mib + static_cast<std::uint64_t>(fft_size) * 64 +
                      static_cast<std::uint64_t>(channels) * 256 * 1024;
    return need;
}

std::uint64_t memory_bound(std::uint64_t asked)
{
    if (asked > 0) return asked;
    return machine_memory() / 2;
}

std::string memory_text(std::uint64_t bytes)
{
    char text[32];
    if (bytes >= (std::uint64_t{1} << 30))
        std::snprintf(text, sizeof text, "%.1f GiB", static_cast<double>(bytes) / static_cast<double>(1u << 30));
    else
        std::snprintf(text, sizeof text, "%.0f MiB", static_cast<double>(bytes) / static_cast<double>(mib));
    return text;
}

} // namespace vorl
