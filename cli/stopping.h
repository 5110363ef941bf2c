// Ctrl-C, SIGTERM, SIGHUP and the CPU time limit (SIGXCPU) while rendering:
// the library installs no handlers of its own, so a signal here asks every
// running render to stop through its progress context (the steps it reads
// turn negative), each removes its temporary file, and the program then
// ends by that signal, as whoever sent it expects; past the CPU time limit
// it ends with a message and status 16 instead, as the limit's own signal
// would end it with a core dump.
#pragma once

namespace vorl_cli {

void stop_on_signals();

// Whether a signal has asked to stop.
bool stop_asked();

// Called in every progress callback with the int the library reads.
void pass_on_stop(int* steps);

// The context of a render that may wait without reporting progress (on
// standard input being copied): a signal turns it negative at once, which
// the library looks at while it waits.  Null when there is none.
void stop_at_once(int* steps);

// After the renders have returned: ends the program by the signal that
// asked it to stop, if one did; past the CPU time limit, says so and
// returns the status to end with (else returns `status`).
int end_by_signal_if_asked(int status);

} // namespace vorl_cli
