#include "batch.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <new>
#include <sstream>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "entry_call.h"
#include "failure.h"
#include "memory_bound.h"
#include "option_parser.h"
#include "path_text.h"
#include "picture_record.h"
#include "progress_display.h"
#include "stopping.h"
#include "system.h"
#include "vorl.h"

namespace vorl_cli {

namespace {

// `steps` must stay the first member: its address is what the library gets, and on_file_progress
// casts it back to the whole struct, which holds only for the first member of a standard-layout
// type.
struct file_progress {
    int steps; // what the library reads through its int*
    batch_display* display;
    int slot;
};

struct file_error {
    std::string message;
};

void on_file_progress(float fraction, int* context)
{
    pass_on_stop(context);
    auto* progress = reinterpret_cast<file_progress*>(context);
    progress->display->progressed(progress->slot, fraction);
}

void on_file_error(const char* message, void* context)
{
    static_cast<file_error*>(context)->message = message ? message : "unknown error";
}

struct batch_state {
    std::mutex mutex;
    std::size_t next = 0; // of the order the files start in
    int running = 0;
    int rendered = 0, failed = 0;
    std::array<int, draw_reasons> reasons{}; // of the files rendered
};

std::string hz_text(double hz)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.6g Hz", hz);
    return text;
}

// "2 new, 1 options changed": why the files rendered were drawn.
std::string reasons_text(const std::array<int, draw_reasons>& reasons)
{
    static const char* const words[draw_reasons] = {"new", "input changed", "options changed", "other version",
                                                    "--force"};
    std::string text;
    for (int r = 0; r < draw_reasons; ++r)
        if (reasons[static_cast<std::size_t>(r)] > 0)
            text += (text.empty() ? "" : ", ") + std::to_string(reasons[static_cast<std::size_t>(r)]) + " " + words[r];
    return text;
}

} // namespace

int default_jobs(int cores) { return cores; }

namespace {

// The object the library wrote, read and removed; empty when it is missing.
std::string take_json(const std::string& path)
{
    std::string text;
    {
        std::ifstream in(path, std::ios::binary);
        if (in) {
            std::ostringstream read;
            read << in.rdbuf();
            text = read.str();
        }
    }
    std::error_code ignored;
    std::filesystem::remove(path_of(path), ignored);
    return text;
}

} // namespace

