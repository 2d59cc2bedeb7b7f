#!/usr/bin/env bash
# Installs the Debian packages the build, the programs and the tests need, then builds
# kissfft's 32-bit fixed-point variant (below) into the build tree.
# Idempotent: does nothing when everything is already there.
#   install-deps.sh                        packages, and kissfft int32_t into build/
#   install-deps.sh --kissfft-int32 PREFIX  only kissfft int32_t, into PREFIX (CMake calls this
#                                          for a tree that has none yet)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

pkgs=(
  build-essential cmake pkg-config
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  liblog4c-dev libasound2-dev alsa-utils liba52-0.7.4-dev libkissfft-dev # liba52's -dev has the a52dec program
  libboost-dev uthash-dev libapr1-dev libaprutil1-dev libortp-dev
  clang libclang-rt-14-dev
  lld # the faster linker (CMakeLists.txt takes it when there)
  ffmpeg sox unzip zip util-linux procps python3 python3-numpy espeak-ng
  iproute2 # netns-run sets up the loopback of a test's network namespace
  libchromaprint-tools
  libavcodec-dev libswresample-dev # the simulated board's DSP audio decoder
  libswscale-dev # the simulated board's video scaler
)

install_packages() {
  missing=()
  for p in "${pkgs[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
      missing+=("$p")
    fi
  done

  if [ ${#missing[@]} -eq 0 ]; then
    echo "install-deps: all packages present"
    return 0
  fi

  echo "install-deps: installing ${missing[*]}"
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO=sudo
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
  echo "install-deps: done"
}

# Debian's libkissfft-dev is built for float only. The watermark detector needs kissfft with
# 32-bit integer scalars (FIXED_POINT=32), so it is built here from Debian's own source package
# (the version of the installed libkissfft-dev) with kissfft's CMake, static, into PREFIX; CMake
# finds it through PREFIX/lib/pkgconfig/kissfft-int32_t.pc. Only the int32_t build is linked
# into our programs: the float and the int32_t libraries define the same symbols.
build_kissfft_int32() ( # build_kissfft_int32 PREFIX (a subshell: its own traps and cd)
  prefix=$1
  if ! ver=$(dpkg-query -W -f='${Version}' libkissfft-dev 2>/dev/null) || [ -z "$ver" ]; then
    echo "install-deps: libkissfft-dev is not installed (run scripts/install-deps.sh)" >&2
    exit 1
  fi
  if [ -f "$prefix/lib/pkgconfig/kissfft-int32_t.pc" ] && [ "$(cat "$prefix/.debian-version" 2>/dev/null)" = "$ver" ]; then
    echo "install-deps: kissfft int32_t $ver present in $prefix"
    return 0
  fi
  echo "install-deps: building kissfft int32_t $ver into $prefix"
  work=$(mktemp -d /tmp/kissfft-int32.XXXXXX)
  chmod 755 "$work"
  # apt downloads as its own user where it can write
  if [ "$(id -u)" -eq 0 ] && id _apt >/dev/null 2>&1; then chown _apt "$work"; fi
  trap 'rm -rf "$work"' EXIT
  opts=()
  if ! (cd "$work" && apt-get source -qq --download-only --print-uris "kissfft=$ver" >/dev/null 2>&1); then
    # The machine lists no source archive: name one for the same archive(s) its binary lists
    # come from, with lists and cache of our own, so that the machine's lists stay untouched.
    mkdir -p "$work/apt/sources.list.d" "$work/apt/lists/partial" "$work/apt/cache/archives/partial"
    for f in /etc/apt/sources.list.d/*.sources; do
      [ -e "$f" ] || continue
      sed -E 's/^Types:.*\<deb\>.*$/Types: deb-src/' "$f" >"$work/apt/sources.list.d/$(basename "$f")"
    done
    if [ -f /etc/apt/sources.list ]; then
      sed -nE 's/^[[:space:]]*deb[[:space:]]/deb-src /p' /etc/apt/sources.list >"$work/apt/sources.list.d/machine.list"
    fi
    for f in /etc/apt/sources.list.d/*.list; do
      [ -e "$f" ] || continue
      sed -nE 's/^[[:space:]]*deb[[:space:]]/deb-src /p' "$f" >"$work/apt/sources.list.d/$(basename "$f")"
    done
    opts=(-o Dir::Etc::SourceList=/dev/null -o Dir::Etc::SourceParts="$work/apt/sources.list.d"
          -o Dir::State::Lists="$work/apt/lists" -o Dir::Cache="$work/apt/cache")
    apt-get -qq "${opts[@]}" update
  fi
  if ! (cd "$work" && apt-get -qq "${opts[@]}" source "kissfft=$ver" >"$work/source.log" 2>&1); then
    cat "$work/source.log" >&2
    exit 1
  fi
  srcd=$(find "$work" -mindepth 1 -maxdepth 1 -type d -name 'kissfft-*' | head -n 1)
  [ -n "$srcd" ] || { echo "install-deps: no kissfft source in $work" >&2; exit 1; }
  cmake -S "$srcd" -B "$work/build" -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" \
    -DCMAKE_INSTALL_LIBDIR=lib -DCMAKE_POSITION_INDEPENDENT_CODE=ON \
    -DKISSFFT_DATATYPE=int32_t -DKISSFFT_STATIC=ON -DKISSFFT_PKGCONFIG=ON \
    -DKISSFFT_TEST=OFF -DKISSFFT_TOOLS=OFF -DKISSFFT_OPENMP=OFF >/dev/null
  if ! cmake --build "$work/build" -j"$(nproc)" >"$work/build.log" 2>&1; then
    cat "$work/build.log" >&2
    exit 1
  fi
  rm -rf "$prefix"
  cmake --install "$work/build" >/dev/null
  echo "$ver" >"$prefix/.debian-version"
  echo "install-deps: kissfft int32_t installed in $prefix"
)

if [ "${1:-}" = --kissfft-int32 ]; then
  [ -n "${2:-}" ] || { echo "usage: $0 [--kissfft-int32 PREFIX]" >&2; exit 2; }
  build_kissfft_int32 "$2"
  exit 0
fi
install_packages
build_kissfft_int32 "$root/build/_deps/kissfft-int32_t"
