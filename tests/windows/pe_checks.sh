#!/usr/bin/env bash
# What Windows reads from the executables' files before any of their code runs:
# - quib.exe is a GUI-subsystem program (no console window), quib-web.exe a console one;
# - neither loads at start a library that is not one of Windows' KnownDLLs (those are always
#   taken from System32): the others (version, winhttp, propsys, bcrypt, mswsock) are
#   delay-loaded, and so looked up in System32 only;
# - quib.exe carries its manifest (asInvoker, Windows 10 and 11, long paths, per-monitor DPI),
#   its version resource (the project's version) and its icon, with a 256 × 256 image (a PNG
#   one, as Windows keeps that size) for Explorer's large views and Alt+Tab at high DPI.
# Usage: pe_checks.sh OBJDUMP QUIB.EXE QUIB-WEB.EXE
set -uo pipefail
objdump="$1"
quib="$2"
web="$3"
version="${QUIB_VERSION:-1.22.9}"
status=0
fail() {
  echo "$1"
  status=1
}

# The libraries Windows maps from System32 whatever the search order, the system's own ntdll and
# C runtime, and the API sets (api-ms-win-*), which the loader resolves itself.
known=" advapi32.dll clbcatq.dll combase.dll comdlg32.dll gdi32.dll gdiplus.dll imagehlp.dll
  imm32.dll kernel32.dll msctf.dll msvcrt.dll normaliz.dll nsi.dll ntdll.dll ole32.dll
  oleaut32.dll psapi.dll rpcrt4.dll sechost.dll setupapi.dll shcore.dll shell32.dll shlwapi.dll
  user32.dll wldap32.dll ws2_32.dll "
known=" $(echo $known) "

subsystem() { "$objdump" -p "$1" | awk '$1 == "Subsystem" { print $2 }'; }

for exe in "$quib" "$web"; do
  name="$(basename "$exe")"
  head="$("$objdump" -p "$exe")" || { fail "$name: not a PE file"; continue; }
  for dll in $(printf '%s\n' "$head" | sed -n 's/^\tDLL Name: //p' | tr 'A-Z' 'a-z' | sort -u); do
    case "$dll" in
      api-ms-win-*) ;;
      *) [[ "$known" == *" $dll "* ]] || fail "$name: loads $dll at start, which is not a KnownDLL" ;;
    esac
  done
  # GNU ld fills no delay-import directory; the delay-load helper finds each library by the
  # name its descriptor holds, which is in the file.
  for dll in version winhttp propsys bcrypt mswsock; do
    grep -a -q -F "$dll.dll" "$exe" || fail "$name: $dll.dll is not delay-loaded"
  done
  echo "$name: load-time imports checked"
done

[ "$(subsystem "$quib")" = "00000002" ] || fail "quib.exe: subsystem $(subsystem "$quib"), not 2 (Windows GUI)"
[ "$(subsystem "$web")" = "00000003" ] || fail "quib-web.exe: subsystem $(subsystem "$web"), not 3 (console)"

# The resource types at the top of quib.exe's resource directory: 3 icon, 14 icon group,
# 16 version, 24 manifest.
types="$("$objdump" -p "$quib" | sed -n 's/^[0-9a-f]\{3\}   Entry: ID: 0x0*\([0-9a-f]*\),.*/\1/p' | sort -u | tr '\n' ' ')"
for type in 3 e 10 18; do
  [[ " $types" == *" $type "* ]] || fail "quib.exe: no resource of type 0x$type (types: $types)"
done
# The resource section's bytes, to read the manifest's text and the version back.
rsrc="$("$objdump" -s -j .rsrc "$quib" 2>/dev/null | perl -ne '
  if (/^ [0-9a-f]+ ((?:[0-9a-f]{2,8} ){1,4})/) { print pack("H*", $_) for split / /, $1 }' |
  perl -0777 -ne 'print unpack("H*", $_)')"
hex_of() { printf '%s' "$1" | perl -0777 -ne 'print unpack("H*", $_)'; }
utf16_of() { printf '%s' "$1" | perl -0777 -ne 'print unpack("H*", join("", map { $_ . "\0" } split //))'; }
for text in 'level="asInvoker"' '{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}' \
    '<longPathAware xmlns="http://schemas.microsoft.com/SMI/2016/WindowsSettings">true</longPathAware>' \
    '>PerMonitorV2</dpiAwareness>'; do
  [[ "$rsrc" == *"$(hex_of "$text")"* ]] || fail "quib.exe: the manifest lacks $text"
done
IFS=. read -r major minor patch <<<"$version"
# VS_FIXEDFILEINFO: its signature, its structure version, then the file version (major.minor in
# the high word pair, patch.0 in the low one), little endian.
fixed="bd04effe00000100$(printf '%02x%02x%02x%02x' $((minor & 255)) $((minor >> 8)) $((major & 255)) $((major >> 8)))$(printf '0000%02x%02x' $((patch & 255)) $((patch >> 8)))"
[[ "$rsrc" == *"$fixed"* ]] || fail "quib.exe: the version resource's fixed part is not $version"
for value in FileVersion ProductVersion; do
  [[ "$rsrc" == *"$(utf16_of "$value")"*"$(utf16_of "$version")"* ]] ||
    fail "quib.exe: no $value $version in the version resource"
done
# A PNG image whose header says 256 × 256: its signature, then the IHDR chunk's length, type,
# width and height.
[[ "$rsrc" == *"89504e470d0a1a0a0000000d49484452""0000010000000100"* ]] ||
  fail "quib.exe: the icon has no 256 × 256 image"
[ "$status" = 0 ] && echo "quib.exe: GUI subsystem, manifest, version $version and icon"
exit "$status"
