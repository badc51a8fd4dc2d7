#!/bin/sh
# Every option of boardsim's usage text has an entry in the OPTIONS section of
# boardsim(1), and the page documents no option that boardsim does not take:
# the page cannot fall behind the program unnoticed.
# usage: boardsim_page_options.sh BOARDSIM MAN_PAGE
set -u
boardsim=$1 page=$2

. "$(dirname "$0")/page_work.sh"

"$boardsim" --help >"$work/usage" 2>/dev/null </dev/null
# The option lines of the usage text: "  --name ..." between "Options:" and
# the blank line that ends the list.
sed -n '/^Options:$/,/^$/p' "$work/usage" | grep -oE '^  --[a-z0-9-]+' | sed 's/^ *//' |
    LC_ALL=C sort -u >"$work/options"
if [ ! -s "$work/options" ]; then
    echo "FAIL: '$boardsim --help' lists no options"
    exit 1
fi

# The entries of the rendered OPTIONS section start with their tag at the
# section's indent: "       --record dir", or "       --echo The program ...".
groff -man -Tascii -P-cbou -rLL=200n "$page" 2>/dev/null | awk '
    /^[A-Z]/ { in_options = ($0 == "OPTIONS"); next }
    in_options && /^       --[a-z]/ { print $1 }' | LC_ALL=C sort -u >"$work/entries"

failed=0
for option in $(LC_ALL=C comm -23 "$work/options" "$work/entries"); do
    echo "FAIL: $option is in the usage text but has no entry in OPTIONS"
    failed=1
done
for option in $(LC_ALL=C comm -13 "$work/options" "$work/entries"); do
    echo "FAIL: OPTIONS documents $option, which the usage text does not list"
    failed=1
done
[ $failed -eq 0 ] && echo "ok: $(wc -l <"$work/options") options documented"
exit $failed
