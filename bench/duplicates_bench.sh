#!/bin/sh
# The duplicate benchmark: Quib's duplicate search against jdupes, rdfind and fdupes on the same
# folder (the library root D:\Casa of one emulated PC), all measured in this one run, with a
# truth oracle for Quib's groups.
#
#   bench/duplicates_bench.sh [BIN_DIR] [WORK_DIR] [FILES]
#
# BIN_DIR holds duplicates_bench (default build-release/bin: build it with
# `cmake --preset release && cmake --build --preset release --target duplicates_bench`).
# Peers: the Debian packages jdupes, rdfind and fdupes. When they are missing the script installs
# them with apt-get where it may (as root), and otherwise measures Quib alone and says so.
# Cold figures need a page cache that can be dropped (root on a machine, not a container).
set -eu

BIN=${1:-build-release/bin}
WORK=${2:-${TMPDIR:-/tmp}/quib-duplicates-bench}
FILES=${3:-600}
DRIVER="$(cd "$BIN" 2> /dev/null && pwd)/duplicates_bench"
[ -x "$DRIVER" ] || { echo "no $DRIVER: build the release preset first" >&2; exit 1; }

peers=yes
have_peers() {
  command -v jdupes > /dev/null 2>&1 && command -v rdfind > /dev/null 2>&1 &&
    command -v fdupes > /dev/null 2>&1
}
if ! have_peers; then
  if [ "$(id -u)" = 0 ] && command -v apt-get > /dev/null 2>&1; then
    echo "installing the peers (Debian packages jdupes rdfind fdupes)"
    apt-get install -y -q jdupes rdfind fdupes > /dev/null || true
  fi
fi
if ! have_peers; then
  echo "peers skipped: jdupes, rdfind and fdupes are not all installed" \
       "(apt-get install jdupes rdfind fdupes); Quib is measured alone"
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

# Three rounds: in each, every tool warm, then (where the page cache can be dropped) cold; each
# figure printed is the median of its three rounds. Quib's groups are checked against the truth
# in every round.
ROUNDS=3
FIG="$WORK/figures"
mkdir -p "$FIG"

# Keeps one round's seconds, bytes read, peak RSS and groups of a tool in a cache state.
keep() {  # $1 tool key, $2 state, $3 measurement, $4 groups
  for k in seconds read_bytes peak_rss_kib; do
    echo "$3" | field "$k" >> "$FIG/$1.$2.$k"
  done
  echo "$4" > "$FIG/$1.$2.groups"
}
median() {  # $1 file of numbers, one a line
  sort -g "$1" | awk '{ v[NR] = $1 } END { if (NR == 0) print "n/a"; else print v[int((NR + 1) / 2)] }'
}
report() {  # $1 tool key, $2 label, $3 state
  f="$FIG/$1.$3"
  [ -f "$f.seconds" ] || return 0
  printf '%-14s %-5s %8s s  read %12s  peak RSS %8s KiB  groups %s\n' "$2" "$3" \
    "$(median "$f.seconds")" "$(mib "$(median "$f.read_bytes")")" \
    "$(median "$f.peak_rss_kib")" "$(cat "$f.groups")"
}

# jdupes and fdupes with -m end with "N duplicate files (in M sets), …".
dupe_sets() { sed -n 's/.*(in \([0-9]*\) sets).*/\1/p' "$1" | head -n 1; }
# rdfind -dryrun prints how many files are not unique; it counts no sets without its results file.
rdfind_files() { sed -n 's/.*you have \([0-9]*\) files that are not unique.*/\1 files/p' "$1" | head -n 1; }

measure() {  # $1: warm or cold
  state=$1
  [ "$state" = cold ] && drop_caches
  quib=$("$DRIVER" find "$PC" fresh) || { echo "$quib"; echo "check FAILED"; exit 1; }
  [ "$(echo "$quib" | field check)" = ok ] || { echo "$quib"; echo "check FAILED"; exit 1; }
  keep quib "$state" "$quib" "$(echo "$quib" | field groups) (check $(echo "$quib" | field check))"
  [ "$peers" = yes ] || return 0
  [ "$state" = cold ] && drop_caches
  m=$("$DRIVER" run "$WORK/jdupes.out" -- jdupes -r -m -q -X size+=:1M "$ROOT")
  keep jdupes "$state" "$m" "$(dupe_sets "$WORK/jdupes.out")"
  [ "$state" = cold ] && drop_caches
  m=$("$DRIVER" run "$WORK/jdupes-Q.out" -- jdupes -r -m -q -Q -X size+=:1M "$ROOT")
  keep jdupesQ "$state" "$m" "$(dupe_sets "$WORK/jdupes-Q.out")"
  [ "$state" = cold ] && drop_caches
  m=$(cd "$WORK" && "$DRIVER" run "$WORK/rdfind.out" -- rdfind -dryrun true -makeresultsfile false \
        -minsize 1048576 "$ROOT")
  keep rdfind "$state" "$m" "$(rdfind_files "$WORK/rdfind.out")"
  [ "$state" = cold ] && drop_caches
  m=$("$DRIVER" run "$WORK/fdupes.out" -- fdupes -r -m -q -G 1048576 "$ROOT")
  keep fdupes "$state" "$m" "$(dupe_sets "$WORK/fdupes.out")"
}

ratios() {  # $1: warm or cold
  q_s=$(median "$FIG/quib.$1.seconds")
  q_r=$(median "$FIG/quib.$1.read_bytes")
  least=""
  for tool in jdupes jdupesQ rdfind fdupes; do
    r=$(median "$FIG/$tool.$1.read_bytes")
    if [ -z "$least" ] || awk -v a="$r" -v b="$least" 'BEGIN { exit !(a < b) }'; then least=$r; fi
  done
  for pair in "jdupesQ:jdupes -Q" "jdupes:jdupes" "rdfind:rdfind" "fdupes:fdupes"; do
    tool=${pair%%:*}
    printf '%s quib / %-10s time %s, bytes read %s\n' "$1" "$(echo "${pair#*:}"):" \
      "$(ratio "$q_s" "$(median "$FIG/$tool.$1.seconds")")" \
      "$(ratio "$q_r" "$(median "$FIG/$tool.$1.read_bytes")")"
  done
  echo "$1 quib bytes read / the least any tool read: $(ratio "$q_r" "$least")"
}

# Warm: the tree read once before measuring.
cat "$ROOT"/*/* "$ROOT"/*/*/* "$ROOT"/*/*/*/* > /dev/null 2>&1 || true
round=1
while [ "$round" -le "$ROUNDS" ]; do
  measure warm
  if [ "$can_drop" = yes ]; then measure cold; fi
  round=$((round + 1))
done
echo "medians of $ROUNDS rounds:"
for state in warm cold; do
  report quib "quib" "$state"
  report jdupes "jdupes" "$state"
  report jdupesQ "jdupes -Q" "$state"
  report rdfind "rdfind" "$state"
  report fdupes "fdupes" "$state"
done
[ "$can_drop" = yes ] || echo "cold: not measured (the page cache cannot be dropped here)"
if [ "$peers" = yes ]; then
  ratios warm
  if [ "$can_drop" = yes ]; then ratios cold; fi
fi
second=$("$DRIVER" find "$PC")
echo "second quib search: $(echo "$second" | field seconds) s, hashed $(mib "$(echo "$second" | field hashed_bytes)"), read $(mib "$(echo "$second" | field read_bytes)") (check $(echo "$second" | field check))"
rm -rf "$WORK"
