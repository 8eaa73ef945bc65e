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
        --preset)
            COMPREPLY=($(compgen -W 'morning-haze frost-halo deep-current paper-lanterns tidal-breath
                dust-motes tight-pulse dub-steps offbeat-chop wooden-gears half-time
                tape-shuffle bit-scatter broken-radio stutter-bloom crushed-ice
                reverse-spiral static-ants cathedral-hum low-orbit glass-choir
                iron-fog slow-sunrise night-engine' -- "$cur"))
            return
            ;;
        --device)
            return
            ;;
    esac
    $split && return

    COMPREPLY=($(compgen -W '--list-devices --device --rate --block --state --scale --preset
        --help --version' \
        -- "$cur"))
} &&
    complete -F _tesk_standalone tesk-standalone

# ex: filetype=sh
