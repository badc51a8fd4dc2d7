#!/bin/sh
# Installs the build into a scratch prefix and checks that exactly the
# programs, their man pages, the shell completion and the documents land
# where users (and bash-completion) look for them, unchanged.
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

# Nothing else: no test programs, no test framework.
expected='bin/boardsim
bin/brimsel
bin/propimage
share/bash-completion/completions/brimsel
share/doc/brimsel/LICENSE
share/doc/brimsel/README.md
share/man/man1/boardsim.1
share/man/man1/brimsel.1'
found=$(cd "$prefix" && find . \( -type f -o -type l \) | sed 's|^\./||' | LC_ALL=C sort)
if [ "$found" != "$expected" ]; then
    fail "installed files differ from the expected set"
    echo "expected:"; echo "$expected"
    echo "found:"; echo "$found"
fi

[ $failed -eq 0 ] && echo "installed: $(echo "$found" | tr '\n' ' ')"
exit $failed
