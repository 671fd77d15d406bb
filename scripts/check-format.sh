#!/usr/bin/env bash
# The C++ files of the repository as .clang-format says, or a list of those
# that are not (and status 1).
#   bash scripts/check-format.sh          checks
#   bash scripts/check-format.sh --fix    formats them in place
# The tree is formatted with clang-format 14, Debian 12's. Other major
# versions lay out a few constructs differently, so with another one the check
# says so and passes: the CI machine (Debian 12) is where it counts.
set -euo pipefail
cd "$(dirname "$0")/.."
want=14
if ! command -v clang-format >/dev/null; then
  echo "check-format: clang-format is not installed (run scripts/install-deps.sh)" >&2
  exit 1
fi
major="$(clang-format --version | sed -n 's/.*version \([0-9]*\)\..*/\1/p')"
mapfile -t files < <(git ls-files '*.cpp' '*.h' | grep -v '/node_modules/')
if [[ "${1:-}" == --fix ]]; then
  clang-format -i "${files[@]}"
  echo "check-format: formatted ${#files[@]} files with clang-format $major"
  exit 0
fi
if [[ "$major" != "$want" ]]; then
  echo "check-format: skipped: the tree follows clang-format $want, this is clang-format $major"
  exit 0
fi
bad=()
for f in "${files[@]}"; do
  clang-format --dry-run --Werror "$f" >/dev/null 2>&1 || bad+=("$f")
done
if ((${#bad[@]})); then
  echo "check-format: ${#bad[@]} of ${#files[@]} files are not formatted as .clang-format says:" >&2
  printf '  %s\n' "${bad[@]}" >&2
  echo "check-format: run 'make format' (clang-format $want) and commit the result" >&2
  exit 1
fi
echo "check-format: all ${#files[@]} C++ files formatted as .clang-format says"
