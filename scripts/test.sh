#!/usr/bin/env bash
# Sets up, builds the sanitizer test build and runs every test. Exits non-zero on any failure.
# ZOLVAT_JOBS caps the build and test jobs (default: every core).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
dir="$("$root/scripts/setup.sh" test | tail -n 1)"
jobs="${ZOLVAT_JOBS:-$(nproc)}"
cmake --build "$dir" -j "$jobs"
cd "$dir"
# Each test program runs once: a test passes at its first try or the run fails
# (scripts/stress-tests.sh runs them many times over to find one that does not).
ctest --output-on-failure -j "$jobs" "$@"
