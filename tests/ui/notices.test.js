// Browser tests of the screens beside the notices column: the keyboard's focus is never left
// under a notice, the screenshots of Organización, Inicio and Ajustes with the notices open at
// both window sizes, and which notices the core's status gives on the space and organization
// fixtures (a failing disk is not offered for copies; the iCloud notice follows the phone).
import { join } from 'node:path';
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { shotsDir, waitForCount, withQuib } from './harness.js';

const SMALL_WINDOW = { width: 960, height: 640 };
const WINDOWS = [
  ['960', SMALL_WINDOW],
  ['1200', { width: 1200, height: 780 }],
];
// Error notices enough to fill the column to its greatest height.
const STATUS = [
  { label: 'Errores de disco', level: 'error', detail: '' },
  { label: 'Segundo plano', level: 'error', detail: '' },
  { label: 'Copia de seguridad', level: 'error', detail: '' },
  { label: 'Última pasada', level: 'error', detail: '' },
  { label: 'Disco Samsung SSD', level: 'error', detail: 'Sectores reasignados' },
];

// Opens the screen `name` from the sidebar; its container.
async function openScreen(page, name) {
  await page.locator('.sidebar').getByRole('link', { name }).click();
  const screen = page.locator('.screen-container:not([hidden])');
  await screen.getByRole('heading', { level: 1 }).first().waitFor();
  return screen;
}

// Moves the focus with Tab through every control of the screen in front, from the sidebar's last
// link on; answers the names of those that, once focused, lie under a notice, and how many
// were reached.
async function focusedUnderNotices(page) {
  await page.locator('.sidebar').getByRole('link', { name: 'Ajustes' }).focus();
  const hidden = [];
  let reached = 0;
  for (let i = 0; i < 200; i++) {
    await page.keyboard.press('Tab');
    const seen = await page.evaluate(() => {
      const el = document.activeElement;
      if (!el?.closest('.screen-container:not([hidden])')) return null;
      const r = el.getBoundingClientRect();
      const under = [...document.querySelectorAll('.notice-stack > *')].some((n) => {
        const b = n.getBoundingClientRect();
        return r.left < b.right && r.right > b.left && r.top < b.bottom && r.bottom > b.top;
      });
      return { under, name: el.getAttribute('aria-label') || el.textContent.trim() || el.tagName };
    });
    if (seen === null) break;
    reached += 1;
    if (seen.under) hidden.push(seen.name);
  }
  return { hidden, reached };
}

describe('The screens beside the open notices', () => {
  for (const [fixture, screens, status] of [
    ['organization', ['Organización'], STATUS],
    ['space', ['Organización', 'Ajustes'], null],
  ]) {
    test(`at 960 × 640 on the ${fixture} fixture the focused control is never under a notice`, () =>
      withQuib({ fixture, viewport: SMALL_WINDOW, status }, async ({ page }) => {
        await page.locator('.notice-stack .notice-bubble').first().waitFor();
        for (const name of screens) {
          const screen = await openScreen(page, name);
          await screen.getByRole('switch').first().waitFor();
          const { hidden, reached } = await focusedUnderNotices(page);
          assert.ok(reached > 5, `${name}: only ${reached} controls reached`);
          assert.deepEqual(hidden, [], `${name}: focused under the notices`);
        }
      }));
  }

  for (const [size, viewport] of WINDOWS) {
    test(`at ${viewport.width} × ${viewport.height} Organización, Inicio and Ajustes are drawn beside the notices`, () =>
      withQuib({ viewport, status: STATUS }, async ({ page }) => {
        await waitForCount(page.locator('.notice-stack .notice-bubble'), STATUS.length);
        for (const [name, file, ready] of [
          ['Organización', 'organizacion', (s) => s.getByRole('region', { name: 'Lo que quito' })],
          ['Inicio', 'inicio', (s) => s.getByRole('region', { name: 'IA de Quib' })],
          ['Ajustes', 'ajustes', (s) => s.getByRole('region', { name: 'Copia de seguridad' })],
        ]) {
          const screen = await openScreen(page, name);
          await ready(screen).waitFor();
          await page.screenshot({ path: join(shotsDir(), `${file}-${size}-avisos.png`), animations: 'disabled' });
        }
      }));
  }
});

describe('The notices the core gives', () => {
  // Each row: the fixture, a notice to wait for (the column has been read), and the status
  // label and notice title that must not be there.
  for (const [fixture, first, label, title] of [
    // D: «Datos» is failing and has 1 GiB free: no disk for the copies.
    ['space', 'puede fallar', 'Disco conectado', 'Disco conectado'],
    // An Android phone, with the iPhone bridge still an input folder: no iCloud to open.
    ['organization', null, 'iCloud Drive', 'iCloud está cerrado'],
  ]) {
    test(`on the ${fixture} fixture there is no «${title}»`, () =>
      withQuib({ fixture }, async ({ page, invoke }) => {
        if (first) await page.locator('.notice-stack').getByText(first).first().waitFor();
        const labels = (await invoke('settings_overview')).status.map((item) => item.label);
        assert.ok(!labels.includes(label), labels.join(', '));
        const column = page.locator('.notice-stack');
        const titles = [
          ...(await column.locator('.notice-title').allInnerTexts()),
          ...(await column.locator('.notice-sphere').evaluateAll((all) => all.map((s) => s.title))),
        ];
        assert.ok(!titles.includes(title), titles.join(', '));
      }));
  }
});
