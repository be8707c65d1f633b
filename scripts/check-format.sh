#!/usr/bin/env bash
# Fails when a C++ file of the tree differs from the house style (.clang-format).
# With --fix, formats them in place instead.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
command -v clang-format >/dev/null || {
  source scripts/common.sh
  install_packages clang-format
}
mapfile -t files < <(git ls-files '*.cpp' '*.h')
if [ "${1:-}" = "--fix" ]; then
  clang-format -i "${files[@]}"
  exit 0
fi
if ! clang-format --dry-run --Werror "${files[@]}"; then
  echo "== misformatted files (fix with: scripts/check-format.sh --fix)" >&2
  exit 1
fi
echo "== formatting: ${#files[@]} files match .clang-format"
