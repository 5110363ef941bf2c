#include "picture/header_line.h"

#include <cmath>

#include "picture/number_text.h"

namespace vorl {

std::string facts_line(const stream_facts& facts, const sample_format& format, double duration)
{
    const std::string dot = "  \xC2\xB7  ";
    std::string line = facts.format + dot;
    if (!facts.bit_depth.empty()) line += facts.bit_depth + dot;
    line += grouped(format.sample_rate) + " Hz" + dot;
    const auto channels = format.channel_names.size();
    line += format.layout_name.empty() || format.layout_name.find("channels") != std::string::npos
                ? std::to_string(channels) + (channels == 1 ? " channel" : " channels")
                : format.layout_name;
    line += dot + duration_text(duration);
    // Under half a kilobit a second is no rate a stream is coded at but a
    // truncated file's size over the length its header claims.
    if (facts.bit_rate >= 500) line += dot + grouped(std::llround(static_cast<double>(facts.bit_rate) / 1000.0)) + " kb/s";
    if (facts.vbr) line += (facts.bit_rate >= 500 ? " " : dot) + std::string("VBR");
    return line;
}

} // namespace vorl
