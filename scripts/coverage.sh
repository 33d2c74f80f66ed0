#!/usr/bin/env bash
# Branch coverage of the module's code (frame/, dataset/, extfile/, random/)
# by the Linux tests: builds the preset coverage (g++ --coverage, -O0), runs
# every test with ctest and prints the figure on one line, with an HTML
# report in build/coverage/html/.  Not part of scripts/test-all.sh.
#
# The tests reach the module twice: linked in (vak_core) and loaded as
# libvakfnlib.so.  Both are built from the same object files, so both write
# their counters into the same .gcda files, which libgcov merges at exit:
# every branch is counted once, from either copy.  The counters are updated
# atomically: some tests run tasks on several threads, and racing updates
# leave counts that gcov cannot make sense of.
set -euo pipefail
case "${1:-}" in
  "") ;;
  -h|--help) echo "usage: scripts/coverage.sh"
             echo "Builds the preset coverage, runs the Linux tests and prints the module's branch coverage."
             exit 0 ;;
  *) echo "scripts/coverage.sh: unexpected argument '$1' (it takes none; see --help)" >&2; exit 2 ;;
esac
cd "$(dirname "$0")/.."
root=$PWD
build=build/coverage

packages=(cmake ninja-build g++ googletest libgtest-dev librandom123-dev libpcg-cpp-dev gcovr)
. scripts/packages.sh
install_missing "${packages[@]}"

step() { echo "== ${SECONDS}s: $*"; }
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

step "configure and build the preset coverage (log in build/build-coverage.log)"
logged configure-coverage cmake --preset coverage
logged build-coverage cmake --build --preset coverage -j "$(nproc)"

# Counters of an earlier run would add to this one's.
find "$build" -name '*.gcda' -delete

step "run the tests (log in build/test-coverage.log)"
# A failing test still leaves its counters: the report is made, and the
# command fails at the end.
tests_ok=1
if ! ctest --preset coverage -j "$(nproc)" >build/test-coverage.log 2>&1; then
  tests_ok=0
  echo "-- some tests failed (log in build/test-coverage.log):"
  sed -n '/The following tests FAILED/,$p' build/test-coverage.log
fi
grep -E "tests passed|tests failed" build/test-coverage.log || true

step "report"
# Only the module's sources count; the branches the compiler adds for
# exception unwinding and those it proves unreachable are left out.
# (a relative filter is matched from the root: host/dataset/ is not taken)
filter="(frame|dataset|extfile|random)/"
mkdir -p "$build/html"
select=(--root "$root" --filter "$filter"
        --exclude-unreachable-branches --exclude-throw-branches)
# gcov runs once, into a JSON trace; the reports are made from that.  Only
# the module's own objects are read: the tests instantiate some of its header
# templates themselves, and those copies are not the module's code.
gcovr "${select[@]}" --object-directory "$build" --json "$build/coverage.json" \
  "$build"/{frame,dataset,extfile,random} "$build/CMakeFiles/vakfnlib.dir"
summary=$(gcovr "${select[@]}" --add-tracefile "$build/coverage.json" \
            --txt "$build/coverage.txt" --branches \
            --html-details "$build/html/index.html" \
            --html-title "vakfnlib module: branch coverage" --print-summary)
echo "per file: $build/coverage.txt; HTML: $build/html/index.html"
# The summary's line "branches: 87.3% (1234 out of 1413)".
echo "module branch coverage: $(sed -n 's/^branches: //p' <<<"$summary")"
if [ $tests_ok -eq 0 ]; then exit 1; fi
