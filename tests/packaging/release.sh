#!/usr/bin/env bash
# release.sh SOURCE_DIR: the Debian release is set at configure time: the
# packages' version and the changelog follow it; a release that is no whole
# number from 1 is refused.
set -uo pipefail
source=$1
work=$(mktemp -d "${TMPDIR:-/tmp}/tesk-release.XXXXXX")
trap 'rm -rf "$work"' EXIT
failed=0
fail() { echo "FAIL: $*"; failed=1; }
configure() { # FOLDER RELEASE
  cmake -S "$source" -B "$work/$1" -G Ninja -DTESK_TESTS=OFF -DTESK_BENCH=OFF -DTESK_JUCE_HOST=OFF \
    "-DTESK_PACKAGE_RELEASE=$2" >"$work/$1.log" 2>&1
}
if configure two 2; then
  grep -q 'set(CPACK_DEBIAN_PACKAGE_RELEASE "2")' "$work/two/CPackConfig.cmake" ||
    fail "the packages' release is not 2"
  changelog=$(cat "$work/two/packaging/changelog")
  [[ $(head -1 <<<"$changelog") == "mirl-tesk (1.0-2) unstable; urgency=medium" ]] ||
    fail "the changelog starts: $(head -1 <<<"$changelog")"
  grep -q '^mirl-tesk (1.0-1) unstable' <<<"$changelog" || fail "the first release left the changelog"
  [[ $(tr '\n' ' ' <<<"$changelog" | tr -s ' ') == *"VST 3, LV2 and CLAP plug-in"* ]] ||
    fail "the changelog does not name the three plug-in formats"
  dpkg-parsechangelog -l "$work/two/packaging/changelog" >/dev/null 2>"$work/parse.log" &&
    [[ ! -s $work/parse.log ]] || fail "dpkg-parsechangelog: $(cat "$work/parse.log")"
else
  tail -5 "$work/two.log"
  fail "configuring with release 2"
fi
for bad in 0 1a ""; do
  configure "bad$bad" "$bad" && fail "release '$bad' is taken"
done
exit $failed
