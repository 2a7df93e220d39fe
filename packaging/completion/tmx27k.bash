# bash completion for tmx27k, tmx27k-cli and tmx27k-sim                -*- shell-script -*-
# Commands, register names, options and rates come from the programs' own --help texts, so the
# completion always knows what the installed version knows.

# COM numbers of the port map and the stable names of USB adapters; a word that starts with a
# slash completes as a path.
_tmx27k_ports()
{
    local cur=$1
    if [[ $cur == /* ]]; then
        _filedir
        return
    fi
    COMPREPLY=($(compgen -W "$(printf 'COM%d ' {1..100})" -- "$cur"))
    local ids=(/dev/serial/by-id/*)
    [[ -e ${ids[0]} ]] && COMPREPLY+=($(compgen -W "${ids[*]}" -- "$cur"))
}

# Every --option named in a help text.
_tmx27k_options()
{
    grep -o -- '--[a-z][a-z-]*' | sort -u
}

# The indented first words of a section ("Commands:", "Registers:") of a help text.
_tmx27k_section()
{
    sed -n "/^$1:/,/^\$/s/^  \\([a-z][a-z-]*\\).*/\\1/p"
}

_tmx27k_cli()
{
    local cur prev words cword split
    _init_completion -s || return
    local prog=${words[0]}

    case $prev in
        --port) _tmx27k_ports "$cur"; return ;;
        --baud) COMPREPLY=($(compgen -W '1200 2400 4800 9600 19200 38400 57600 115200' -- "$cur")); return ;;
        --parity) COMPREPLY=($(compgen -W 'none odd even mark space' -- "$cur")); return ;;
        --stop-bits) COMPREPLY=($(compgen -W '1 2' -- "$cur")); return ;;
        --plot) _filedir svg; return ;;
        --report) _filedir csv; return ;;
        --address | --timeout | --retries | --interval | --count) return ;;
    esac
    $split && return

    # The command and the words after it that are not options.
    local command= i
    local -a operands=()
    for ((i = 1; i < cword; i++)); do
        case ${words[i]} in
            --port | --baud | --parity | --stop-bits | --address | --timeout | --retries | \
                --interval | --count | --plot | --report) ((i++)) ;;
            -*) ;;
            *) if [[ -z $command ]]; then command=${words[i]}; else operands+=("${words[i]}"); fi ;;
        esac
    done

    if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W "--help $("$prog" $command --help 2>/dev/null | _tmx27k_options)" -- "$cur"))
        [[ ${COMPREPLY-} == *= ]] && compopt -o nospace
        return
    fi
    if [[ -z $command ]]; then
        COMPREPLY=($(compgen -W "$("$prog" --help 2>/dev/null | _tmx27k_section Commands)" -- "$cur"))
        return
    fi
    case $command in
        read)
            COMPREPLY=($(compgen -W "$("$prog" read --help 2>/dev/null | _tmx27k_section Registers)" -- "$cur"))
            ;;
        write)
            if ((${#operands[@]} == 0)); then
                # Registers that can be written: the read-only ones are marked "(read)".
                COMPREPLY=($(compgen -W "$("$prog" write --help 2>/dev/null | grep -v '(read)' |
                    _tmx27k_section Registers)" -- "$cur"))
            elif ((${#operands[@]} == 1)); then
                case ${operands[0]} in
                    led | auto-send) COMPREPLY=($(compgen -W 'on off' -- "$cur")) ;;
                    baud) COMPREPLY=($(compgen -W '1200 2400 4800 9600 19200 38400 57600 115200' -- "$cur")) ;;
                    stop-bits) COMPREPLY=($(compgen -W '1 2' -- "$cur")) ;;
                esac
            fi
            ;;
        apply) _filedir ini ;;
    esac
} && complete -F _tmx27k_cli tmx27k-cli

_tmx27k_sim()
{
    local cur prev words cword split
    _init_completion -s || return
    local help
    help=$("${words[0]}" --help 2>/dev/null)

    case $prev in
        --link) _filedir; return ;;
        --com) COMPREPLY=($(compgen -W "$(printf '%d ' {1..100})" -- "$cur")); return ;;
        --baud)
            # The rates listed after "--baud RATE" in the help text.
            COMPREPLY=($(compgen -W "$(sed -n '/--baud RATE/{s/^.*RATE *//p;q}' <<<"$help")" -- "$cur"))
            return
            ;;
        --parity) COMPREPLY=($(compgen -W 'none odd even' -- "$cur")); return ;;
        --stop-bits) COMPREPLY=($(compgen -W '1 2' -- "$cur")); return ;;
        --set)
            COMPREPLY=($(compgen -S = -W "$(sed -n 's/^ *registers for set: *//p' <<<"$help")" -- "$cur"))
            compopt -o nospace
            return
            ;;
        --*) [[ $help == *"$prev "[A-Z]* ]] && return ;; # other options that take a value
    esac
    $split && return
    COMPREPLY=($(compgen -W "$(_tmx27k_options <<<"$help")" -- "$cur"))
} && complete -F _tmx27k_sim tmx27k-sim

_tmx27k()
{
    local cur prev words cword split
    _init_completion -s || return
    case $prev in
        --port) _tmx27k_ports "$cur"; return ;;
        --baud)
            # The port panel's rates, as --help lists them.
            COMPREPLY=($(compgen -W "$("${words[0]}" --help 2>/dev/null | tr '\n' ' ' |
                sed -n 's/.*port panel: \([0-9 ]*\).*/\1/p')" -- "$cur"))
            return
            ;;
    esac
    $split && return
    COMPREPLY=($(compgen -W "$("${words[0]}" --help 2>/dev/null | _tmx27k_options)" -- "$cur"))
} && complete -F _tmx27k tmx27k
