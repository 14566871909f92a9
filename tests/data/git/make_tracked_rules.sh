#!/bin/sh
# A history whose newest commit tracks a ".vesk_ignore" without a rule for ".git/", brought into
# folder $1 as the README says (the repository's ".git" moved into a workspace made beforehand,
# whose default rules file stays): commit 1 adds "build.log"; commit 2 adds the tracked rules file
# "*.log"; commit 3 changes "build.log" and adds "notes.log". The rules at the import's start are
# the workspace's, so every log file is imported.
set -eu
. "$(dirname "$0")/common.sh"
repo="$1/../tracked-rules-repo"
rm -rf "$repo"
mkdir -p "$repo"
cd "$repo"
new_repository

printf 'int main() { return 0; }\n' > main.c
printf 'first build\n' > build.log
git add -A && git commit -q -m "Sources and a build log"

printf '*.log\n' > .vesk_ignore
printf 'more\n' >> main.c
git add -A && git commit -q -m "Track the rules file"

printf 'second build\n' > build.log
printf 'notes\n' > notes.log
git add -A && git commit -q -m "Change the build log, add notes"

# Only the repository moves in; the workspace's own data is never git's.
printf '.vesk/\n' >> .git/info/exclude
mv .git "$1/.git"
cd "$1"
rm -rf "$repo"
