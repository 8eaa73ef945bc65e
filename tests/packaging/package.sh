#!/usr/bin/env bash
# package.sh DEB|TGZ BUILD_DIR: makes the package with cpack in a folder of its
# own and checks it as a user gets it: the Debian package passes lintian and
# unpacks into a staging root, the archive into a folder anywhere; there the
# bundles, programs, desktop files and pages sit at their paths and tesk
# renders a loop.
set -euo pipefail
generator=$1 build=$2
work=$(mktemp -d "${TMPDIR:-/tmp}/tesk-package.XXXXXX")
trap 'rm -rf "$work"' EXIT
failed=0
fail() { echo "FAIL: $*" >&2; failed=1; }

if ! cpack --config "$build/CPackConfig.cmake" -G "$generator" -B "$work/out" >"$work/cpack.log" 2>&1; then
  cat "$work/cpack.log" >&2
  exit 1
fi

case $generator in
  DEB)
    deb=$(echo "$work"/out/*.deb)
    # Overrides shipped in the package are each explained there.
    lintian --fail-on error,warning --display-info "$deb" || fail "lintian"
    depends=$(dpkg-deb -f "$deb" Depends)
    for lib in fonts-inter libc6 libsndfile1 libsoxr0 libcairo2; do
      [[ $depends == *"$lib"* ]] || fail "Depends lacks $lib: $depends"
    done
    [[ -z $(dpkg-deb --ctrl-tarfile "$deb" | tar -t | grep -E 'inst|rm$') ]] ||
      fail "maintainer scripts in the package"
    root="$work/root"
    dpkg-deb -x "$deb" "$root"
    prefix="$root/usr"
    ;;
  TGZ)
    # Unpacked under a name with a space, far from where it was built.
    mkdir "$work/some where"
    tar -xzf "$work"/out/*.tar.gz -C "$work/some where"
    prefix=$(echo "$work/some where"/*)
    [[ -z $(find "$prefix" -type l) ]] || fail "links in the archive: $(find "$prefix" -type l)"
    ;;
esac

bundle="$prefix/lib/vst3/MIRL TESK 1.0.vst3/Contents"
arch=$(uname -m)
for path in bin/tesk bin/tesk-standalone \
  "lib/vst3/MIRL TESK 1.0.vst3/Contents/$arch-linux/MIRL TESK 1.0.so" \
  "lib/vst3/MIRL TESK 1.0.vst3/Contents/Resources/moduleinfo.json" \
  "lib/vst3/MIRL TESK 1.0.vst3/Contents/Resources/Inter-Medium.otf" \
  "lib/lv2/MIRL TESK 1.0.lv2/manifest.ttl" "lib/lv2/MIRL TESK 1.0.lv2/tesk.so" \
  "lib/clap/MIRL TESK 1.0.clap" "lib/clap/MIRL TESK 1.0 Resources/Inter-Medium.otf" \
  share/mirl-tesk/fonts/Inter-Bold.otf \
  share/applications/org.mirl.tesk.desktop share/metainfo/org.mirl.tesk.metainfo.xml \
  share/icons/hicolor/scalable/apps/org.mirl.tesk.svg \
  share/icons/hicolor/48x48/apps/org.mirl.tesk.png \
  share/icons/hicolor/256x256/apps/org.mirl.tesk.png \
  share/man/man1/tesk.1.gz share/man/man1/tesk-standalone.1.gz \
  share/bash-completion/completions/tesk share/doc/mirl-tesk/copyright \
  share/doc/mirl-tesk/changelog.Debian.gz; do
  [[ -e "$prefix/$path" || -L "$prefix/$path" ]] || fail "missing $path"
done
[[ -x "$prefix/bin/tesk" && -x "$prefix/bin/tesk-standalone" ]] || fail "programs not executable"
# Every program and plug-in module, of whichever format.
while IFS= read -r -d '' elf; do
  [[ $(head -c 4 "$elf") == $'\x7fELF' ]] || continue
  readelf -d "$elf" | grep -qE 'RPATH|RUNPATH' && fail "$elf has a run path"
  readelf -S "$elf" | grep -q '\.symtab' && fail "$elf is not stripped"
done < <(find "$prefix/bin" "$prefix/lib" -type f -print0)
executable=$(find "$prefix/lib" -type f -perm /111)
[[ -z $executable ]] || fail "executable under lib: $executable"

# Every link, followed from where it is installed, reaches the system's file.
while IFS= read -r -d '' link; do
  installed="/${link#"$root"/}"
  target=$(realpath -m "$(dirname "$installed")/$(readlink "$link")")
  [[ -f $target ]] || fail "$installed points to $target, which is missing"
done < <([[ $generator == DEB ]] && find "$root" -type l -print0)

# The stripped module still loads and hands out its factory.
python3 - "$bundle/$arch-linux/MIRL TESK 1.0.so" <<'PY' || fail "the staged module does not load"
import ctypes, sys
module = ctypes.CDLL(sys.argv[1], mode=ctypes.RTLD_LOCAL)
module.ModuleEntry.restype = ctypes.c_bool
module.ModuleEntry.argtypes = [ctypes.c_void_p]
module.GetPluginFactory.restype = ctypes.c_void_p
assert module.ModuleEntry(None) and module.GetPluginFactory()
PY

cd "$work"
"$prefix/bin/tesk" render --bars 1 -o "$work/loop.wav" >"$work/render.log" || fail "tesk render"
[[ $(head -c 4 "$work/loop.wav" 2>/dev/null) == RIFF ]] || fail "tesk render wrote no WAV"
"$prefix/bin/tesk-standalone" --help >/dev/null || fail "tesk-standalone --help"

# The archive's programs draw with the fonts beside them: the same picture as
# the build tree's tesk, and another one once those fonts are gone. The
# system's fonts are hidden, since they may hold the same family.
if [[ $generator == TGZ ]]; then
  printf '<?xml version="1.0"?>\n<fontconfig><cachedir>%s</cachedir></fontconfig>\n' \
    "$work/fontconfig" >"$work/fonts.conf"
  export FONTCONFIG_FILE="$work/fonts.conf"
  "$prefix/bin/tesk" panel --png "$work/moved.png" || fail "tesk panel --png"
  "$build/tools/tesk" panel --png "$work/built.png"
  cmp -s "$work/moved.png" "$work/built.png" || fail "the moved tesk draws another picture"
  mkdir "$work/aside" && mv "$prefix"/share/mirl-tesk/fonts/* "$work/aside/"
  "$prefix/bin/tesk" panel --png "$work/fontless.png"
  cmp -s "$work/moved.png" "$work/fontless.png" && fail "the moved tesk does not use its own fonts"
fi
exit $failed
