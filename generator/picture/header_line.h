// The header's line of stream facts.
#pragma once

#include <string>

#include "decode/decode.h"

namespace vorl {

// The header's second line, dot-separated: the format, the bit depth of a
// lossless source, rate, channels, duration, and the bit rate ("VBR" where
// the encoder varied it).
std::string facts_line(const stream_facts& facts, const sample_format& format, double duration);

} // namespace vorl
