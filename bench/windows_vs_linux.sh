#!/usr/bin/env bash
# The Windows build beside the Linux build on the same routing files: the
# Linux kestrane, kestrane.exe under Wine, and a program that does nothing
# under Wine (Wine's own start-up, which is taken out of kestrane.exe's
# time), in alternating rounds. Builds nothing itself.
#
#   bench/windows_vs_linux.sh [--linux DIR] [--windows DIR] [--baseline DIR]
#                             [--work DIR] [--rounds N] [--bytes N]
#                             [--large-bytes N] [--keep]
#
#   --linux DIR        a Linux build with the benchmark (kestrane and
#                      bench/gen_bench_input; default build/bench, the bench
#                      preset's)
#   --windows DIR      a Windows build with kestrane.exe and bench/do_nothing.exe
#                      (default build/windows-bench, the windows-bench preset's)
#   --baseline DIR     also the kestrane.exe in DIR, a Windows build of an
#                      earlier version, in the same rounds: a change's gain
#                      measured beside the version before it (default none)
#   --work DIR         where the inputs go (default: a new temporary directory,
#                      removed at the end)
#   --rounds N         timed rounds per file and program (default 7)
#   --bytes N          size of the routing file (default 20000000)
#   --large-bytes N    also the same at this size (say 200000000; default none)
#   --keep             leave the work directory in place
#
# The Wine prefix is DIR/wineprefix-bench of the Windows build, made on the
# first run (that takes a while); one wine server stays up for all rounds
# (wineserver -p), so that each start costs the same, and ends with the run.
#
# For each file: the up-to-date case (the file is its own rewrite: read and
# compared, nothing written) and the changed case (a bare line feed ends the
# first line, so everything is written and synced). The figure that counts is
# (kestrane.exe - do_nothing.exe) / kestrane, of the medians; the goal is at
# most 1.5 for both cases (the same from the fastest rounds is printed beside
# it). One line per case, "result size=... case=... x=...", is for scripts
# that collect the figures (bench/run.sh); with --baseline it ends with the
# baseline's "baseline=... x_baseline=...". Exit 0 when the goals are met,
# 1 when not, 2 when the run could not be made.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
linux_build="$here/../build/bench"
windows_build="$here/../build/windows-bench"
baseline_build=""
work=""
rounds=7
bytes=20000000
large_bytes=""
keep=0

while [[ $# -gt 0 ]]; do
  case "$1" in
    --linux) linux_build=$2; shift 2 ;;
    --windows) windows_build=$2; shift 2 ;;
    --work) work=$2; shift 2 ;;
    --rounds) rounds=$2; shift 2 ;;
    --bytes) bytes=$2; shift 2 ;;
    --large-bytes) large_bytes=$2; shift 2 ;;
    --keep) keep=1; shift ;;
    --baseline) baseline_build=$2; shift 2 ;;
    -h|--help) sed -n '2,38p' "${BASH_SOURCE[0]}" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "windows_vs_linux.sh: unknown argument $1 (try --help)" >&2; exit 2 ;;
  esac
done

kestrane="$linux_build/kestrane"
generator="$linux_build/bench/gen_bench_input"
kestrane_exe="$windows_build/kestrane.exe"
nothing_exe="$windows_build/bench/do_nothing.exe"
baseline_exe=""
[[ -n $baseline_build ]] && baseline_exe="$baseline_build/kestrane.exe"
for binary in "$kestrane" "$generator" "$kestrane_exe" "$nothing_exe" $baseline_exe; do
  if [[ ! -f $binary ]]; then
    echo "windows_vs_linux.sh: $binary is missing. Build first:" >&2
    echo "  cmake --preset bench && cmake --build --preset bench --target bench-all" >&2
    echo "  cmake --preset windows-bench && cmake --build --preset windows-bench --target bench-all" >&2
    exit 2
  fi
done
wine=$(command -v wine64 || command -v wine || true)
[[ -x /usr/lib/wine/wine64 ]] && wine=/usr/lib/wine/wine64
wineserver=$(command -v wineserver || true)
[[ -x /usr/lib/wine/wineserver ]] && wineserver=/usr/lib/wine/wineserver
if [[ -z $wine || -z $wineserver ]]; then
  echo "windows_vs_linux.sh: wine is not installed (Debian packages wine and wine64)" >&2
  exit 2
fi
windows_build=$(cd "$windows_build" && pwd)

if [[ -z $work ]]; then
  work=$(mktemp -d "${TMPDIR:-/tmp}/kestrane-winbench-XXXXXX")
