#!/usr/bin/env bash
# Kestrane's benchmark in one run: generates the inputs, times Kestrane
# against a plain copy and against sed, measures its peak memory and the
# reads its hub lines cost, then runs the microbenchmarks. See README.md.
#
#   bench/run.sh [--build DIR] [--work DIR] [--rounds N] [--plain-bytes N]
#                [--keep] [--no-micro]
#
#   --build DIR        build directory of a Release build with KESTRANE_BENCH=ON
#                      (default: build/bench, the bench preset's)
#   --work DIR         where the inputs go (default: a new temporary directory,
#                      removed at the end); needs about 700 MB
#   --rounds N         timed rounds per file and command (default 5)
#   --plain-bytes N    size of the routing file without hub lines (default 200000000)
#   --keep             leave the work directory in place
#   --no-micro         leave out the Google Benchmark microbenchmarks
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
build="$here/../build/bench"
work=""
rounds=5
plain_bytes=200000000
keep=0
micro=1

while [[ $# -gt 0 ]]; do
  case "$1" in
    --build) build=$2; shift 2 ;;
    --work) work=$2; shift 2 ;;
    --rounds) rounds=$2; shift 2 ;;
    --plain-bytes) plain_bytes=$2; shift 2 ;;
    --keep) keep=1; shift ;;
    --no-micro) micro=0; shift ;;
    -h|--help) sed -n '2,17p' "${BASH_SOURCE[0]}" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "run.sh: unknown argument $1 (try --help)" >&2; exit 2 ;;
  esac
done

kestrane="$build/kestrane"
generator="$build/bench/gen_bench_input"
line_io_bench="$build/bench/line_io_bench"
find_bench="$build/bench/find_bench"
for binary in "$kestrane" "$generator"; do
  if [[ ! -x $binary ]]; then
    echo "run.sh: $binary is missing. Build first:" >&2
    echo "  cmake --preset bench && cmake --build --preset bench --target bench-all" >&2
    exit 2
  fi
done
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

# The routing file without hub lines is there up to five times at once (the
# input and its changed twin, Kestrane's copy and its temporary file, or a
# copy's output).
need_kb=$((plain_bytes * 5 / 1024 + 200 * 1024))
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
  printf "%.3f %.3f\n", m / 1e6, v[1] / 1e6 }'; }

verdict() { if [[ $1 -eq 1 ]]; then echo PASS; else echo MISS; fi; }

# Timed commands. Each starts with the page cache clean of dirty pages (a
# global sync, not timed) and without its output file, so that no run pays
# for the one before it.
#
# Kestrane replaces its routing file, and the file system frees the old
# file's blocks when its last link and descriptor go, inside Kestrane's run
# (for 200 MB on ext4 about a tenth of a second, in the close after the
# rename). The copies write a new file and free nothing. So Kestrane is
# timed twice: as it runs for a user (kestrane), and with a second link that
# keeps the old file alive until after the timing (kestrane, old kept), the
# like-for-like number against the copies.
run_kestrane() {  # master nodelist-base [keep-old]
  cp "$1" "$work/RUN.CFG"
  rm -f "$work/RUN.TMP" "$work/RUN.OLD"
  [[ -n ${3:-} ]] && ln "$work/RUN.CFG" "$work/RUN.OLD"
  sync
  local start end
  start=$(now)
  "$kestrane" "$work/RUN.CFG" "$2" >/dev/null 2>&1
  end=$(now)
  rm -f "$work/RUN.OLD"
  echo $((end - start))
}
run_cat() {
  rm -f "$work/OUT.CFG"; sync
  local start end
  start=$(now)
  cat "$1" >"$work/OUT.CFG" && sync "$work/OUT.CFG"
  end=$(now)
  echo $((end - start))
}
run_dd() {
  rm -f "$work/OUT.CFG"; sync
  local start end
  start=$(now)
  dd if="$1" of="$work/OUT.CFG" bs=128K status=none && sync "$work/OUT.CFG"
  end=$(now)
  echo $((end - start))
}
run_sed() {
  rm -f "$work/OUT.CFG"; sync
  local start end
  start=$(now)
  LC_ALL=C sed 's/\r*$/\r/' "$1" >"$work/OUT.CFG" && sync "$work/OUT.CFG"
  end=$(now)
  echo $((end - start))
}

