#!/usr/bin/env bash
# The Wine rig of the Windows tree's tests: runs a command (ctest of build-windows) with a Wine
# prefix of its own in build-windows/wine-prefix, made on first use, and a persistent wineserver
# for the run (without it every test start waits seconds for a new server).
#
# The prefix maps D: (a fixed disk) and E: (removable: Wine's "floppy" type) to folders of the
# build tree, with their label and serial in .windows-label and .windows-serial at their roots.
# The tests read every known folder from the system: Wine's profile is C:\users\<user>.
#
# Usage: scripts/wine-env.sh COMMAND [ARGS…]
set -euo pipefail

root_dir="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build_dir="${QUIB_WINDOWS_BUILD:-$root_dir/build-windows}"
export WINEPREFIX="$build_dir/wine-prefix"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
export WINEARCH=win64
# Local time as on the emulated PC of the tests: Wine takes its zone from TZ.
export TZ=Europe/Madrid

drives="$build_dir/wine-drives"
mkdir -p "$drives/D" "$drives/E"
printf 'DATOS' > "$drives/D/.windows-label"
printf '1234abcd' > "$drives/D/.windows-serial"
printf 'USB' > "$drives/E/.windows-label"
printf '0badf00d' > "$drives/E/.windows-serial"

if [ ! -f "$WINEPREFIX/system.reg" ]; then
  echo "wine-env: preparando el prefijo de Wine en $WINEPREFIX" >&2
  wineboot -i >/dev/null 2>&1
  wineserver -w
fi

# Wine links the profile's Desktop, Documents, Downloads, Music, Pictures and Videos to the
# host user's home folder: the program would take the developer's whole home for the user's
# files and walk it six times over at every maintenance pass. A Windows profile has folders of
# its own there, so each such link becomes an empty folder.
for link in "$WINEPREFIX"/drive_c/users/*/*; do
  if [ -L "$link" ]; then
    case "$(readlink "$link")" in
      "$WINEPREFIX"/*) ;;
      *) rm -f "$link" && mkdir -p "$link" ;;
    esac
  fi
done

# Wine maps Z: to the host's root: the program would take it for a drive of the PC and walk the
# whole host. Instead B: holds the executables alone, so that a program started from its host
# path knows itself by a drive path (GetModuleFileNameW).
rm -f "$WINEPREFIX/dosdevices/z:"
ln -sfn "$build_dir/bin" "$WINEPREFIX/dosdevices/b:"
ln -sfn "$drives/D" "$WINEPREFIX/dosdevices/d:"
ln -sfn "$drives/E" "$WINEPREFIX/dosdevices/e:"
if ! grep -q '"e:"="floppy"' "$WINEPREFIX/system.reg" 2>/dev/null; then
  wine reg add 'HKLM\Software\Wine\Drives' /v 'd:' /t REG_SZ /d hd /f >/dev/null 2>&1
  wine reg add 'HKLM\Software\Wine\Drives' /v 'e:' /t REG_SZ /d floppy /f >/dev/null 2>&1
  # Wine answers as Windows 7 unless told otherwise; the program is for Windows 10 and later.
  wine reg add 'HKCU\Software\Wine' /v Version /t REG_SZ /d win10 /f >/dev/null 2>&1
  wineserver -w
fi
# What the tests are told of the drives: root, label and serial.
export QUIB_TEST_DATA_DRIVE='D:\|DATOS|1234abcd'
export QUIB_TEST_REMOVABLE_DRIVE='E:\|USB|0badf00d'

# The HTTPS cases talk to quib-fake-https of the Linux tree, a process of the host that the
# Wine processes reach on 127.0.0.1: one whose certificate the cases trust (its address and
# certificate, DER in base64, in QUIB_TEST_HTTPS) and one whose certificate nobody trusts
# (QUIB_TEST_UNTRUSTED_HTTPS). Without the tool the cases skip.
fake_https="${QUIB_FAKE_HTTPS:-$root_dir/build/bin/quib-fake-https}"
fake_dir="$build_dir/wine-fake-https"
fake_pids=()
stop_fake_https() {
  local pid
  for pid in "${fake_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
}
trap stop_fake_https EXIT
# Starts one server with its certificate in $fake_dir/$1.pem; its address in $fake_url.
start_fake_https() {
  : > "$fake_dir/$1.out"
  "$fake_https" "$fake_dir/$1.pem" > "$fake_dir/$1.out" 2> "$fake_dir/$1.err" &
  fake_pids+=("$!")
  local i
  for i in $(seq 100); do
    if grep -q '^quib-fake-https: https://' "$fake_dir/$1.out"; then
      fake_url="$(sed -n 's/^quib-fake-https: //p' "$fake_dir/$1.out")"
      return 0
    fi
    sleep 0.1
  done
  return 1
}
if [ -x "$fake_https" ]; then
  mkdir -p "$fake_dir"
  # Called by the name its certificate also holds: Wine 8 matches a server's name against the
  # certificate's names only, never an address (an address fails with 12038).
  if start_fake_https trusted && trusted_url="${fake_url/127.0.0.1/localhost}" &&
      start_fake_https untrusted; then
    export QUIB_TEST_HTTPS="$trusted_url|$(sed '1d;$d' "$fake_dir/trusted.pem" | tr -d '\n')"
    export QUIB_TEST_UNTRUSTED_HTTPS="${fake_url/127.0.0.1/localhost}"
  else
    echo "wine-env: quib-fake-https no arrancó" >&2
  fi
fi

wineserver -p 2>/dev/null || true  # one may already be running
# Wine's own background processes (services, devices) start with the first program and would
# inherit that program's output pipes, so that ctest never saw them close: start them now, with
# their output elsewhere.
wine cmd /c exit >/dev/null 2>&1 </dev/null || true
status=0
"$@" || status=$?
wineserver -k || true
exit "$status"
