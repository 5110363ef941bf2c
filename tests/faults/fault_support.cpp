// Copyright (C) the vorl authors.  GPL-3.0-or-later.
#include "fault_support.h"

#include <fcntl.h>
#include <grp.h>
#include <png.h>
#include <pwd.h>
#include <setjmp.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <random>
#include <regex>
#include <sstream>
#include <stdexcept>

#include "child_process.h"


namespace fs = std::filesystem;

namespace {

// Makes audio samples, runs programs as limited and watched children, and turns what they leave
// into values that tests can compare. Samples are encoded on first request into one folder shared
// by the whole test process, under one mutex. run_cli and run_console prepare the options, hand
// over to launch and then parse the captured text; launch_and_kill goes its own way, since it must
// act while the child is still writing. The PNG part decodes a picture completely and collects its
// text fields, from which plotted_seconds takes the end time.
const char ffmpeg[] = "/usr/bin/ffmpeg";
const char mpcenc[] = "/usr/bin/mpcenc";

// The mutex guards both the set and the files in the folder. A name enters made only after its
// encoder succeeded, so a failed sample is tried again at the next request.
struct fixture_store {
    std::mutex mutex;
    temporary_folder folder;
    std::set<std::string> made;
};

// Built at first use, so a sample can be asked for whatever the order in which static objects of
// different files are set up.
fixture_store& store()
{
    static fixture_store s;
    return s;
}

// An encoder that fails or runs out of time throws, with the command and its standard error in the
// message, so no test goes on with a broken sample.
void encode(const std::vector<std::string>& command, const std::string& folder)
{
    const run_result r = run_program(command, folder, {}, "", 120);
    if (r.status != 0 || r.timed_out) {
        std::string text;
        for (const std::string& part : command) text += part + " ";
        throw std::runtime_error("could not make a fixture: " + text + "\n" + r.err);
    }
}

// -nostdin keeps ffmpeg from reading the input, and -y lets it replace a partial file left by an
// earlier failed attempt.
std::vector<std::string> ffmpeg_command(std::vector<std::string> arguments)
{
    std::vector<std::string> command = {ffmpeg, "-nostdin", "-hide_banner", "-loglevel", "error", "-y"};
    command.insert(command.end(), arguments.begin(), arguments.end());
    return command;
}

// With the store's mutex held.
void make(const std::string& name, fixture_store& s)
{
    if (s.made.count(name)) return;
    const std::string& dir = s.folder.path();
    if (name == "tone.wav") {
        // 1 kHz on the left, 3 kHz on the right; 44.1 kHz, which mpcenc takes.
        encode(ffmpeg_command({"-f", "lavfi", "-i", "sine=frequency=1000:sample_rate=44100:duration=2", "-f", "lavfi",
                               "-i", "sine=frequency=3000:sample_rate=44100:duration=2", "-filter_complex",
                               "[0][1]amerge=inputs=2", "-c:a", "pcm_s16le", "tone.wav"}),
               dir);
    } else if (name == "short.flac" || name == "long.flac") {
        // Fast to make and to decode, so that twenty minutes cost seconds.
        const std::string seconds = name == "short.flac" ? "60" : "1200";
        encode(ffmpeg_command({"-f", "lavfi", "-i", "sine=frequency=1000:sample_rate=22050:duration=" + seconds,
                               "-c:a", "flac", "-compression_level", "0", name}),
               dir);
    } else if (name == "tone.mpc") {
        // This calls make and not fixture, which would lock the mutex that is already held.
        make("tone.wav", s);
        encode({mpcenc, "--silent", "--overwrite", "tone.wav", "tone.mpc"}, dir);
    } else {
        // ffmpeg picks the container from the file name and the table only adds the codec. So
        // tone.aac and tone.m4a share their options, yet one becomes an ADTS stream and the other
        // an MP4 file.
        static const std::map<std::string, std::vector<std::string>> codecs = {
            {"tone.flac", {"-c:a", "flac"}},
            {"tone.mp3", {"-c:a", "libmp3lame", "-b:a", "128k"}},
            {"tone.aac", {"-c:a", "aac", "-b:a", "128k"}},
            {"tone.m4a", {"-c:a", "aac", "-b:a", "128k"}},
            {"tone.ogg", {"-c:a", "libvorbis", "-q:a", "4"}},
            {"tone.tta", {"-c:a", "tta"}},
            {"tone.wma", {"-c:a", "wmav2", "-b:a", "128k"}},
            {"tone.wv", {"-c:a", "wavpack"}},
        };
        const auto codec = codecs.find(name);
        if (codec == codecs.end()) throw std::runtime_error("no such fixture: " + name);
        make("tone.wav", s);
        std::vector<std::string> arguments = {"-i", "tone.wav"};
        arguments.insert(arguments.end(), codec->second.begin(), codec->second.end());
        arguments.push_back(name);
        encode(ffmpeg_command(arguments), dir);
    }
    s.made.insert(name);
}

// Reads from byte 0 with pread, because the shared file offset stands wherever the child's writes
// left it. A read error ends the text just as the end of the file does.
std::string read_descriptor(int fd)
{
    std::string text;
    char buffer[8192];
    off_t offset = 0;
    for (;;) {
        const ssize_t n = pread(fd, buffer, sizeof buffer, offset);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
        offset += n;
    }
    return text;
}

// An unnamed file, gone when closed.
int anonymous_file(const std::string& content)
{
    char name[] = "/tmp/vorl-fault-capture-XXXXXX";
    const int fd = mkstemp(name);
    if (fd < 0) throw std::runtime_error("mkstemp failed");
    // The open descriptor keeps the file alive without its name, so nothing has to be removed
    // later, even if the test process dies.
    unlink(name);
    std::size_t done = 0;
    while (done < content.size()) {
        const ssize_t n = write(fd, content.data() + done, content.size() - done);
        if (n <= 0) throw std::runtime_error("cannot write a child's input");
        done += static_cast<std::size_t>(n);
    }
    // The child inherits this offset; left at the end, its standard input would look empty.
    lseek(fd, 0, SEEK_SET);
    return fd;
}

// Takes the number after the seven characters of "VmPeak:"; stol skips the blanks and stops before
// the unit, so "VmPeak: 20480 kB" gives 20480. The result is 0 when the process or the line is not
// there.
long peak_vm_kib_of(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmPeak:", 0) == 0) return std::stol(line.substr(7));
    return 0;
}

void pause_briefly()
{
    struct timespec pause = {0, 5 * 1000 * 1000};
    nanosleep(&pause, nullptr);
}

} // namespace

