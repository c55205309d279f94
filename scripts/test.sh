#!/usr/bin/env bash
# The test command: installs what is missing, checks the format, builds the
# sanitizer preset with warnings as errors, and runs every test (the export
# check included). Then the scalar preset, built without the SIMD code paths,
# runs the tests of the code that has them, so that their scalar twins stay
# right. Last, the Python package's tests run against a plain build of the
# library (build/python).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash tests/readers/install-node.sh build/readers-node
bash tests/readers/install-node.sh build/browser-node tests/browser
bash scripts/check-format.sh
cmake --preset asan
cmake --build --preset asan
jobs=$(nproc 2>/dev/null || echo 2)
ctest --preset asan -j "$jobs"

# Only what those tests need is built: the text, feed output and feed check
# (validator and diff) programs, each run whole and shuffled, and the fuzz
# replays. A replay missing from this list fails as not built.
cmake --preset scalar
cmake --build --preset scalar --target test_text test_feed_output test_feed_check \
  replay_fuzz_probe replay_fuzz_readers replay_fuzz_episode_json replay_fuzz_scan_config \
  replay_fuzz_sidecar replay_fuzz_diff replay_fuzz_feed_scans replay_fuzz_roundtrip replay_fuzz_range replay_fuzz_published
ctest --preset scalar -j "$jobs" -R '^test_(text|feed_output|feed_check)\.whole$|^fuzz\.replay\.'

# The Python package's tests, against a build of the library without
# sanitizers: Python would need the ASan runtime preloaded to load the asan
# build. pytest's exit status 5 (no tests collected) is a failure here.
cmake -S . -B build/python -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_COMPILER=g++ \
  -DCMAKE_C_COMPILER=gcc -DCMAKE_COMPILE_WARNING_AS_ERROR=ON -DPF_BUILD_TESTS=OFF >/dev/null
cmake --build build/python --target tarnwick-podcastfeed
status=0
PODCASTFEED_LIBRARY="$PWD/build/python/libtarnwick-podcastfeed.so" \
  /usr/bin/python3 -m pytest -p no:cacheprovider -q python/tests || status=$?
case $status in
  0) ;;
  5) echo "test: pytest collected no tests from python/tests" >&2; exit 1 ;;
  *) exit "$status" ;;
esac
