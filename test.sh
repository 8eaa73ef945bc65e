#!/usr/bin/env bash
# Sets up, then builds and runs every test in stages, each a build of its own
# that makes only what its tests need:
#   release   the whole suite (the benchmarks and the third-party host are built too),
#             the LV2 and CLAP faces with their third-party hosts and the package checks
#   asan      the whole suite but the third-party host, under AddressSanitizer,
#             LeakSanitizer and UndefinedBehaviorSanitizer
#   tsan      the concurrency tests under ThreadSanitizer
#   aarch64   the 64-bit ARM build: engine, audio-file, tool and module tests (VST 3 and
#             CLAP) under emulation
#   novector  without vector instructions: the engine's, audio file's and tool's
#             tests, pinned hashes included
#   windows   after release: the 64-bit Windows build (mingw-w64), its tests under Wine on a
#             private Xvfb, the panel's pictures compared with the release build's
#   fuzz      the fuzz targets, each for a bounded time
#   bundle    after release and aarch64: both processors' modules in one bundle
#   lv2       after release: the LV2 bundle installed as a package does, read by lv2info
# Each stage logs to build/logs/<stage>.log and ends with a line giving its
# result and times; a failed stage shows the end of its log. A stage that
# cannot run says why and fails; every stage runs even when one has failed.
# Stages run side by side when there are cores for it: one stage at a time per
# four cores, the cores shared among them (TESK_STAGES_AT_ONCE and TESK_JOBS,
# the build and test jobs of each stage, override).
#   ./test.sh                 every stage
#   ./test.sh tsan fuzz       only these (a stage's prerequisites are not added)
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
cd "$here"

stages=(release asan tsan aarch64 windows novector fuzz bundle lv2)
# windows after release: its panel is compared with the release build's.
declare -A after=([bundle]="release aarch64" [lv2]="release" [windows]="release")

cores="$(nproc)"
at_once="${TESK_STAGES_AT_ONCE:-$(((cores + 3) / 4))}"
jobs="${TESK_JOBS:-$(((cores + at_once - 1) / at_once))}"
((jobs >= 2)) || jobs=2
logs="$here/build/logs"

# needs PROGRAM WHY: fails the stage unless PROGRAM is on the PATH.
needs() {
  command -v "$1" >/dev/null || { echo "cannot run: $1 is missing ($2)"; return 1; }
}

# build PRESET and check PRESET: configures and builds one preset, runs its
# tests; each times itself. suite PRESET: both.
build() {
  local start
  start=$(date +%s)
  cmake --preset "$1"
  cmake --build --preset "$1" -j "$jobs"
  echo "build $(($(date +%s) - start))" >>"$logs/$stage.times"
}
check() { # PRESET [CTEST OPTION...]
  local start status=0
  start=$(date +%s)
  ctest --preset "$1" -j "$jobs" "${@:2}" || status=$?
  echo "tests $(($(date +%s) - start))" >>"$logs/$stage.times"
  return "$status"
}
suite() {
  build "$1"
  check "$1"
}

stage_release() { suite release; }
stage_asan() { suite asan; }
stage_tsan() { suite tsan; }
stage_novector() { suite novector; }
stage_fuzz() { needs clang++ "scripts/setup.sh --tests installs clang" && suite fuzz; }
stage_aarch64() {
  needs aarch64-linux-gnu-g++ "scripts/setup.sh --tests installs g++-aarch64-linux-gnu"
  needs qemu-aarch64-static "scripts/setup.sh --tests installs qemu-user-static"
  suite aarch64
}
# The tests run under Wine in a prefix of the build's own. One server for
# the whole run, and Wine's services started by a first program outside any
# pipe: otherwise they would inherit ctest's output (a hang, or seconds a test).
stage_windows() {
  local wine=/usr/lib/wine/wine64 prefix="$here/build/windows/wine" status=0 known
  needs x86_64-w64-mingw32-g++-posix "scripts/setup.sh --tests installs g++-mingw-w64-x86-64-posix"
  [ -x "$wine" ] || { echo "cannot run: $wine is missing (scripts/setup.sh --tests installs wine64)"; return 1; }
  TESK_JOBS="$jobs" build windows
  mkdir -p "$prefix"
  # A private display for Wine's Direct2D, which needs one even offscreen.
  local shown xvfb
  shown="$(mktemp)"
  Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$shown" >/dev/null 2>&1 &
  xvfb=$!
  trap "kill $xvfb 2>/dev/null || true" EXIT
  for _ in $(seq 100); do grep -q '^[0-9]' "$shown" && break; sleep 0.1; done
  export DISPLAY=":$(head -n1 "$shown")"
  rm -f "$shown"
  # One left running by an interrupted run would keep that run's display.
  WINEPREFIX="$prefix" /usr/lib/wine/wineserver -k 2>/dev/null || true
  WINEPREFIX="$prefix" /usr/lib/wine/wineserver -p || true
  cmake/wine.sh "$prefix" cmd /c exit </dev/null >/dev/null 2>&1 || true
  # No window manager runs on that display: unmanaged, a top-level window that
  # hides (a dialog that closes) does not wait 2 s for one to withdraw it.
  cmake/wine.sh "$prefix" reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f \
    </dev/null >/dev/null 2>&1 || true
  known="$(grep -v '^#' tests/windows-known-different | paste -sd '|')"
  # Wine itself now and then fails a program's start or end (about one test
  # in thousands, never the same one): up to three failed tests get one more
  # run, and the log names them.
  if ! check windows -E "^($known)\$"; then
    # By name: the tests are listed anew when ctest starts, so numbers shift.
    local again
    again="$(sed 's/^[0-9]*://' build/windows/Testing/Temporary/LastTestsFailed.log 2>/dev/null)"
    echo "failed under Wine, run once more: $(echo "$again" | paste -sd ' ')"
    if [ -n "$again" ] && (($(echo "$again" | wc -l) <= 3)); then
      ctest --preset windows -R "^($(echo "$again" | sed 's/[][\\.*^$+?(){}|]/\\&/g' | paste -sd '|'))\$" ||
        status=$?
    else
      status=1
    fi
  fi
  if ctest --preset windows -R "^($known)\$" >/dev/null; then
    echo "known to differ on Windows, but now passing (tests/windows-known-different): ${known//|/ }"
  else
    echo "known to differ on Windows (tests/windows-known-different): ${known//|/ }"
  fi
  WINEPREFIX="$prefix" /usr/lib/wine/wineserver -k || true
  return "$status"
}
stage_bundle() {
  local prefix machine
  prefix="$(mktemp -d)"
  cmake --install build/release --component vst3 --prefix "$prefix"
  cmake --install build/aarch64 --component vst3 --prefix "$prefix"
  for machine in "x86_64:X86-64" "aarch64:AArch64"; do
    readelf -h "$prefix/lib/vst3/MIRL TESK 1.0.vst3/Contents/${machine%%:*}-linux/MIRL TESK 1.0.so" |
      grep "Machine:.*${machine#*:}" || { echo "no ${machine#*:} module in the bundle"; return 1; }
  done
  rm -rf "$prefix"
}

