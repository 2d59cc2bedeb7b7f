#!/usr/bin/env bash
# Runs the ad playout daemon `spotd` on the simulated board (scripts/run-board.sh -p spotd): prepares
# a board root with numbered ads, rescue clips and DTMF tone files (ffmpeg, sox), the numbered
# programme on the HD-SDI input with its sound on the sound card (the live loop), starts `spotd`
# in an IPC namespace of its own with an outside scheduler (tvo-spotd-sched) that sends a short
# schedule to its policy manager, lets it run, stops it with SIGTERM and reports what went to air.
# It installs nothing: `bash scripts/test.sh` (or scripts/install-deps.sh) does that, once.
set -euo pipefail
cd "$(dirname "$0")/.."
src=$PWD

usage() {
  cat <<'EOF'
usage: bash scripts/run-board.sh -p spotd [-t seconds] [-m mode] [-d frames] [-r root] [-b build-dir]
  -t  run time in seconds (default 18: the schedule takes about 14 s after spotd starts)
  -m  programme and output mode: 1080i50 (default), 1080i60, 720p60, 576i, 480i
  -d  loop delay in frames (default: one second of frames; spotd's sound needs at least 0.9 s)
  -r  board root (default $TVO_ROOT, else ./board-root); its etc/, .board/, media/, rescue/,
      tones/ and out/ are rewritten
  -b  build folder (default ./build; spotd, tvo-spotd-sched and tvo-airreport are built there
      when missing)
The schedule (ms after the policy manager's queue appears; out/schedule.txt, as sent out/sched.log):
      0  ad1 (2 s) on time                     2000  ad2's DTMF "1#" 500 ms into it
    100  ad2 (2 s), due at 2000                 300  ad3 (6 s), due 3.5 s ago, do_seek=1
    400  ad9 (2 s), missing: rescue clips       500  ad4 (5 s), due at 8500, after the hole
   9500  liveon                               11000  liveoff
EOF
}

seconds=18
mode=1080i50
delay=
root=${TVO_ROOT:-$src/board-root}
build=$src/build
while getopts "t:m:d:r:b:h" opt; do
  case $opt in
    t) seconds=$OPTARG ;;
    m) mode=$OPTARG ;;
    d) delay=$OPTARG ;;
    r) root=$OPTARG ;;
    b) build=$OPTARG ;;
    h) usage; exit 0 ;;
    *) usage >&2; exit 2 ;;
  esac
done
shift $((OPTIND - 1))
[ $# -eq 0 ] || { echo "run-board: unexpected argument: $1" >&2; usage >&2; exit 2; }

case $mode in
  1080i50) w=1920; h=1080; rate=25; second=25; fmt=1080i50 ;;
  1080i60) w=1920; h=1080; rate=30000/1001; second=30; fmt=1080i60 ;;
  720p60)  w=1280; h=720;  rate=60000/1001; second=60; fmt=720p60 ;;
  576i)    w=720;  h=576;  rate=25; second=25; fmt=576i50 ;;
  480i)    w=720;  h=480;  rate=30000/1001; second=30; fmt=480i60 ;;
  *) echo "run-board: unknown mode $mode (1080i50, 1080i60, 720p60, 576i, 480i)" >&2; exit 2 ;;
esac
[[ $seconds =~ ^[0-9]+$ && $seconds -gt 0 ]] || { echo "run-board: -t takes whole seconds" >&2; exit 2; }
delay=${delay:-$second}
[[ $delay =~ ^[0-9]+$ ]] || { echo "run-board: -d takes a number of frames" >&2; exit 2; }
command -v sox >/dev/null || { echo "run-board: sox is missing (bash scripts/install-deps.sh installs it)" >&2; exit 2; }

spotd=$build/spotd/spotd
sched=$build/spotd/tvo-spotd-sched
airreport=$build/platform/tvo-airreport
if [ ! -x "$spotd" ] || [ ! -x "$sched" ] || [ ! -x "$airreport" ]; then
  echo "run-board: building spotd, tvo-spotd-sched and tvo-airreport in $build"
  cmake -S "$src" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build "$build" -j"$(nproc)" --target spotd tvo-spotd-sched tvo-airreport >/dev/null
