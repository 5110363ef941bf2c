#include "output/png_writer.h"

#include <algorithm>
#include <csetjmp>
#include <cstring>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

#include <png.h>
#include <zlib.h>
#ifdef VORL_HAVE_LIBDEFLATE
#include <libdeflate.h>
#endif

#include "picture/text/text_renderer.h"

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

// The picture is mostly colour-map entries: repeated RGB triplets that
// deflate finds without help, while row filters turn them into noise.
// Unfiltered at a fast level is both smaller than libpng's default
// (adaptive filters, level 6) and several times quicker to write.
constexpr int compression_level = 2;

#ifdef VORL_HAVE_LIBDEFLATE
std::vector<unsigned char> whole_rows_deflated(const canvas& picture)
{
    const auto row_bytes = static_cast<std::size_t>(picture.width()) * 3;
    std::vector<unsigned char> raw(static_cast<std::size_t>(picture.height()) * (row_bytes + 1));
    for (int y = 0; y < picture.height(); ++y) {
        unsigned char* line = raw.data() + static_cast<std::size_t>(y) * (row_bytes + 1);
        line[0] = 0; // no filter
        std::memcpy(line + 1, picture.row(y), row_bytes);
    }
    libdeflate_compressor* compressor = libdeflate_alloc_compressor(1);
    if (!compressor) return {};
    std::vector<unsigned char> stream(libdeflate_zlib_compress_bound(compressor, raw.size()));
    const std::size_t size = libdeflate_zlib_compress(compressor, raw.data(), raw.size(), stream.data(), stream.size());
    libdeflate_free_compressor(compressor);
    stream.resize(size); // 0, and so empty, when it failed
    return stream;
}
#endif

