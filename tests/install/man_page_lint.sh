#!/bin/sh
# The man page must format without a single groff warning, and every line of
# it must fit an 80-column terminal (man renders at 78 columns there).
# usage: man_page_lint.sh MAN_PAGE
set -u
page=$1

if ! command -v groff >/dev/null 2>&1; then
    echo "SKIP: groff is not installed - cannot check $page"
    exit 77
fi

warnings=$(groff -man -ww -z "$page" 2>&1)
status=$?
if [ $status -ne 0 ] || [ -n "$warnings" ]; then
    echo "FAIL: groff -man -ww -z $page (status $status):"
    echo "$warnings"
    exit 1
fi

# Plain ASCII without overstriking, so that a character is a column.
too_wide=$(groff -man -Tascii -P-cbou -rLL=78n "$page" 2>&1 |
           awk 'length($0) > 80 { printf "%d: %s\n", NR, $0 }')
if [ -n "$too_wide" ]; then
    echo "FAIL: lines wider than 80 columns in the rendered page:"
    echo "$too_wide"
    exit 1
fi
echo "ok: $page formats cleanly"
