// The library's entry: checks the arguments and options, runs the job, and
// turns every failure into one message and one result.
#include <charconv>
#include <new>
#include <string>
#include <string_view>

#include "failure.h"
#include "progress.h"
#include "render.h"
#include "vorl.h"

namespace vorl {

namespace {

// Entries past the third: "--threads=N" caps the workers (1 decodes in one
// pass on the calling thread).  Options of later versions are ignored, so a
// newer console can still drive this library.
render_options parse_options(int count, char** argv)
{
    render_options options;
    constexpr std::string_view threads = "--threads=";
    for (int i = 3; i < count; ++i) {
        const std::string_view option = argv[i] ? argv[i] : "";
        if (!option.starts_with(threads)) continue;
        const char* begin = option.data() + threads.size();
        const char* end = option.data() + option.size();
        int value = 0;
        const auto parsed = std::from_chars(begin, end, value);
        if (parsed.ec != std::errc() || parsed.ptr != end || value < 1 || value > 1024)
            throw failure(vorl_usage, "bad option '" + std::string(option) + "': N in --threads=N runs from 1 to 1024");
        options.analysis.workers = value;
    }
    return options;
}

int run(int count, char** argv, progress_reporter& progress)
{
    if (count < 3 || !argv || !argv[1] || !argv[2] || !*argv[1] || !*argv[2])
        throw failure(vorl_usage, "usage: vorl INPUT OUTPUT [--threads=N] (an audio file and the PNG image to "
                                  "write; got " +
                                      std::to_string(count < 1 ? 0 : count - 1) + " argument" +
                                      (count == 2 ? "" : "s") + ")");
    const render_options options = parse_options(count, argv);
    render_spectrogram(argv[1], argv[2], options, progress);
    return vorl_ok;
}

} // namespace

} // namespace vorl

extern "C" VORL_EXPORT int vorl_generate_spectrogram(int count, char** argv,
                                                     vorl_progress_callback on_progress,
                                                     int* progress_context,
                                                     vorl_error_callback on_error,
                                                     void* error_context)
{
    vorl::progress_reporter progress(on_progress, progress_context);
    std::string message;
    int result = vorl_internal_error;
    try {
        return vorl::run(count, argv, progress);
    } catch (const vorl::failure& f) {
        result = f.code();
        message = f.what();
    } catch (const vorl::interruption&) {
        result = vorl_interrupted;
        message = "the render of " + vorl::quoted_input(argv[1]) + " was interrupted";
    } catch (const std::bad_alloc&) {
        result = vorl_out_of_memory;
        message = "not enough memory for the spectrogram of " +
                  (count >= 2 && argv && argv[1] ? vorl::quoted_input(argv[1]) : std::string("the input"));
    } catch (const std::exception& e) {
        message = std::string("unexpected failure: ") + e.what();
    } catch (...) {
        message = "unexpected failure";
    }
    if (on_error) on_error(message.c_str(), error_context);
    return result;
}
