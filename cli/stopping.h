// Ctrl-C, SIGTERM and SIGHUP while rendering: the library installs no
// handlers of its own, so a signal here asks every running render to stop
// through its progress context (the steps it reads turn negative), each
// removes its temporary file, and the program then ends by that signal, as
// whoever sent it expects.
#pragma once

namespace vorl_cli {

void stop_on_signals();

// Whether a signal has asked to stop.
bool stop_asked();

// Called in every progress callback with the int the library reads.
void pass_on_stop(int* steps);

// After the renders have returned: ends the program by the signal that
// asked it to stop, if one did.
void end_by_signal_if_asked();

} // namespace vorl_cli