// The lock is held while encoding, so a second thread that wants the same sample waits for it and
// does not encode it again.
std::string fixture(const std::string& name)
{
    fixture_store& s = store();
    std::lock_guard lock(s.mutex);
    make(name, s);
    return s.folder.path() + "/" + name;
}

// An absent sample gives an empty string and no exception, so that a caller can pass over it.
std::string shared_fixture(const std::string& name)
{
    const std::string path = std::string(VORL_SHARED_FIXTURES) + "/" + name;
    return fs::is_regular_file(path) ? path : std::string();
}

// The first ten samples are made on demand, so this can throw when an encoder fails. The last
// three come from the shared folder and have an empty path when they are not there.
std::vector<format_sample> every_format()
{
    // The cuts end inside what the demuxer must read before any audio: the
    // RIFF and fmt chunks, STREAMINFO, the ID3 tag, the first ADTS header,
    // ftyp, the first Ogg page header, the TTA header, the ASF header
    // object, the first WavPack block header, the SV8 stream header, the
    // APE descriptor, the SV7 header.
    return {
        {".wav", fixture("tone.wav"), 24},
        {".flac", fixture("tone.flac"), 20},
        {".mp3", fixture("tone.mp3"), 8},
        {".aac", fixture("tone.aac"), 5},
        {".m4a", fixture("tone.m4a"), 16},
        {".ogg", fixture("tone.ogg"), 20},
        {".tta", fixture("tone.tta"), 12},
        {".wma", fixture("tone.wma"), 20},
        {".wv", fixture("tone.wv"), 16},
        {".mpc", fixture("tone.mpc"), 8},
        {".ape", shared_fixture("mac-399.ape"), 20},
        {".wma", shared_fixture("lossless.wma"), 20},
        {".mpc", shared_fixture("click.mpc"), 12},
    };
}

