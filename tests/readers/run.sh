#!/usr/bin/env bash
# Generates a feed and has three independent readers check it.
# Usage: run.sh MAKE_READER_FEED WORK_DIR
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
rm -rf "$2"
mkdir -p "$2"
"$1" "$here/../data" "$2"
# Debian's python sees Debian's python3-* packages; another python3 may come first on PATH.
/usr/bin/python3 "$here/check_feed.py" "$2/feed.xml" "$2/expected.json"
