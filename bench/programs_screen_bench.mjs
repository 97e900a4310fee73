// The Programas screen in the browser with 300 programs beside the same screen with 10: how long
// switching to it takes (from the click on its sidebar link to the frame that shows it) and how
// long each frame takes while its list scrolls. The real quib-web on a seeded emulated PC,
// Debian's Chromium with no frame-rate limit, so that a frame lasts as long as its work.
//
//   node bench/programs_screen_bench.mjs [BIN_DIR] [ROUNDS]
//
// BIN_DIR holds quib-web, quib-pc, quib-seed-fixture and quib-fake-https (default build/bin);
// tests/ui's node_modules must be installed (the build does it). ROUNDS screen switches are
// measured per count (default 20).
import { readFileSync, writeFileSync } from 'node:fs';
import { join, resolve } from 'node:path';

const bin = resolve(process.argv[2] ?? 'build/bin');
const rounds = Number(process.argv[3] ?? 20);
process.env.QUIB_WEB ??= join(bin, 'quib-web');
process.env.QUIB_PC_TOOL ??= join(bin, 'quib-pc');
process.env.QUIB_SEED_FIXTURE ??= join(bin, 'quib-seed-fixture');
process.env.QUIB_FAKE_HTTPS ??= join(bin, 'quib-fake-https');
const { withQuib } = await import('../tests/ui/harness.js');

const UNINSTALL = ['HKLM', 'SOFTWARE', 'Microsoft', 'Windows', 'CurrentVersion', 'Uninstall'];
const SCROLL_FRAMES = 240;

// Adds `count` desktop programs to the PC's registry, each with a name, a publisher, a size, an
// install date and an uninstaller, as Windows lists them.
function addPrograms(pcDir, count) {
  const file = join(pcDir, 'registry.json');
  const registry = JSON.parse(readFileSync(file, 'utf8'));
  let node = registry;
  for (const [i, name] of UNINSTALL.entries()) {
    const keys = i === 0 ? node : (node.keys ??= {});
    // The registry keeps the case it was written with ("Software"); its lookup ignores case.
    const stored = Object.keys(keys).find((k) => k.toLowerCase() === name.toLowerCase()) ?? name;
    node = keys[stored] ??= { keys: {}, values: {} };
  }
  node.keys ??= {};
  const text = (data) => ({ type: 'REG_SZ', data });
  for (let i = 1; i <= count; i++) {
    const folder = `C:\\Program Files\\Programa ${i}`;
    node.keys[`Programa${i}`] = {
      values: {
        DisplayName: text(`Programa de prueba ${i}`),
        DisplayVersion: text(`1.${i}`),
        Publisher: text(`Editorial ${i % 17}`),
        EstimatedSize: { type: 'REG_DWORD', data: 1024 * (1 + (i * 37) % 900) },
        InstallDate: text('20250101'),
        InstallLocation: text(folder),
        UninstallString: text(`"${folder}\\unins000.exe"`),
      },
    };
  }
  writeFileSync(file, JSON.stringify(registry));
}

const percentile = (values, p) => {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.floor((p / 100) * sorted.length))];
};
const ms = (v) => `${v.toFixed(1)} ms`;

async function measure(count) {
  let result;
  await withQuib(
    {
      fixture: 'empty',
      prepare: (pcDir) => addPrograms(pcDir, count),
      chromiumArgs: ['--disable-gpu-vsync', '--disable-frame-rate-limit'],
    },
    async ({ page }) => {
      const sidebar = page.locator('.sidebar');
      await sidebar.getByRole('link', { name: 'Programas' }).click();
      const list = page.getByRole('list', { name: 'Tus programas' });
      await list.waitFor({ timeout: 60_000 });
      const shown = await list.getByRole('listitem').count();
      await sidebar.getByRole('link', { name: 'Inicio' }).click();

      // Each round: Inicio in front, then a click on Programas timed to the end of the frame
      // that draws it (a task queued from that frame's animation callback runs after its paint).
      const switches = [];
      for (let i = 0; i < rounds; i++) {
        await page.evaluate(() => new Promise((done) => requestAnimationFrame(() => setTimeout(done, 0))));
        switches.push(
          await page.evaluate(
            () =>
              new Promise((done) => {
                const link = [...document.querySelectorAll('.sidebar a')].find((a) => a.textContent.includes('Programas'));
                const start = performance.now();
                link.click();
                requestAnimationFrame(() => setTimeout(() => done(performance.now() - start), 0));
              }),
          ),
        );
        await sidebar.getByRole('link', { name: 'Inicio' }).click();
      }

      // Scrolling: the content moves 40 px each frame, down to the end and back; each frame's
      // length is the time between two animation callbacks.
      await sidebar.getByRole('link', { name: 'Programas' }).click();
      await list.waitFor();
      const frames = await page.evaluate(
        (n) =>
          new Promise((done) => {
            const scroller = document.querySelector('.content');
            const lengths = [];
            let last = null;
            let step = 40;
            const frame = (t) => {
              if (last !== null) lengths.push(t - last);
              last = t;
              if (lengths.length >= n) return done(lengths);
              if (scroller.scrollTop + scroller.clientHeight >= scroller.scrollHeight - 1) step = -40;
              else if (scroller.scrollTop <= 0) step = 40;
              scroller.scrollTop += step;
              requestAnimationFrame(frame);
            };
            requestAnimationFrame(frame);
          }),
        SCROLL_FRAMES,
      );
      result = { count, shown, switches, frames };
    },
  );
  return result;
}

for (const count of [10, 300]) {
  const { shown, switches, frames } = await measure(count);
  console.log(
    `${count} programs (${shown} rows): switch median ${ms(percentile(switches, 50))}, p95 ${ms(percentile(switches, 95))}; ` +
      `scroll frame median ${ms(percentile(frames, 50))}, p95 ${ms(percentile(frames, 95))}`,
  );
}
