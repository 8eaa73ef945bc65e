# bash completion for tesk-standalone                         -*- shell-script -*-

_tesk_standalone()
{
    local cur prev words cword split
    _init_completion -s || return

    case $prev in
        --state)
            _filedir '@(xtl)'
            return
            ;;
        --rate)
            COMPREPLY=($(compgen -W '44100 48000 88200 96000' -- "$cur"))
            return
            ;;
        --block)
            COMPREPLY=($(compgen -W '64 128 256 512 1024' -- "$cur"))
            return
            ;;
        --scale)
            COMPREPLY=($(compgen -W '0.5 1 1.5 2 3 4' -- "$cur"))
            return
            ;;
        --device)
            return
            ;;
    esac
    $split && return

    COMPREPLY=($(compgen -W '--list-devices --device --rate --block --state --scale --help
        --version' \
        -- "$cur"))
} &&
    complete -F _tesk_standalone tesk-standalone

# ex: filetype=sh
