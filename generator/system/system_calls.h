// The few calls on descriptors and names that each system makes its own
// way (file_ops_posix.cpp, file_ops_win32.cpp), under the parts of
// file_ops.h that are written once (file_ops_shared.cpp).  Each returns 0
// or the system's errno, never throws.
#pragma once

#include <cstddef>
#include <string>

namespace vorl::system_calls {

// Writes some of the bytes: how many in `written`.  A write that makes no
// progress is ENOSPC; an interrupted one is tried again.
int write_some(int descriptor, const void* data, std::size_t size, std::size_t& written);
// The file's bytes on the disk, before its name makes it visible.
int make_durable(int descriptor);
int close_descriptor(int descriptor);
// `from` put in the place of `to` in one step, replacing what was there.
int replace_file(const std::string& from, const std::string& to);

} // namespace vorl::system_calls
