#!/usr/bin/env bash
# Checks the shared library's dynamic symbols against the public header:
# no name outside the header, every implemented function present, and the
# linker's export list naming exactly the header's functions.
# Usage: check-exports.sh LIB HEADER EXPORTS_MAP IMPLEMENTED_LIST
set -euo pipefail
lib=$1 header=$2 map=$3 implemented=$4

declared=$(grep -oE '^[a-z][a-z0-9_ *]* \**([a-z_0-9]+)\(' "$header" | grep -oE '[a-z_0-9]+\($' | tr -d '(' | sort -u)
listed=$(sed -n '/global:/,/local:/p' "$map" | grep -oE '^[[:space:]]*[a-z_0-9]+;' | tr -d ' ;' | sort -u)
exported=$(nm -D --defined-only "$lib" | awk '$2 != "A" {print $3}' | grep -vE '^_(init|fini)$' | sort -u)
wanted=$(grep -vE '^[[:space:]]*(#|$)' "$implemented" | sort -u)

fail=0
n=$(printf '%s\n' "$declared" | grep -c .)
if [ "$n" -ne 23 ]; then echo "header declares $n functions, not 23"; fail=1; fi
if [ "$declared" != "$listed" ]; then
  echo "export list and header differ:"; diff <(echo "$declared") <(echo "$listed") || true; fail=1
fi
extra=$(comm -13 <(echo "$declared") <(echo "$exported"))
if [ -n "$extra" ]; then echo "exported but not in the header: $extra"; fail=1; fi
missing=$(comm -23 <(echo "$wanted") <(echo "$exported"))
if [ -n "$missing" ]; then echo "implemented but not exported: $missing"; fail=1; fi
unknown=$(comm -23 <(echo "$wanted") <(echo "$declared"))
if [ -n "$unknown" ]; then echo "implemented list names functions outside the header: $unknown"; fail=1; fi
[ "$fail" -eq 0 ] && echo "exports ok: $(echo "$exported" | grep -c .) of 23 functions, nothing else"
exit "$fail"
