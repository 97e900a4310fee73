#!/bin/sh
# The analysis benchmark: Quib's walk and whole analysis against peers on the same host folder
# (the emulated PC's D:), all measured in this one run.
#
#   bench/analysis_bench.sh [BIN_DIR] [WORK_DIR]
#
# BIN_DIR holds analysis_bench (default build-release/bin: build it with
# `cmake --preset release && cmake --build --preset release --target analysis_bench`).
# Peers (Debian packages gdu, fd-find, sqlite3, findutils): gdu -npc, fdfind -HI, and find's
# listing loaded by the sqlite3 shell into a table with Quib's pragmas and a NOCASE unique path.
# Cold figures need a page cache that can be dropped (root on a machine, not a container).
set -eu

BIN=${1:-build-release/bin}
WORK=${2:-${TMPDIR:-/tmp}/quib-analysis-bench}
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

can_drop=no
if [ -w /proc/sys/vm/drop_caches ]; then can_drop=yes; fi
drop_caches() { if [ "$can_drop" = yes ]; then sync; echo 3 > /proc/sys/vm/drop_caches; fi; }

rm -rf "$WORK"
mkdir -p "$WORK"
PC="$WORK/pc"
"$DRIVER" generate "$PC" > /dev/null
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

measure() {  # $1: warm or cold
  [ "$1" = cold ] && drop_caches
  walk_out=$("$DRIVER" walk "$PC")
  walk=$(echo "$walk_out" | field seconds)
  entries=$(echo "$walk_out" | field entries)
  [ "$1" = cold ] && drop_caches
  gdu_s=$(timed gdu -npc "$W")
  [ "$1" = cold ] && drop_caches
  fd_s=$(timed fdfind -HI . "$W")
  [ "$1" = cold ] && drop_caches
  import_s=$(timed find_and_import)
  echo "$1 walk: $(per_second "$entries" "$walk") entries/s ($entries entries in ${walk} s)"
  echo "$1 walk / gdu -npc: $(ratio "$walk" "$gdu_s") (gdu ${gdu_s} s)"
  echo "$1 walk / fdfind -HI: $(ratio "$walk" "$fd_s") (fdfind ${fd_s} s)"
  echo "$1 find + sqlite3 import: ${import_s} s"
}

# Warm: everything read once before measuring.
find "$W" > /dev/null
measure warm
if [ "$can_drop" = yes ]; then measure cold; else echo "cold: not measured (the page cache cannot be dropped here)"; fi

# The whole analysis: a first one (every row new), then one after touching 1 % of the files.
rm -f "$PC"/drives/C/Users/usuario/AppData/Roaming/Quib/quib.db*
full=$("$DRIVER" analyze "$PC")
full_s=$(echo "$full" | field seconds)
files=$(echo "$full" | field files)
rss=$(echo "$full" | field peak_rss_kib)
echo "first analysis: ${full_s} s for $files files, $(per_second "$files" "$full_s") files/s"
echo "(walk + index) / (find + import): $(ratio "$full_s" "$import_s")"
echo "peak RSS: $rss KiB, $(awk -v r="$rss" -v n="$files" 'BEGIN { printf "%.1f", r * 1024 / n }') bytes per file"
echo "longest write-lock hold, first analysis: $(echo "$full" | field longest_lock_seconds) s"

"$DRIVER" touch "$PC" 100 > /dev/null
incremental=$("$DRIVER" analyze "$PC")
inc_s=$(echo "$incremental" | field seconds)
echo "analysis after touching 1 %: ${inc_s} s, $(echo "$incremental" | field updated) rows updated"
echo "incremental / first: $(ratio "$inc_s" "$full_s")"
echo "longest write-lock hold, incremental: $(echo "$incremental" | field longest_lock_seconds) s"

# The index holds what find sees.
check=$("$DRIVER" check "$PC")
rows=$(echo "$check" | field rows)
bytes=$(echo "$check" | field bytes)
find_rows=$(find "$W" -type f | wc -l)
find_bytes=$(find "$W" -type f -printf '%s\n' | awk '{ s += $1 } END { printf "%.0f", s }')
if [ "$rows" = "$find_rows" ] && [ "$bytes" = "$find_bytes" ]; then
  echo "check: $rows rows and $bytes bytes, as find counts"
else
  echo "check FAILED: index $rows rows, $bytes bytes; find $find_rows files, $find_bytes bytes"
  exit 1
fi
rm -rf "$WORK"
