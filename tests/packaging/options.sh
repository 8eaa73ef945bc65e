#!/usr/bin/env bash
# options.sh TESK TESK_STANDALONE FOLDER: every option a program's --help
# lists is in its manual page and its completion in FOLDER, and so is every
# event of tesk panel in the page, with every key it lists (each one tesk panel
# takes) and the drop's quoting; both programs tell their version.
set -uo pipefail
folder=$3
failed=0
options() { "$1" --help | grep -oE -- '(^|[ [])--?[a-z][a-z-]*' | sed 's/^[ []*//' | sort -u; }
check() { # PROGRAM NAME
  local list
  list=$(options "$1")
  [[ -n $list ]] || { echo "FAIL: $2 --help lists no options"; failed=1; }
  for option in $list; do
    # The page writes each hyphen as \-; --state is not --state-out.
    grep -qE -- "${option//-/\\\\-}([^a-z\\-]|$)" "$folder/$2.1" ||
      { echo "FAIL: $option is not in $2(1)"; failed=1; }
    grep -qE -- "(^|[ '\"])$option( |'|\"|$)" "$folder/$2.bash" ||
      { echo "FAIL: $option is not completed for $2"; failed=1; }
  done
}
check "$1" tesk
check "$2" tesk-standalone
help=$("$1" --help) # read whole: grep -q would end the pipe early
for event in move press drag release settle tick wait type key answer cancel drop; do
  grep -qw "$event" <<<"$help" || { echo "FAIL: tesk --help lacks the event $event"; failed=1; }
  grep -qE "^\.B(I|R)? $event( |$)" "$folder/tesk.1" || { echo "FAIL: the event $event is not in tesk(1)"; failed=1; }
done
# The keys as --help lists them: "key Return|Escape|..." and the lines after.
keys=$(grep -oE 'key [A-Za-z+|]+' <<<"$help" | sed 's/^key //' | tr '|' '\n' | sort -u)
[[ $(wc -l <<<"$keys") -ge 16 ]] || { echo "FAIL: tesk --help lists too few keys: $keys"; failed=1; }
for key in $keys; do
  grep -qE "^\.BR? ${key//+/\\+}( |,|;|\.|$)" "$folder/tesk.1" ||
    { echo "FAIL: the key $key is not in tesk(1)"; failed=1; }
done
printf 'key %s\n' $keys | "$1" panel --events - >/dev/null ||
  { echo "FAIL: tesk panel does not take every key its help lists"; failed=1; }
# The drop's quoting, in the help and on the page (where a space is \~ and a
# backslash \e).
for form in '"my loop.wav"' "'my loop.wav'" 'my\ loop.wav'; do
  grep -qF -- "$form" <<<"$help" || { echo "FAIL: tesk --help lacks $form"; failed=1; }
  page=$(sed -e 's/"/\\(dq/g' -e "s/'/\\\\(aq/g" -e 's/\\ /\\e\\~/' -e 's/ /\\~/' <<<"$form")
  grep -qF -- "$page" "$folder/tesk.1" || { echo "FAIL: tesk(1) lacks $form ($page)"; failed=1; }
done
for program in "$1" "$2"; do
  version=$("$program" --version) && [[ $version == "$(basename "$program") (MIRL TESK) 1.0" ]] ||
    { echo "FAIL: $program --version says '$version'"; failed=1; }
done
# The factory presets, by key, in the page and the completion.
for key in $("$1" presets | cut -f2); do
  grep -qE -- "${key//-/\\\\-}" "$folder/tesk.1" || { echo "FAIL: the preset $key is not in tesk(1)"; failed=1; }
  grep -qw -- "$key" "$folder/tesk.bash" || { echo "FAIL: the preset $key is not completed"; failed=1; }
done
exit $failed
