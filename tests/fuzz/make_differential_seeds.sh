#!/bin/sh
# Makes the seeds of the differential fuzzer from known signals with
# Debian's encoders: every format the library reads, long enough that a
# default render cuts it into segments, with the headers and seek tables
# that segments lean on (FLAC's, MP3's Xing and VBRI headers or none, WAV
# and W64 chunks of odd sizes).  Each seed is made once per folder.
# Usage: make_differential_seeds.sh FOLDER [SHARED_FIXTURES]
set -eu
out=$1
shared=${2:-}
mkdir -p "$out"
cd "$out"
[ -f seeds.done ] && exit 0
ff="ffmpeg -nostdin -hide_banner -loglevel error -y"

# Something like music, in which a sample put in the wrong place shows: a
# sweep repeating every 37 s under a slow swell, and a burst of noise
# every 11 s.
signal="0.4*sin(2*PI*(150*mod(t\,37)+(RATE/12/37)*mod(t\,37)*mod(t\,37)))*(0.3+0.7*abs(sin(PI*t/3)))+0.2*random(0)*lt(mod(t\,11)\,0.8)"
make_signal() { # make_signal NAME RATE CHANNELS SECONDS
    expression=$(printf '%s' "$signal" | sed "s/RATE/$2/")
    if [ "$3" = 2 ]; then
        expression="$expression|0.6*($expression)"
    fi
    $ff -f lavfi -i "aevalsrc=$expression:sample_rate=$2:duration=$4" -sample_fmt s16 -c:a pcm_s16le "$1"
}

# An hour, cheap to decode: where a default render makes many segments.
make_signal hour.wav 8000 1 3600
$ff -i hour.wav -c:a flac hour.flac
$ff -i hour.wav -c:a libmp3lame -q:a 4 hour_xing.mp3
$ff -i hour.wav -c:a libmp3lame -b:a 32k -write_xing 0 hour_plain.mp3
rm hour.wav

# Three minutes of stereo in every format.
make_signal music.wav 22050 2 180
$ff -i music.wav -c:a flac music.flac
$ff -i music.wav -c:a libmp3lame -q:a 2 music_xing.mp3
$ff -i music.wav -c:a libmp3lame -b:a 128k -write_xing 0 music_plain.mp3
$ff -i music.wav -c:a pcm_s16le -f w64 music.w64
$ff -i music.wav -c:a aac -b:a 96k music.m4a
$ff -i music.wav -c:a libvorbis -q:a 3 music.ogg
$ff -i music.wav -c:a libopus -b:a 64k music.opus
$ff -i music.wav -c:a wavpack music.wv
$ff -i music.wav -c:a tta music.tta
$ff -i music.wav -c:a wmav2 -b:a 96k music.wma
# mpcenc takes 32 to 48 kHz only.
$ff -i music.wav -ar 32000 music_32k.wav
mpcenc --silent --overwrite music_32k.wav music.mpc
rm music_32k.wav

# The WAV with a chunk of odd size before its data (a pad byte follows it),
# and one whose header says nothing of its length (written to a pipe).
python3 - music.wav music_odd_chunk.wav <<'PY'
import struct, sys
data = open(sys.argv[1], 'rb').read()
assert data[:4] == b'RIFF' and data[8:12] == b'WAVE'
at, chunks = 12, []
while at + 8 <= len(data):
    kind, size = data[at:at + 4], struct.unpack('<I', data[at + 4:at + 8])[0]
    chunks.append((kind, data[at + 8:at + 8 + size]))
    at += 8 + size + (size & 1)
body = b''
for kind, payload in chunks:
    if kind == b'data':
        odd = b'tool vorl seeds'  # fifteen bytes
        body += b'LIST' + struct.pack('<I', len(odd) + 4) + b'INFO' + odd + b'\0'
    body += kind + struct.pack('<I', len(payload)) + payload + (b'\0' if len(payload) & 1 else b'')
open(sys.argv[2], 'wb').write(b'RIFF' + struct.pack('<I', 4 + len(body)) + b'WAVE' + body)
PY
$ff -i music.wav -c:a pcm_s16le -f wav pipe:1 > music_piped.wav

# An MP3 with a VBRI header, as Fraunhofer's encoders write it: LAME
# writes Xing headers only, so its first frame is made into a VBRI frame,
# with the byte count, the frame count and a seek table of the frames after it.
python3 - hour_plain.mp3 hour_vbri.mp3 music_plain.mp3 music_vbri.mp3 <<'PY'
import struct, sys

def frames(data):
    """(offset, length) of each MPEG-1/2 layer III frame, after any ID3v2 tag."""
    at = 0
    if data[:3] == b'ID3':
        size = data[6:10]
        at = 10 + ((size[0] << 21) | (size[1] << 14) | (size[2] << 7) | size[3])
    rates = {3: [0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320],
             2: [0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160],
             0: [0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160]}
    samplings = {3: [44100, 48000, 32000], 2: [22050, 24000, 16000], 0: [11025, 12000, 8000]}
    found = []
    while at + 4 <= len(data):
        h = data[at:at + 4]
        if h[0] != 0xFF or (h[1] & 0xE0) != 0xE0:
            break
        version, bitrate, sampling, padding = (h[1] >> 3) & 3, h[2] >> 4, (h[2] >> 2) & 3, (h[2] >> 1) & 1
        per_frame = 144 if version == 3 else 72
        length = per_frame * rates[version][bitrate] * 1000 // samplings[version][sampling] + padding
        found.append((at, length))
        at += length
    return found

for source, target in zip(sys.argv[1::2], sys.argv[2::2]):
    data = open(source, 'rb').read()
    all_frames = frames(data)
    first, first_length = all_frames[0]
    rest = all_frames[1:]
    h = data[first:first + 4]
    version = (h[1] >> 3) & 3
    channels = 1 if (h[3] >> 6) == 3 else 2
    # The tag sits 32 bytes after the header whatever the layout.
    entries = min(100, len(rest))
    per_entry = max(1, len(rest) // entries)
    table, previous = [], rest[0][0]
    for k in range(1, entries + 1):
        index = min(k * per_entry, len(rest) - 1)
        at = rest[index][0] if k < entries else first + first_length + sum(l for _, l in rest)
        table.append(at - previous)
        previous = at
    scale = max(1, (max(table) + 65534) // 65535)
    tag = (b'VBRI' + struct.pack('>HHHIIHHHH', 1, 1105, 75, sum(l for _, l in rest) + first_length,
                                 len(rest), entries, scale, 2, per_entry)
           + b''.join(struct.pack('>H', (t + scale - 1) // scale) for t in table))
    frame = bytearray(data[first:first + first_length])
    frame[4:] = bytes(len(frame) - 4)
    if 36 + len(tag) > len(frame):
        raise SystemExit('the first frame is too short for a VBRI table')
    frame[36:36 + len(tag)] = tag
    open(target, 'wb').write(data[:first] + bytes(frame) + data[first + first_length:])
PY

if [ -n "$shared" ] && [ -d "$shared" ]; then
    for file in "$shared"/*.ape "$shared"/*.wma "$shared"/*.mpc; do
        [ -f "$file" ] && cp "$file" "shared_$(basename "$file")"
    done
fi
touch seeds.done
