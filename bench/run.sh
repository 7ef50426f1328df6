#!/usr/bin/env bash
# Kestrane's benchmark in one run: generates the inputs, times Kestrane
# against the work it cannot avoid (reading the file once; a plain copy that
# replaces the file; cat and sync), measures its system calls, its nodelist
# reads and its peak memory, sets each goal as a ratio side by side with the
# previous version's, then runs the microbenchmarks. See README.md.
#
#   bench/run.sh [--build DIR] [--baseline DIR] [--work DIR] [--rounds N]
#                [--plain-bytes N] [--late-bytes N] [--real DIR] [--keep]
#                [--windows DIR] [--no-micro]
#
#   --build DIR        build directory of a Release build with KESTRANE_BENCH=ON
#                      (default: build/bench, the bench preset's)
#   --baseline DIR     the previous version's build directory: its kestrane is
#                      timed and counted in the same rounds, beside this one
#   --work DIR         where the inputs go (default: a new temporary directory,
#                      removed at the end); needs about 8 times --plain-bytes
#   --rounds N         timed rounds of the large files (default 5); the small
#                      files get four times as many
#   --plain-bytes N    size of the files without hub lines (default 200000000)
#   --late-bytes N     size of the late-difference pair (default: the same
#                      files as --plain-bytes); the goal stands at 1000000000
#   --real DIR         the real 1997 nodelist's index (NODEX.dat, NODEX.ndx)
#                      (default: $KESTRANE_FIXTURES_DIR/1997, else
#                      ../shared/fixtures/real-v7/1997 beside the checkout)
#   --keep             leave the work directory in place
#   --windows DIR      the Windows build (kestrane.exe, bench/do_nothing.exe) to
#                      time under Wine beside this one (default:
#                      build/windows-bench, the windows-bench preset's; the
#                      section is skipped when it is not there)
#   --no-micro         leave out the Google Benchmark microbenchmarks
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
build="$here/../build/bench"
baseline=""
work=""
rounds=5
plain_bytes=200000000
late_bytes=""
keep=0
micro=1
windows="$here/../build/windows-bench"
real="${KESTRANE_FIXTURES_DIR:-$here/../../shared/fixtures/real-v7}/1997"

while [[ $# -gt 0 ]]; do
  case "$1" in
    --build) build=$2; shift 2 ;;
    --baseline) baseline=$2; shift 2 ;;
    --work) work=$2; shift 2 ;;
    --rounds) rounds=$2; shift 2 ;;
    --plain-bytes) plain_bytes=$2; shift 2 ;;
    --late-bytes) late_bytes=$2; shift 2 ;;
    --real) real=$2; shift 2 ;;
    --keep) keep=1; shift ;;
    --windows) windows=$2; shift 2 ;;
    --no-micro) micro=0; shift ;;
    -h|--help) sed -n '2,27p' "${BASH_SOURCE[0]}" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "run.sh: unknown argument $1 (try --help)" >&2; exit 2 ;;
  esac
done
small_rounds=$((rounds * 4))
[[ $late_bytes == "$plain_bytes" ]] && late_bytes=""

kestrane="$build/kestrane"
generator="$build/bench/gen_bench_input"
plain_copy="$build/bench/plain_copy"
line_io_bench="$build/bench/line_io_bench"
find_bench="$build/bench/find_bench"
for binary in "$kestrane" "$generator" "$plain_copy"; do
  if [[ ! -x $binary ]]; then
    echo "run.sh: $binary is missing. Build first:" >&2
    echo "  cmake --preset bench && cmake --build --preset bench --target bench-all" >&2
    exit 2
  fi
done
previous=""
if [[ -n $baseline ]]; then
  previous="$baseline/kestrane"
  if [[ ! -x $previous ]]; then
    echo "run.sh: $previous is missing" >&2
    exit 2
  fi
fi
if [[ $micro -eq 1 && ( ! -x $line_io_bench || ! -x $find_bench ) ]]; then
  echo "run.sh: the microbenchmarks are missing in $build/bench; build the bench-all target" >&2
  exit 2
fi

# Optional tools: each section that needs one is skipped with a note.
have_time=0
if [[ -x /usr/bin/time ]] && /usr/bin/time -v true >/dev/null 2>&1; then have_time=1; fi
have_strace=0
if command -v strace >/dev/null 2>&1 && strace -f -c -o /dev/null true >/dev/null 2>&1; then
  have_strace=1
fi

if [[ -z $work ]]; then
  work=$(mktemp -d "${TMPDIR:-/tmp}/kestrane-bench-XXXXXX")
  [[ $keep -eq 1 ]] || trap 'rm -rf "$work"' EXIT
else
  mkdir -p "$work"
  work=$(cd "$work" && pwd)
fi

# The files without hub lines are there four times (PLAIN.CFG, .CHG, .END,
# .LF), with a run's copy and its temporary file or a copy's output beside
# them; the late pair, when it has a size of its own, twice with the same.
need_kb=$((plain_bytes * 7 / 1024 + 200 * 1024))
[[ -n $late_bytes ]] && need_kb=$((need_kb + late_bytes * 4 / 1024))
free_kb=$(df -Pk "$work" | awk 'NR == 2 { print $4 }')
if [[ $free_kb -lt $need_kb ]]; then
  echo "run.sh: $work has $((free_kb / 1024)) MB free, the run needs about $((need_kb / 1024)) MB" >&2
  exit 2
fi

# ---------------------------------------------------------------------------
# Helpers.

now() { echo "${EPOCHREALTIME/[.,]/}"; }  # microseconds

# value KEY FILE: the value of a key=value line.
value() { sed -n "s/^$1=//p" "$2" | head -n 1; }

