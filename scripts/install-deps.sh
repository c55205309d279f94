#!/usr/bin/env bash
# Installs what the build and the tests need on Debian 12+ or Ubuntu 24.04+.
# Idempotent: when every package is present it returns at once.
set -euo pipefail

PKGS=(gcc g++ cmake ninja-build pkg-config make
      libgtest-dev libgmock-dev googletest libbenchmark-dev
      libyyjson-dev
      libxml2-dev  # the command reads a published feed back with libxml2's reader
      uuid-dev     # the command derives the show's podcast GUID with libuuid
      libmicrohttpd-dev libqrencode-dev  # serve's HTTP server and the feed URL's QR code
      libcmark-dev  # the command renders Markdown show notes with cmark
      libtag1-dev libjpeg-dev libpng-dev  # the media files' tags, and the artwork's headers
      libxml2-utils python3 python3-podcastparser python3-feedparser curl zbar-tools  # the readers, HTTP client and QR reader of the tests
      strace chromium  # what serve opens, seen by strace; the show's page in a real browser
      locales  # localedef and the locales' sources: an 8-bit locale made for a test of URL quoting
      python3-pytest python3-setuptools python3-venv python3-pip  # the Python package's tests and its install check
      clang-format-14)  # the format check, scripts/check-format.sh

# --bench adds what bench/compare.sh runs beside the library: the media tools
# that make its inputs and the probing tools it is measured against (the npm
# packages it also compares with are installed by compare.sh itself, into
# build/bench-peers). The test command never needs them.
# --fuzz adds clang 14 and its fuzzer runtime (libclang-rt-14-dev is only a
# Recommends of clang) for the libFuzzer targets of fuzz/ (scripts/fuzz.sh).
# The tests' npm feed readers (tests/readers/install-node.sh) need Node.js.
command -v node >/dev/null && command -v npm >/dev/null || PKGS+=(nodejs npm)
if [ "${1:-}" = "--fuzz" ]; then
  PKGS+=(clang-14 libclang-rt-14-dev)
fi
if [ "${1:-}" = "--bench" ]; then
  PKGS+=(ffmpeg lame sox mediainfo python3-mutagen nginx-light wrk)
fi

die() { echo "install-deps: $*" >&2; exit 1; }

if [ "$(id -u)" -eq 0 ]; then SUDO=(); else
  command -v sudo >/dev/null || die "not root and no sudo: install ${PKGS[*]} by hand"
  SUDO=(sudo)
fi

[ -r /etc/os-release ] || die "no /etc/os-release: unsupported system"
. /etc/os-release
case "${ID:-}" in
  debian) [ "${VERSION_ID%%.*}" -ge 12 ] 2>/dev/null || [ -z "${VERSION_ID:-}" ] ||
            die "Debian ${VERSION_ID} is older than 12: unsupported" ;;
  ubuntu) [ "${VERSION_ID%%.*}" -ge 24 ] 2>/dev/null || die "Ubuntu ${VERSION_ID:-?} is older than 24.04: unsupported" ;;
  *) die "unsupported system '${ID:-unknown}': Debian 12+ or Ubuntu 24.04+ is needed" ;;
esac

missing=()
for p in "${PKGS[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

export DEBIAN_FRONTEND=noninteractive
"${SUDO[@]}" apt-get update -qq

# Debian 12 has no yyjson; the next release's package depends only on libc6.
# Add that release as a source pinned so that nothing but yyjson comes from it.
yyjson_candidate() { apt-cache policy libyyjson-dev 2>/dev/null | awk '/Candidate:/ {print $2}'; }
cand=$(yyjson_candidate)
if [ -z "$cand" ] || [ "$cand" = "(none)" ]; then
  [ "${ID}" = debian ] || die "no libyyjson-dev package for ${PRETTY_NAME:-this system}"
  uri=""
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -r "$f" ] || continue
    uri=$(awk '/^URIs:/ {u=$2} /^Suites:/ && u != "" && $0 !~ /security/ {print u; exit}' "$f")
    [ -n "$uri" ] && break
  done
  if [ -z "$uri" ] && [ -r /etc/apt/sources.list ]; then
    uri=$(awk '$1 == "deb" && $0 !~ /security/ {for (i = 2; i <= NF; i++) if ($i ~ /^[a-z]+:\/\//) {print $i; exit}}' /etc/apt/sources.list)
  fi
  [ -n "$uri" ] || die "cannot find a Debian archive URI in the apt sources"
  keyring=/usr/share/keyrings/debian-archive-keyring.gpg
  "${SUDO[@]}" tee /etc/apt/sources.list.d/podcastfeed-yyjson.sources >/dev/null <<SRC
Types: deb
URIs: ${uri}
Suites: trixie
Components: main
Signed-By: ${keyring}
SRC
  "${SUDO[@]}" tee /etc/apt/preferences.d/podcastfeed-yyjson >/dev/null <<PIN
Package: libyyjson0 libyyjson0t64 libyyjson-dev
Pin: release n=trixie
Pin-Priority: 500

Package: *
Pin: release n=trixie
Pin-Priority: -1
PIN
  "${SUDO[@]}" apt-get update -qq
  cand=$(yyjson_candidate)
  [ -n "$cand" ] && [ "$cand" != "(none)" ] || die "libyyjson-dev is still not available"
fi

"${SUDO[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
echo "install-deps: installed ${missing[*]}"
