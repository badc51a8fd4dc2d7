#!/usr/bin/env bash
# Runs the README's commands as written, against the simulated boards they
# start: every ```sh block after the marker line, up to the troubleshooting
# section. The binaries under test come first on PATH (the README's own PATH
# line names the default build folder). Wait mode gets its ENTER on standard
# input; the terminal runs under script(1) and gets CTRL+D once its screen
# shows. Each wait is for its condition, bounded, never a fixed pause.
set -euo pipefail
build=$1
readme=$2
export PATH=$build/load:$build/sim:$PATH
export TERM=${TERM:-xterm}
[ "$TERM" = dumb ] && export TERM=xterm

commands=$(awk '
    /<!-- the commands of this section/ { on = 1 }
    /^## Troubleshooting/ { on = 0 }
    on && /^```sh/ { inblock = 1; next }
    inblock && /^```/ { inblock = 0; next }
    on && inblock { print }
' "$readme")
[ -n "$commands" ] || { echo "no commands found in $readme"; exit 1; }

# Everything the commands make (the README's own mktemp too) stays in here.
scratch=$(mktemp -d)
export TMPDIR=$scratch
script_file=$scratch/readme.sh
trap 'kill $(jobs -p) 2>/dev/null || true; rm -rf "$scratch"' EXIT
{
    echo 'set -euo pipefail'
    # wait_until COMMAND...: runs it every 50 ms until it succeeds, for at
    # most 20 s.
    cat <<'EOF_HELPER'
wait_until() {
    local i
    for i in $(seq 400); do
        "$@" && return 0
        sleep 0.05
    done
    echo "gave up waiting for: $*" >&2
    return 1
}
EOF_HELPER
    screen_log=$scratch/terminal.log
    while IFS= read -r line; do
        case "$line" in
            "export PATH="*) continue ;;
            # No terminal on standard input: the pass-through, as written.
            *" -i "*"< /dev/null"*)
                printf 'printf "+ %%s\\n" %q\n' "$line"
                printf '%s\n' "$line" ;;
            *" -i "*)
                printf 'printf "+ %%s\\n" %q\n' "$line"
                # CTRL+D once the screen is up; sent before, it would reach a
                # line still in its cooked mode.
                printf ': > %q\n' "$screen_log"
                printf '(status=0; wait_until grep -q "press CTRL+D to exit" %q || status=1; printf "\\004"; exit $status) |\n' "$screen_log"
                printf '    script -qefc %q %q > /dev/null\n' "$line" "$screen_log" ;;
            *" -w "*)
                printf 'printf "+ %%s\\n" %q\n' "$line"
                printf 'printf "\\n\\n" | %s\n' "$line" ;;
            *)
                printf 'printf "+ %%s\\n" %q\n' "$line"
                printf '%s\n' "$line"
                # A board started in the background is there once its link is.
                link=$(sed -n 's/.*--link \([^ ]*\).*&$/\1/p' <<< "$line")
                [ -n "$link" ] && printf 'wait_until test -e %q\n' "$link" ;;
        esac
    done <<< "$commands"
    echo 'echo "all README commands succeeded"'
} > "$script_file"
cd "$scratch"
timeout 120 bash "$script_file"