// The first word of the command must be a path, since execve does not search PATH. A failed fork
// or capture file throws, while a step that fails in the child shows up as an exit status: 126 for
// the folder, 125 for a limit, 124 for the user, 123 for tracing and 127 for exec.
launch_result launch(const std::vector<std::string>& command, const launch_options& options, double seconds)
{
    std::vector<std::string> env_strings = environment_with(options.environment);
    std::vector<char*> envp;
    // The pointers lead into env_strings, and those of argv into command, so neither may change
    // before exec. The lists are built before the fork because allocating memory in the child
    // could hang on a lock held by another thread.
    for (std::string& e : env_strings) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<char*> argv;
    for (const std::string& a : command) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    gid_t group = 0;
    if (options.user) {
        // Looked up before the fork for the same reason. A user without a passwd entry gets a
        // group with the user's own number.
        const passwd* entry = getpwuid(*options.user);
        group = entry ? entry->pw_gid : static_cast<gid_t>(*options.user);
    }

    // Files rather than pipes: the output is read only after the child has ended, and a full pipe
    // would block the child until then.
    const int in = anonymous_file(options.input);
    const int out = anonymous_file("");
    const int err = anonymous_file("");
    const pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        // Only system calls from here to exec: the parent may have threads.
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        if (!options.folder.empty() && chdir(options.folder.c_str()) != 0) _exit(126);
        if (options.address_space) {
            const rlimit limit{*options.address_space, *options.address_space};
            if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(125);
        }
        // A write past this limit raises SIGXFSZ, which ends the program by default. With the
        // signal ignored the write fails with an error instead, which the program can report.
        if (options.file_size) {
            const rlimit limit{*options.file_size, *options.file_size};
            if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(125);
        }
        // An ignored signal stays ignored across exec.
        signal(SIGXFSZ, options.ignore_file_size_signal ? SIG_IGN : SIG_DFL);
        // Had the test process ignored SIGPIPE, the program would inherit that through exec.
        signal(SIGPIPE, SIG_DFL);
        if (options.user) {
            // The user changes last: once root is given up, the groups can no longer be set.
            if (setgroups(0, nullptr) != 0 || setgid(group) != 0 || setuid(*options.user) != 0) _exit(124);
        }
        // The child asks to be traced and stops itself, which gives the parent time to set the
        // tracing options before the program starts.
        if (options.stop_at_exit) {
            if (ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) _exit(123);
            raise(SIGSTOP);
        }
        execve(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    close(in);

    launch_result result;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    int status = 0;
    rusage usage{};
    bool killed = false;
    bool tracing = false;
    for (;;) {
        // WNOHANG makes this a poll, so the deadline below is checked while the child runs. The
        // same call collects the resource usage.
        const pid_t done = wait4(pid, &status, WNOHANG, &usage);
        if (done == pid) {
            if (WIFSTOPPED(status)) {
                // A tracing event has its number above the low 16 bits of the status; for a plain
                // signal stop this is 0.
                const int event = status >> 16;
                const int stop = WSTOPSIG(status);
                // Zero resumes the child without a signal, which is right for stops that exist
                // only because of the tracing.
                int deliver = 0;
                if (event == PTRACE_EVENT_EXIT) {
                    // Still holding its memory: the peak is final now.
                    result.peak_vm_kib = peak_vm_kib_of(pid);
                } else if (event == PTRACE_EVENT_EXEC) {
                } else if (stop == SIGSTOP && !tracing) {
                    // Its own stop before exec: from here on its exit stops it.
                    ptrace(PTRACE_SETOPTIONS, pid, nullptr,
                           reinterpret_cast<void*>(PTRACE_O_TRACEEXIT | PTRACE_O_TRACEEXEC | PTRACE_O_EXITKILL));
                    // Only the first SIGSTOP is the child's own; later ones are passed on like
                    // other signals.
                    tracing = true;
                } else {
                    // A signal meant for the program is handed back to it, or tracing would
                    // swallow it and change how the program behaves.
                    deliver = stop;
                }
                ptrace(PTRACE_CONT, pid, nullptr, reinterpret_cast<void*>(static_cast<long>(deliver)));
                continue;
            }
            break;
        }
        if (done < 0 && errno != EINTR) break;
        // The kill is sent once, and the loop goes on until the child has been collected, so the
        // result then carries both timed_out and the signal.
        if (!killed && std::chrono::steady_clock::now() >= deadline) {
            result.timed_out = true;
            kill(pid, SIGKILL);
            killed = true;
        }
        pause_briefly();
    }
    result.out = read_descriptor(out);
    result.err = read_descriptor(err);
    close(out);
    close(err);
    // Linux gives this figure in KiB.
    result.max_rss_kib = usage.ru_maxrss;
    if (WIFEXITED(status)) result.status = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
    return result;
}

// Hands each complete line of standard error, without its newline, to the callback and kills the
// child as soon as that returns true. The flag killed tells this apart from a child that ended,
// closed its standard error or ran out of time.
killed_run launch_and_kill(const std::vector<std::string>& command, const std::string& folder,
                           const std::function<bool(const std::string&)>& now, double seconds)
{
    std::vector<char*> argv;
    for (const std::string& a : command) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    int channel[2];
    // The close-on-exec flag shuts the child's two pipe ends at exec; the copy made on descriptor
    // 2 does not carry the flag and stays open.
    if (pipe2(channel, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    const int in = anonymous_file("");
    const pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        dup2(in, 0);
        dup2(channel[1], 2);
        if (chdir(folder.c_str()) != 0) _exit(126);
        execv(argv[0], argv.data());
        _exit(127);
    }
    close(in);
    // While the parent held a writing end, the read below would not see the end of the stream
    // after the child is gone.
    close(channel[1]);
    killed_run result;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    std::string line;
    char c = 0;
    // Byte by byte, so that nothing past the deciding line is waited for.
    while (!result.killed && std::chrono::steady_clock::now() < deadline) {
        const ssize_t n = read(channel[0], &c, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        result.err += c;
        if (c != '\n') {
            line += c;
            continue;
        }
        if (now(line)) {
            kill(pid, SIGKILL);
            result.killed = true;
        }
        line.clear();
    }
    // Keeps waitpid from waiting for a child that is still running. One that has already ended is
    // not yet collected, so its number cannot belong to another process.
    if (!result.killed) kill(pid, SIGKILL);
    close(channel[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
    return result;
}

// The build folder may sit where another user cannot reach it (a clone in
// root's home, or in a private temporary folder), so a run as another user
// gets its own copy of the command and its library, in a folder anyone may
// enter.  Made once; it stays until the test program ends.
static const std::string& cli_for_any_user()
{
    static const std::string path = [] {
        namespace fs = std::filesystem;
        std::string pattern = (fs::temp_directory_path() / "vorl-cli-XXXXXX").string();
        if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
        // The path is taken only now because mkdtemp has written the real name over the X's in
        // pattern.
        const fs::path folder = pattern;
        const fs::path cli = VORL_CLI_PATH;
        fs::create_directory(folder / "pnglib");
        fs::copy_file(cli, folder / "vorl");
        fs::copy_file(cli.parent_path() / "pnglib" / "vorl.dll", folder / "pnglib" / "vorl.dll");
        // mkdtemp opens the folder to its owner only. Others need the execute bit to enter the
        // folders and to run the program, but get no right to write.
        const auto readable = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec;
        for (const fs::path& p : {folder, folder / "pnglib", folder / "vorl", folder / "pnglib" / "vorl.dll"})
            fs::permissions(p, readable);
        // A sanitizer build names its suppressions file in the environment;
        // the other user must be able to read that too.
        if (const char* options = getenv("LSAN_OPTIONS")) {
            std::string text = options;
            const std::string key = "suppressions=";
            const std::size_t at = text.find(key);
            if (at != std::string::npos) {
                const std::size_t from = at + key.size();
                // The value runs to the next colon or to the end of the text: in
                // "suppressions=/a/b.supp:print=0" it is "/a/b.supp". A search that finds no colon
                // gives the largest size, which min cuts down to the length.
                const std::size_t end = std::min(text.find(':', from), text.size());
                const fs::path copy = folder / "lsan.supp";
                fs::copy_file(text.substr(from, end - from), copy);
                fs::permissions(copy, readable);
                text.replace(from, end - from, copy.string());
                setenv("LSAN_OPTIONS", text.c_str(), 1);
            }
        }
        // The exit handler must be a plain function and so cannot capture the folder. The string
        // is built before the handler is registered, and is therefore still alive when the handler
        // runs.
        static const std::string kept = folder.string();
        std::atexit([] {
            // Errors are dropped, as an exception leaving an exit handler would terminate the
            // program.
            std::error_code ignored;
            fs::remove_all(kept, ignored);
        });
        return (folder / "vorl").string();
    }();
    return path;
}

// Sorts the lines of standard error: "vorl: 42%" adds 42 to the percents, another line with the
// same prefix goes to the errors without its six characters, and the rest stays only in run.err. A
// run as another user starts the copied program.
cli_outcome run_cli(const std::string& input, const std::string& output, launch_options options, double seconds)
{
    cli_outcome outcome;
    const std::string program = options.user ? cli_for_any_user() : std::string(VORL_CLI_PATH);
    outcome.run = launch({program, input, output}, options, seconds);
    outcome.result = outcome.run.status;
    static const std::regex percent("vorl: ([0-9]+)%");
    for (const std::string& line : split_lines(outcome.run.err)) {
        std::smatch m;
        if (std::regex_match(line, m, percent))
            outcome.percents.push_back(std::stoi(m[1]));
        else if (line.rfind("vorl: ", 0) == 0)
            outcome.errors.push_back(line.substr(6));
    }
    return outcome;
}

std::string describe(const cli_outcome& outcome)
{
    std::ostringstream text;
    text << "exit status " << outcome.run.status;
    if (outcome.run.signal) text << ", ended by signal " << outcome.run.signal;
    if (outcome.run.timed_out) text << ", still running when its time was up";
    text << "; standard error:\n" << outcome.run.err;
    return text.str();
}

// Overwriting lets the same folder be prepared a second time.
void make_starting_folder(const std::string& folder)
{
    fs::create_directories(folder + "/pnglib");
    fs::copy_file(VORL_LIBRARY_PATH, folder + "/pnglib/vorl.dll", fs::copy_options::overwrite_existing);
}

// The options are a copy, whose folder, input and display variables are replaced here; limits and
// the other settings of the caller still apply.
console_outcome run_console(const std::string& folder, const std::string& answer, launch_options options)
{
    options.folder = folder;
    // The path, then the key that ends the pause.
    options.input = answer + "\n\n";
    options.environment["DISPLAY"] = std::nullopt;
    options.environment["WAYLAND_DISPLAY"] = std::nullopt;
    console_outcome outcome;
    outcome.run = launch({VORL_CONSOLE_PATH}, options, 120);
    outcome.lines = split_lines(outcome.run.out);
    static const std::regex result_line("generate file '(.*)' (success|fail)!");
    for (const std::string& line : outcome.lines) {
        const std::string opening = "error occurred.(";
        // The opening may follow other text on the line. In "error occurred.(abc)" it takes 16 of
        // 20 characters, and 20 - 0 - 16 - 1 leaves the 3 of "abc". A line without the closing
        // bracket is not counted.
        const std::size_t at = line.find(opening);
        if (at != std::string::npos && line.size() > at + opening.size() && line.back() == ')')
            outcome.errors.push_back(line.substr(at + opening.size(), line.size() - at - opening.size() - 1));
        std::smatch m;
        // With several result lines the last one wins; with none, image and verdict stay empty.
        if (std::regex_search(line, m, result_line)) {
            outcome.image = m[1];
            outcome.verdict = m[2];
        }
    }
    return outcome;
}

std::set<std::string> names_in(const std::string& folder)
{
    std::set<std::string> names;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder, error)) names.insert(entry.path().filename().string());
    return names;
}

std::vector<std::string> temporaries_among(const std::set<std::string>& names, const std::string& image_name)
{
    std::vector<std::string> found;
    for (const std::string& name : names) {
        // Only the first 200 characters of the image name are used. After this front, the first
        // character that is not a lower-case hex digit must be the dot of ".tmp", which leaves
        // exactly 12 digits between.
        const std::string front = "." + image_name.substr(0, 200) + ".";
        if (name.size() == front.size() + 16 && name.compare(0, front.size(), front) == 0 &&
            name.compare(name.size() - 4, 4, ".tmp") == 0 &&
            name.find_first_not_of("0123456789abcdef", front.size()) == name.size() - 4)
            found.push_back(name);
    }
    return found;
}

namespace {

// The null pointers let the cleanup run however far the set-up got, and the message is kept here
// so that it outlives the jump out of libpng.
struct png_reading {
    png_structp png = nullptr;
    png_infop info = nullptr;
    png_infop end = nullptr;
    FILE* file = nullptr;
    char message[256] = "";
};

// libpng does not allow an error handler to return, so this jumps back to the setjmp in
// decode_png. The message is copied first, cut to 255 characters if longer.
void on_png_error(png_structp png, png_const_charp message)
{
    auto* reading = static_cast<png_reading*>(png_get_error_ptr(png));
    std::snprintf(reading->message, sizeof reading->message, "%s", message ? message : "libpng error");
    png_longjmp(png, 1);
}

// Without this handler libpng would print its warnings on standard error.
void on_png_warning(png_structp, png_const_charp) {}

void collect_texts(png_structp png, png_infop info, png_facts& facts)
{
    png_textp texts = nullptr;
    int count = 0;
    // An iTXt chunk has its length in itxt_length and leaves text_length at 0; the other kinds do
    // the reverse.
    if (png_get_text(png, info, &texts, &count) > 0)
        for (int i = 0; i < count; ++i)
            facts.texts.emplace(texts[i].key ? texts[i].key : "",
                                texts[i].text ? std::string(texts[i].text, texts[i].itxt_length ? texts[i].itxt_length
                                                                                                 : texts[i].text_length)
                                              : "");
}

// Everything the longjmp may skip is plain data set up by the caller.
bool decode_png(png_reading& r, std::vector<png_byte>& pixels, std::vector<png_bytep>& rows, png_facts& facts)
{
    // An error in a later libpng call returns here a second time, now with a value other than
    // zero.
    if (setjmp(png_jmpbuf(r.png))) return false;
    png_init_io(r.png, r.file);
    png_read_info(r.png, r.info);
    facts.width = static_cast<int>(png_get_image_width(r.png, r.info));
    facts.height = static_cast<int>(png_get_image_height(r.png, r.info));
    png_set_expand(r.png);
    png_set_strip_16(r.png);
    // The row size below counts the expansion to full 8-bit samples only after this update; a
    // buffer sized earlier could be too small.
    png_read_update_info(r.png, r.info);
    const std::size_t stride = png_get_rowbytes(r.png, r.info);
    pixels.resize(stride * static_cast<std::size_t>(facts.height));
    rows.resize(static_cast<std::size_t>(facts.height));
    // The row pointers are taken after the resize, which may move the pixels.
    for (std::size_t y = 0; y < rows.size(); ++y) rows[y] = pixels.data() + y * stride;
    png_read_image(r.png, rows.data());
    // Reading on to the end makes a file damaged after its last row fail too, and brings in the
    // text stored behind the pixels.
    png_read_end(r.png, r.end);
    collect_texts(r.png, r.info, facts);
    collect_texts(r.png, r.end, facts);
    return true;
}

} // namespace

// Reports failure in the result and not by an exception: valid is set only when the whole file
// decodes, and otherwise problem says why.
png_facts read_png(const std::string& path)
{
    png_facts facts;
    png_reading r;
    r.file = std::fopen(path.c_str(), "rb");
    if (!r.file) {
        facts.problem = "cannot open " + path;
        return facts;
    }
    unsigned char signature[8] = {};
    if (std::fread(signature, 1, 8, r.file) != 8 || png_sig_cmp(signature, 0, 8) != 0) {
        std::fclose(r.file);
        facts.problem = "no PNG signature";
        return facts;
    }
    // libpng expects to read the signature itself, so the eight bytes taken above are given back.
    std::rewind(r.file);
    r.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &r, on_png_error, on_png_warning);
    r.info = r.png ? png_create_info_struct(r.png) : nullptr;
    r.end = r.png ? png_create_info_struct(r.png) : nullptr;
    std::vector<png_byte> pixels;
    std::vector<png_bytep> rows;
    if (r.png && r.info && r.end) {
        facts.valid = decode_png(r, pixels, rows, facts);
        if (!facts.valid) facts.problem = r.message;
    } else {
        facts.problem = "libpng could not start";
    }
    png_destroy_read_struct(&r.png, &r.info, &r.end);
    std::fclose(r.file);
    if (facts.valid && (facts.width <= 0 || facts.height <= 0)) {
        facts.valid = false;
        facts.problem = "no pixels";
    }
    return facts;
}

// A text holding "end_s=2.5" gives 2.5; without the "Plot area" text or the field the result is
// -1.
double plotted_seconds(const png_facts& png)
{
    static const std::regex end_field("end_s=([0-9.eE+-]+)");
    const auto area = png.texts.find("Plot area");
    std::smatch m;
    if (area == png.texts.end() || !std::regex_search(area->second, m, end_field)) return -1;
    return std::stod(m[1]);
}

// A file that cannot be opened reads as an empty string.
std::string read_bytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

void write_bytes(const std::string& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary) << bytes;
}

// The standard fixes the sequence of mt19937, so the same count and seed give the same bytes on
// each run.
std::string random_bytes(std::size_t count, unsigned seed)
{
    std::mt19937 random(seed);
    std::string bytes(count, '\0');
    for (char& b : bytes) b = static_cast<char>(random());
    return bytes;
}

// A test process that is not root gets its own user. As root, the change to "nobody" is first
// tried in a child, because the process could not take it back; where it is refused, there is no
// user to offer. The answer is worked out once.
std::optional<uid_t> unprivileged_user()
{
    static const std::optional<uid_t> user = []() -> std::optional<uid_t> {
        if (geteuid() != 0) return static_cast<uid_t>(geteuid());
        const passwd* nobody = getpwnam("nobody");
        if (!nobody) return std::nullopt;
        const uid_t uid = nobody->pw_uid;
        const gid_t gid = nobody->pw_gid;
        const pid_t pid = fork();
        if (pid < 0) return std::nullopt;
        if (pid == 0) _exit(setgroups(0, nullptr) == 0 && setgid(gid) == 0 && setuid(uid) == 0 ? 0 : 1);
        int status = 0;
        waitpid(pid, &status, 0);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
        return uid;
    }();
    return user;
}

// GCC announces a sanitizer with macros, Clang through __has_feature. The inner test stands alone
// because a preprocessor without __has_feature could not parse it on the same line.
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
