#!/usr/bin/env bash
# Sets up, builds the release build and starts the application.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
dir="$("$root/scripts/setup.sh" release | tail -n 1)"
cmake --build "$dir" -j "$(nproc)"
exec "$dir/Zolvat.app/Contents/MacOS/Zolvat" "$@"