# median and minimum of microsecond numbers on stdin, as seconds
stats() { sort -n | awk '{ v[NR] = $1 } END {
  m = (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
  printf "%.6f %.6f\n", m / 1e6, v[1] / 1e6 }'; }

verdict() { if [[ $1 -eq 1 ]]; then echo PASS; else echo MISS; fi; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b == 0) print "-"; else printf "%.2f", a / b }'; }
at_most() { awk -v a="$1" -v b="$2" 'BEGIN { exit !(a <= b) }' && echo 1 || echo 0; }
at_least() { awk -v a="$1" -v b="$2" 'BEGIN { exit !(a >= b) }' && echo 1 || echo 0; }
bytes_of() { stat -c %s "$1"; }

# Timed commands. Each starts with the page cache clean of dirty pages (a
# global sync, not timed) and without its output file, so that no run pays
# for the one before it.
#
# Kestrane replaces its routing file, and the file system frees the old
# file's blocks when its last link and descriptor go, inside Kestrane's run
# (for 200 MB on ext4 about a tenth of a second, in the close after the
# rename). plain_copy replaces its file the same way, so the two do the same
# work. cat and dd write a new file and free nothing: against them Kestrane
# is timed also with a second link that keeps the old file alive until after
# the timing ("old file kept").
run_kestrane() {  # binary master nodelist-base [keep-old]
  cp "$2" "$work/RUN.CFG"
  rm -f "$work/RUN.TMP" "$work/RUN.OLD"
  [[ -n ${4:-} ]] && ln "$work/RUN.CFG" "$work/RUN.OLD"
  sync
  local start end
  start=$(now)
  "$1" "$work/RUN.CFG" "$3" >/dev/null 2>&1
  end=$(now)
  rm -f "$work/RUN.OLD"
  echo $((end - start))
}
# The simplest correct replacement: a copy beside the file, synced, renamed
# over it (bench/plain_copy.cc).
run_replace() {  # master
  cp "$1" "$work/RUN.CFG"
  rm -f "$work/RUN.CFG.plain-copy"
  sync
  local start end
  start=$(now)
  "$plain_copy" "$work/RUN.CFG"
  end=$(now)
  echo $((end - start))
}
# run_copy KIND MASTER: a copy of MASTER into OUT.CFG, synced.
#   cat       cat, which GNU coreutils 9 does with copy_file_range
#   dd        read and write of 128 KiB blocks through user space
#   sed       sed 's/\r*$/\r/': any carriage returns before the line end
#             become one (the form the earlier reports used)
#   sed-crlf  sed 's/\r$//;s/$/\r/': the fairest form on CR LF input
#   sed-lf    sed 's/$/\r/': the fairest form on LF input
run_copy() {
  rm -f "$work/OUT.CFG"; sync
  local start end
  start=$(now)
  case $1 in
    cat) cat "$2" >"$work/OUT.CFG" ;;
    dd) dd if="$2" of="$work/OUT.CFG" bs=128K status=none ;;
    sed) LC_ALL=C sed 's/\r*$/\r/' "$2" >"$work/OUT.CFG" ;;
    sed-crlf) LC_ALL=C sed 's/\r$//;s/$/\r/' "$2" >"$work/OUT.CFG" ;;
    sed-lf) LC_ALL=C sed 's/$/\r/' "$2" >"$work/OUT.CFG" ;;
  esac
  sync "$work/OUT.CFG"
  end=$(now)
  echo $((end - start))
}
# Reading the file once, from the page cache, writing nothing: the floor of
# a run on a file that is already its own rewrite.
run_read() {  # master
  sync
  local start end
  start=$(now)
  cat "$1" >/dev/null
  end=$(now)
  echo $((end - start))
}

# A row of a table: runs[KEY] is what it runs, fields split by '|':
#   k|BINARY|MASTER|BASE[|keep]   run_kestrane
#   replace|MASTER                run_replace
#   copy|KIND|MASTER              run_copy
#   read|MASTER                   run_read
# text[KEY] is its label. A table leaves med[KEY], low[KEY] (seconds) and
# raw[KEY] (the rounds' microseconds, in order).
declare -A runs text med low raw
run_row() {
  local -a f
  IFS='|' read -r -a f <<<"$1"
  case ${f[0]} in
    k) run_kestrane "${f[1]}" "${f[2]}" "${f[3]}" "${f[4]:-}" ;;
    replace) run_replace "${f[1]}" ;;
    copy) run_copy "${f[1]}" "${f[2]}" ;;
    read) run_read "${f[1]}" ;;
  esac
}

# table LABEL ROUNDS BASIS KEY...: one untimed pass of each row but sed's
# (it puts the inputs in the page cache for all), then ROUNDS rounds that
# run every row once in turn; prints each row's median, its fastest and its
# median over BASIS's.
table() {
  local label=$1 n=$2 basis=$3 key r
  shift 3
  for key; do [[ ${runs[$key]} == copy\|sed* ]] || run_row "${runs[$key]}" >/dev/null; done
  for key; do raw[$key]=""; done
  for ((r = 1; r <= n; r++)); do
    for key; do raw[$key]+="$(run_row "${runs[$key]}") "; done
  done
  echo "$label, $n rounds, alternating"
  printf '  %-52s %10s %10s %8s\n' "" "median" "min" "x ${text[$basis]%% *}"
  for key; do
    read -r "med[$key]" "low[$key]" < <(tr ' ' '\n' <<<"${raw[$key]}" | grep . | stats)
  done
  for key; do
    printf '  %-52s %9.6fs %9.6fs %7.2fx\n' "${text[$key]}" "${med[$key]}" "${low[$key]}" \
      "$(ratio "${med[$key]}" "${med[$basis]}")"
  done
  rm -f "$work/OUT.CFG" "$work/RUN.CFG"
}

