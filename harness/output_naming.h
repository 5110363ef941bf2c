// The image's path: the starting folder and a name made from a fresh GUID.
#ifndef VORL_OUTPUT_NAMING_H
#define VORL_OUTPUT_NAMING_H

#include <stddef.h>

#include "platform.h"

extern char output_path[platform_path_capacity];

// Fills output_path with a new image path inside `home_directory`.  Zero
// when the path would not fit; output_path is then left empty, never cut.
int make_output_path(const char* home_directory);

// The naming rule itself: folder, separator, the GUID as 32 upper-case hex
// digits with every field at full width, ".png".  Returns what snprintf
// returns; on a result of `capacity` or more the buffer is emptied.
int format_output_path(char* buffer, size_t capacity, const char* home_directory,
                       const struct platform_guid* guid);

#endif
