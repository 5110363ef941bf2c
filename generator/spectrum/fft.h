// FFTW's real transform, and its planner made safe to use from many
// threads and when memory runs short.
#pragma once

namespace vorl {

// One thread's real transform of `size` points and its buffers: the input
// is written, run() transforms it, and spectrum() holds size / 2 + 1
// complex values (real and imaginary parts in turn).  Throws
// std::bad_alloc, with nothing left allocated, when any of it cannot be had.
class real_transform {
public:
    explicit real_transform(int size);
    ~real_transform();
    real_transform(const real_transform&) = delete;
    real_transform& operator=(const real_transform&) = delete;

    int size() const noexcept { return size_; }
    float* input() noexcept { return input_; }
    // A frame windowed into the input: `source` is the frame's first
    // sample, of which only [from, to) lie in the caller's buffer; what lies
    // outside it is silence.
    void load_windowed(const float* source, const float* window, long long from, long long to);
    void run();
    const float* spectrum() const noexcept { return output_; }

private:
    int size_;
    float* input_ = nullptr;
    float* output_ = nullptr;
    void* plan_ = nullptr;
};

// The planner's first use sets up its tables (hundreds of small
// allocations), and a size's first plan its twiddle factors.  Both are done
// once, from the thread that makes a transform plan, before any worker
// starts: a plan of each size is made there and kept, which leaves the
// workers' own plans a few small allocations that share its twiddles, and
// makes the largest part of planning a point where running short is caught.
void keep_planner_ready(int size);

} // namespace vorl
