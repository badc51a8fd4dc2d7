#!/bin/sh
# Every message of the program has its place in the man page: the fixed text
# of each printf format in the program's sources (the usage text aside, which
# OPTIONS covers, in help and in the switch tables) must appear in the rendered page, so that DIAGNOSTICS cannot
# fall behind a message that is added or changed.
# usage: man_page_messages.sh SOURCE_DIR MAN_PAGE
set -u
source=$1 page=$2

. "$(dirname "$0")/page_work.sh"

# The page on one line per paragraph, spaces collapsed.
groff -man -Tascii -P-cbou -rLL=3000n "$page" 2>/dev/null | tr -s ' ' > "$work/page"

# The message texts: the literals of every printf call (and of the calls
# that hand a message's text on), whole statements joined, and every literal
# that ends a line (the tables of messages); the usage text aside.
for dir in cli load boot p2 secondary serial port gpio terminal common hint; do
    for file in "$source/$dir"/*.cpp; do
        [ -f "$file" ] || continue
        awk '
            /^void help\(/ { in_help = 1 }
            in_help { if (/^}/) in_help = 0; next }
            collecting {
                statement = statement " " $0
                if (/\);/) { print statement; collecting = 0 }
                next
            }
            /(printf|say|say_out|closing_line|fail_open|cannot_start|progress_stage)\(/ {
                if (/\);/) print; else { statement = $0; collecting = 1 }
                next
            }
            /\\n"/ { print }' "$file"
    done
done > "$work/code"
# The usage text's lines (help prints them from the switch tables) are
# literals of their own shape: a switch at column 11, or the "options:" line.
grep -oE '"([^"\\]|\\.)*"' "$work/code" | grep -vE '^"(options:  | {10})-' |
    sort -u > "$work/literals"

# Each literal falls into the fixed pieces between its conversions and line
# ends; a piece with a word in it is looked for, without the digits it ends
# in (those that a message fills in itself, as in "SIGRTMIN+00").
sed -e 's/^"//' -e 's/"$//' \
    -e 's/%%/%/g' \
    -e 's/%[-+ #0-9.]*\(ll\|l\|z\|h\)\{0,1\}[diouxXfcsp]/\n/g' \
    -e 's/\\n/\n/g' -e 's/\\"/"/g' "$work/literals" |
    sed -e 's/^ *//' -e 's/[0-9]*$//' -e 's/ *$//' | tr -s ' ' |
    grep -E '[A-Za-z]{2}' | sort -u > "$work/pieces"

failed=0
while IFS= read -r piece; do
    if ! grep -qF -- "$piece" "$work/page"; then
        echo "FAIL: the man page does not mention \"$piece\""
        failed=1
    fi
done < "$work/pieces"

[ $failed -eq 0 ] && echo "ok: $(wc -l < "$work/pieces") message texts found in $page"
exit $failed
