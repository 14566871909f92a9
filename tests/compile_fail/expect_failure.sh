#!/usr/bin/env bash
# expect_failure.sh COMPILER INCLUDE_PATH SOURCE: passes when SOURCE does not compile and the
# compiler's messages hold the text named on the source's first line ("// expect: TEXT").
set -u
compiler=$1; includes=$2; source=$3
expected=$(head -n 1 "$source" | sed -n 's|^// expect: ||p')
[ -n "$expected" ] || { echo "no '// expect:' line in $source"; exit 1; }
args=()
IFS=':' read -ra dirs <<< "$includes"
for d in "${dirs[@]}"; do args+=("-I$d"); done
if out=$("$compiler" -std=c++20 -fsyntax-only "${args[@]}" "$source" 2>&1); then
  echo "$source compiled, but it must be rejected"; exit 1
fi
if ! grep -qF -- "$expected" <<< "$out"; then
  echo "$source was rejected without the expected text: $expected"; echo "$out" | head -n 30; exit 1
fi
echo "rejected as expected: $expected"
