#!/bin/sh
# make check's summary (scripts/check --summary) from suites' logs and JUnit
# files made up here: the counts per suite, the tests not run and why (a skip
# with the test's own reason; a test of the 64-bit suite missing from
# another, with the reason the script knows or "not built in this suite"),
# each failure with its output, and a status of 1 when any suite failed or
# did not build, so that CI fails with it.
# usage: check_summary.sh SOURCE_DIR
set -u
source=$1
work=$(mktemp -d) || exit 1
trap 'rm -rf "$work"' EXIT
trap 'exit 1' HUP INT TERM
failed=0
fail() { echo "FAIL: $*"; failed=1; }

# testcase NAME STATUS [OUTPUT]: one case as ctest writes it.
testcase() {
    printf '\t<testcase name="%s" classname="%s" time="0.1" status="%s">\n' "$1" "$1" "$2"
    [ "$2" = notrun ] && printf '\t\t<skipped message="SKIP_RETURN_CODE=77"/>\n'
    [ "$2" = fail ] && printf '\t\t<failure message=""/>\n'
    printf '\t\t<system-out>%s\n</system-out>\n\t</testcase>\n' "${3:-}"
}
junit() { echo '<testsuite name="x" tests="3">'; cat; echo '</testsuite>'; }

logs=$work/logs
mkdir -p "$logs"
{
    testcase Unit.A run
    testcase 'Signals/EndingSignal.PutsThePortBackAndSaysSo/Segv  # GetParam() = Segv' run
    testcase Unit.C run
    testcase Unit.D run
    testcase package notrun 'SKIP: dpkg-deb is not installed'
} | junit > "$logs/64-bit.xml"
echo 0 > "$logs/64-bit.status"
echo "check32: skipped - no 32-bit toolchain (g++-multilib, lib32ncurses-dev)" > "$logs/32-bit.log"
echo 0 > "$logs/32-bit.status"
{
    testcase Unit.A run
    testcase Unit.C fail 'expected 1, got 2'
    testcase package notrun 'SKIP: dpkg-deb is not installed'
} | junit > "$logs/sanitizers.xml"
echo 2 > "$logs/sanitizers.status"

bash "$source/scripts/check" --summary "$logs" > "$work/out"
status=$?
[ $status -eq 1 ] || fail "a failed suite ended the summary with status $status"
cat > "$work/want" <<WANT

Summary of make check (each suite's whole output is in its log):
64-bit: 4 passed, 0 failed, 1 not run - log: $logs/64-bit.log
  not run: package - dpkg-deb is not installed
32-bit: not run - no 32-bit toolchain (g++-multilib, lib32ncurses-dev) - log: $logs/32-bit.log
sanitizers: 1 passed, 1 failed, 3 not run - log: $logs/sanitizers.log
  not run: package - dpkg-deb is not installed
  not run: Signals/EndingSignal.PutsThePortBackAndSaysSo/Segv - AddressSanitizer keeps SIGSEGV, SIGBUS and SIGFPE for its own reports, so brimsel leaves them to it (tests/e2e/recovery_test.cpp)
  not run: Unit.D - not built in this suite
  FAILED: Unit.C
    | 		<failure message=""/>
    | 		<system-out>expected 1, got 2
    | </system-out>
check: 5 passed, 1 failed
WANT
diff "$work/want" "$work/out" || fail "the summary differs (above: - wanted, + got)"

# All passed: status 0. A suite that did not build: status 1 and its log's end.
{ testcase Unit.A run; testcase Unit.C run; } | junit > "$logs/sanitizers.xml"
echo 0 > "$logs/sanitizers.status"
bash "$source/scripts/check" --summary "$logs" > "$work/out" ||
    fail "passing suites ended the summary with status $?"
rm "$logs/sanitizers.xml"
echo 2 > "$logs/sanitizers.status"
echo "error: expected ';' before '}' token" > "$logs/sanitizers.log"
bash "$source/scripts/check" --summary "$logs" > "$work/out"
status=$?
[ $status -eq 1 ] || fail "a suite that did not build ended the summary with status $status"
grep -qx "sanitizers: did not build or run (status 2) - see $logs/sanitizers.log; its end:" \
    "$work/out" || { fail "no line for the suite that did not build"; cat "$work/out"; }
grep -qF "    | error: expected ';' before '}' token" "$work/out" ||
    fail "the log's end is not shown"

[ $failed -eq 0 ] && echo "ok: the summary counts, explains and fails as it should"
exit $failed
