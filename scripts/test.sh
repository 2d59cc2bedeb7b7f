#!/usr/bin/env bash
# Installs what the system needs, builds everything and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
jobs=$(nproc)
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo ${TVO_CMAKE_ARGS:-}
cmake --build build -j"$jobs"
# The bus decoder under libFuzzer with the sanitizers, briefly, from the committed seeds.
bash scripts/fuzz.sh
ctest --test-dir build -j"$jobs" --output-on-failure --timeout 600
