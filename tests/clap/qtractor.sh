#!/usr/bin/env bash
# Qtractor as a black-box CLAP host: its plug-in scanner loads the built
# module, makes and initialises the plug-in, and must list it with its ports,
# parameters, GUI and extensions.
# Usage: qtractor.sh <module>; TESK_PRELOAD names the sanitizer runtimes a
# sanitized module needs loaded first (Qtractor's own leaks are not ours).
set -euo pipefail
module="$1"
scanner="$(dpkg -L qtractor 2>/dev/null | grep '/qtractor_plugin_scan$' | head -n1 || true)"
[ -x "$scanner" ] || { echo "Qtractor's plug-in scanner is missing (scripts/setup.sh --tests installs qtractor)"; exit 1; }

# It reads "CLAP:<file>" lines and answers one line per plug-in:
# type|name|audio ins:outs|MIDI ins:outs|parameter ins:outs|abilities|file|index|id
listing="$(printf 'CLAP:%s\n' "$module" | LD_PRELOAD="${TESK_PRELOAD:-}" ASAN_OPTIONS=detect_leaks=0 \
  QT_QPA_PLATFORM=offscreen timeout 120 "$scanner" 2>&1)"
case "$listing" in
  "CLAP|MIRL TESK 1.0|0:2|1:0|4:0|GUI,EXT,RT|$module|0|"*) echo "Qtractor lists: $listing" ;;
  *) echo "Qtractor's scanner did not list the plug-in: $listing"; exit 1 ;;
esac
