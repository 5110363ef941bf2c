// Which files are decoded at all: the probe, the demuxers of the audio
// formats this program reads, and a container that reads the one file and
// nothing beyond it.
#pragma once

#include <memory>

extern "C" {
#include <libavformat/avformat.h>
}

#include "system/file_ops.h"

namespace vorl {

struct io_deleter {
    void operator()(AVIOContext* io) const;
};
struct format_deleter {
    void operator()(AVFormatContext* format) const;
};

// An admitted file, open with its streams known.  `format` reads through
// `io`, which reads the input_file given to admit(), so both go before it.
struct container {
    std::unique_ptr<AVIOContext, io_deleter> io;
    std::unique_ptr<AVFormatContext, format_deleter> format;
    // Recognised by its name and its first bytes alone: an audio file only
    // if its first frame decodes.
    bool on_trial = false;
};

// Probes `file`, refuses playlists and whatever is not an audio format on
// the list, and opens the rest.  Throws vorl::failure naming the file.
container admit(input_file& file);

} // namespace vorl
