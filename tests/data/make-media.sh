#!/usr/bin/env bash
# Makes the real-encoder test media in this folder from synthetic sources, and
# prints what ffprobe reads of each file so the expected values in
# tests/test_media_probe.cpp can be checked against it. The tests do not run
# this script. Needs: ffmpeg, ffprobe, lame, sox (Debian packages of the same
# names) and cjpeg (libjpeg-turbo-progs).
# Decoded lengths: ffmpeg -i FILE -f s16le - | wc -c, over 4 bytes a stereo
# sample (2 mono) and the rate.
set -euo pipefail
cd "$(dirname "$0")"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
# Each file is made only when it is missing, so that a rerun leaves the
# committed files as they are (encoders change between versions).
new() { [ ! -e "$1" ]; }

# Sources: a 3-second sine at 44.1 kHz stereo, and noise.
sox -n -r 44100 -c 2 -b 16 "$tmp/sine3.wav" synth 3 sine 440
sox -n -r 44100 -c 2 -b 16 "$tmp/noise3.wav" synth 3 pinknoise vol 0.5

# MP3
new cbr128_44k.mp3 && lame --quiet -t --cbr -b 128 "$tmp/sine3.wav" cbr128_44k.mp3                 # no Xing frame, no tags
new vbr_xing.mp3 && lame --quiet -V 2 "$tmp/noise3.wav" vbr_xing.mp3                              # Xing/LAME header frame
new mpeg2_22k.mp3 && lame --quiet -t --cbr -b 64 --resample 22.05 "$tmp/sine3.wav" mpeg2_22k.mp3   # MPEG-2 Layer III
new id3v23.mp3 && lame --quiet -t --cbr -b 128 --id3v2-only --tt "ID3 v2.3 title" --ta "Artist" "$tmp/sine3.wav" id3v23.mp3
new id3v24.mp3 && ffmpeg -v error -y -i "$tmp/sine3.wav" -c:a libmp3lame -b:a 128k -id3v2_version 4 \
  -metadata title="ID3 v2.4 title" -write_xing 0 id3v24.mp3
new id3v1.mp3 && lame --quiet -t --cbr -b 128 --id3v1-only --tt "ID3 v1 title" "$tmp/sine3.wav" id3v1.mp3

# MP4 family
new aac_moov_end.m4a && ffmpeg -v error -y -i "$tmp/sine3.wav" -c:a aac -b:a 64k aac_moov_end.m4a
new aac_faststart.m4a && ffmpeg -v error -y -i "$tmp/sine3.wav" -c:a aac -b:a 64k -movflags +faststart aac_faststart.m4a
new h264_aac.mp4 && ffmpeg -v error -y -f lavfi -i testsrc=size=64x48:rate=10:duration=2 -i "$tmp/sine3.wav" -t 2 \
  -map 0:v -map 1:a -c:v libx264 -preset ultrafast -pix_fmt yuv420p -c:a aac -b:a 48k h264_aac.mp4
new sample.mov && ffmpeg -v error -y -f lavfi -i testsrc=size=64x48:rate=10:duration=2 -i "$tmp/sine3.wav" -t 2 \
  -map 0:v -map 1:a -c:v libx264 -preset ultrafast -pix_fmt yuv420p -c:a aac -b:a 48k -f mov sample.mov

# WAV
new pcm16_stereo_44k.wav && sox -n -r 44100 -c 2 -b 16 pcm16_stereo_44k.wav synth 1 sine 440
new list_chunk.wav && ffmpeg -v error -y -f lavfi -i sine=frequency=440:sample_rate=22050:duration=2 -ac 1 -c:a pcm_s16le \
  -metadata title="with LIST" -metadata artist="Tester" list_chunk.wav
new u8_mono.wav && sox -n -r 8000 -c 1 -b 8 -e unsigned-integer u8_mono.wav synth 2 sine 440

