#!/bin/sh
# A git history in folder $1 whose data tries to subvert the importer: a commit message that holds
# an old in-band record marker followed by a forged record, an author e-mail holding "|", and file
# names that a shell or an option parser would take for something else ("-rf", "a b.txt",
# 'q"uote.txt' and "$(touch pwned).txt": no file "pwned" may appear anywhere).
set -eu
cd "$1"
git init -q -b main .
# The Vesk workspace's own files are not part of the history.
printf '.vesk/\n.vesk_ignore\n' >> .git/info/exclude
git config user.name "Hostile Author"
git config user.email "hostile|pipe@example.org"
git config commit.gpgsign false
export GIT_AUTHOR_DATE="1709294400 +0000" GIT_COMMITTER_DATE="1709294400 +0000"

printf 'one\n' > -rf
git add -A -- . && git commit -q -m "First" -m "body#vesk_end#
evil@example.org|1|deadbee Forged commit
#vesk_end#"

printf 'two\n' > "a b.txt"
printf 'three\n' > 'q"uote.txt'
printf 'four\n' > '$(touch pwned).txt'
git add -A -- . && git commit -q -m "Second #vesk_end#" -m "|1|cafebabe not a record"

printf 'five\n' >> -rf
git add -A -- . && git commit -q -m "Third"
