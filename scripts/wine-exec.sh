#!/usr/bin/env bash
# Runs a Windows test executable under Wine, for ctest. Before it runs a case, ctest lists the
# cases of quib_tests.exe, once per group; a Wine start in a prefix just made has been seen to end
# at once with code 1 and no output, which ctest takes for a broken executable, failing the whole
# Windows suite. A listing that ends so, with nothing printed, is asked again (three tries in
# all); a test's run never is.
set -u
listing=0
for arg in "$@"; do
  [ "$arg" = "--gtest_list_tests" ] && listing=1
done
[ "$listing" = 1 ] || exec wine "$@"
status=0
for attempt in 1 2 3; do
  out="$(wine "$@")" && status=0 || status=$?
  if [ "$status" = 0 ] || [ -n "$out" ]; then
    printf '%s\n' "$out"
    exit "$status"
  fi
  echo "wine-exec: la lista de casos terminó con $status y sin salida (intento $attempt)" >&2
  sleep 1
done
exit "$status"
