#!/usr/bin/env bash
# Kestrane's benchmark in one run: generates the inputs, times Kestrane
# against a plain copy and against sed, measures its peak memory and the
# reads its hub lines cost, then runs the microbenchmarks. See README.md.
#
#   bench/run.sh [--build DIR] [--baseline DIR] [--work DIR] [--rounds N]
#                [--plain-bytes N] [--real DIR] [--keep] [--no-micro]
#
#   --build DIR        build directory of a Release build with KESTRANE_BENCH=ON
#                      (default: build/bench, the bench preset's)
#   --baseline DIR     also time DIR/kestrane (another version's build) in the
#                      same rounds, beside this build's
#   --work DIR         where the inputs go (default: a new temporary directory,
#                      removed at the end); needs about 700 MB
#   --rounds N         timed rounds per file and command (default 5)
#   --plain-bytes N    size of the routing file without hub lines (default 200000000)
#   --real DIR         the real 1997 nodelist's index (NODEX.dat, NODEX.ndx) for
#                      the hub lines over a real nodelist (default: the fixtures'
#                      real-v7/1997 beside the checkout; left out when missing)
#   --keep             leave the work directory in place
#   --no-micro         leave out the Google Benchmark microbenchmarks
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
build="$here/../build/bench"
baseline=""
work=""
rounds=5
plain_bytes=200000000
keep=0
micro=1
real="$here/../../shared/fixtures/real-v7/1997"

while [[ $# -gt 0 ]]; do
  case "$1" in
    --build) build=$2; shift 2 ;;
    --baseline) baseline=$2; shift 2 ;;
    --work) work=$2; shift 2 ;;
    --rounds) rounds=$2; shift 2 ;;
    --plain-bytes) plain_bytes=$2; shift 2 ;;
    --real) real=$2; shift 2 ;;
    --keep) keep=1; shift ;;
    --no-micro) micro=0; shift ;;
    -h|--help) sed -n '2,22p' "${BASH_SOURCE[0]}" | sed 's/^# \{0,1\}//'; exit 0 ;;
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

# The routing file without hub lines is there up to six times at once (the
# input and its two changed twins, Kestrane's copy and its temporary file,
# or a copy's output).
need_kb=$((plain_bytes * 6 / 1024 + 200 * 1024))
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

