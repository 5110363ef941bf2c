/*
 * Makes one call of the entry with two callbacks that append whatever they receive to a single
 * run_record, and returns it for the tests to check. Progress reports reach the record through the
 * address of its first member, errors through their own context pointer, so both end up in the
 * same lists.
 */
#include "test_support.h"

namespace {

void record_progress(float fraction, int* size)
{
    auto* record = reinterpret_cast<run_record*>(size);
    if (!record) return; // the null-context test records through the error side
    record->fractions.push_back(fraction);
    record->progress_contexts.push_back(size);
    record->callback_threads.push_back(std::this_thread::get_id());
}

void record_error(const char* message, void* context)
{
    auto* record = static_cast<run_record*>(context);
    record->errors.emplace_back(message ? message : "(null)");
    record->error_contexts.push_back(context);
    record->callback_threads.push_back(std::this_thread::get_id());
}

} // namespace

run_record run_generator_with(std::vector<std::string> arguments, int steps)
{
    run_record record;
    record.steps = steps;
    std::vector<char*> argv;
    // The pointers lead into the strings of the by-value parameter, so they are writable and last
    // until the call returns.
    for (auto& a : arguments) argv.push_back(a.data());
    // Exactly the given entries, no terminating null, as the console passes.
    record.result = vorl_generate_spectrogram(static_cast<int>(argv.size()), argv.data(), record_progress,
                                              &record.steps, record_error, &record);
    return record;
}

run_record run_generator(const std::string& input, const std::string& output, int steps)
{
    return run_generator_with({"vorl", input, output}, steps);
}
