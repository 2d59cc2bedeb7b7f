#!/usr/bin/env bash
# Runs the main job on the simulated board: prepares a board root, starts `splicer` on it with a
# generated, numbered programme on the HD-SDI input and its sound (a tone per channel in bursts
# once a second, made by sox) on the sound card, splices an island of one ad (made by ffmpeg) into
# the run once the audio loop plays, lets it run, stops it with SIGTERM, leaves what went to air
# (raw YUYV pictures and a WAV of the embedded audio) and the ad's as-run record in the root's out/
# folder and reports what the recordings show.
# It installs nothing: `bash scripts/test.sh` (or scripts/install-deps.sh) does that, once.
set -euo pipefail
cd "$(dirname "$0")/.."
src=$PWD

# -p spotd runs the ad playout daemon instead (scripts/run-spotd.sh, which takes -t, -m, -d, -r, -b)
program=splicer
rest=()
while [ $# -gt 0 ]; do
  case $1 in
    -p) program=${2:-}; shift; [ $# -eq 0 ] || shift ;;
    -p*) program=${1#-p}; shift ;;
    *) rest+=("$1"); shift ;;
  esac
done
case $program in
  splicer) set -- ${rest[@]+"${rest[@]}"} ;;
  spotd) exec bash "$src/scripts/run-spotd.sh" ${rest[@]+"${rest[@]}"} ;;
  *) echo "run-board: -p takes splicer or spotd" >&2; exit 2 ;;
esac

usage() {
  cat <<'EOF'
usage: bash scripts/run-board.sh [-t seconds] [-m mode] [-d frames] [-a pcm|ac3|ip] [-s seconds] [-r root] [-b build-dir]
       bash scripts/run-board.sh -p spotd [-t seconds] [-m mode] [-d frames] [-r root] [-b build-dir]
  -p  the program: splicer (default) or spotd, the ad playout daemon with a short schedule
      (-p spotd -h tells more)
  -t  run time in seconds (default 10)
  -m  programme and output mode: 1080i50 (default), 1080i60, 720p60, 576i, 480i
  -d  loop delay in frames (default: one second of frames; the audio loop needs more than
      0.64 s, as it keeps 0.6 s queued in the sound card)
  -a  the programme's sound: pcm (default: tones) or ac3 (AC-3 of a tone in IEC 61937 bursts,
      made by ffmpeg; the loop runs in its AC-3 mode) on the sound card's input, or ip: a
      transport stream over UDP (two AAC tracks, four channels of tones, made by ffmpeg), sent
      to the TS-over-UDP input by tvo_ts_sender with "v_pts" on the clock port
  -s  the splice this many seconds after it is announced (default 3; 0: no splice). The island
      (one 2 s ad, ffmpeg's test picture and a 1100 Hz tone) is announced once the audio loop
      has played a second of sound
  -r  board root (default $TVO_ROOT, else ./board-root); its etc/, .board/ and out/ are rewritten
  -b  build folder (default ./build; splicer, tvo-airreport, tvo_ts_sender and tvo-splice are
      built there when missing)
  -h  this text
EOF
}

seconds=10
mode=1080i50
delay=
sound=pcm
lead=3
root=${TVO_ROOT:-$src/board-root}
build=$src/build

while getopts "t:m:d:a:s:r:b:h" opt; do
  case $opt in
    t) seconds=$OPTARG ;;
    m) mode=$OPTARG ;;
    d) delay=$OPTARG ;;
    a) sound=$OPTARG ;;
    s) lead=$OPTARG ;;
    r) root=$OPTARG ;;
    b) build=$OPTARG ;;
    h) usage; exit 0 ;;
    *) usage >&2; exit 2 ;;
  esac
done
shift $((OPTIND - 1))
[ $# -eq 0 ] || { echo "run-board: unexpected argument: $1" >&2; usage >&2; exit 2; }

case $mode in
  1080i50) w=1920; h=1080; rate=25 ;;
  1080i60) w=1920; h=1080; rate=30000/1001 ;;
  720p60)  w=1280; h=720;  rate=60000/1001 ;;
  576i)    w=720;  h=576;  rate=25 ;;
  480i)    w=720;  h=480;  rate=30000/1001 ;;
  *) echo "run-board: unknown mode $mode (1080i50, 1080i60, 720p60, 576i, 480i)" >&2; exit 2 ;;
