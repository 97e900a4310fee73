#!/usr/bin/env bash
# Starts Quib on the emulated PC: the window when there is a display, else quib-web, whose
# address (with its token) it prints. Both seed the default PC with the demo home PC on first
# use; QUIB_PC names another PC folder.
set -euo pipefail
cd "$(dirname "$0")/.."

if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
  exec build/bin/quib
fi

echo "No hay pantalla: se abre quib-web; abre en el navegador la dirección que aparece abajo."
exec build/bin/quib-web --port "${QUIB_WEB_PORT:-0}"
