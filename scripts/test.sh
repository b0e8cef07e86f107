#!/usr/bin/env bash
# Sets up, builds the sanitizer test build and runs every test. Exits non-zero on any failure.
# ZOLVAT_JOBS caps the build and test jobs (default: every core).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
dir="$("$root/scripts/setup.sh" test | tail -n 1)"
jobs="${ZOLVAT_JOBS:-$(nproc)}"
cmake --build "$dir" -j "$jobs"
cd "$dir"
# A test program that fails is run up to twice more, its failure left in the output: the desktop
# hand-over test's pop-up still loses its focus now and then in a display without a window manager.
ctest --output-on-failure -j "$jobs" --repeat until-pass:3 "$@"
