#include "versions.h"

// FFmpeg linked statically into pnglib/vorl.dll (always on Windows) cannot
// be asked for its version: the headers this program and it were built from
// tell it.
#if defined(_WIN32) || defined(VORL_FFMPEG_BUILT_IN)
#define VORL_FFMPEG_FROM_HEADERS
#endif

extern "C" {
#ifdef VORL_FFMPEG_FROM_HEADERS
#include <libavcodec/version.h>
#include <libavformat/version.h>
#include <libavutil/ffversion.h>
#else
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/avutil.h>
#endif
}
#ifndef _WIN32
#include <FLAC/format.h>
#include <fftw3.h>
#endif
#include <ft2build.h>
#include FT_FREETYPE_H
#include <hb.h>
#include <png.h>

namespace vorl_cli {

namespace {

std::string ffmpeg_line()
{
#ifdef VORL_FFMPEG_FROM_HEADERS
#ifdef _WIN32
    const std::string library = "pnglib\\vorl.dll";
#else
    const std::string library = "pnglib/vorl.dll";
#endif
    return "FFmpeg " FFMPEG_VERSION ": libavformat " AV_STRINGIFY(LIBAVFORMAT_VERSION) ", libavcodec " AV_STRINGIFY(
               LIBAVCODEC_VERSION) " (built into " +
           library + ")\n";
#else
    const auto dotted = [](unsigned version) {
        return std::to_string(AV_VERSION_MAJOR(version)) + "." + std::to_string(AV_VERSION_MINOR(version)) + "." +
               std::to_string(AV_VERSION_MICRO(version));
    };
    return std::string("FFmpeg ") + av_version_info() + ": libavformat " + dotted(avformat_version()) +
           ", libavcodec " + dotted(avcodec_version()) + "\n";
#endif
}

#ifndef _WIN32
std::string freetype_version()
{
    FT_Library library = nullptr;
    if (FT_Init_FreeType(&library) != 0) return "(cannot be started)";
    FT_Int major = 0, minor = 0, patch = 0;
    FT_Library_Version(library, &major, &minor, &patch);
    FT_Done_FreeType(library);
    return std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
}

std::string fftw_version()
{
    // "fftw-3.3.10-sse2-avx": the release, then how it was built.
    std::string text = fftwf_version;
    if (text.rfind("fftw-", 0) == 0) text.erase(0, 5);
    return text;
}
#endif

} // namespace

std::string version_text()
{
    std::string text = "vorl " VORL_VERSION "\n" + ffmpeg_line();
#ifdef _WIN32
    // The other libraries are linked statically into pnglib\vorl.dll too:
    // these are the versions it and this program were both built from.
    text += "FFTW " VORL_BUILT_WITH_FFTW " (built in)\n";
    text += "libFLAC " VORL_BUILT_WITH_FLAC " (built in)\n";
    text += "libpng " PNG_LIBPNG_VER_STRING " (built in)\n";
    text += "FreeType " + std::to_string(FREETYPE_MAJOR) + "." + std::to_string(FREETYPE_MINOR) + "." +
            std::to_string(FREETYPE_PATCH) + " (built in)\n";
    text += "HarfBuzz " HB_VERSION_STRING " (built in)\n";
#else
    text += "FFTW " + fftw_version() + "\n";
    text += std::string("libFLAC ") + FLAC__VERSION_STRING + "\n";
    text += std::string("libpng ") + png_get_libpng_ver(nullptr) + "\n";
    text += "FreeType " + freetype_version() + "\n";
    text += std::string("HarfBuzz ") + hb_version_string() + "\n";
#endif
    return text;
}

} // namespace vorl_cli
