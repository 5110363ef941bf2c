/*
 * Reads up to the first 64 KiB of a file and walks its chunks to find how many sample frames the
 * data chunk declares. riff_declared_frames() picks the walker by the leading bytes; each walker
 * notes the block align from the format chunk and divides by it on reaching the data chunk, so the
 * format chunk has to come first. The file's read position is left moved.
 */
#include "decode/riff_length.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "system/file_ops.h"

namespace vorl {

namespace {

// Headers put their chunks before the data; more than this before it is no
// header a writer makes.
constexpr std::size_t header_bytes = 1 << 16;

// Goes from the last byte down, as the last is the most significant: 44 AC gives 0xAC44 = 44100.
// The caller makes sure that the bytes lie within the buffer.
std::uint64_t little(const unsigned char* at, int bytes)
{
    std::uint64_t value = 0;
    for (int i = bytes - 1; i >= 0; --i) value = value << 8 | at[i];
    return value;
}

constexpr unsigned char w64_riff[16] = {'r', 'i', 'f', 'f', 0x2e, 0x91, 0xcf, 0x11,
                                        0xa5, 0xd6, 0x28, 0xdb, 0x04, 0xc1, 0x00, 0x00};
// W64's other chunk names: four letters, then this.
constexpr unsigned char w64_tail[12] = {0xf3, 0xac, 0xd3, 0x11, 0x8c, 0xd1, 0x00, 0xc0, 0x4f, 0x8e, 0xdb, 0x8a};

bool w64_named(const unsigned char* at, const char* name)
{
    return std::memcmp(at, name, 4) == 0 && std::memcmp(at + 4, w64_tail, sizeof w64_tail) == 0;
}

std::optional<std::int64_t> frames_of(std::uint64_t data_bytes, std::uint64_t block_align)
{
    // A zero block align means that no format chunk was seen before the data. The division below
    // drops an incomplete last frame: 1003 bytes at 4 a frame are 250.
    if (block_align == 0 || data_bytes == 0) return std::nullopt;
    return static_cast<std::int64_t>(data_bytes / block_align);
}

std::optional<std::int64_t> riff_frames(const unsigned char* h, std::size_t size)
{
    const bool rf64 = std::memcmp(h, "RF64", 4) == 0;
    std::uint64_t block_align = 0, ds64_data = 0;
    // Starts after the 12 bytes of file tag, size and "WAVE". A step is the 8-byte chunk header,
    // the body and a pad byte if the length is odd: length 5 moves on by 14.
    for (std::size_t at = 12; at + 8 <= size;) {
        const std::uint64_t length = little(h + at + 4, 4);
        const unsigned char* body = h + at + 8;
        if (std::memcmp(h + at, "fmt ", 4) == 0 && at + 8 + 14 <= size) block_align = little(body + 12, 2);
        if (std::memcmp(h + at, "ds64", 4) == 0 && at + 8 + 16 <= size) ds64_data = little(body + 8, 8);
        if (std::memcmp(h + at, "data", 4) == 0) {
            // RF64 fills the 32-bit size with ones and keeps the real one in the ds64 chunk, which
            // the walk must have met already.
            if (rf64 && length == 0xffffffffu) return frames_of(ds64_data, block_align);
            if (length == 0xffffffffu) return std::nullopt;
            return frames_of(length, block_align);
        }
        // A size past the header's bytes ends the walk (the data lies beyond).
        at += static_cast<std::size_t>(std::min<std::uint64_t>(8 + length + (length & 1), size));
    }
    return std::nullopt;
}

std::optional<std::int64_t> w64_frames(const unsigned char* h, std::size_t size)
{
    std::uint64_t block_align = 0;
    // The first chunk follows the 16-byte file name, the 8-byte size and the 16-byte "wave" name.
    for (std::size_t at = 40; at + 24 <= size;) {
        const std::uint64_t length = little(h + at + 16, 8); // the chunk's whole, its header too
        // Shorter than its own header is impossible; a length of 0 would also keep the walk in
        // place for ever, and length - 24 would wrap round.
        if (length < 24) return std::nullopt;
        if (w64_named(h + at, "fmt ") && at + 24 + 14 <= size) block_align = little(h + at + 24 + 12, 2);
        if (w64_named(h + at, "data")) return frames_of(length - 24, block_align);
        // Chunks start on multiples of 8, so a length of 45 moves on by 48.
        at += static_cast<std::size_t>(std::min<std::uint64_t>((length + 7) / 8 * 8, size));
    }
    return std::nullopt;
}

} // namespace

std::optional<std::int64_t> riff_declared_frames(input_file& file)
{
    std::vector<unsigned char> head(header_bytes);
    if (file.seek(0) != 0) return std::nullopt;
    std::size_t got = 0;
    // A read may return less than asked, so it repeats until the buffer is full or the file ends
    // or fails; the walkers get only what came.
    while (got < head.size()) {
        const std::ptrdiff_t n = file.read(head.data() + got, head.size() - got);
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    if (got >= 12 && (std::memcmp(head.data(), "RIFF", 4) == 0 || std::memcmp(head.data(), "RF64", 4) == 0) &&
        std::memcmp(head.data() + 8, "WAVE", 4) == 0)
        return riff_frames(head.data(), got);
    if (got >= 40 && std::memcmp(head.data(), w64_riff, sizeof w64_riff) == 0 && w64_named(head.data() + 24, "wave"))
        return w64_frames(head.data(), got);
    return std::nullopt;
}

} // namespace vorl
