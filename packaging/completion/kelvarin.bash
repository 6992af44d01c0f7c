# bash completion for kelvarin                                              -*- shell-script -*-
# Commands, their options, HEX files where a command takes one, the serial ports that
# `kelvarin ports` lists (their devices and /dev/serial/by-id links) for --port, and the
# commands after help.

_kelvarin_ports() {
    local line
    while IFS= read -r line; do
        case $line in
            /*) printf '%s\n' "$line" ;;
            "  by-id "*) printf '%s\n' "${line##* }" ;;
        esac
    done < <(kelvarin ports 2>/dev/null)
}

_kelvarin_hex_files() {
    local IFS=$'\n'
    COMPREPLY+=($(compgen -f -X '!*.[hH][eE][xX]' -- "$1") $(compgen -d -S / -- "$1"))
}

_kelvarin() {
    local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD - 1]}
    local commands="convert flash station query monitor ports demo simulate help"
    COMPREPLY=()

    # "--port=VALUE" is completed as "--port VALUE": bash splits it at "=", or, when
    # COMP_WORDBREAKS lacks "=", keeps it one word, whose offers then start with "--port=".
    local prefix=
    if [[ $cur == = && $prev == -* ]]; then
        cur=
    elif [[ $prev == = ]] && ((COMP_CWORD > 2)); then
        prev=${COMP_WORDS[COMP_CWORD - 2]}
    elif [[ $cur == --*=* ]]; then
        prev=${cur%%=*}
        prefix=$prev=
        cur=${cur#*=}
    fi
    _kelvarin_offers
    if [[ -n $prefix ]]; then
        COMPREPLY=("${COMPREPLY[@]/#/$prefix}")
    fi
}

# What to offer for the word `cur` after `prev`, in the words of _kelvarin.
_kelvarin_offers() {
    if ((COMP_CWORD == 1)); then
        COMPREPLY=($(compgen -W "$commands --help --version" -- "$cur"))
        return
    fi

    local command=${COMP_WORDS[1]} options
    case $command in
        help)
            ((COMP_CWORD == 2)) && COMPREPLY=($(compgen -W "$commands" -- "$cur"))
            return
            ;;
        convert) options="--output -o --expect-crc --json --log --help" ;;
        flash) options="--port -p --all --expect --wait --allow-outside --expect-crc --record --json --log --help" ;;
        station) options="--port -p --allow-outside --expect-crc --expect --record --json --log --help" ;;
        query) options="--port -p --wait --json --log --help" ;;
        monitor) options="--port -p --log --help" ;;
        ports) options="--json --log --help" ;;
        demo) options="--terminal --log --help" ;;
        simulate)
            options="--version --dump --reject-rate --seed --silent-after --hangup-after
                --reply-delay-ms --answer-delay-ms --baud-pace --echo --chatter
                --chatter-period-ms --stream-rate --once --flash-at-exit --stray-after-answer
                --stray-delay-ms --extra-after-block --extra-bytes --split-rate --split-gap-ms
                --trickle --latency-ms --drop-rate --tty --log --help"
            ;;
        *) return ;;
    esac

    case $prev in
        --port | -p)
            local IFS=$'\n'
            if [[ $command == station ]]; then
                COMPREPLY=($(compgen -W "$(_kelvarin_ports)" -- "$cur"))
            else
                COMPREPLY=($(compgen -W "$(_kelvarin_ports)"$'\nauto\n1\n2\n3\n4\n5' -- "$cur"))
            fi
            return
            ;;
        --log | --record | --output | -o | --dump | --flash-at-exit)
            local IFS=$'\n'
            COMPREPLY=($(compgen -f -- "$cur"))
            return
            ;;
        --tty)
            local IFS=$'\n'
            COMPREPLY=($(compgen -f -- "${cur:-/dev/}"))
            return
            ;;
        --version)
            [[ $command == simulate ]] && return # the version text the simulator answers
            ;;
        --wait | --expect | --expect-crc | --reject-rate | --seed | --silent-after | --hangup-after | \
            --reply-delay-ms | --answer-delay-ms | --chatter | --chatter-period-ms | \
            --stream-rate | --stray-after-answer | --stray-delay-ms | --extra-after-block | \
            --extra-bytes | --split-rate | --split-gap-ms | --latency-ms | --drop-rate)
            return # a value nothing can guess
            ;;
    esac

    if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W "$options" -- "$cur"))
        return
    fi
    case $command in
        convert | flash | station | demo) _kelvarin_hex_files "$cur" ;;
    esac
}

complete -o filenames -F _kelvarin kelvarin