esac
[[ $seconds =~ ^[0-9]+$ && $seconds -gt 0 ]] || { echo "run-board: -t takes whole seconds" >&2; exit 2; }
case $mode in
  1080i50 | 576i) second=25 ;;
  1080i60 | 480i) second=30 ;;
  720p60) second=60 ;;
esac
delay=${delay:-$second}
ip=0
case $sound in
  pcm) ac3=0 ;;
  ac3) ac3=1 ;;
  ip) ac3=0; ip=1 ;;
  *) echo "run-board: -a takes pcm, ac3 or ip" >&2; exit 2 ;;
esac
[[ $delay =~ ^[0-9]+$ ]] || { echo "run-board: -d takes a number of frames" >&2; exit 2; }
[[ $lead =~ ^[0-9]+$ ]] || { echo "run-board: -s takes whole seconds" >&2; exit 2; }
command -v sox >/dev/null || { echo "run-board: sox is missing (bash scripts/install-deps.sh installs it)" >&2; exit 2; }

splicer=$build/splicer/splicer
airreport=$build/platform/tvo-airreport
sender=$build/platform/tvo_ts_sender
splice=$build/platform/tvo-splice
if [ ! -x "$splicer" ] || [ ! -x "$airreport" ] || [ ! -x "$sender" ] || [ ! -x "$splice" ]; then
  echo "run-board: building splicer, tvo-airreport, tvo_ts_sender and tvo-splice in $build"
  cmake -S "$src" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build "$build" -j"$(nproc)" --target splicer tvo-airreport tvo_ts_sender tvo-splice >/dev/null
fi

# ---- the board root: configuration, board description, a fresh output folder ----
root=$(mkdir -p "$root" && cd "$root" && pwd)
rm -rf "$root/.board" "$root/out" "$root/media"
mkdir -p "$root/etc" "$root/.board" "$root/out" "$root/tmp" "$root/media" "$root/rescue"
out=$root/out
# The board's RAM (.board/physmem) lives on tmpfs, as RAM does: on a disk the kernel's write-back
# would stall frame buffers. It goes when the run ends.
physmem=$(mktemp /dev/shm/tvo-board-physmem.XXXXXX)
trap 'rm -f "$physmem"' EXIT
ln -s "$physmem" "$root/.board/physmem"

channels=2
[ "$ip" = 1 ] && channels=4
cat > "$root/etc/splicer.conf" <<EOF
# loop player of the simulated board (run-board.sh)
splicer_frame_delay=$delay
splicer_audio_on=1
splicer_audio_in=plughw:APP32,1
splicer_num_audio_channels=$channels
splicer_audio_delay=0
ac3_enabled=$ac3
splicer_input_mode=$mode
splicer_output_mode=$mode
splicer_input_iface=HD-SDI
splicer_output_iface=HD-SDI
splicer_player3_config_file=/etc/player3.conf
splicer_trigger_config_file=/etc/trigger.conf
relay=0
EOF
# trigger detection: 48 kHz, the signatures' version in its own file, promo end tracking off
cat > "$root/etc/trigger.conf" <<EOF
audio_sampling_rate=48000
afp_version_filename=/etc/version_afp_gen
afp_tracking_enabled=0
EOF
echo "ROVA_AFP_SIG_2.1" > "$root/etc/version_afp_gen"
if [ "$ip" = 1 ]; then
  # the TS-over-UDP input: two AAC tracks on PIDs 257 and 258, UDP ports on the loopback
  ts_port=$((20000 + RANDOM % 20000))
  clock_port=$((ts_port + 1))
  cat >> "$root/etc/splicer.conf" <<EOF
ts_ip_input_flag=1
dec_type=1
splicer_audio_pids=257,258
splicer_ts_port=$ts_port
clock_port=$clock_port
EOF
fi
# the media player engine's settings as the box has them: ads at the output's format, one video
# and one stereo MPEG audio track; the paths are the board root's real folders
case $mode in
  576i) player_format=576i50 ;;
  480i) player_format=480i60 ;;
  *) player_format=$mode ;;
