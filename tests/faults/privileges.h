// What the fault tests may do on this machine as whoever runs them.
// Permissions do not bind root, so as root the permission cases run as
// "nobody"; anyone else runs them as themself.  Mounting a small file
// system needs root; a case that cannot run says "needs root".  A
// sanitizer's runtime rules out a few cases too.
//
// Copyright (C) the vorl authors.  GPL-3.0-or-later.
#ifndef VORL_TESTS_FAULTS_PRIVILEGES_H
#define VORL_TESTS_FAULTS_PRIVILEGES_H

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>

bool running_as_root();

// Who a permission case runs as.
struct permission_bound_user {
    uid_t uid = 0;
    std::optional<uid_t> switch_to; // set only when running as root
    std::string why_not;            // when no such user can be had here
};
permission_bound_user permission_bound();

// rwxr-xr-x: what a folder needs for that user, or any other, to reach the
// files in it.
constexpr std::filesystem::perms open_to_all =
    std::filesystem::perms::owner_all | std::filesystem::perms::group_read | std::filesystem::perms::group_exec |
    std::filesystem::perms::others_read | std::filesystem::perms::others_exec;

// True in a build with AddressSanitizer or ThreadSanitizer, whose shadow
// memory makes an address space limit meaningless.
bool sanitizer_build();

// Mounts a tmpfs at `where` in a mount namespace of this test program's
// own, so that the mount goes with it however it ends.  Empty when it
// worked, else why not.  Only root may mount.
std::string mount_small_file_system(const std::string& where, const char* options, unsigned long flags = 0);

#endif
