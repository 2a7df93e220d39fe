# bash completion for tmx27k, tmx27k-cli and tmx27k-sim                -*- shell-script -*-
# Commands, register names, options and rates come from the programs themselves (tmx27k-cli's
# --complete, the others' --help texts), so the completion always knows what the installed
# version knows.

# Every --option named in a help text.
_tmx27k_options()
{
    grep -o -- '--[a-z][a-z-]*' | sort -u
}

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

# The command line tool completes itself: its hidden --complete mode reads the words typed so far
# and answers from its own tables of commands, options, registers and ports, one word a line
# ("@file:EXT" for file names).
_tmx27k_cli()
{
    local cur prev words cword
    _init_completion -n = || return
    local line
    COMPREPLY=()
    while IFS= read -r line; do
        case $line in
            @file:*) _filedir "${line#@file:}" ;;
            *) COMPREPLY+=("$line") ;;
        esac
    done < <("${words[0]}" --complete -- "${words[@]:1:cword}" 2>/dev/null)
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
