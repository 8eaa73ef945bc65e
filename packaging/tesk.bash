# bash completion for tesk                                    -*- shell-script -*-

_tesk()
{
    local cur prev words cword split
    _init_completion -s || return

    local command="" i
    for ((i = 1; i < cword; i++)); do
        case ${words[i]} in
            render | info | panel)
                command=${words[i]}
                break
                ;;
        esac
    done

    case $prev in
        --style)
            COMPREPLY=($(compgen -W 'Atmospheric Rhythmic Glitch Drone' -- "$cur"))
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
        --source)
            _filedir '@(wav|WAV|aif|AIF|aiff|AIFF|aifc|flac|FLAC|ogg|OGG)'
            [[ demo == "$cur"* ]] && COMPREPLY+=(demo)
            return
            ;;
        -o)
            _filedir '@(wav|WAV)'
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
        --tempo | --seed | --dials | --bar-seeds | --order | --mix | --level)
            return
            ;;
    esac
    $split && return

    local render='--style --bars --tempo --seed --dials --dial --bar-seeds --order --source
        --mix --level'
    case $command in
        "")
            COMPREPLY=($(compgen -W 'render info panel --help --version' -- "$cur"))
            ;;
        render)
            COMPREPLY=($(compgen -W "$render -o --help" -- "$cur"))
            ;;
        info)
            if [[ $cur == -* ]]; then
                COMPREPLY=($(compgen -W '--help' -- "$cur"))
            else
                _filedir '@(wav|WAV|aif|AIF|aiff|AIFF|aifc|flac|FLAC|ogg|OGG)'
                [[ demo == "$cur"* ]] && COMPREPLY+=(demo)
            fi
            ;;
        panel)
            COMPREPLY=($(compgen -W "$render --standalone --events --print --state-out --png
                --scale --help" -- "$cur"))
            ;;
    esac
} &&
    complete -F _tesk tesk

# ex: filetype=sh