fi

# ---- the board root ----
root=$(mkdir -p "$root" && cd "$root" && pwd)
rm -rf "$root/.board" "$root/out" "$root/media" "$root/rescue" "$root/tones"
mkdir -p "$root/etc" "$root/.board" "$root/out" "$root/tmp" "$root/media" "$root/rescue" "$root/tones"
out=$root/out
physmem=$(mktemp /dev/shm/tvo-board-physmem.XXXXXX)
trap 'rm -f "$physmem"' EXIT
ln -s "$physmem" "$root/.board/physmem"

# spotd reads the loop player's settings from /etc/board.conf, the engine's from its argument
cat > "$root/etc/board.conf" <<EOF
# loop player of the simulated board (run-board.sh -p spotd)
splicer_frame_delay=$delay
splicer_audio_on=1
splicer_audio_in=plughw:APP32,1
splicer_num_audio_channels=2
splicer_audio_delay=0
ac3_enabled=0
splicer_input_mode=$mode
splicer_output_mode=$mode
splicer_input_iface=HD-SDI
splicer_output_iface=HD-SDI
splicer_trigger_config_file=/etc/trigger.conf
relay=0
EOF
# trigger detection's settings, which the audio loop is given: 48 kHz, promo end tracking off
cat > "$root/etc/trigger.conf" <<EOF
audio_sampling_rate=48000
afp_version_filename=/etc/version_afp_gen
afp_tracking_enabled=0
EOF
echo "ROVA_AFP_SIG_2.1" > "$root/etc/version_afp_gen"
cat > "$root/etc/player3.conf" <<EOF
vid_out_format=$fmt
vid_in_format=$fmt
vid_out_width=$w
vid_out_height=$h
num_v4l2_frames=40
vid_pid=480
aud_type=stereo
num_output_aud_channels=2
aud_pids=481
aud_sampling_rate=48000
dec_type=2
auddec_frame_size=1152
ac3_enabled=0
preload_size_in_ms=480
num_vid_tsout_bufs=8
vid_tsout_bufsize=524288
num_viddec_out_sc_inp_buf=6
num_aud_tsout_bufs=8
aud_tsout_bufsize=8192
player3_splicer_enable=1
avfiles_path=$root/media
rescue_files_path=$root/rescue
rescue_for_missing_ads=0
rescue_live_hole_onoff_flag=0
dtmf_tones_path=$root/tones
dtmf_tone_duration=100
dtmf_inter_tone_duration=50
dtmf_track=1
dtmf_mix_type=stereo
EOF
echo "# player and subtitle settings" > "$root/etc/dvb.cfg"
cp "$src/config/log4crc" "$root/etc/log4crc"

# The clips: a plain colour with the clip's name drawn large, its frame number, and a bar code of
# its id and frame number (5 + 9 bits, each a 40-pixel block over its complement, under the top
# lines) that scripts/spotd-air.py reads back; a tone of its own; H.264 and MPEG audio on the
# engine's PIDs.
case $h in
  1080) kbps=6000 ;;
  720) kbps=4000 ;;
  *) kbps=800 ;;
