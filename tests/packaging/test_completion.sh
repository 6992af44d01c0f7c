#!/usr/bin/env bash
# Runs the bash completion on a few command lines, as bash does at a TAB, and checks what it
# offers. `kelvarin ports` is played by a function, so the ports are the same everywhere.
set -uo pipefail
completion=$1
source "$completion"

kelvarin() {
    printf '%s\n' /dev/ttyUSB0 '  by-id          /dev/serial/by-id/usb-FTDI_FT232R_A10-if00-port0' \
        '  serial number  A10' '' /dev/ttyS0 '  access         read and write'
}

folder=$(mktemp -d)
trap 'rm -rf "$folder"' EXIT
cd "$folder" && mkdir fw && touch board.hex OLD.HEX notes.txt
failures=0

# The words of a command line ending at the cursor, as bash splits them (write "--port=" as
# "--port =", as bash does with "=" in COMP_WORDBREAKS); an empty last word when it ends in a
# space.
offers() {
    read -ra COMP_WORDS <<<"$1"
    [[ $1 == *" " ]] && COMP_WORDS+=("")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMPREPLY=()
    _kelvarin
    printf '%s\n' "${COMPREPLY[@]}" | sort | paste -sd' '
}

expect() {
    local line=$1 expected=$2 found
    found=$(offers "$line")
    if [[ $found != "$expected" ]]; then
        echo "FAIL '$line': offers '$found', expected '$expected'"
        failures=$((failures + 1))
    fi
}

expect "kelvarin st" "station"
expect "kelvarin " "--help --version convert demo flash help monitor ports query simulate station"
expect "kelvarin help " "convert demo flash help monitor ports query simulate station"
expect "kelvarin help st" "station"
expect "kelvarin help station " ""
expect "kelvarin flash --re" "--record"
expect "kelvarin flash --port " "/dev/serial/by-id/usb-FTDI_FT232R_A10-if00-port0 /dev/ttyS0 /dev/ttyUSB0 1 2 3 4 5 auto"
expect "kelvarin station --port " "/dev/serial/by-id/usb-FTDI_FT232R_A10-if00-port0 /dev/ttyS0 /dev/ttyUSB0"
expect "kelvarin query -p /dev/tty" "/dev/ttyS0 /dev/ttyUSB0"
expect "kelvarin flash board.hex --port =" "/dev/serial/by-id/usb-FTDI_FT232R_A10-if00-port0 /dev/ttyS0 /dev/ttyUSB0 1 2 3 4 5 auto"
expect "kelvarin station board.hex --port = /dev/tty" "/dev/ttyS0 /dev/ttyUSB0"
expect "kelvarin flash -p = au" "auto"
expect "kelvarin flash --port = b" ""
expect "kelvarin query --port=/dev/tty" "--port=/dev/ttyS0 --port=/dev/ttyUSB0"
expect "kelvarin flash board.hex --log = no" "notes.txt"
expect "kelvarin station board.hex --expect-crc =" ""
expect "kelvarin flash " "OLD.HEX board.hex fw/"
expect "kelvarin station fw.hex --expect-crc " ""
expect "kelvarin convert board.hex --expect" "--expect-crc"
expect "kelvarin query --wait " ""
expect "kelvarin ports --" "--help --json --log"
expect "kelvarin simulate --tr" "--trickle"
expect "kelvarin simulate --version " ""
expect "kelvarin monitor --" "--help --log --port"

if ((failures > 0)); then
    echo "$failures of the completion's offers were wrong"
    exit 1
fi
echo "completion: every offer as expected"
