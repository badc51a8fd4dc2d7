#!/bin/sh
# The bash completion as an installed copy is used: sourced into bash, it
# registers itself for brimsel and completes ports over a /dev tree of the
# test's own, switches, baud rates and the files brimsel loads.
# usage: completion.sh COMPLETION_SCRIPT
set -u
script=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")

if ! command -v bash >/dev/null 2>&1; then
    echo "SKIP: bash is not installed"
    exit 77
fi

work=$(mktemp -d) || exit 1
trap 'rm -rf "$work"' EXIT
trap 'exit 1' HUP INT TERM

mkdir -p "$work/root/dev/serial/by-id" "$work/files/sub"
ln -s ../../ttyUSB0 "$work/root/dev/serial/by-id/usb-FTDI_FT231X_USB_UART_DN0123AB-if00-port0"
ln -s ../../ttyACM0 "$work/root/dev/serial/by-id/usb-Parallax_Inc_Propeller_P8X32A-if00"
for device in ttyUSB0 ttyUSB1 ttyACM0 ttyS0 tty0 null; do
    : > "$work/root/dev/$device"
done
for file in prog.binary app.binary lib.eeprom notes.txt; do
    : > "$work/files/$file"
done

# completes WORD... : the completions bash offers for the last word of the
# command line "brimsel WORD...", one a line, sorted (the last word may be
# empty: the cursor after a space).
completes() {
    (cd "$work/files" && BRIMSEL_COMPLETION_ROOT=$work/root bash --norc --noprofile -c '
        . "$0"
        COMP_WORDS=(brimsel "$@")
        COMP_CWORD=$#
        COMP_LINE="brimsel $*"
        COMP_POINT=${#COMP_LINE}
        _brimsel brimsel "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
        printf "%s\n" "${COMPREPLY[@]}"' "$script" "$@") | LC_ALL=C sort
}

failed=0
# expect "WORDS BEFORE" "WORD" "COMPLETIONS"
expect() {
    before=$1 word=$2 want=$3
    # shellcheck disable=SC2086 # the words before are meant to split
    got=$(completes $before "$word")
    if [ "$got" != "$want" ]; then
        echo "FAIL: brimsel $before $word<TAB>"
        echo "expected:"; echo "$want"
        echo "got:"; echo "$got"
        failed=1
    fi
}

registered=$(bash --norc --noprofile -c '. "$0"; complete -p brimsel' "$script" 2>&1)
if [ "$registered" != "complete -F _brimsel brimsel" ]; then
    echo "FAIL: complete -p brimsel after sourcing $script: $registered"
    failed=1
fi

expect "-p" "/dev/serial/by-id/" "/dev/serial/by-id/usb-FTDI_FT231X_USB_UART_DN0123AB-if00-port0
/dev/serial/by-id/usb-Parallax_Inc_Propeller_P8X32A-if00"
expect "-v -s" "/dev/tty" "/dev/ttyACM0
/dev/ttyS0
/dev/ttyUSB0
/dev/ttyUSB1"
expect "-p" "/dev/ttyU" "/dev/ttyUSB0
/dev/ttyUSB1"
# The network prefixes, beside the devices when nothing is typed yet.
expect "-p" "rf" "rfc2217://"
expect "-v -s" "so" "socket://"
expect "-p" "" "/dev/serial/by-id/usb-FTDI_FT231X_USB_UART_DN0123AB-if00-port0
/dev/serial/by-id/usb-Parallax_Inc_Propeller_P8X32A-if00
/dev/ttyACM0
/dev/ttyS0
/dev/ttyUSB0
/dev/ttyUSB1
rfc2217://
socket://"
# No device by that name: the files, for a link of one's own.
expect "-p" "su" "sub"
expect "-b" "11" "115200"
expect "-t" "" ""
expect "" "-e" "-e"
expect "-p /dev/ttyUSB0" "" "app.binary
lib.eeprom
prog.binary
sub"
expect "-e" "pr" "prog.binary"

[ $failed -eq 0 ] && echo "ok: completion registers and completes ports, network prefixes, switches and files"
exit $failed
