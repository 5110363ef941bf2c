// The open-file dialog where there is no graphical display: a prompt on the
// terminal with line editing and file-name completion.  Its prompt and
// messages go to standard error, so that standard output carries only the
// console's own lines.
#include <dirent.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <readline/history.h>
#include <readline/readline.h>

#include <string>
#include <vector>

#include "linux_dialog_shared.h"
#include "linux_dialogs.h"

namespace {

// What completion offers: folders always, files only when they match the
// selected filter.  Readline's callbacks take no context, hence a file-level
// pointer, set only while the prompt is up.
const std::vector<std::string>* completion_patterns = nullptr;

std::string expand_home(const std::string& text)
{
    if (text == "~" || text.rfind("~/", 0) == 0) {
        const char* home = getenv("HOME");
        if (home && *home) return std::string(home) + text.substr(1);
    }
    return text;
}

// Relative paths mean the folder the user started in, not the library
// folder that is current while the dialog is up.
std::string absolute_path(const std::string& text)
{
    std::string path = expand_home(text);
    if (!path.empty() && path[0] == '/') return path;
    const std::string& base = start_folder();
    if (base.empty() || base == "/") return "/" + path;
    return base + "/" + path;
}

// "/a/./b//c/../d" -> "/a/b/d", without following links, so that the name
// the user chose is the name the library sees.
std::string normalise(const std::string& path)
{
    std::vector<std::string> parts;
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        std::string part = path.substr(start, end - start);
        if (part == "..") {
            if (!parts.empty()) parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        start = end + 1;
    }
    std::string result;
    for (const std::string& part : parts) result += "/" + part;
    return result.empty() ? "/" : result;
}

char* complete_entry(const char* text, int state)
{
    static std::vector<std::string> matches;
    static size_t next;
    if (state == 0) {
        matches.clear();
        next = 0;
        std::string typed = text;
        size_t slash = typed.rfind('/');
        std::string folder_part = slash == std::string::npos ? "" : typed.substr(0, slash + 1);
        std::string name_part = slash == std::string::npos ? typed : typed.substr(slash + 1);
        std::string folder = absolute_path(folder_part.empty() ? "." : folder_part);
        if (DIR* dir = opendir(folder.c_str())) {
            while (dirent* entry = readdir(dir)) {
                std::string name = entry->d_name;
                if (name == "." || name == "..") continue;
                if (name.compare(0, name_part.size(), name_part) != 0) continue;
                if (name[0] == '.' && (name_part.empty() || name_part[0] != '.')) continue;
                struct stat info;
                std::string full = folder + "/" + name;
                if (stat(full.c_str(), &info) != 0) continue;
                if (S_ISDIR(info.st_mode)) {
                    matches.push_back(folder_part + name + "/");
                } else if (!completion_patterns || name_matches(*completion_patterns, name.c_str())) {
                    matches.push_back(folder_part + name);
                }
            }
            closedir(dir);
        }
    }
    if (next >= matches.size()) return nullptr;
    // The whole line is one path, so nothing may be appended to a match: a
    // space would become part of the name.
    rl_completion_suppress_append = 1;
    return strdup(matches[next++].c_str());
}

char** complete(const char* text, int start, int end)
{
    (void)start;
    (void)end;
    rl_attempted_completion_over = 1; // no fallback to the library folder
    return rl_completion_matches(text, complete_entry);
}

// One answer, or false on end of input.
bool read_answer(std::string& answer, bool interactive)
{
    if (interactive) {
        char* line = readline("File: ");
        if (!line) {
            fputc('\n', stderr);
            return false;
        }
        answer = line;
        if (*line) add_history(line);
        free(line);
        return true;
    }
    fputs("File: ", stderr);
    fflush(stderr);
    char* line = nullptr;
    size_t size = 0;
    ssize_t got = getline(&line, &size, stdin);
    if (got < 0) {
        free(line);
        fputc('\n', stderr);
        return false;
    }
    answer.assign(line, (size_t)got);
    free(line);
    while (!answer.empty() && (answer.back() == '\n' || answer.back() == '\r')) answer.pop_back();
    return true;
}

std::string parent_of(const std::string& path)
{
    size_t slash = path.rfind('/');
    if (slash == std::string::npos || slash == 0) return "/";
    return path.substr(0, slash);
}

int hex_digit(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// A file:// URL, as a file manager's drag and drop gives it, as its path:
// the host (empty or localhost) dropped, %XX decoded.  Anything else as it is.
std::string path_of_url(const std::string& text)
{
    if (text.compare(0, 7, "file://") != 0) return text;
    size_t start = 7;
    if (start < text.size() && text[start] != '/') {
        size_t slash = text.find('/', start);
        if (slash == std::string::npos) return text;
        start = slash;
    }
    std::string path;
    for (size_t i = start; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && hex_digit(text[i + 1]) >= 0 && hex_digit(text[i + 2]) >= 0) {
            path += (char)(hex_digit(text[i + 1]) * 16 + hex_digit(text[i + 2]));
            i += 2;
        } else {
            path += text[i];
        }
    }
    return path;
}

// The answer as a shell would read it, the way terminals paste and drop a
// path: blanks around it dropped, 'single' and "double" quotes and
// backslash escapes undone, a file:// URL turned into its path.
std::string as_a_shell_reads(const std::string& answer)
{
    std::string word;
    char quote = 0;
    size_t kept = 0; // of `word`: what a trailing blank may not take away
    for (size_t i = 0; i < answer.size(); ++i) {
        char c = answer[i];
        if (quote == '\'' && c != '\'') {
            word += c;
        } else if (quote == '"' && c == '\\' && i + 1 < answer.size() && strchr("\"\\$`", answer[i + 1])) {
            word += answer[++i];
        } else if (quote == '"' && c != '"') {
            word += c;
        } else if (quote) {
            quote = 0; // the closing quote
        } else if (c == '\'' || c == '"') {
            quote = c;
        } else if (c == '\\' && i + 1 < answer.size()) {
            word += answer[++i];
        } else if ((c == ' ' || c == '\t') && word.empty()) {
            continue; // a blank before the path
        } else {
            word += c;
            if (c == ' ' || c == '\t') continue;
        }
        kept = word.size();
    }
    if (!quote) word.resize(kept);
    return path_of_url(word);
}

bool exists(const std::string& path)
{
    struct stat info;
    return stat(path.c_str(), &info) == 0;
}

} // namespace

