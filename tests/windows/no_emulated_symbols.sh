#!/usr/bin/env bash
# The Windows executables hold nothing of the emulated PC: no symbol of quib::platform::emulated.
# Usage: no_emulated_symbols.sh NM EXE…
set -euo pipefail
nm="$1"
shift
status=0
for exe in "$@"; do
  found="$("$nm" -C "$exe" | grep -c 'quib::platform::emulated' || true)"
  if [ "$found" != "0" ]; then
    echo "$exe: $found symbols of quib::platform::emulated"
    status=1
  else
    echo "$exe: no symbol of quib::platform::emulated"
  fi
done
exit "$status"
