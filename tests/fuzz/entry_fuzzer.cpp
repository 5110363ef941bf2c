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
#include "vorl.h"

namespace {

std::string scratch;
// While a known misreport waits for its fix, it would stop every run in
// seconds and hide whatever else there is to find.
bool tolerate_out_of_memory = false;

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
    const char* tolerate = std::getenv("FUZZ_TOLERATE_OUT_OF_MEMORY");
    tolerate_out_of_memory = tolerate && std::string(tolerate) == "1";
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const input_outcome outcome = render_one_input(data, size, scratch);
    const bool tolerated = tolerate_out_of_memory && outcome.result == vorl_out_of_memory &&
                           outcome.problem == "a result no regular readable file may produce";
    if (!outcome.problem.empty() && !tolerated) {
        std::fprintf(stderr, "\nentry_fuzzer: broken promise: %s (as %s: result %d, message \"%s\")\n",
                     outcome.problem.c_str(), outcome.extension.c_str(), outcome.result, outcome.message.c_str());
        std::abort();
    }
    return 0;
}
