// The two open-file dialogs behind platform_open_file_dialog on Linux, and
// what they share.
#ifndef VORL_LINUX_DIALOGS_H
#define VORL_LINUX_DIALOGS_H

#include <string>
#include <vector>

#include "platform.h"

struct filter_pair {
    std::string text;
    std::vector<std::string> patterns; // "*.flac", one per entry
};

std::vector<filter_pair> parse_filter(const char* filter);

// The pair the dialog opens with: one-based, out of range means the first.
size_t selected_filter(const std::vector<filter_pair>& pairs, unsigned filter_index);

// Whether a file name matches one of the patterns, ignoring case as the
// Windows dialog does; "*.*" matches every name.
bool name_matches(const std::vector<std::string>& patterns, const char* name);

// The folder the program was started in, captured before anything could
// change the current folder.
const std::string& start_folder();

// Returns 1 when a file was chosen, 0 when not, -1 when GTK cannot start.
int gtk_open_file_dialog(const platform_dialog_request* request);

// Returns 1 when a file was chosen, 0 when not.
int terminal_open_file_dialog(const platform_dialog_request* request);

#endif
