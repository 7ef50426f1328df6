#!/usr/bin/env bash
# The bash completion of kestrane: each line as typed, and what completing
# its last word offers. Options only before the arguments; the routing
# file's name, then the nodelist's base name (the .DAT and .NDX files'
# names without their extension, and directories); nothing after --help,
# --version or the two arguments.
#
#   bash bash_completion_test.sh <completion file> <work directory>
set -u
# shellcheck source=/dev/null
source "$1" || exit 1
rm -rf "$2" && mkdir -p "$2/nl" "$2/nodes dir" && cd "$2" || exit 1
touch -- ROUTE.CFG route.old -odd.cfg nl/NODEX.DAT nl/NODEX.NDX nl/OTHER.ndx nl/README \
  "nodes dir/NODEX.dat"

failed=0
# check EXPECTED WORD...: completing the last WORD offers EXPECTED, the
# offers sorted and each followed by a blank.
check() {
  local expected=$1
  shift
  COMP_WORDS=(kestrane "$@")
  COMP_CWORD=$#
  COMPREPLY=()
  _kestrane 2>/dev/null
  local got=''
  if ((${#COMPREPLY[@]})); then
    got=$(printf '%s\n' "${COMPREPLY[@]}" | LC_ALL=C sort | tr '\n' ' ')
  fi
  if [[ $got != "$expected" ]]; then
    echo "kestrane $*: offered [$got], expected [$expected]"
    failed=1
  fi
}

all='-- --check --dry-run --help --quiet --verbose --version -V -h -n -q -v '
check '-odd.cfg ROUTE.CFG nl nodes dir route.old ' ''
check "$all" -
check '-- --check --dry-run --help --quiet --verbose --version ' --
check '--dry-run ' --d
check '--verbose --version ' -q --ver
check 'ROUTE.CFG ' R
check 'ROUTE.CFG ' -qv R
check 'route.old ' -n r
check '-odd.cfg ' -- -o
check '' -q -- --
check 'nl nodes dir ' ROUTE.CFG n
check 'nl/NODEX nl/OTHER ' ROUTE.CFG nl/
check 'nodes dir/NODEX ' -- -odd.cfg 'nodes dir/'
check '' ROUTE.CFG -
check '' ROUTE.CFG nl/NODEX ''
check '' ROUTE.CFG nl/NODEX -
check '' --help R
check '' -qh ''
check '' -V ''
exit $failed
