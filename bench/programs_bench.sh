#!/bin/sh
# The program-size benchmark: Quib's measurement of 300 program folders (about 100,000 files,
# some folder links) against gdu and du on the same host tree, all measured in this one run.
#
#   bench/programs_bench.sh [BIN_DIR] [WORK_DIR]
#
# BIN_DIR holds programs_bench (default build-release/bin). Peers: Debian gdu and coreutils.
# Their totals count folder entries and hard links once, so only times are compared; Quib's
# total is checked against the sum of find's file sizes (links neither followed nor counted).
set -eu

BIN=${1:-build-release/bin}
WORK=${2:-${TMPDIR:-/tmp}/quib-programs-bench}
DRIVER="$BIN/programs_bench"
for tool in gdu du find awk; do
  command -v "$tool" > /dev/null 2>&1 || { echo "missing peer: $tool (Debian gdu, coreutils)" >&2; exit 1; }
done
[ -x "$DRIVER" ] || { echo "no $DRIVER: build the release preset first" >&2; exit 1; }

now() { date +%s.%N; }
elapsed() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", b - a }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "n/a" }'; }
field() { awk -v k="$1" '$1 == k { $1 = ""; sub(/^ /, ""); print }'; }
timed() { start=$(now); "$@" > /dev/null; elapsed "$start" "$(now)"; }

rm -rf "$WORK"
mkdir -p "$WORK"
PC="$WORK/pc"
gen=$("$DRIVER" generate "$PC")
DIR=$(echo "$gen" | field root)
find "$DIR" > /dev/null  # warm

out=$("$DRIVER" measure "$PC")
quib_s=$(echo "$out" | field seconds)
bytes=$(echo "$out" | field bytes)
files=$(echo "$gen" | field files)
gdu_s=$(timed gdu -n -p -s -a --no-prefix "$DIR")
du_s=$(timed du -sb --apparent-size "$DIR")
find_bytes=$(find "$DIR" -type f -printf '%s\n' | awk '{ s += $1 } END { printf "%.0f", s }')

echo "folders: $(echo "$gen" | field folders)"
echo "files: $files"
echo "seconds: $quib_s"
echo "files per second: $(awk -v n="$files" -v s="$quib_s" 'BEGIN { if (s > 0) printf "%.0f", n / s; else print "n/a" }')"
echo "Quib / gdu: $(ratio "$quib_s" "$gdu_s") (gdu ${gdu_s} s)"
echo "Quib / du: $(ratio "$quib_s" "$du_s") (du ${du_s} s)"
if [ "$bytes" = "$find_bytes" ]; then
  echo "total: $bytes bytes, equal to find's sum"
else
  echo "total: $bytes bytes, NOT equal to find's sum $find_bytes"
fi
rm -rf "$WORK"
