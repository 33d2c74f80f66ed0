#!/usr/bin/env bash
# Installs what is missing, builds the presets and runs every test: natively,
# under AddressSanitizer/UBSan (and ThreadSanitizer for the test of tasks on
# several threads), and the Windows build under wine.
set -euo pipefail
case "${1:-}" in
  "") ;;
  -h|--help) echo "usage: scripts/test-all.sh"
             echo "Installs what is missing, builds every preset and runs every test (see README.md)."
             exit 0 ;;
  *) echo "scripts/test-all.sh: unexpected argument '$1' (it takes none; see --help)" >&2; exit 2 ;;
esac
cd "$(dirname "$0")/.."

packages=(cmake ninja-build g++ googletest libgtest-dev libbenchmark-dev
          g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 wine wine64
          librandom123-dev libpcg-cpp-dev clang libclang-rt-14-dev)
. scripts/packages.sh
install_missing "${packages[@]}"

# Each step says when it starts, in seconds since the start of the run.
step() { echo "== ${SECONDS}s: $*"; }
jobs=$(nproc)
mkdir -p build

# Runs "$@" with its output in build/<name>.log; on failure the log is shown.
logged() {
  local name=$1; shift
  if ! "$@" >"build/$name.log" 2>&1; then
    echo "-- $name failed; its log (build/$name.log):"
    cat "build/$name.log"
    return 1
  fi
}
# Waits for the background jobs given by name=pid; fails if any failed,
# after all have ended.
wait_all() {
  local failed=0 item
  for item in "$@"; do
    wait "${item#*=}" || { echo "-- ${item%%=*}: failed"; failed=1; }
  done
  return $failed
}

step "configure linux, linux-asan, windows, linux-tsan, fuzz"
pids=()
for preset in linux linux-asan windows linux-tsan fuzz; do
  logged "configure-$preset" cmake --preset "$preset" &
  pids+=("$preset=$!")
done
wait_all "${pids[@]}"

# Wine: a prefix of our own, made once (about 10 s, while the builds run),
# and a persistent wineserver so that each test start is cheap.
export WINEDEBUG=-all
export WINEPREFIX="$PWD/build/windows/wineprefix"
export WINEDLLOVERRIDES="mscoree,mshtml="
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  (wineboot -i >/dev/null 2>&1 || true; wineserver -w) &
  wineboot_pid=$!
else
  wineboot_pid=
fi

# The five builds run at once: each alone leaves cores idle while it links
# or waits for its last long compile.  The ThreadSanitizer preset builds only
# the test of tasks on several threads; the fuzz preset (clang) only the
# libFuzzer targets.
step "build linux, linux-asan, windows, linux-tsan, fuzz (at once; logs in build/build-<preset>.log)"
pids=()
for preset in linux linux-asan windows linux-tsan fuzz; do
  logged "build-$preset" cmake --build --preset "$preset" -j "$jobs" &
  pids+=("$preset=$!")
done
wait_all "${pids[@]}"
if [ -n "$wineboot_pid" ]; then wait "$wineboot_pid"; fi

wineserver -p
trap 'wineserver -k >/dev/null 2>&1 || true' EXIT
# Start wine's services now: started by a test, they would inherit (and hold
# open) the pipe through which ctest reads that test's output.
wine cmd.exe /c exit </dev/null >/dev/null 2>&1 || true

# All five sets of tests at once: each has a few long tests, and wine's
# spend much of their time waiting, so one set alone leaves a core idle.
# A set that fails shows its log.
step "test linux, linux-asan, linux-tsan, fuzz and windows (wine) at once"
sets=(linux linux-asan linux-tsan fuzz windows)
pids=()
for preset in "${sets[@]}"; do
  logged "test-$preset" ctest --preset "$preset" -j "$jobs" &
  pids+=("$preset=$!")
done
status=0
wait_all "${pids[@]}" || status=1
for preset in "${sets[@]}"; do
  echo "-- test-$preset:"; grep -E "tests passed|tests failed|Total Test time" "build/test-$preset.log" || true
done
if [ $status -ne 0 ]; then exit 1; fi
step "done"
echo "all tests passed: linux, linux-asan, linux-tsan, fuzz, windows (wine)"
