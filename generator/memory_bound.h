// What a render will hold at its height, told before it starts from the
// picture's size, the panes, the transform and the workers, so that a
// picture too large for the machine is refused with the figures instead of
// ending the process when memory runs out (the kernel's OOM killer gives no
// message), and workers past what fits are not started.
#pragma once

#include <cstdint>
#include <string>

#include "picture/image.h"

namespace vorl {

struct memory_need {
    std::uint64_t fixed = 0;      // the picture, its time bins and columns, the PNG, the program
    std::uint64_t per_worker = 0; // each worker's transforms, decoder and share of the bins
    std::uint64_t with(int workers) const { return fixed + per_worker * static_cast<std::uint64_t>(workers); }
};

// `drawn` false: the columns are made but no picture is drawn from them.
memory_need estimate_memory(const image_layout& layout, int panes, int fft_size, int channels, bool drawn);

// The bound a render keeps within: `asked` (bytes; 0: not asked), else
// half of the machine's memory (0 when that cannot be told: no bound).
std::uint64_t memory_bound(std::uint64_t asked);

// "5.7 GiB", "380 MiB".
std::string memory_text(std::uint64_t bytes);

} // namespace vorl
