// Windows' reasons for a failed call as the C runtime's errno, so that the
// messages built from strerror read the same as on other systems.
#pragma once

namespace vorl {

// ENOSPC, EACCES, ENOENT for the reasons that matter to a user; EIO else.
int errno_of(unsigned long windows_error);

} // namespace vorl
