// Copyright (C) the vorl authors.  GPL-3.0-or-later.
#include "privileges.h"

#include "child_process.h"

#include <grp.h>
#include <pwd.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

// Finds a user that file permissions bind and mounts small tmpfs file systems. The two jobs share
// no state, but each tries its risky step once per process and keeps the answer in a
// function-local static, so later calls repeat the first answer. Reasons for failure come back as
// text, and an empty string means there is none.
bool running_as_root() { return geteuid() == 0; }

permission_bound_user permission_bound()
{
    static const permission_bound_user user = [] {
        permission_bound_user u;
        if (!running_as_root()) {
            u.uid = geteuid();
            return u;
        }
        const passwd* nobody = getpwnam("nobody");
        if (!nobody) {
            u.why_not = "running as root and this system has no user \"nobody\" to switch to";
            return u;
        }
        const uid_t uid = nobody->pw_uid;
        const gid_t gid = nobody->pw_gid;
        // Tried once in a child: a container may forbid the switch even to root.
        const forked_result probe = run_forked([&](std::string&) {
            // The order matters: once setuid has given up root, the process may no longer change
            // its groups or its gid.
            return setgroups(0, nullptr) == 0 && setgid(gid) == 0 && setuid(uid) == 0 ? 0 : 1;
        });
        if (probe.status != 0) {
            u.why_not = "running as root and cannot switch to the user \"nobody\"";
            return u;
        }
        u.uid = uid;
        u.switch_to = uid;
        return u;
    }();
    return user;
}

std::string mount_small_file_system(const std::string& where, const char* options, unsigned long flags)
{
    static const std::string isolated = [] {
        if (unshare(CLONE_NEWNS) != 0) return std::string("unshare: ") + std::strerror(errno);
        // A new mount namespace starts with the propagation of the old one. Were / still shared,
        // the tmpfs mounted below would spread back to the machine's own namespace.
        if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            return std::string("making / private: ") + std::strerror(errno);
        return std::string();
    }();
    if (!isolated.empty()) return isolated;
    if (mount("vorl-test", where.c_str(), "tmpfs", flags, options) != 0)
        return std::string("mount -t tmpfs: ") + std::strerror(errno);
    return {};
}

bool sanitizer_build()
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    return true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
    return true;
#else
    return false;
#endif
#else
    return false;
#endif
}