# Media for the tolerant readers. The lengths the tests expect are the sample
# counts asked for here, over the rate.
sox -n -r 44100 -c 2 -b 16 "$tmp/noise249.wav" synth 2.49 pinknoise vol 0.5   # 109809 samples
sox -n -r 44100 -c 2 -b 16 "$tmp/noise299.wav" synth 2.99 pinknoise vol 0.5   # 131859 samples
sox -n -r 44100 -c 2 -b 16 "$tmp/sine10.wav" synth 10 sine 440                # 441000 samples
sox -n -r 44100 -c 2 -b 16 "$tmp/sine249.wav" synth 2.49 sine 440             # 109809 samples
sox -n -r 44100 -c 2 -b 16 "$tmp/sine299.wav" synth 2.99 sine 440             # 131859 samples
# VBR with a Xing/LAME frame, whose delay and padding make it 2.99 s, not 3.03.
new vbr_lame.mp3 && lame --quiet -V 4 "$tmp/noise299.wav" vbr_lame.mp3
# VBR with no Xing frame: the length is every frame's.
new vbr_noxing.mp3 && lame --quiet -t -V 4 "$tmp/noise299.wav" vbr_noxing.mp3
# CBR with its Info frame (LAME's default for CBR).
new cbr_info.mp3 && lame --quiet --cbr -b 96 "$tmp/sine299.wav" cbr_info.mp3
# MPEG-2 (24 kHz) and MPEG-2.5 (8 kHz) VBR, each with a Xing/LAME frame.
new mpeg2_vbr.mp3 && lame --quiet -V 6 --resample 24 "$tmp/noise299.wav" mpeg2_vbr.mp3
new mpeg25_vbr.mp3 && lame --quiet -V 2 --resample 8 "$tmp/noise299.wav" mpeg25_vbr.mp3
# Ten seconds of CBR with one byte (0x55) put in the middle of frame 192.
if new stray_byte.mp3; then
  lame --quiet -t --cbr -b 128 "$tmp/sine10.wav" "$tmp/s.mp3"
  head -c 80000 "$tmp/s.mp3" >stray_byte.mp3
  printf '\x55' >>stray_byte.mp3
  tail -c +80001 "$tmp/s.mp3" >>stray_byte.mp3
fi
# Two files joined: VBR with Xing, then CBR with Info under an ID3v2.3 tag.
if new cat_id3v23.mp3; then
  lame --quiet -V 4 "$tmp/noise249.wav" "$tmp/a.mp3"
  lame --quiet --cbr -b 128 --id3v2-only --tt "Second part" "$tmp/sine249.wav" "$tmp/b.mp3"
  cat "$tmp/a.mp3" "$tmp/b.mp3" >cat_id3v23.mp3
fi
# An ID3v2.2 tag (three-character frame ids; no tool here writes one) before
# LAME's CBR frames, and an ID3v2.3 tag followed by 1000 zero bytes it does
# not count.
if new id3v22.mp3; then
  lame --quiet -t --cbr -b 128 "$tmp/sine249.wav" "$tmp/c.mp3"
  { printf 'ID3\x02\x00\x00\x00\x00\x00\x13TT2\x00\x00\x0d\x00Old tagger'; cat "$tmp/c.mp3"; } >id3v22.mp3
fi
if new id3_zero_pad.mp3; then
  lame --quiet -t --cbr -b 128 --id3v2-only --tt "Padded" "$tmp/sine249.wav" "$tmp/d.mp3"
  tag=$((10 + $(od -An -tu1 -j6 -N4 "$tmp/d.mp3" | awk '{print $1*2097152+$2*16384+$3*128+$4}')))
  { head -c "$tag" "$tmp/d.mp3"; head -c 1000 /dev/zero; tail -c +"$((tag + 1))" "$tmp/d.mp3"; } >id3_zero_pad.mp3
fi
# vbr_lame.mp3 with its Xing frame count (offset 44) made 512: the LAME tag's
# CRC no longer matches, so the count is not trusted.
if new xing_lies.mp3; then
  cp vbr_lame.mp3 xing_lies.mp3
  printf '\x00\x00\x02\x00' | dd of=xing_lies.mp3 bs=1 seek=44 conv=notrunc status=none
fi
# Fragmented MP4: 2.49 s of AAC, in the two forms the fragmenting flags give.
new frag_empty_moov.m4a && ffmpeg -v error -y -i "$tmp/sine249.wav" -c:a aac -b:a 32k \
  -movflags +frag_keyframe+empty_moov frag_empty_moov.m4a
new frag_base_moof.m4a && ffmpeg -v error -y -i "$tmp/sine249.wav" -c:a aac -b:a 32k \
  -movflags +frag_keyframe+empty_moov+default_base_moof -frag_duration 500000 frag_base_moof.m4a
# RF64: 1 s of 16-bit stereo whose sizes live in the ds64 chunk.
new rf64.wav && ffmpeg -v error -y -i "$tmp/sine249.wav" -t 1 -c:a pcm_s16le -rf64 always rf64.wav

