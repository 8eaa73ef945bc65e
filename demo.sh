#!/usr/bin/env bash
# Sets up, builds in Release, renders the demo texture to a WAV in the current folder,
# installs the VST 3 plug-in into ~/.vst3, the LV2 plug-in into ~/.lv2 and the CLAP
# plug-in into ~/.clap, and builds the stand-alone program.
# Only what these need is installed and built: the tests have ./test.sh.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
"$here/scripts/setup.sh"
build="$here/build/demo"
cmake --preset release -S "$here" -B "$build" \
  -DTESK_TESTS=OFF -DTESK_BENCH=OFF -DTESK_JUCE_HOST=OFF >/dev/null
cmake --build "$build" --target tesk-cli tesk-vst3 tesk-lv2 tesk-clap-module tesk-standalone
"$build/tools/tesk" render
vst3="$HOME/.vst3"
rm -rf "$vst3/MIRL TESK 1.0.vst3"
cmake --install "$build" --component vst3 --prefix "$vst3" >/dev/null
echo "VST 3 plug-in installed: $vst3/MIRL TESK 1.0.vst3"
lv2="$HOME/.lv2"
staging="$(mktemp -d)"
cmake --install "$build" --component lv2 --prefix "$staging" >/dev/null
mkdir -p "$lv2"
rm -rf "$lv2/MIRL TESK 1.0.lv2"
cp -R "$staging/lib/lv2/MIRL TESK 1.0.lv2" "$lv2/"
rm -rf "$staging"
echo "LV2 plug-in installed: $lv2/MIRL TESK 1.0.lv2"
# The CLAP module and its resource folder, installed as for a system prefix
# (lib/clap) into a staging folder and copied from there.
clap="$HOME/.clap"
staged="$(mktemp -d)"
cmake --install "$build" --component clap --prefix "$staged" >/dev/null
mkdir -p "$clap"
rm -rf "$clap/MIRL TESK 1.0.clap" "$clap/MIRL TESK 1.0 Resources"
cp -R "$staged/lib/clap/." "$clap/"
rm -rf "$staged"
echo "CLAP plug-in installed: $clap/MIRL TESK 1.0.clap"
echo "Stand-alone program: $build/standalone/tesk-standalone (--help lists its options)"
