// libFuzzer target: arbitrary bytes through the library's real entry, as an
// audio file in a scratch folder, into a PNG beside it.
//
// Copyright (C) the vorl authors.  GPL-3.0-or-later.
//
// Besides the sanitizers' reports, a run that breaks one of the entry's
// promises aborts, so that libFuzzer keeps the input as a crash.
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "one_input.h"

namespace {

std::string scratch;

void remove_scratch() { ::rmdir(scratch.c_str()); }

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // Each fork of a -fork run gets its own folder, so none sees another's files.
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/vorl-fuzz-XXXXXX";
    if (!::mkdtemp(pattern.data())) {
        std::perror("entry_fuzzer: mkdtemp");
        std::exit(2);
    }
    scratch = pattern;
    std::atexit(remove_scratch);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const input_outcome outcome = render_one_input(data, size, scratch);
    if (!outcome.problem.empty()) {
        std::fprintf(stderr, "\nentry_fuzzer: broken promise: %s (as %s: result %d, message \"%s\")\n",
                     outcome.problem.c_str(), outcome.extension.c_str(), outcome.result, outcome.message.c_str());
        std::abort();
    }
    return 0;
}
