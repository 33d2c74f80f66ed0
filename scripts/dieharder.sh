#!/usr/bin/env bash
# Runs a handful of fast dieharder tests on every generator method and prints
# a Markdown table of p-values and assessments.
#
#   scripts/dieharder.sh [-b RNGDUMP] [-t "TESTS"] [-p PSAMPLES] [-s SEED] [METHOD...]
#
# Each method's outputs come from `rngdump METHOD SEED --32` (seed 12345, no
# stream number) through a pipe into `dieharder -g 200` (raw 32-bit words on
# stdin), one dieharder run per test.  Default tests: 0 birthdays, 3 6x8
# binary rank, 8 count-the-1s stream, 15 runs, 100 STS monobit, 101 STS runs
# (dieharder -l lists them all); default: dieharder's own psamples.
# RDRAND is left out: without a host rngdump refuses it.
#
# Expected failures: SUBKEY32 and SUBKEY64 with stream number 0 keep key 0
# and repeat their seed for ever; RANUNI's values are 31 bits wide, so every
# 32-bit word has its top bit clear.
#
# Progress goes to stderr, the table to stdout.  Not part of the test command.
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
rngdump="$here/build/linux/bin/rngdump"
tests="0 3 8 15 100 101"
psamples=""
seed=12345
limit=300  # seconds per dieharder run

usage() { sed -n '2,8p' "$0" | sed 's/^# \{0,1\}//' >&2; exit 2; }
while getopts "b:t:p:s:h" opt; do
  case $opt in
    b) rngdump=$OPTARG ;;
    t) tests=$OPTARG ;;
    p) psamples=$OPTARG ;;
    s) seed=$OPTARG ;;
    *) usage ;;
  esac
done
shift $((OPTIND - 1))

methods=("$@")
if [ ${#methods[@]} -eq 0 ]; then
  methods=(FRY2X32 FRY2X64 FRY4X64 MH3 MT1998 MT32 MT64 MTHYBRID PCG32I PCG64I RANUNI
           SUBKEY32 SUBKEY64 XOR64 XOR128 XOR1024 XOR4096 XORGENS)
fi

command -v dieharder >/dev/null || { echo "dieharder is not installed" >&2; exit 1; }
[ -x "$rngdump" ] || { echo "no rngdump at $rngdump (build the linux preset)" >&2; exit 1; }

expected() {
  case $1 in
    SUBKEY32|SUBKEY64) echo "expected failure: stream 0 keeps key 0, the seed repeats" ;;
    RANUNI) echo "expected failure: 31-bit values, top bit of every word 0" ;;
    *) echo "" ;;
  esac
}

# One dieharder run; prints "p1,p2,... ASSESSMENT" with the worst assessment
# of the run's lines (FAILED over WEAK over PASSED).
run_test() {
  local method=$1 test=$2 out
  local args=(-g 200 -d "$test")
  [ -n "$psamples" ] && args+=(-p "$psamples")
  out=$( { "$rngdump" "$method" "$seed" --32 | timeout "$limit" dieharder "${args[@]}"; } 2>/dev/null || true)
  awk -F'|' '
    NF >= 6 && $5 ~ /^ *[0-9.]+ *$/ {
      gsub(/ /, "", $5); gsub(/ /, "", $6)
      p = p (p == "" ? "" : ", ") sprintf("%.4f", $5)
      if ($6 == "FAILED") worst = "FAILED"
      else if ($6 == "WEAK" && worst != "FAILED") worst = "WEAK"
      else if (worst == "") worst = "PASSED"
    }
    END { if (worst == "") print "- (no result)"; else print p " " worst }' <<<"$out"
}

names=()
header="| Method |"
rule="|---|"
for t in $tests; do
  name=$(dieharder -d "$t" -l 2>/dev/null | awk -v t="$t" '$1 == "-d" && $2 == t { $1 = ""; $2 = ""; sub(/^ +/, ""); sub(/ +(Good|Suspect|Do Not Use)$/, ""); print }')
  names+=("$name")
  header+=" ${name:-test} (-d $t) |"
  rule+="---|"
done
header+=" Verdict | Note |"
rule+="---|---|"

rows=()
start=$SECONDS
for m in "${methods[@]}"; do
  row="| $m |"
  fails=0; weak=0
  for t in $tests; do
    echo "$(date +%T) $m -d $t" >&2
    cell=$(run_test "$m" "$t")
    case $cell in
      *FAILED) fails=$((fails + 1)) ;;
      *WEAK) weak=$((weak + 1)) ;;
    esac
    row+=" $cell |"
  done
  note=$(expected "$m")
  if [ $fails -gt 0 ]; then verdict="$fails failed"; elif [ $weak -gt 0 ]; then verdict="passed, $weak weak"; else verdict="passed"; fi
  rows+=("$row $verdict | $note |")
done

echo "rngdump METHOD $seed --32 | dieharder -g 200 -d TEST${psamples:+ -p $psamples}; p-values and dieharder's assessment (worst line of a test)."
echo
echo "$header"
echo "$rule"
printf '%s\n' "${rows[@]}"
echo
echo "Total time: $((SECONDS - start)) s."
