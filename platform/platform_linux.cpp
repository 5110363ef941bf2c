// platform.h on Linux.
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/random.h>
#include <termios.h>
#include <unistd.h>

#include <string>

#include "linux_dialog_shared.h"
#include "linux_dialogs.h"
#include "platform.h"

const char platform_separator[] = "/";

unsigned platform_get_current_directory(unsigned capacity, char* buffer)
{
    // The dialogs take relative paths from the start folder, read here on
    // first use: the run's first step, before the library folder is made
    // current.
    start_folder();
    std::string folder = current_folder();
    if (folder.empty()) {
        if (capacity > 0) buffer[0] = '\0';
        return 0;
    }
    if (folder.size() + 1 > capacity) {
        if (capacity > 0) buffer[0] = '\0';
        return (unsigned)(folder.size() + 1);
    }
    memcpy(buffer, folder.c_str(), folder.size() + 1);
    return (unsigned)folder.size();
}

int platform_set_current_directory(const char* path)
{
    return chdir(path) == 0;
}

void* platform_load_library(const char* file_name)
{
    // Windows looks in the current folder before the system's folders; a
    // bare name given to dlopen would skip it, so try it there first.
    if (!strchr(file_name, '/') && access(file_name, F_OK) == 0) {
        std::string local = std::string("./") + file_name;
        return dlopen(local.c_str(), RTLD_NOW | RTLD_LOCAL);
    }
    return dlopen(file_name, RTLD_NOW | RTLD_LOCAL);
}

void* platform_find_entry(void* library, const char* name)
{
    return library ? dlsym(library, name) : nullptr;
}

int platform_free_library(void* library)
{
    return library && dlclose(library) == 0;
}

int platform_open_file_dialog(const platform_dialog_request* request)
{
    const char* x11 = getenv("DISPLAY");
    const char* wayland = getenv("WAYLAND_DISPLAY");
    if ((x11 && *x11) || (wayland && *wayland)) {
        dialog_outcome outcome = gtk_open_file_dialog(request);
        if (outcome != dialog_outcome::unavailable) return outcome == dialog_outcome::chosen;
    }
    return terminal_open_file_dialog(request) == dialog_outcome::chosen;
}

static bool fill_random(unsigned char* bytes, size_t count)
{
    size_t done = 0;
    while (done < count) {
        ssize_t got = getrandom(bytes + done, count - done, 0);
        if (got < 0) {
            if (errno == EINTR) continue;
            break;
        }
        done += (size_t)got;
    }
    if (done == count) return true;
    int fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    while (done < count) {
        ssize_t got = read(fd, bytes + done, count - done);
        if (got <= 0) break;
        done += (size_t)got;
    }
    close(fd);
    return done == count;
}

long platform_create_guid(platform_guid* guid)
{
    unsigned char bytes[16];
    if (!fill_random(bytes, sizeof bytes)) return -1;
    memcpy(&guid->data1, bytes, 4);
    memcpy(&guid->data2, bytes + 4, 2);
    memcpy(&guid->data3, bytes + 6, 2);
    memcpy(guid->data4, bytes + 8, 8);
    // A random (version 4) identifier of the standard variant, as the
    // Windows generator makes them.
    guid->data3 = (unsigned short)((guid->data3 & 0x0FFF) | 0x4000);
    guid->data4[0] = (unsigned char)((guid->data4[0] & 0x3F) | 0x80);
    return 0;
}

int platform_pause(void)
{
    fputs("Press any key to continue . . . ", stdout);
    fflush(stdout);
    if (isatty(STDIN_FILENO)) {
        termios saved;
        if (tcgetattr(STDIN_FILENO, &saved) == 0) {
            termios raw = saved;
            raw.c_lflag &= ~(tcflag_t)(ICANON | ECHO);
            raw.c_cc[VMIN] = 1;
            raw.c_cc[VTIME] = 0;
            tcsetattr(STDIN_FILENO, TCSANOW, &raw);
            char key;
            ssize_t got;
            do {
                got = read(STDIN_FILENO, &key, 1);
            } while (got < 0 && errno == EINTR);
            tcsetattr(STDIN_FILENO, TCSANOW, &saved);
        } else {
            getc(stdin);
        }
    } else {
        // Through stdio, so that a key left in its buffer by the dialog
        // counts; end of input or an error simply returns.
        getc(stdin);
    }
    fputs("\n", stdout);
    fflush(stdout);
    return 0;
}
