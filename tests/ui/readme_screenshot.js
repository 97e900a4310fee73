// The picture of the window in README.md (docs/images/quib.png): Quib as a user of `make run`
// meets it, on a fresh demo PC (`quib-pc demo`), served by quib-web and drawn by Debian's
// Chromium at 1200 × 780, the window's size. The demo PC starts with the first-run wizard; the
// user accepts its proposal, as the wizard's browser tests do, and the picture is the
// Organización screen that follows from it: what Quib now does with the files.
//
//   node tests/ui/readme_screenshot.js OUT.png
//
// QUIB_WEB and QUIB_PC_TOOL name the built quib-web and quib-pc (default: build/bin/ of the
// repository); QUIB_CHROMIUM the browser (default /usr/bin/chromium). The browser tests run it
// too (readme.test.js), so that it keeps working.
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';
import { CHROMIUM, CHROMIUM_ARGS, startWeb } from './harness.js';

export const WINDOW = { width: 1200, height: 780 };
// The look at the PC lists what it finds as it goes, and the finish runs the elevated task order
// in a second process: on a loaded machine both take a while.
const STEP_TIMEOUT = 90_000;

const repository = resolve(dirname(fileURLToPath(import.meta.url)), '..', '..');
const built = (variable, name) => process.env[variable] || join(repository, 'build', 'bin', name);

// Waits until the programs that the PC started detached (the maintenance pass that the wizard's
// finish starts, which writes into the PC's folder) have ended, so that the folder can go.
async function detachedEnded(pcDir, timeout = 60_000) {
  const log = join(pcDir, 'log', 'detached.jsonl');
  if (!existsSync(log)) return;
  const pids = readFileSync(log, 'utf8')
    .split('\n')
    .filter(Boolean)
    .map((line) => JSON.parse(line).pid)
    .filter(Number.isInteger);
  const alive = (pid) => {
    try {
      process.kill(pid, 0);
      return true;
    } catch {
      return false;
    }
  };
  const end = Date.now() + timeout;
  while (pids.some(alive) && Date.now() < end) await new Promise((done) => setTimeout(done, 100));
}

// Writes the picture to `out` (a PNG of 1200 × 780 pixels).
export async function readmeScreenshot(out) {
  const root = mkdtempSync(join(tmpdir(), 'quib-readme-'));
  const pcDir = join(root, 'pc');
  let web;
  let context;
  try {
    execFileSync(built('QUIB_PC_TOOL', 'quib-pc'), ['demo', pcDir], { stdio: 'inherit' });
    web = await startWeb({
      program: built('QUIB_WEB', 'quib-web'),
      args: ['--pc', pcDir],
      env: { ...process.env, QUIB_PC: pcDir },
    });
    context = await chromium.launchPersistentContext(join(root, 'profile'), {
      executablePath: CHROMIUM,
      headless: true,
      args: CHROMIUM_ARGS,
      viewport: WINDOW,
      deviceScaleFactor: 1,
      reducedMotion: 'reduce',
      locale: 'es-ES',
    });
    const page = context.pages()[0] ?? (await context.newPage());
    await page.goto(web.url);
    await page.getByRole('heading', { level: 1, name: 'He mirado tu PC' }).waitFor({ timeout: STEP_TIMEOUT });
    await page.getByRole('button', { name: 'Ver lo que propongo' }).click();
    await page.getByRole('button', { name: 'Me parece bien' }).click();
    await page.getByRole('heading', { level: 1, name: 'Ya estoy trabajando' }).waitFor({ timeout: STEP_TIMEOUT });
    await page.getByRole('button', { name: 'Ir a Inicio' }).click();
    await page.locator('.sidebar').getByRole('link', { name: 'Organización' }).click();
    const screen = page.locator('.screen-container:not([hidden])');
    await screen.getByRole('heading', { level: 1, name: 'Organización' }).waitFor();
    await screen.getByText('Tus archivos están en').waitFor({ timeout: STEP_TIMEOUT });
    // The fonts are in before the picture is taken.
    await page.evaluate(() => document.fonts.ready);
    mkdirSync(dirname(resolve(out)), { recursive: true });
    await page.screenshot({ path: out, animations: 'disabled' });
  } finally {
    if (context) await context.close().catch(() => {});
    if (web) await web.stop();
    await detachedEnded(pcDir);
    rmSync(root, { recursive: true, force: true, maxRetries: 10, retryDelay: 200 });
  }
}

if (process.argv[1] && resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
  const out = process.argv[2];
  if (!out || process.argv.length > 3) {
    console.error('usage: node tests/ui/readme_screenshot.js OUT.png');
    process.exit(2);
  }
  readmeScreenshot(out).then(
    () => console.log(`readme_screenshot: ${out}`),
    (e) => {
      console.error(`readme_screenshot: ${e.message ?? e}`);
      process.exit(1);
    },
  );
}