else
  mkdir -p "$work"
  work=$(cd "$work" && pwd)
fi

export WINEPREFIX="$windows_build/wineprefix-bench"
export WINEDEBUG=-all WINEARCH=win64
export WINEDLLOVERRIDES='mscoree,mshtml=;winemenubuilder.exe=d'
unset DISPLAY WAYLAND_DISPLAY

finish() {
  "$wineserver" -k >/dev/null 2>&1 || true
  [[ $keep -eq 1 ]] || rm -rf "$work"
}
trap finish EXIT

if [[ ! -f $WINEPREFIX/.made ]]; then
  echo "Making the Wine prefix $WINEPREFIX..."
  mkdir -p "$WINEPREFIX"
  "$wine" wineboot -i </dev/null >/dev/null 2>&1
  "$wineserver" -w
  touch "$WINEPREFIX/.made"
fi
# One server for the whole run (one that is up already stays, and refuses
# to start a second); its first program starts the services.
"$wineserver" -p </dev/null >/dev/null 2>&1 || true
"$wine" "$nothing_exe" </dev/null >/dev/null 2>&1 || true

# A path of this machine as Wine's Z: drive names it.
windows_path() { printf 'Z:%s' "${1//\//\\}"; }

now() { echo "${EPOCHREALTIME/[.,]/}"; }  # microseconds

