#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need (only those missing).
set -euo pipefail

packages=(
  g++ cmake ninja-build pkg-config binutils
  libsndfile1-dev libsoxr-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  clang libclang-rt-14-dev
  # third-party host test
  juce-modules-source libfreetype-dev libfontconfig1-dev libasound2-dev
  libcurl4-openssl-dev libx11-dev libxext-dev libxrandr-dev libxinerama-dev libxcursor-dev
  # the Cairo canvas and its private font
  libcairo2-dev libpango1.0-dev fonts-inter
  # dialogs over D-Bus and drag and drop; their tests' display, pointer and peers
  libdbus-1-dev libx11-xcb-dev libxcb1-dev dbus-daemon
  xvfb xdotool python3-gi gir1.2-gtk-3.0
  # portable vector code
  libsimde-dev
  # aarch64 cross build, its tests run under emulation
  g++-aarch64-linux-gnu qemu-user-static
  libsndfile1-dev:arm64 libsoxr-dev:arm64 libgtest-dev:arm64 libgmock-dev:arm64
  libbenchmark-dev:arm64 libcairo2-dev:arm64 libpango1.0-dev:arm64 libx11-dev:arm64
  libxcursor-dev:arm64 libx11-xcb-dev:arm64 libxcb1-dev:arm64 libdbus-1-dev:arm64
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
echo "Installing: ${missing[*]}"
# The :arm64 packages come from the multiarch archive of the same sources.
dpkg --print-foreign-architectures | grep -qx arm64 || $sudo dpkg --add-architecture arm64
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
