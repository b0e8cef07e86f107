#!/usr/bin/env bash
# Runs the built test programs of the test build N times in a row, each time all of them at once
# on twice as many jobs as the machine has cores, so that a test that leans on timing, focus or a
# quiet machine shows itself. Prints each failure with its output as it happens and, at the end,
# every failure by round; exits non-zero when there was any. Builds nothing: run scripts/test.sh
# (or build the test build) first. Further arguments go to ctest (e.g. -R integration).
#   scripts/stress-tests.sh N [ctest arguments...]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
rounds="${1:?usage: $0 N [ctest arguments...]}"
shift
dir="$root/build/test"
if [[ ! -f "$dir/CTestTestfile.cmake" ]]; then
  echo "stress: no test build in $dir: run scripts/test.sh first" >&2
  exit 2
fi
jobs=$((2 * $(nproc)))
logs="$dir/stress"
rm -rf "$logs"
mkdir -p "$logs"

failures=()
for ((round = 1; round <= rounds; round++)); do
  log="$logs/round-$round.log"
  echo "stress: round $round of $rounds, $jobs jobs"
  if (cd "$dir" && ctest --output-on-failure -j "$jobs" --schedule-random "$@") >"$log" 2>&1; then
    continue
  fi
  # ctest lists each failed test after its summary: "  12 - desktop_tests (Failed)".
  failed="$(sed -n '/The following tests FAILED:/,$p' "$log" | sed -n 's/^[[:space:]]*[0-9]* - \(.*\)$/\1/p')"
  [[ -n "$failed" ]] || failed="ctest itself (see $log)"
  while IFS= read -r test; do
    failures+=("round $round: $test")
    echo "stress: round $round: FAILED $test"
  done <<<"$failed"
  # Each failed program's own output, as ctest printed it below the line of its end.
  awk '/^ *[0-9]+\/[0-9]+ Test +#[0-9]+: / { shown = !/ Passed / } /^ *Start +[0-9]+: / { shown = 0 }
       /^[0-9]+% tests passed/ { shown = 0 } shown { print "  | " $0 }' "$log"
done

echo "stress: $rounds rounds, ${#failures[@]} failures (logs in $logs)"
for failure in "${failures[@]}"; do echo "  $failure"; done
((${#failures[@]} == 0))
