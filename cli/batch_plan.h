// Which files a command line means, and where each picture goes: one file
// with its own result, or a batch of many with their pictures named after
// them.
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

#include "command_options.h"

namespace vorl_cli {

struct render_job {
    std::string input;
    std::string output;
};

struct batch_plan {
    bool single = false;                 // one file, whose result is the status
    std::vector<render_job> to_render;
    int up_to_date = 0;                  // pictures newer than their input, left alone
    std::vector<std::string> failures;   // found before rendering, each naming its file
};

// A command line that cannot be carried out; the message says why.
struct usage_error : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Throws usage_error.  Makes the folder named by -o for a batch.
batch_plan make_plan(const command_request& request);

// The default picture of an input: its name with .png, in its folder.
std::string picture_beside(const std::string& input);

} // namespace vorl_cli
