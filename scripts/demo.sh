#!/usr/bin/env bash
# Builds vakrun and the module (preset demo) and runs a program through the
# stand-in host, with the sample library assigned as SAMPLE.
#
#   scripts/demo.sh [PROGRAM] [vakrun options...]
#
# PROGRAM defaults to examples/tour.vak; a relative PROGRAM is taken from the
# directory the script is started in, and `-` reads standard input; a first
# argument starting with `-` is an option for the default program.  Missing
# build tools (cmake, ninja-build, g++) are installed with apt-get.  The build
# is quiet: its output goes to build/demo/build.log and is shown only when it
# fails (exit 1).  Otherwise the exit status is vakrun's.
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

# The program first, resolved against the caller's directory.
program="$repo/examples/tour.vak"
if [ $# -gt 0 ] && { [ "$1" = "-" ] || [ "${1#-}" = "$1" ]; }; then
  program=$1
  shift
  case $program in
    -|/*) ;;
    *) program="$PWD/$program" ;;
  esac
fi

# Build tools: only what this build needs (no test or benchmark packages).
missing=()
command -v cmake >/dev/null 2>&1 || missing+=(cmake)
command -v ninja >/dev/null 2>&1 || missing+=(ninja-build)
command -v g++ >/dev/null 2>&1 || missing+=(g++)
if [ ${#missing[@]} -gt 0 ]; then
  sudo=""
  if [ "$(id -u)" -ne 0 ]; then
    command -v sudo >/dev/null 2>&1 || {
      echo "demo: ${missing[*]} missing; install them (apt-get install ${missing[*]}) or run as root" >&2
      exit 1
    }
    sudo="sudo"
  fi
  echo "demo: installing ${missing[*]}" >&2
  # stdin stays the program's (`-`); sudo drops the environment, hence env.
  $sudo env DEBIAN_FRONTEND=noninteractive apt-get update -qq </dev/null >&2
  $sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends \
    "${missing[@]}" </dev/null >&2
fi

build="$repo/build/demo"
log="$build/build.log"
mkdir -p "$build"
: >"$log"
failed() {
  cat "$log" >&2
  echo "demo: $1 failed (log: $log)" >&2
  exit 1
}
# Configure once; later builds regenerate by themselves when a CMakeLists.txt
# changes.
if [ ! -f "$build/CMakeCache.txt" ] || [ ! -f "$build/build.ninja" ]; then
  (cd "$repo" && cmake --preset demo) >>"$log" 2>&1 || failed "configuring"
fi
cmake --build "$build" --target vakrun vakfnlib >>"$log" 2>&1 || failed "the build"

exec "$build/bin/vakrun" --lib "SAMPLE=$repo/examples/lib" "$program" "$@"
