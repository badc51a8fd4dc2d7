#!/bin/sh
# `make build` and `make check` share one configured tree: only a WERROR
# given on make's command line reaches CMake, so a build after `make check`
# (which gives WERROR=ON) keeps the tree as it is instead of configuring it
# afresh and compiling everything again. Read off the commands make would
# run (make -n), in a tree of our own that is never built.
# usage: make_tree.sh SOURCE_DIR
set -u
source=$1
command -v make >/dev/null 2>&1 || { echo "SKIP: make is not installed"; exit 77; }
work=$(mktemp -d) || exit 1
trap 'rm -rf "$work"' EXIT
failed=0

# The CMake configure lines that `make TARGET ARGS...` would run. Not from
# a make that runs this test with a WERROR of its own (make check does):
# its command line reaches a make below it through MAKEFLAGS.
configure_lines() {
    target=$1
    shift
    env -u MAKEFLAGS -u MFLAGS -u MAKELEVEL -u WERROR make -n --no-print-directory -C "$source" BUILD="$work/build" BUILD32="$work/build32" \
        BUILDSAN="$work/san" "$@" "$target" 2>/dev/null |
        sed -e ':a' -e '/\\$/N' -e 's/\\\n//' -e 'ta' | grep -E '(^| )-S \. -B '
}

check() {
    want=$1 target=$2
    shift 2
    lines=$(configure_lines "$target" "$@")
    [ -n "$lines" ] || { echo "FAIL: make $* $target configures nothing"; failed=1; return; }
    printf '%s\n' "$lines" | while IFS= read -r line; do
        case $want in
            none) case $line in *BRIMSEL_WERROR*) echo "FAIL: make $* $target: $line"; exit 1 ;; esac ;;
            *) case $line in *"-DBRIMSEL_WERROR=$want"*) ;; *) echo "FAIL: make $* $target: $line"; exit 1 ;; esac ;;
        esac
    done || failed=1
}

check none build
check none checksan
check ON build WERROR=ON
check ON check64 WERROR=ON
check ON checksan WERROR=ON
check OFF build WERROR=OFF
[ $failed -eq 0 ] && echo "ok: only a WERROR given to make reaches the configured tree"
exit $failed
