// PNG encoding with text chunks, through libpng.
#pragma once

#include <string>
#include <vector>

#include "picture/canvas.h"
#include "system/file_ops.h"

namespace vorl {

struct text_chunk {
    std::string keyword; // Latin-1 letters, 1 to 79 of them
    std::string value;   // UTF-8; written as tEXt when Latin-1 can hold it, else iTXt
};

// False when libpng or the sink failed; `problem` then says which.
// The rows are deflated in stripes on up to `threads` threads.
bool write_png(byte_sink& sink, const canvas& picture, const std::vector<text_chunk>& texts,
               std::string& problem, int threads = 1);

// The value as Latin-1 bytes, or false when some character is not Latin-1.
bool to_latin1(const std::string& utf8, std::string& latin1);

} // namespace vorl
