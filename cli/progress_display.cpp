/*
 * Writes progress, errors and a batch's summary to standard error. A single file's progress keeps
 * its state in the record behind the context pointer, while a batch shares one batch_display
 * between threads. Its public methods lock mutex_, update the running files and the count of those
 * done, and then redraw the bar. The private helpers expect that lock to be held already and must
 * not take it again, as the mutex is not recursive. bar_width_ remembers how much of the line the
 * bar covers, so that a message can clear it first.
 */
#include "progress_display.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "failure.h"
#include "stopping.h"

namespace vorl_cli {

namespace {

std::string clock_text(double seconds)
{
    // Rounds to the nearest second before splitting: 59.6 gives "1:00" and 3725 gives "1:02:05".
    const long whole = static_cast<long>(seconds + 0.5);
    char text[32];
    if (whole >= 3600)
        std::snprintf(text, sizeof text, "%ld:%02ld:%02ld", whole / 3600, whole / 60 % 60, whole % 60);
    else
        std::snprintf(text, sizeof text, "%ld:%02ld", whole / 60, whole % 60);
    return text;
}

// A whole batch's time: tenths of a second while they still matter.
std::string duration_text(double seconds)
{
    if (seconds >= 60) return clock_text(seconds);
    char text[32];
    std::snprintf(text, sizeof text, "%.1f s", seconds);
    return text;
}

} // namespace

void show_single_progress(float fraction, int* context)
{
    // This comes before the test for a null or quiet state, so a stop is passed on even when
    // nothing is shown.
    pass_on_stop(context);
    // The cast holds only when context points to the steps of a single_progress, its first member;
    // a bare int must not be passed.
    auto* state = reinterpret_cast<single_progress*>(context);
    if (!state || state->quiet) return;
    const double percent = static_cast<double>(fraction) * 100.0;
    if (state->terminal) {
        // The carriage return writes over the last percentage, and the fixed width of three leaves
        // no old digit behind.
        std::fprintf(stderr, "\rvorl: %3.0f%%", percent);
        if (fraction >= 1.0f) std::fputc('\n', stderr);
    } else {
        // Every percent is asked for, so that a stop takes effect soon; a
        // log gets a line for each tenth reached (the library may skip
        // steps, so not only at exact tenths).
        const int tenth = static_cast<int>(std::floor(percent / 10.0 + 1e-6));
        // The small term added above makes up for float rounding: 0.7f is 69.9999988 percent,
        // which would otherwise count as tenth 6. A step from 0.18 to 0.43 prints 40% alone, and
        // the initial -1 lets 0% be printed.
        if (tenth <= state->tenths_shown) return;
        state->tenths_shown = tenth;
        std::fprintf(stderr, "vorl: %d%%\n", tenth * 10);
    }
    // Nobody reads any more (a closed pipe, a full disk): the render goes on
    // without its progress.
    if (std::fflush(stderr) != 0 || std::ferror(stderr)) state->quiet = true;
}

// Errors are printed even when the state is quiet, and context may be null.
void show_single_error(const char* message, void* context)
{
    const auto* state = static_cast<const single_progress*>(context);
    // Start afresh when a progress line is still open.
    if (state && state->terminal) std::fputc('\n', stderr);
    std::fprintf(stderr, "vorl: %s\n", message ? message : "unknown error");
    std::fflush(stderr);
}

// Takes no lock and does not clear a bar, so messages during a batch belong in failed() or
// noted().
void show_error(const std::string& message)
{
    std::fprintf(stderr, "vorl: %s\n", message.c_str());
    std::fflush(stderr);
}

// At least 20 columns are assumed, so that a reported width of 0 cannot make columns_ - 1 wrap
// round when bar_text() turns it into an unsigned size.
batch_display::batch_display(int files, bool quiet, bool terminal, int columns)
    : files_(files), quiet_(quiet), terminal_(terminal), columns_(std::max(columns, 20))
{
}

void batch_display::started(int slot, const std::string& input)
{
    std::lock_guard lock(mutex_);
    running_.push_back({slot, vorl::escaped(input), 0.0f});
    draw(true);
}

void batch_display::progressed(int slot, float fraction)
{
    std::lock_guard lock(mutex_);
    for (running_file& file : running_)
        if (file.slot == slot) file.fraction = fraction;
    draw(false);
}

void batch_display::rendered(int slot, const std::string& input, const std::string& output)
{
    std::lock_guard lock(mutex_);
    // Counted first, so that the line printed below includes this file: the first of ten reads
    // 1/10.
    finish_file(slot);
    if (!quiet_ && !gone_ && !terminal_) {
        if (output == "-")
            std::fprintf(stderr, "vorl: %d/%d analysed %s\n", done_, files_, vorl::quoted(input).c_str());
        else
            std::fprintf(stderr, "vorl: %d/%d rendered %s as %s\n", done_, files_, vorl::quoted(input).c_str(),
                         vorl::quoted(output).c_str());
        if (std::fflush(stderr) != 0 || std::ferror(stderr)) gone_ = true;
    }
    draw(true);
}

void batch_display::set_aside(int slot)
{
    std::lock_guard lock(mutex_);
    // The file leaves the list without raising done_, so its partial progress drops out of the bar
    // until it is started again.
    running_.erase(std::remove_if(running_.begin(), running_.end(),
                                  [slot](const running_file& file) { return file.slot == slot; }),
                   running_.end());
    draw(true);
}

void batch_display::failed(int slot, const std::string& message)
{
    std::lock_guard lock(mutex_);
    finish_file(slot);
    // A failure is printed even with quiet_ or gone_ set; the bar is wiped first, so the message
    // does not run into it.
    clear_bar();
    std::fprintf(stderr, "vorl: %s\n", message.c_str());
    std::fflush(stderr);
    draw(true);
}

void batch_display::noted(const std::string& message)
{
    std::lock_guard lock(mutex_);
    if (quiet_ || gone_) return;
    clear_bar();
    std::fprintf(stderr, "vorl: %s\n", message.c_str());
    if (std::fflush(stderr) != 0 || std::ferror(stderr)) gone_ = true;
    draw(true);
}

void batch_display::summary(int rendered, const std::string& reasons, int up_to_date, int failed)
{
    std::lock_guard lock(mutex_);
    // The bar goes before the early return, since a negative rendered asks for just that.
    clear_bar();
    if (quiet_ || rendered < 0) return;
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    const std::string why = rendered > 0 && !reasons.empty() ? " (" + reasons + ")" : "";
    std::fprintf(stderr, "vorl: %d rendered%s, %d up to date, %d failed in %s\n", rendered, why.c_str(), up_to_date,
                 failed, duration_text(elapsed).c_str());
    std::fflush(stderr);
}

void batch_display::finish_file(int slot)
{
    // A slot below 0 stands for no running file and leaves the count as it is.
    if (slot >= 0) {
        running_.erase(std::remove_if(running_.begin(), running_.end(),
                                      [slot](const running_file& file) { return file.slot == slot; }),
                       running_.end());
        ++done_;
    }
}

// "vorl: [#######.............] 3/10, 0:12, about 0:30 left: take.flac",
// cut to the terminal's width.
std::string batch_display::bar_text() const
{
    // Running files count by their fraction. With 2 of 10 done and one half way, work is 2.5 and 5
    // of the 20 cells are filled; after 50 seconds that is 20 a file, so "about 2:30 left".
    double work = done_;
    for (const running_file& file : running_) work += file.fraction;
    const double fraction = files_ > 0 ? std::min(work / files_, 1.0) : 1.0;
    constexpr int cells = 20;
    const int full = static_cast<int>(fraction * cells);
    std::string text = "vorl: [" + std::string(full, '#') + std::string(cells - full, '.') + "] " +
                       std::to_string(done_) + "/" + std::to_string(files_);
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    text += ", " + clock_text(elapsed);
    if (work > 0 && work < files_) text += ", about " + clock_text(elapsed / work * (files_ - work)) + " left";
    if (!running_.empty()) text += ": " + running_.back().name;
    // One column stays free, because a line that wrapped could not be written over from its start
    // by a carriage return.
    const std::size_t room = static_cast<std::size_t>(columns_ - 1);
    if (text.size() > room) text.resize(room);
    return text;
}

void batch_display::draw(bool now)
{
    if (quiet_ || gone_ || !terminal_) return;
    const auto time = std::chrono::steady_clock::now();
    // Redrawn ten times a second at most, and at once when a file starts or ends.
    if (!now && time - drawn_ < std::chrono::milliseconds(100)) return;
    drawn_ = time;
    const std::string text = bar_text();
    std::string line = "\r" + text;
    // Spaces cover the tail of a longer bar: after 60 characters, a text of 55 gets 5.
    if (text.size() < bar_width_) line += std::string(bar_width_ - text.size(), ' ');
    std::fputs(line.c_str(), stderr);
    if (std::fflush(stderr) != 0 || std::ferror(stderr)) gone_ = true;
    bar_width_ = text.size();
}

void batch_display::clear_bar()
{
    // Without a terminal no bar is drawn, so the width stays 0 and this does nothing.
    if (bar_width_ == 0) return;
    std::fprintf(stderr, "\r%s\r", std::string(bar_width_, ' ').c_str());
    bar_width_ = 0;
}

} // namespace vorl_cli
