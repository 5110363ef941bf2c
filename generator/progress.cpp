#include "progress.h"

#include <algorithm>
#include <atomic>
#include <cmath>

namespace vorl {

progress_reporter::progress_reporter(vorl_progress_callback callback, int* context)
    : callback_(callback), context_(context), stoppable_(context && *context >= 0),
      steps_(context && *context > 0 ? *context : default_steps) {}

void progress_reporter::check() const
{
    // Read as an atomic: the caller may turn it negative from a signal
    // handler or another thread, not only in its callback.
    if (stoppable_ && std::atomic_ref<int>(*context_).load(std::memory_order_relaxed) < 0) throw interruption{};
}

void progress_reporter::report(double fraction)
{
    check();
    if (!(fraction >= 0.0)) fraction = 0.0; // also catches NaN
    // The small allowance keeps 0.3 * 10 from landing on step 2.
    const double scaled = std::floor(fraction * steps_ + 1e-9);
    // With 100 steps both 0.999 and 1.0 give step 99; step 100 is left to finish().
    const int step = static_cast<int>(std::min<double>(scaled, steps_ - 1));
    std::lock_guard lock(mutex_);
    reached_ = std::max(reached_, std::min(fraction, 1.0));
    if (step > last_step_) send(step);
}

double progress_reporter::reached() const
{
    std::lock_guard lock(mutex_);
    return reached_;
}

void progress_reporter::finish()
{
    std::lock_guard lock(mutex_);
    if (last_step_ < steps_) send(steps_);
}

void progress_reporter::send(int step)
{
    last_step_ = step;
    if (!callback_) return;
    // Computed so that the final step is exactly 1.0f.
    const float fraction = step == steps_ ? 1.0f : static_cast<float>(step) / static_cast<float>(steps_);
    callback_(fraction, context_);
}

} // namespace vorl
