// Copyright (C) the vorl authors.  GPL-3.0-or-later.
#include "fault_inputs.h"

#include <filesystem>
#include <iostream>
#include <random>

#include "fixtures.h"

namespace fs = std::filesystem;

namespace {

std::string shared_or_empty(const std::string& name)
{
    const fs::path path = shared_fixture(name);
    return fs::is_regular_file(path) ? path.string() : std::string();
}

} // namespace

std::vector<format_sample> every_format()
{
    // The cuts end inside what the demuxer must read before any audio: the
    // RIFF and fmt chunks, STREAMINFO, the ID3 tag, the first ADTS header,
    // ftyp, the first Ogg page header, the TTA header, the ASF header
    // object, the first WavPack block header, the SV8 stream header, the
    // APE descriptor, the SV7 header.
    return {
        {".wav", fixture("tone.wav"), 24},
        {".flac", fixture("tone.flac"), 20},
        {".mp3", fixture("tone.mp3"), 8},
        {".aac", fixture("tone.aac"), 5},
        {".m4a", fixture("tone.m4a"), 16},
        {".ogg", fixture("tone.ogg"), 20},
        {".tta", fixture("tone.tta"), 12},
        {".wma", fixture("tone_v2.wma"), 20},
        {".wv", fixture("tone.wv"), 16},
        {".mpc", fixture("tone.mpc"), 8},
        {".ape", shared_or_empty("mac-399.ape"), 20},
        {".wma", shared_or_empty("lossless.wma"), 20},
        {".mpc", shared_or_empty("click.mpc"), 12},
    };
}

void for_each_format(const std::function<void(const format_sample&, int index)>& check)
{
    std::string absent;
    int index = 0;
    for (const format_sample& format : every_format()) {
        ++index;
        if (format.path.empty())
            absent += " " + format.extension;
        else
            check(format, index);
    }
    if (!absent.empty()) std::cout << "[ NOTE     ] no shared sample here for" << absent << std::endl;
}

std::string random_bytes(std::size_t count, unsigned seed)
{
    std::mt19937 random(seed);
    std::string bytes(count, '\0');
    for (char& b : bytes) b = static_cast<char>(random());
    return bytes;
}