int run_batch(entry_function entry, const batch_plan& plan, const command_request& request, analysis_sink* sink)
{
    const int cores = usable_cores();
    const int files = static_cast<int>(plan.to_render.size());
    const int workers = std::min(request.jobs > 0 ? request.jobs : default_jobs(cores), std::max(files, 1));
    // Shared out between the files at once: each file's share of the bound.
    const std::uint64_t memory = vorl::memory_bound(request.memory);
    batch_display display(files, request.quiet, errors_go_to_terminal(), terminal_columns());
    for (const std::string& failure : plan.failures) {
        display.failed(-1, failure);
        if (sink) sink->failures.push_back({"", failure});
    }
    int single_status = vorl_ok;

    if (workers > 1) keep_freed_memory();
    // The largest files start first, so that a long one does not begin
    // last and run on alone.
    std::vector<std::size_t> order(plan.to_render.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        return plan.to_render[a].size > plan.to_render[b].size;
    });
    const std::vector<std::string_view> entries(request.picture_arguments.begin(), request.picture_arguments.end());
    const std::optional<double> max_hz = vorl::parse_options(entries).picture.max_hz;
    const bool fit_given = std::find(request.picture_arguments.begin(), request.picture_arguments.end(),
                                     "--fit-max-freq") != request.picture_arguments.end();
    batch_state state;
    // Files that ran short of memory beside others, drawn again alone at
    // the end with all of it.
    std::vector<std::size_t> again;
    const auto render_one = [&](std::size_t index, int at_once) {
        const render_job& job = plan.to_render[index];
        const int slot = static_cast<int>(index);
        display.started(slot, job.input);
        file_progress progress{100, &display, slot};
        file_error error;
        int result = vorl_internal_error;
        try {
            std::vector<std::string> arguments = entry_arguments(job, request);
            // One --max-freq for files of many rates: each drawn as far as it goes.
            if (!plan.single && !fit_given) arguments.push_back("--fit-max-freq");
            // The cores are the library's to share out, in its one pool of
            // work; a --threads given is each file's most, and beside other
            // files no more than the cores.
            if (request.threads > 0 && !plan.single)
                arguments.push_back("--threads=" + std::to_string(std::min(request.threads, cores)));
            // Alone, a file has the whole bound: the library's own default,
            // or the --memory given, which the arguments hold already.
            if (memory > 0 && at_once > 1)
                arguments.push_back("--memory=" +
                                    std::to_string(std::max<std::uint64_t>(memory / static_cast<std::uint64_t>(at_once),
                                                                           std::uint64_t{64} << 20)));
            std::string json_path;
            if (sink) {
                json_path = text_of(path_of(sink->json_folder) / (std::to_string(index) + ".json"));
                arguments.push_back("--json=" + json_path);
                if (job.output == "-") arguments.push_back("--no-image");
            }
            std::error_code ignored;
            const std::filesystem::path folder = path_of(job.output).parent_path();
            if (!folder.empty()) std::filesystem::create_directories(folder, ignored);

            result = call_entry(entry, arguments, on_file_progress, &progress.steps, on_file_error, &error);
            if (sink && result == vorl_ok) {
                // Appended outside the batch's lock: the writer has its own,
                // and one slow disk holds up no other file's start.
                // Read back and written out again: one line whatever the
                // library's layout, and never a line that is not JSON.
                const nlohmann::json object = nlohmann::json::parse(take_json(json_path), nullptr, false);
                std::string problem;
                if (object.is_discarded() || !object.is_object()) {
                    error.message = vorl::quoted(job.input) + ": the library wrote no analysis that reads as JSON";
                    result = vorl_internal_error;
                } else if (!sink->lines->append(object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace),
                                                problem)) {
                    error.message = vorl::quoted(job.input) + ": " + problem;
                    result = vorl_internal_error;
                }
            } else if (sink) {
                take_json(json_path);
            }
        } catch (const std::bad_alloc&) {
            // This file's failure, not the batch's end.
            result = vorl_out_of_memory;
            error.message = "not enough memory for " + vorl::quoted(job.input);
        }

        // A --max-freq this file could not reach is said, as it was drawn.
        std::string fitted;
        if (result == vorl_ok && max_hz && job.output != "-") {
            const auto texts = picture_texts(job.output);
            const auto top = texts ? picture_top_frequency(*texts) : std::nullopt;
            if (top && *top < *max_hz - 0.5)
                fitted = vorl::quoted(job.input) + " holds frequencies up to " + hz_text(*top) +
                         " (half its sample rate): drawn up to there, not to --max-freq=" + hz_text(*max_hz);
        }

        std::lock_guard lock(state.mutex);
        if (plan.single) single_status = result;
        --state.running;
        if (result == vorl_out_of_memory && at_once > 1 && !stop_asked()) {
            again.push_back(index);
            display.set_aside(slot);
            return;
        }
        if (result == vorl_ok) {
            ++state.rendered;
            ++state.reasons[static_cast<std::size_t>(job.reason.value_or(draw_reason::new_picture))];
            if (!fitted.empty()) display.noted(fitted);
            display.rendered(slot, job.input, job.output);
        } else {
            ++state.failed;
            // Every message names its file; should one not, the line still must.
            if (error.message.find(vorl::escaped(job.input)) == std::string::npos)
                error.message = vorl::quoted(job.input) + ": " + error.message;
            display.failed(slot, error.message);
            if (sink) sink->failures.push_back({job.input, error.message});
        }
    };
    auto work = [&] {
        for (;;) {
            std::size_t index = 0;
            int at_once = 1;
            {
                std::lock_guard lock(state.mutex);
                if (stop_asked() || state.next >= plan.to_render.size()) return;
                index = order[state.next++];
                ++state.running;
                // The files that run at once from now on: those running and
                // those still waiting, as far as the workers go.
                at_once = std::min(workers, state.running + static_cast<int>(plan.to_render.size() - state.next));
            }
            render_one(index, at_once);
        }
    };

    std::vector<std::thread> threads;
    for (int i = 1; i < workers; ++i) {
        try {
            threads.emplace_back(work);
        } catch (const std::system_error&) {
            break; // fewer files side by side, not none
        }
    }
    work();
    for (std::thread& thread : threads) thread.join();
    for (const std::size_t index : again) {
        if (stop_asked()) break;
        ++state.running;
        render_one(index, 1);
    }

    const int failed = state.failed + static_cast<int>(plan.failures.size());
    display.summary(state.rendered, reasons_text(state.reasons), plan.up_to_date, failed);
    if (plan.single) return single_status;
    return failed == 0 ? vorl_ok : batch_failed;
}

} // namespace vorl_cli