# per_line A B N: the median over the rounds of (A's time - B's time), per
# line of N, in µs; A and B ran in the same rounds, one after the other.
# fastest_per_line A B N: the same from each row's fastest run, the figure
# least moved by other programs' load.
fastest_per_line() { awk -v a="${low[$1]}" -v b="${low[$2]}" -v n="$3" 'BEGIN { printf "%.2f", (a - b) * 1e6 / n }'; }
per_line() {
  paste -d ' ' <(tr ' ' '\n' <<<"${raw[$1]}" | grep .) <(tr ' ' '\n' <<<"${raw[$2]}" | grep .) |
    awk '{ print $1 - $2 }' | sort -n | awk -v n="$3" '{ d[NR] = $1 } END {
      m = (NR % 2) ? d[(NR + 1) / 2] : (d[NR / 2] + d[NR / 2 + 1]) / 2
      printf "%.2f", m / n }'
}

# kestrane_rows PREFIX MASTER BASE [kept]: the rows PREFIX.k (this build),
# PREFIX.kept (old file kept) and, with --baseline, PREFIX.p and PREFIX.pkept,
# added to rows.
kestrane_rows() {
  local prefix=$1 master=$2 base=$3 kept=${4:-}
  runs[$prefix.k]="k|$kestrane|$master|$base"; text[$prefix.k]="kestrane on $(basename "$master")"
  rows+=("$prefix.k")
  if [[ -n $kept ]]; then
    runs[$prefix.kept]="k|$kestrane|$master|$base|keep"
    text[$prefix.kept]="kestrane on $(basename "$master"), old file kept"
    rows+=("$prefix.kept")
  fi
  if [[ -n $previous ]]; then
    runs[$prefix.p]="k|$previous|$master|$base"; text[$prefix.p]="previous version on $(basename "$master")"
    rows+=("$prefix.p")
    if [[ -n $kept ]]; then
      runs[$prefix.pkept]="k|$previous|$master|$base|keep"
      text[$prefix.pkept]="previous version on $(basename "$master"), old file kept"
      rows+=("$prefix.pkept")
    fi
  fi
}
# copy_rows PREFIX MASTER KIND...: the rows PREFIX.KIND for the copies
# (replace, read, cat, dd, sed, sed-crlf, sed-lf), added to rows.
copy_rows() {
  local prefix=$1 master=$2 kind
  shift 2
  for kind; do
    case $kind in
      replace) runs[$prefix.$kind]="replace|$master"
               text[$prefix.$kind]="plain_copy (write, fdatasync, rename over)" ;;
      read) runs[$prefix.$kind]="read|$master"; text[$prefix.$kind]="cat a > /dev/null" ;;
      cat) runs[$prefix.$kind]="copy|cat|$master"; text[$prefix.$kind]="cat a > b && sync b" ;;
      dd) runs[$prefix.$kind]="copy|dd|$master"; text[$prefix.$kind]="dd if=a of=b bs=128K && sync b" ;;
      sed) runs[$prefix.$kind]="copy|sed|$master"; text[$prefix.$kind]="sed 's/\\r*\$/\\r/' a > b && sync b" ;;
      sed-crlf) runs[$prefix.$kind]="copy|sed-crlf|$master"
                text[$prefix.$kind]="sed 's/\\r\$//;s/\$/\\r/' a > b && sync b" ;;
      sed-lf) runs[$prefix.$kind]="copy|sed-lf|$master"; text[$prefix.$kind]="sed 's/\$/\\r/' a > b && sync b" ;;
    esac
    rows+=("$prefix.$kind")
  done
}
# previous_of KEY: the key of the previous version's row beside KEY, when
# there is one.
previous_of() { local p="${1%.k}.p"; [[ -n $previous && -n ${runs[$p]:-} ]] && echo "$p"; true; }

# A hub lines' baseline: the routing file as Kestrane rewrites it, with the
# first character of every hub line made a ';' (a comment of the same
# length), and the first line's carriage return dropped. Its run reads the
# same lines and writes, syncs and frees the same bytes as the run on the
# routing file, less the hub lines' lookups, walks and member lists: the
# first line's bare line feed makes both rewrites differ from the first
# line on, so both are written whole. (A baseline that were its own rewrite
# would write and sync nothing, and the difference would charge the whole
# write-out and sync to the hub lines.)
make_baseline() {  # master base out
  cp "$1" "$work/RUN.CFG"
  "$kestrane" "$work/RUN.CFG" "$2" >/dev/null 2>&1 || true
  LC_ALL=C sed -e 's/^\([ \t]*\)[Dd]\([Ee][Ff][Ii][Nn][Ee][ \t][ \t]*[Hh][Uu][Bb]\)/\1;\2/' \
    -e '1s/\r$//' "$work/RUN.CFG" >"$3"
  rm -f "$work/RUN.CFG"
}
# The size of Kestrane's rewrite of MASTER.
rewrite_bytes() {  # master base
  cp "$1" "$work/RUN.CFG"
  "$kestrane" "$work/RUN.CFG" "$2" >/dev/null 2>&1 || true
  bytes_of "$work/RUN.CFG"
  rm -f "$work/RUN.CFG"
}

# ---------------------------------------------------------------------------
# The machine.

echo "Kestrane benchmark, $(date -u '+%Y-%m-%d %H:%M UTC')"
echo "  machine:     $(uname -sm) $(uname -r), nproc $(nproc)," \
     "$(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -n 1)"
echo "  memory:      $(awk '/^MemTotal/ { printf "%.1f GiB", $2 / 1048576 }' /proc/meminfo)," \
     "load average $(cut -d ' ' -f 1-3 /proc/loadavg)"