esac
make_clip() { # path id name colour seconds hz
  local f="drawbox=x=20:y=50:w=600:h=110:color=black:t=fill" i x k
  for ((i = 0; i < 14; i++)); do
    x=$((40 + i * 40))
    if ((i < 5)); then
      if (( ($2 >> (4 - i)) & 1 )); then f+=",drawbox=x=$x:y=64:w=40:h=40:color=white:t=fill"
      else f+=",drawbox=x=$x:y=104:w=40:h=40:color=white:t=fill"; fi
    else
      k=$((1 << (13 - i)))
      f+=",drawbox=x=$x:y=64:w=40:h=40:color=white:t=fill:enable='eq(mod(floor(n/$k)\\,2)\\,1)'"
      f+=",drawbox=x=$x:y=104:w=40:h=40:color=white:t=fill:enable='eq(mod(floor(n/$k)\\,2)\\,0)'"
    fi
  done
  local font=fontfile=/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf
  f+=",drawtext=$font:text='$3':fontsize=h/4:fontcolor=white:x=(w-tw)/2:y=h/3"
  f+=",drawtext=$font:text='%{frame_num}':start_number=0:fontsize=h/8:fontcolor=yellow:x=(w-tw)/2:y=3*h/4"
  ffmpeg -nostdin -v error -y -f lavfi -i "color=c=$4:s=${w}x${h}:rate=$rate" -f lavfi -i "sine=r=48000:f=$6" \
    -t "$5" -map 0:v -map 1:a -vf "$f" -c:v libx264 -preset ultrafast -pix_fmt yuv420p -g "$second" -bf 0 \
    -b:v ${kbps}k -minrate ${kbps}k -maxrate ${kbps}k -bufsize ${kbps}k -x264-params nal-hrd=cbr \
    -c:a mp2 -b:a 192k -ac 2 -streamid 0:480 -streamid 1:481 -pes_payload_size 0 \
    -muxrate $((kbps * 13 / 10 + 192 * 13 / 10 + 200))k -f mpegts "$1"
}
# the first picture's time code (ms), which the scheduler sends with each ad
first_pts() {
  ffprobe -v error -select_streams v:0 -show_entries packet=pts -of csv=p=0 "$1" |
    awk -F, '$1 != "" && (n++ == 0 || $1 + 0 < m) { m = $1 + 0 } END { printf "%d", (m % 4294967296) / 90 }'
}
echo "run-board: making the clips (ffmpeg) and the DTMF tones (sox)"
make_clip "$root/media/ad1.ts" 1 "AD 1" 0x802020 2 1000 &
make_clip "$root/media/ad2.ts" 2 "AD 2" 0x208020 2 1800 &
make_clip "$root/media/ad3.ts" 3 "AD 3" 0x204080 6 2200 &
make_clip "$root/media/ad4.ts" 4 "AD 4" 0x806020 5 2600 &
make_clip "$root/rescue/r1.ts" 17 "RESCUE 1" 0x404040 1 3000 &
make_clip "$root/rescue/r2.ts" 18 "RESCUE 2" 0x505050 1 3000 &
wait
for r in r1 r2; do
  printf 'duration_in_ms=1000\nstart_timecode_ms=%s\n' "$(first_pts "$root/rescue/$r.ts")" > "$root/rescue/$r.cfg"
done
# the DTMF tones: two sines a character, 100 ms, one 16-bit channel at 48 kHz
while read -r name low high; do
  sox -D -n -r 48000 -b 16 -c 2 "$root/tones/tmp.wav" synth 0.1 sine "$low" 0 25 sine "$high" 0 25 vol 0.4
  sox -D "$root/tones/tmp.wav" -c 1 "$root/tones/$name.wav" remix 1,2
done <<'EOF'
1 697 1209
2 697 1336
3 697 1477
A 697 1633
4 770 1209
5 770 1336
6 770 1477
B 770 1633
7 852 1209
8 852 1336
9 852 1477
C 852 1633
star 941 1209
0 941 1336
hash 941 1477
D 941 1633
EOF
rm -f "$root/tones/tmp.wav"
# the programme's sound: 440 Hz left, 660 Hz right, in 200 ms bursts once a second (10 s, looped)
sox -n -r 48000 -b 16 -c 2 "$root/in.wav" synth 0.2 sine 440 sine 660 vol 0.5 pad 0 0.8 repeat 9
cat > "$root/.board/board.conf" <<EOF
sdi_in=$mode
display_record=$out/air.yuv
capture_log=$out/capture.log
audio_in=in.wav
audio_in_times=out/in.times
EOF