esac
cat > "$root/etc/player3.conf" <<EOF
vid_out_format=$player_format
vid_in_format=$player_format
num_v4l2_frames=40
vid_pid=480
aud_type=stereo
num_output_aud_channels=2
aud_pids=481
dec_type=2
auddec_frame_size=$([ "$ac3" = 1 ] && echo 1536 || echo 1152)
ac3_enabled=$ac3
preload_size_in_ms=480
num_vid_tsout_bufs=8
vid_tsout_bufsize=524288
num_viddec_out_sc_inp_buf=6
num_aud_tsout_bufs=8
aud_tsout_bufsize=8192
avfiles_path=$root/media
rescue_files_path=$root/rescue
rescue_for_missing_ads=0
EOF
if [ "$lead" -gt 0 ]; then
  # the ad: 2 s of ffmpeg's test picture at the output's size and rate (H.264, constant bit rate)
  # and a 1100 Hz tone (MPEG audio; AC-3 in the loop's AC-3 mode, which the engine passes through
  # as bursts), in a transport stream on the engine's PIDs
  case $h in
    1080) kbps=6000 ;;
    720) kbps=4000 ;;
    *) kbps=800 ;;
  esac
  ffmpeg -nostdin -v error -y -f lavfi -i "testsrc2=size=${w}x${h}:rate=$rate" -f lavfi -i sine=r=48000:f=1100 \
    -t 2 -map 0:v -map 1:a -c:v libx264 -preset ultrafast -pix_fmt yuv420p -g "$second" -bf 0 \
    -b:v ${kbps}k -minrate ${kbps}k -maxrate ${kbps}k -bufsize ${kbps}k -x264-params nal-hrd=cbr \
    -c:a "$([ "$ac3" = 1 ] && echo ac3 || echo mp2)" -b:a 192k -streamid 0:480 -streamid 1:481 -pes_payload_size 0 \
    -muxrate $((kbps * 13 / 10 + 192 * 13 / 10 + 200))k -f mpegts "$root/media/ad.ts"
  # the engine starts an ad at the time code its settings name: ffmpeg's first picture's, in ms
  first_pts=$(ffprobe -v error -select_streams v:0 -show_entries packet=pts -of csv=p=0 "$root/media/ad.ts" |
    awk -F, '$1 != "" && (n++ == 0 || $1 + 0 < m) { m = $1 + 0 } END { printf "%d", (m % 4294967296) / 90 }')
  echo "localization_start_timestamp=$first_pts" >> "$root/etc/player3.conf"
  # the island's playlist names the ad as its maker did; the engine plays the .ts of that name
  echo "filename=ad.mpg, duration=2000" > "$root/media/island.txt"
fi
[ -f "$root/etc/dvb.cfg" ] || echo "# player and subtitle settings" > "$root/etc/dvb.cfg"
# Programs on a board root read its etc/log4crc when LOG4C_RCPATH is not set.
cp "$src/config/log4crc" "$root/etc/log4crc"
if [ "$ac3" = 1 ]; then
  # the programme's sound: AC-3 (192 kbit/s) of a 997 Hz tone, as IEC 61937 bursts (9.984 s, looped)
  ffmpeg -v error -y -f lavfi -i 'sine=frequency=997:sample_rate=48000' -t 9.984 -ac 2 -c:a ac3 -b:a 192k \
    -f ac3 "$root/in.ac3"
  ffmpeg -v error -y -f ac3 -i "$root/in.ac3" -c copy -f spdif "$root/in.spdif"
  ffmpeg -v error -y -f s16le -ar 48000 -ac 2 -i "$root/in.spdif" -c:a pcm_s16le "$root/in.wav"
elif [ "$ip" = 1 ]; then
  # the programme's sound: two stereo tracks (440/660 Hz and 880/1100 Hz) in 200 ms bursts once a
  # second, AAC in a transport stream (10 s, sent in a loop)
  sox -n -r 48000 -b 16 -c 4 "$root/prog.wav" synth 0.2 sine 440 sine 660 sine 880 sine 1100 vol 0.5 \
    pad 0 0.8 repeat 9
  ffmpeg -v error -y -i "$root/prog.wav" \
    -filter_complex '[0:a]asplit=2[a][b];[a]pan=stereo|c0=c0|c1=c1[t0];[b]pan=stereo|c0=c2|c1=c3[t1]' \
    -map '[t0]' -map '[t1]' -c:a aac -b:a 128k -streamid 0:257 -streamid 1:258 -f mpegts "$root/prog.ts"
else
  # the programme's sound: 440 Hz left, 660 Hz right, in 200 ms bursts once a second (10 s, looped)
  sox -n -r 48000 -b 16 -c 2 "$root/in.wav" synth 0.2 sine 440 sine 660 vol 0.5 pad 0 0.8 repeat 9