# time_file LABEL MASTER BASE LINE-ENDS [NAME=MASTER...]: alternating rounds
# of Kestrane (and the baseline's, with --baseline) on MASTER, the copies,
# sed in the form it has always been timed in and in the fairest form for
# the input's line ends (crlf or lf), and Kestrane on each further MASTER.
# Leaves the medians in med[ROW] (rows: kestrane, kept, previous,
# previous-kept, cat, dd, sed, sed-fair, and each NAME, previous-NAME).
declare -A med
time_file() {
  local label=$1 master=$2 base=$3 ends=$4 r row
  shift 4
  local -a extra=("$@")
  local fair=sed-$ends
  local -a rows=(kestrane kept)
  [[ -n $previous ]] && rows+=(previous previous-kept)
  local pair
  for pair in "${extra[@]}"; do
    rows+=("${pair%%=*}")
    [[ -n $previous ]] && rows+=("previous-${pair%%=*}")
  done
  rows+=(cat dd sed sed-fair)
  local -A times=() text=()
  # One untimed pass of each puts the inputs in the page cache for all.
  run_kestrane "$kestrane" "$master" "$base" >/dev/null
  run_copy cat "$master" >/dev/null
  for pair in "${extra[@]}"; do run_copy cat "${pair#*=}" >/dev/null; done
  for ((r = 1; r <= rounds; r++)); do
    times[kestrane]+="$(run_kestrane "$kestrane" "$master" "$base") "
    times[kept]+="$(run_kestrane "$kestrane" "$master" "$base" keep-old) "
    if [[ -n $previous ]]; then
      times[previous]+="$(run_kestrane "$previous" "$master" "$base") "
      times[previous-kept]+="$(run_kestrane "$previous" "$master" "$base" keep-old) "
    fi
    for pair in "${extra[@]}"; do
      times[${pair%%=*}]+="$(run_kestrane "$kestrane" "${pair#*=}" "$base") "
      [[ -n $previous ]] &&
        times[previous-${pair%%=*}]+="$(run_kestrane "$previous" "${pair#*=}" "$base") "
    done
    times[cat]+="$(run_copy cat "$master") "
    times[dd]+="$(run_copy dd "$master") "
    times[sed]+="$(run_copy sed "$master") "
    times[sed-fair]+="$(run_copy "$fair" "$master") "
  done
  text[kestrane]="kestrane a NODEX"
  text[kept]="kestrane a NODEX, old file kept"
  text[previous]="previous version"
  text[previous-kept]="previous version, old file kept"
  for pair in "${extra[@]}"; do
    text[${pair%%=*}]="kestrane on $(basename "${pair#*=}")"
    text[previous-${pair%%=*}]="previous version on $(basename "${pair#*=}")"
  done
  text[cat]="cat a > b && sync b"
  text[dd]="dd if=a of=b bs=128K && sync b"
  text[sed]="sed 's/\\r*\$/\\r/' a > b && sync b"
  if [[ $ends == crlf ]]; then
    text[sed-fair]="sed 's/\\r\$//;s/\$/\\r/' a > b && sync b"
  else
    text[sed-fair]="sed 's/\$/\\r/' a > b && sync b"
  fi
  echo "$label, $rounds rounds, alternating"
  printf '  %-48s %9s %9s %9s\n' "" "median" "min" "x cat"
  local stat_med stat_min
  local -A mins=()
  for row in "${rows[@]}"; do
    read -r stat_med stat_min < <(tr ' ' '\n' <<<"${times[$row]}" | grep . | stats)
    med[$row]=$stat_med
    mins[$row]=$stat_min
  done
  for row in "${rows[@]}"; do
    printf '  %-48s %8.3fs %8.3fs %8.2fx\n' "${text[$row]}" "${med[$row]}" "${mins[$row]}" \
      "$(awk -v a="${med[$row]}" -v b="${med[cat]}" 'BEGIN { printf "%.2f", a / b }')"
  done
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
# A routing file with hub lines and its baseline, the same file with them
# commented out, are both rewritten whole: their first line ends with a bare
# line feed, so that the rewrite differs from the first line on in both.
# (Left as it is, the baseline would be its own rewrite: it would write and
# sync nothing, and the difference would charge the whole write-out and
# sync to the hub lines.)
for file in "$work/ROUTE.CFG" "$work/ROUTE.CFG.nohub"; do sed -i '1s/\r$//' "$file"; done
[[ $have_real -eq 1 ]] && for file in "$work/R1997.CFG" "$work/R1997.CFG.nohub"; do sed -i '1s/\r$//' "$file"; done
# PLAIN.CFG's lines end with CR LF, so its rewrite is the file itself and
# Kestrane leaves it alone. PLAIN.CHG is the same after one first line with
# a bare line feed: its rewrite differs from the first line on and is
# written whole. PLAIN.END differs only in its last line, which ends with a
# bare line feed: the comparison finds the difference at the very end, and
# what matched before it is copied then.
{ printf '; changed\n'; cat "$work/PLAIN.CFG"; } >"$work/PLAIN.CHG"
{ head -c -2 "$work/PLAIN.CFG"; printf '\n'; } >"$work/PLAIN.END"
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
if [[ $have_real -eq 1 ]]; then
  printf '  %-30s %s lines, %s bytes, %s hub lines (%s hub groups) of its %s hubs\n' \
    "R1997.CFG (the real 1997 list):" "$(value route_lines "$work/r1997.txt")" \
    "$(value route_bytes "$work/r1997.txt")" "$(value hub_lines "$work/r1997.txt")" \
    "$(value hub_groups "$work/r1997.txt")" "$(value hubs "$work/r1997.txt")"
else
  printf '  %-30s %s\n' "R1997.CFG:" "left out: no NODEX.dat and NODEX.ndx in $real (--real DIR)"
fi
printf '  %-30s %s\n' "ROUTE.CFG, R1997.CFG:" "each with its .nohub twin, first line ending in a bare line feed" \
  "PLAIN.CHG:" "PLAIN.CFG after one line with a bare line feed" \
  "PLAIN.END:" "PLAIN.CFG with a bare line feed ending its last line"
echo

# ---------------------------------------------------------------------------
# Wall time.

plain_mb=$(awk -v b="$(value route_bytes "$work/plain.txt")" 'BEGIN { printf "%.0f", b / 1e6 }')
echo "== Wall time (seconds; the copy and sed outputs are synced like Kestrane's temporary file)"
time_file "PLAIN.CHG ($plain_mb MB, no hub lines; the rewrite differs from its first line)" \
  "$work/PLAIN.CHG" "$work/NODE500K" crlf end="$work/PLAIN.END"
plain_kestrane=${med[kestrane]} plain_kept=${med[kept]} plain_cat=${med[cat]}
plain_dd=${med[dd]} plain_sed=${med[sed]} plain_sed_fair=${med[sed-fair]} plain_end=${med[end]}
plain_previous=${med[previous]:-} plain_previous_end=${med[previous-end]:-}
echo
# The hourly case: the rewrite is what the file already holds, so nothing
# is written or synced and the routing file stays as it was.
unchanged_times=""
run_kestrane "$kestrane" "$work/PLAIN.CFG" "$work/NODE500K" >/dev/null
for ((r = 1; r <= rounds; r++)); do
  unchanged_times+="$(run_kestrane "$kestrane" "$work/PLAIN.CFG" "$work/NODE500K") "
done
read -r plain_unchanged unchanged_min < <(tr ' ' '\n' <<<"$unchanged_times" | grep . | stats)
echo "PLAIN.CFG ($plain_mb MB, its own rewrite), $rounds rounds"
printf '  %-48s %8.3fs %8.3fs %8.2fx of the changed rewrite\n' "kestrane a NODEX, unchanged" \
  "$plain_unchanged" "$unchanged_min" "$(ratio "$plain_unchanged" "$plain_kestrane")"
rm -f "$work/RUN.CFG"
echo
hub_lines=$(value hub_lines "$work/route.txt")
time_file "ROUTE.CFG (100,000 lines, $hub_lines hub lines)" "$work/ROUTE.CFG" "$work/NODE30K" \
  crlf nohub="$work/ROUTE.CFG.nohub"
route_kestrane=${med[kestrane]} route_cat=${med[cat]} route_nohub=${med[nohub]}
route_sed=${med[sed]} route_sed_fair=${med[sed-fair]} route_previous=${med[previous]:-}
echo
# What a hub line costs: the same file with its hub lines commented out
# takes the copy's time alone.
us_per_hub_line=$(awk -v a="$route_kestrane" -v b="$route_nohub" -v n="$hub_lines" \
  'BEGIN { printf "%.2f", (a - b) * 1e6 / n }')
echo "  hub lines: ($route_kestrane s - $route_nohub s) / $hub_lines = $us_per_hub_line µs per hub line (medians)"
if [[ -n $previous ]]; then
  previous_us_per_hub_line=$(awk -v a="${med[previous]}" -v b="${med[previous-nohub]}" -v n="$hub_lines" \
    'BEGIN { printf "%.2f", (a - b) * 1e6 / n }')
  echo "  the previous version: (${med[previous]} s - ${med[previous-nohub]} s) / $hub_lines =" \
       "$previous_us_per_hub_line µs per hub line"
fi
echo
if [[ $have_real -eq 1 ]]; then
  real_hub_lines=$(value hub_lines "$work/r1997.txt")
  time_file "R1997.CFG (100,000 lines, $real_hub_lines hub lines over the real 1997 nodelist)" \
    "$work/R1997.CFG" "$work/R1997/NODEX" crlf nohub="$work/R1997.CFG.nohub"
  real_kestrane=${med[kestrane]} real_cat=${med[cat]} real_nohub=${med[nohub]}
  real_us_per_hub_line=$(awk -v a="$real_kestrane" -v b="$real_nohub" -v n="$real_hub_lines" \
    'BEGIN { printf "%.2f", (a - b) * 1e6 / n }')
  echo "  hub lines: ($real_kestrane s - $real_nohub s) / $real_hub_lines = $real_us_per_hub_line µs per hub line (medians)"
  if [[ -n $previous ]]; then
    echo "  the previous version: (${med[previous]} s - ${med[previous-nohub]} s) / $real_hub_lines =" \
         "$(awk -v a="${med[previous]}" -v b="${med[previous-nohub]}" -v n="$real_hub_lines" \
           'BEGIN { printf "%.2f", (a - b) * 1e6 / n }') µs per hub line"
  fi
  echo
fi
x_cat=$(ratio "$plain_kestrane" "$plain_cat")
x_dd=$(ratio "$plain_kestrane" "$plain_dd")
x_sed=$(ratio "$plain_sed" "$plain_kestrane")
x_sed_fair=$(ratio "$plain_sed_fair" "$plain_kestrane")
x_kept_cat=$(ratio "$plain_kept" "$plain_cat")
x_kept_dd=$(ratio "$plain_kept" "$plain_dd")
x_unchanged=$(ratio "$plain_unchanged" "$plain_kestrane")
x_end=$(ratio "$plain_end" "$plain_kestrane")
x_route_cat=$(ratio "$route_kestrane" "$route_cat")
x_route_sed=$(ratio "$route_sed" "$route_kestrane")
x_route_sed_fair=$(ratio "$route_sed_fair" "$route_kestrane")
goal() {  # text value unit verdict
  printf '  %-78s %8s%-2s %s\n' "$1" "$2" "$3" "$4"
}
echo "Goals (medians):"
goal "PLAIN.CHG: Kestrane within 1.5x of the copy (cat a > b && sync b):" "$x_cat" x \
  "$(verdict "$(at_most "$x_cat" 1.5)")"
goal "PLAIN.CHG: Kestrane within 1.5x of a user-space copy (dd bs=128K):" "$x_dd" x \
  "$(verdict "$(at_most "$x_dd" 1.5)")"
goal "PLAIN.CHG: the same with the old file kept, like for like (cat):" "$x_kept_cat" x \
  "$(verdict "$(at_most "$x_kept_cat" 1.5)")"
goal "PLAIN.CHG: the same with the old file kept, like for like (dd):" "$x_kept_dd" x \
  "$(verdict "$(at_most "$x_kept_dd" 1.5)")"
goal "PLAIN.CHG: at least 5x faster than sed as timed before (s/\\r*\$/\\r/):" "$x_sed" x \
  "$(verdict "$(at_least "$x_sed" 5)")"
goal "PLAIN.CFG: an unchanged rewrite well under 3/4 of a changed one:" "$x_unchanged" x \
  "$(verdict "$(at_most "$x_unchanged" 0.75)")"
goal "PLAIN.END: a difference in the last line within 1.1x of one in the first:" "$x_end" x \
  "$(verdict "$(at_most "$x_end" 1.1)")"
goal "ROUTE.CFG: within 3x of the copy (cat):" "$x_route_cat" x \
  "$(verdict "$(at_most "$x_route_cat" 3)")"
goal "ROUTE.CFG: at most 6 µs per hub line:" "$us_per_hub_line" "µs" \
  "$(verdict "$(at_most "$us_per_hub_line" 6)")"
if [[ $have_real -eq 1 ]]; then
  x_real_cat=$(ratio "$real_kestrane" "$real_cat")
  goal "R1997.CFG: within 3x of the copy (cat):" "$x_real_cat" x \
    "$(verdict "$(at_most "$x_real_cat" 3)")"
  goal "R1997.CFG: at most 2.5 µs per hub line:" "$real_us_per_hub_line" "µs" \
    "$(verdict "$(at_most "$real_us_per_hub_line" 2.5)")"
fi
echo "  Against sed in its fairest form for CR LF input (s/\\r\$//;s/\$/\\r/), no goal set:" \
     "Kestrane is ${x_sed_fair}x faster on PLAIN.CHG, ${x_route_sed_fair}x on ROUTE.CFG" \
     "(${x_route_sed}x than sed as timed before)"
if [[ -n $previous ]]; then
  echo "  (the previous version: PLAIN.CHG $plain_previous s, PLAIN.END $plain_previous_end s," \
       "$(ratio "$plain_previous_end" "$plain_previous")x; ROUTE.CFG $route_previous s)"
fi
echo

# ---------------------------------------------------------------------------
# Peak memory.

echo "== Peak memory (maximum resident set size, /usr/bin/time -v)"
if [[ $have_time -eq 0 ]]; then
  echo "  SKIPPED: GNU time is not installed as /usr/bin/time (Debian package: time)"
else
  peak() {  # master base [binary]
    cp "$1" "$work/RUN.CFG"
    /usr/bin/time -v -o "$work/time.txt" "${3:-$kestrane}" "$work/RUN.CFG" "$2" >/dev/null 2>&1
    sed -n 's/^[[:space:]]*Maximum resident set size (kbytes): //p' "$work/time.txt"
  }
  small_kb=$(peak "$work/ROUTE.CFG" "$work/NODE30K")
  large_kb=$(peak "$work/PLAIN.CHG" "$work/NODE500K")
  end_kb=$(peak "$work/PLAIN.END" "$work/NODE500K")
  real_kb=""
  [[ $have_real -eq 1 ]] && real_kb=$(peak "$work/R1997.CFG" "$work/R1997/NODEX")
  rm -f "$work/RUN.CFG"
  printf '  %-44s %8s KB\n' "ROUTE.CFG ($(value route_bytes "$work/route.txt") bytes):" "$small_kb"
  printf '  %-44s %8s KB\n' "PLAIN.CHG ($(value route_bytes "$work/plain.txt") bytes):" "$large_kb"
  printf '  %-44s %8s KB\n' "PLAIN.END (the same size, a late difference):" "$end_kb"
  [[ -n $real_kb ]] && printf '  %-44s %8s KB\n' "R1997.CFG (the real 1997 nodelist):" "$real_kb"
  difference=$((large_kb > small_kb ? large_kb - small_kb : small_kb - large_kb))
  printf '  %-62s %6s KB  %s\n' "Goal: the same within 1 MB (1024 KB), the file never held whole:" \
    "$difference" "$(verdict $((difference <= 1024)))"
  largest=$small_kb
  for kb in "$large_kb" "$end_kb" $real_kb; do ((kb > largest)) && largest=$kb; done
  printf '  %-62s %6s KB  %s\n' "Goal: at most 4 MB (4096 KB) at every size:" "$largest" \
    "$(verdict $((largest <= 4096)))"
  if [[ -n $previous ]]; then
    echo "  the previous version: ROUTE.CFG $(peak "$work/ROUTE.CFG" "$work/NODE30K" "$previous") KB," \
         "PLAIN.CHG $(peak "$work/PLAIN.CHG" "$work/NODE500K" "$previous") KB$([[ $have_real -eq 1 ]] &&
           echo ", R1997.CFG $(peak "$work/R1997.CFG" "$work/R1997/NODEX" "$previous") KB")"
    rm -f "$work/RUN.CFG"
  fi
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
    strace -f -c -e trace=pread64 -P "$2.DAT" -P "$2.NDX" -P "$2.dat" -P "$2.ndx" -o "$work/strace.txt" \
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
  echo "  read one block a level and one record at a time, the same lines would cost:" \
       "$finds index searches x ($levels levels + 1 record)"
  echo "    + $walked records walked + $counted read on to count members left out" \
       "= $expected ($(ratio "$expected" "$hub_lines") per hub line;" \
       "$(value continued_lines "$work/route.txt") lines went on with the previous line's walk)"
  per_hub_line=$(ratio "$measured" "$hub_lines")
  printf '  %-62s %7s  %s\n' "Goal: at most 3 reads of the nodelist files per hub line:" \
    "$per_hub_line" "$(verdict "$(at_most "$per_hub_line" 3)")"
  if [[ $have_real -eq 1 ]]; then
    real_with=$(index_reads "$work/R1997.CFG" "$work/R1997/NODEX")
    real_without=$(index_reads "$work/R1997.CFG.nohub" "$work/R1997/NODEX")
    real_measured=$((real_with - real_without))
    real_per_hub_line=$(ratio "$real_measured" "$real_hub_lines")
    printf '  %-60s %8s\n' "nodelist pread64 calls, R1997.CFG with its $real_hub_lines hub lines:" \
      "$real_with" "nodelist pread64 calls, R1997.CFG.nohub:" "$real_without"
    printf '  %-60s %8s (%s per hub line)\n' "difference:" "$real_measured" "$real_per_hub_line"
    if [[ -n $previous ]]; then
      previous_reads=$(("$(kestrane=$previous index_reads "$work/R1997.CFG" "$work/R1997/NODEX")" -
        "$(kestrane=$previous index_reads "$work/R1997.CFG.nohub" "$work/R1997/NODEX")"))
      echo "  the previous version: $previous_reads ($(ratio "$previous_reads" "$real_hub_lines") per hub line)"
    fi
    printf '  %-62s %7s  %s\n' "Goal: at most 1 read of the nodelist files per hub line (R1997):" \
      "$real_per_hub_line" "$(verdict "$(at_most "$real_per_hub_line" 1)")"
  fi
  # The routing stream reads at its own offsets (pread64), the nodelist
  # files too; plain reads are the start-up's.
  read -r plain_reads preads writes < <(calls "$work/PLAIN.CHG" "$work/NODE500K" read pread64 write | paste -sd ' ')
  reads=$((plain_reads + preads))
  read -r same_plain same_preads same_writes < <(calls "$work/PLAIN.CFG" "$work/NODE500K" read pread64 write | paste -sd ' ')
  same_reads=$((same_plain + same_preads))
  rm -f "$work/RUN.CFG"
  plain_total=$(value route_bytes "$work/plain.txt")
  echo "  PLAIN.CHG: $reads read and pread64 and $writes write calls for $plain_total bytes each way" \
       "($((plain_total / (reads > 0 ? reads : 1) / 1024)) KiB per read)"
  echo "  PLAIN.CFG, unchanged: $same_reads read and pread64 (the stream's and the comparison's)" \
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
