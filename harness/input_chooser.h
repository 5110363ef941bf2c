// The audio file the user picks in the open-file dialog.
#ifndef VORL_INPUT_CHOOSER_H
#define VORL_INPUT_CHOOSER_H

#include <stddef.h>

#include "platform.h"

// Receives the chosen file's full path; lives for the whole run because the
// library is handed its address.
extern char input_path[platform_path_capacity];

// Display-text and pattern pairs, each zero-terminated, the list ended by
// one more zero, as the dialog expects them.
extern const char input_filter[];
extern const size_t input_filter_size;

// Shows the dialog.  Non-zero when a file was chosen; input_path holds it.
int choose_input_file(void);

#endif
