#include "fft_wisdom.h"

#include <cstdlib>
#include <filesystem>
#include <random>
#include <system_error>

#include <fftw3.h>

namespace vorl {

namespace {

// Measuring a size takes about 0.1 s for 1024 points, 0.7 s for 65536, once
// for each user; the later renders read the plan from the wisdom.  On a
// machine slow enough to reach this bound, measuring stops with the best
// plan found so far (which FFTW then keeps out of the wisdom).
constexpr double measuring_limit_seconds = 1.0;

std::string variable(const char* name)
{
    const char* value = std::getenv(name);
    return value ? value : "";
}

} // namespace

std::string fft_wisdom_path()
{
    namespace fs = std::filesystem;
#ifdef _WIN32
    const std::string base = variable("LOCALAPPDATA");
    if (base.empty()) return {};
    return (fs::path(base) / "vorl" / "fftw3f-wisdom").string();
#else
    // Relative values are to be ignored, as the XDG base directories say.
    std::string base = variable("XDG_CACHE_HOME");
    if (base.empty() || base[0] != '/') {
        const std::string home = variable("HOME");
        if (home.empty() || home[0] != '/') return {};
        base = home + "/.cache";
    }
    return base + "/vorl/fftw3f-wisdom";
#endif
}

void load_fft_wisdom()
{
    fftwf_set_timelimit(measuring_limit_seconds);
    const std::string path = fft_wisdom_path();
    if (path.empty()) return;
    std::error_code error;
    if (!std::filesystem::is_regular_file(path, error)) return;
    // A damaged file may have been read in part: none of it is kept.
    if (!fftwf_import_wisdom_from_filename(path.c_str())) fftwf_forget_wisdom();
}

void save_fft_wisdom()
{
    namespace fs = std::filesystem;
    const std::string path = fft_wisdom_path();
    if (path.empty()) return;
    std::error_code error;
    fs::create_directories(fs::path(path).parent_path(), error);
    if (error) return;
    // Written aside and renamed over the old file, so that a process
    // racing this one reads either file whole, never half of one.
    std::random_device random;
    const std::string aside = path + ".tmp-" + std::to_string(random()) + std::to_string(random());
    if (!fftwf_export_wisdom_to_filename(aside.c_str())) {
        fs::remove(aside, error);
        return;
    }
    fs::rename(aside, path, error);
    if (error) fs::remove(aside, error);
}

} // namespace vorl
