#!/bin/sh
# Makes the audio of every suite from known signals with Debian's encoders,
# once per build (the ctest step "fixtures").
# Usage: make_fixtures.sh FOLDER
set -eu
out=$1
mkdir -p "$out"
cd "$out"
rm -f fixtures.done
ff="ffmpeg -nostdin -hide_banner -loglevel error -y"

# Stereo, 3 s: 3 kHz on the left, 5 kHz on the right, both at -18 dBFS, so
# a pane that shows the wrong channel is caught.
$ff -f lavfi -i "sine=frequency=3000:sample_rate=44100:duration=3" \
    -f lavfi -i "sine=frequency=5000:sample_rate=44100:duration=3" \
    -filter_complex "[0][1]amerge=inputs=2,aformat=channel_layouts=stereo" -c:a pcm_s16le tone.wav
$ff -i tone.wav -c:a flac tone.flac
$ff -i tone.wav -c:a libmp3lame -b:a 192k tone.mp3
$ff -i tone.wav -c:a aac -b:a 160k tone.aac
$ff -i tone.wav -c:a aac -b:a 160k tone.m4a
$ff -i tone.wav -c:a libvorbis -q:a 5 tone.ogg
$ff -i tone.wav -c:a tta tone.tta
$ff -i tone.wav -c:a wmav1 -b:a 128k tone_v1.wma
$ff -i tone.wav -c:a wmav2 -b:a 128k tone_v2.wma
$ff -i tone.wav -c:a wavpack tone.wv
mpcenc --silent --overwrite tone.wav tone.mpc
# For the header's names: a VBR MP3 with its Xing header, Opus, Ogg FLAC and
# 24-bit FLAC.
$ff -i tone.wav -c:a libmp3lame -q:a 2 tone_vbr.mp3
$ff -i tone.wav -c:a libopus -b:a 96k tone.opus
$ff -i tone.wav -c:a flac -f ogg tone.oga
$ff -i tone.wav -c:a flac -sample_fmt s32 tone_24.flac
# A telephone's rate, whose frequencies end at 4 kHz: a --max-freq for a
# music library is beyond it.
$ff -f lavfi -i "sine=frequency=1000:sample_rate=8000:duration=3" -c:a flac tone_8k.flac

# One minute and twenty minutes, mono, fast to make and to decode, so that
# a long render costs seconds: the memory a render needs must not grow with
# the length, and a long render can be killed while it runs.
$ff -f lavfi -i "sine=frequency=1000:sample_rate=22050:duration=60" -c:a flac -compression_level 0 short.flac
$ff -f lavfi -i "sine=frequency=1000:sample_rate=22050:duration=1200" -c:a flac -compression_level 0 long.flac

# Other layouts, rates and sample formats.
$ff -f lavfi -i "sine=frequency=1000:sample_rate=8000:duration=2" -c:a pcm_u8 mono_8k_u8.wav
$ff -f lavfi -i "sine=frequency=30000:sample_rate=192000:duration=1" -c:a pcm_s24le mono_192k_s24.wav
$ff -f lavfi -i "sine=frequency=10000:sample_rate=96000:duration=1" \
    -af "pan=7.1|FL=c0|FR=c0|FC=c0|LFE=c0|BL=c0|BR=c0|SL=c0|SR=c0" -c:a pcm_f32le surround_7_1_96k_f32.wav
$ff -f lavfi -i "sine=frequency=2000:sample_rate=48000:duration=2" \
    -af "pan=5.1|FL=c0|FR=c0|FC=c0|LFE=c0|BL=c0|BR=c0" -c:a flac surround_5_1_48k.flac

# Silence and a rising sweep: 200 Hz to 18 kHz over 10 s, mono.
$ff -f lavfi -i "anullsrc=sample_rate=44100:channel_layout=stereo" -t 2 -c:a pcm_s16le silence.wav
$ff -f lavfi -i "aevalsrc=0.5*sin(2*PI*(200*t+(17800/20)*t*t)):sample_rate=44100:duration=10" -c:a flac sweep.flac

# 1 kHz for 2 s, then 6 kHz for 2 s, in files whose headers do not tell the
# length truthfully: a WAV written to a pipe, a VBR MP3 without Xing header.
$ff -f lavfi -i "sine=frequency=1000:sample_rate=44100:duration=2" \
    -f lavfi -i "sine=frequency=6000:sample_rate=44100:duration=2" \
    -filter_complex "[0][1]concat=n=2:v=0:a=1" -c:a pcm_s16le -f wav pipe:1 > steps_unknown_length.wav
$ff -i steps_unknown_length.wav -c:a libmp3lame -q:a 2 -write_xing 0 steps_vbr_no_header.mp3

# For the options: 1 kHz alone, mono (its row on every scale); 2 kHz from
# 6 s to 7 s in 10 s of silence (a stretch of time shows it in place); and
# 5.1 with a tone of its own in each channel (which pane shows which).
$ff -f lavfi -i "sine=frequency=1000:sample_rate=44100:duration=2" -c:a pcm_s16le tone_1k.wav
$ff -f lavfi -i "aevalsrc=0.5*sin(2*PI*2000*t)*between(t\,6\,7):sample_rate=44100:duration=10" -c:a flac burst.flac
$ff -i burst.flac -c:a aac -b:a 128k burst.aac
$ff -f lavfi -i "aevalsrc=0.125*sin(2*PI*500*t)|0.125*sin(2*PI*1000*t)|0.125*sin(2*PI*1500*t)|0.125*sin(2*PI*100*t)|0.125*sin(2*PI*2500*t)|0.125*sin(2*PI*3000*t):channel_layout=5.1:sample_rate=48000:duration=2" \
    -c:a flac channels_5_1.flac

