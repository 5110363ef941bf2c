/*
 * Formats to standard output and flushes before returning; callers supply the newline.
 */
#include "console_line.h"

#include <stdarg.h>
#include <stdio.h>

void console_line(const char* format, ...)
{
    va_list values;
    va_start(values, format);
    vprintf(format, values);
    va_end(values);
    fflush(stdout);
}
