#!/usr/bin/env bash
# Installs the npm packages a test runs, at the versions a package folder
# locks (default: tests/readers/node, the feed readers), into DIR/node_modules,
# unless they are there already.
# Usage: install-node.sh DIR [PACKAGE_FOLDER]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
dir=$1
src=${2:-$here/node}
if [ -f "$dir/node_modules/.package-lock.json" ] && cmp -s "$src/package-lock.json" "$dir/package-lock.json"; then
  exit 0
fi
mkdir -p "$dir"
cp "$src/package.json" "$src/package-lock.json" "$dir/"
(cd "$dir" && npm ci --no-audit --no-fund --loglevel=error >/dev/null)