# Where frames land: a 2 kHz tone at -6 dBFS from a known sample on, in
# files of several lengths under the 93 s where a column is less than two
# default windows wide; each onset just after a column's left edge.
for onset in 7:90624 23:227264 61:464192 89:1627008; do
    $ff -f lavfi -i "aevalsrc=0.5*sin(2*PI*2000*t)*gte(n\,${onset#*:}):sample_rate=22050:duration=${onset%%:*}" \
        -c:a flac -compression_level 0 "onset_${onset%%:*}s.flac"
done

# 60 s of silence, then 60 s of noise, as a VBR MP3 without Xing header:
# its length, guessed from the bit rate of the silent start, comes out near
# 300 s, two and a half times the truth.
$ff -f lavfi -t 60 -i "anullsrc=sample_rate=44100:channel_layout=mono" \
    -f lavfi -i "anoisesrc=sample_rate=44100:amplitude=0.5:duration=60:seed=7" \
    -filter_complex "[0][1]concat=n=2:v=0:a=1" -c:a libmp3lame -q:a 0 -write_xing 0 silence_noise_vbr.mp3

# One hour of 44.1 kHz mono silence with a 10 ms 1 kHz burst at -6 dBFS at
# 30:00: cheap to make and to decode (FLAC at level 0 packs silence into 2 MB).
$ff -f lavfi -t 1800 -i "anullsrc=sample_rate=44100:channel_layout=mono" \
    -f lavfi -i "aevalsrc=0.5*sin(2*PI*1000*t):sample_rate=44100:duration=0.01" \
    -f lavfi -t 1799.99 -i "anullsrc=sample_rate=44100:channel_layout=mono" \
    -filter_complex "[0][1][2]concat=n=3:v=0:a=1" -c:a flac -compression_level 0 hour_burst.flac

# No usable audio: a header with no samples, video alone, a picture.
$ff -f lavfi -i "anullsrc=sample_rate=44100:channel_layout=stereo" -t 0 -c:a pcm_s16le no_samples.wav
$ff -f lavfi -i "testsrc=duration=1:size=64x64:rate=10" -c:v mpeg4 video_only.mp4
$ff -f lavfi -i "color=red:size=16x16" -frames:v 1 picture.png
cp picture.png picture_named.mp3

# Something like music, 12 s of stereo, in each format whose files can be
# cut into segments: a sweep on the left; on the right tones that change
# every half second, a burst of noise, a second of silence and a fade, so
# that a sample put in the wrong place shows.
$ff -f lavfi -i "aevalsrc=0.4*sin(2*PI*(150*t+(9000/24)*t*t))*(0.3+0.7*abs(sin(PI*t/3))):sample_rate=44100:duration=12" \
    -f lavfi -i "aevalsrc=0.3*sin(2*PI*(500+250*floor(2*t))*t)*lt(mod(t\,6)\,5)+0.2*random(0)*between(t\,2.3\,3.1):sample_rate=44100:duration=12" \
    -filter_complex "[0][1]amerge=inputs=2,aformat=channel_layouts=stereo" -c:a pcm_s16le music.wav
$ff -i music.wav -c:a flac music.flac
$ff -i music.wav -c:a libmp3lame -b:a 192k music.mp3
# With the encoder's default noise substitution, whose decoded noise
# depends on everything decoded before it.
$ff -i music.wav -c:a aac -b:a 160k music.m4a
$ff -i music.wav -c:a libvorbis -q:a 5 music.ogg
$ff -i music.wav -c:a wavpack music.wv
$ff -i music.wav -c:a tta music.tta
$ff -i music.wav -c:a pcm_s16le -f w64 music.w64
$ff -i music.wav -c:a aac -b:a 160k music.aac
# Opus, whose decoder takes more than the usual pre-roll to come to the
# same bits after a seek at some of its cuts.
$ff -i music.wav -c:a libopus -b:a 96k music.opus
# Clicks over two tones in Vorbis, in Ogg pages of a tenth of a second:
# many short blocks right after long ones, and many of them second in their
# page, the first frame a seek to that page decodes.
$ff -f lavfi -i "aevalsrc=0.3*sin(2*PI*440*t)+0.6*lt(mod(t\,0.137)\,0.002)|0.3*sin(2*PI*660*t)+0.6*lt(mod(t+0.05\,0.173)\,0.002):sample_rate=44100:duration=12" \
    -c:a libvorbis -q:a 5 -page_duration 100000 clicks.ogg

# Valid files a probe weighs lightly: an MP3 of three frames without a
# Xing header, and AAC in LATM framing (LOAS) under the .aac name.
$ff -f lavfi -i "sine=frequency=1000:sample_rate=44100:duration=0.05" -c:a libmp3lame -b:a 128k \
    -write_xing 0 -id3v2_version 0 three_frames.mp3
$ff -i tone.wav -c:a aac -b:a 128k -f latm tone_latm.aac

touch fixtures.done
