// The operations the console program needs from the operating system.
//
// One interface, one implementation file per platform behind it
// (platform_linux.cpp, platform_win32.cpp), so that harness/ is the same
// code everywhere.  Everything here is plain C: ints, narrow strings and
// null handles, as the console's boundary is.
#ifndef VORL_PLATFORM_H
#define VORL_PLATFORM_H

#ifdef __cplusplus
extern "C" {
#endif

// Capacity of every path buffer, including the terminator.
enum { platform_path_capacity = 260 };

// The folder separator the console writes between a folder and a name:
// "\\" on Windows, "/" elsewhere.
extern const char platform_separator[];

// Fills `buffer` (of `capacity` characters) with the current folder.
// Returns its length on success; 0 when the folder cannot be queried; a value
// of `capacity` or more (the size needed, terminator included) when it does
// not fit, in which case `buffer` is left holding an empty string.
unsigned platform_get_current_directory(unsigned capacity, char* buffer);

// Makes `path` the current folder.  Non-zero on success.
int platform_set_current_directory(const char* path);

// Loads a dynamic library.  A bare file name is looked up in the current
// folder first, then in the system's own library search.  Null on failure.
void* platform_load_library(const char* file_name);

// Address of the exported entry `name`, or null.
void* platform_find_entry(void* library, const char* name);

// Releases a library returned by platform_load_library.  Non-zero on success.
int platform_free_library(void* library);

// Flags of the open-file dialog, with the values of the Windows dialog.
enum {
    platform_dialog_path_must_exist = 0x00000800,
    platform_dialog_file_must_exist = 0x00001000,
    platform_dialog_explorer = 0x00080000
};

// What the open-file dialog is asked for, laid out as the Windows
// dialog's own record wants it.
struct platform_dialog_request {
    // Pairs of zero-terminated display text and pattern list ("*.a;*.b"),
    // the whole list ended by one more zero character.
    const char* filter;
    // One-based index of the pair selected when the dialog opens.
    unsigned filter_index;
    // Receives the full path of the chosen file; should be empty on entry.
    char* file;
    // Capacity of `file`, terminator included.
    unsigned max_file;
    // platform_dialog_* flags.
    unsigned flags;
};

// Shows the modal open-file dialog.  Returns exactly 1 when the user chose a
// file, whose full path is then in request->file; anything else means no
// file was chosen (cancelled, closed or the dialog failed).
int platform_open_file_dialog(const struct platform_dialog_request* request);

// The 16-byte identifier record.
struct platform_guid {
    unsigned int data1;
    unsigned short data2;
    unsigned short data3;
    unsigned char data4[8];
};

// Fills `guid` with a fresh random identifier.  Zero on success.
long platform_create_guid(struct platform_guid* guid);

// Holds the console open: prints "Press any key to continue . . . " and
// waits for one key.  Never hangs on a closed or empty standard input.
int platform_pause(void);

#ifdef __cplusplus
}
#endif

#endif
