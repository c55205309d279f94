#!/usr/bin/env bash
# Runs ours, the floors and the peers on the same inputs in one run and prints
# the ratios as Markdown (the tables of bench/README.md come from here).
# Installs what it needs: the bench packages (scripts/install-deps.sh --bench),
# the npm packages podcast, feed and music-metadata into build/bench-peers,
# and the large media (bench/make-media.sh, a few minutes the first time).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh --bench
cmake --preset bench >/dev/null
cmake --build --preset bench >/dev/null
bash bench/make-media.sh build/bench-media
peers=build/bench-peers
mkdir -p "$peers"
if [ ! -d "$peers/node_modules/music-metadata" ] || [ ! -d "$peers/node_modules/feed" ] ||
   [ ! -d "$peers/node_modules/podcast" ]; then
  (cd "$peers" && { [ -f package.json ] || npm init -y >/dev/null; } &&
   npm install --no-audit --no-fund podcast feed music-metadata >/dev/null)
fi
echo "Run of $(date -u +%Y-%m-%d) on $(nproc) cores of $(lscpu | sed -n 's/^Model name: *//p' | head -n 1), Linux $(uname -r)"
echo
/usr/bin/python3 bench/compare.py "$(pwd)/build/bench" "$(pwd)/build/bench-media" "$(pwd)/$peers"