echo "  work dir:    file system $(df -PT "$work" | awk 'NR == 2 { print $2 }')"
echo "  tools:       $(cat --version | head -n 1), $(sed --version | head -n 1)"
# A build directory inside a checkout names that checkout's commit; a
# checkout with changes not committed says so.
commit_of() {
  local at
  at=$(git -C "$1" log -1 --format='%h, %cd' --date=short 2>/dev/null) || { echo "not a git checkout"; return; }
  git -C "$1" diff --quiet HEAD 2>/dev/null || at+=", with changes not committed"
  echo "commit $at"
}
echo "  this build:  $(basename "$(dirname "$build")")/$(basename "$build") of $(commit_of "$here")"
if [[ -n $previous ]]; then
  echo "  previous:    a build of $(commit_of "$baseline")"
fi
echo

# ---------------------------------------------------------------------------
# Inputs.

echo "Generating the inputs (seeded, the same bytes every run)..."
"$generator" route "$work/ROUTE.CFG" "$work/NODE30K" 30000 100000 5000 >"$work/route.txt"
"$generator" nodelist "$work/NODE500K" 500000 >"$work/node500k.txt"
"$generator" route "$work/TINY.CFG" "$work/TINY" 300 16 2 >"$work/tiny.txt"
"$generator" plain "$work/PLAIN.CFG" "$plain_bytes" >"$work/plain.txt"
# The hub lines over the real nodelist of 3 January 1997, when it is there:
# its index copied with a modification time in the past, as a nodelist
# stands between two weekly updates.
have_real=0
if [[ -f $real/NODEX.dat && -f $real/NODEX.ndx ]]; then
  mkdir -p "$work/R1997"
  cp "$real/NODEX.dat" "$real/NODEX.ndx" "$work/R1997/"
  touch -d '1 hour ago' "$work/R1997/NODEX.dat" "$work/R1997/NODEX.ndx"
  "$generator" route-over "$work/R1997.CFG" "$work/R1997/NODEX.dat" 100000 5000 >"$work/r1997.txt"
  have_real=1
fi
# Both files of a hub-line pair are rewritten whole (see make_baseline).
sed -i '1s/\r$//' "$work/ROUTE.CFG"
make_baseline "$work/ROUTE.CFG" "$work/NODE30K" "$work/ROUTE.BASE"
if [[ $have_real -eq 1 ]]; then
  sed -i '1s/\r$//' "$work/R1997.CFG"
  make_baseline "$work/R1997.CFG" "$work/R1997/NODEX" "$work/R1997.BASE"
fi
# PLAIN.CFG's lines end with CR LF, so its rewrite is the file itself and
# Kestrane leaves it alone. PLAIN.CHG is the same after one first line with
# a bare line feed: its rewrite differs from the first line on and is
# written whole. PLAIN.END differs only in its last line, which ends with a
# bare line feed: the comparison finds the difference at the very end, and
# what matched before it is copied then. PLAIN.LF is PLAIN.CFG with bare
# line feeds: every line's end changes.
{ printf '; changed\n'; cat "$work/PLAIN.CFG"; } >"$work/PLAIN.CHG"
{ head -c -2 "$work/PLAIN.CFG"; printf '\n'; } >"$work/PLAIN.END"
tr -d '\r' <"$work/PLAIN.CFG" >"$work/PLAIN.LF"
late_chg="$work/PLAIN.CHG" late_end="$work/PLAIN.END"
if [[ -n $late_bytes ]]; then
  "$generator" --seed 7 plain "$work/LATE.CFG" "$late_bytes" >"$work/late.txt"
  { printf '; changed\n'; cat "$work/LATE.CFG"; } >"$work/LATE.CHG"
  { head -c -2 "$work/LATE.CFG"; printf '\n'; } >"$work/LATE.END"
  rm -f "$work/LATE.CFG"
  late_chg="$work/LATE.CHG" late_end="$work/LATE.END"
fi
entries_line() {  # label info-file
  printf '  %-34s %s entries (%s hubs, %s points), %s tree levels, %s leaves\n' "$1" \
    "$(value entries "$2")" "$(value hubs "$2")" "$(value points "$2")" \
    "$(value levels "$2")" "$(value leaves "$2")"
}
entries_line "nodelist NODE30K:" "$work/route.txt"
entries_line "nodelist NODE500K:" "$work/node500k.txt"
entries_line "nodelist TINY:" "$work/tiny.txt"
printf '  %-34s %s lines, %s bytes, %s hub lines (%s hub groups)\n' "ROUTE.CFG (hubs of NODE30K):" \
  "$(value route_lines "$work/route.txt")" "$(bytes_of "$work/ROUTE.CFG")" \
  "$(value hub_lines "$work/route.txt")" "$(value hub_groups "$work/route.txt")"
if [[ $have_real -eq 1 ]]; then
  printf '  %-34s %s lines, %s bytes, %s hub lines (%s hub groups) of its %s hubs\n' \
    "R1997.CFG (the real 1997 list):" "$(value route_lines "$work/r1997.txt")" \
    "$(bytes_of "$work/R1997.CFG")" "$(value hub_lines "$work/r1997.txt")" \
    "$(value hub_groups "$work/r1997.txt")" "$(value hubs "$work/r1997.txt")"
else
  printf '  %-34s %s\n' "R1997.CFG:" "SKIPPED: the real 1997 nodelist is not in this repository," \
    "" "and $real has no NODEX.dat and NODEX.ndx (--real DIR, or KESTRANE_FIXTURES_DIR)"
fi
printf '  %-34s %s lines, %s bytes, %s hub lines\n' "TINY.CFG (hubs of TINY):" \
  "$(value route_lines "$work/tiny.txt")" "$(bytes_of "$work/TINY.CFG")" "$(value hub_lines "$work/tiny.txt")"
printf '  %-34s %s lines, %s bytes, no hub lines\n' "PLAIN.CFG:" \
  "$(value route_lines "$work/plain.txt")" "$(bytes_of "$work/PLAIN.CFG")"
printf '  %-34s %s\n' "PLAIN.CHG:" "PLAIN.CFG after one line with a bare line feed" \
  "PLAIN.END:" "PLAIN.CFG with a bare line feed ending its last line" \
  "PLAIN.LF:" "PLAIN.CFG with bare line feeds ($(bytes_of "$work/PLAIN.LF") bytes)"
