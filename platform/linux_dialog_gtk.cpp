// The open-file dialog on a graphical display: GTK's native chooser, which
// goes through the desktop portal where one runs.
#include <gtk/gtk.h>
#include <string.h>
#include <sys/stat.h>

#include <cctype>
#include <string>
#include <vector>

#include "linux_dialog_shared.h"
#include "linux_dialogs.h"

// GTK 3 matches patterns with case, Windows without: "*.flac" becomes
// "*.[fF][lL][aA][cC]".  "*.*" means every file on Windows, dotted or not.
static std::string caseless_pattern(const std::string& pattern)
{
    if (pattern == "*.*") return "*";
    std::string result;
    for (char c : pattern) {
        unsigned char u = (unsigned char)c;
        if (std::isalpha(u)) {
            result += '[';
            result += (char)std::tolower(u);
            result += (char)std::toupper(u);
            result += ']';
        } else {
            result += c;
        }
    }
    return result;
}

static bool gtk_started()
{
    static int state = -1;
    if (state < 0) {
        // The console's numbers must not follow the user's locale (a decimal
        // comma would change every progress line), so GTK may not set it.
        gtk_disable_setlocale();
        // Without an accessibility bus (a bare X server) GTK would warn on
        // the console about it.
        g_setenv("NO_AT_BRIDGE", "1", FALSE);
        // Nor, without a session bus, about every setting the chooser
        // fails to save.
        if (!g_getenv("DBUS_SESSION_BUS_ADDRESS")) g_setenv("GSETTINGS_BACKEND", "memory", FALSE);
        state = gtk_init_check(nullptr, nullptr) ? 1 : 0;
    }
    return state == 1;
}

static std::string parent_folder(const char* path)
{
    gchar* folder = g_path_get_dirname(path);
    std::string result = folder;
    g_free(folder);
    return result;
}

// A modal message box of its own, since the native chooser has closed by the
// time its answer can be checked.
static void show_message(const std::string& text)
{
    GtkWidget* box = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_WARNING,
                                            GTK_BUTTONS_OK, "%s", text.c_str());
    gtk_window_set_title(GTK_WINDOW(box), "Open");
    gtk_dialog_run(GTK_DIALOG(box));
    gtk_widget_destroy(box);
}

static void drain_events()
{
    while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
}

dialog_outcome gtk_open_file_dialog(const platform_dialog_request* request)
{
    if (!gtk_started()) return dialog_outcome::unavailable;

    GtkFileChooserNative* native = gtk_file_chooser_native_new(
        "Open", nullptr, GTK_FILE_CHOOSER_ACTION_OPEN, nullptr, nullptr);
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(native);
    gtk_file_chooser_set_local_only(chooser, TRUE);
    gtk_file_chooser_set_select_multiple(chooser, FALSE);

    std::vector<filter_pair> pairs = parse_filter(request->filter);
    size_t selected = selected_filter(pairs, request->filter_index);
    for (size_t i = 0; i < pairs.size(); ++i) {
        GtkFileFilter* filter = gtk_file_filter_new();
        gtk_file_filter_set_name(filter, pairs[i].text.c_str());
        for (const std::string& pattern : pairs[i].patterns)
            gtk_file_filter_add_pattern(filter, caseless_pattern(pattern).c_str());
        gtk_file_chooser_add_filter(chooser, filter); // the chooser takes it over
        if (i == selected) gtk_file_chooser_set_filter(chooser, filter);
    }

    dialog_outcome outcome = dialog_outcome::cancelled;
    for (;;) {
        gint response = gtk_native_dialog_run(GTK_NATIVE_DIALOG(native));
        if (response != GTK_RESPONSE_ACCEPT) break;
        gchar* file = gtk_file_chooser_get_filename(chooser);
        if (!file) break;
        size_t length = strlen(file);
        // GTK passes a typed name through whether or not it exists, so the
        // two must-exist requests are kept here, as the Windows dialog keeps
        // them: say so, and ask again.
        struct stat info;
        bool path_must_exist = request->flags & platform_dialog_path_must_exist;
        bool file_must_exist = request->flags & platform_dialog_file_must_exist;
        std::string folder = parent_folder(file);
        if (path_must_exist && stat(folder.c_str(), &info) != 0) {
            show_message("The folder '" + folder + "' does not exist.");
            g_free(file);
            continue;
        }
        if (file_must_exist && (stat(file, &info) != 0 || S_ISDIR(info.st_mode))) {
            show_message("The file '" + std::string(file) +
                         "' does not exist. Check the name and try again.");
            g_free(file);
            continue;
        }
        if (length + 1 > request->max_file) {
            show_message("The path '" + std::string(file) + "' is longer than " +
                         std::to_string(request->max_file - 1) +
                         " characters and cannot be used; choose a file with a shorter path.");
            g_free(file);
            continue;
        }
        memcpy(request->file, file, length + 1);
        g_free(file);
        outcome = dialog_outcome::chosen;
        break;
    }
    gtk_native_dialog_destroy(GTK_NATIVE_DIALOG(native));
    g_object_unref(native);
    drain_events();
    return outcome;
}
