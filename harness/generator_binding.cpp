/*
 * Loads the library by its bare file name, looks its entry up by name and calls it with a
 * three-element argument array. The handle from load_generator passes through run_generator and
 * ends in release_generator. During the call the library reaches back through report_progress and
 * report_error, which print one line each.
 */
#include "generator_binding.h"

#include <stdint.h>
#include <stdio.h>

#include "console_line.h"
#include "platform.h"

const char generator_file_name[] = "vorl.dll";
const char generator_entry_name[] = "vorl_generate_spectrogram";

// Stands in for the library's result when its entry cannot be found; like
// any value but 0 it makes the result line say "fail".
static const int entry_missing_result = -1;

void* load_generator(void)
{
    return platform_load_library(generator_file_name);
}

void format_entry_address(const void* address, char* buffer, size_t capacity)
{
    static const char digits[] = "0123456789ABCDEF";
    const size_t width = 2 * sizeof(void*);
    uintptr_t value = (uintptr_t)address;
    // Too small a buffer gets an empty string rather than a cut address; with a capacity of 0
    // nothing is written.
    if (capacity < width + 1) {
        if (capacity > 0) buffer[0] = '\0';
        return;
    }
    // Filling from the last digit backwards produces the zero padding by itself: with 8-byte
    // pointers, 0x1A2B becomes twelve zeros and then 1A2B.
    for (size_t i = width; i-- > 0;) {
        buffer[i] = digits[value & 0xF];
        value >>= 4;
    }
    buffer[width] = '\0';
}

int run_generator(void* library, char* input_path, char* output_path)
{
    // Handed to the library by address: both must outlive the call.
    int progress_size = 100;
    char program_name[] = "vorl";
    // No null pointer ends this array; its length travels as the 3 in the call below.
    char* generator_argv[3] = {program_name, input_path, output_path};

    void* entry = platform_find_entry(library, generator_entry_name);
    if (!entry) {
        console_line("cannot find the entry '%s' in the library '%s'\n", generator_entry_name,
                     generator_file_name);
        return entry_missing_result;
    }

    char address[2 * sizeof(void*) + 1];
    format_entry_address(entry, address, sizeof address);
    console_line("%s\n", address);

    generate_spectrogram_fn generate = (generate_spectrogram_fn)entry;
    return generate(3, generator_argv, report_progress, &progress_size, report_error, NULL);
}

void release_generator(void* library)
{
    platform_free_library(library);
}

void report_progress(float fraction, int* size)
{
    // A fraction of 0.5 prints as percent=50.00%, and a null size prints as 0.
    console_line("percent=%3.2f%%, size=%d\n", (double)fraction * 100.0, size ? *size : 0);
}

void report_error(const char* message, void* context)
{
    (void)context;
    console_line("error occurred.(%s)\n", message ? message : "(null)");
}
