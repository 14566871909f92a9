#!/bin/sh
# A history in folder $1 whose tracked rules file leaves out the build log that it tracks too, as
# a clone of such a project into a workspace has it: the working tree (and so the workspace's
# rules at the import's start) is the newest commit's. Commit 1 adds "main.c", "build.log",
# "logs/1.log" to "logs/6.log" and the rules file ("*.log"); commit 2 changes only "build.log" (tag
# "log-only"); a side branch with one empty commit is merged without a change of tree (tag
# "merged"); then six commits change "main.c" and "build.log" (tag "v2" on the last), the first of
# them also deletes "logs/6.log".
set -eu
. "$(dirname "$0")/common.sh"
cd "$1"
new_repository
printf '.vesk/\n' >> .git/info/exclude
# Each commit a minute after the one before, so that git lists them in the order made.
at=1709294400
tick() {
    at=$((at + 60))
    GIT_AUTHOR_DATE="$at +0000"
    GIT_COMMITTER_DATE="$at +0000"
}

printf '.git/\n.vesk/\n*.log\n' > .vesk_ignore
printf 'int main() { return 0; }\n' > main.c
printf 'build 1\n' > build.log
mkdir logs
for n in 1 2 3 4 5 6; do printf 'log %s\n' "$n" > "logs/$n.log"; done
tick; git add -A && git commit -q -m "Sources, rules and a build log"

printf 'build 2\n' > build.log
tick; git add -A && git commit -q -m "Only the build log"
git tag log-only

git checkout -q -b side
tick; git commit -q --allow-empty -m "Nothing on the side"
git checkout -q main
tick; git merge -q --no-ff -m "Merge the side branch" side
git tag merged
git branch -q -D side

for n in 3 4 5 6 7 8; do
    printf 'int main() { return %s; }\n' "$n" > main.c
    printf 'build %s\n' "$n" > build.log
    if [ "$n" = 3 ]; then git rm -q logs/6.log; fi
    tick; git add -A && git commit -q -m "Build $n"
done
git tag v2
