// A failure carries the result the entry returns and the one message the
// user sees, so that each stage can say precisely what went wrong where it
// knows best, and the entry reports it once.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

#include "vorl.h"

namespace vorl {

class failure : public std::runtime_error {
public:
    failure(vorl_result code, const std::string& message)
        : std::runtime_error(message), code_(code) {}
    vorl_result code() const noexcept { return code_; }

private:
    vorl_result code_;
};

// The length of the UTF-8 character that starts at `at` (its code point in
// `code`), or 0 when the bytes there are not UTF-8: a stray byte, a cut
// sequence, an overlong form, a surrogate or beyond U+10FFFF.
inline int utf8_sequence(std::string_view text, std::size_t at, char32_t& code)
{
    const auto byte = static_cast<unsigned char>(text[at]);
    if (byte < 0x80) {
        code = byte;
        return 1;
    }
    const int length = byte >= 0xC2 && byte <= 0xDF ? 2 : byte >= 0xE0 && byte <= 0xEF ? 3
                       : byte >= 0xF0 && byte <= 0xF4                                  ? 4
                                                                                       : 0;
    if (length == 0 || at + static_cast<std::size_t>(length) > text.size()) return 0;
    code = length == 2 ? byte & 0x1Fu : length == 3 ? byte & 0x0Fu : byte & 0x07u;
    for (int k = 1; k < length; ++k) {
        const auto next = static_cast<unsigned char>(text[at + static_cast<std::size_t>(k)]);
        if ((next & 0xC0) != 0x80) return 0;
        code = (code << 6) | (next & 0x3Fu);
    }
    if (length == 3 && (code < 0x800 || (code >= 0xD800 && code < 0xE000))) return 0;
    if (length == 4 && (code < 0x10000 || code > 0x10FFFF)) return 0;
    return length;
}

// A name, or anything else a user or a file supplied, as it may be shown
// in a message: a control character as an escape (\e, \n, \r, \t, else
// \xNN), so that a file name cannot retitle or clear the terminal it is
// printed on; a byte that is not UTF-8 as \xNN, so that every message is
// valid UTF-8 and two names that differ in such bytes read differently; C1
// controls and the marks that reverse the direction of text as \uNNNN.
// On Windows names are in the ANSI code page, where bytes above 0x7F are
// characters: only the controls below it are escaped there.  The one
// place that escapes, for the library and the command line alike.
inline std::string escaped(std::string_view text)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(text.size());
    const auto hex = [&](unsigned char byte) {
        out += "\\x";
        out += digits[byte >> 4];
        out += digits[byte & 15];
    };
    for (std::size_t i = 0; i < text.size();) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte < 0x20 || byte == 0x7F) {
            switch (byte) {
            case 0x1B: out += "\\e"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default: hex(byte);
            }
            ++i;
            continue;
        }
#ifdef _WIN32
        out += static_cast<char>(byte);
        ++i;
#else
        char32_t code = 0;
        const int length = utf8_sequence(text, i, code);
        if (length == 0) {
            hex(byte);
            ++i;
            continue;
        }
        if ((code >= 0x80 && code <= 0x9F) || (code >= 0x202A && code <= 0x202E) ||
            (code >= 0x2066 && code <= 0x2069)) {
            out += "\\u";
            for (int shift = 12; shift >= 0; shift -= 4) out += digits[(code >> shift) & 15];
        } else {
            out.append(text.substr(i, static_cast<std::size_t>(length)));
        }
        i += static_cast<std::size_t>(length);
#endif
    }
    return out;
}

// How a path appears in messages: quoted, so that spaces and odd names are
// unambiguous, and escaped.
inline std::string quoted(const std::string& path) { return "'" + escaped(path) + "'"; }

// The path "-" stands for standard input or output, as on any command line;
// a file of that name is reached as "./-".
inline bool is_standard_stream(const std::string& path) { return path == "-"; }
inline std::string quoted_input(const std::string& path)
{
    return is_standard_stream(path) ? "standard input" : quoted(path);
}
inline std::string quoted_output(const std::string& path)
{
    return is_standard_stream(path) ? "standard output" : quoted(path);
}

} // namespace vorl
