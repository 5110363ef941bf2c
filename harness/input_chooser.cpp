/*
 * Empties input_path, hands it to the open-file dialog together with the filter list, and reports
 * whether the dialog returned 1. The path itself reaches callers through input_path.
 */
#include "input_chooser.h"

char input_path[platform_path_capacity];

const char input_filter[] =
    "All supported files\0*.aac;*.ape;*.flac;*.mp3;*.mpc;*.ogg;*.tta;*.wav;*.wma;*.wv\0"
    "AAC files(*.aac)\0*.aac\0"
    "APE files(*.ape)\0*.ape\0"
    "FLAC files(*.flac)\0*.flac\0"
    "MP3 files(*.mp3)\0*.mp3\0"
    "MPC files(*.mpc)\0*.mpc\0"
    "Ogg vorbis files(*.ogg)\0*.ogg\0"
    "TTA files(*.tta)\0*.tta\0"
    "Wave files(*.wav)\0*.wav\0"
    "WMA files(*.wma)\0*.wma\0"
    "Wavpack files(*.wv)\0*.wv\0"
    "All files(*.*)\0*.*\0"; // the literal's own terminator ends the list

// Counts the embedded zeros and the final terminator, where strlen would stop after the first
// text.
const size_t input_filter_size = sizeof input_filter;

int choose_input_file(void)
{
    struct platform_dialog_request request = {};
    input_path[0] = '\0';
    request.filter = input_filter;
    // One-based: the dialog opens with "All supported files".
    request.filter_index = 1;
    request.file = input_path;
    request.max_file = sizeof input_path;
    request.flags = platform_dialog_explorer | platform_dialog_file_must_exist |
                    platform_dialog_path_must_exist;
    return platform_open_file_dialog(&request) == 1;
}