p1=$(first_pts "$root/media/ad1.ts"); p2=$(first_pts "$root/media/ad2.ts")
p3=$(first_pts "$root/media/ad3.ts"); p4=$(first_pts "$root/media/ad4.ts")
cat > "$out/schedule.txt" <<EOF
# <ms after the start> <text to the policy manager>; @T+ms: the wall time that far from the start
0 command=play_new_file, assetid=ad1, cookie=c1, duration=2000, start_timecode_ms=$p1, byte_offset=0, timestamp=@T+0
100 command=play_new_file, assetid=ad2, cookie=c2, duration=2000, start_timecode_ms=$p2, byte_offset=0, timestamp=@T+2000
200 command=play_dtmf_tone, cookie=c2, dtmf_sequence=1#, av_offset_in_ms=500, timestamp=@T+2500
300 command=play_new_file, assetid=ad3, cookie=c3, duration=6000, do_seek=1, start_timecode_ms=$p3, byte_offset=0, timestamp=@T-3200
400 command=play_new_file, assetid=ad9, cookie=c9, duration=2000, timestamp=@T+6000
500 command=play_new_file, assetid=ad4, cookie=c4, duration=5000, start_timecode_ms=$p4, byte_offset=0, timestamp=@T+8500
9500 command=liveon, timestamp=@T+9500
11000 command=liveoff, timestamp=@T+11000
EOF

# ---- run ----
export TVO_ROOT=$root
if [ "$(id -u)" = 0 ]; then export TVO_IPCNS_KEEP_USER=1; fi
echo "run-board: spotd, $mode, delay $delay frames, $seconds s, board root $root"
# the scheduler shares the program's IPC namespace: it waits for the policy manager's queue
"$src/platform/tools/ipcns-run" bash -c \
  '"$1" -w 30000 -l "$2" "$3" >/dev/null 2>"$2.err" & exec "$4" /etc/player3.conf' run-board \
  "$sched" "$out/sched.log" "$out/schedule.txt" "$spotd" >"$out/spotd.stdout" 2>"$out/spotd.log" &
pid=$!
trap 'kill -TERM "$pid" 2>/dev/null || true' INT TERM
for ((i = 0; i < seconds * 10; i++)); do
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.1
done
status=0
if kill -0 "$pid" 2>/dev/null; then
  kill -TERM "$pid"
  wait "$pid" || status=$?
else
  wait "$pid" || status=$?
  echo "run-board: spotd ended before the run time (status $status); see $out/spotd.log" >&2
fi
echo "run-board: spotd exited with status $status"

# ---- what went to air ----
frames=0
[ -f "$out/air.yuv.times" ] && frames=$(wc -l < "$out/air.yuv.times")
cat <<EOF

Recordings in $out/:
  air.yuv          $frames pictures, one a vsync, ${w}x${h} YUYV 4:2:2 (air.yuv.times: <monotonic ms> <buffer> <repeated>)
  air.wav          the SDI output's embedded audio, 48 kHz, 2 channels (air.wav.times: <frame> <monotonic ms>)
  capture.log      one line a captured programme frame: <monotonic us> <frame number>
  spotd.log        the program's log; spotd.stdout its standard output
  schedule.txt     the schedule; sched.log what the scheduler sent, when (monotonic ms)
Clips: ad1 1000 Hz, ad2 1800 Hz, ad3 2200 Hz, ad4 2600 Hz, rescue 3000 Hz; the programme 440/660 Hz.
To look at the pictures and hear the sound:
  ffplay -f rawvideo -pixel_format yuyv422 -video_size ${w}x${h} -framerate $rate $out/air.yuv
  ffplay $out/air.wav

The program's own account (spotd.log):
EOF
# the lines of the seek, the rescue and the switches, each kind once with its count, in order
grep -aE "asset NOT found|Seek output|no picture in|Entering Rescue|liveon_ts|liveoff_ts|STATE CHANGE" \
  "$out/spotd.log" 2>/dev/null | sed -e 's/^\[stderr\] ,//' -e 's/ time_taken=[0-9]*ms//' | cut -c1-150 |
  awk '{ if (!c[$0]++) o[++n] = $0 } END { for (i = 1; i <= n; i++) print "  " o[i] (c[o[i]] > 1 ? "  (" c[o[i]] " times)" : "") }' || true
echo
if [ -s "$out/air.yuv.times" ]; then
  /usr/bin/python3 "$src/scripts/spotd-air.py" "$w" "$h" "$out" 1=ad1 2=ad2 3=ad3 4=ad4 17=rescue1 18=rescue2 || true
  echo
  echo "Loop delay configured: $delay frames (the programme airs only inside the live window)."
  "$airreport" "$mode" "$out/air.yuv" "$out/capture.log" || true
else
  echo "run-board: no report: the run left no recording" >&2
fi
exit "$status"
