#!/usr/bin/env bash
# Sets up, builds the sanitizer test build and runs every test. Exits non-zero on any failure.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
dir="$("$root/scripts/setup.sh" test | tail -n 1)"
jobs="$(nproc)"
cmake --build "$dir" -j "$jobs"
cd "$dir"
ctest --output-on-failure -j "$jobs" "$@"
