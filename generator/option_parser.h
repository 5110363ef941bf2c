// The entry's options: the argument entries after the third, each
// `--name=VALUE` or `--flag`, read against option_table() into the record
// the render takes.  Anything unknown, malformed or out of range is a usage
// failure whose message names the option and what it allows.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "options.h"

namespace vorl {

// Throws vorl::failure (vorl_usage).  Later entries win over earlier ones.
render_options parse_options(std::span<const std::string_view> entries);

// What the picture is drawn with, as one line of ASCII: every setting that
// changes its pixels or chunks, defaults spelled out, so that two sets of
// options that draw the same picture give the same line.  The picture
// carries it, and a batch compares it to tell a picture up to date.
std::string options_record(const render_options& options);

// "12.5", "1:05", "1:02:03.25" in seconds; false when `text` is none of them.
bool parse_time(std::string_view text, double& seconds);

} // namespace vorl
