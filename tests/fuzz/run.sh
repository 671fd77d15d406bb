#!/usr/bin/env bash
# Builds the libFuzzer harnesses (preset `fuzz`, clang with AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs each one for FUZZ_SECONDS seconds (60 by
# default), one after the other, starting from the seeds in
# tests/fuzz/corpus/<harness>/. What the fuzzer learns is kept in
# build/fuzz/corpus/<harness>/ for the next run; an input that fails a check is
# written to build/fuzz/findings/. Usage: FUZZ_SECONDS=600 make fuzz
#   (or: bash tests/fuzz/run.sh [harness ...] to run only some).
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
seconds="${FUZZ_SECONDS:-60}"
cd "$here"

# clang and its runtime with libFuzzer, only for this target: the normal
# install stays as it is.
missing=()
for p in clang libclang-rt-14-dev; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then missing+=("$p"); fi
done
if [ "${#missing[@]}" -gt 0 ]; then
  echo "fuzz: installing ${missing[*]}"
  as_root() { if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi; }
  as_root apt-get update -qq
  as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}"
fi

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz --target fuzz_harnesses

bin="build/fuzz/tests/fuzz"
if [ "$#" -gt 0 ]; then harnesses=("$@"); else
  harnesses=()
  for f in "$bin"/fuzz_*; do [ -x "$f" ] && harnesses+=("$(basename "$f" | sed 's/^fuzz_//')"); done
fi

export QT_QPA_PLATFORM=offscreen
# The libraries' known leaks pass (FuzzSupport.cpp gives LeakSanitizer the same list as the tests).
export ASAN_OPTIONS="${ASAN_OPTIONS:-}"
mkdir -p build/fuzz/findings
failed=()
summary=()
for name in "${harnesses[@]}"; do
  work="build/fuzz/corpus/$name"
  seeds="tests/fuzz/corpus/$name"
  log="build/fuzz/findings/$name.log"
  mkdir -p "$work"
  echo "fuzz: $name for ${seconds} s"
  args=(-max_total_time="$seconds" -timeout=20 -print_final_stats=1
        -artifact_prefix="build/fuzz/findings/$name-" "$work")
  [ -d "$seeds" ] && args+=("$seeds")
  if "$bin/fuzz_$name" "${args[@]}" >"$log" 2>&1; then status=ok; else status=FAILED; failed+=("$name"); fi
  runs="$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)"
  speed="$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -1)"
  cov="$(grep -o 'cov: [0-9]*' "$log" | tail -1 | sed 's/cov: //')"
  line="$(printf '%-16s %-6s %10s runs %8s exec/s  cov %s' "$name" "$status" "${runs:-?}" "${speed:-?}" "${cov:-?}")"
  echo "$line"
  summary+=("$line")
  if [ "$status" = FAILED ]; then grep -A25 -m1 -E '==FUZZ CHECK FAILED==|ERROR: (Address|Leak|libFuzzer)|runtime error' "$log" || tail -30 "$log"; fi
done
echo
printf '%s\n' "${summary[@]}"
if [ "${#failed[@]}" -gt 0 ]; then
  echo "fuzz: failed: ${failed[*]} (inputs and logs in build/fuzz/findings/)"
  exit 1
fi
