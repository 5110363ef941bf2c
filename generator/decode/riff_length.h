// The length a WAV, RF64 or W64 header declares: its data chunk's size,
// which FFmpeg shortens to what the file holds, so that a file cut short
// (a broken download) reads as long as its samples and not as declared.
#pragma once

#include <cstdint>
#include <optional>

namespace vorl {

class input_file;

// Sample frames the header's data chunk declares; nothing when the file is
// none of these, or the header leaves the size open (a WAV written to a
// pipe says 0 or 0xFFFFFFFF).
std::optional<std::int64_t> riff_declared_frames(input_file& file);

} // namespace vorl
