#!/bin/sh
# The duplicate benchmark: Quib's duplicate search against jdupes and rdfind on the same host
# folder (the library root D:\Casa of one emulated PC), all measured in this one run, with a
# truth oracle for Quib's groups.
#
#   bench/duplicates_bench.sh [BIN_DIR] [WORK_DIR] [FILES]
#
# BIN_DIR holds duplicates_bench (default build-release/bin: build it with
# `cmake --preset release && cmake --build --preset release --target duplicates_bench`).
# Peers: the Debian packages jdupes and rdfind. When they are missing the script installs them
# with apt-get where it may (as root), and otherwise measures Quib alone and says so.
# Cold figures need a page cache that can be dropped (root on a machine, not a container).
set -eu

BIN=${1:-build-release/bin}
WORK=${2:-${TMPDIR:-/tmp}/quib-duplicates-bench}
FILES=${3:-600}
DRIVER="$(cd "$BIN" 2> /dev/null && pwd)/duplicates_bench"
[ -x "$DRIVER" ] || { echo "no $DRIVER: build the release preset first" >&2; exit 1; }

peers=yes
if ! command -v jdupes > /dev/null 2>&1 || ! command -v rdfind > /dev/null 2>&1; then
  if [ "$(id -u)" = 0 ] && command -v apt-get > /dev/null 2>&1; then
    echo "installing the peers (Debian packages jdupes rdfind)"
    apt-get install -y -q jdupes rdfind > /dev/null || true
  fi
fi
if ! command -v jdupes > /dev/null 2>&1 || ! command -v rdfind > /dev/null 2>&1; then
  echo "peers skipped: jdupes and rdfind are not installed (apt-get install jdupes rdfind);" \
       "Quib is measured alone"
  peers=no
fi

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "n/a" }'; }
field() { awk -v k="$1" '$1 == k { print $2 }'; }
mib() { awk -v b="$1" 'BEGIN { printf "%.1f MiB", b / 1048576 }'; }

can_drop=no
if [ -w /proc/sys/vm/drop_caches ]; then can_drop=yes; fi
drop_caches() { sync; echo 3 > /proc/sys/vm/drop_caches; }

rm -rf "$WORK"
mkdir -p "$WORK"
PC="$WORK/pc"
"$DRIVER" generate "$PC" "$FILES"
"$DRIVER" analyze "$PC" | sed 's/^/analysis /'
ROOT="$PC/drives/D/Casa"

# One line per tool and cache state: wall time, bytes read, peak RSS, groups.
report() {  # $1 tool, $2 state, $3 measurement, $4 groups
  printf '%-14s %-5s %8s s  read %12s  peak RSS %8s KiB  groups %s\n' "$1" "$2" \
    "$(echo "$3" | field seconds)" "$(mib "$(echo "$3" | field read_bytes)")" \
    "$(echo "$3" | field peak_rss_kib)" "$4"
}

# jdupes -m ends with "N duplicate files (in M sets), …".
jdupes_sets() { sed -n 's/.*(in \([0-9]*\) sets).*/\1/p' "$1" | head -n 1; }
# rdfind -dryrun prints how many files are not unique; it counts no sets without its results file.
rdfind_files() { sed -n 's/.*you have \([0-9]*\) files that are not unique.*/\1 files/p' "$1" | head -n 1; }

measure() {  # $1: warm or cold
  state=$1
  [ "$state" = cold ] && drop_caches
  quib=$("$DRIVER" find "$PC" fresh) || { echo "$quib"; echo "check FAILED"; exit 1; }
  report quib "$state" "$quib" "$(echo "$quib" | field groups) (check $(echo "$quib" | field check))"
  eval "quib_${state}_s=$(echo "$quib" | field seconds)"
  eval "quib_${state}_read=$(echo "$quib" | field read_bytes)"
  [ "$peers" = yes ] || return 0
  [ "$state" = cold ] && drop_caches
  m=$("$DRIVER" run "$WORK/jdupes.out" -- jdupes -r -m -q -X size+=:1M "$ROOT")
  report "jdupes" "$state" "$m" "$(jdupes_sets "$WORK/jdupes.out")"
  [ "$state" = cold ] && drop_caches
  m=$("$DRIVER" run "$WORK/jdupes-Q.out" -- jdupes -r -m -q -Q -X size+=:1M "$ROOT")
  report "jdupes -Q" "$state" "$m" "$(jdupes_sets "$WORK/jdupes-Q.out")"
  eval "jq_${state}_s=$(echo "$m" | field seconds)"
  eval "jq_${state}_read=$(echo "$m" | field read_bytes)"
  [ "$state" = cold ] && drop_caches
  m=$(cd "$WORK" && "$DRIVER" run "$WORK/rdfind.out" -- rdfind -dryrun true -makeresultsfile false \
        -minsize 1048576 "$ROOT")
  report "rdfind" "$state" "$m" "$(rdfind_files "$WORK/rdfind.out")"
  eval "rd_${state}_s=$(echo "$m" | field seconds)"
  eval "rd_${state}_read=$(echo "$m" | field read_bytes)"
}

ratios() {  # $1: warm or cold
  eval "q_s=\$quib_${1}_s q_r=\$quib_${1}_read jq_s=\$jq_${1}_s jq_r=\$jq_${1}_read"
  eval "rd_s=\$rd_${1}_s rd_r=\$rd_${1}_read"
  echo "$1 quib / jdupes -Q: time $(ratio "$q_s" "$jq_s"), bytes read $(ratio "$q_r" "$jq_r")"
  echo "$1 quib / rdfind:    time $(ratio "$q_s" "$rd_s"), bytes read $(ratio "$q_r" "$rd_r")"
}

# Warm: the tree read once before measuring.
cat "$ROOT"/*/* "$ROOT"/*/*/* "$ROOT"/*/*/*/* > /dev/null 2>&1 || true
measure warm
if [ "$can_drop" = yes ]; then measure cold; else echo "cold: not measured (the page cache cannot be dropped here)"; fi
if [ "$peers" = yes ]; then
  ratios warm
  if [ "$can_drop" = yes ]; then ratios cold; fi
fi
second=$("$DRIVER" find "$PC")
echo "second quib search: $(echo "$second" | field seconds) s, hashed $(mib "$(echo "$second" | field hashed_bytes)"), read $(mib "$(echo "$second" | field read_bytes)") (check $(echo "$second" | field check))"
rm -rf "$WORK"
