#!/usr/bin/env bash
# quib.exe's window cases (WebView2Window.*) and the cases of quib.exe started from the desktop
# (Desktop.*) of the test binary, on a virtual display: Xvfb, and a Wine desktop of its own of
# 1600 × 1000 on it, since the rig's shared desktop has no display and Wine holds windows to that
# desktop's size. Wine's desktop does not hand back the cases'
# exit code, so their summary decides.
#
# Usage: webview2_window.sh XVFB_RUN WINE TEST_BINARY
set -uo pipefail
xvfb_run="$1" wine="$2" binary="$3"
output="$("$xvfb_run" -a -s "-screen 0 1600x1000x24" "$wine" explorer /desktop=QuibVentana,1600x1000 \
  "$binary" --gtest_filter='WebView2Window.*:Desktop.*' 2>&1)"
printf '%s\n' "$output"
if printf '%s\n' "$output" | grep -q '^\[  FAILED  \]'; then exit 1; fi
printf '%s\n' "$output" | grep -q '^\[  PASSED  \] [1-9]' || exit 1
