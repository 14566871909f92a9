#!/bin/sh
# A history in folder $1 where commit 2 renames "README.md" to "Readme.md" (letter case only) and
# "Docs/" to "docs/" with its file, commit 3 changes another file and commit 4 changes the renamed one.
set -eu
. "$(dirname "$0")/common.sh"
cd "$1"
new_repository
# The Vesk workspace's own files are not part of the history.
printf '.vesk/\n.vesk_ignore\n' >> .git/info/exclude

printf 'read me\n' > README.md
printf 'a\n' > a.txt
mkdir Docs
printf 'guide\n' > Docs/guide.txt
git add -A && git commit -q -m "Three files"

git mv README.md Readme.md
git mv Docs docs
git commit -q -m "Names in another case"

printf 'a again\n' > a.txt
git add -A && git commit -q -m "Change a"

printf 'read me again\n' > Readme.md
git add -A && git commit -q -m "Change the renamed file"
