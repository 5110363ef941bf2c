// vorl_console: one run from the starting folder to the key press.
//
// Makes the library folder current, loads the spectrogram library from it,
// lets the user pick an audio file, names the image after a fresh GUID in
// the starting folder, runs the library with the console reporters, prints
// the outcome, and holds the console open until a key is pressed.
#include <stdio.h>
#include <string.h>

#include "console_line.h"
#include "generator_binding.h"
#include "input_chooser.h"
#include "output_naming.h"
#include "platform.h"

static const char library_folder_name[] = "pnglib";

// A path that does not fit its buffer ends the run before anything is
// loaded; the line says why, and the pause keeps it readable.
static int end_before_loading(void)
{
    fflush(stdout);
    platform_pause();
    return 0;
}

int main(int argc, char** argv)
{
    (void)argc;
    (void)argv;
    char home_directory[platform_path_capacity];
    char library_directory[platform_path_capacity];

    unsigned home_length = platform_get_current_directory(sizeof home_directory, home_directory);
    if (home_length == 0) {
        console_line("cannot find out which folder this program was started in\n");
        return end_before_loading();
    }
    if (home_length >= sizeof home_directory) {
        console_line("the path of the current folder is longer than %u characters; "
                     "start the program from a folder with a shorter path\n",
                     (unsigned)(sizeof home_directory - 1));
        return end_before_loading();
    }

    int library_length = snprintf(library_directory, sizeof library_directory, "%s%s%s",
                                  home_directory, platform_separator, library_folder_name);
    if (library_length < 0 || (size_t)library_length >= sizeof library_directory) {
        console_line("the library folder '%s%s%s' would be longer than %u characters; "
                     "start the program from a folder with a shorter path\n",
                     home_directory, platform_separator, library_folder_name,
                     (unsigned)(sizeof library_directory - 1));
        return end_before_loading();
    }
    platform_set_current_directory(library_directory);

    void* library = load_generator();
    if (!library) {
        platform_set_current_directory(home_directory);
        return 0;
    }

    if (choose_input_file()) {
        if (make_output_path(home_directory)) {
            int result = run_generator(library, input_path, output_path);
            console_line("generate file '%s' %s!\n", output_path, result == 0 ? "success" : "fail");
        } else {
            console_line("cannot name the image: a path in '%s' would be longer than %u "
                         "characters; start the program from a folder with a shorter path\n",
                         home_directory, (unsigned)(sizeof output_path - 1));
        }
    }

    release_generator(library);
    platform_set_current_directory(home_directory);
    fflush(stdout);
    platform_pause();
    return 0;
}
