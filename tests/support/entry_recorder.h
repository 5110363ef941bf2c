// The library's entry called in this process as the console calls it, with
// everything it reports through its two callbacks recorded.  The recorder's
// callbacks serve the progress reporter on its own too.
#ifndef VORL_TESTS_ENTRY_RECORDER_H
#define VORL_TESTS_ENTRY_RECORDER_H

#include <cstddef>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "vorl.h"

// Everything one call reported.  `steps` must stay the first member: its
// address is the progress context the library hands back.
struct entry_call {
    int steps = 100;
    int result = -1;
    // The first progress report at or past this asks the run to stop (the
    // steps set negative, as a caller stops it); past 1, none does.
    float stop_at = 2.0f;
    std::vector<float> fractions;
    std::vector<const int*> progress_contexts;
    std::vector<std::string> errors;       // "(null)" for a null message
    std::vector<const void*> error_contexts;
    std::vector<std::thread::id> callback_threads; // of every report, progress or error
};
static_assert(std::is_standard_layout_v<entry_call> && offsetof(entry_call, steps) == 0 &&
                  std::is_same_v<decltype(entry_call::steps), int>,
              "the progress context points to the steps, which the record must start with");

// The callbacks: the progress context is the record's `steps`, the error
// context the record itself.
void record_progress(float fraction, int* steps);
void record_error(const char* message, void* record);

// Calls the entry with exactly these arguments (the program's name first),
// their count taken from their number and no terminating null, as the
// console passes them.
entry_call call_entry(std::vector<std::string> arguments, int steps = 100, float stop_at = 2.0f);

// The same with a null progress context and neither an error callback nor
// its context, as a caller that wants only the fractions passes; what the
// progress callback is handed still lands in the record it returns.
entry_call call_entry_without_context(std::vector<std::string> arguments);

#endif
