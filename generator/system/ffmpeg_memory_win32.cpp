// FFmpeg's buffers on Windows come from mimalloc, not from the C runtime's
// heap.
//
// Each decoder allocates and frees a few buffers per packet (av_malloc and
// av_free, which on Windows are msvcrt's _aligned_malloc and _aligned_free),
// hundreds of thousands in a long file.  msvcrt's heap has one lock for the
// whole process, so with a worker per core every worker queues on it; Wine's
// heap, which has no per-thread front end, spends more time in that lock
// than in decoding.  mimalloc gives each thread pages of its own and frees a
// block from any thread.
//
// FFmpeg reaches the three calls through the import slots that msvcrt's
// import library defines.  Defined here, in an object of the library itself,
// they are found first and msvcrt's are never linked.  The three go together,
// so a block is always resized and freed by the allocator that gave it; and
// FFmpeg frees what av_malloc and av_realloc give only with av_free (a block
// of _aligned_malloc cannot go to free() either).
#include <cstddef>

#include <mimalloc.h>

namespace {

void* aligned_malloc(std::size_t size, std::size_t alignment) { return mi_malloc_aligned(size, alignment); }

void* aligned_realloc(void* block, std::size_t size, std::size_t alignment)
{
    return mi_realloc_aligned(block, size, alignment);
}

void aligned_free(void* block) { mi_free(block); }

}  // namespace

extern "C" {
void* (*__MINGW_IMP_SYMBOL(_aligned_malloc))(std::size_t, std::size_t) = aligned_malloc;
void* (*__MINGW_IMP_SYMBOL(_aligned_realloc))(void*, std::size_t, std::size_t) = aligned_realloc;
void (*__MINGW_IMP_SYMBOL(_aligned_free))(void*) = aligned_free;
}
