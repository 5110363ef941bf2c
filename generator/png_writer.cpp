#include "png_writer.h"

#include <csetjmp>
#include <cstring>

#include <png.h>

#include "text.h"

namespace vorl {

namespace {

struct write_context {
    byte_sink* sink;
    bool sink_failed;
    char message[160];
};

void on_write(png_structp png, png_bytep data, png_size_t length)
{
    auto* context = static_cast<write_context*>(png_get_io_ptr(png));
    if (!context->sink->write(data, length)) {
        context->sink_failed = true;
        png_error(png, "write failed");
    }
}

void on_flush(png_structp) {}

void on_error(png_structp png, png_const_charp message)
{
    auto* context = static_cast<write_context*>(png_get_error_ptr(png));
    std::snprintf(context->message, sizeof context->message, "%s", message ? message : "");
    png_longjmp(png, 1);
}

void on_warning(png_structp, png_const_charp) {}

// Only plain data lives in this frame, so that longjmp out of libpng skips
// no destructor.
bool encode(write_context* context, const canvas* picture, png_text* texts, int text_count)
{
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, context, on_error, on_warning);
    if (!png) return false;
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        return false;
    }
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_set_write_fn(png, context, on_write, on_flush);
    png_set_IHDR(png, info, static_cast<png_uint_32>(picture->width()), static_cast<png_uint_32>(picture->height()),
                 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    // The picture is mostly colour-map entries: repeated RGB triplets that
    // deflate finds without help, while row filters turn them into noise.
    // Unfiltered at a fast level is both smaller than libpng's default
    // (adaptive filters, level 6) and several times quicker to write.
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
    png_set_compression_level(png, 2);
    png_set_text(png, info, texts, text_count);
    png_write_info(png, info);
    for (int y = 0; y < picture->height(); ++y)
        png_write_row(png, const_cast<png_bytep>(picture->row(y)));
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return true;
}

} // namespace

bool to_latin1(const std::string& utf8, std::string& latin1)
{
    latin1.clear();
    for (char32_t code : decode_text(utf8)) {
        if (code > 0xFF) return false;
        latin1.push_back(static_cast<char>(static_cast<unsigned char>(code)));
    }
    return true;
}

bool write_png(byte_sink& sink, const canvas& picture, const std::vector<text_chunk>& texts,
               std::string& problem)
{
    // Values prepared up front: libpng keeps pointers into them until the end.
    std::vector<std::string> keys(texts.size()), values(texts.size());
    std::vector<png_text> entries(texts.size());
    for (std::size_t i = 0; i < texts.size(); ++i) {
        keys[i] = texts[i].keyword;
        std::memset(&entries[i], 0, sizeof entries[i]);
        if (to_latin1(texts[i].value, values[i])) {
            entries[i].compression = PNG_TEXT_COMPRESSION_NONE;
        } else {
            // iTXt needs valid UTF-8; decode_text already made a guess for
            // stray bytes, so encode those code points again.
            std::string clean;
            for (char32_t c : decode_text(texts[i].value)) {
                if (c < 0x80) clean.push_back(static_cast<char>(c));
                else if (c < 0x800) { clean.push_back(static_cast<char>(0xC0 | (c >> 6))); clean.push_back(static_cast<char>(0x80 | (c & 0x3F))); }
                else if (c < 0x10000) { clean.push_back(static_cast<char>(0xE0 | (c >> 12))); clean.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F))); clean.push_back(static_cast<char>(0x80 | (c & 0x3F))); }
                else { clean.push_back(static_cast<char>(0xF0 | (c >> 18))); clean.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F))); clean.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F))); clean.push_back(static_cast<char>(0x80 | (c & 0x3F))); }
            }
            values[i] = clean;
            entries[i].compression = PNG_ITXT_COMPRESSION_NONE;
            entries[i].lang = nullptr;
            entries[i].lang_key = nullptr;
        }
        entries[i].key = keys[i].data();
        entries[i].text = values[i].data();
        entries[i].text_length = values[i].size();
    }
    write_context context{&sink, false, {}};
    if (encode(&context, &picture, entries.data(), static_cast<int>(entries.size()))) return true;
    problem = context.sink_failed ? "write failed" : context.message;
    return false;
}

} // namespace vorl
