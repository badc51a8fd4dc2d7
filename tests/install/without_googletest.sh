#!/bin/sh
# A machine without GoogleTest's sources: configuring says so in one line and
# nothing else, the programs build and load a board, and the test run fails
# with that same line rather than passing with no tests.
# usage: without_googletest.sh CMAKE CTEST SOURCE_DIR C_COMPILER CXX_COMPILER BOARDSIM PROPIMAGE
set -u
cmake=$1 ctest=$2 source=$3 cc=$4 cxx=$5 boardsim=$6 propimage=$7

work=$(mktemp -d) || exit 1
board_pid=
cleanup() {
    [ -n "$board_pid" ] && kill "$board_pid" 2>/dev/null && wait "$board_pid" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 1' HUP INT TERM

failed=0
fail() { echo "FAIL: $*"; failed=1; }

# The cache variable points where there is nothing: GoogleTest is hidden.
missing=$work/no-googletest
notice="GoogleTest not found in $missing (apt-get install googletest): building without the tests"
if ! "$cmake" -S "$source" -B "$work/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DCMAKE_C_COMPILER="$cc" -DCMAKE_CXX_COMPILER="$cxx" \
        -DBRIMSEL_GTEST_SOURCE="$missing" >"$work/configure.out" 2>"$work/configure.err"; then
    fail "configure without GoogleTest"
    cat "$work/configure.out" "$work/configure.err"
    exit 1
fi
[ "$(cat "$work/configure.err")" = "$notice" ] ||
    { fail "configure did not say it in one line:"; cat "$work/configure.err"; }

if ! "$cmake" --build "$work/build" -j 4 --target brimsel >"$work/build.log" 2>&1; then
    fail "brimsel did not build without GoogleTest"
    tail -n 30 "$work/build.log"
    exit 1
fi
brimsel=$work/build/load/brimsel

# The new brimsel loads the simulated board.
"$propimage" image 1024 "$work/prog.binary" || exit 1
"$boardsim" >"$work/board.out" 2>"$work/board.err" &
board_pid=$!
for _ in $(seq 100); do
    [ -s "$work/board.out" ] && break
    sleep 0.05
done
port=$(head -n 1 "$work/board.out")
"$brimsel" -p "$port" "$work/prog.binary" >"$work/load.out" 2>"$work/load.err"
status=$?
[ $status -eq 0 ] || { fail "the load ended with status $status"; cat "$work/load.err"; }
[ "$(cat "$work/load.err")" = "Using Propeller (version 1) on port $port for download" ] ||
    { fail "the load said:"; cat "$work/load.err"; }

# A test run there fails, and says why.
if "$ctest" --test-dir "$work/build" --output-on-failure >"$work/ctest.out" 2>&1; then
    fail "ctest passed in a build without tests"
fi
grep -qF "$notice" "$work/ctest.out" ||
    { fail "ctest did not show the notice:"; cat "$work/ctest.out"; }

[ $failed -eq 0 ] && echo "ok: configured, built and loaded without GoogleTest"
exit $failed
