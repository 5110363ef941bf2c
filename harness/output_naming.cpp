/*
 * Builds the image path in two steps: make_output_path obtains a GUID, and format_output_path
 * prints it behind the folder. Success is judged from the length snprintf wanted to write, not
 * from the buffer.
 */
#include "output_naming.h"

#include <stdio.h>
#include <string.h>

char output_path[platform_path_capacity];

int format_output_path(char* buffer, size_t capacity, const char* home_directory,
                       const struct platform_guid* guid)
{
    int length = snprintf(buffer, capacity, "%s%s%08X%04X%04X%02X%02X%02X%02X%02X%02X%02X%02X.png",
                          home_directory, platform_separator, guid->data1, guid->data2,
                          guid->data3, guid->data4[0], guid->data4[1], guid->data4[2],
                          guid->data4[3], guid->data4[4], guid->data4[5], guid->data4[6],
                          guid->data4[7]);
    // The length excludes the terminator, so one equal to capacity has already lost its last
    // character.
    if (length < 0 || (size_t)length >= capacity) {
        if (capacity > 0) buffer[0] = '\0';
    }
    return length;
}

int make_output_path(const char* home_directory)
{
    struct platform_guid guid;
    memset(&guid, 0, sizeof guid);
    platform_create_guid(&guid);
    int length = format_output_path(output_path, sizeof output_path, home_directory, &guid);
    return length >= 0 && (size_t)length < sizeof output_path;
}
