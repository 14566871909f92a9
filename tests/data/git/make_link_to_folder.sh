#!/bin/sh
# A history in folder $1 where a symbolic link "outdir" (pointing outside the repository) is
# replaced by a real folder holding "outdir/pwn.txt" in commit 2, tagged "real-folder"; commit 3
# changes another file.
set -eu
. "$(dirname "$0")/common.sh"
cd "$1"
new_repository
# The Vesk workspace's own files are not part of the history.
printf '.vesk/\n.vesk_ignore\n' >> .git/info/exclude

printf 'a\n' > a.txt
ln -s ../outside outdir
git add -A && git commit -q -m "A file and a link"

rm outdir
mkdir outdir
printf 'inside\n' > outdir/pwn.txt
git add -A && git commit -q -m "The link becomes a folder"
git tag real-folder

printf 'a again\n' > a.txt
git add -A && git commit -q -m "Change a"
