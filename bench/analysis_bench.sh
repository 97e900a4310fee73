#!/bin/sh
# The analysis benchmark: Quib's walk and whole analysis against peers on the same host folder
# (the emulated PC's D:), all measured in this one run.
#
#   bench/analysis_bench.sh [BIN_DIR] [WORK_DIR] [TOP_FOLDERS]
#
# TOP_FOLDERS (default 30) groups of 100 folders of 100 small files: 30 makes 300,131 files, 3
# makes 30,131, to see whether the cost per file stays flat.
# BIN_DIR holds analysis_bench (default build-release/bin: build it with
# `cmake --preset release && cmake --build --preset release --target analysis_bench`).
# Peers (Debian packages gdu, fd-find, sqlite3, findutils): gdu -npc, fdfind -HI, find's listing
# loaded by the sqlite3 shell into a table with Quib's pragmas and a NOCASE unique path, and
# SQLite's floor for the first analysis (analysis_bench floor: the same rows into the same schema,
# sorted, in one transaction, the secondary indexes built after the load).
# Cold figures need a page cache that can be dropped (root on a machine, not a container); COLD=no
# skips them.
set -eu

BIN=${1:-build-release/bin}
WORK=${2:-${TMPDIR:-/tmp}/quib-analysis-bench}
TOP_FOLDERS=${3:-30}
DRIVER="$BIN/analysis_bench"

missing=""
for tool in gdu fdfind sqlite3 find awk; do
  command -v "$tool" > /dev/null 2>&1 || missing="$missing $tool"
done
if [ -n "$missing" ]; then
  echo "missing peers:$missing (Debian packages: gdu fd-find sqlite3 findutils)" >&2
  exit 1
fi
[ -x "$DRIVER" ] || { echo "no $DRIVER: build the release preset first" >&2; exit 1; }

now() { date +%s.%N; }
elapsed() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", b - a }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "n/a" }'; }
per_second() { awk -v n="$1" -v s="$2" 'BEGIN { if (s > 0) printf "%.0f", n / s; else print "n/a" }'; }
field() { awk -v k="$1" '$1 == k { print $2 }'; }

# COLD=no leaves the page cache alone (a machine shared with others) and measures warm only.
can_drop=no
if [ "${COLD:-yes}" != no ] && [ -w /proc/sys/vm/drop_caches ]; then can_drop=yes; fi
drop_caches() { if [ "$can_drop" = yes ]; then sync; echo 3 > /proc/sys/vm/drop_caches; fi; }

rm -rf "$WORK"
mkdir -p "$WORK"
PC="$WORK/pc"
"$DRIVER" generate "$PC" "$TOP_FOLDERS" > /dev/null
W="$PC/drives/D"

# Wall time of one command, output discarded.
timed() {
  start=$(now)
  "$@" > /dev/null
  elapsed "$start" "$(now)"
}

# find + import: the listing, then one sqlite3 shell loading it.
find_and_import() {
  rm -f "$WORK/peer.db"
  find "$W" -type f -printf '%p\t%s\t%T@\n' > "$WORK/listing.tsv"
  sqlite3 "$WORK/peer.db" <<EOF
PRAGMA journal_mode = WAL;
PRAGMA synchronous = FULL;
CREATE TABLE archivos (ruta TEXT NOT NULL UNIQUE COLLATE NOCASE, tamano INTEGER NOT NULL,
  modificado REAL);
.mode tabs
.import $WORK/listing.tsv archivos
EOF
}

# Three rounds; every figure printed is the median of its rounds (the longest lock hold and the
# peak RSS also give their largest). The index is checked against find in every round.
ROUNDS=3
FIG="$WORK/figures"
mkdir -p "$FIG"
keep() { echo "$2" >> "$FIG/$1"; }  # $1 figure, $2 value
median() {
  sort -g "$FIG/$1" | awk '{ v[NR] = $1 } END { if (NR == 0) print "n/a"; else print v[int((NR + 1) / 2)] }'
}
largest() { sort -g "$FIG/$1" | tail -n 1; }
DB_FILES="$PC/drives/C/Users/usuario/AppData/Roaming/Quib/quib.db"

check_index() {
  check=$("$DRIVER" check "$PC")
  rows=$(echo "$check" | field rows)
  bytes=$(echo "$check" | field bytes)
  find_rows=$(find "$W" -type f | wc -l)
  find_bytes=$(find "$W" -type f -printf '%s\n' | awk '{ s += $1 } END { printf "%.0f", s }')
  if [ "$rows" != "$find_rows" ] || [ "$bytes" != "$find_bytes" ]; then
    echo "check FAILED: index $rows rows, $bytes bytes; find $find_rows files, $find_bytes bytes"
    exit 1
  fi
}

