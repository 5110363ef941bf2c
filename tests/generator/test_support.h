// What the generator tests share: the fixtures and a scratch folder per
// test (from tests/support), and a call of the entry that records
// everything it reports.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "fixtures.h"
#include "temporary_folder.h"
#include "vorl.h"

namespace fs = std::filesystem;

using scratch_folder = temporary_folder;

// Everything one call of the entry did.  `steps` must stay the first member:
// its address is the progress context the library hands back.
struct run_record {
    int steps = 100;
    int result = -1;
    std::vector<float> fractions;
    std::vector<const int*> progress_contexts;
    std::vector<std::string> errors;
    std::vector<const void*> error_contexts;
    std::vector<std::thread::id> callback_threads; // of every call, progress or error
};
static_assert(std::is_standard_layout_v<run_record> && offsetof(run_record, steps) == 0 &&
                  std::is_same_v<decltype(run_record::steps), int>,
              "the progress context points to the steps, which the record must start with");

// Calls the entry with {"vorl", input, output} as the console does.
run_record run_generator(const std::string& input, const std::string& output, int steps = 100);
// With an arbitrary argument vector (count taken from its size).
run_record run_generator_with(std::vector<std::string> arguments, int steps = 100);