dialog_outcome terminal_open_file_dialog(const platform_dialog_request* request)
{
    std::vector<filter_pair> pairs = parse_filter(request->filter);
    const filter_pair* selected = pairs.empty() ? nullptr : &pairs[selected_filter(pairs, request->filter_index)];

    bool interactive = isatty(STDIN_FILENO);
    if (selected)
        fprintf(stderr, "Open an audio file. %s: ", selected->text.c_str());
    else
        fprintf(stderr, "Open a file. ");
    if (selected) {
        for (size_t i = 0; i < selected->patterns.size(); ++i)
            fprintf(stderr, "%s%s", i ? " " : "", selected->patterns[i].c_str());
        fputs(".\n", stderr);
    }
    fprintf(stderr, "Type the file's path%s; an empty line cancels.\n",
            interactive ? " (Tab completes)" : "");

    if (interactive) {
        rl_instream = stdin;
        rl_outstream = stderr;
        rl_attempted_completion_function = complete;
        // Spaces and quotes are part of file names here, not word breaks.
        static char no_breaks[] = "";
        rl_completer_word_break_characters = no_breaks;
        completion_patterns = selected ? &selected->patterns : nullptr;
    }

    dialog_outcome outcome = dialog_outcome::cancelled;
    std::string answer;
    while (read_answer(answer, interactive)) {
        if (answer.empty()) break;
        // As typed first, since a name may hold quotes and backslashes; where
        // that names nothing, as a shell reads it, as a pasted or dropped
        // path comes.
        std::string typed = normalise(absolute_path(answer));
        std::string shell_reading = as_a_shell_reads(answer);
        std::string read = shell_reading.empty() ? typed : normalise(absolute_path(shell_reading));
        std::string path = typed;
        if (!exists(typed) && read != typed && (exists(read) || (!exists(parent_of(typed)) && exists(parent_of(read)))))
            path = read;
        // A path that is not there is named both ways it was tried.
        const char* as_read = " (what was typed, read as a shell reads it)";
        bool path_must_exist = request->flags & platform_dialog_path_must_exist;
        bool file_must_exist = request->flags & platform_dialog_file_must_exist;
        struct stat info;
        if (path_must_exist && stat(parent_of(path).c_str(), &info) != 0) {
            if (parent_of(read) == parent_of(typed))
                fprintf(stderr, "The folder '%s' does not exist.\n", parent_of(typed).c_str());
            else
                fprintf(stderr, "The folder '%s' does not exist, nor '%s'%s.\n", parent_of(typed).c_str(),
                        parent_of(read).c_str(), as_read);
            continue;
        }
        if (file_must_exist) {
            if (stat(path.c_str(), &info) != 0) {
                if (read == typed)
                    fprintf(stderr, "The file '%s' does not exist.\n", typed.c_str());
                else
                    fprintf(stderr, "The file '%s' does not exist, nor '%s'%s.\n", typed.c_str(), read.c_str(),
                            as_read);
                continue;
            }
            if (S_ISDIR(info.st_mode)) {
                fprintf(stderr, "'%s' is a folder; type the path of a file.\n", path.c_str());
                continue;
            }
        }
        if (path.size() + 1 > request->max_file) {
            fprintf(stderr, "The path '%s' is longer than %u characters and cannot be used.\n",
                    path.c_str(), request->max_file - 1);
            continue;
        }
        memcpy(request->file, path.c_str(), path.size() + 1);
        outcome = dialog_outcome::chosen;
        break;
    }
    completion_patterns = nullptr;
    return outcome;
}
