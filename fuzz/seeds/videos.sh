#!/usr/bin/env bash
# Writes the seed corpus of the video_frame fuzz target: short videos of a
# few frames in the containers and codecs a peer may send, made by FFmpeg's
# own program (Debian's ffmpeg), small enough for the fuzzer to mutate.
#     fuzz/seeds/videos.sh fuzz/corpus/video_frame
set -euo pipefail
out="$1"
mkdir -p "$out"
src=(-f lavfi -i "testsrc=size=32x24:rate=25:duration=0.12")
q=(-y -loglevel error -map_metadata -1 -fflags +bitexact)
ffmpeg "${src[@]}" "${q[@]}" -c:v mpeg4 -q:v 20 "$out/mpeg4.mp4"
ffmpeg "${src[@]}" "${q[@]}" -c:v mpeg4 -q:v 20 -metadata:s:v rotate=90 "$out/rotated.mov"
ffmpeg "${src[@]}" "${q[@]}" -c:v mjpeg -q:v 20 "$out/mjpeg.avi"
ffmpeg "${src[@]}" "${q[@]}" -c:v mpeg1video -q:v 20 "$out/mpeg1.mpg"
ffmpeg "${src[@]}" "${q[@]}" -c:v mpeg2video -q:v 20 -f mpegts "$out/mpeg2.ts"
ffmpeg "${src[@]}" "${q[@]}" -c:v libvpx -b:v 20k "$out/vp8.webm" 2>/dev/null || true
ffmpeg "${src[@]}" "${q[@]}" -c:v libx264 -preset ultrafast -crf 45 "$out/h264.mp4" 2>/dev/null || true
ffmpeg "${src[@]}" "${q[@]}" -c:v h263 -s 128x96 -q:v 20 "$out/h263.3gp" 2>/dev/null || true
ffmpeg "${src[@]}" "${q[@]}" -c:v ffv1 "$out/ffv1.mkv"
ffmpeg "${src[@]}" "${q[@]}" -c:v gif "$out/anim.gif"
