// A file's name is bytes (on Windows, in the ANSI code page); JSON and the
// report's page are UTF-8.  The analysis carries a name as "file", its
// text, and, where that text does not give the bytes back, "file_bytes" in
// hex, so that two names never meet in one "file" unnoticed and a name
// read back from a line is the name it was written for.  Header only: the
// command line reads back what the library writes.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "failure.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace vorl {

#ifdef _WIN32
namespace name_text_detail {

// Between code pages through UTF-16, or nothing when `text` is not in `from`.
inline std::optional<std::string> converted(std::string_view text, UINT from, UINT to)
{
    if (text.empty()) return std::string();
    const int size = static_cast<int>(text.size());
    const int wide_length = MultiByteToWideChar(from, MB_ERR_INVALID_CHARS, text.data(), size, nullptr, 0);
    if (wide_length <= 0) return std::nullopt;
    std::wstring wide(static_cast<std::size_t>(wide_length), L'\0');
    MultiByteToWideChar(from, MB_ERR_INVALID_CHARS, text.data(), size, wide.data(), wide_length);
    const int length = WideCharToMultiByte(to, 0, wide.data(), wide_length, nullptr, 0, nullptr, nullptr);
    if (length <= 0) return std::nullopt;
    std::string out(static_cast<std::size_t>(length), '\0');
    WideCharToMultiByte(to, 0, wide.data(), wide_length, out.data(), length, nullptr, nullptr);
    return out;
}

} // namespace name_text_detail
#endif

// `native` as UTF-8 text: on Windows converted from the ANSI code page;
// elsewhere as it is, each byte that is not UTF-8 written \xNN.
inline std::string as_utf8(std::string_view native)
{
#ifdef _WIN32
    if (auto text = name_text_detail::converted(native, CP_ACP, CP_UTF8)) return *text;
#endif
    std::string out;
    out.reserve(native.size());
    for (std::size_t i = 0; i < native.size();) {
        char32_t code = 0;
        const int length = utf8_sequence(native, i, code);
        if (length > 0) {
            out.append(native.substr(i, static_cast<std::size_t>(length)));
            i += static_cast<std::size_t>(length);
            continue;
        }
        static const char digits[] = "0123456789abcdef";
        const auto byte = static_cast<unsigned char>(native[i++]);
        out += "\\x";
        out += digits[byte >> 4];
        out += digits[byte & 15];
    }
    return out;
}

// The name that UTF-8 `text` stands for on this system: itself, or on
// Windows the same characters in the ANSI code page (nothing when it has
// none for one of them).
inline std::optional<std::string> native_of(std::string_view text)
{
#ifdef _WIN32
    return name_text_detail::converted(text, CP_UTF8, CP_ACP);
#else
    return std::string(text);
#endif
}

inline std::string hex_of(std::string_view bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (const char c : bytes) {
        out += digits[static_cast<unsigned char>(c) >> 4];
        out += digits[static_cast<unsigned char>(c) & 15];
    }
    return out;
}

inline std::optional<std::string> bytes_of_hex(std::string_view hex)
{
    const auto value = [](char c) {
        return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
    };
    if (hex.size() % 2) return std::nullopt;
    std::string out;
    out.reserve(hex.size() / 2);
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        const int high = value(hex[i]), low = value(hex[i + 1]);
        if (high < 0 || low < 0) return std::nullopt;
        out += static_cast<char>(high * 16 + low);
    }
    return out;
}

// The "file_bytes" a name needs beside its text, or nothing when the text
// gives its bytes back.
inline std::optional<std::string> name_bytes_field(const std::string& native)
{
    const std::optional<std::string> back = native_of(as_utf8(native));
    if (back && *back == native) return std::nullopt;
    return hex_of(native);
}

// The name a "file" and its "file_bytes" (null when there is none) stand
// for; nothing when the bytes are not hex or the text has no name here.
inline std::optional<std::string> name_of(const std::string& file, const std::string* file_bytes)
{
    if (file_bytes) return bytes_of_hex(*file_bytes);
    return native_of(file);
}

} // namespace vorl
