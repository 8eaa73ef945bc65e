#!/bin/sh
# windows_installer.sh WINE PREFIX INSTALLER: installs the Windows installer
# silently under Wine, checks what it put where (files and the entry in the
# installed programs), uninstalls it silently and checks that all of it went.
# The uninstaller returns before it has finished (it runs on from a copy of
# itself), so the test waits for its work, up to a generous limit.
set -eu
wine="$1" prefix="$2" installer="$3"
c="$prefix/drive_c"
vst3="$c/Program Files/Common Files/VST3/MIRL TESK 1.0.vst3"
clap="$c/Program Files/Common Files/CLAP/MIRL TESK 1.0.clap"
clapFonts="$c/Program Files/Common Files/CLAP/MIRL TESK 1.0 Resources"
tool="$c/Program Files/MIRL TESK 1.0/tesk.exe"
key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\MIRL TESK 1.0'
fail() { echo "$*"; exit 1; }
registered() { "$wine" "$prefix" reg query "$key" /v UninstallString </dev/null 2>/dev/null | grep -q uninstall.exe; }

"$wine" "$prefix" "$installer" /S </dev/null
for file in "$vst3/Contents/x86_64-win/MIRL TESK 1.0.vst3" "$vst3/Contents/Resources/moduleinfo.json" \
  "$vst3/Contents/Resources/Inter-Medium.otf" "$clap" "$clapFonts/Inter-Medium.otf" "$tool" \
  "$c/Program Files/MIRL TESK 1.0/uninstall.exe"; do
  [ -f "$file" ] || fail "not installed: ${file#"$c/"}"
done
registered || fail "not in the installed programs: $key"
# The installed tool runs.
"$wine" "$prefix" 'C:\Program Files\MIRL TESK 1.0\tesk.exe' --help </dev/null | grep -q "tesk render" ||
  fail "the installed tesk.exe does not run"

"$wine" "$prefix" 'C:\Program Files\MIRL TESK 1.0\uninstall.exe' /S </dev/null
waited=0
while [ -e "$vst3" ] || [ -e "$clap" ] || [ -e "$clapFonts" ] || [ -e "$c/Program Files/MIRL TESK 1.0" ] || registered; do
  [ "$waited" -lt 1200 ] || fail "the uninstaller left: $(ls -d "$vst3" "$clap" "$clapFonts" "$c/Program Files/MIRL TESK 1.0" 2>/dev/null)"
  sleep 0.1
  waited=$((waited + 1))
done
echo "installed, checked and uninstalled"
