// Letters as the formats' own names use them: ASCII alone, whatever the
// locale (extensions, channel names such as FL or LFE).
#pragma once

#include <string>
#include <string_view>

namespace vorl {

inline std::string ascii_lower(std::string_view text)
{
    std::string lower(text);
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return lower;
}

} // namespace vorl
