#!/usr/bin/env bash
# Sets up, builds in Release, renders the demo texture to a WAV in the current folder,
# installs the VST 3 plug-in into ~/.vst3 and builds the stand-alone program.
# Only what these need is installed and built: the tests have ./test.sh.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
"$here/scripts/setup.sh"
build="$here/build/demo"
cmake --preset release -S "$here" -B "$build" \
  -DTESK_TESTS=OFF -DTESK_BENCH=OFF -DTESK_JUCE_HOST=OFF >/dev/null
cmake --build "$build" --target tesk-cli tesk-vst3 tesk-standalone
"$build/tools/tesk" render
# The bundle is installed under lib/vst3 of a prefix; the per-user folder
# takes the bundle itself.
vst3="$HOME/.vst3"
staging="$(mktemp -d)"
trap 'rm -rf "$staging"' EXIT
cmake --install "$build" --component vst3 --prefix "$staging" >/dev/null
mkdir -p "$vst3"
rm -rf "$vst3/MIRL TESK 1.0.vst3"
cp -R "$staging/lib/vst3/MIRL TESK 1.0.vst3" "$vst3/"
echo "VST 3 plug-in installed: $vst3/MIRL TESK 1.0.vst3"
echo "Stand-alone program: $build/standalone/tesk-standalone (--help lists its options)"
