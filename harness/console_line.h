// Every message of the console is one formatted write of one whole line to
// standard output, flushed at once so that lines appear live and in order
// even when the output is a pipe.  The stream's own lock keeps lines from
// the library's threads whole.
#ifndef VORL_CONSOLE_LINE_H
#define VORL_CONSOLE_LINE_H

#if defined(__GNUC__)
__attribute__((format(printf, 1, 2)))
#endif
void console_line(const char* format, ...);

#endif
