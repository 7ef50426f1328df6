#!/usr/bin/env bash
# The copy's two limits, each as a ratio side by side in alternating rounds:
#   - an up-to-date routing file (its own rewrite) against reading it once
#     (cat f > /dev/null), and the same file with LF line ends, which is
#     rewritten whole, against a plain copy (cat, sync, rename);
#   - a first difference at the very end of a large file against one at its
#     start.
#
#   bench/read_once.sh [--build DIR] [--baseline DIR] [--work DIR] [--rounds N]
#                      [--bytes N] [--late-bytes N]
#
#   --build DIR       a bench build (default: build/bench)
#   --baseline DIR    also time DIR/kestrane in the same rounds
#   --work DIR        where the inputs go (default: a new temporary directory,
#                     removed at the end); needs 2 x bytes + 4 x late-bytes
#   --rounds N        rounds (default 5)
#   --bytes N         the up-to-date and LF files (default 200000000)
#   --late-bytes N    the early and late difference (default 0: left out;
#                     1000000000 for the 1 GB figure)
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
build="$here/../build/bench"
baseline=""
work=""
rounds=5
bytes=200000000
late_bytes=0
while [[ $# -gt 0 ]]; do
  case "$1" in
    --build) build=$2; shift 2 ;;
    --baseline) baseline=$2; shift 2 ;;
    --work) work=$2; shift 2 ;;
    --rounds) rounds=$2; shift 2 ;;
    --bytes) bytes=$2; shift 2 ;;
    --late-bytes) late_bytes=$2; shift 2 ;;
    -h|--help) sed -n '2,19p' "${BASH_SOURCE[0]}" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "read_once.sh: unknown argument $1 (try --help)" >&2; exit 2 ;;
  esac
done
generator="$build/bench/gen_bench_input"
binaries=("$build/kestrane")
[[ -n $baseline ]] && binaries+=("$baseline/kestrane")
for binary in "$generator" "${binaries[@]}"; do
  [[ -x $binary ]] || { echo "read_once.sh: $binary is missing" >&2; exit 2; }
done
if [[ -z $work ]]; then
  work=$(mktemp -d "${TMPDIR:-/tmp}/kestrane-read-once-XXXXXX")
  trap 'rm -rf "$work"' EXIT
fi
mkdir -p "$work"
cd "$work"

# Seconds of wall time of one command, its output thrown away.
seconds() {
  local start end
  start=$(date +%s.%N)
  "$@" >/dev/null 2>&1
  end=$(date +%s.%N)
  awk -v a="$start" -v b="$end" 'BEGIN { printf "%.3f", b - a }'
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
plain_copy() { cat "$1" >COPY.OUT && sync COPY.OUT && mv COPY.OUT COPY.CFG; }

"$generator" nodelist NODE 1000 >/dev/null
"$generator" plain SAME.CFG "$bytes" >/dev/null
sed 's/\r$//' SAME.CFG >LF.CFG
if [[ $late_bytes -gt 0 ]]; then
  "$generator" plain BIG.CFG "$late_bytes" >/dev/null
  { printf '; changed\n'; cat BIG.CFG; } >EARLY.CFG
  { head -c -2 BIG.CFG; printf '\n'; } >LATE.CFG
fi

cat SAME.CFG >/dev/null
for ((r = 1; r <= rounds; r++)); do
  read_once=$(seconds cat SAME.CFG)
  line="round $r: cat $read_once s"
  for binary in "${binaries[@]}"; do
    same=$(seconds "$binary" SAME.CFG NODE)
    cp LF.CFG RUN.CFG && sync
    lf=$(seconds "$binary" RUN.CFG NODE)
    cp LF.CFG RUN.CFG && sync
    copy=$(seconds plain_copy RUN.CFG)
    line+=" | $binary: up to date $same s ($(ratio "$same" "$read_once")x cat)"
    line+=", LF $lf s ($(ratio "$lf" "$copy")x the plain copy's $copy s)"
    if [[ $late_bytes -gt 0 ]]; then
      cp EARLY.CFG RUN.CFG && sync
      early=$(seconds "$binary" RUN.CFG NODE)
      cp LATE.CFG RUN.CFG && sync
      late=$(seconds "$binary" RUN.CFG NODE)
      big_same=$(seconds "$binary" BIG.CFG NODE)
      line+=", early $early s, late $late s ($(ratio "$late" "$early")x), up to date $big_same s"
    fi
  done
  echo "$line"
done
rm -f RUN.CFG RUN.TMP COPY.CFG COPY.OUT
