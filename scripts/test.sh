#!/usr/bin/env bash
# Installs what the system needs, builds everything and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
jobs=$(nproc)
# In CI the tree keeps line tables only (-g1), as the sanitizer trees do: back-traces and
# debuggers still name files and lines, and it builds much faster. Developer builds keep -g.
ci_args=()
if [ "${CI:-}" = true ]; then
  ci_args=(-DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG")
fi
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo "${ci_args[@]}" ${TVO_CMAKE_ARGS:-}
cmake --build build -j"$jobs"
# The bus decoder under libFuzzer with the sanitizers, briefly, from the committed seeds.
bash scripts/fuzz.sh
ctest --test-dir build -j"$jobs" --output-on-failure --timeout 600
