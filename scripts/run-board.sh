#!/usr/bin/env bash
# Runs the main job on the simulated board. Until the video loop of `splicer` is built this only
# prepares the board root and says what it would start.
set -euo pipefail
cd "$(dirname "$0")/.."
root=${TVO_ROOT:-$PWD/board-root}
mkdir -p "$root/etc" "$root/tmp" "$root/proc/fpga" "$root/var/volatile"
echo "simulated board root: $root"
echo "splicer is not built yet: nothing to start"
