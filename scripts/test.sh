#!/usr/bin/env bash
# The test command: installs what is missing, builds the sanitizer preset with
# warnings as errors, and runs every test (the export check included).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake --preset asan
cmake --build --preset asan
jobs=$(nproc 2>/dev/null || echo 2)
ctest --preset asan -j "$jobs"
