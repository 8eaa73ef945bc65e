#!/usr/bin/env bash
# Sets up, builds and runs every test: the release suite, the concurrency tests
# under ThreadSanitizer, the whole suite under AddressSanitizer and
# UndefinedBehaviorSanitizer, and the fuzz targets.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
cd "$here"
scripts/setup.sh --tests

cmake --preset release
cmake --build --preset release
ctest --preset release
# The LV2 bundle as a package installs it, read back by lv2info.
prefix="$(mktemp -d)"
cmake --install build/release --component lv2 --prefix "$prefix"
LV2_PATH="$prefix/lib/lv2:/usr/lib/lv2" lv2info urn:mirl:tesk:1.0 | grep "Instrument Plugin" >/dev/null
rm -rf "$prefix"

cmake --preset tsan
cmake --build --preset tsan
ctest --preset tsan

cmake --preset asan
cmake --build --preset asan
ctest --preset asan

cmake --preset fuzz
cmake --build --preset fuzz
ctest --preset fuzz

# Without vector instructions the same suite, pinned hashes included, must pass.
cmake --preset novector
cmake --build --preset novector
ctest --preset novector

# The 64-bit ARM build: engine, audio-file, tool and plug-in tests under
# emulation; then both processors' modules installed into one bundle.
cmake --preset aarch64
cmake --build --preset aarch64
ctest --preset aarch64
prefix="$(mktemp -d)"
cmake --install build/release --component vst3 --prefix "$prefix"
cmake --install build/aarch64 --component vst3 --prefix "$prefix"
for machine in "x86_64:X86-64" "aarch64:AArch64"; do
  readelf -h "$prefix/MIRL TESK 1.0.vst3/Contents/${machine%%:*}-linux/MIRL TESK 1.0.so" |
    grep "Machine:.*${machine#*:}" >/dev/null
done
rm -rf "$prefix"