[[ -n $late_bytes ]] && printf '  %-34s %s\n' "LATE.CHG, LATE.END:" \
  "the same pair as PLAIN.CHG and PLAIN.END at $(bytes_of "$work/LATE.END") bytes"
# Each input is what its figures take it for, or the run stops: a figure
# over a baseline that does other work than it claims is worse than none.
# Kestrane's --check says whether a run would change the file (exit 3) or
# find it up to date (exit 0).
expect_check() {  # master base code what
  local code=0
  "$kestrane" --check -q "$1" "$2" >/dev/null 2>&1 || code=$?
  if [[ $code -ne $3 ]]; then
    echo "run.sh: $(basename "$1") must be $4, but kestrane --check exits $code (not $3)" >&2
    exit 2
  fi
}
hub_line_pattern='^[ \t]*[Dd][Ee][Ff][Ii][Nn][Ee][ \t][ \t]*[Hh][Uu][Bb]'
# What each hub-line pair reads and writes: the baseline holds no hub line,
# both are written whole, and the baseline writes what the routing file's
# run writes, byte for byte in length.
pair_line() {  # label master baseline base
  local in_bytes out_bytes base_in base_out
  expect_check "$2" "$4" 3 "written whole"
  expect_check "$3" "$4" 3 "written whole"
  if LC_ALL=C grep -q "$hub_line_pattern" "$3"; then
    echo "run.sh: $(basename "$3") must hold no hub line" >&2
    exit 2
  fi
  in_bytes=$(bytes_of "$2") out_bytes=$(rewrite_bytes "$2" "$4")
  base_in=$(bytes_of "$3") base_out=$(rewrite_bytes "$3" "$4")
  if [[ $out_bytes -ne $base_out ]]; then
    echo "run.sh: $(basename "$3") must be written as long as $(basename "$2") ($base_out, not $out_bytes bytes)" >&2
    exit 2
  fi
  printf '  %-34s reads %s and writes %s bytes; its baseline %s reads %s and writes the same\n' \
    "$1" "$in_bytes" "$out_bytes" "$(basename "$3")" "$base_in"
}
expect_check "$work/PLAIN.CFG" "$work/NODE500K" 0 "up to date"
for file in PLAIN.CHG PLAIN.END PLAIN.LF; do
  expect_check "$work/$file" "$work/NODE500K" 3 "written whole"
done
[[ -n $late_bytes ]] && expect_check "$late_end" "$work/NODE500K" 3 "written whole"
pair_line "ROUTE.CFG:" "$work/ROUTE.CFG" "$work/ROUTE.BASE" "$work/NODE30K"
[[ $have_real -eq 1 ]] && pair_line "R1997.CFG:" "$work/R1997.CFG" "$work/R1997.BASE" "$work/R1997/NODEX"
echo

# ---------------------------------------------------------------------------
# Wall time.

plain_mb=$(awk -v b="$(bytes_of "$work/PLAIN.CFG")" 'BEGIN { printf "%.0f", b / 1e6 }')
echo "== Wall time (seconds; every copy's output is synced like Kestrane's temporary file)"
rows=()
kestrane_rows chg "$work/PLAIN.CHG" "$work/NODE500K" kept
[[ -z $late_bytes ]] && kestrane_rows end "$work/PLAIN.END" "$work/NODE500K"
copy_rows chg "$work/PLAIN.CHG" replace cat dd sed sed-crlf
table "PLAIN.CHG ($plain_mb MB, no hub lines; the rewrite differs from its first line)" \
  "$rounds" chg.cat "${rows[@]}"
echo
rows=()
kestrane_rows lf "$work/PLAIN.LF" "$work/NODE500K" kept
copy_rows lf "$work/PLAIN.LF" replace cat sed-lf
table "PLAIN.LF ($plain_mb MB less its carriage returns; every line end changes)" \
  "$rounds" lf.cat "${rows[@]}"
echo
# The hourly case: the rewrite is what the file already holds, so nothing
# is written or synced and the routing file stays as it was.
rows=()
kestrane_rows utd "$work/PLAIN.CFG" "$work/NODE500K"
copy_rows utd "$work/PLAIN.CFG" read
table "PLAIN.CFG ($plain_mb MB, CR LF, its own rewrite: up to date)" "$rounds" utd.read "${rows[@]}"
echo
if [[ -n $late_bytes ]]; then
  rows=()
  kestrane_rows chg1 "$late_chg" "$work/NODE500K"
  kestrane_rows end "$late_end" "$work/NODE500K"
  table "LATE.CHG and LATE.END ($(awk -v b="$late_bytes" 'BEGIN { printf "%.0f", b / 1e6 }') MB)" \
    "$rounds" chg1.k "${rows[@]}"
  echo
  late_early=chg1.k
else
  late_early=chg.k
fi
hub_lines=$(value hub_lines "$work/route.txt")
rows=()
kestrane_rows route "$work/ROUTE.CFG" "$work/NODE30K" kept
kestrane_rows rbase "$work/ROUTE.BASE" "$work/NODE30K"
copy_rows route "$work/ROUTE.CFG" replace cat dd sed sed-crlf
table "ROUTE.CFG (100,000 lines, $hub_lines hub lines over NODE30K)" "$small_rounds" route.cat "${rows[@]}"
us_route=$(per_line route.k rbase.k "$hub_lines")
echo "  hub lines: median of the rounds' (ROUTE.CFG - ROUTE.BASE) / $hub_lines = $us_route µs per hub line" \
     "($(fastest_per_line route.k rbase.k "$hub_lines") from the fastest runs)"
[[ -n $previous ]] && us_route_p=$(per_line route.p rbase.p "$hub_lines") &&
  echo "  the previous version: $us_route_p µs per hub line" \
       "($(fastest_per_line route.p rbase.p "$hub_lines") from the fastest runs)"
