// What the command line shows while it works, all on standard error:
// one file's progress line, or a batch's progress bar (plain lines when
// standard error is not a terminal), its failures and its summary.
#pragma once

#include <chrono>
#include <cstddef>
#include <mutex>
#include <string>
#include <type_traits>
#include <vector>

namespace vorl_cli {

// One file.  The progress context is an int*; the record starts with the
// steps wanted so the library reads them, and the line's own state follows.
struct single_progress {
    int steps;
    bool terminal;
    bool quiet;
    int tenths_shown = -1; // a log's lines so far
};
static_assert(std::is_standard_layout_v<single_progress> && offsetof(single_progress, steps) == 0 &&
                  std::is_same_v<decltype(single_progress::steps), int>,
              "the progress context points to the steps, which the state must start with");

void show_single_progress(float fraction, int* context);
void show_single_error(const char* message, void* context);

// Any message of the command line's own.
void show_error(const std::string& message);

// A batch.  Every call may come from any of the threads rendering files.
class batch_display {
public:
    batch_display(int files, bool quiet, bool terminal, int columns);

    void started(int slot, const std::string& input);
    void progressed(int slot, float fraction);
    void rendered(int slot, const std::string& input, const std::string& output);
    // Not done, not running: to be started again later.
    void set_aside(int slot);
    void failed(int slot, const std::string& message);
    // What a file was drawn with that it was not asked for; not with -q.
    void noted(const std::string& message);
    // The batch's last line: how many were rendered and why (`reasons`, as
    // "2 new, 1 options changed"), up to date, failed.  With `rendered`
    // below 0 the bar is only cleared.
    void summary(int rendered, const std::string& reasons, int up_to_date, int failed);

private:
    struct running_file {
        int slot;
        std::string name;
        float fraction;
    };
    void finish_file(int slot);
    void draw(bool now);
    void clear_bar();
    std::string bar_text() const;

    std::mutex mutex_;
    const int files_;
    const bool quiet_, terminal_;
    bool gone_ = false; // the stream's reader went away: no more progress
    const int columns_;
    int done_ = 0;
    std::vector<running_file> running_; // in the order they started
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
    std::chrono::steady_clock::time_point drawn_{};
    std::size_t bar_width_ = 0; // characters of the bar on screen now
};

} // namespace vorl_cli
