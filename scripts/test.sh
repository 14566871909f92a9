#!/usr/bin/env bash
# Builds Vesk and runs every test. One build serves all of them: AddressSanitizer and
# UndefinedBehaviorSanitizer (leak checking on) with assertions, so every unit and black-box test
# also runs under the sanitizers; a second, uninstrumented build would double the compile time.
set -euo pipefail
cd "$(dirname "$0")/.."

jobs=$(nproc 2>/dev/null || echo 2)
cores=$jobs

# How much longer than on a quiet machine the tests may wait for anything: every bound a test waits
# on is scaled by VESK_TEST_TIME_FACTOR (tests/support/Test_Time.h). Given: used as it is. Else from
# the machine's load: the suite's own jobs keep every core busy, which is what the bounds are
# written for, and other work comes on top of that, so the factor is (load + jobs) / cores, never
# below 1. The one-minute load average is read before the build (other work only) and again after
# it (other work and the build's jobs, standing in for the suite's); the larger one counts.
load_now() { cut -d ' ' -f 1 /proc/loadavg 2>/dev/null || echo 0; }
factor_from_load() {  # <load> <jobs added to it>
  awk -v load="$1" -v extra="$2" -v cores="$cores" \
    'BEGIN { f = (load + extra) / cores; if (f < 1) f = 1; printf "%.1f", int(f * 10 + 0.999) / 10 }'
}
if [ -n "${VESK_TEST_TIME_FACTOR:-}" ]; then
  if ! [[ "$VESK_TEST_TIME_FACTOR" =~ ^[0-9]+(\.[0-9]*)?$ ]] ||
     ! awk -v f="$VESK_TEST_TIME_FACTOR" 'BEGIN { exit !(f >= 1 && f <= 1000) }'; then
    echo "Refused VESK_TEST_TIME_FACTOR=\"$VESK_TEST_TIME_FACTOR\": the tests' time factor must be a decimal number from 1 to 1000; unset it to have it set from the machine's load." >&2
    exit 2
  fi
  factor_given=1
else
  factor_given=0
  load_before=$(load_now)
  export VESK_TEST_TIME_FACTOR
  VESK_TEST_TIME_FACTOR=$(factor_from_load "$load_before" "$jobs")
fi

# The line tables of -g1 are enough for the sanitizers' reports; full -g is a third of the compile.
cmake -S . -B build-ci -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVESK_SANITIZE=ON -DCMAKE_CXX_FLAGS_DEBUG=-g1
cmake --build build-ci -j "$jobs"
if [ "$factor_given" = 1 ]; then
  echo "Test time factor: $VESK_TEST_TIME_FACTOR (VESK_TEST_TIME_FACTOR as given)"
else
  load_after=$(load_now)
  after=$(factor_from_load "$load_after" 0)
  VESK_TEST_TIME_FACTOR=$(awk -v a="$VESK_TEST_TIME_FACTOR" -v b="$after" 'BEGIN { print (b > a ? b : a) }')
  echo "Test time factor: $VESK_TEST_TIME_FACTOR (load $load_before before the build, $load_after after it, on $cores cores)"
fi
# CTest's own bound on each test follows the factor too.
test_timeout=$(awk -v f="$VESK_TEST_TIME_FACTOR" 'BEGIN { printf "%d", 900 * f + 0.999 }')
# The suite's scratch folders go to a temporary folder of its own, which must be empty afterwards:
# a test that leaves folders behind fills a reused machine's /tmp run after run.
# Sticky and open to all like /tmp itself: a test that gives up root makes its folders there too.
scratch_root="$(mktemp -d "${TMPDIR:-/tmp}/vesk-suite-XXXXXX")"
chmod 1777 "$scratch_root"
TMPDIR="$scratch_root" ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build-ci -j "$jobs" --output-on-failure --timeout "$test_timeout"
if [ -n "$(ls -A "$scratch_root")" ]; then
  echo "The tests left these behind in their temporary folder $scratch_root:" >&2
  ls -lA "$scratch_root" >&2
  exit 1
fi
rmdir "$scratch_root"
