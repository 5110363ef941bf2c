// The analysis in words: the picture's analysis line and its Analysis chunk.
#pragma once

#include <string>

#include "analysis/file_figures.h"

namespace vorl {

// "band-limited at 16.8 kHz (steep) · true peak −0.1 dBTP · 2 clipped runs ·
// −9.8 LUFS · 16-bit"
std::string analysis_line(const file_figures& figures);

// The same facts as key=value pairs, one space apart, for a program to read:
// band_limit=... cutoff_hz=... (none where not known).
std::string analysis_chunk_text(const file_figures& figures);

// A figure with `decimals` places, U+2212 for the minus sign.
std::string signed_figure(double value, int decimals);

} // namespace vorl
