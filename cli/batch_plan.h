// Which files a command line means, and where each picture goes: one file
// with its own result, or a batch of many with their pictures named after
// them, each either up to date or to be drawn for a reason the summary
// gives.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "command_options.h"

namespace vorl_cli {

// Why a picture is drawn again: the summary counts each.
enum class draw_reason { new_picture, input_changed, options_changed, other_version, forced };
inline constexpr int draw_reasons = 5;

struct render_job {
    std::string input;
    std::string output;
    // Why its picture is drawn; nothing when the one there is up to date
    // (only kept in the plan where the analysis' lines decide as well).
    std::optional<draw_reason> reason = draw_reason::new_picture;
    std::uintmax_t size = 0; // of the input, in bytes: the longest start first
};

struct batch_plan {
    bool single = false;                 // one file, whose result is the status
    std::vector<render_job> to_render;
    int up_to_date = 0;                  // pictures drawn from the same input with the same options
    std::vector<std::string> failures;   // found before rendering, each naming its file
    bool page_only = false;              // --report=DIR alone: its page from the lines it holds
    // With --shard: "shard K of N", and the files left to the other shards.
    std::string share;
    int other_shards = 0;
};

// A command line that cannot be carried out; the message says why.
struct usage_error : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Throws usage_error.  Makes the folder named by -o for a batch.
batch_plan make_plan(const command_request& request);

// The default picture of an input: its name with .png, in its folder.
std::string picture_beside(const std::string& input);

// Why the picture `job.output` must be drawn again for `record` (what the
// options draw, as the library records it), or nothing when it is up to date.
std::optional<draw_reason> why_draw(const render_job& job, const std::string& record, bool force);

// The record of the request's picture options, as the library writes it.
std::string record_of(const command_request& request);

} // namespace vorl_cli
