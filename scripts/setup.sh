#!/usr/bin/env bash
# Installs the Debian packages that are missing: those the plug-in, the tool and
# the stand-alone program need to build and run; with --tests also those only
# the tests, benchmarks and other builds use.
set -euo pipefail

packages=(
  g++ cmake ninja-build pkg-config binutils
  libsndfile1-dev libsoxr-dev
  # the Cairo canvas and its private font; the window layer
  libcairo2-dev libpango1.0-dev fonts-inter
  libfreetype-dev libfontconfig1-dev libx11-dev libxext-dev libxcursor-dev
  # dialogs over D-Bus and drag and drop
  libdbus-1-dev libx11-xcb-dev libxcb1-dev
  # portable vector code
  libsimde-dev
  # the stand-alone program's audio output and MIDI input
  librtaudio-dev librtmidi-dev libasound2-dev libjack-jackd2-dev
  # the LV2 face: the standard's own C headers (no library is linked)
  lv2-dev
  # the application icon's sizes, drawn from its SVG
  librsvg2-bin
  # the Debian package: its dependencies from the linked libraries
  dpkg-dev
)

test_packages=(
  libgtest-dev libgmock-dev libbenchmark-dev
  clang libclang-rt-14-dev
  # third-party host test (it also uses the X11, font and ALSA packages above)
  juce-modules-source libcurl4-openssl-dev libxrandr-dev libxinerama-dev
  # the window tests' display, pointer and peers
  dbus-daemon xvfb xdotool python3-gi gir1.2-gtk-3.0
  # the stand-alone program's tests: a JACK server of their own
  jackd2
  # the LV2 face's tests: our own host on lilv, the UI through suil, lv2info,
  # jalv and Ardour (its Lua session tool)
  liblilv-dev libsuil-dev lilv-utils jalv ardour
  # third-party CLAP host
  qtractor
  # the package checks
  lintian desktop-file-utils appstream man-db bash-completion
  # aarch64 cross build, its tests run under emulation
  g++-aarch64-linux-gnu qemu-user-static
  libsndfile1-dev:arm64 libsoxr-dev:arm64 libgtest-dev:arm64 libgmock-dev:arm64
  libbenchmark-dev:arm64 libcairo2-dev:arm64 libpango1.0-dev:arm64 libx11-dev:arm64
  libxcursor-dev:arm64 libx11-xcb-dev:arm64 libxcb1-dev:arm64 libdbus-1-dev:arm64
  # 64-bit Windows cross build (its libsndfile and libsoxr built from Debian's
  # source packages), its tests run under Wine; the installer
  g++-mingw-w64-x86-64-posix wine64 googletest nsis make
)

case "${1:-}" in
  --tests) packages+=("${test_packages[@]}") ;;
  "") ;;
  *) echo "usage: $0 [--tests]" >&2; exit 2 ;;
esac

# The Windows build compiles libsndfile and libsoxr from Debian's source
# packages: apt-get source needs deb-src entries, derived from the machine's own
# entries for its release (nothing else is added).
src_list=/etc/apt/sources.list.d/tesk-deb-src.sources
needs_src=0
if [ "${1:-}" = --tests ] &&
   ! grep -rqsE '^(deb-src|Types:.*deb-src)' /etc/apt/sources.list /etc/apt/sources.list.d/; then
  needs_src=1
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && [ "$needs_src" = 0 ] && exit 0

sudo=""
if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
if [ "$needs_src" = 1 ]; then
  # shellcheck disable=SC1091
  codename="$(. /etc/os-release && echo "$VERSION_CODENAME")"
  {
    # One-line entries of this release.
    sed -nE "s/^deb( \[[^]]*\])? (\S+) (${codename}\S*) (.*)$/deb-src\1 \2 \3 \4/p" \
      /etc/apt/sources.list /etc/apt/sources.list.d/*.list 2>/dev/null || true
    # deb822 stanzas of this release, their type changed.
    for f in /etc/apt/sources.list.d/*.sources; do
      [ -f "$f" ] && [ "$f" != "$src_list" ] || continue
      awk -v rel="$codename" '
        function flush() { if (keep && deb) print stanza "\n"; stanza = ""; keep = 0; deb = 0 }
        /^[[:space:]]*$/ { flush(); next }
        /^#/ { next }
        /^Types:/ { if ($0 ~ /[[:space:]]deb([[:space:]]|$)/) deb = 1; $0 = "Types: deb-src" }
        /^Suites:/ { for (i = 2; i <= NF; i++) if (index($i, rel) == 1) keep = 1 }
        { stanza = stanza (stanza == "" ? "" : "\n") $0 }
        END { flush() }' "$f"
    done
  } | $sudo tee "$src_list" >/dev/null
  echo "Source entries for apt-get source: $src_list"
fi
# The :arm64 packages come from the multiarch archive of the same sources.
if [[ " ${missing[*]}" == *":arm64"* ]]; then
  dpkg --print-foreign-architectures | grep -qx arm64 || $sudo dpkg --add-architecture arm64
fi
$sudo apt-get update -qq
[ ${#missing[@]} -eq 0 ] && exit 0
echo "Installing: ${missing[*]}"
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
