#!/usr/bin/env bash
# Builds the fuzz targets (clang, libFuzzer, AddressSanitizer and UBSan) in build/fuzz, runs each
# until it has made ZOLVAT_FUZZ_RUNS executions (default 10 million) or for the given number of
# seconds, whichever comes first, at most ZOLVAT_FUZZ_JOBS (default 3) at a time at low priority,
# and prints executions, executions per second, coverage and findings per target. New inputs stay in build/fuzz/runs/<time>/; a finding is an input there
# under findings/<target>/: copy it to tests/fuzz/findings/<target>/ with its mend, so the test
# run replays it. Exits non-zero when any target found something.
#   scripts/fuzz.sh [seconds per target, default 60] [target...]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
seconds="${1:-60}"
shift || true
jobs="${ZOLVAT_FUZZ_JOBS:-3}"
runs="${ZOLVAT_FUZZ_RUNS:-10000000}"

dir="$("$root/scripts/setup.sh" fuzz | tail -n 1)"
cmake --build "$dir" -j "${ZOLVAT_BUILD_JOBS:-3}"

if (($#)); then
  targets=("$@")
else
  targets=()
  for source in "$root"/tests/fuzz/targets/*.cpp; do targets+=("$(basename "$source" .cpp)"); done
fi
run="$dir/runs/$(date -u +%Y%m%dT%H%M%SZ)"
mkdir -p "$run"

fuzz_one() {
  local name="$1"
  mkdir -p "$run/corpus/$name" "$run/findings/$name"
  # New inputs go to the run's corpus; the repository's seeds are only read.
  nice -n 10 "$dir/tests/fuzz/fuzz_$name" "$run/corpus/$name" "$root/tests/fuzz/corpus/$name" \
    -runs="$runs" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$run/findings/$name/" >"$run/$name.log" 2>&1 || true
}

running=0
for name in "${targets[@]}"; do
  if ((running >= jobs)); then wait -n; running=$((running - 1)); fi
  fuzz_one "$name" &
  running=$((running + 1))
done
wait

status=0
printf '%-32s %14s %10s %8s %10s %10s\n' target executions exec/s seconds coverage findings
for name in "${targets[@]}"; do
  log="$run/$name.log"
  executions="$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)"
  rate="$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -n 1)"
  elapsed="$(grep -o 'Done .* in [0-9]* second' "$log" | grep -o '[0-9]* second' | sed 's/ second//' | tail -n 1)"
  coverage="$(grep -o 'cov: [0-9]*' "$log" | tail -n 1 | sed 's/cov: //')"
  findings="$(find "$run/findings/$name" -type f | wc -l)"
  printf '%-32s %14s %10s %8s %10s %10s\n' "$name" "${executions:-?}" "${rate:-?}" "${elapsed:-?}" "${coverage:-?}" "$findings"
  if ((findings > 0)) || [[ -z "$executions" ]]; then status=1; fi
done
echo "logs, new inputs and findings: $run"
exit "$status"