echo
if [[ $have_real -eq 1 ]]; then
  real_hub_lines=$(value hub_lines "$work/r1997.txt")
  rows=()
  kestrane_rows real "$work/R1997.CFG" "$work/R1997/NODEX" kept
  kestrane_rows xbase "$work/R1997.BASE" "$work/R1997/NODEX"
  copy_rows real "$work/R1997.CFG" replace cat
  table "R1997.CFG (100,000 lines, $real_hub_lines hub lines over the real 1997 nodelist)" \
    "$small_rounds" real.cat "${rows[@]}"
  us_real=$(per_line real.k xbase.k "$real_hub_lines")
  echo "  hub lines: median of the rounds' (R1997.CFG - R1997.BASE) / $real_hub_lines = $us_real µs per hub line" \
       "($(fastest_per_line real.k xbase.k "$real_hub_lines") from the fastest runs)"
  [[ -n $previous ]] && us_real_p=$(per_line real.p xbase.p "$real_hub_lines") &&
    echo "  the previous version: $us_real_p µs per hub line" \
         "($(fastest_per_line real.p xbase.p "$real_hub_lines") from the fastest runs)"
else
  echo "R1997.CFG: SKIPPED (no real 1997 nodelist in $real; --real DIR)"
fi
echo
rows=()
kestrane_rows tiny "$work/TINY.CFG" "$work/TINY"
copy_rows tiny "$work/TINY.CFG" replace
table "TINY.CFG ($(bytes_of "$work/TINY.CFG") bytes, a short start)" "$small_rounds" tiny.replace "${rows[@]}"
echo

# ---------------------------------------------------------------------------
# Peak memory.

declare -A peak_kb
echo "== Peak memory (maximum resident set size, /usr/bin/time -v; KB)"
if [[ $have_time -eq 0 ]]; then
  echo "  SKIPPED: GNU time is not installed as /usr/bin/time (Debian package: time)"
else
  peak() {  # binary master base
    cp "$2" "$work/RUN.CFG"
    /usr/bin/time -v -o "$work/time.txt" "$1" "$work/RUN.CFG" "$3" >/dev/null 2>&1 || true
    sed -n 's/^[[:space:]]*Maximum resident set size (kbytes): //p' "$work/time.txt"
  }
  memory_inputs=("TINY.CFG|$work/TINY.CFG|$work/TINY" "ROUTE.CFG|$work/ROUTE.CFG|$work/NODE30K")
  [[ $have_real -eq 1 ]] && memory_inputs+=("R1997.CFG|$work/R1997.CFG|$work/R1997/NODEX")
  memory_inputs+=("PLAIN.CFG|$work/PLAIN.CFG|$work/NODE500K" "PLAIN.CHG|$work/PLAIN.CHG|$work/NODE500K"
    "PLAIN.END|$work/PLAIN.END|$work/NODE500K" "PLAIN.LF|$work/PLAIN.LF|$work/NODE500K")
  [[ -n $late_bytes ]] && memory_inputs+=("LATE.END|$late_end|$work/NODE500K")
  printf '  %-14s %12s %10s %10s\n' "" "bytes" "this" "previous"
  largest=0 smallest="" plain_largest=0
  for item in "${memory_inputs[@]}"; do
    IFS='|' read -r name master base <<<"$item"
    peak_kb[$name]=$(peak "$kestrane" "$master" "$base")
    [[ -n $previous ]] && peak_kb[p.$name]=$(peak "$previous" "$master" "$base")
    printf '  %-14s %12s %10s %10s\n' "$name" "$(bytes_of "$master")" "${peak_kb[$name]}" "${peak_kb[p.$name]:--}"
    kb=${peak_kb[$name]}
    ((kb > largest)) && largest=$kb
    # The growth with size, among the files without hub lines that fill the
    # streams' buffers: the files with hub lines hold the nodelist's kept
    # blocks besides, within their own bound, whatever the file's size.
    if [[ $name == PLAIN.* || $name == LATE.* ]]; then
      [[ -z $smallest || $kb -lt $smallest ]] && smallest=$kb
      ((kb > plain_largest)) && plain_largest=$kb
    fi
  done
  rm -f "$work/RUN.CFG"
  spread=$((plain_largest - smallest))
  printf '  %-62s %6s KB  %s\n' "Goal: PLAIN.* and LATE.* within 1 MB of each other, none held whole:" \
    "$spread" "$(verdict $((spread <= 1024)))"
  printf '  %-62s %6s KB  %s\n' "Goal: under 4 MB (4096 KB) at every size:" "$largest" \
    "$(verdict $((largest < 4096)))"
fi
echo

# ---------------------------------------------------------------------------
# System calls.

echo "== System calls (strace -f -c)"
if [[ $have_strace -eq 0 ]]; then
  echo "  SKIPPED: strace is not installed or may not trace here (Debian package: strace)"
