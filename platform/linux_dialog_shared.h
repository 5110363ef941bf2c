// What both Linux open-file dialogs need from a request and from the
// program's start, so that neither depends on the other or on
// platform_linux.cpp, which only chooses between them.
#ifndef VORL_LINUX_DIALOG_SHARED_H
#define VORL_LINUX_DIALOG_SHARED_H

#include <stddef.h>

#include <string>
#include <vector>

struct filter_pair {
    std::string text;
    std::vector<std::string> patterns; // "*.flac", one per entry
};

// The request's filter, as the Windows dialog reads it: pairs of display
// text and "*.a;*.b", the list ended by an empty text.
std::vector<filter_pair> parse_filter(const char* filter);

// The pair the dialog opens with: one-based, out of range means the first.
size_t selected_filter(const std::vector<filter_pair>& pairs, unsigned filter_index);

// Whether a file name matches one of the patterns, ignoring case as the
// Windows dialog does; "*.*" matches every name.
bool name_matches(const std::vector<std::string>& patterns, const char* name);

// The current folder, or an empty string when it cannot be read.
std::string current_folder();

// The folder the program was started in, captured on first use, which must
// come before anything changes the current folder.
const std::string& start_folder();

#endif
