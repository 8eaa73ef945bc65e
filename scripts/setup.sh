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
  # aarch64 cross build, its tests run under emulation
  g++-aarch64-linux-gnu qemu-user-static
  libsndfile1-dev:arm64 libsoxr-dev:arm64 libgtest-dev:arm64 libgmock-dev:arm64
  libbenchmark-dev:arm64 libcairo2-dev:arm64 libpango1.0-dev:arm64 libx11-dev:arm64
  libxcursor-dev:arm64 libx11-xcb-dev:arm64 libxcb1-dev:arm64 libdbus-1-dev:arm64
)

case "${1:-}" in
  --tests) packages+=("${test_packages[@]}") ;;
  "") ;;
  *) echo "usage: $0 [--tests]" >&2; exit 2 ;;
esac

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
echo "Installing: ${missing[*]}"
# The :arm64 packages come from the multiarch archive of the same sources.
if [[ " ${missing[*]}" == *":arm64"* ]]; then
  dpkg --print-foreign-architectures | grep -qx arm64 || $sudo dpkg --add-architecture arm64
fi
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
