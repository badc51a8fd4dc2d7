#!/bin/sh
# Debian's own check of the package that `make deb` made (the debian_package
# test keeps it): no error and no warning. Lower levels (info, pedantic) and
# its note on running as root do not count.
# usage: lintian.sh DEB
set -u
deb=$1

if ! command -v lintian >/dev/null 2>&1; then
    echo "SKIP: lintian is not installed (scripts/install-deps installs it)"
    exit 77
fi
if [ ! -f "$deb" ]; then
    echo "FAIL: no package at $deb (the debian_package test makes it)"
    exit 1
fi
report=$(lintian --fail-on error,warning "$deb" 2>&1)
status=$?
if [ $status -ne 0 ] || printf '%s\n' "$report" | grep -Eq '^[EW]: '; then
    echo "FAIL: lintian $deb (status $status):"
    printf '%s\n' "$report"
    exit 1
fi
echo "ok: lintian finds no error and no warning in $(basename "$deb")"
