#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The source release: quavlo-VERSION.tar.gz of the tracked files (git archive), in the folder
# given (default build/dist). Byte-identical for the same tree: the files carry the commit's
# time, and gzip writes no name or time of its own. Uncommitted changes to tracked files are
# included (git stash create), so a developer can try a release before committing; CI packs
# the commit itself. Prints the tarball's path.
set -euo pipefail
cd "$(dirname "$0")/.."
out=${1:-build/dist}
version=$(scripts/version.sh)
# The stash commit takes HEAD's times, so that its files' times are the commit's too.
when=$(git log -1 --format=%cI)
tree=$(GIT_AUTHOR_DATE=$when GIT_COMMITTER_DATE=$when git stash create 2>/dev/null || true)
tree=${tree:-HEAD}
mkdir -p "$out"
tarball=$out/quavlo-$version.tar.gz
git -c tar.umask=0022 archive --format=tar --prefix="quavlo-$version/" "$tree" | gzip -9n >"$tarball"
echo "$tarball"
