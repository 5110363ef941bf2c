// One fuzz input through the library's entry, and whether the entry kept
// its promises; shared by the fuzz target and the replay of kept inputs.
//
// Copyright (C) the vorl authors.  GPL-3.0-or-later.
#ifndef VORL_TESTS_FUZZ_ONE_INPUT_H
#define VORL_TESTS_FUZZ_ONE_INPUT_H

#include <cstddef>
#include <cstdint>
#include <string>

// The first byte of an input picks the file name's extension, so that every
// demuxer the probe weighs by name gets its turn; the rest is the file.
inline constexpr const char* fuzz_extensions[] = {".aac", ".m4a", ".ape", ".flac", ".mp3", ".mpc",
                                                  ".ogg", ".tta", ".wav", ".wma",  ".wv"};
inline constexpr std::size_t fuzz_extension_count = sizeof fuzz_extensions / sizeof fuzz_extensions[0];

struct input_outcome {
    int result = -1;
    std::string extension;
    std::string message; // the one error report, if any
    std::string problem; // the broken promise; empty when all were kept
};

// Writes the input into `folder` (which must be empty and writable),
// renders it to an image beside it, checks the outcome and empties the
// folder again.
input_outcome render_one_input(const std::uint8_t* data, std::size_t size, const std::string& folder);

#endif
