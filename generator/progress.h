// Turns the pipeline's running fractions into the reports the caller asked
// for: at most `steps` + 1 of them, evenly spaced, never decreasing, the last
// one exactly 1 and only once the work is complete.
#pragma once

#include <algorithm>
#include <mutex>

#include "vorl.h"

namespace vorl {

// Thrown on the entry's thread when the caller asks the run to stop.
struct interruption {};

class progress_reporter {
public:
    static constexpr int default_steps = 100;

    // A context pointing to N > 0 asks for N steps; anything else gets the
    // default.  The context itself is handed back untouched on each report.
    progress_reporter(vorl_progress_callback callback, int* context);

    // Safe to call from any thread, yet the pipeline calls it from the
    // entry's thread only, as vorl.h promises the caller.  Fractions outside
    // [0, 1) are clamped below 1: only finish() may report completion.
    void report(double fraction);

    // Reports exactly 1.0 (once).
    void finish();

    // Throws interruption once the caller's callback has turned the context
    // negative (one that was negative from the start asked for the default
    // steps, and never stops the run).  report() checks this on every call,
    // reported or not.
    void check() const;

    int steps() const noexcept { return steps_; }

    // The highest fraction reported so far, sent or not.
    double reached() const;

private:
    void send(int step); // with mutex_ held

    vorl_progress_callback callback_;
    int* context_;
    bool stoppable_;
    int steps_;
    int last_step_ = -1;
    double reached_ = 0.0;
    mutable std::mutex mutex_;
};

// Maps a stage's own 0..1 onto its share [begin, end) of the whole run.
class progress_span {
public:
    progress_span(progress_reporter& reporter, double begin, double end)
        : reporter_(reporter), begin_(begin), end_(end) {}
    void report(double fraction) const { reporter_.report(begin_ + (end_ - begin_) * fraction); }
    // What is left of this share: from the point reached so far to its end,
    // for a stage that has to start over.
    progress_span rest() const
    {
        return {reporter_, std::clamp(reporter_.reached(), begin_, end_), end_};
    }

private:
    progress_reporter& reporter_;
    double begin_;
    double end_;
};

} // namespace vorl
