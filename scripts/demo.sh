#!/usr/bin/env bash
# The main job on the bundled sample media: installs what is missing, builds
# the release preset's command, writes the feed of examples/media to
# build/demo/feed.xml, newest episode first, and checks it against the 21
# rules and the publishing advice.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake --preset release >/dev/null
cmake --build --preset release --target podcastfeed
mkdir -p build/demo
pf=build/release/podcastfeed
"$pf" scan examples/media --base-url https://media.example.org/demo --order newest -o build/demo/feed.xml
"$pf" validate examples/media --base-url https://media.example.org/demo
echo "The feed is in $(pwd)/build/demo/feed.xml"