# time_file LABEL MASTER BASE: alternating rounds; leaves the medians in
# med_kestrane, med_cat, med_dd and med_sed.
time_file() {
  local label=$1 master=$2 base=$3 r
  local -A times=([kestrane]="" [kept]="" [cat]="" [dd]="" [sed]="")
  # One untimed pass of each puts the inputs in the page cache for all.
  run_kestrane "$master" "$base" >/dev/null
  run_cat "$master" >/dev/null
  for ((r = 1; r <= rounds; r++)); do
    times[kestrane]+="$(run_kestrane "$master" "$base") "
    times[kept]+="$(run_kestrane "$master" "$base" keep-old) "
    times[cat]+="$(run_cat "$master") "
    times[dd]+="$(run_dd "$master") "
    times[sed]+="$(run_sed "$master") "
  done
  echo "$label, $rounds rounds, alternating"
  printf '  %-44s %9s %9s %9s\n' "" "median" "min" "x cat"
  local name command_text med min
  local -A med_of
  for name in kestrane kept cat dd sed; do
    read -r med min < <(tr ' ' '\n' <<<"${times[$name]}" | grep . | stats)
    med_of[$name]=$med
  done
  for name in kestrane kept cat dd sed; do
    case $name in
      kestrane) command_text="kestrane a NODEX" ;;
      kept) command_text="kestrane a NODEX, old file kept" ;;
      cat) command_text="cat a > b && sync b" ;;
      dd) command_text="dd if=a of=b bs=128K && sync b" ;;
      sed) command_text="sed 's/\\r*\$/\\r/' a > b && sync b" ;;
    esac
    read -r med min < <(tr ' ' '\n' <<<"${times[$name]}" | grep . | stats)
    printf '  %-44s %8.3fs %8.3fs %8.2fx\n' "$command_text" "$med" "$min" \
      "$(awk -v a="$med" -v b="${med_of[cat]}" 'BEGIN { printf "%.2f", a / b }')"
  done
  med_kestrane=${med_of[kestrane]}
  med_kept=${med_of[kept]}
  med_cat=${med_of[cat]}
  med_dd=${med_of[dd]}
  med_sed=${med_of[sed]}
  rm -f "$work/OUT.CFG" "$work/RUN.CFG"
}

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
at_most() { awk -v a="$1" -v b="$2" 'BEGIN { exit !(a <= b) }' && echo 1 || echo 0; }
at_least() { awk -v a="$1" -v b="$2" 'BEGIN { exit !(a >= b) }' && echo 1 || echo 0; }

# ---------------------------------------------------------------------------
# The machine.

echo "Kestrane benchmark, $(date -u '+%Y-%m-%d %H:%M UTC')"
echo "  machine:     $(uname -sm) $(uname -r), nproc $(nproc)," \
     "$(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -n 1)"
echo "  memory:      $(awk '/^MemTotal/ { printf "%.1f GiB", $2 / 1048576 }' /proc/meminfo)"
echo "  work dir:    file system $(df -PT "$work" | awk 'NR == 2 { print $2 }')"
echo "  tools:       $(cat --version | head -n 1), $(sed --version | head -n 1)"
echo

# ---------------------------------------------------------------------------
# Inputs.

echo "Generating the inputs (seeded, the same bytes every run)..."
"$generator" route "$work/ROUTE.CFG" "$work/NODE30K" 30000 100000 5000 >"$work/route.txt"
"$generator" nodelist "$work/NODE500K" 500000 >"$work/node500k.txt"
"$generator" plain "$work/PLAIN.CFG" "$plain_bytes" >"$work/plain.txt"
# PLAIN.CFG's lines end with CR LF, so its rewrite is the file itself and
# Kestrane leaves it alone. PLAIN.CHG is the same after one first line with
# a bare line feed: its rewrite differs from the first line on and is
# written whole.
{ printf '; changed\n'; cat "$work/PLAIN.CFG"; } >"$work/PLAIN.CHG"
levels=$(value levels "$work/route.txt")
printf '  %-30s %s entries (%s hubs, %s points), %s tree levels, %s leaves\n' \
  "nodelist NODE30K:" "$(value entries "$work/route.txt")" "$(value hubs "$work/route.txt")" \
  "$(value points "$work/route.txt")" "$levels" "$(value leaves "$work/route.txt")"
printf '  %-30s %s entries (%s hubs, %s points), %s tree levels, %s leaves\n' \
  "nodelist NODE500K:" "$(value entries "$work/node500k.txt")" \
  "$(value hubs "$work/node500k.txt")" "$(value points "$work/node500k.txt")" \
  "$(value levels "$work/node500k.txt")" "$(value leaves "$work/node500k.txt")"
printf '  %-30s %s lines, %s bytes, %s hub lines (%s hub groups)\n' "ROUTE.CFG (hubs of NODE30K):" \
  "$(value route_lines "$work/route.txt")" "$(value route_bytes "$work/route.txt")" \
  "$(value hub_lines "$work/route.txt")" "$(value hub_groups "$work/route.txt")"
