#!/usr/bin/env bash
# Format: every C and C++ source of the project follows the repo's
# .clang-format. Lists each file that does not, with the command that fixes
# it; changes nothing.
set -uo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
cd "$here"
source scripts/lib.sh
install_packages clang-format git

# The sources git tracks (a clean clone has no others); outside a checkout,
# every source below the project folder but the build folders.
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  mapfile -t files < <(git ls-files '*.c' '*.cpp' '*.h')
else
  mapfile -t files < <(find . \( -name 'build*' -prune \) -o -type f \
    \( -name '*.c' -o -name '*.cpp' -o -name '*.h' \) -print | sed 's|^\./||' | sort)
fi
if [ "${#files[@]}" -eq 0 ]; then
  echo "format: no sources found"
  exit 1
fi

# One clang-format run over all of them; each file that differs is named in
# its messages ("<file>:<line>:<col>: error: code should be clang-formatted").
out="$(mktemp)"
trap 'rm -f "$out"' EXIT
printf '%s\0' "${files[@]}" | xargs -0 clang-format --style=file --dry-run --Werror >"$out" 2>&1
rc=$?
mapfile -t bad < <(sed -n 's/^\(.*\):[0-9]*:[0-9]*: error: code should be clang-formatted.*/\1/p' "$out" |
  sort -u)
if [ "$rc" -ne 0 ] && [ "${#bad[@]}" -eq 0 ]; then
  # Failed for another reason (a file it cannot read, a broken .clang-format).
  head -n 20 "$out"
  echo "format: clang-format failed (exit $rc)"
  exit 1
fi
if [ "${#bad[@]}" -gt 0 ]; then
  printf 'format: not formatted: %s\n' "${bad[@]}"
  echo "format: ${#bad[@]} of ${#files[@]} files differ from .clang-format; fix with: clang-format -i <file>"
  exit 1
fi
echo "format: all ${#files[@]} sources follow .clang-format"
