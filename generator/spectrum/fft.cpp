#include "spectrum/fft.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <mutex>
#include <new>
#include <utility>
#include <vector>

#include <fftw3.h>

#include "machine_code.h"

namespace vorl {

namespace {

// FFTW's planner shares state across the process; plans themselves may run
// concurrently, so only making and destroying them is serialised.
std::mutex& planner_mutex()
{
    static std::mutex mutex;
    return mutex;
}

// FFTW's planner ends the process when an allocation of its own fails
// ("assertion failed: p") and has no way to report it.  Just before
// planning, under the planner's lock, room for well more than a plan of
// `size` points takes is asked for and given back: where it cannot be had
// the shortage is a bad_alloc here, the run's result, rather than an abort
// inside FFTW.  Once whole, as the planner's largest buffers come, and in
// pieces the size of its small ones, which come from wherever this thread's
// allocations come from.
void make_room_for_planner(int size)
{
    constexpr std::size_t piece = 32 * 1024;
    const std::size_t room = (std::size_t{4} << 20) + std::size_t{64} * static_cast<std::size_t>(size);
    void* whole = std::malloc(room);
    if (!whole) throw std::bad_alloc();
    // Written to, so that an allocator that hands out address space lazily
    // still has to find it.
    static_cast<volatile char*>(whole)[room - 1] = 0;
    std::array<void*, 1024> pieces{};
    const std::size_t count = std::min(pieces.size(), room / piece + 1);
    bool had = true;
    for (std::size_t i = 0; i < count && had; ++i) {
        pieces[i] = std::malloc(piece);
        if (pieces[i]) static_cast<volatile char*>(pieces[i])[piece - 1] = 0;
        had = pieces[i] != nullptr;
    }
    for (void* p : pieces) std::free(p);
    std::free(whole);
    if (!had) throw std::bad_alloc();
}

} // namespace

real_transform::real_transform(int size) : size_(size)
{
    // Planned under the planner's lock once room for planning is there.
    std::lock_guard lock(planner_mutex());
    input_ = fftwf_alloc_real(static_cast<std::size_t>(size));
    auto* complex_output = fftwf_alloc_complex(static_cast<std::size_t>(size / 2 + 1));
    output_ = reinterpret_cast<float*>(complex_output);
    if (input_ && complex_output) {
        try {
            make_room_for_planner(size);
        } catch (const std::bad_alloc&) {
            fftwf_free(input_);
            fftwf_free(complex_output);
            throw;
        }
        plan_ = fftwf_plan_dft_r2c_1d(size, input_, complex_output, FFTW_ESTIMATE | FFTW_DESTROY_INPUT);
    }
    if (!plan_) {
        fftwf_free(input_);
        fftwf_free(complex_output);
        throw std::bad_alloc();
    }
}

real_transform::~real_transform()
{
    std::lock_guard lock(planner_mutex());
    fftwf_destroy_plan(static_cast<fftwf_plan>(plan_));
    fftwf_free(input_);
    fftwf_free(output_);
}

VORL_WIDE_VECTORS void real_transform::load_windowed(const float* source, const float* window, long long from,
                                                     long long to)
{
    std::fill(input_, input_ + from, 0.0f);
    for (long long i = from; i < to; ++i) input_[i] = source[i] * window[i];
    std::fill(input_ + to, input_ + size_, 0.0f);
}

void real_transform::run() { fftwf_execute(static_cast<fftwf_plan>(plan_)); }

void keep_planner_ready(int size)
{
    std::lock_guard lock(planner_mutex());
    // Never destroyed: the plans stay reachable for as long as the process
    // runs, and no exit-time destructor races a render still running.
    static auto& kept = *new std::vector<std::pair<int, fftwf_plan>>;
    for (const auto& [kept_size, plan] : kept)
        if (kept_size == size) return;
    kept.reserve(kept.size() + 1);
    make_room_for_planner(size);
    float* input = fftwf_alloc_real(static_cast<std::size_t>(size));
    fftwf_complex* output = fftwf_alloc_complex(static_cast<std::size_t>(size / 2 + 1));
    fftwf_plan plan = input && output
                          ? fftwf_plan_dft_r2c_1d(size, input, output, FFTW_ESTIMATE | FFTW_DESTROY_INPUT)
                          : nullptr;
    // Never run: its arrays are not needed past planning.
    fftwf_free(input);
    fftwf_free(output);
    if (!plan) throw std::bad_alloc();
    kept.emplace_back(size, plan);
}

} // namespace vorl
