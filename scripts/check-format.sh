#!/usr/bin/env bash
# Checks that every tracked C++ file of the code folders is formatted as
# .clang-format says. Prints the files that are not, and how to fix them, and
# exits 1 if there is any; changes nothing.
set -euo pipefail
cd "$(dirname "$0")/.."

CLANG_FORMAT=${CLANG_FORMAT:-clang-format-14}
command -v "$CLANG_FORMAT" >/dev/null ||
  { echo "check-format: $CLANG_FORMAT not found (bash scripts/install-deps.sh installs it)" >&2; exit 2; }

mapfile -t files < <(git ls-files -- 'src/*.cpp' 'src/*.h' 'cli/*.cpp' 'cli/*.h' 'tests/*.cpp' 'tests/*.h' \
                                     'bench/*.cpp' 'bench/*.h' 'fuzz/*.cpp' 'fuzz/*.h' 'include/*.h' |
                     grep -v -e '^tests/data/' -e '^fuzz/corpus/' -e '^fuzz/crashers/' || true)
[ ${#files[@]} -gt 0 ] || { echo "check-format: no files to check" >&2; exit 2; }

bad=()
for f in "${files[@]}"; do
  "$CLANG_FORMAT" --style=file --dry-run --Werror "$f" >/dev/null 2>&1 || bad+=("$f")
done

if [ ${#bad[@]} -gt 0 ]; then
  echo "check-format: ${#bad[@]} of ${#files[@]} files are not formatted:" >&2
  printf '  %s\n' "${bad[@]}" >&2
  echo "check-format: fix them with: $CLANG_FORMAT -i --style=file FILE..." >&2
  exit 1
fi
echo "check-format: ${#files[@]} files formatted"
