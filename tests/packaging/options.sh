#!/usr/bin/env bash
# options.sh TESK TESK_STANDALONE FOLDER: every option a program's --help
# lists is in its manual page and its completion in FOLDER, and so is every
# event of tesk panel in the page.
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
for event in move press drag release settle tick wait type key answer cancel drop; do
  "$1" --help | grep -qw "$event" || { echo "FAIL: tesk --help lacks the event $event"; failed=1; }
  grep -qE "^\.B(I|R)? $event( |$)" "$folder/tesk.1" || { echo "FAIL: the event $event is not in tesk(1)"; failed=1; }
done
exit $failed
