#!/usr/bin/env bash
# Installs the npm feed readers the tests run (tests/readers/node's locked
# versions) into DIR/node_modules, unless they are there already.
# Usage: install-node.sh DIR
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
dir=$1
if [ -f "$dir/node_modules/.package-lock.json" ] && cmp -s "$here/node/package-lock.json" "$dir/package-lock.json"; then
  exit 0
fi
mkdir -p "$dir"
cp "$here/node/package.json" "$here/node/package-lock.json" "$dir/"
(cd "$dir" && npm ci --no-audit --no-fund --loglevel=error >/dev/null)
