#!/usr/bin/env bash
# Runs the README's commands as written, against the simulated boards they
# start: every ```sh block after the marker line, up to the troubleshooting
# section. The binaries under test come first on PATH (the README's own PATH
# line names the default build folder). Wait mode gets its ENTER on standard
# input; the terminal runs under script(1) and gets CTRL+D once it is up.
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
    while IFS= read -r line; do
        case "$line" in
            "export PATH="*) continue ;;
            *" -i "*)
                printf 'echo "+ %s"\n' "$line"
                printf '(sleep 2; printf "\\004") | script -qefc %q /dev/null > /dev/null\n' "$line" ;;
            *" -w "*)
                printf 'echo "+ %s"\n' "$line"
                printf 'printf "\\n\\n" | %s\n' "$line" ;;
            *)
                printf 'echo "+ %s"\n' "$line"
                printf '%s\n' "$line"
                # A board started in the background needs a moment for its link.
                case "$line" in *"&") echo 'sleep 0.3' ;; esac ;;
        esac
    done <<< "$commands"
    echo 'echo "all README commands succeeded"'
} > "$script_file"
cd "$scratch"
timeout 120 bash "$script_file"
