#!/bin/sh
# Every switch of the program's usage text has an entry in the man page's
# OPTIONS section, and where the usage text gives a default, the entry gives
# the same one: the page cannot fall behind the program unnoticed.
# usage: man_page_options.sh BRIMSEL MAN_PAGE
set -u
brimsel=$1 page=$2

. "$(dirname "$0")/page_work.sh"

"$brimsel" -h >/dev/null 2>"$work/usage" </dev/null
# The switch column is the first 20 characters of each option line:
# "options:  -? or -h  " and "          -b baud   ".
grep -E '^(options:)? +-[^ ] ' "$work/usage" > "$work/lines"
if [ ! -s "$work/lines" ]; then
    echo "SKIP: '$brimsel -h' lists no switches; nothing to compare the page with"
    exit 77
fi

# One "letter default" line per switch; the default is empty where none is given.
while IFS= read -r line; do
    default=$(printf '%s\n' "$line" | sed -n 's/.*(default is \([0-9]*\)).*/\1/p')
    for switch in $(printf '%s\n' "$line" | cut -c1-20 | grep -oE -- '-[^ ]'); do
        printf '%s %s\n' "${switch#-}" "$default"
    done
done < "$work/lines" > "$work/switches"

# The rendered OPTIONS section: each entry starts with its tag at the
# section's indent ("       -b baud", "       -?, -h"); its text is joined
# into one line per switch named in the tag: "letter<TAB>text".
groff -man -Tascii -P-cbou -rLL=200n "$page" 2>/dev/null | awk '
    /^[A-Z]/ { in_options = ($0 == "OPTIONS"); next }
    !in_options { next }
    /^       -[^ ]/ {
        flush()
        tag = $0; sub(/^ +/, "", tag)
        n = 0
        while (match(tag, /^-[^ ,]/)) {
            letters[++n] = substr(tag, 2, 1)
            tag = substr(tag, 3); sub(/^(, )?/, "", tag)
        }
        text = $0; next
    }
    { text = text " " $0 }
    END { flush() }
    function flush(   i, t) {
        t = text; gsub(/ +/, " ", t)
        for (i = 1; i <= n; i++) printf "%s\t%s\n", letters[i], t
        n = 0; text = ""
    }' > "$work/entries"

failed=0
while read -r letter default; do
    entry=$(awk -F '\t' -v l="$letter" '$1 == l { print $2 }' "$work/entries")
    if [ -z "$entry" ]; then
        echo "FAIL: -$letter is in the usage text but has no entry in OPTIONS"
        failed=1
    elif [ -n "$default" ] &&
         ! printf '%s\n' "$entry" | grep -qE "default $default([^0-9]|\$)"; then
        echo "FAIL: -$letter: the usage text gives default $default, the page does not:"
        echo "  $entry"
        failed=1
    fi
done < "$work/switches"

[ $failed -eq 0 ] && echo "ok: $(wc -l < "$work/switches") switches documented"
exit $failed