else
  # The calls of a run, by name ("total" for all of them).
  calls() {  # binary master base name...
    local binary=$1 master=$2 base=$3
    shift 3
    cp "$master" "$work/RUN.CFG"
    rm -f "$work/RUN.CFG.plain-copy"
    if [[ $binary == "$plain_copy" ]]; then
      strace -f -c -o "$work/strace.txt" "$binary" "$work/RUN.CFG" >/dev/null 2>&1 || true
    else
      strace -f -c -o "$work/strace.txt" "$binary" "$work/RUN.CFG" "$base" >/dev/null 2>&1 || true
    fi
    local name
    for name; do
      awk -v n="$name" '$NF == n { print $4; found = 1 }
        END { if (!found) print 0 }' "$work/strace.txt"
    done
  }
  # Only the nodelist files' reads: the comparison with the routing file
  # reads that one too, and differently in the two files.
  index_reads() {  # binary master base
    cp "$2" "$work/RUN.CFG"
    strace -f -c -e trace=pread64,read -P "$3.DAT" -P "$3.NDX" -P "$3.dat" -P "$3.ndx" \
      -o "$work/strace.txt" "$1" "$work/RUN.CFG" "$3" >/dev/null 2>&1 || true
    awk '$NF == "read" || $NF == "pread64" { n += $4 } END { print n + 0 }' "$work/strace.txt"
  }
  hub_reads() {  # binary master baseline base hub-lines
    local with without
    with=$(index_reads "$1" "$2" "$4") without=$(index_reads "$1" "$3" "$4")
    echo "$with $without $(ratio "$((with - without))" "$5")"
  }
  tiny_calls=$(calls "$kestrane" "$work/TINY.CFG" "$work/TINY" total)
  copy_calls=$(calls "$plain_copy" "$work/TINY.CFG" "" total)
  [[ -n $previous ]] && tiny_calls_p=$(calls "$previous" "$work/TINY.CFG" "$work/TINY" total)
  printf '  %-62s %8s\n' "TINY.CFG ($(bytes_of "$work/TINY.CFG") bytes): all calls of a run" "$tiny_calls"
  [[ -n $previous ]] && printf '  %-62s %8s\n' "  the previous version's" "$tiny_calls_p"
  printf '  %-62s %8s\n' "  plain_copy's (write, fdatasync, rename over)" "$copy_calls"
  # The same count by kind of run (a rewrite, an up-to-date file, a preview).
  "$here/short_start.sh" --build "$build" ${baseline:+--baseline "$baseline"} | sed 's/^/  /'
  read -r with without route_reads < <(hub_reads "$kestrane" "$work/ROUTE.CFG" "$work/ROUTE.BASE" \
    "$work/NODE30K" "$hub_lines")
  printf '  %-62s %8s\n' "nodelist reads, ROUTE.CFG ($hub_lines hub lines over NODE30K):" "$with" \
    "nodelist reads, ROUTE.BASE (its hub lines commented out):" "$without"
  printf '  %-62s %8s\n' "  per hub line:" "$route_reads"
  if [[ -n $previous ]]; then
    read -r _ _ route_reads_p < <(hub_reads "$previous" "$work/ROUTE.CFG" "$work/ROUTE.BASE" \
      "$work/NODE30K" "$hub_lines")
    printf '  %-62s %8s\n' "  the previous version's per hub line:" "$route_reads_p"
  fi
  echo "  read one block a level and one record at a time, the same lines would cost:" \
       "$(value finds "$work/route.txt") index searches x ($(value levels "$work/route.txt") levels + 1 record)"
  echo "    + $(value records_walked "$work/route.txt") records walked" \
       "+ $(value records_counted "$work/route.txt") read on to count members left out" \
       "= $(value expected_reads "$work/route.txt")" \
       "($(ratio "$(value expected_reads "$work/route.txt")" "$hub_lines") per hub line;" \
       "$(value continued_lines "$work/route.txt") lines went on with the previous line's walk)"
  if [[ $have_real -eq 1 ]]; then
    read -r with without real_reads < <(hub_reads "$kestrane" "$work/R1997.CFG" "$work/R1997.BASE" \
      "$work/R1997/NODEX" "$real_hub_lines")
    printf '  %-62s %8s\n' "nodelist reads, R1997.CFG ($real_hub_lines hub lines, the real 1997 list):" "$with" \
      "nodelist reads, R1997.BASE:" "$without"
    printf '  %-62s %8s\n' "  per hub line:" "$real_reads"
    if [[ -n $previous ]]; then
      read -r _ _ real_reads_p < <(hub_reads "$previous" "$work/R1997.CFG" "$work/R1997.BASE" \
        "$work/R1997/NODEX" "$real_hub_lines")
      printf '  %-62s %8s\n' "  the previous version's per hub line:" "$real_reads_p"
    fi
  fi
  # The routing stream reads at its own offsets (pread64); plain reads are
  # the start-up's.
  read -r plain_reads preads writes < <(calls "$kestrane" "$work/PLAIN.CHG" "$work/NODE500K" \
    read pread64 write | paste -sd ' ')
  reads=$((plain_reads + preads))
  read -r same_plain same_preads same_writes < <(calls "$kestrane" "$work/PLAIN.CFG" "$work/NODE500K" \
    read pread64 write | paste -sd ' ')
  rm -f "$work/RUN.CFG" "$work/RUN.CFG.plain-copy"
  plain_total=$(bytes_of "$work/PLAIN.CFG")
  echo "  PLAIN.CHG: $reads read and pread64 and $writes write calls for $plain_total bytes each way" \
       "($((plain_total / (reads > 0 ? reads : 1) / 1024)) KiB per read)"
  echo "  PLAIN.CFG, up to date: $((same_plain + same_preads)) read and pread64 and $same_writes write calls"
fi
echo

# ---------------------------------------------------------------------------
# The Windows build under Wine, beside this one.

echo "== Windows (kestrane.exe under Wine, less Wine's start, x this build)"
declare -A windows_x=()
if [[ ! -x $windows/kestrane.exe ]] || ! command -v wine >/dev/null 2>&1; then
  echo "  SKIPPED: no $windows/kestrane.exe or no wine (cmake --preset windows-bench && cmake --build --preset windows-bench)"