printf '  %-30s %s lines, %s bytes, no hub lines\n' "PLAIN.CFG:" \
  "$(value route_lines "$work/plain.txt")" "$(value route_bytes "$work/plain.txt")"
printf '  %-30s %s\n' "PLAIN.CHG:" "PLAIN.CFG after one line with a bare line feed"
echo

# ---------------------------------------------------------------------------
# Wall time.

plain_mb=$(awk -v b="$(value route_bytes "$work/plain.txt")" 'BEGIN { printf "%.0f", b / 1e6 }')
echo "== Wall time (seconds; the copy and sed outputs are synced like Kestrane's temporary file)"
time_file "PLAIN.CHG ($plain_mb MB, no hub lines; the rewrite differs from its first line)" \
  "$work/PLAIN.CHG" "$work/NODE500K"
plain_kestrane=$med_kestrane plain_kept=$med_kept plain_cat=$med_cat plain_dd=$med_dd
plain_sed=$med_sed
echo
# The hourly case: the rewrite is what the file already holds, so nothing
# is written or synced and the routing file stays as it was.
unchanged_times=""
run_kestrane "$work/PLAIN.CFG" "$work/NODE500K" >/dev/null
for ((r = 1; r <= rounds; r++)); do
  unchanged_times+="$(run_kestrane "$work/PLAIN.CFG" "$work/NODE500K") "
done
read -r plain_unchanged unchanged_min < <(tr ' ' '\n' <<<"$unchanged_times" | grep . | stats)
echo "PLAIN.CFG ($plain_mb MB, its own rewrite), $rounds rounds"
printf '  %-44s %8.3fs %8.3fs %8.2fx of the changed rewrite\n' "kestrane a NODEX, unchanged" \
  "$plain_unchanged" "$unchanged_min" "$(ratio "$plain_unchanged" "$plain_kestrane")"
rm -f "$work/RUN.CFG"
echo
time_file "ROUTE.CFG (100,000 lines, 5,000 hub lines)" "$work/ROUTE.CFG" "$work/NODE30K"
echo
x_cat=$(ratio "$plain_kestrane" "$plain_cat")
x_dd=$(ratio "$plain_kestrane" "$plain_dd")
x_sed=$(ratio "$plain_sed" "$plain_kestrane")
x_kept_cat=$(ratio "$plain_kept" "$plain_cat")
x_kept_dd=$(ratio "$plain_kept" "$plain_dd")
x_unchanged=$(ratio "$plain_unchanged" "$plain_kestrane")
echo "Goals on PLAIN.CHG and PLAIN.CFG (medians):"
printf '  %-62s %7sx  %s\n' "Kestrane within 1.5x of the copy (cat a > b && sync b):" "$x_cat" \
  "$(verdict "$(at_most "$x_cat" 1.5)")"
printf '  %-62s %7sx  %s\n' "Kestrane within 1.5x of a user-space copy (dd bs=128K):" "$x_dd" \
  "$(verdict "$(at_most "$x_dd" 1.5)")"
printf '  %-62s %7sx  %s\n' "The same with the old file kept, like for like (cat):" "$x_kept_cat" \
  "$(verdict "$(at_most "$x_kept_cat" 1.5)")"
printf '  %-62s %7sx  %s\n' "The same with the old file kept, like for like (dd):" "$x_kept_dd" \
  "$(verdict "$(at_most "$x_kept_dd" 1.5)")"
printf '  %-62s %7sx  %s\n' "Kestrane at least 5x faster than sed:" "$x_sed" \
  "$(verdict "$(at_least "$x_sed" 5)")"
printf '  %-62s %7sx  %s\n' "An unchanged rewrite well under 3/4 of a changed one:" "$x_unchanged" \
  "$(verdict "$(at_most "$x_unchanged" 0.75)")"
echo

# ---------------------------------------------------------------------------
# Peak memory.

echo "== Peak memory (maximum resident set size, /usr/bin/time -v)"
if [[ $have_time -eq 0 ]]; then
  echo "  SKIPPED: GNU time is not installed as /usr/bin/time (Debian package: time)"
