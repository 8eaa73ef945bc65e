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
is_elf() { [[ $(head -c 4 "$1" | tr -d '\0') == $'\x7fELF' ]]; }

if ! cpack --config "$build/CPackConfig.cmake" -G "$generator" -B "$work/out" >"$work/cpack.log" 2>&1; then
  cat "$work/cpack.log" >&2
  exit 1
fi

case $generator in
  DEB)
    out="$work/out"
    suite=(mirl-tesk mirl-tesk-clap mirl-tesk-data mirl-tesk-lv2 mirl-tesk-vst3)
    deb() { echo "$out/$1_"*.deb; }
    made=$(cd "$out" && ls ./*.deb ./*.ddeb | sed 's|^\./||; s|_.*||' | sort | tr '\n' ' ')
    [[ $made == "mirl-tesk mirl-tesk-clap mirl-tesk-clap-dbgsym mirl-tesk-data mirl-tesk-dbgsym mirl-tesk-lv2 mirl-tesk-lv2-dbgsym mirl-tesk-vst3 mirl-tesk-vst3-dbgsym " ]] ||
      fail "packages made: $made"
    # Overrides shipped in the packages are each explained there.
    lintian --fail-on error,warning --display-info "$out"/*.deb "$out"/*.ddeb || fail "lintian"
    # What each package declares: field, then what it must hold.
    while IFS='|' read -r package field expected; do
      value=$(dpkg-deb -f "$(deb "$package")" "$field")
      [[ $value == *"$expected"* ]] || fail "$package $field lacks '$expected': $value"
    done <<'FIELDS'
mirl-tesk-vst3|Provides|vst3-plugin
mirl-tesk-lv2|Provides|lv2-plugin
mirl-tesk-clap|Provides|clap-plugin
mirl-tesk-vst3|Depends|fonts-inter
mirl-tesk-lv2|Depends|libcairo2
mirl-tesk-clap|Suggests|xdg-desktop-portal | zenity | kdialog
mirl-tesk|Depends|mirl-tesk-data (= 1.0-
mirl-tesk|Depends|libsndfile1
mirl-tesk|Depends|libsoxr0
mirl-tesk|Recommends|jackd2 | pipewire-jack
mirl-tesk|Suggests|zenity
mirl-tesk-data|Depends|fonts-inter
mirl-tesk-data|Architecture|all
FIELDS
    for package in "${suite[@]}"; do
      [[ -z $(dpkg-deb --ctrl-tarfile "$(deb "$package")" | tar -t | grep -E 'inst|rm$') ]] ||
        fail "maintainer scripts in $package"
    done
    # Each -dbgsym package holds the symbols of every program or module of its
    # package, under its build id.
    for package in mirl-tesk mirl-tesk-clap mirl-tesk-lv2 mirl-tesk-vst3; do
      rm -rf "$work/p" "$work/d"
      dpkg-deb -x "$(deb "$package")" "$work/p"
      dpkg-deb -x "$out/${package}-dbgsym_"*.ddeb "$work/d"
      while IFS= read -r -d '' elf; do
        is_elf "$elf" || continue
        id=$(readelf -n "$elf" 2>/dev/null | sed -n 's/.*Build ID: //p')
        debug="$work/d/usr/lib/debug/.build-id/${id:0:2}/${id:2}.debug"
        [[ -n $id && -f $debug ]] || { fail "no symbols for $elf ($id)"; continue; }
        sections=$(readelf -S "$debug" 2>/dev/null) symbols=$(readelf -sW "$debug" 2>/dev/null)
        [[ $sections == *.debug_line* ]] || fail "$debug has no line table"
        [[ $symbols == *" FUNC "* ]] || fail "$debug has no symbols"
      done < <(find "$work/p" -type f -print0)
    done

    # Installed by dpkg into a root of its own whose database starts as this
    # system's: each package alone (with the suite's packages it depends on),
    # then all of them, each purged again without a trace.
    root="$work/root"
    install() { # PACKAGE FILE...: into a fresh root
      rm -rf "$root" && mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates"
      cp /var/lib/dpkg/status "$root/var/lib/dpkg/status"
      dpkg --root="$root" --force-not-root --force-script-chrootless --no-triggers -i "$@" \
        >"$work/dpkg.log" 2>&1 || { grep -v 'files list file' "$work/dpkg.log" >&2; return 1; }
    }
    purge() { # PACKAGE...: and nothing of theirs is left
      dpkg --root="$root" --force-not-root --force-script-chrootless --no-triggers --purge "$@" \
        >"$work/dpkg.log" 2>&1 || { grep -v 'files list file' "$work/dpkg.log" >&2; return 1; }
      [[ -z $(find "$root" -mindepth 1 -not -path "$root/var*") ]] ||
        fail "purging $* leaves $(find "$root" -mindepth 1 -not -path "$root/var*" | head -3)"
    }
    # A link, followed from where it is installed, reaches a file in the root or
    # one of this system's from a package the installed package depends on.
    links() { # FILE...: the packages installed
      local depends="" link installed target owner file
      for file in "$@"; do depends+=" $(dpkg-deb -f "$file" Depends)"; done
      while IFS= read -r -d '' link; do
        installed="/${link#"$root"/}"
        target=$(realpath -m "$(dirname "$installed")/$(readlink "$link")")
        [[ -f $root$target ]] && continue
        owner=$(dpkg -S "$target" 2>/dev/null | sed 's/:.*//')
        [[ -n $owner && $depends == *"$owner"* ]] ||
          fail "$installed points to $target, which no dependency holds"
      done < <(find "$root/usr" -type l -print0)
    }
    for package in "${suite[@]}"; do
      files=("$(deb "$package")")
      [[ $package == mirl-tesk ]] && files+=("$(deb mirl-tesk-data)")
      install "${files[@]}" || { fail "$package alone does not install"; continue; }
      links "${files[@]}"
      case $package in
        mirl-tesk)
          (cd "$work" && "$root/usr/bin/tesk" render --bars 1 -o "$work/alone.wav" >/dev/null) ||
            fail "tesk of mirl-tesk alone"
          ;;
        mirl-tesk-lv2)
          LV2_PATH="$root/usr/lib/lv2" lv2info urn:mirl:tesk:1.0 >/dev/null 2>&1 ||
            fail "lv2info does not find the plug-in of mirl-tesk-lv2 alone"
          ;;
      esac
      names=()
      for file in "${files[@]}"; do names+=("$(dpkg-deb -f "$file" Package)"); done
      purge "${names[@]}"
    done
    # Without its data package the programs' package is refused.
    install "$(deb mirl-tesk)" 2>/dev/null && fail "mirl-tesk installs without mirl-tesk-data"
    install "$out"/*.deb "$out"/*.ddeb || fail "the packages do not install together"
    prefix="$root/usr"
    ;;
  TGZ)
    # Unpacked under a name with a space, far from where it was built.
    mkdir "$work/some where"
    tar -xzf "$work"/out/*.tar.gz -C "$work/some where"
    top=$(cd "$work/some where" && ls)
    [[ $top == "$(basename "$work"/out/*.tar.gz .tar.gz)" ]] || fail "the archive unpacks into $top"
    prefix="$work/some where/$top"
    for file in README.md LICENSE; do
      [[ -f $prefix/$file ]] || fail "no $file at the archive's top"
    done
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
  "lib/lv2/MIRL TESK 1.0.lv2/presets.ttl" "lib/vst3/presets/MIRL/MIRL TESK 1.0/Dub Steps.vstpreset" \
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
  is_elf "$elf" || continue
  [[ $(readelf -d "$elf") == *RPATH* || $(readelf -d "$elf") == *RUNPATH* ]] &&
    fail "$elf has a run path"
  [[ $(readelf -S "$elf") == *.symtab* ]] && fail "$elf is not stripped"
done < <(find "$prefix/bin" "$prefix/lib" -path "$prefix/lib/debug" -prune -o -type f -print0)
executable=$(find "$prefix/lib" -type f -perm /111)
[[ -z $executable ]] || fail "executable under lib: $executable"

# Every link, followed from where it is installed, reaches the system's file
# or one of the packages'.
while IFS= read -r -d '' link; do
  installed="/${link#"$root"/}"
  target=$(realpath -m "$(dirname "$installed")/$(readlink "$link")")
  [[ -f $target || -e $root$target ]] || fail "$installed points to $target, which is missing"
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
