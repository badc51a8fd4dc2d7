#!/bin/sh
# The pseudo-terminal's buffer and the -t that covers it have one source: the
# benchmark measures the buffer and computes the -t, and bench/results.md
# says both. The README and boardsim(1) must quote the same figures: every
# "about N KB" that they give for it, and every -t long enough for a paced
# board (2000 ms and more; shorter ones are for other cases).
# usage: pty_figures.sh SOURCE_DIR
set -u
source=$1
results=$source/bench/results.md
line=$(grep '^- A pseudo-terminal holds ' "$results") ||
    { echo "FAIL: $results says nothing of the pseudo-terminal"; exit 1; }
kb=$(printf '%s\n' "$line" | sed -n 's/.*(about \([0-9]*\) KB).*/\1/p')
t=$(printf '%s\n' "$line" | sed -n 's/.*-t \([0-9]*\) covers it at 115200 Bd.*/\1/p')
[ -n "$kb" ] && [ -n "$t" ] ||
    { echo "FAIL: no size or -t in: $line"; exit 1; }
echo "bench/results.md: about $kb KB, -t $t at 115200 Bd"

failed=0
for doc in "$source/README.md" "$source/docs/boardsim.1"; do
    # The page's escapes off, and each paragraph's line breaks joined, so
    # that a figure split over two source lines is still seen.
    text=$(sed -e 's/\\-/-/g' -e 's/\\(.. //g' "$doc" | tr '\n' ' ')
    sizes=$(printf '%s\n' "$text" | grep -oE 'about [0-9]+ KB' | grep -oE '[0-9]+' | sort -u)
    timeouts=$(printf '%s\n' "$text" | grep -oE '(^|[^0-9])-t [0-9]+' | grep -oE '[0-9]+' |
        awk '$1 >= 2000' | sort -u)
    [ -n "$sizes" ] || { echo "FAIL: $doc gives no size of the buffer"; failed=1; }
    [ -n "$timeouts" ] || { echo "FAIL: $doc gives no -t for a paced board"; failed=1; }
    for n in $sizes; do
        [ "$n" = "$kb" ] || { echo "FAIL: $doc says about $n KB, the bench $kb KB"; failed=1; }
    done
    for n in $timeouts; do
        [ "$n" = "$t" ] || { echo "FAIL: $doc says -t $n, the bench -t $t"; failed=1; }
    done
done
[ $failed -eq 0 ] && echo "ok: the README and boardsim(1) quote the bench's figures"
exit $failed