else
  peak() {  # master base
    cp "$1" "$work/RUN.CFG"
    /usr/bin/time -v -o "$work/time.txt" "$kestrane" "$work/RUN.CFG" "$2" >/dev/null 2>&1
    sed -n 's/^[[:space:]]*Maximum resident set size (kbytes): //p' "$work/time.txt"
  }
  small_kb=$(peak "$work/ROUTE.CFG" "$work/NODE30K")
  large_kb=$(peak "$work/PLAIN.CHG" "$work/NODE500K")
  rm -f "$work/RUN.CFG"
  printf '  %-44s %8s KB\n' "ROUTE.CFG ($(value route_bytes "$work/route.txt") bytes):" "$small_kb"
  printf '  %-44s %8s KB\n' "PLAIN.CHG ($(value route_bytes "$work/plain.txt") bytes):" "$large_kb"
  difference=$((large_kb > small_kb ? large_kb - small_kb : small_kb - large_kb))
  printf '  %-62s %6s KB  %s\n' "Goal: the same within 1 MB (1024 KB), the file never held whole:" \
    "$difference" "$(verdict $((difference <= 1024)))"
fi
echo

# ---------------------------------------------------------------------------
# System calls.

echo "== System calls per hub line (strace -f -c)"
if [[ $have_strace -eq 0 ]]; then
  echo "  SKIPPED: strace is not installed or may not trace here (Debian package: strace)"
else
  calls() {  # master base syscall-name...
    local master=$1 base=$2
    shift 2
    cp "$master" "$work/RUN.CFG"
    strace -f -c -o "$work/strace.txt" "$kestrane" "$work/RUN.CFG" "$base" >/dev/null 2>&1
    local name
    for name in "$@"; do
      awk -v n="$name" '$NF == n { print $4; found = 1 } END { if (!found) print 0 }' "$work/strace.txt"
    done
  }
  # Only the nodelist files' reads: the comparison with the routing file
  # reads that one too, and differently in the two files.
  index_reads() {  # master base
    cp "$1" "$work/RUN.CFG"
    strace -f -c -e trace=pread64 -P "$2.DAT" -P "$2.NDX" -o "$work/strace.txt" \
      "$kestrane" "$work/RUN.CFG" "$2" >/dev/null 2>&1
    awk '$NF == "pread64" { print $4; found = 1 } END { if (!found) print 0 }' "$work/strace.txt"
  }
  with_hubs=$(index_reads "$work/ROUTE.CFG" "$work/NODE30K")
  without_hubs=$(index_reads "$work/ROUTE.CFG.nohub" "$work/NODE30K")
  hub_lines=$(value hub_lines "$work/route.txt")
  expected=$(value expected_reads "$work/route.txt")
  finds=$(value finds "$work/route.txt")
  walked=$(value records_walked "$work/route.txt")
  counted=$(value records_counted "$work/route.txt")
  measured=$((with_hubs - without_hubs))
  printf '  %-60s %8s\n' "nodelist pread64 calls, ROUTE.CFG with its $hub_lines hub lines:" \
    "$with_hubs" "nodelist pread64 calls, ROUTE.CFG.nohub (hub lines commented out):" \
    "$without_hubs"
  printf '  %-60s %8s (%s per hub line)\n' "difference:" "$measured" "$(ratio "$measured" "$hub_lines")"
  echo "  expected from the nodelist: $finds index searches x ($levels levels + 1 record)" \
       "+ $walked records walked + $counted read on to count members left out"
  echo "    = $expected ($(ratio "$expected" "$hub_lines") per hub line;" \
       "$(value continued_lines "$work/route.txt") lines went on with the previous line's walk)"
  printf '  %-62s %s\n' "Goal: one block read per level per lookup, one read per record:" \
    "$(verdict $((measured == expected)))"
  read -r reads writes < <(calls "$work/PLAIN.CHG" "$work/NODE500K" read write | paste -sd ' ')
  read -r same_reads same_writes same_preads < <(calls "$work/PLAIN.CFG" "$work/NODE500K" read write pread64 | paste -sd ' ')
  rm -f "$work/RUN.CFG"
  plain_total=$(value route_bytes "$work/plain.txt")
  echo "  PLAIN.CHG: $reads read and $writes write calls for $plain_total bytes each way" \
       "($((plain_total / (reads > 0 ? reads : 1) / 1024)) KiB per read)"
  echo "  PLAIN.CFG, unchanged: $same_reads read, $same_preads pread64 (the comparison)" \
       "and $same_writes write calls"
fi
echo

# ---------------------------------------------------------------------------
# Microbenchmarks.

if [[ $micro -eq 1 ]]; then
  echo "== Microbenchmarks (Google Benchmark; scratch files in the work dir)"
  (cd "$(dirname "$line_io_bench")" &&
    TMPDIR="$work" ./line_io_bench --benchmark_min_time=1 2>&1 &&
    TMPDIR="$work" ./find_bench --benchmark_min_time=1 2>&1)
fi
