// The two open-file dialogs behind platform_open_file_dialog on Linux.
#ifndef VORL_LINUX_DIALOGS_H
#define VORL_LINUX_DIALOGS_H

#include "platform.h"

enum class dialog_outcome {
    chosen,     // the full path is in request->file
    cancelled,  // closed without a file
    unavailable // this dialog cannot be shown here; another may be
};

// Unavailable when GTK cannot open the display.
dialog_outcome gtk_open_file_dialog(const platform_dialog_request* request);

// Never unavailable: without a terminal it reads standard input as it is,
// and the end of input cancels.
dialog_outcome terminal_open_file_dialog(const platform_dialog_request* request);

#endif