else
  windows_out=$("$here/windows_vs_linux.sh" --linux "$build" --windows "$windows" \
    --work "$work/windows" --rounds "$rounds" 2>&1) || true
  grep -v '^result ' <<<"$windows_out" | sed 's/^/  /'
  while read -r _ _ kind _ _ _ x _; do
    windows_x[${kind#case=}]=${x#x=}
  done < <(grep '^result ' <<<"$windows_out")
fi
echo

# ---------------------------------------------------------------------------
# The goals, side by side.

# goal TEXT THIS PREVIOUS UNIT [LIMIT most|least]: one line of the summary;
# without a limit the figure stands without a verdict.
goal() {
  local pass="no goal"
  if [[ ${6:-} == most ]]; then pass=$(verdict "$(at_most "$2" "$5")"); fi
  if [[ ${6:-} == least ]]; then pass=$(verdict "$(at_least "$2" "$5")"); fi
  printf '  %-66s %9s %9s  %s\n' "$1" "$2$4" "${3:+$3$4}" "$pass"
}
# rx A B: med[A] / med[B]; with the previous version's rows, the same of theirs.
rx() { ratio "${med[$1]}" "${med[$2]}"; }
prx() { local p; p=$(previous_of "$1"); [[ -n $p ]] && ratio "${med[$p]}" "${med[${2}]}"; true; }
echo "== Goals (medians; this version, the previous version)"
printf '  %-66s %9s %9s\n' "" "this" "previous"
goal "1. PLAIN.CFG up to date (CR LF) within 2x cat a > /dev/null" \
  "$(rx utd.k utd.read)" "$(prx utd.k utd.read)" x 2 most
goal "   PLAIN.LF (every line end changes) over plain_copy" \
  "$(rx lf.k lf.replace)" "$(prx lf.k lf.replace)" x
if [[ $have_real -eq 1 ]]; then
  goal "2. R1997.CFG: at most 2.5 µs per hub line" "$us_real" "${us_real_p:-}" µs 2.5 most
  [[ $have_strace -eq 1 ]] &&
    goal "   R1997.CFG: at most 1 nodelist read per hub line" "$real_reads" "${real_reads_p:-}" "" 1 most
  goal "   R1997.CFG: within 3x cat a > b && sync b" \
    "$(rx real.k real.cat)" "$(prx real.k real.cat)" x 3 most
else
  echo "  2. R1997.CFG: SKIPPED (no real 1997 nodelist; --real DIR)"
fi
goal "   ROUTE.CFG: within 3x cat a > b && sync b" \
  "$(rx route.k route.cat)" "$(prx route.k route.cat)" x 3 most
goal "   ROUTE.CFG: at most 6 µs per hub line" "$us_route" "${us_route_p:-}" µs 6 most
[[ $have_strace -eq 1 ]] &&
  goal "   ROUTE.CFG: at most 3 nodelist reads per hub line" "$route_reads" "${route_reads_p:-}" "" 3 most
[[ $have_strace -eq 1 ]] &&
  goal "3. TINY.CFG: at most 100 system calls (plain_copy: $copy_calls)" \
    "$tiny_calls" "${tiny_calls_p:-}" "" 100 most
goal "   TINY.CFG: wall time over plain_copy's" \
  "$(rx tiny.k tiny.replace)" "$(prx tiny.k tiny.replace)" x
late_mb=$(awk -v b="$(bytes_of "$late_end")" 'BEGIN { printf "%.0f", b / 1e6 }')
goal "4. late difference within 1.1x an early one ($late_mb MB; goal at 1000)" \
  "$(rx end.k "$late_early")" "$([[ -n $previous ]] && ratio "${med[end.p]}" "${med[${late_early%.k}.p]}")" \
  x 1.1 most
if [[ $have_time -eq 1 ]]; then
  previous_largest=""
  if [[ -n $previous ]]; then
    previous_largest=0
    for key in "${!peak_kb[@]}"; do
      kb=${peak_kb[$key]}
      [[ $key == p.* ]] && ((kb > previous_largest)) && previous_largest=$kb
    done
  fi
  goal "   peak memory under 4096 KB at every size" "$largest" "$previous_largest" " KB" 4095 most
fi
for kind in same changed; do
  [[ -n ${windows_x[$kind]:-} ]] &&
    goal "5. Windows under Wine within 1.5x this build ($kind, 20 MB)" "${windows_x[$kind]}" "" x 1.5 most
done
goal "PLAIN.CHG over plain_copy (both replace the file)" \
  "$(rx chg.k chg.replace)" "$(prx chg.k chg.replace)" x
goal "PLAIN.CHG, old file kept, within 1.5x cat a > b && sync b" \
  "$(rx chg.kept chg.cat)" "$([[ -n $previous ]] && rx chg.pkept chg.cat)" x 1.5 most
goal "PLAIN.CHG at least 5x faster than sed 's/\\r*\$/\\r/'" \
  "$(rx chg.sed chg.k)" "$([[ -n $previous ]] && rx chg.sed chg.p)" x 5 least
goal "PLAIN.CFG up to date well under 3/4 of PLAIN.CHG" \
  "$(rx utd.k chg.k)" "$([[ -n $previous ]] && rx utd.p chg.p)" x 0.75 most
goal "sed in its fairest form over Kestrane: PLAIN.CHG" "$(rx chg.sed-crlf chg.k)" \
  "$([[ -n $previous ]] && rx chg.sed-crlf chg.p)" x
goal "sed in its fairest form over Kestrane: PLAIN.LF" "$(rx lf.sed-lf lf.k)" \
  "$([[ -n $previous ]] && rx lf.sed-lf lf.p)" x
goal "sed in its fairest form over Kestrane: ROUTE.CFG" "$(rx route.sed-crlf route.k)" \
  "$([[ -n $previous ]] && rx route.sed-crlf route.p)" x
echo

# ---------------------------------------------------------------------------
# Microbenchmarks.

if [[ $micro -eq 1 ]]; then
  echo "== Microbenchmarks (Google Benchmark; scratch files in the work dir)"
  (cd "$(dirname "$line_io_bench")" &&
    TMPDIR="$work" ./line_io_bench --benchmark_min_time=1 2>&1 &&
    TMPDIR="$work" ./find_bench --benchmark_min_time=1 2>&1)
fi
