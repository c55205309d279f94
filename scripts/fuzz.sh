#!/usr/bin/env bash
# Runs every fuzz target for SECONDS (default 60) at once, one process each,
# from the committed corpus plus seeds made from the test media.
#   scripts/fuzz.sh [SECONDS] [--merge]
# FUZZ_FORK=N runs N processes per target (libFuzzer's fork mode), so that
# SECONDS of wall time are N times as many CPU seconds.
# New inputs collect in build/fuzz-corpus/TARGET and crashes in
# build/fuzz-artifacts/TARGET. With --merge, the committed corpus
# fuzz/corpus/TARGET is then replaced by the minimal set that keeps the
# coverage of both (inputs of up to 4 KiB, so that it stays small).
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
merge=${2:-}
bash scripts/install-deps.sh --fuzz
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz >/dev/null
targets=(fuzz_probe fuzz_readers fuzz_episode_json fuzz_scan_config fuzz_sidecar fuzz_diff fuzz_feed_scans fuzz_roundtrip fuzz_range
         fuzz_published)
declare -A dict=([fuzz_probe]=media [fuzz_readers]=media [fuzz_episode_json]=json [fuzz_scan_config]=json [fuzz_sidecar]=json
                 [fuzz_diff]=feed [fuzz_feed_scans]=feed [fuzz_roundtrip]=feed [fuzz_range]=range
                 [fuzz_published]=feed)

# Seeds: the test media, each behind the byte that picks its extension.
seeds=build/fuzz-seeds
rm -rf "$seeds" && mkdir -p "$seeds"/{probe,json,feed}
i=0
for f in tests/data/*.mp3 tests/data/*.m4a tests/data/*.mp4 tests/data/*.mov tests/data/*.wav examples/media/*.m4a; do
  case "$f" in *.mp3) b=0 ;; *.m4a) b=1 ;; *.mp4) b=2 ;; *.mov) b=3 ;; *.wav) b=4 ;; esac
  { printf "\\$(printf %03o "$b")"; head -c 4096 "$f"; } >"$seeds/probe/$((i++))"
done
printf '%s' '{"file":"/srv/pod/a b.mp3","title":"Rain & <Thunder>","pubDate":"Mon, 01 Jun 2026 10:00:00 GMT","episode":3,"season":-1,"block":1e30,"image":"i.jpg","author":"A"}' >"$seeds/json/episode"
printf '%s' '{"playlist_name":"my-road_trip","base_url":"https://media.example.org/x","local_root":"/srv/x"}' >"$seeds/json/config"
printf '%s' '{"thumbnail":"https://media.example.org/t.jpg","author":"Field Notes","n":[1,2,{"k":null}]}' >"$seeds/json/sidecar"
if [ -x build/release/podcastfeed ]; then
  build/release/podcastfeed scan examples/media --no-cache --build-date @0 >"$seeds/feed/examples.xml" 2>/dev/null || true
fi
cat >"$seeds/feed/small.xml" <<'XML'
<rss><channel><item><title>Rain &amp; &lt;Thunder&gt;</title><enclosure url="https://media.example.org/pod/a.mp3" type="audio/mpeg" length="1" /><guid isPermaLink="false">/srv/pod/a.mp3</guid><pubDate>Mon, 01 Jun 2026 10:00:00 GMT</pubDate><itunes:duration>1:00</itunes:duration></item><item><guid isPermaLink="false">guid-b</guid></item></channel></rss>
XML

pids=()
for t in "${targets[@]}"; do
  corpus=build/fuzz-corpus/$t art=build/fuzz-artifacts/$t
  mkdir -p "$corpus" "$art"
  case ${dict[$t]} in media) s=$seeds/probe ;; json) s=$seeds/json ;; feed) s=$seeds/feed ;; range) s=fuzz/corpus/fuzz_range ;; esac
  build/fuzz/fuzz/$t "$corpus" "fuzz/corpus/$t" "$s" -dict="fuzz/dict/${dict[$t]}.dict" \
    -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -artifact_prefix="$art/" -print_final_stats=1 \
    ${FUZZ_FORK:+-fork="$FUZZ_FORK"} \
    >"build/fuzz-artifacts/$t.log" 2>&1 &
  pids+=($!)
done
status=0
for k in "${!pids[@]}"; do
  if ! wait "${pids[$k]}"; then
    echo "fuzz.sh: ${targets[$k]} found a failure; see build/fuzz-artifacts/${targets[$k]}.log" >&2
    status=1
  fi
done
for t in "${targets[@]}"; do
  printf '%-18s %s\n' "$t" "$(grep -E '^stat::number_of_executed_units|^#[0-9]+ *DONE|^#[0-9]+: cov:' "build/fuzz-artifacts/$t.log" | tail -n 1)"
done
if [ "$merge" = "--merge" ]; then
  for t in "${targets[@]}"; do
    tmp=$(mktemp -d)
    build/fuzz/fuzz/$t -merge=1 -max_len=4096 "$tmp" "fuzz/corpus/$t" "build/fuzz-corpus/$t" >/dev/null 2>&1
    rm -rf "fuzz/corpus/$t" && mkdir -p "fuzz/corpus/$t" && cp "$tmp"/* "fuzz/corpus/$t/" 2>/dev/null || true
    rm -rf "$tmp"
  done
fi
exit $status
