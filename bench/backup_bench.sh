#!/bin/sh
# The backup benchmark: Quib's mirror copy and verification against rsync on the same trees
# (the data of D:\Biblioteca of one emulated PC; D: and E: on one host file system), all measured
# in this one run with warm caches, each tool writing to its own destination:
#   1. a first mirror                     vs  rsync -a                               goal <= 1.5
#   2. a run with nothing changed         vs  rsync -a                               goal <= 1.0
#   3. 1 % of the files rewritten, again  vs  rsync -a --delete --backup --backup-dir=<outside>
#                                                                                    goal <= 1.2
#   4. the verification                   vs  rsync -a -c --dry-run
# Then it checks that Quib's mirror equals the data and that its dated "_Eliminados" folder holds
# exactly what rsync's backup folder holds.
#
#   bench/backup_bench.sh [BIN_DIR] [WORK_DIR] [FILES] [MAX_BYTES]
#
# BIN_DIR holds backup_bench (default build-release/bin: build it with
# `cmake --preset release && cmake --build --preset release --target backup_bench`).
# FILES (default 32,000) small files, log-uniform over 1 KiB to MAX_BYTES (default 16 KiB).
# The peer is the Debian package rsync, which scripts/install-deps.sh installs.
set -eu

BIN=${1:-build-release/bin}
WORK=${2:-${TMPDIR:-/tmp}/quib-backup-bench}
FILES=${3:-32000}
MAX_BYTES=${4:-16384}
DRIVER="$BIN/backup_bench"
[ -x "$DRIVER" ] || { echo "no $DRIVER: build the release preset first" >&2; exit 1; }
command -v rsync > /dev/null 2>&1 || { echo "missing peer: rsync (scripts/install-deps.sh installs it)" >&2; exit 1; }

now() { date +%s.%N; }
elapsed() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", b - a }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "n/a" }'; }
field() { awk -v k="$1" '$1 == k { print $2 }'; }
timed() { start=$(now); "$@" > /dev/null; elapsed "$start" "$(now)"; }
warm() { find "$@" -type f -exec cat {} + > /dev/null; }

rm -rf "$WORK"
mkdir -p "$WORK"
PC="$WORK/pc"
gen=$("$DRIVER" generate "$PC" "$FILES" "$MAX_BYTES")
DATA=$(echo "$gen" | field root)
MIRROR="$PC/drives/E/Copia de seguridad"
RSYNC_DEST="$PC/drives/E/rsync-copia"
RSYNC_BACKUP="$WORK/rsync-apartados"
echo "data: $(echo "$gen" | field files) files, $(echo "$gen" | field bytes) bytes"

warm "$DATA"
first=$("$DRIVER" copy "$PC")
first_rsync=$(timed rsync -a "$DATA/" "$RSYNC_DEST/")

warm "$DATA" "$MIRROR" "$RSYNC_DEST"
same=$("$DRIVER" copy "$PC")
same_rsync=$(timed rsync -a "$DATA/" "$RSYNC_DEST/")

changed=$("$DRIVER" rewrite "$PC")
warm "$DATA" "$MIRROR" "$RSYNC_DEST"
second=$("$DRIVER" copy "$PC")
second_rsync=$(timed rsync -a --delete --backup --backup-dir="$RSYNC_BACKUP" "$DATA/" "$RSYNC_DEST/")

warm "$DATA" "$MIRROR" "$RSYNC_DEST"
checked=$("$DRIVER" verify "$PC")
check_rsync=$(timed rsync -a -c --dry-run "$DATA/" "$RSYNC_DEST/")

printf '%-28s %8s %14s %10s %10s %8s %6s\n' step files bytes quib_s rsync_s ratio goal
line() {  # $1 step, $2 driver output, $3 rsync seconds, $4 goal
  s=$(echo "$2" | field seconds)
  printf '%-28s %8s %14s %10s %10s %8s %6s\n' "$1" "$(echo "$2" | field files)" \
    "$(echo "$2" | field bytes)" "$s" "$3" "$(ratio "$s" "$3")" "$4"
}
line "first mirror" "$first" "$first_rsync" "1.5"
line "unchanged run" "$same" "$same_rsync" "1.0"
line "second run (1 % rewritten)" "$second" "$second_rsync" "1.2"
line "verification" "$checked" "$check_rsync" "-"
echo "rewritten: $(echo "$changed" | field files) files, moved aside: $(echo "$second" | field moved)"

status=0
# Quib's own files beside the mirror: the marker of its copy root and its "_Eliminados".
if diff -rq -x _Eliminados -x .quib-copia "$DATA" "$MIRROR" > /dev/null; then
  echo "mirror equals the data: yes"
else
  echo "mirror equals the data: NO"; status=1
fi
DATED=$(find "$MIRROR/_Eliminados" -mindepth 1 -maxdepth 1 -type d -name '????-??-?? ????' | head -n 1)
if [ -n "$DATED" ] && diff -rq "$DATED" "$RSYNC_BACKUP" > /dev/null; then
  echo "_Eliminados equals rsync's backup folder: yes"
else
  echo "_Eliminados equals rsync's backup folder: NO"; status=1
fi
exit $status
