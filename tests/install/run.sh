#!/usr/bin/env bash
# Installs the built library into a scratch prefix, then builds and runs a
# host program against it through pkg-config and through CMake, and checks
# that the command, installed and in the build tree, finds its libraries.
# Usage: run.sh BUILD_DIR WORK_DIR "EXTRA_FLAGS" SERVER_SONAME
set -euo pipefail
build=$1 work=$2 flags=${3:-} server=$4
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

# The command and its man page come with the library, and the command finds
# the installed library without LD_LIBRARY_PATH.
cmd=$prefix/bin/podcastfeed
[ -x "$cmd" ] || { echo "install-check: no podcastfeed under $prefix/bin" >&2; exit 1; }
[ -f "$prefix/share/man/man1/podcastfeed.1" ] || { echo "install-check: no podcastfeed.1 man page" >&2; exit 1; }
"$cmd" --version | grep -q '^podcastfeed '
loaded=$(ldd "$cmd" | awk '/libtarnwick-podcastfeed/ {print $3}')
[ -n "$loaded" ] && [ "$(readlink -f "$loaded")" = "$(readlink -f "$libdir/libtarnwick-podcastfeed.so.0")" ] ||
  { echo "install-check: podcastfeed does not load the installed library:" >&2; ldd "$cmd" >&2; exit 1; }

# Neither the installed command nor the build tree's loads a library from the
# folder it runs in: one named as each library it needs, and as the server
# library serve loads, lies there, and says so if the loader takes it.
planted=$work/planted
mkdir -p "$planted"
printf '%s\n' '#include <stdio.h>' \
  '__attribute__((constructor)) static void said(void) { fputs("loaded from the working folder\n", stderr); }' \
  >"$work/planted.c"
for needed in $(readelf -d "$build/podcastfeed" "$cmd" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | sort -u); do
  cc -shared -fPIC "$work/planted.c" -o "$planted/$needed"
done
cc -shared -fPIC "$work/planted.c" -o "$planted/$server"
cp "$here/../../examples/media/"*.m4a "$planted/"
for command in "$build/podcastfeed" "$cmd"; do
  said=$(cd "$planted" && "$command" --version 2>&1) ||
    { echo "install-check: $command fails to start in a folder of planted libraries: $said" >&2; exit 1; }
  [ "$said" = "$("$command" --version 2>&1)" ] ||
    { echo "install-check: $command loads a library from the folder it runs in: $said" >&2; exit 1; }
  # serve, run in the folder it serves, on loopback for at most 10 s: it says
  # (on standard output) it serves once it has loaded the server library.
  (cd "$planted" && exec "$command" serve . --listen 127.0.0.1:0) >"$work/serve.out" 2>&1 &
  serving=$!
  for _ in $(seq 100); do
    grep -q -e '^podcastfeed: serving' -e 'working folder' -e 'cannot load' "$work/serve.out" && break
    sleep 0.1
  done
  kill "$serving" 2>/dev/null || true
  wait "$serving" || true
  if grep -q 'working folder' "$work/serve.out" || ! grep -q '^podcastfeed: serving' "$work/serve.out"; then
    echo "install-check: $command serve, in a folder of planted libraries, loads one or does not serve:" >&2
    cat "$work/serve.out" >&2
    exit 1
  fi
done
