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
# The same file each run, replaced, rather than a numbered copy beside it.
"$build/tools/tesk" render -o "MIRL TESK 1.0-Atmospheric-4b-122.00bpm-271828.wav"
# Each bundle is installed under lib/<format> of a staging prefix, as for a
# system prefix, and copied from there into its per-user folder.
staging="$(mktemp -d)"
trap 'rm -rf "$staging"' EXIT
for face in vst3:"VST 3" lv2:LV2 clap:CLAP; do
  format="${face%%:*}"
  cmake --install "$build" --component "$format" --prefix "$staging/$format" >/dev/null
  mkdir -p "$HOME/.$format"
  for item in "$staging/$format/lib/$format"/*; do
    [[ $(basename "$item") == presets ]] && continue # shared with other makers: below
    rm -rf "$HOME/.$format/$(basename "$item")"
    cp -R "$item" "$HOME/.$format/"
  done
  presets="$staging/$format/lib/$format/presets/MIRL/MIRL TESK 1.0"
  if [[ -d $presets ]]; then
    mkdir -p "$HOME/.$format/presets/MIRL"
    rm -rf "$HOME/.$format/presets/MIRL/MIRL TESK 1.0"
    cp -R "$presets" "$HOME/.$format/presets/MIRL/"
  fi
  echo "${face#*:} plug-in installed: $HOME/.$format/MIRL TESK 1.0.$format"
done
echo "Stand-alone program: $build/standalone/tesk-standalone (--help lists its options)"
