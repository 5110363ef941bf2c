// The generator's Windows file handling, run under Wine: the image goes to a
// temporary file and replaces the output in one step, nothing is left after
// a failure, and each input problem has its own result.  Prints one line per
// check and exits non-zero when one fails.
#include <cstdio>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include <windows.h>

#include "failure.h"
#include "system/file_ops.h"

namespace {

// Raised by check() and read once at the end of main, where it decides the exit status.
int failures = 0;

// Counts a failure and carries on, so one run reports every check it reaches.
void check(bool ok, const std::string& what)
{
    std::printf("%s %s\n", ok ? "ok" : "FAILED", what.c_str());
    if (!ok) ++failures;
}

// Binary mode keeps Windows from translating line ends. A file that cannot be opened gives an
// empty string, which fails a comparison with expected text.
std::string content_of(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Counts subfolders as well as files, leaving out "." and "..". A search that cannot start counts
// as 0.
int files_in(const std::string& folder)
{
    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA((folder + "\\*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return 0;
    int count = 0;
    do {
        std::string name = found.cFileName;
        if (name != "." && name != "..") ++count;
    } while (FindNextFileA(search, &found));
    FindClose(search);
    return count;
}

// Turns a thrown vorl::failure into its code, and a normal return into vorl_ok. Exceptions of
// other types pass through to the caller.
vorl_result result_of(const std::function<void()>& action)
{
    try {
        action();
    } catch (const vorl::failure& f) {
        return f.code();
    }
    return vorl_ok;
}

// The temporary_output lives only for this call, so with `commit` false it is destroyed
// uncommitted on return. The checks can then look at the folder straight afterwards.
void write_image(const std::string& output, const std::string& text, bool commit)
{
    vorl::temporary_output image(output);
    image.write(text.data(), text.size());
    if (commit) image.commit();
}

} // namespace

int main(int argc, char** argv)
{
    // Status 2 marks wrong usage, apart from the 1 that failed checks give.
    if (argc < 2) {
        std::fprintf(stderr, "usage: file_ops_check FOLDER\n");
        return 2;
    }
    const std::string folder = argv[1];
    const std::string output = folder + "\\image.png";

    write_image(output, "first", true);
    check(content_of(output) == "first", "a committed image is in place");
    // Expects exactly one entry, so the folder passed in must be empty at the start.
    check(files_in(folder) == 1, "no temporary file is left beside it");

    write_image(output, "second", true);
    check(content_of(output) == "second", "an existing image is replaced");

    write_image(output, "abandoned", false);
    check(content_of(output) == "second", "an image never committed changes nothing");
    check(files_in(folder) == 1, "and its temporary file is gone");

    check(result_of([&] { write_image(folder + "\\missing\\image.png", "x", true); }) ==
              vorl_output_folder_missing,
          "a missing output folder has its own result");

    // Made only after the last files_in() count, which would include it. It serves twice: as an
    // input here and as an output further down.
    CreateDirectoryA((folder + "\\sub").c_str(), nullptr);
    check(result_of([&] { vorl::input_file f(folder + "\\nothing.flac"); }) == vorl_input_missing,
          "a missing input has its own result");
    check(result_of([&] { vorl::input_file f(folder + "\\sub"); }) == vorl_input_not_a_file,
          "a folder as input has its own result");
    // Opening the stream creates the file and closing it at once leaves it at zero bytes.
    std::ofstream(folder + "\\empty.wav").close();
    check(result_of([&] { vorl::input_file f(folder + "\\empty.wav"); }) == vorl_input_empty,
          "an empty input has its own result");

    // Reads the image left by the second commit, "second", which is 6 bytes long. The buffer is
    // larger and zeroed, so the bytes read are already terminated when made into a string.
    vorl::input_file input(output);
    char bytes[16] = {};
    check(input.size() == 6 && input.read(bytes, sizeof bytes) == 6 && std::string(bytes) == "second",
          "an input reads its bytes");
    // Offset 2 of "second" is its third letter, so the two bytes read are "co" and the first is
    // 'c'.
    check(input.seek(2) == 2 && input.read(bytes, 2) == 2 && bytes[0] == 'c', "and seeks");

    // The second spelling goes through "\.\", so comparing the path strings would not match. The
    // last case names a file that does not exist, which must count as different.
    check(vorl::same_file(output, output) && vorl::same_file(output, folder + "\\.\\image.png") &&
              !vorl::same_file(output, folder + "\\empty.wav") && !vorl::same_file(output, folder + "\\nothing.png"),
          "the same file is known by its volume and index, under any spelling");
    check(result_of([&] { write_image("NUL", "x", true); }) == vorl_output_not_writable,
          "a device as output is refused");
    check(result_of([&] { write_image(folder + "\\sub", "x", true); }) == vorl_output_not_writable,
          "a folder as output is refused");

    // The second path mixes both separators: the name starts after the last one, here the slash,
    // giving "b.wav" and not "a/b.wav".
    check(vorl::file_name_of("C:\\music\\take.flac") == "take.flac" &&
              vorl::file_name_of("Z:\\a/b.wav") == "b.wav",
          "file names are found after either separator");
    check(vorl::usable_cores() >= 1, "at least one core is usable");
    return failures == 0 ? 0 : 1;
}
