#!/usr/bin/env bash
# Builds Vesk and runs the main job: a repository server on a local folder (default "./vesk-server-data",
# port 9000; override with VESK_SERVER_FOLDER and VESK_SERVER_PORT). Ctrl-C stops it in order.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc 2>/dev/null || echo 2)
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j "$jobs" --target vesk
folder="${VESK_SERVER_FOLDER:-$PWD/vesk-server-data}"
mkdir -p "$folder"
exec ./build/vesk server -path "$folder" -port "${VESK_SERVER_PORT:-9000}"