fi
cat > "$root/.board/board.conf" <<EOF
sdi_in=$mode
display_record=$out/air.yuv
capture_log=$out/capture.log
gv7600_log=$out/gv7600.log
EOF
[ "$ip" = 1 ] || printf 'audio_in=in.wav\naudio_in_times=out/in.times\n' >> "$root/.board/board.conf"

# ---- run ----
# The program's message queues need more than the machine's default limits: it runs in an IPC
# namespace of its own (as the user running this script).
export TVO_ROOT=$root
if [ "$(id -u)" = 0 ]; then export TVO_IPCNS_KEEP_USER=1; fi
echo "run-board: $mode, delay $delay frames, $sound sound, $seconds s, board root $root"
if [ "$lead" -gt 0 ]; then
  # tvo-splice shares the program's IPC namespace: it takes the as-run queue, goes to the
  # background, and the shell becomes `splicer` (same process id), which tvo-splice watches
  "$src/platform/tools/ipcns-run" bash -c \
    '"$1" -p $$ -w "$2" -i "$3" -d 2000 -n "$4" -a "$5" -l "$6" && exec "$7" /etc/splicer.conf' run-board \
    "$splice" "$out/air.wav.times" "$root/media/island.txt" $((lead * 1000)) "$out/asrun.log" "$out/splice.log" \
    "$splicer" >"$out/splicer.stdout" 2>"$out/splicer.log" &
else
  "$src/platform/tools/ipcns-run" "$splicer" /etc/splicer.conf >"$out/splicer.stdout" 2>"$out/splicer.log" &
fi
pid=$!
sender_pid=
if [ "$ip" = 1 ]; then
  # the stream starts once the input listens (the log names the loop's start on its pipe)
  for ((i = 0; i < 150; i++)); do
    grep -q "AC3 Enabled:" "$out/splicer.log" 2>/dev/null && break
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  "$sender" -i "$root/prog.ts" -p "$ts_port" -c "$clock_port" -n 200 -o "$out/vpts.log" -l 0 -d "$seconds" \
    >"$out/sender.log" 2>&1 &
  sender_pid=$!
fi
# Ctrl-C stops the program the way the run's end does
trap 'kill -TERM "$pid" 2>/dev/null || true; [ -z "$sender_pid" ] || kill "$sender_pid" 2>/dev/null || true' INT TERM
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
  echo "run-board: splicer ended before the run time (status $status); see $out/splicer.log" >&2
fi
[ -z "$sender_pid" ] || { kill "$sender_pid" 2>/dev/null || true; wait "$sender_pid" 2>/dev/null || true; }
echo "run-board: splicer exited with status $status"

# ---- what went to air ----
frames=0
[ -f "$out/air.yuv.times" ] && frames=$(wc -l < "$out/air.yuv.times")
size=$(du -h "$out/air.yuv" 2>/dev/null | cut -f1 || true)
# the sound started on air after the first picture (it waits for its delay): by this much
audio_s=0
offset=0
if [ -s "$out/air.wav.times" ] && [ -s "$out/air.yuv.times" ]; then
  audio_s=$(awk 'END { printf "%.1f", ($1 + 1024) / 48000 }' "$out/air.wav.times")
  offset=$(awk 'NR == FNR { if (FNR == 1) v = $1; next } FNR == 1 { printf "%.3f", ($2 - v) / 1000 }' \
    "$out/air.yuv.times" "$out/air.wav.times")
fi
cat <<EOF

Recordings in $out/:
  air.yuv          $frames pictures (${size:-0}), one a vsync, ${w}x${h} YUYV 4:2:2
  air.yuv.times    one line a vsync: <monotonic ms> <buffer sequence> <1 when repeated>
  air.wav          ${audio_s} s of the SDI output's embedded audio, 48 kHz, $channels channels
  air.wav.times    one line a period of 1024 frames: <frame> <monotonic ms when it aired>
$(if [ "$ip" = 1 ]; then
  echo "  prog.ts          the stream sent (in a loop) to the TS-over-UDP input; on air its tracks'"
  echo "                   left channels come first, then their right channels"
  echo "  vpts.log         one line a v_pts the sender sent: <monotonic ms> <stream clock, 90 kHz>"
else
  echo "  in.times         the same for the programme's sound as the card captured it (in.wav, looped)"
fi)
  capture.log      one line a captured frame: <monotonic us> <programme frame number>
  splicer.log      the program's log; splicer.stdout its standard output
