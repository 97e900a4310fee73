#!/bin/sh
# Runs the browser tests of the screens with node's test runner. Exits 77 (skipped) when
# Debian's Chromium is not installed. Needs QUIB_WEB, QUIB_PC_TOOL and QUIB_SEED_FIXTURE.
cd "$(dirname "$0")" || exit 1
chromium="${QUIB_CHROMIUM:-/usr/bin/chromium}"
if [ ! -x "$chromium" ]; then
  echo "ui_browser: $chromium is not installed; the browser tests are skipped"
  exit 77
fi
exec node --test --test-concurrency=1 screens.test.js notices.test.js organizacion.test.js programas.test.js ajustes.test.js inicio.test.js espacio.test.js setup.test.js zoom.test.js journey.test.js readme.test.js
