// What the generator tests share: where the fixtures are, a scratch folder
// per test, and a call of the entry that records everything it reports.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "vorl.h"

namespace fs = std::filesystem;

// Made by make_fixtures.sh in the test run.
inline fs::path fixture(const std::string& name) { return fs::path(VORL_FIXTURES) / name; }
// The read-only samples no Debian encoder can make; absent on some machines.
inline fs::path shared_fixture(const std::string& name) { return fs::path(VORL_SHARED_FIXTURES) / name; }

// A fresh empty folder, removed with everything in it at the end.
class scratch_folder {
public:
    scratch_folder();
    ~scratch_folder();
    scratch_folder(const scratch_folder&) = delete;
    scratch_folder& operator=(const scratch_folder&) = delete;
    const fs::path& path() const { return path_; }
    fs::path operator/(const std::string& name) const { return path_ / name; }
    // Names in the folder, for checking nothing was left behind.
    std::vector<std::string> names() const;

private:
    fs::path path_;
};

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