walks() {  # $1: warm or cold
  [ "$1" = cold ] && drop_caches
  walk_out=$("$DRIVER" walk "$PC")
  keep "$1.walk" "$(echo "$walk_out" | field seconds)"
  keep entries "$(echo "$walk_out" | field entries)"
  [ "$1" = cold ] && drop_caches
  keep "$1.gdu" "$(timed gdu -npc "$W")"
  [ "$1" = cold ] && drop_caches
  keep "$1.fd" "$(timed fdfind -HI . "$W")"
  [ "$1" = cold ] && drop_caches
  keep "$1.import" "$(timed find_and_import)"
}

analysis() {  # $1: figure prefix
  out=$("$DRIVER" analyze "$PC")
  keep "$1.seconds" "$(echo "$out" | field seconds)"
  keep "$1.rss" "$(echo "$out" | field peak_rss_kib)"
  keep "$1.lock" "$(echo "$out" | field longest_lock_seconds)"
  keep "$1.updated" "$(echo "$out" | field updated)"
  keep files "$(echo "$out" | field files)"
  check_index
}

# Warm: everything read once before measuring.
find "$W" > /dev/null
round=1
while [ "$round" -le "$ROUNDS" ]; do
  walks warm
  if [ "$can_drop" = yes ]; then walks cold; find "$W" > /dev/null; fi
  # A first analysis (every row new), one with nothing changed, one after touching 1 % of the
  # files.
  rm -f "$DB_FILES" "$DB_FILES-wal" "$DB_FILES-shm"
  analysis first
  # SQLite's floor for the same rows into the same schema, from the index just made.
  keep floor.seconds "$("$DRIVER" floor "$PC" | field seconds)"
  analysis unchanged
  "$DRIVER" touch "$PC" 100 > /dev/null
  analysis touched
  round=$((round + 1))
done

entries=$(median entries)
files=$(median files)
echo "medians of $ROUNDS rounds, $files files:"
for state in warm cold; do
  [ -f "$FIG/$state.walk" ] || continue
  walk=$(median "$state.walk")
  gdu_s=$(median "$state.gdu")
  echo "$state walk: $(per_second "$entries" "$walk") entries/s ($entries entries in ${walk} s)"
  echo "$state walk / gdu -npc: $(ratio "$walk" "$gdu_s") (gdu ${gdu_s} s)"
  echo "$state walk / fdfind -HI: $(ratio "$walk" "$(median "$state.fd")") (fdfind $(median "$state.fd") s)"
  echo "$state find + sqlite3 import: $(median "$state.import") s"
done
[ "$can_drop" = yes ] || echo "cold: not measured (the page cache cannot be dropped here)"
gdu_s=$(median warm.gdu)
for run in first unchanged touched; do
  s_=$(median "$run.seconds")
  echo "$run analysis: ${s_} s, $(per_second "$files" "$s_") files/s; / gdu -npc (warm): $(ratio "$s_" "$gdu_s")"
  echo "$run analysis: longest write-lock hold $(median "$run.lock") s (largest $(largest "$run.lock") s);" \
       "peak RSS $(median "$run.rss") KiB (largest $(largest "$run.rss") KiB)"
done
# The goals: no write transaction over 1 s, a first run <= 1.3 x SQLite's floor, one with nothing
# changed <= 1 x gdu, peak RSS <= 64 MB.
goal() {  # $1 name, $2 value, $3 bound
  verdict=$(awk -v v="$2" -v b="$3" 'BEGIN { if (v == "n/a") print "n/a"; else if (v + 0 <= b + 0) print "met"; else print "not met" }')
  echo "goal $1: $2 (at most $3): $verdict"
}
echo "SQLite's floor (the same rows sorted, one transaction, the indexes built after): $(median floor.seconds) s"
goal "first analysis / SQLite's floor" "$(ratio "$(median first.seconds)" "$(median floor.seconds)")" 1.3
echo "first analysis / gdu -npc (warm): $(ratio "$(median first.seconds)" "$gdu_s"); / fdfind -HI: $(ratio "$(median first.seconds)" "$(median warm.fd)")"
goal "unchanged analysis / gdu" "$(ratio "$(median unchanged.seconds)" "$gdu_s")" 1
for run in first unchanged touched; do
  goal "$run analysis, longest write-lock hold (s)" "$(largest "$run.lock")" 1
  goal "$run analysis, peak RSS (KiB)" "$(largest "$run.rss")" 62500
done
echo "first analysis / (find + sqlite3 import), warm: $(ratio "$(median first.seconds)" "$(median warm.import)")"
echo "touched analysis: $(median touched.updated) rows updated; / first: $(ratio "$(median touched.seconds)" "$(median first.seconds)")"
echo "check: the index held what find counts after every analysis"
rm -rf "$WORK"
