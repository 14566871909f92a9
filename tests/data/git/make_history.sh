#!/bin/sh
# A small git history in folder $1 (made if missing), on branch "main": eight commits by two
# authors with text and binary files, a deletion, a rename, a nested folder, a commit without a
# body and one with a body of several lines; tags "v1.0" (annotated), "beta" (lightweight) and
# "42". Author dates are fixed; the committer dates differ from them on purpose.
set -eu
cd "$1"
git init -q -b main .
# The Vesk workspace's own files are not part of the history.
printf '.vesk/\n.vesk_ignore\n' >> .git/info/exclude
git config user.name "Ann Author"
git config user.email "ann@example.org"
git config commit.gpgsign false

at() {  # at DAY: author date $DAY days after 2024-03-01 12:00 UTC, committer date a year later
    GIT_AUTHOR_DATE="$(( 1709294400 + $1 * 86400 )) +0000"
    GIT_COMMITTER_DATE="$(( 1740830400 + $1 * 86400 )) +0000"
    export GIT_AUTHOR_DATE GIT_COMMITTER_DATE
}
ben() {
    GIT_AUTHOR_NAME="Ben Builder"
    GIT_AUTHOR_EMAIL="ben@example.org"
    export GIT_AUTHOR_NAME GIT_AUTHOR_EMAIL
}
ann() {
    unset GIT_AUTHOR_NAME GIT_AUTHOR_EMAIL || true
}

at 0; ann
printf 'Readme\n' > README.md
printf 'int main() { return 0; }\n' > main.c
git add -A && git commit -q -m "Initial commit"

at 1; ben
printf '\000\001\002\377binary\000\n\r\n' > logo.bin
git add -A && git commit -q -m "Add a binary logo" -m "The logo is made of raw bytes.
It spans several lines
  and keeps its indentation."

at 2; ann
mkdir -p src/deep/nested
printf 'nested text\n' > src/deep/nested/file.txt
printf 'util\n' > src/util.c
git add -A && git commit -q -m "Nested folders"
git tag -a v1.0 -m "Release 1.0"

at 3; ben
git rm -q main.c
git commit -q -m "Remove main.c"

at 4; ann
git mv src/util.c src/helpers.c
git commit -q -m "Rename util to helpers"
git tag beta

at 5; ben
printf 'Readme\nMore text\n' > README.md
head -c 70000 /dev/zero | tr '\000' 'x' > big.txt
git add -A && git commit -q -m "Edit readme, add a larger file"

at 6; ann
printf '\377\376' > logo.bin
git add -A && git commit -q -m "Change the logo" -m "Second paragraph."
git tag 42

at 7; ben
printf 'last\n' > src/deep/last.txt
git add -A && git commit -q -m "Last commit"
