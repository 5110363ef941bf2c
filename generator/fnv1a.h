// FNV-1a: a hash that comes out the same on every run and every machine,
// for digests of samples and for names made from paths; not for security.
#pragma once

#include <cstdint>

namespace vorl {

struct fnv1a {
    std::uint64_t value = 0xcbf29ce484222325ull;

    // A byte, or a word at a time where the caller's unit is wider.
    void add(std::uint64_t unit) { value = (value ^ unit) * 0x100000001b3ull; }
};

} // namespace vorl
