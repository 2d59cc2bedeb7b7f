#!/usr/bin/env bash
# Builds the libFuzzer targets with clang in build-fuzz/ and runs each briefly over its
# committed seed corpus (fixed seed and run count). Prints one line a target; the whole output
# stays in build-fuzz/fuzz/<target>.log and is shown on a finding. Exits non-zero on any finding.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
build="$root/build-fuzz"
export CC=clang CXX=clang++

# A cache made with another compiler cannot be switched over: start that dir afresh.
if [ -f "$build/CMakeCache.txt" ] && ! grep -q '^CMAKE_CXX_COMPILER:.*clang++' "$build/CMakeCache.txt"; then
  rm -rf "$build"
fi
mkdir -p "$build/fuzz/artifacts"
if ! { cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
         -DTVO_BUILD_FUZZ=ON -DTVO_BUILD_TESTS=OFF -DTVO_BUILD_BENCH=OFF &&
       cmake --build "$build" -j"$(nproc)" --target rbus_packet_fuzz cfs_zip_fuzz ac3_pipe_fuzz ac3_decode_fuzz ts_parser_fuzz player_cmd_fuzz ts_demux_fuzz subh_meta_fuzz wav_reader_fuzz; } >"$build/fuzz/build.log" 2>&1; then
  cat "$build/fuzz/build.log"
  echo "fuzz: the fuzz targets did not build" >&2
  exit 1
fi

run_fuzz() {  # run_fuzz <binary> <seed corpus dir> <longest input> [runs]
  local bin=$1 seeds=$2 max_len=$3 nruns=${4:-1000000} name work log rc=0 start
  name=$(basename "$bin")
  log="$build/fuzz/$name.log"
  work=$(mktemp -d)
  trap 'rm -rf "$work"' RETURN
  mkdir -p "$work/corpus"
  start=$SECONDS
  # New inputs go to the scratch corpus; the committed seeds are only read.
  # UBSan reports abort so that libFuzzer counts them as findings.
  UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
  ASAN_OPTIONS=detect_leaks=1 \
    "$bin" "$work/corpus" "$seeds" -seed=1 -runs="$nruns" -max_len="$max_len" -timeout=10 \
      -print_final_stats=1 -artifact_prefix="$build/fuzz/artifacts/" >"$log" 2>&1 || rc=$?
  local runs new
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
  new=$(sed -n 's/^stat::new_units_added: *//p' "$log")
  if [ "$rc" -ne 0 ]; then
    # everything but the progress lines (#<runs> NEW/REDUCE/pulse ...)
    grep -v '^#[0-9]' "$log" >&2 || true
    echo "fuzz: $name: FINDING after ${runs:-?} runs (exit $rc); input in $build/fuzz/artifacts/, log $log" >&2
    return 1
  fi
  echo "fuzz: $name: ${runs:-?} runs in $((SECONDS - start)) s, ${new:-0} new inputs, no findings (log $log)"
}

run_fuzz "$build/fuzz/rbus_packet_fuzz" "$root/rovabus/rovabus_v4/rovabus_base/src/lib/packet/fuzz/corpus" 188
run_fuzz "$build/fuzz/cfs_zip_fuzz" "$root/rovabus/rovabus_v4/rovabus_base/src/lib/dss/fuzz/corpus" 1024
# A few bursts of AES3 audio per input; each input builds its own pipe.
run_fuzz "$build/fuzz/ac3_pipe_fuzz" "$root/splicer/aloop_pcm_plus_ac3/fuzz/corpus" 4096 200000
# The same kind of input through the pipe into the decode loop (liba52 decodes what it gathers).
run_fuzz "$build/fuzz/ac3_decode_fuzz" "$root/splicer/aloop_pcm_plus_ac3/fuzz/corpus_decode" 4096 20000
# Arbitrary TS through the parser of the TS-over-UDP input, in turns, with a reset between.
run_fuzz "$build/fuzz/ts_parser_fuzz" "$root/rova_plus_ird/fuzz/corpus" 16384 300000
# Arbitrary texts through the parser of the media player engine's command queue.
run_fuzz "$build/fuzz/player_cmd_fuzz" "$root/player3/fuzz/corpus" 9000
# Arbitrary clip files through the demultiplexer, deciphering and the video probes.
run_fuzz "$build/fuzz/ts_demux_fuzz" "$root/player3/fuzz/corpus_ts" 65536 30000
# Arbitrary subtitle meta files through their reader.
run_fuzz "$build/fuzz/subh_meta_fuzz" "$root/player3/fuzz/corpus_subh" 4096
# Arbitrary files through the WAV reader of the DTMF tone files (seeds: small files by ffmpeg/sox).
run_fuzz "$build/fuzz/wav_reader_fuzz" "$root/spotd/fuzz/corpus_wav" 2048 200000
