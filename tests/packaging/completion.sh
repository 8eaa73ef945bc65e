#!/usr/bin/env bash
# completion.sh FOLDER: what bash completes for tesk and tesk-standalone with
# the completion files of FOLDER, in a folder of a few sample files.
set -uo pipefail
source /usr/share/bash-completion/bash_completion || exit 1
source "$1/tesk.bash" && source "$1/tesk-standalone.bash" || exit 1
work=$(mktemp -d "${TMPDIR:-/tmp}/tesk-completion.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work" && touch pad.wav drum.aiff notes.txt picture.png && mkdir sounds

# The words on the line, the last one being completed; what is offered, sorted.
complete_line() {
  COMP_WORDS=("$@")
  COMP_CWORD=$(($# - 1))
  COMP_LINE="$*"
  COMP_POINT=${#COMP_LINE}
  COMPREPLY=()
  local function
  function=$(complete -p "$1" | sed 's/.*-F \([^ ]*\).*/\1/')
  # compopt only works under real completion: its complaint is left out.
  "$function" "$1" "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}" 2>/dev/null
  printf '%s\n' "${COMPREPLY[@]}" | sort | tr '\n' ' ' | sed 's/ $//'
}

failed=0
while IFS='|' read -r line expected; do
  [[ -z $line || $line == \#* ]] && continue
  eval "words=($line)"
  got=$(complete_line "${words[@]}")
  if [[ $got != "$expected" ]]; then
    echo "FAIL: [$line] gave [$got], not [$expected]"
    failed=1
  fi
done <<'CASES'
tesk ''|--help --version batch info panel presets render
tesk batch --re|--recursive --replace --resume
tesk batch --style Rhythmic,D|Rhythmic,Drone
tesk batch --style a|all
tesk batch --preset dub-steps,low|dub-steps,low-orbit
tesk batch --preset al|all
tesk batch --pre|--preset
tesk batch --format ''|flac wav
tesk batch --index j|json
tesk batch ''|demo drum.aiff pad.wav sounds
tesk batch -o ''|sounds
tesk re|render
tesk pr|presets
tesk render --pre|--preset
tesk render --preset dub|dub-steps
tesk panel --preset s|slow-sunrise static-ants stutter-bloom
tesk render --st|--style
tesk render --style ''|Atmospheric Drone Glitch Rhythmic
tesk render --style G|Glitch
tesk render --style=R|Rhythmic
tesk panel --bars ''|1 16 2 4 8
tesk render --dial gr|grain-size=
tesk render --source ''|demo drum.aiff pad.wav sounds
tesk render -o ''|pad.wav sounds
tesk render -o|-o
tesk info ''|demo drum.aiff pad.wav sounds
tesk panel --png ''|picture.png sounds
tesk panel --events ''|- drum.aiff notes.txt pad.wav picture.png sounds
tesk panel --st|--standalone --state-out --style
tesk info pad.wav --h|--help
tesk-standalone --s|--scale --state
tesk-standalone --v|--version
tesk-standalone --preset n|night-engine
tesk-standalone --block ''|1024 128 256 512 64
CASES
exit $failed
