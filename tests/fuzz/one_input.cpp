// Copyright (C) the vorl authors.  GPL-3.0-or-later.
#include "one_input.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "entry_recorder.h"
#include "png_reader.h"
#include "vorl.h"

namespace {

// Loops because write may take fewer bytes than it was asked for. A failed open, write or close
// gives false.
bool write_whole(const std::string& path, const std::uint8_t* data, std::size_t size)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    std::size_t done = 0;
    // With size 0 the loop is skipped and an empty file remains, the one case where judge accepts
    // vorl_input_empty.
    while (done < size) {
        const ssize_t n = ::write(fd, data + done, size - done);
        if (n <= 0) {
            ::close(fd);
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    // close can be the first call to report a failed write, so its result counts too.
    return ::close(fd) == 0;
}

// Checks only the eight signature bytes, and a shorter file fails on the count. Whether the
// picture decodes is left to read_image::load in render_one_input.
bool starts_as_png(const std::string& path)
{
    static const unsigned char signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    unsigned char head[8] = {};
    FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) return false;
    const std::size_t got = std::fread(head, 1, sizeof head, file);
    std::fclose(file);
    return got == sizeof head && std::memcmp(head, signature, sizeof head) == 0;
}

std::vector<std::string> names_in(const std::string& folder)
{
    std::vector<std::string> names;
    if (DIR* d = ::opendir(folder.c_str())) {
        while (const dirent* e = ::readdir(d))
            if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) names.emplace_back(e->d_name);
        ::closedir(d);
    }
    return names;
}

// The first promise the run broke, or nothing.
std::string judge(const entry_call& seen, int result, std::size_t content_size, const std::string& name,
                  const std::string& output)
{
    // What a regular, readable file in a writable folder may lead to; the
    // rest (a read error, no memory, "anything else") means the library lost
    // its way on this input.
    const bool expected = result == vorl_ok || result == vorl_unsupported_format ||
                          result == vorl_no_audio_stream || result == vorl_damaged ||
                          result == vorl_no_samples || (result == vorl_input_empty && content_size == 0);
    // The fuzz target compares this text word for word to tolerate vorl_out_of_memory, so a change
    // here must be made there too.
    if (!expected) return "a result no regular readable file may produce";
    if (result == vorl_ok && !seen.errors.empty()) return "no error report on success";
    // Must come before the next check, which reads errors[0] and relies on there being one.
    if (result != vorl_ok && seen.errors.size() != 1) return "exactly one error report on failure";
    if (result != vorl_ok && seen.errors[0].find(name) == std::string::npos)
        return "a message that names the file";

    // Lies below the allowed range, so the first report may be any fraction from 0 up.
    float last = -1.0f;
    for (std::size_t i = 0; i < seen.fractions.size(); ++i) {
        const float f = seen.fractions[i];
        // Written as a negation so that NaN fails as well: every comparison with it is false, and
        // f < 0 || f > 1 would let it pass.
        if (!(f >= 0.0f && f <= 1.0f)) return "progress within 0 and 1";
        // Repeats are allowed: 0.2, 0.5, 0.5 passes, while 0.2, 0.5, 0.4 breaks the promise.
        if (f < last) return "progress that never goes back";
        // Compares addresses, so seen has to come in by reference; a copy would hold its steps
        // elsewhere and fail.
        if (seen.progress_contexts[i] != &seen.steps) return "the progress context handed back";
        last = f;
    }
    // With 4 steps, 5 reports still pass and a sixth does not.
    if (seen.fractions.size() > static_cast<std::size_t>(seen.steps) + 1) return "at most steps + 1 progress reports";

    struct stat facts {};
    // Proves something about this run only if the folder held no image.png before it, hence the
    // clean-up at the end of render_one_input.
    const bool image_there = ::stat(output.c_str(), &facts) == 0;
    if (result == vorl_ok) {
        if (!image_there || !S_ISREG(facts.st_mode) || !starts_as_png(output)) return "a PNG image on success";
        if (seen.fractions.empty() || seen.fractions.back() != 1.0f) return "progress ending at exactly 1 on success";
    } else {
        if (image_there) return "no image on failure";
        if (!seen.fractions.empty() && seen.fractions.back() >= 1.0f) return "no completion reported on failure";
    }
    return {};
}

} // namespace

input_outcome render_one_input(const std::uint8_t* data, std::size_t size, const std::string& folder)
{
    input_outcome outcome;
    // A first byte of 13 gives 13 % 11 = 2, so the rest is written as input.ape. An empty input
    // has no byte to read and becomes an empty .aac file.
    const std::size_t kind = size > 0 ? data[0] % fuzz_extension_count : 0;
    const std::uint8_t* content = size > 0 ? data + 1 : data;
    const std::size_t content_size = size > 0 ? size - 1 : 0;
    outcome.extension = fuzz_extensions[kind];
    const std::string input = folder + "/input" + outcome.extension;
    const std::string output = folder + "/image.png";
    // On this path the result stays -1 and the library is not called, yet callers see a problem
    // like any broken promise.
    if (!write_whole(input, content, content_size)) {
        outcome.problem = "the input could not be written to " + input + ": " + std::strerror(errno);
        return outcome;
    }

    const entry_call seen = call_entry({"vorl", input, output});
    outcome.result = seen.result;
    if (!seen.errors.empty()) outcome.message = seen.errors[0];
    // The name goes in without its folder, so a message may give the full path or just the file
    // name.
    outcome.problem = judge(seen, outcome.result, content_size, "input" + outcome.extension, output);

    // The same file on one thread: the same result, and where there is a
    // picture the same picture, to the few levels by which the transforms of
    // differently cut buffers may round apart.
    if (outcome.problem.empty()) {
        // A second name keeps the first picture for the comparison. The input is needed again as
        // well, so both are unlinked only after this block.
        const std::string single = folder + "/single.png";
        const int result = call_entry({"vorl", input, single, "--threads=1"}).result;
        if (result != outcome.result) {
            outcome.problem = "the same result with --threads=1 (there " + std::to_string(result) + ")";
        } else if (result == vorl_ok) {
            const auto many = read_image::load(output);
            const auto alone = read_image::load(single);
            if (!many || !alone) {
                outcome.problem = "a picture that reads back both ways";
            } else {
                const picture_difference difference = compare_pictures(*alone, *many);
                // A level may differ by 2 but not by 3.
                if (!difference.same_layout || difference.worst > 2 || difference.other_pixels_changed > 0)
                    outcome.problem = "the same picture with --threads=1 (size, length or levels differ)";
            }
        }
        ::unlink(single.c_str());
    }

    ::unlink(output.c_str());
    ::unlink(input.c_str());
    // The files named above are gone by now, so whatever is listed was left by the library. It is
    // removed even when an earlier problem is the one reported, so that the next input finds an
    // empty folder.
    const std::vector<std::string> left = names_in(folder);
    for (const std::string& name : left) ::unlink((folder + "/" + name).c_str());
    if (outcome.problem.empty() && !left.empty()) outcome.problem = "nothing left in the output folder, not " + left[0];
    return outcome;
}