# The LV2 bundle as a package installs it, read back by lv2info.
stage_lv2() {
  local prefix
  needs lv2info "scripts/setup.sh --tests installs lilv-utils"
  prefix="$(mktemp -d)"
  cmake --install build/release --component lv2 --prefix "$prefix"
  LV2_PATH="$prefix/lib/lv2:/usr/lib/lv2" lv2info urn:mirl:tesk:1.0 | grep "Instrument Plugin" ||
    { echo "lv2info does not read the installed bundle"; return 1; }
  rm -rf "$prefix"
}

minutes() { printf '%dm%02ds' $(($1 / 60)) $(($1 % 60)); }

# Runs stage $1 into its log; its summary line goes to $logs/$1.result.
run_stage() {
  stage="$1"
  local start status times="" what seconds
  start=$(date +%s)
  rm -f "$logs/$stage.times"
  # In the background, not in a condition, so that errexit holds inside.
  ("stage_$stage") >"$logs/$stage.log" 2>&1 &
  if wait $!; then status=passed; else status=FAILED; fi
  if [ -f "$logs/$stage.times" ]; then
    while read -r what seconds; do times+="${times:+, }$what $(minutes "$seconds")"; done <"$logs/$stage.times"
  fi
  printf '%-9s %-7s %s%s\n' "$stage" "$status" "$(minutes $(($(date +%s) - start)))" \
    "${times:+  ($times)}" >"$logs/$stage.result"
  [ "$status" = passed ]
}

if (($#)); then wanted=("$@"); else wanted=("${stages[@]}"); fi
for s in "${wanted[@]}"; do
  declare -F "stage_$s" >/dev/null || { echo "no stage named $s (stages: ${stages[*]})" >&2; exit 2; }
done

scripts/setup.sh --tests
mkdir -p "$logs"
echo "Stages: ${wanted[*]}; $at_once at a time, $jobs jobs each (${cores} cores); logs in build/logs/"
begin=$(date +%s)
declare -A state=() pids=()
failed=()

finish() { # $1: a stage that has ended, successfully or not ($2)
  state[$1]=$2
  cat "$logs/$1.result"
  if [ "$2" != passed ]; then
    failed+=("$1")
    # What the failed tests printed, which the end of the log may not hold.
    grep -n -A25 -E '\*\*\*(Failed|Exception|Timeout)' "$logs/$1.log" | head -n 80 || true
    echo "---- the end of build/logs/$1.log ----"
    tail -n 60 "$logs/$1.log"
    echo "----"
  fi
}

while :; do
  for s in "${wanted[@]}"; do
    [ -z "${state[$s]:-}" ] && ((${#pids[@]} < at_once)) || continue
    ready=1 blocked=""
    for d in ${after[$s]:-}; do
      case " ${wanted[*]} " in *" $d "*) ;; *) continue ;; esac
      case "${state[$d]:-}" in
        passed) ;;
        FAILED) blocked+=" $d" ;;
        *) ready=0 ;;
      esac
    done
    ((ready)) || continue
    if [ -n "$blocked" ]; then
      printf '%-9s %-7s not run: it needs%s\n' "$s" FAILED "$blocked" >"$logs/$s.result"
      : >"$logs/$s.log"
      finish "$s" FAILED
      continue
    fi
    state[$s]=running
    echo "$s: started"
    run_stage "$s" &
    pids[$!]=$s
  done
  ((${#pids[@]} > 0)) || break
  ended=""
  if wait -n -p ended; then status=passed; else status=FAILED; fi
  s="${pids[$ended]}"
  unset "pids[$ended]"
  finish "$s" "$status"
done

for s in "${wanted[@]}"; do
  [ -n "${state[$s]:-}" ] || { echo "$s: never started"; failed+=("$s"); }
done
echo "All stages: $(minutes $(($(date +%s) - begin)))"
if ((${#failed[@]})); then
  echo "Failed: ${failed[*]}"
  exit 1
fi
