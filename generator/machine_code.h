// The loops that run over every sample or every bin, compiled twice where
// the system picks one when the library loads: for AVX2, twice the width
// of SSE2, and for the baseline.  Both give the same results to the bit:
// AVX2 here comes without fused multiply-add, so every product and sum
// rounds as in the baseline.  Not under ThreadSanitizer, whose runtime is
// not yet there when the loader runs the code that picks.
#pragma once

#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__) && defined(__linux__) && \
    !defined(__SANITIZE_THREAD__)
#define VORL_WIDE_VECTORS __attribute__((target_clones("avx2", "default")))
#else
#define VORL_WIDE_VECTORS
#endif
