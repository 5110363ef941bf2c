// The library's entry: checks the arguments and options, runs the job, and
// turns every failure into one message and one result.
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "failure.h"
#include "option_parser.h"
#include "progress.h"
#include "render.h"
#include "vorl.h"

namespace vorl {

namespace {

// Returns only on success; every failure leaves as an exception for the caller to translate.
int run(int count, char** argv, progress_reporter& progress)
{
    // The program's name counts as the first argument, so a count of 2 reports "got 1 argument".
    // Empty paths are refused like missing ones.
    if (count < 3 || !argv || !argv[1] || !argv[2] || !*argv[1] || !*argv[2])
        throw failure(vorl_usage, "usage: vorl INPUT OUTPUT [--name=VALUE...] (an audio file and the PNG image to "
                                  "write; got " +
                                      std::to_string(count < 1 ? 0 : count - 1) + " argument" +
                                      (count == 2 ? "" : "s") + ")");
    std::vector<std::string_view> entries;
    // A null entry becomes an empty one, as a view cannot be built from a null pointer. The views
    // point into argv and copy nothing.
    for (int i = 3; i < count; ++i) entries.emplace_back(argv[i] ? argv[i] : "");
    const render_options options = parse_options(entries);
    render_spectrogram(argv[1], argv[2], options, progress);
    return vorl_ok;
}

} // namespace

} // namespace vorl

// Returns the result code and, on failure, passes the message to on_error once if it is set;
// success calls nothing.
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
        // The handlers go from the particular to the general: failure and bad_alloc both derive
        // from std::exception and would lose their own codes behind it.
        return vorl::run(count, argv, progress);
    } catch (const vorl::failure& f) {
        result = f.code();
        message = f.what();
    } catch (const vorl::interruption&) {
        result = vorl_interrupted;
        // An interruption comes from work after the argument check, so argv[1] is known to be
        // there.
        message = "the render of " + vorl::quoted_input(argv[1]) + " was interrupted";
    } catch (const std::bad_alloc&) {
        result = vorl_out_of_memory;
        // Memory can run out while the usage message is being built, before the arguments are
        // known to be good, so they are tested again.
        message = "not enough memory for the spectrogram of " +
                  (count >= 2 && argv && argv[1] ? vorl::quoted_input(argv[1]) : std::string("the input"));
    } catch (const std::exception& e) {
        // The result keeps its initial vorl_internal_error here and below.
        message = std::string("unexpected failure: ") + e.what();
    } catch (...) {
        message = "unexpected failure";
    }
    // The text belongs to this call, so a callback that wants it later must copy it.
    if (on_error) on_error(message.c_str(), error_context);
    return result;
}
