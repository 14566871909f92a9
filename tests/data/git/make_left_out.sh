#!/bin/sh
# A history in folder $1 with files a workspace cannot keep or that its default rules leave out:
# commit 1 has "main.c", "lib.obj" and "proj.user" (ignored by default), an executable "run.sh", a
# link "link.c", names with a tab, a backslash, a line feed and a byte that is not UTF-8, and the
# case twins "Twin.txt" and "twin.txt"; commit 2 changes main.c; commit 3 deletes only "lib.obj";
# commit 4 only makes "main.c" executable.
set -eu
. "$(dirname "$0")/common.sh"
cd "$1"
new_repository
# The Vesk workspace's own files are not part of the history.
printf '.vesk/\n.vesk_ignore\n' >> .git/info/exclude
git config core.ignorecase false

printf 'int main() { return 0; }\n' > main.c
printf 'object\n' > lib.obj
printf 'user settings\n' > proj.user
printf '#!/bin/sh\necho run\n' > run.sh
chmod +x run.sh
ln -s main.c link.c
printf 'tab\n' > "$(printf 'tab\tname.txt')"
printf 'backslash\n' > 'back\slash.txt'
printf 'line feed\n' > "$(printf 'line\nfeed.txt')"
printf 'latin-1\n' > "$(printf 'caf\351.txt')"
printf 'upper\n' > Twin.txt
printf 'lower\n' > twin.txt
git add -A && git commit -q -m "Everything at once"

printf 'int main() { return 1; }\n' > main.c
git add -A && git commit -q -m "Change main"

git rm -q lib.obj
git commit -q -m "Delete the object file"

chmod +x main.c
git add -A && git commit -q -m "Make main executable"