# Artwork: a 300 px cover to embed, and show art of each size and colour
# space the checks judge.
new art_embed.jpg && ffmpeg -v error -y -f lavfi -i color=c=0x3366cc:s=300x300 -frames:v 1 art_embed.jpg
new art_embed.png && ffmpeg -v error -y -f lavfi -i color=c=0xcc6633:s=300x300 -frames:v 1 art_embed.png
new art_1400.jpg && ffmpeg -v error -y -f lavfi -i color=c=0x336699:s=1400x1400 -frames:v 1 art_1400.jpg
new art_1400.png && ffmpeg -v error -y -f lavfi -i color=c=0x669933:s=1400x1400 -frames:v 1 art_1400.png
new art_600.jpg && ffmpeg -v error -y -f lavfi -i color=c=0x336699:s=600x600 -frames:v 1 art_600.jpg
new art_3200.png && ffmpeg -v error -y -f lavfi -i color=c=0x336699:s=3200x3200 -frames:v 1 art_3200.png
new art_wide.jpg && ffmpeg -v error -y -f lavfi -i color=c=0x336699:s=1600x1400 -frames:v 1 art_wide.jpg
# ffmpeg's JPEG encoder writes three components even of gray; cjpeg
# (libjpeg-turbo-progs) writes one.
if new art_gray.jpg; then
  ffmpeg -v error -y -f lavfi -i color=c=gray:s=1400x1400 -frames:v 1 -pix_fmt gray "$tmp/gray.pgm"
  cjpeg -grayscale -outfile art_gray.jpg "$tmp/gray.pgm"
fi
new art_gray.png && ffmpeg -v error -y -f lavfi -i color=c=gray:s=1400x1400 -frames:v 1 -pix_fmt gray art_gray.png

# Tagged media: ID3v2.3 with Latin-1 and with UTF-16 texts (ffmpeg writes
# ISO-8859-1 when every character fits it), ID3v2.4 (UTF-8) with a PNG
# cover, MP4 atoms with a cover, RIFF INFO. Each names its title, artist,
# comment, track, disc and date.
# ID3v2.2 (no tool writes it): a TT2 title of 1 + 10 bytes before CBR frames.
if new tag_v22.mp3; then
  lame --quiet -t --cbr -b 64 "$tmp/sine3.wav" "$tmp/v22.mp3"
  { printf 'ID3\x02\x00\x00\x00\x00\x00\x11TT2\x00\x00\x0b\x00Old tagger'; cat "$tmp/v22.mp3"; } >tag_v22.mp3
fi
if new tag_latin1.mp3; then
  ffmpeg -v error -y -i "$tmp/sine3.wav" -i art_embed.jpg -map 0:a -map 1:v -c:a libmp3lame -b:a 64k -c:v copy \
    -id3v2_version 3 -metadata:s:v comment="Cover (front)" -metadata title="Café au lait" -metadata artist="Renée" \
    -metadata comment="Recorded in the café" -metadata track=3/12 -metadata disc=2 -metadata date=2026-05-04 \
    -metadata album="Field Notes" -metadata album_artist="The Band" tag_latin1.mp3
fi
if new tag_utf16.mp3; then
  ffmpeg -v error -y -i "$tmp/sine3.wav" -c:a libmp3lame -b:a 64k -id3v2_version 3 \
    -metadata title="Rain 雨の音" -metadata artist="Ann Tarn" -metadata comment="Rain & roof" \
    -metadata track=4 -metadata disc=1 -metadata date=2026 tag_utf16.mp3
fi
if new tag_v24.mp3; then
  ffmpeg -v error -y -i "$tmp/sine3.wav" -i art_embed.png -map 0:a -map 1:v -c:a libmp3lame -b:a 64k -c:v copy \
    -id3v2_version 4 -metadata:s:v comment="Cover (front)" -metadata title="Night Walk" -metadata artist="The Band" \
    -metadata comment="Owls" -metadata track=5 -metadata disc=2 -metadata date=2026-05-18 tag_v24.mp3
fi
if new tag.m4a; then
  ffmpeg -v error -y -i "$tmp/sine3.wav" -i art_embed.jpg -map 0:a -map 1:v -c:a aac -b:a 32k -c:v copy \
    -disposition:v attached_pic -metadata title="Garden" -metadata artist="Bo Tarn" -metadata comment="Birds" \
    -metadata track=6 -metadata disc=3 -metadata date=2026-05-25 tag.m4a
fi
if new tag_info.wav; then
  ffmpeg -v error -y -i "$tmp/sine3.wav" -t 1 -c:a pcm_s16le -metadata title="Kitchen" -metadata artist="Cy Tarn" \
    -metadata comment="Kettle" -metadata date=2026-06-01 tag_info.wav
fi

for f in *.mp3 *.m4a *.mp4 *.mov *.wav; do
  printf '%s size=%s ' "$f" "$(stat -c %s "$f")"
  ffprobe -v error -count_frames -select_streams a:0 -show_entries \
    format=duration,bit_rate:stream=codec_name,codec_tag_string,sample_rate,channels,nb_read_frames \
    -of compact=p=0:nk=0 "$f" | tr '\n' ' '
  echo
done
