#!/usr/bin/env bash
# Installs what is missing, builds the presets and runs every test: natively,
# under AddressSanitizer/UBSan (and ThreadSanitizer for the test of tasks on
# several threads), and the Windows build under wine.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(cmake ninja-build g++ googletest libgtest-dev libbenchmark-dev
          g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 wine wine64
          librandom123-dev libpcg-cpp-dev clang libclang-rt-14-dev)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  # sudo when not root and there is one; otherwise apt-get says itself
  # whether it may install.
  sudo=""
  if [ "$(id -u)" -ne 0 ] && command -v sudo >/dev/null 2>&1; then sudo="sudo"; fi
  $sudo apt-get update -qq
  $sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}"
fi

# Each step says when it starts, in seconds since the start of the run.
step() { echo "== ${SECONDS}s: $*"; }

jobs=$(nproc)
for preset in linux linux-asan windows; do
  step "build $preset"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
done

step "test linux"
ctest --preset linux -j "$jobs"
step "test linux-asan"
ctest --preset linux-asan -j "$jobs"
# Tasks on several threads, under ThreadSanitizer (only that test is built).
step "build and test linux-tsan"
cmake --preset linux-tsan >/dev/null
cmake --build --preset linux-tsan -j "$jobs"
ctest --preset linux-tsan
# Parsers of outside input under libFuzzer, briefly (clang; under a minute).
# One command a line: under set -e a failure inside an && list goes unnoticed.
step "build and run the fuzz targets"
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$jobs"
ctest --preset fuzz -j "$jobs"

# Wine: a prefix of our own, made once (about 10 s), and a persistent
# wineserver so that each test start is cheap.
export WINEDEBUG=-all
export WINEPREFIX="$PWD/build/windows/wineprefix"
export WINEDLLOVERRIDES="mscoree,mshtml="
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  wineboot -i >/dev/null 2>&1 || true
  wineserver -w
fi
wineserver -p
trap 'wineserver -k >/dev/null 2>&1 || true' EXIT
# Start wine's services now: started by a test, they would inherit (and hold
# open) the pipe through which ctest reads that test's output.
wine cmd.exe /c exit </dev/null >/dev/null 2>&1 || true
step "test windows (wine)"
ctest --preset windows -j "$jobs"
step "done"
echo "all tests passed: linux, linux-asan, windows (wine)"
