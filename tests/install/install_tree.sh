#!/bin/sh
# Installs the build into a scratch prefix and checks that exactly the
# programs and their man pages land where users look for them, unchanged.
# usage: install_tree.sh CMAKE BUILD_DIR BRIMSEL BOARDSIM PROPIMAGE MAN_PAGE BOARDSIM_PAGE
set -u
cmake=$1 build=$2 brimsel=$3 boardsim=$4 propimage=$5 page=$6 boardsim_page=$7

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
check share/man/man1/brimsel.1 "$page" no
check share/man/man1/boardsim.1 "$boardsim_page" no

# Nothing else: no test programs, no test framework.
expected='bin/boardsim
bin/brimsel
bin/propimage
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
