#!/bin/sh
# Installs the build into a scratch prefix and checks that exactly the
# programs, their man pages, the shell completion and the documents land
# where users (and bash-completion) look for them, unchanged (the package
# compresses the pages and the changelog; make install leaves them as they
# are).
# usage: install_tree.sh CMAKE BUILD_DIR BRIMSEL BOARDSIM PROPIMAGE SOURCE_DIR
set -u
cmake=$1 build=$2 brimsel=$3 boardsim=$4 propimage=$5 source=$6

work=$(mktemp -d) || exit 1
trap 'rm -rf "$work"' EXIT
trap 'exit 1' HUP INT TERM
prefix=$work/prefix

# A DESTDIR from the caller's environment would move the whole tree elsewhere.
unset DESTDIR
if ! "$cmake" --install "$build" --prefix "$prefix" >"$work/log" 2>&1; then
    echo "FAIL: cmake --install $build --prefix $prefix"
    cat "$work/log"
    exit 1
fi

failed=0
fail() { echo "FAIL: $*"; failed=1; }

# installed path, file it must equal, whether it must be executable
check() {
    if [ ! -f "$prefix/$1" ]; then
        fail "$1 not installed"
        return
    fi
    cmp -s "$prefix/$1" "$2" || fail "$1 differs from $2"
    if [ "$3" = yes ] && [ ! -x "$prefix/$1" ]; then
        fail "$1 is not executable"
    fi
}
check bin/brimsel "$brimsel" yes
check bin/boardsim "$boardsim" yes
check bin/propimage "$propimage" yes
check share/man/man1/brimsel.1 "$source/docs/brimsel.1" no
check share/man/man1/boardsim.1 "$source/docs/boardsim.1" no
check share/bash-completion/completions/brimsel "$source/docs/brimsel.bash-completion" no
check share/doc/brimsel/README.md "$source/README.md" no
check share/doc/brimsel/LICENSE "$source/LICENSE" no
check share/doc/brimsel/changelog "$source/docs/changelog" no
# `man propimage` finds boardsim's page, which tells of both.
link=$(readlink "$prefix/share/man/man1/propimage.1")
[ "$link" = boardsim.1 ] || fail "share/man/man1/propimage.1 is not a link to boardsim.1: '$link'"

# The copyright file, in Debian's machine-readable format, says what LICENSE
# says: its copyright line, and its text after that line as the body of the
# License field (a space before each line, " ." for a blank one).
copyright=$prefix/share/doc/brimsel/copyright
if [ -f "$copyright" ]; then
    [ "$(head -n 1 "$copyright")" = \
        "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/" ] ||
        fail "copyright does not begin with the format's Format line"
    holders=$(sed -n 's/^Copyright (c) //p' "$source/LICENSE")
    grep -qxF "Copyright: $holders" "$copyright" || fail "copyright does not say Copyright: $holders"
    body=$(sed -n '/^License: Expat$/,$p' "$copyright" | sed '1d' | awk '
        $0 == " ." { print ""; next }
        /^ ./ { print substr($0, 2); next }
        { print "not a continuation line: [" $0 "]" }')
    text=$(sed '1,/^Copyright (c) /d' "$source/LICENSE" | sed '/./,$!d')
    [ -n "$text" ] && [ "$body" = "$text" ] ||
        { fail "copyright's License: Expat body is not LICENSE's text"; cat "$copyright"; }
fi

# Nothing else: no test programs, no test framework.
expected='bin/boardsim
bin/brimsel
bin/propimage
share/bash-completion/completions/brimsel
share/doc/brimsel/LICENSE
share/doc/brimsel/README.md
share/doc/brimsel/changelog
share/doc/brimsel/copyright
share/man/man1/boardsim.1
share/man/man1/brimsel.1
share/man/man1/propimage.1'
found=$(cd "$prefix" && find . \( -type f -o -type l \) | sed 's|^\./||' | LC_ALL=C sort)
if [ "$found" != "$expected" ]; then
    fail "installed files differ from the expected set"
    echo "expected:"; echo "$expected"
    echo "found:"; echo "$found"
fi

[ $failed -eq 0 ] && echo "installed: $(echo "$found" | tr '\n' ' ')"
exit $failed