# median and minimum of microsecond numbers on stdin, as seconds
stats() { sort -n | awk '{ v[NR] = $1 } END {
  m = (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
  printf "%.4f %.4f\n", m / 1e6, v[1] / 1e6 }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
at_most() { awk -v a="$1" -v b="$2" 'BEGIN { exit !(a <= b) }'; }

# Each run starts from a fresh copy of the master with no dirty pages, as
# bench/run.sh does; the copy and the sync are not timed.
run_linux() {  # master base
  cp "$1" "$work/RUN.CFG"
  rm -f "$work/RUN.TMP"
  sync
  local start end
  start=$(now)
  "$kestrane" "$work/RUN.CFG" "$2" >/dev/null 2>&1 || true
  end=$(now)
  echo $((end - start))
}
run_windows() {  # master base [exe]
  local exe=${3:-$kestrane_exe}
  cp "$1" "$work/RUN.CFG"
  rm -f "$work/RUN.TMP"
  sync
  local start end
  start=$(now)
  "$wine" "$exe" "$(windows_path "$work/RUN.CFG")" "$(windows_path "$2")" \
    </dev/null >/dev/null 2>&1 || true
  end=$(now)
  echo $((end - start))
}
run_nothing() {
  sync
  local start end
  start=$(now)
  "$wine" "$nothing_exe" </dev/null >/dev/null 2>&1 || true
  end=$(now)
  echo $((end - start))
}

echo "Kestrane, Windows build under Wine beside the Linux build, $(date -u '+%Y-%m-%d %H:%M UTC')"
echo "  machine: $(uname -sm) $(uname -r), nproc $(nproc)," \
     "$(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -n 1)"
echo "  wine:    $("$wine" --version 2>/dev/null || echo unknown)"
echo

"$generator" nodelist "$work/NODEX" 30000 >/dev/null
# The generator runs on Linux, so both builds read the same bytes; check
# once that each accepts them before timing anything.
check_inputs() {  # master
  local rc
  cp "$1" "$work/RUN.CFG"
  rc=0; "$kestrane" "$work/RUN.CFG" "$work/NODEX" >/dev/null 2>"$work/linux.err" || rc=$?
  if [[ $rc -ne 0 ]]; then
    echo "windows_vs_linux.sh: the Linux build failed on $1 (exit $rc):" >&2
    cat "$work/linux.err" >&2
    exit 2
  fi
  cp "$1" "$work/RUN.CFG"
  rc=0
  "$wine" "$kestrane_exe" "$(windows_path "$work/RUN.CFG")" "$(windows_path "$work/NODEX")" \
    </dev/null >/dev/null 2>"$work/windows.err" || rc=$?
  if [[ $rc -ne 0 ]]; then
    echo "windows_vs_linux.sh: the Windows build failed on $1 (exit $rc):" >&2
    cat "$work/windows.err" >&2
    exit 2
  fi
}

met=1
# time_size BYTES: both cases of a routing file of BYTES bytes.
time_size() {
  local size=$1 mb
  "$generator" plain "$work/PLAIN.CFG" "$size" >/dev/null
  # PLAIN.CFG ends its lines with CR LF: it is its own rewrite. PLAIN.CHG's
  # first line ends with a bare line feed, so its rewrite differs from the
  # start and is written whole.
  { printf '; changed\n'; cat "$work/PLAIN.CFG"; } >"$work/PLAIN.CHG"
  mb=$(awk -v b="$(stat -c %s "$work/PLAIN.CFG")" 'BEGIN { printf "%.0f", b / 1e6 }')
  check_inputs "$work/PLAIN.CFG"
  check_inputs "$work/PLAIN.CHG"
  local -A times=()
  local r kind master
  # One untimed pass of each puts the inputs and the programs in the cache.
  for kind in same changed; do
    master=$work/PLAIN.CFG
    [[ $kind == changed ]] && master=$work/PLAIN.CHG
    run_linux "$master" "$work/NODEX" >/dev/null
    run_windows "$master" "$work/NODEX" >/dev/null
    [[ -z $baseline_exe ]] || run_windows "$master" "$work/NODEX" "$baseline_exe" >/dev/null
  done
  for ((r = 1; r <= rounds; r++)); do
    for kind in same changed; do
      master=$work/PLAIN.CFG
      [[ $kind == changed ]] && master=$work/PLAIN.CHG
      times[linux-$kind]+="$(run_linux "$master" "$work/NODEX") "
      times[windows-$kind]+="$(run_windows "$master" "$work/NODEX") "
      times[nothing-$kind]+="$(run_nothing) "
      if [[ -n $baseline_exe ]]; then
        times[baseline-$kind]+="$(run_windows "$master" "$work/NODEX" "$baseline_exe") "
      fi
    done
  done
  echo "$mb MB routing file, $rounds rounds, alternating (seconds)"
  printf '  %-46s %9s %9s\n' "" median min
  local row med_linux med_windows med_nothing min_linux min_windows min_nothing low text net x
  local rows="linux windows nothing" med_baseline="" x_baseline=""
  [[ -n $baseline_exe ]] && rows+=" baseline"
  for kind in same changed; do
    for row in $rows; do
      read -r med low < <(tr ' ' '\n' <<<"${times[$row-$kind]}" | grep . | stats)
      case $row in
        linux) text="kestrane"; med_linux=$med; min_linux=$low ;;
        windows) text="wine kestrane.exe"; med_windows=$med; min_windows=$low ;;
        nothing) text="wine do_nothing.exe (Wine's start)"; med_nothing=$med; min_nothing=$low ;;
        baseline) text="wine kestrane.exe of --baseline"; med_baseline=$med ;;
      esac
      printf '  %-46s %8.4fs %8.4fs\n' "$kind: $text" "$med" "$low"
    done
    net=$(awk -v a="$med_windows" -v b="$med_nothing" 'BEGIN { printf "%.4f", a - b }')
    x=$(ratio "$net" "$med_linux")
    local verdict=PASS
    if ! at_most "$x" 1.5; then verdict=MISS; met=0; fi
    printf '  %-46s %8.4fs %8.2fx  %s (goal 1.5x)\n' "$kind: kestrane.exe less Wine's start, x Linux" \
      "$net" "$x" "$verdict"
    # The same from the fastest round of each, which the other builds and
    # benchmarks on a shared machine disturb least; no goal is set on it.
    local x_min
    x_min=$(awk -v a="$min_windows" -v b="$min_nothing" -v c="$min_linux" \
      'BEGIN { printf "%.2f", (a - b) / c }')
    printf '  %-46s %18sx\n' "$kind: the same from the minimums" "$x_min"
    local baseline_fields=""
    if [[ -n $baseline_exe ]]; then
      x_baseline=$(awk -v a="$med_baseline" -v b="$med_nothing" -v c="$med_linux" \
        'BEGIN { printf "%.2f", (a - b) / c }')
      printf '  %-46s %18sx\n' "$kind: --baseline less Wine's start, x Linux" "$x_baseline"
      baseline_fields=" baseline=$med_baseline x_baseline=$x_baseline"
    fi
    echo "result size=$mb case=$kind linux=$med_linux windows=$med_windows start=$med_nothing x=$x x_min=$x_min$baseline_fields"
  done
  echo
  rm -f "$work/PLAIN.CFG" "$work/PLAIN.CHG" "$work/RUN.CFG" "$work/RUN.TMP"
}

time_size "$bytes"
[[ -n $large_bytes ]] && time_size "$large_bytes"
[[ $met -eq 1 ]] && exit 0
exit 1
