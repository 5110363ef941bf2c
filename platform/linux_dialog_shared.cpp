/*
 * Splits a dialog's filter into pattern lists, picks one and tests names against it, and remembers
 * a starting folder. The walk in parse_filter is bounded only by the list's closing empty text.
 */
#include "linux_dialog_shared.h"

#include <fnmatch.h>
#include <stdlib.h>
#include <unistd.h>

std::vector<filter_pair> parse_filter(const char* filter)
{
    std::vector<filter_pair> pairs;
    if (!filter) return pairs;
    const char* p = filter;
    while (*p) {
        filter_pair pair;
        pair.text = p;
        p += pair.text.size() + 1;
        std::string list = p;
        p += list.size() + 1;
        size_t start = 0;
        // Empty pieces are dropped: "*.a;;*.b" is cut at 0, 4 and 5 and yields two patterns.
        while (start <= list.size()) {
            size_t end = list.find(';', start);
            if (end == std::string::npos) end = list.size();
            if (end > start) pair.patterns.push_back(list.substr(start, end - start));
            start = end + 1;
        }
        pairs.push_back(pair);
        if (list.empty()) break; // a text without patterns ends a broken list
    }
    return pairs;
}

size_t selected_filter(const std::vector<filter_pair>& pairs, unsigned filter_index)
{
    // Index 2 gives position 1. An empty list also gives 0, so callers check for that before
    // indexing.
    if (filter_index >= 1 && filter_index <= pairs.size()) return filter_index - 1;
    return 0;
}

bool name_matches(const std::vector<std::string>& patterns, const char* name)
{
    for (const std::string& pattern : patterns) {
        // fnmatch would demand a dot for "*.*" and so reject a name like README.
        if (pattern == "*.*" || pattern == "*") return true;
        if (fnmatch(pattern.c_str(), name, FNM_CASEFOLD) == 0) return true;
    }
    return false;
}

std::string current_folder()
{
    std::string folder;
    // Given a null buffer and size 0, getcwd allocates the text, which is why it is freed here.
    if (char* text = getcwd(nullptr, 0)) {
        folder = text;
        free(text);
    }
    return folder;
}

const std::string& start_folder()
{
    static const std::string folder = current_folder();
    return folder;
}
