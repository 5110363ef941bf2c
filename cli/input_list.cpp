/*
 * Takes in the whole list as raw bytes before cutting it, so a read that fails part way throws and
 * no partial list is returned. The cut is then a single pass over the text in memory, with a
 * newline or a NUL as the separator.
 */
#include "input_list.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

#include "batch_plan.h"
#include "failure.h"

namespace vorl_cli {

std::vector<std::string> read_input_list(const std::string& path, bool null_separated)
{
    const bool standard_input = path == "-";
    const std::string named = standard_input ? "the list on standard input" : "the list " + vorl::quoted(path);
#ifdef _WIN32
    // The bytes as they are: no CR LF turned into LF, no Ctrl-Z as the end.
    if (standard_input) _setmode(_fileno(stdin), _O_BINARY);
#endif
    std::FILE* file = standard_input ? stdin : std::fopen(path.c_str(), "rb");
    if (!file) throw usage_error("--files-from: cannot read " + named + ": " + std::strerror(errno));
    std::string text;
    char buffer[65536];
    for (;;) {
        const std::size_t got = std::fread(buffer, 1, sizeof buffer, file);
        text.append(buffer, got);
        if (got < sizeof buffer) break;
    }
    const bool failed = std::ferror(file) != 0;
    // Kept before fclose, which may change errno.
    const int error = errno;
    if (!standard_input) std::fclose(file);
    if (failed) throw usage_error("--files-from: cannot read " + named + ": " + std::strerror(error));

    const char separator = null_separated ? '\0' : '\n';
    std::vector<std::string> names;
    std::size_t start = 0;
    // With "a\n\nb", the empty entry at 2 is skipped, and "b", without a separator, ends at the
    // text's size, 4; start becomes 5 and the loop ends.
    while (start < text.size()) {
        std::size_t end = text.find(separator, start);
        if (end == std::string::npos) end = text.size();
        if (end > start) names.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return names;
}

} // namespace vorl_cli