// The image data as one zlib stream made of stripes of rows deflated side
// by side: each stripe but the last ends on a byte boundary (a sync flush),
// so their deflate data joins into one stream; the checksums join too.  A
// stripe starts without the one before it as history, which costs a little
// size at each seam.  Empty when zlib fails.
std::vector<unsigned char> compressed_rows(const canvas& picture, int threads)
{
#ifdef VORL_HAVE_LIBDEFLATE
    // On one or two threads libdeflate, at its fastest level (as small as
    // zlib's second), is quicker than zlib in stripes, and spends a third
    // of the processor time: what counts when files run side by side.
    if (threads <= 2) return whole_rows_deflated(picture);
#endif
    const int height = picture.height();
    const auto row_bytes = static_cast<std::size_t>(picture.width()) * 3;
    // Stripes of a quarter megabyte or more: smaller ones would spend more
    // on starting a thread than they save.
    const auto image_bytes = static_cast<std::size_t>(height) * (row_bytes + 1);
    const int stripes = static_cast<int>(std::clamp<std::size_t>(
        std::min<std::size_t>(static_cast<std::size_t>(std::max(threads, 1)), image_bytes / (256 * 1024)), 1,
        static_cast<std::size_t>(height)));
    struct stripe {
        std::vector<unsigned char> data;
        uLong adler = 0;
        uLong length = 0;
        bool ok = false;
    };
    std::vector<stripe> parts(static_cast<std::size_t>(stripes));
    // Memory running out in a helper thread is the render's to report: kept
    // and thrown again here once every helper is joined, not the end of
    // the process.
    std::mutex failed_mutex;
    std::exception_ptr failed;
    const auto deflate_rows = [&](int index) {
        stripe& part = parts[static_cast<std::size_t>(index)];
        const int first = static_cast<int>(static_cast<std::int64_t>(height) * index / stripes);
        const int end = static_cast<int>(static_cast<std::int64_t>(height) * (index + 1) / stripes);
        z_stream z{};
        if (deflateInit2(&z, compression_level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) return;
        const auto raw = static_cast<uLong>(end - first) * static_cast<uLong>(row_bytes + 1);
        try {
            part.data.resize(deflateBound(&z, raw) + 16);
        } catch (...) {
            deflateEnd(&z);
            throw;
        }
        part.adler = adler32(0, nullptr, 0);
        z.next_out = part.data.data();
        z.avail_out = static_cast<uInt>(part.data.size());
        const unsigned char no_filter = 0;
        bool ok = true;
        for (int y = first; y < end && ok; ++y) {
            const bool last_row = y + 1 == end;
            z.next_in = const_cast<unsigned char*>(&no_filter);
            z.avail_in = 1;
            ok = deflate(&z, Z_NO_FLUSH) == Z_OK;
            z.next_in = const_cast<unsigned char*>(picture.row(y));
            z.avail_in = static_cast<uInt>(row_bytes);
            const int flush = !last_row ? Z_NO_FLUSH : index + 1 == stripes ? Z_FINISH : Z_SYNC_FLUSH;
            const int status = ok ? deflate(&z, flush) : Z_STREAM_ERROR;
            ok = ok && z.avail_in == 0 && (flush == Z_FINISH ? status == Z_STREAM_END : status == Z_OK);
            part.adler = adler32(part.adler, &no_filter, 1);
            part.adler = adler32(part.adler, picture.row(y), static_cast<uInt>(row_bytes));
        }
        part.data.resize(part.data.size() - z.avail_out);
        part.length = raw;
        part.ok = ok && (first < end || index + 1 < stripes);
        deflateEnd(&z);
    };
    const auto deflate_stripe = [&](int index) {
        try {
            deflate_rows(index);
        } catch (...) {
            std::lock_guard lock(failed_mutex);
            if (!failed) failed = std::current_exception();
        }
    };
    {
        std::vector<std::thread> helpers;
        try {
            for (int i = 1; i < stripes; ++i) helpers.emplace_back(deflate_stripe, i);
        } catch (...) {
            // Fewer threads: the rest are deflated here.
        }
        deflate_stripe(0);
        for (std::size_t i = helpers.size() + 1; i < parts.size(); ++i) deflate_stripe(static_cast<int>(i));
        for (auto& helper : helpers) helper.join();
    }
    if (failed) std::rethrow_exception(failed);
    std::vector<unsigned char> stream{0x78, 0x01}; // deflate, 32 KiB window, fastest levels
    uLong adler = adler32(0, nullptr, 0);
    for (const stripe& part : parts) {
        if (!part.ok) return {};
        stream.insert(stream.end(), part.data.begin(), part.data.end());
        adler = adler32_combine(adler, part.adler, static_cast<z_off_t>(part.length));
    }
    for (int shift = 24; shift >= 0; shift -= 8) stream.push_back(static_cast<unsigned char>(adler >> shift));
    return stream;
}

// Only plain data lives in this frame, so that longjmp out of libpng skips
// no destructor.
bool encode(write_context* context, const canvas* picture, const std::vector<unsigned char>* rows,
            png_text* texts, int text_count)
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
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
    png_set_compression_level(png, compression_level);
    png_set_text(png, info, texts, text_count);
    png_write_info(png, info);
    if (rows->empty()) {
        for (int y = 0; y < picture->height(); ++y)
            png_write_row(png, const_cast<png_bytep>(picture->row(y)));
        png_write_end(png, info);
    } else {
        // The rows deflated already: libpng frames them as image data
        // chunks of a megabyte, and ends the file.
        constexpr std::size_t chunk = 1 << 20;
        for (std::size_t at = 0; at < rows->size(); at += chunk)
            png_write_chunk(png, reinterpret_cast<png_const_bytep>("IDAT"), rows->data() + at,
                            std::min(chunk, rows->size() - at));
        png_write_chunk(png, reinterpret_cast<png_const_bytep>("IEND"), nullptr, 0);
    }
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
               std::string& problem, int threads)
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
    // A failure here leaves it to libpng, row by row.
    const std::vector<unsigned char> rows = compressed_rows(picture, threads);
    write_context context{&sink, false, {}};
    if (encode(&context, &picture, &rows, entries.data(), static_cast<int>(entries.size()))) return true;
    problem = context.sink_failed ? "write failed" : context.message;
    return false;
}

} // namespace vorl
