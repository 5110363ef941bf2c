// What a picture says about how it was drawn: its text chunks, read from the
// file's head without decoding a pixel, so that a batch can tell a picture
// that is up to date from one drawn from another input, with other options
// or by another version.
#pragma once

#include <map>
#include <optional>
#include <string>

namespace vorl_cli {

// The tEXt and uncompressed iTXt chunks before the pixels, keyword to text;
// nothing when `path` is not a PNG that can be read.
std::optional<std::map<std::string, std::string>> picture_texts(const std::string& path);

// The highest frequency the first pane of a picture shows (its Plot area's
// max_hz), or nothing when the picture says none.
std::optional<double> picture_top_frequency(const std::map<std::string, std::string>& texts);

} // namespace vorl_cli
