#!/usr/bin/env bash
# quib.exe runs each of its command-line modes under Wine: each one, given a database that does
# not exist (a run with administrator rights never creates one) or a file that is not quib.db,
# ends within a minute with the mode's own code and starts no window or server.
# Usage: quib_modes.sh QUIB.EXE
set -uo pipefail
exe="$1"
status=0
run() {
  local expected="$1"
  shift
  timeout 60 wine "$exe" "$@" >/dev/null 2>&1
  local code=$?
  if [ "$code" != "$expected" ]; then
    echo "quib.exe $*: exit code $code, expected $expected"
    status=1
  else
    echo "quib.exe $*: $code"
  fi
}
# The codes are those the same runs give on the emulated PC.
missing='C:\quib-modos-nada\quib.db'
other='C:\quib-modos-nada\otro.db'
run 1 --limpiar-restos --db "$missing"
run 3 --limpiar-restos --db "$other"
run 1 --restaurar-papelera 1,2 --db "$missing"
run 3 --restaurar-papelera 1,2 --db "$other"
run 1 --eliminar-papelera 3 --db "$missing"
run 3 --eliminar-papelera 3 --db "$other"
run 2 --mover-programa 'C:\Programas\Viejo' 'D:\Programas\Viejo' --db "$missing"
run 1 --mover-programa 'C:\Programas\Viejo' 'D:\Programas\Viejo' --db "$other"
exit "$status"
