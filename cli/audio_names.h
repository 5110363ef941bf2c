// The names of audio files: what the command line takes from the folders
// it goes into, and what its completion and manual offer.  Pictures, cover
// art, cue sheets and logs beside the music are left alone.  A file named
// on the command line is tried whatever its name.
#pragma once

#include <array>
#include <string_view>

namespace vorl_cli {

inline constexpr std::array<std::string_view, 16> audio_extensions = {
    "aac", "ape", "flac", "m4a", "m4b", "mp2", "mp3", "mpc", "oga", "ogg", "opus", "tta", "w64", "wav", "wma", "wv"};

} // namespace vorl_cli
