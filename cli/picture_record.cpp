#include "picture_record.h"

#include "path_text.h"

#include <csetjmp>
#include <cstdlib>
#include <fstream>

#include <png.h>

namespace vorl_cli {

namespace {

// Latin-1 (tEXt's and zTXt's) as UTF-8, as the writer took it.
std::string utf8_of_latin1(const char* latin1, std::size_t length)
{
    std::string text;
    for (std::size_t at = 0; at < length; ++at) {
        const auto byte = static_cast<unsigned char>(latin1[at]);
        if (byte < 0x80) {
            text += static_cast<char>(byte);
        } else {
            text += static_cast<char>(0xc0 | byte >> 6);
            text += static_cast<char>(0x80 | (byte & 0x3f));
        }
    }
    return text;
}

void read_from_stream(png_structp png, png_bytep data, png_size_t length)
{
    auto& in = *static_cast<std::ifstream*>(png_get_io_ptr(png));
    if (!in.read(reinterpret_cast<char*>(data), static_cast<std::streamsize>(length)))
        png_error(png, "cut short");
}

// A picture that cannot be read is no record: libpng's complaints about it
// are not the user's concern here, since the picture is simply drawn again.
void quiet(png_structp, png_const_charp) {}

void give_up(png_structp png, png_const_charp)
{
    std::longjmp(png_jmpbuf(png), 1);
}

// The chunks up to the first of the pixels, where ours are; no pixel is
// decoded.  Alone in a function of its own, so that libpng's jump back on a
// broken file passes over nothing with a destructor.
bool read_head(png_structp png, png_infop info, std::ifstream& in)
{
    if (setjmp(png_jmpbuf(png))) return false;
    png_set_read_fn(png, &in, read_from_stream);
    png_read_info(png, info);
    return true;
}

} // namespace

std::optional<std::map<std::string, std::string>> picture_texts(const std::string& path)
{
    std::ifstream in(path_of(path), std::ios::binary);
    if (!in) return std::nullopt;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, give_up, quiet);
    if (!png) return std::nullopt;
    png_infop info = png_create_info_struct(png);
    const bool read = info && read_head(png, info, in);
    std::optional<std::map<std::string, std::string>> texts;
    if (read) {
        texts.emplace();
        png_textp text = nullptr;
        int count = 0;
        png_get_text(png, info, &text, &count);
        for (int i = 0; i < count; ++i)
            (*texts)[text[i].key] = text[i].compression >= PNG_ITXT_COMPRESSION_NONE
                                        ? std::string(text[i].text, text[i].itxt_length)
                                        : utf8_of_latin1(text[i].text, text[i].text_length);
    }
    png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
    return texts;
}

std::optional<double> picture_top_frequency(const std::map<std::string, std::string>& texts)
{
    const auto area = texts.find("Plot area");
    if (area == texts.end()) return std::nullopt;
    const std::size_t at = area->second.find(" max_hz=");
    if (at == std::string::npos) return std::nullopt;
    const std::string number = area->second.substr(at + 8, area->second.find(' ', at + 8) - at - 8);
    char* end = nullptr;
    const double value = std::strtod(number.c_str(), &end);
    if (end == number.c_str()) return std::nullopt;
    return value;
}

} // namespace vorl_cli
