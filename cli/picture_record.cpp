#include "picture_record.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <fstream>

namespace vorl_cli {

namespace {

std::uint32_t big_endian(const unsigned char* bytes)
{
    return std::uint32_t{bytes[0]} << 24 | std::uint32_t{bytes[1]} << 16 | std::uint32_t{bytes[2]} << 8 | bytes[3];
}

// Latin-1 (tEXt's) as UTF-8, as the writer took it.
std::string utf8_of_latin1(const std::string& latin1)
{
    std::string text;
    for (const char c : latin1) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x80) {
            text += c;
        } else {
            text += static_cast<char>(0xc0 | byte >> 6);
            text += static_cast<char>(0x80 | (byte & 0x3f));
        }
    }
    return text;
}

} // namespace

std::optional<std::map<std::string, std::string>> picture_texts(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    static const unsigned char signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    unsigned char head[8];
    if (!in.read(reinterpret_cast<char*>(head), 8) || !std::equal(head, head + 8, signature)) return std::nullopt;
    std::map<std::string, std::string> texts;
    // A picture's chunks before its pixels are a few kilobytes; a chunk far
    // larger is no text of ours and is stepped over.
    constexpr std::uint32_t largest_text = 1 << 20;
    for (;;) {
        unsigned char header[8];
        if (!in.read(reinterpret_cast<char*>(header), 8)) return std::nullopt;
        const std::uint32_t length = big_endian(header);
        const std::string type(reinterpret_cast<const char*>(header + 4), 4);
        if (type == "IDAT" || type == "IEND") return texts;
        if ((type != "tEXt" && type != "iTXt") || length > largest_text) {
            if (!in.seekg(static_cast<std::streamoff>(length) + 4, std::ios::cur)) return std::nullopt;
            continue;
        }
        std::string data(length, '\0');
        if (!in.read(data.data(), length) || !in.seekg(4, std::ios::cur)) return std::nullopt;
        const std::size_t end_of_keyword = data.find('\0');
        if (end_of_keyword == std::string::npos) continue;
        const std::string keyword = data.substr(0, end_of_keyword);
        if (type == "tEXt") {
            texts[keyword] = utf8_of_latin1(data.substr(end_of_keyword + 1));
            continue;
        }
        // iTXt: compression flag and method, language, translated keyword, text.
        std::size_t at = end_of_keyword + 1;
        if (at + 2 > data.size() || data[at] != 0) continue; // compressed: not ours
        at += 2;
        const std::size_t language_end = data.find('\0', at);
        if (language_end == std::string::npos) continue;
        const std::size_t translated_end = data.find('\0', language_end + 1);
        if (translated_end == std::string::npos) continue;
        texts[keyword] = data.substr(translated_end + 1);
    }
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
