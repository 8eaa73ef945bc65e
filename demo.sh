#!/usr/bin/env bash
# Sets up, builds in Release, renders the demo texture to a WAV in the current folder
# and installs the VST 3 plug-in into ~/.vst3.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
"$here/scripts/setup.sh"
cmake --preset release -S "$here" >/dev/null
cmake --build "$here/build/release" --target tesk-cli tesk-vst3
"$here/build/release/tools/tesk" render
vst3="$HOME/.vst3"
rm -rf "$vst3/MIRL TESK 1.0.vst3"
cmake --install "$here/build/release" --component vst3 --prefix "$vst3" >/dev/null
echo "VST 3 plug-in installed: $vst3/MIRL TESK 1.0.vst3"
