/* vorl: the spectrogram library's public face.
 *
 * Copyright (C) the vorl authors.  GPL-3.0-or-later.
 *
 * One entry renders the spectrogram of an audio file to a PNG image.  The
 * library prints nothing; it speaks only through the two callbacks.
 */
#ifndef VORL_H
#define VORL_H

#ifdef __cplusplus
extern "C" {
#endif

#if defined(_WIN32)
#define VORL_EXPORT __declspec(dllexport)
#else
#define VORL_EXPORT __attribute__((visibility("default")))
#endif

/* Called with a fraction from 0 to 1 that never decreases; the last call of
 * a successful run passes exactly 1.  `size` is the progress context given to
 * the entry.  Calls come only from the thread that called the entry, while
 * the entry runs: never from the library's own worker threads, never after
 * the entry has returned. */
typedef void (*vorl_progress_callback)(float fraction, int* size);

/* Called at most once per run, with one message naming the file and the
 * cause, from the thread that called the entry just before it returns.
 * `context` is the error context given to the entry. */
typedef void (*vorl_error_callback)(const char* message, void* context);

/* What the entry returns.  Every failure has its own value. */
enum vorl_result {
    vorl_ok = 0,                     /* the image was written */
    vorl_usage = 1,                  /* fewer than three arguments, an empty path, or the
                                        output is the input itself */
    vorl_input_missing = 2,          /* the input file does not exist */
    vorl_input_not_permitted = 3,    /* the input exists but may not be read */
    vorl_input_not_a_file = 4,       /* the input is a folder or a device, not a file */
    vorl_input_empty = 5,            /* the input file holds no bytes at all */
    vorl_unsupported_format = 6,     /* not an audio file, or a kind this library refuses
                                        (playlists, other containers) */
    vorl_no_audio_stream = 7,        /* a recognised container without any audio in it */
    vorl_damaged = 8,                /* audio is there but none of it could be decoded */
    vorl_no_samples = 9,             /* the audio stream decodes to no samples at all */
    vorl_read_failed = 10,           /* the system failed to read the input */
    vorl_output_folder_missing = 11, /* the folder the output should go in does not exist */
    vorl_output_not_writable = 12,   /* the output folder or path may not be written, or
                                        the output is a folder, device, pipe or socket */
    vorl_disk_full = 13,             /* no room left for the image */
    vorl_font_missing = 14,          /* no usable font for the labels was found */
    vorl_out_of_memory = 15,         /* memory ran out */
    vorl_internal_error = 16,        /* anything else; the message says what */
    vorl_interrupted = 17            /* the caller asked the run to stop (see below);
                                        the message is "the render of 'X' was interrupted" */
};

/* argv[0] is the program's name, argv[1] the input and argv[2] the output
 * path; entries past the third are reserved for options.  Either callback
 * may be null.
 *
 * An input of exactly "-" is standard input (copied to an unnamed temporary
 * file first, since most formats need seeking); an output of exactly "-"
 * writes the PNG to standard output, with no temporary file.  A file named
 * "-" is reached as "./-".
 *
 * The output is never the input (the same file through any links: result
 * vorl_usage), never anything but a regular file or a new name (a device,
 * pipe, socket or folder there: vorl_output_not_writable), and appears whole
 * or not at all.  A symbolic link at the output is written through: its
 * final target gets the image, the link stays.
 *
 * Stopping a run: when the progress callback sets the int its context
 * points to to a negative value (the context must have been zero or more
 * when the entry was called), the run stops at its next check (many a
 * second while decoding, and once more before the image is written out),
 * removes what it had begun to write and
 * returns vorl_interrupted.  The library installs no signal handlers; a
 * program that wants Ctrl-C to leave nothing behind sets a flag in its own
 * handler and turns it into the negative value in the progress callback.
 * The int may also be turned negative outside the callback (an atomic store
 * from a signal handler or another thread): while standard input is being
 * copied no progress is reported, and the library looks at the int itself
 * at least ten times a second. */
VORL_EXPORT int vorl_generate_spectrogram(int count, char** argv,
                                          vorl_progress_callback on_progress,
                                          int* progress_context,
                                          vorl_error_callback on_error,
                                          void* error_context);

#ifdef __cplusplus
}
#endif

#endif
