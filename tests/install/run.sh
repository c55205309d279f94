#!/usr/bin/env bash
# Installs the built library into a scratch prefix, then builds and runs a
# host program against it through pkg-config and through CMake.
# Usage: run.sh BUILD_DIR WORK_DIR "EXTRA_FLAGS"
set -euo pipefail
build=$1 work=$2 flags=${3:-}
here=$(cd "$(dirname "$0")" && pwd)
rm -rf "$work"
mkdir -p "$work"
prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" >/dev/null
lib=$(find "$prefix" -name 'libtarnwick-podcastfeed.so' | head -n 1)
if [ -z "$lib" ]; then
  echo "install-check: the install put no libtarnwick-podcastfeed.so under $prefix" >&2
  exit 1
fi
libdir=$(dirname "$lib")

# The sanitizer build's library needs its runtime in the host as well.
read -r -a cflags <<<"$flags"

export PKG_CONFIG_PATH=$libdir/pkgconfig
# shellcheck disable=SC2046
cc "${cflags[@]}" "$here/host.c" -o "$work/host-pc" $(pkg-config --cflags --libs tarnwick-podcastfeed)
LD_LIBRARY_PATH=$libdir "$work/host-pc"

cmake -S "$here" -B "$work/cmake-build" -DCMAKE_PREFIX_PATH="$prefix" \
  -DCMAKE_C_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS="$flags" >/dev/null
cmake --build "$work/cmake-build" >/dev/null
LD_LIBRARY_PATH=$libdir "$work/cmake-build/host"
