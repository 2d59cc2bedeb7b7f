#!/usr/bin/env bash
# Makes the audio of the fingerprint tests in folder $1, 48 kHz stereo 16-bit WAV:
#   promo.wav      a 6 s promo: speech over a chord bed
#   pre.wav        8 s of other programme: other speech over noise
#   post.wav       4 s of other programme: tone and noise
#   programme.wav  pre + promo + post
#   noclip.wav     pre + post
#   long.wav       with $2 set: that many seconds of programme (benchmark audio)
set -euo pipefail
out=$1
cd "$out"
fmt=(-r 48000 -c 2 -b 16)

espeak-ng -v en-gb -s 155 -w speech_promo.wav \
  "Tonight at nine, the evening news brings you the stories that matter. Stay with us for weather and sport."
sox -R -V1 speech_promo.wav "${fmt[@]}" sp.wav rate 48000 pad 0 6 trim 0 6
sox -R -n "${fmt[@]}" bed.wav synth 6 sine 220 sine 277 sine 330 tremolo 3 40 vol 0.12
sox -R -m -v 0.9 sp.wav -v 1 bed.wav "${fmt[@]}" promo.wav

espeak-ng -v en-us -s 140 -w speech_pre.wav \
  "In other news, the city council met on Tuesday to discuss the new bridge, traffic and the budget for parks."
sox -R -V1 speech_pre.wav "${fmt[@]}" sq.wav rate 48000 pad 0 8 trim 0 8
sox -R -n "${fmt[@]}" brown.wav synth 8 brownnoise vol 0.08
sox -R -m -v 0.9 sq.wav -v 1 brown.wav "${fmt[@]}" pre.wav

ffmpeg -v error -y -f lavfi -i "sine=frequency=523:sample_rate=48000:duration=4" \
  -f lavfi -i "anoisesrc=d=4:c=pink:a=0.05:r=48000:seed=42" \
  -filter_complex "[0:a]volume=0.25[a];[a][1:a]amix=inputs=2:normalize=0,aformat=channel_layouts=stereo" \
  -ar 48000 -ac 2 -c:a pcm_s16le post.wav

sox -R pre.wav promo.wav post.wav programme.wav
sox -R pre.wav post.wav noclip.wav

if [ -n "${2:-}" ]; then
  n=$(( ($2 + 17) / 18 ))
  args=()
  for _ in $(seq "$n"); do args+=(programme.wav); done
  sox -R -V1 "${args[@]}" long.wav trim 0 "$2"
fi
rm -f speech_promo.wav speech_pre.wav sp.wav sq.wav bed.wav brown.wav
