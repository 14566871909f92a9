#!/usr/bin/env bash
# Builds the benchmarks in a Release build (build-bench/ in the project root) and runs each of them.
# Arguments are passed to every benchmark (for the compression benchmark: corpus MiB, repeats; for the
# server, get and client commit benchmarks: corpus MiB, each starting a real `vesk server` on a temporary
# folder and loopback port; for the Subversion comparison: corpus MiB, files; for the workspace tree
# benchmark: files, repeats; for the reconcile benchmark and the command-line status benchmark: files,
# folders, repeats).
set -euo pipefail

# The comparison with Subversion runs its real programs.
if ! command -v svnserve >/dev/null 2>&1 || ! command -v svnadmin >/dev/null 2>&1; then
  SUDO=""
  if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -q
  $SUDO apt-get install -y -q --no-install-recommends subversion
fi

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$root/build-bench"

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVESK_BENCH=ON -DBUILD_TESTING=OFF
cmake --build "$build" -j"$(nproc)"

shopt -s nullglob
benches=("$build"/bench/vesk_bench_*)
if [ ${#benches[@]} -eq 0 ]; then
  echo "no benchmarks found in $build/bench" >&2
  exit 1
fi
for bench in "${benches[@]}"; do
  [ -x "$bench" ] || continue
  echo "== $(basename "$bench")"
  "$bench" "$@"
done
