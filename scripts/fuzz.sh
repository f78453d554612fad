#!/usr/bin/env bash
# Runs each fuzz target (libFuzzer with AddressSanitizer and
# UndefinedBehaviorSanitizer) for a given time, starting from the seeds and
# regression cases in fuzz/. New corpus entries stay in the build folder;
# a finding stops the run and is left there as a file to turn into a
# regression case (fuzz/regressions/<target>/).
#
# Usage: scripts/fuzz.sh [seconds-per-target]   (default 60)
#        scripts/fuzz.sh --replay               every seed and regression case once
# Builds in build-fuzz with clang, unless VANTOR_FUZZ_BUILD names a build
# that is made already (the main build's sub-build, for the tests).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
targets=(frame_fuzzer receive_fuzzer text_fuzzer ini_fuzzer)

if [[ -n "${VANTOR_FUZZ_BUILD:-}" ]]; then
  build=$VANTOR_FUZZ_BUILD
else
  build=$root/build-fuzz
  if [[ ! -f $build/CMakeCache.txt ]]; then
    cmake -S "$root/fuzz" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DCMAKE_C_COMPILER="$(command -v clang-14 || command -v clang)" \
      -DCMAKE_CXX_COMPILER="$(command -v clang++-14 || command -v clang++)" >/dev/null
  fi
  cmake --build "$build" -j2 >/dev/null
fi

export ASAN_OPTIONS=${ASAN_OPTIONS:-abort_on_error=1:detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export QT_QPA_PLATFORM=offscreen LANG=C LC_ALL= LANGUAGE=
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
export TMPDIR=$tmp  # the targets' pty links and INI files

inputs_of() {  # seeds and regression cases of a target
  find "$root/fuzz/corpus/$1" "$root/fuzz/regressions/$1" -type f ! -name '.*' 2>/dev/null | sort
}

if [[ "${1:-}" == "--replay" ]]; then
  for t in "${targets[@]}"; do
    mapfile -t files < <(inputs_of "$t")
    [[ ${#files[@]} -eq 0 ]] && continue
    if ! "$build/$t" "${files[@]}" >"$tmp/$t.log" 2>&1; then
      tail -n 40 "$tmp/$t.log"
      echo "$t: a seed or regression case fails" >&2
      exit 1
    fi
    echo "$t: ${#files[@]} inputs pass"
  done
  exit 0
fi

seconds=${1:-60}
total=0
for t in "${targets[@]}"; do
  work=$build/corpus/$t
  findings=$build/findings
  mkdir -p "$work" "$findings"
  log=$build/$t.log
  set +e
  "$build/$t" -max_total_time="$seconds" -timeout=10 -print_final_stats=1 \
    -artifact_prefix="$findings/$t-" "$work" "$root/fuzz/corpus/$t" "$root/fuzz/regressions/$t" \
    >"$log" 2>&1
  status=$?
  set -e
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
  if [[ $status -ne 0 ]]; then
    tail -n 60 "$log"
    echo "$t: FINDING after ${runs:-?} executions; input saved under $findings/" >&2
    exit 1
  fi
  total=$((total + ${runs:-0}))
  echo "$t: ${runs:-0} executions in ${seconds} s, corpus $(ls "$work" | wc -l) entries"
done
echo "all targets: $total executions, no finding"
