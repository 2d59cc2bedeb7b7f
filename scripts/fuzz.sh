#!/usr/bin/env bash
# Builds the libFuzzer targets with clang in build-fuzz/ and runs each briefly over its
# committed seed corpus (fixed seed and run count). Exits non-zero on any finding.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
build="$root/build-fuzz"
export CC=clang CXX=clang++

# A cache made with another compiler cannot be switched over: start that dir afresh.
if [ -f "$build/CMakeCache.txt" ] && ! grep -q '^CMAKE_CXX_COMPILER:.*clang++' "$build/CMakeCache.txt"; then
  rm -rf "$build"
fi
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DTVO_BUILD_FUZZ=ON -DTVO_BUILD_TESTS=OFF -DTVO_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" -j"$(nproc)" --target rbus_packet_fuzz ac3_pipe_fuzz

run_fuzz() {  # run_fuzz <binary> <seed corpus dir> [max_len] [runs]
  local bin=$1 seeds=$2 max_len=${3:-188} runs=${4:-1000000} work
  work=$(mktemp -d)
  trap 'rm -rf "$work"' RETURN
  mkdir -p "$work/corpus" "$build/fuzz/artifacts"
  # New inputs go to the scratch corpus; the committed seeds are only read.
  # UBSan reports abort so that libFuzzer counts them as findings.
  UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
  ASAN_OPTIONS=detect_leaks=1 \
    "$bin" "$work/corpus" "$seeds" -seed=1 -runs="$runs" -max_len="$max_len" -timeout=10 \
      -print_final_stats=1 -artifact_prefix="$build/fuzz/artifacts/"
}

run_fuzz "$build/fuzz/rbus_packet_fuzz" "$root/rovabus/rovabus_v4/rovabus_base/src/lib/packet/fuzz/corpus"
# A few bursts of AES3 audio per input; each input builds its own pipe.
run_fuzz "$build/fuzz/ac3_pipe_fuzz" "$root/splicer/aloop_pcm_plus_ac3/fuzz/corpus" 4096 200000
echo "fuzz: no findings"
