# bash completion for tesk                                    -*- shell-script -*-

# One of WORDS; for batch, a comma-separated list of them or "all", the words
# completing after the last comma.
_tesk_list()
{
    if [[ $command == batch ]]; then
        local head=""
        [[ $cur == *,* ]] && head=${cur%,*},
        COMPREPLY=($(compgen -P "$head" -W "$1" -- "${cur##*,}"))
        [[ -z $head && all == "$cur"* ]] && COMPREPLY+=(all)
    else
        COMPREPLY=($(compgen -W "$1" -- "$cur"))
    fi
}

_tesk()
{
    local cur prev words cword split
    _init_completion -s || return

    local command="" i
    for ((i = 1; i < cword; i++)); do
        case ${words[i]} in
            render | batch | info | panel | presets)
                command=${words[i]}
                break
                ;;
        esac
    done

    case $prev in
        --style)
            _tesk_list 'Atmospheric Rhythmic Glitch Drone'
            return
            ;;
        --format)
            COMPREPLY=($(compgen -W 'wav flac' -- "$cur"))
            return
            ;;
        --index)
            COMPREPLY=($(compgen -W 'csv json' -- "$cur"))
            return
            ;;
        --bars)
            COMPREPLY=($(compgen -W '1 2 4 8 16' -- "$cur"))
            return
            ;;
        --dial)
            compopt -o nospace
            COMPREPLY=($(compgen -S = -W 'density grain-size position pitch reverse stretch
                attack release pan-spread filter delay reverb' -- "$cur"))
            return
            ;;
        --preset)
            # The keys of tesk presets; names with spaces work too, quoted.
            _tesk_list 'morning-haze frost-halo deep-current paper-lanterns tidal-breath
                dust-motes tight-pulse dub-steps offbeat-chop wooden-gears half-time
                tape-shuffle bit-scatter broken-radio stutter-bloom crushed-ice
                reverse-spiral static-ants cathedral-hum low-orbit glass-choir
                iron-fog slow-sunrise night-engine'
            return
            ;;
        --save-preset)
            _filedir '@(vstpreset|lv2|preset)'
            return
            ;;
        --source)
            _filedir '@(wav|WAV|aif|AIF|aiff|AIFF|aifc|flac|FLAC|ogg|OGG)'
            [[ demo == "$cur"* ]] && COMPREPLY+=(demo)
            return
            ;;
        -o)
            if [[ $command == batch ]]; then
                _filedir -d
            else
                _filedir '@(wav|WAV)'
            fi
            return
            ;;
        --png)
            _filedir '@(png|PNG)'
            return
            ;;
        --events)
            _filedir
            [[ - == "$cur"* ]] && COMPREPLY+=(-)
            return
            ;;
        --state-out)
            _filedir '@(xtl)'
            return
            ;;
        --scale)
            COMPREPLY=($(compgen -W '0.5 1 1.5 2 3 4' -- "$cur"))
            return
            ;;
        --tempo | --seed | --dials | --bar-seeds | --order | --mix | --level | --jobs)
            return
            ;;
    esac
    $split && return

    local render='--preset --style --bars --tempo --seed --dials --dial --bar-seeds --order
        --source --mix --level'
    case $command in
        "")
            COMPREPLY=($(compgen -W 'render batch info panel presets --help --version' -- "$cur"))
            ;;
        render)
            COMPREPLY=($(compgen -W "$render -o --save-preset --help" -- "$cur"))
            ;;
        batch)
            if [[ $cur == -* ]]; then
                COMPREPLY=($(compgen -W "$render -o --recursive -r --format --index --replace
                    --resume --dry-run --jobs --help" -- "$cur"))
            else
                _filedir '@(wav|WAV|aif|AIF|aiff|AIFF|aifc|flac|FLAC|ogg|OGG)'
                [[ demo == "$cur"* ]] && COMPREPLY+=(demo)
            fi
            ;;
        info)
            if [[ $cur == -* ]]; then
                COMPREPLY=($(compgen -W '--help' -- "$cur"))
            else
                _filedir '@(wav|WAV|aif|AIF|aiff|AIFF|aifc|flac|FLAC|ogg|OGG)'
                [[ demo == "$cur"* ]] && COMPREPLY+=(demo)
            fi
            ;;
        presets)
            COMPREPLY=($(compgen -W '--help' -- "$cur"))
            ;;
        panel)
            COMPREPLY=($(compgen -W "$render --standalone --events --print --state-out --png
                --scale --help" -- "$cur"))
            ;;
    esac
} &&
    complete -F _tesk tesk

# ex: filetype=sh
