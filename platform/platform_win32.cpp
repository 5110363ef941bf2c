// platform.h on Windows: each operation is the narrow (ANSI) Win32 call
// itself, so that the console behaves exactly as a plain Win32 program does.
#include <windows.h>
#include <commdlg.h>
#include <objbase.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "platform.h"

#if defined(__i386__) || defined(_M_IX86)
// The dialog checks lStructSize against the size it knows; a record built
// with an older or padded layout would make it refuse to open.
static_assert(sizeof(OPENFILENAMEA) == 88, "OPENFILENAMEA must have the 32-bit Windows 2000+ layout");
#endif

static_assert(sizeof(platform_guid) == sizeof(GUID), "platform_guid must match GUID");

const char platform_separator[] = "\\";

unsigned platform_get_current_directory(unsigned capacity, char* buffer)
{
    DWORD length = GetCurrentDirectoryA(capacity, buffer);
    // The caller relies on an empty buffer whenever there is no usable
    // folder, which Windows does not promise for the too-small case.
    if ((length == 0 || length >= capacity) && capacity > 0) buffer[0] = '\0';
    return (unsigned)length;
}

int platform_set_current_directory(const char* path)
{
    return SetCurrentDirectoryA(path) ? 1 : 0;
}

void* platform_load_library(const char* file_name)
{
    // A bare name, so that Windows' own search order applies; it ends in
    // the current folder, which the run has made the library folder.
    return (void*)LoadLibraryA(file_name);
}

void* platform_find_entry(void* library, const char* name)
{
    if (!library) return nullptr;
    FARPROC entry = GetProcAddress((HMODULE)library, name);
    // A function address travels as void* across the boundary; the copy
    // avoids the cast between function and object pointers that
    // -Wpedantic and -Wcast-function-type dislike.
    void* address;
    static_assert(sizeof address == sizeof entry, "function and object pointers must have one size");
    memcpy(&address, &entry, sizeof address);
    return address;
}

int platform_free_library(void* library)
{
    return library && FreeLibrary((HMODULE)library) ? 1 : 0;
}

int platform_open_file_dialog(const platform_dialog_request* request)
{
    OPENFILENAMEA dialog;
    memset(&dialog, 0, sizeof dialog);
    dialog.lStructSize = sizeof(OPENFILENAMEA);
    dialog.hwndOwner = nullptr;
    dialog.lpstrFilter = request->filter;
    dialog.nFilterIndex = request->filter_index;
    request->file[0] = '\0';
    dialog.lpstrFile = request->file;
    dialog.nMaxFile = request->max_file;
    dialog.lpstrFileTitle = nullptr;
    dialog.nMaxFileTitle = 0;
    dialog.lpstrInitialDir = nullptr;
    dialog.Flags = request->flags;
    return GetOpenFileNameA(&dialog);
}

long platform_create_guid(platform_guid* guid)
{
    // CoCreateGuid needs no COM apartment, so COM is never initialised.
    GUID fresh;
    HRESULT result = CoCreateGuid(&fresh);
    guid->data1 = (unsigned int)fresh.Data1;
    guid->data2 = fresh.Data2;
    guid->data3 = fresh.Data3;
    for (size_t i = 0; i < sizeof guid->data4; ++i) guid->data4[i] = fresh.Data4[i];
    return (long)result;
}

int platform_pause(void)
{
    // cmd's pause writes through its own handle; what the program printed
    // must be out before it.
    fflush(stdout);
    return system("pause");
}
