#!/usr/bin/env bash
# quib.exe runs each of its command-line modes under Wine: each one, given a database that does
# not exist (a run with administrator rights never creates one) or a file that is not quib.db,
# ends within a minute with the mode's own code and starts no window or server. The copy and
# disk-connected runs take the default database, in the user's data folder: first without that
# folder, then with it, empty.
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
# The codes are those the same runs give on the emulated PC, except where the Windows build lacks
# a facility (noted at the run). A pass may create the database it is given: the folder goes
# before and after.
missing='C:\quib-modos-nada\quib.db'
other='C:\quib-modos-nada\otro.db'
scratch="${WINEPREFIX:?run under scripts/wine-env.sh}/drive_c/quib-modos-nada"
# The user's data folder, as the system names it (Wine's profile is C:\users\<user>).
appdata="$(wine cmd /c 'echo %APPDATA%' 2>/dev/null | tr -d '\r')"
data="$(winepath -u "$appdata" 2>/dev/null)/app.quib.desktop"
[ -n "$appdata" ] && [ "$data" != "/app.quib.desktop" ] || { echo "no APPDATA under Wine"; exit 1; }
rm -rf "$scratch" "$data"
trap 'rm -rf "$scratch" "$data"' EXIT
run 1 --limpiar-restos --db "$missing"
run 3 --limpiar-restos --db "$other"
run 1 --restaurar-papelera 1,2 --db "$missing"
run 3 --restaurar-papelera 1,2 --db "$other"
run 1 --eliminar-papelera 3 --db "$missing"
run 3 --eliminar-papelera 3 --db "$other"
run 2 --mover-programa 'C:\Programas\Viejo' 'D:\Programas\Viejo' --db "$missing"
run 1 --mover-programa 'C:\Programas\Viejo' 'D:\Programas\Viejo' --db "$other"
run 3 --tareas dar --db "$missing"
run 0 --actualizar-tareas --db "$missing"
# Giving the tasks back opens Wine's task scheduler, finds none of Quib's three tasks and none of
# the five old ones, and so deletes and enables nothing.
run 0 --quitar-tareas --db "$missing"
run 1 --limpieza-sistema --db "$missing"
# The normal pass makes the database it is given; the system cleanup then opens it.
run 0 --mantenimiento --db "$missing"
run 0 --mantenimiento --db "$other"
run 0 --limpieza-sistema --db "$missing"
# Without the data folder the default database cannot be made; with it the copy finds no backup
# disk registered and the disk-connected run no disk to offer.
run 1 --copia
run 1 --disco-conectado
mkdir -p "$data"
run 0 --copia
run 0 --disco-conectado
exit "$status"
