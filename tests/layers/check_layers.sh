#!/usr/bin/env bash
# Each folder library may use only itself, the layers below it and system libraries. Given the
# libraries from the lowest layer up, prints every symbol a library takes from a layer above it.
set -u
nm_defined() { nm -C --defined-only "$1" 2>/dev/null | awk 'NF>=3 && $2 ~ /[TWBDRVu]/ {$1="";$2=""; sub(/^  /,""); print}' | sort -u; }
nm_undefined() { nm -C --undefined-only "$1" 2>/dev/null | awk '{$1=""; sub(/^ /,""); print}' | sort -u; }
libs=("$@")
for lib in "${libs[@]}"; do
  [ -f "$lib" ] || { echo "No library $lib"; exit 2; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# Each library's symbol lists, read once.
for ((i = 0; i < ${#libs[@]}; i++)); do
  nm_defined "${libs[i]}" > "$work/defined.$i"
  nm_undefined "${libs[i]}" > "$work/undefined.$i"
done
status=0
for ((i = 0; i < ${#libs[@]}; i++)); do
  lib=${libs[i]}
  for ((j = i + 1; j < ${#libs[@]}; j++)); do
    upper=${libs[j]}
    hits=$(comm -12 "$work/undefined.$i" "$work/defined.$j")
    hits=$(comm -23 <(echo "$hits") "$work/defined.$i" | sed '/^$/d')
    if [ -n "$hits" ]; then
      status=1
      echo "$(basename "$lib") uses $(basename "$upper"):"
      echo "$hits" | sed 's/^/  /'
    fi
  done
done
exit $status