Each picture shows its programme frame number. To look at them:
  mkdir -p $out/png
  ffmpeg -f rawvideo -pix_fmt yuyv422 -s ${w}x${h} -r $rate -i $out/air.yuv -vf "select=not(mod(n\\,25))" -fps_mode vfr $out/png/air_%04d.png
  ffplay -f rawvideo -pixel_format yuyv422 -video_size ${w}x${h} -framerate $rate $out/air.yuv
$([ "$ac3" = 1 ] && echo "The AC-3 frames on air (bursts in air.wav; a run of in.ac3's frames, byte for byte):
  ffmpeg -i $out/air.wav -c copy -f ac3 $out/air.ac3 && ffplay $out/air.ac3
The SDI transmitter's register writes (the AC-3 channel status) are in gv7600.log.")
Pictures and sound together (the sound's start on air, from the first picture's: ${offset} s):
  ffmpeg -f rawvideo -pix_fmt yuyv422 -s ${w}x${h} -r $rate -i $out/air.yuv -itsoffset $offset -i $out/air.wav -c:v libx264 -c:a aac $out/air.mp4 && ffplay $out/air.mp4

Loop delay configured: $delay frames.
EOF
if [ "$lead" -gt 0 ]; then
  # the splice on the recordings' clock: the first vsync at or after it, and the sound's frame there
  # tvo-splice writes its last line once it sees the program gone
  for ((i = 0; i < 20; i++)); do [ -s "$out/splice.log" ] && break; sleep 0.05; done
  at_ms=$(awk 'NR == 1 && $2 == "splice" { print $4 }' "$out/splice.log" 2>/dev/null || true)
  if [ -n "$at_ms" ] && [ -s "$out/air.yuv.times" ]; then
    # the engine splices on the frame due nearest the splice time
    vsync=$(awk -v t="$at_ms" '{ d = $1 - t; d = d < 0 ? -d : d } NR == 1 || d < best { best = d; n = NR - 1 }
      END { print n }' "$out/air.yuv.times")
    from=$(( ${vsync:-0} > 5 ? ${vsync:-0} - 5 : 0 ))
    sound_s=$(awk -v t="$at_ms" '$2 <= t { f = $1; m = $2 } END { printf "%.3f", (f + (t - m) * 48) / 48000 }' \
      "$out/air.wav.times" 2>/dev/null || echo 0)
    cat <<EOF
The island: one ad ($root/media/ad.ts, 2 s, ffmpeg's test picture and a 1100 Hz tone), announced
once the loop played (splice.log: when, and the messages sent), spliced at monotonic ms $at_ms:
vsync ${vsync:-?} of air.yuv (line $(( ${vsync:-0} + 1 )) of air.yuv.times), $sound_s s into air.wav.
Its pictures, from five vsyncs before the splice to five after the ad (PNGs):
  ffmpeg -f rawvideo -pix_fmt yuyv422 -s ${w}x${h} -i $out/air.yuv -vf "select=between(n\,$from\,$((from + 10 + 2 * second)))" -fps_mode vfr $out/png/splice_%03d.png
  ffplay -f rawvideo -pixel_format yuyv422 -video_size ${w}x${h} -framerate $rate -vf "select=gte(n\,$from)" $out/air.yuv
Its sound$([ "$sound" = pcm ] && echo " (the programme's tone bursts, then 2 s of 1100 Hz, then the bursts again)" || echo ", a second before the splice to one after the island"):
  ffplay -ss $(awk -v s="$sound_s" 'BEGIN { printf "%.3f", (s > 1 ? s - 1 : 0) }') -t 4 $out/air.wav
Its as-run record (asrun.log: <monotonic ms> <message to asrund>):
EOF
    sed 's/^/  /' "$out/asrun.log" 2>/dev/null || true
  else
    echo "The island: $(cat "$out/splice.log" 2>/dev/null || echo 'not spliced: tvo-splice left no splice.log')"
  fi
  echo
fi
# Read from the recordings, not from the program's log: what a viewer would have seen.
"$airreport" "$mode" "$out/air.yuv" "$out/capture.log" || echo "run-board: no report: the run left no recording" >&2
exit "$status"
