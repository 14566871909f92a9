# Sourced by the scripts of this folder: `new_repository` makes a git repository in the current
# folder on branch "main", its commits by Ann Author at fixed dates, unsigned.
new_repository() {
    git init -q -b main .
    git config user.name "Ann Author"
    git config user.email "ann@example.org"
    git config commit.gpgsign false
    GIT_AUTHOR_DATE="1709294400 +0000"
    GIT_COMMITTER_DATE="1709294400 +0000"
    export GIT_AUTHOR_DATE GIT_COMMITTER_DATE
}
