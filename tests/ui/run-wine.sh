#!/bin/sh
# Runs the browser tests of the Registro and Papelera screens (screens.test.js) against
# quib-web.exe under Wine, with Debian's Chromium on the host: run it under scripts/wine-env.sh,
# whose prefix quib-seed-fixture.exe seeds again for each test. Exits 77 (skipped) when Debian's
# Chromium is not installed. Needs QUIB_WEB (quib-web.exe) and QUIB_SEED_FIXTURE
# (quib-seed-fixture.exe), and Playwright installed here (the Linux tree's build does that).
cd "$(dirname "$0")" || exit 1
chromium="${QUIB_CHROMIUM:-/usr/bin/chromium}"
if [ ! -x "$chromium" ]; then
  echo "ui_browser_wine: $chromium is not installed; the browser tests are skipped"
  exit 77
fi
if [ -z "${WINEPREFIX:-}" ]; then
  echo "ui_browser_wine: run under scripts/wine-env.sh (WINEPREFIX is not set)"
  exit 1
fi
if [ ! -d node_modules/playwright-core ]; then
  echo "ui_browser_wine: playwright-core is not installed in tests/ui (build the Linux tree first)"
  exit 1
fi
# The screenshots of this run beside, not over, those of the Linux run.
QUIB_UI_SHOTS="${QUIB_UI_SHOTS:-${TMPDIR:-/tmp}/quib-ui-shots-wine}"
export QUIB_UI_SHOTS
QUIB_UI_WINE=1 exec node --test --test-concurrency=1 screens.test.js
