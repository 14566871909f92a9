#!/bin/sh
# A history in folder $1 where a folder moves away and some of its files move back: commit 1 adds
# "msdos/" with three files and a README, commit 2 moves "msdos/" to "old/msdos/", commit 3 moves
# two of its files back into a new "msdos/" and adds "newdir/a.txt", and commit 4 edits the README.
set -eu
. "$(dirname "$0")/common.sh"
cd "$1"
new_repository
# The Vesk workspace's own files are not part of the history.
printf '.vesk/\n.vesk_ignore\n' >> .git/info/exclude

printf 'read me\n' > README
mkdir msdos
printf 'borland\n' > msdos/Makefile.bor
printf 'turbo c\n' > msdos/Makefile.tc
printf 'EXPORTS\n' > msdos/zlib.def
git add -A && git commit -q -m "A folder of three files"

mkdir old
git mv msdos old/msdos
git commit -q -m "Move the folder away"

mkdir msdos
git mv old/msdos/Makefile.bor old/msdos/Makefile.tc msdos/
mkdir newdir
printf 'a\n' > newdir/a.txt
git add newdir/a.txt
git commit -q -m "Move two files back"

printf 'read me again\n' > README
git add -A && git commit -q -m "Edit the readme"
