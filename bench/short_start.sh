#!/usr/bin/env bash
# The system calls of a short run: Kestrane on a 1 KB routing file with the
# example nodelist, counted by strace, from the program's start to its exit
# (the dynamic loader's calls included). One line per kind of run, beside
# the goal of at most 100; with --baseline, another build's count beside it.
#
#   bench/short_start.sh [--build DIR] [--baseline DIR] [--detail]
#
#   --build DIR      build directory whose kestrane and tools/make_nodex are
#                    used (default: build/bench, the bench preset's)
#   --baseline DIR   also count DIR/kestrane (another version's build)
#   --detail         after each line, the calls by name, most frequent first
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
build="$here/../build/bench"
baseline=""
detail=0
while [[ $# -gt 0 ]]; do
  case "$1" in
    --build) build=$2; shift 2 ;;
    --baseline) baseline=$2; shift 2 ;;
    --detail) detail=1; shift ;;
    -h|--help) sed -n '2,14p' "${BASH_SOURCE[0]}" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "short_start.sh: unknown argument $1 (try --help)" >&2; exit 2 ;;
  esac
done

echo "short start: system calls of a run on a 1 KB routing file"
if ! command -v strace >/dev/null; then
  echo "  SKIPPED: strace is not installed"
  exit 0
fi
build=$(cd "$build" 2>/dev/null && pwd) || { echo "short_start.sh: no build directory" >&2; exit 2; }
kestrane="$build/kestrane"
make_nodex="$build/tools/make_nodex"
for binary in "$kestrane" "$make_nodex"; do
  if [[ ! -x $binary ]]; then
    echo "short_start.sh: $binary is missing; build first" >&2
    exit 2
  fi
done
previous=""
if [[ -n $baseline ]]; then
  previous="$(cd "$baseline" && pwd)/kestrane"
  [[ -x $previous ]] || { echo "short_start.sh: $previous is missing" >&2; exit 2; }
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
examples="$here/../examples"
cp "$examples/NODELIST.txt" "$examples/POINTS.txt" "$work/"
(cd "$work" && "$make_nodex" NODELIST.txt POINTS.txt NODEX >/dev/null)
# A nodelist compiled a moment ago is waited for until it has stood still
# for 2 seconds; the count is of a run that need not wait.
touch -d '-1 hour' "$work/NODEX.DAT" "$work/NODEX.NDX"
# The example's routing file, padded with comment lines to 1 KB.
cp "$examples/route.cfg" "$work/route.in"
while (( $(wc -c <"$work/route.in") < 1000 )); do
  printf '; padding to a kilobyte of routing file\r\n' >>"$work/route.in"
done

# The number of system calls of one run: `count BINARY ARG...`.
count() {
  strace -f -c -o "$work/counts" "$@" >/dev/null 2>&1 || true
  awk '$NF == "total" { print ($4 ~ /^[0-9]+$/ ? $4 : $3) }' "$work/counts"
}
details() {
  awk 'NR > 2 && $1 !~ /^-/ && $NF != "total" { n = ($4 ~ /^[0-9]+$/ ? $4 : $3); print n, $NF }' \
    "$work/counts" | sort -rn | awk '{ printf "%s %s, ", $1, $2 } END { print "" }' |
    sed 's/, $//; s/^/      /'
}

# One kind of run for one binary: `measure BINARY KIND`.
measure() {
  local binary=$1 kind=$2
  cp "$work/route.in" "$work/route.cfg"
  case "$kind" in
    rewrite) count "$binary" "$work/route.cfg" "$work/NODEX" ;;
    up-to-date)
      "$binary" "$work/route.cfg" "$work/NODEX" >/dev/null 2>&1 || true
      count "$binary" "$work/route.cfg" "$work/NODEX" ;;
    dry-run) count "$binary" --dry-run "$work/route.cfg" "$work/NODEX" ;;
  esac
}

printf '  %-40s %8s %10s\n' "run" "calls" "goal ≤100"
for kind in rewrite up-to-date dry-run; do
  calls=$(measure "$kestrane" "$kind")
  verdict=PASS
  (( calls <= 100 )) || verdict=FAIL
  printf '  %-40s %8s %10s\n' "kestrane, $kind" "$calls" "$verdict"
  if (( detail )); then details; fi
  if [[ -n $previous ]]; then
    printf '  %-40s %8s\n' "previous version, $kind" "$(measure "$previous" "$kind")"
    if (( detail )); then details; fi
  fi
done
