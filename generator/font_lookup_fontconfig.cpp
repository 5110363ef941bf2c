// Where the labels' font is on Linux and other fontconfig systems.
#include <mutex>

#include <fontconfig/fontconfig.h>

#include "failure.h"
#include "text.h"

namespace vorl {

namespace {

// Older fontconfig releases race when two threads initialise it at once;
// one look-up at a time costs nothing noticeable.
std::mutex& fontconfig_mutex()
{
    static std::mutex mutex;
    return mutex;
}

} // namespace

std::string find_font_file()
{
    std::string found;
    {
        std::lock_guard lock(fontconfig_mutex());
        // The process's configuration, built from the existing caches once;
        // never a rescan of the fonts.
        FcConfig* config = FcConfigGetCurrent();
        FcPattern* pattern = FcNameParse(reinterpret_cast<const FcChar8*>("DejaVu Sans:style=Book"));
        if (config && pattern) {
            FcConfigSubstitute(config, pattern, FcMatchPattern);
            FcDefaultSubstitute(pattern);
            FcResult result = FcResultNoMatch;
            FcPattern* match = FcFontMatch(config, pattern, &result);
            FcChar8* file = nullptr;
            FcBool scalable = FcFalse;
            if (match && FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch && file &&
                (FcPatternGetBool(match, FC_SCALABLE, 0, &scalable) != FcResultMatch || scalable))
                found = reinterpret_cast<const char*>(file);
            if (match) FcPatternDestroy(match);
        }
        if (pattern) FcPatternDestroy(pattern);
    }
    if (found.empty())
        throw failure(vorl_font_missing,
                      "no font for the labels was found; install a font package such as fonts-dejavu-core");
    return found;
}

} // namespace vorl
