#!/usr/bin/env bash
# Sets up, builds in Release and renders the demo texture to a WAV in the current folder.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
"$here/scripts/setup.sh"
cmake --preset release -S "$here" >/dev/null
cmake --build "$here/build/release" --target tesk-cli
"$here/build/release/tools/tesk" render
