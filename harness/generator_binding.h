// The console's side of its boundary with the spectrogram library:
// which file is loaded, how the entry is found and called, and the two
// reporters the library calls back while it works.
#ifndef VORL_GENERATOR_BINDING_H
#define VORL_GENERATOR_BINDING_H

#include <stddef.h>

typedef void (*progress_callback)(float fraction, int* size);
typedef void (*error_callback)(const char* message, void* context);
typedef int (*generate_spectrogram_fn)(int count, char** argv, progress_callback on_progress,
                                       int* progress_context, error_callback on_error,
                                       void* error_context);

extern const char generator_file_name[];  // "vorl.dll"
extern const char generator_entry_name[]; // "vorl_generate_spectrogram"

// Null when the library cannot be loaded.  Prints nothing.
void* load_generator(void);

// Resolves the entry, prints its address, calls it with both paths and
// returns its result.  An entry that cannot be found is not called: a line
// says so and the result is non-zero.
int run_generator(void* library, char* input_path, char* output_path);

void release_generator(void* library);

void report_progress(float fraction, int* size);
void report_error(const char* message, void* context);

// Writes `address` as the entry-address line shows it: upper-case hex
// digits, zero-padded to twice the pointer's size, no prefix.  `buffer`
// needs 2 * sizeof(void*) + 1 characters.
void format_entry_address(const void* address, char* buffer, size_t capacity);

#endif
