#!/bin/sh
# A history whose second commit tracks ".vesk/workspace.cfg", the path of a workspace's own
# settings, and whose third removes it again; made beside folder $1 and moved into it as the README
# says (only the repository's ".git").
set -eu
. "$(dirname "$0")/common.sh"
repo="$1/../vesk-data-repo"
rm -rf "$repo"
mkdir -p "$repo"
cd "$repo"
new_repository

printf 'a\n' > a.txt
git add -A && git commit -q -m "A file"

mkdir .vesk
printf 'not the workspace settings\n' > .vesk/workspace.cfg
git add -A && git commit -q -m "Settings of another workspace"

git rm -q -r .vesk
git commit -q -m "Remove them"

printf '.vesk_ignore\n' >> .git/info/exclude
mv .git "$1/.git"
cd "$1"
rm -rf "$repo"
