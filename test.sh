#!/usr/bin/env bash
# Sets up, builds and runs every test: the release suite, the concurrency tests
# under ThreadSanitizer and the fuzz targets under AddressSanitizer.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
cd "$here"
scripts/setup.sh

cmake --preset release
cmake --build --preset release
ctest --preset release

cmake --preset tsan
cmake --build --preset tsan
ctest --preset tsan

cmake --preset fuzz
cmake --build --preset fuzz
ctest --preset fuzz
