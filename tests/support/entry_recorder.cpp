/*
 * Calls the library's entry with callbacks that append what they are handed to an entry_call. The
 * progress callback finds that record through its context, or through a thread-local pointer when
 * the call passes a null one.
 */
#include "entry_recorder.h"

namespace {

// The record of the call without a context on this thread, if one is under way.
thread_local entry_call* without_context = nullptr;

// The pointers lead into the strings themselves, so `arguments` must stay alive and unchanged
// until the call returns.
std::vector<char*> argument_vector(std::vector<std::string>& arguments)
{
    std::vector<char*> argv;
    for (auto& a : arguments) argv.push_back(a.data());
    return argv;
}

} // namespace

void record_progress(float fraction, int* steps)
{
    entry_call* record = without_context ? without_context : reinterpret_cast<entry_call*>(steps);
    if (!record) return;
    record->fractions.push_back(fraction);
    record->progress_contexts.push_back(steps);
    record->callback_threads.push_back(std::this_thread::get_id());
    // With stop_at 0.5, a report of 0.25 leaves the steps alone and one of 0.5 sets them to -1.
    if (steps && fraction >= record->stop_at) *steps = -1;
}

void record_error(const char* message, void* context)
{
    auto* record = static_cast<entry_call*>(context);
    record->errors.emplace_back(message ? message : "(null)");
    record->error_contexts.push_back(context);
    record->callback_threads.push_back(std::this_thread::get_id());
}

entry_call call_entry(std::vector<std::string> arguments, int steps, float stop_at)
{
    entry_call record;
    record.steps = steps;
    record.stop_at = stop_at;
    std::vector<char*> argv = argument_vector(arguments);
    record.result = vorl_generate_spectrogram(static_cast<int>(argv.size()), argv.data(), record_progress,
                                              &record.steps, record_error, &record);
    return record;
}

entry_call call_entry_without_context(std::vector<std::string> arguments)
{
    entry_call record;
    std::vector<char*> argv = argument_vector(arguments);
    // Only callbacks on this thread see the pointer; on another, null steps make record_progress
    // return without recording.
    without_context = &record;
    record.result =
        vorl_generate_spectrogram(static_cast<int>(argv.size()), argv.data(), record_progress, nullptr, nullptr, nullptr);
    without_context = nullptr;
    return record;
}
