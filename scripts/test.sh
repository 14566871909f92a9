#!/usr/bin/env bash
# Builds Vesk and runs every test. One build serves all of them: AddressSanitizer and
# UndefinedBehaviorSanitizer (leak checking on) with assertions, so every unit and black-box test
# also runs under the sanitizers; a second, uninstrumented build would double the compile time.
set -euo pipefail
cd "$(dirname "$0")/.."

jobs=$(nproc 2>/dev/null || echo 2)

# The line tables of -g1 are enough for the sanitizers' reports; full -g is a third of the compile.
cmake -S . -B build-ci -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVESK_SANITIZE=ON -DCMAKE_CXX_FLAGS_DEBUG=-g1
cmake --build build-ci -j "$jobs"
# The suite's scratch folders go to a temporary folder of its own, which must be empty afterwards:
# a test that leaves folders behind fills a reused machine's /tmp run after run.
# Sticky and open to all like /tmp itself: a test that gives up root makes its folders there too.
scratch_root="$(mktemp -d "${TMPDIR:-/tmp}/vesk-suite-XXXXXX")"
chmod 1777 "$scratch_root"
TMPDIR="$scratch_root" ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build-ci -j "$jobs" --output-on-failure --timeout 900
if [ -n "$(ls -A "$scratch_root")" ]; then
  echo "The tests left these behind in their temporary folder $scratch_root:" >&2
  ls -lA "$scratch_root" >&2
  exit 1
fi
rmdir "$scratch_root"
