#!/usr/bin/env bash
# reproducible.sh BUILD_DIR SOURCE_DIR: a second build of what ships, from the
# same sources in another folder, gives Debian packages of the same bytes as
# the build's own.
set -euo pipefail
build=$1 source=$2
work=$(mktemp -d "${TMPDIR:-/tmp}/tesk-again.XXXXXX")
trap 'rm -rf "$work"' EXIT
jobs=$(nproc)
((jobs <= 4)) || jobs=4
cached() { sed -n "s/^$1:[A-Z]*=//p" "$build/CMakeCache.txt"; }
cmake -S "$source" -B "$work/again" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTESK_TESTS=OFF \
  -DTESK_BENCH=OFF -DTESK_JUCE_HOST=OFF "-DTESK_PACKAGE_RELEASE=$(cached TESK_PACKAGE_RELEASE)" \
  "-DTESK_PACKAGE_MAINTAINER=$(cached TESK_PACKAGE_MAINTAINER)" >"$work/log" 2>&1 &&
  cmake --build "$work/again" -j "$jobs" --target tesk-cli tesk-standalone tesk-vst3 tesk-lv2 \
    tesk-clap-module tesk-package-files >>"$work/log" 2>&1 &&
  cpack --config "$build/CPackConfig.cmake" -G DEB -B "$work/first" >>"$work/log" 2>&1 &&
  cpack --config "$work/again/CPackConfig.cmake" -G DEB -B "$work/second" >>"$work/log" 2>&1 ||
  { tail -30 "$work/log"; exit 1; }
failed=0
names() { (cd "$1" && ls ./*.deb ./*.ddeb); }
[[ $(names "$work/first") == "$(names "$work/second")" ]] ||
  { echo "FAIL: other packages: $(names "$work/first") / $(names "$work/second")"; exit 1; }
for deb in $(names "$work/first"); do
  cmp -s "$work/first/$deb" "$work/second/$deb" && continue
  echo "FAIL: $deb differs"
  failed=1
  for side in first second; do
    mkdir -p "$work/$side.x/$deb" && dpkg-deb -R "$work/$side/$deb" "$work/$side.x/$deb"
  done
  diff -rq "$work/first.x/$deb" "$work/second.x/$deb" | head -10
done
exit $failed
