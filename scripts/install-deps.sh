#!/usr/bin/env bash
# Installs the Debian packages the build, the programs and the tests need.
# Idempotent: does nothing when everything is already there.
set -euo pipefail

pkgs=(
  build-essential cmake pkg-config
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  liblog4c-dev libasound2-dev alsa-utils liba52-0.7.4-dev libkissfft-dev # liba52's -dev has the a52dec program
  libboost-dev uthash-dev libapr1-dev libaprutil1-dev libortp-dev
  clang libclang-rt-14-dev
  lld # the faster linker (CMakeLists.txt takes it when there)
  ffmpeg sox unzip zip util-linux procps python3 python3-numpy espeak-ng
  libchromaprint-tools
  libavcodec-dev libswresample-dev # the simulated board's DSP audio decoder
  libswscale-dev # the simulated board's video scaler
)

missing=()
for p in "${pkgs[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  echo "install-deps: all packages present"
  exit 0
fi

echo "install-deps: installing ${missing[*]}"
SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO=sudo
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
echo "install-deps: done"
