#!/usr/bin/env bash
# Runs the fuzz targets of a KILNWISE_FUZZ build: first every named regression input of a target
# (tests/fuzz/regressions/<target>/), then the target itself for a bounded time from its seed
# corpus (tests/fuzz/corpus/<target>/), and prints what it reached. A crash, a hang (10 s on one
# input) or a broken rule fails the run and leaves the input in the build's fuzz-work directory.
#   tests/fuzz/run.sh BUILD_DIR [SECONDS_EACH] [TARGET...]
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build=$(cd "$1" && pwd)
seconds=${2:-30}
shift $(( $# >= 2 ? 2 : 1 ))
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  targets=(fuzz_intel_hex fuzz_hid_descriptor fuzz_cli_options fuzz_session fuzz_bootloader_core)
fi
export UBSAN_OPTIONS="halt_on_error=1 print_stacktrace=1"
for t in "${targets[@]}"; do
  bin="$build/tests/fuzz/$t"
  work="$build/fuzz-work/$t"
  mkdir -p "$work/corpus" "$work/artifacts"
  if [ -d "$here/regressions/$t" ] && [ -n "$(ls -A "$here/regressions/$t")" ]; then
    echo "fuzz: $t: replaying $(ls "$here/regressions/$t" | wc -l) regression input(s)"
    "$bin" -runs=0 "$here/regressions/$t"/* >"$work/regressions.log" 2>&1 || {
      cat "$work/regressions.log"; echo "fuzz: $t: a regression input fails" >&2; exit 1; }
  fi
  echo "fuzz: $t: $seconds s"
  if ! "$bin" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=0 \
       -artifact_prefix="$work/artifacts/" "$work/corpus" "$here/corpus/$t" >"$work/fuzz.log" 2>&1; then
    tail -n 60 "$work/fuzz.log"
    echo "fuzz: $t: failed; the input is in $work/artifacts/" >&2
    exit 1
  fi
  grep -E '^#[0-9]+[[:space:]]+DONE' "$work/fuzz.log" | sed "s/^/fuzz: $t: /"
done
