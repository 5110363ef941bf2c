// Where the labels' font is on Linux and other fontconfig systems.
#include <cerrno>
#include <mutex>
#include <string>

#include <fcntl.h>
#include <unistd.h>

#include <unistd.h>

#include <fontconfig/fontconfig.h>

#include "failure.h"
#include "picture/text/font_lookup.h"

namespace vorl {

namespace {

// Older fontconfig releases race when two threads initialise it at once;
// one look-up at a time costs nothing noticeable.
std::mutex& fontconfig_mutex()
{
    static std::mutex mutex;
    return mutex;
}

// Where distributions put DejaVu Sans Book, the face fontconfig is asked
// for below: found there, the labels need no fontconfig start-up (reading
// its configuration and caches, a few milliseconds a render).
constexpr const char* known_font_files[] = {
    "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", // Debian, Ubuntu
    "/usr/share/fonts/dejavu-sans-fonts/DejaVuSans.ttf", // Fedora
    "/usr/share/fonts/TTF/DejaVuSans.ttf",               // Arch
    "/usr/share/fonts/dejavu/DejaVuSans.ttf",            // openSUSE, Alpine
};

} // namespace

std::string find_font_file()
{
    for (const char* known : known_font_files)
        if (::access(known, R_OK) == 0) return known;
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
    if (found.empty()) {
        // fontconfig finds nothing when it cannot open its configuration
        // and caches: with no descriptor to be had, that is the cause.
        fail_when_out_of_descriptors("/dev/null", "look for a font for the labels");
        throw failure(vorl_font_missing,
                      "no font for the labels was found; install a font package such as fonts-dejavu-core");
    }
    return found;
}

std::vector<font_face_file> find_fallback_fonts(const std::u32string& missing)
{
    std::vector<font_face_file> found;
    std::lock_guard lock(fontconfig_mutex());
    FcConfig* config = FcConfigGetCurrent();
    FcPattern* pattern = FcNameParse(reinterpret_cast<const FcChar8*>("sans-serif"));
    FcCharSet* wanted = FcCharSetCreate();
    if (config && pattern && wanted) {
        for (char32_t code : missing) FcCharSetAddChar(wanted, static_cast<FcChar32>(code));
        FcPatternAddCharSet(pattern, FC_CHARSET, wanted);
        FcConfigSubstitute(config, pattern, FcMatchPattern);
        FcDefaultSubstitute(pattern);
        FcResult result = FcResultNoMatch;
        // Trimmed: each face in the list adds characters the ones before
        // it lack.
        FcFontSet* sorted = FcFontSort(config, pattern, FcTrue, nullptr, &result);
        FcCharSet* covered = FcCharSetCreate();
        for (int i = 0; sorted && covered && i < sorted->nfont; ++i) {
            FcPattern* font = sorted->fonts[i];
            FcChar8* file = nullptr;
            FcCharSet* holds = nullptr;
            int index = 0;
            FcBool scalable = FcTrue;
            if (FcPatternGetString(font, FC_FILE, 0, &file) != FcResultMatch || !file ||
                FcPatternGetCharSet(font, FC_CHARSET, 0, &holds) != FcResultMatch || !holds)
                continue;
            FcPatternGetBool(font, FC_SCALABLE, 0, &scalable);
            FcPatternGetInteger(font, FC_INDEX, 0, &index);
            if (!scalable) continue;
            // Only faces that hold a missing character not yet covered.
            bool adds = false;
            for (char32_t code : missing) {
                const auto c = static_cast<FcChar32>(code);
                if (FcCharSetHasChar(holds, c) && !FcCharSetHasChar(covered, c)) {
                    adds = true;
                    FcCharSetAddChar(covered, c);
                }
            }
            if (adds) found.push_back({reinterpret_cast<const char*>(file), index});
            if (FcCharSetIsSubset(wanted, covered)) break;
        }
        if (covered) FcCharSetDestroy(covered);
        if (sorted) FcFontSetDestroy(sorted);
    }
    if (wanted) FcCharSetDestroy(wanted);
    if (pattern) FcPatternDestroy(pattern);
    return found;
}

} // namespace vorl
