// Browser tests of every screen, and the first-run wizard, at 200 % zoom in the 1200 × 780 window
// (a 600 × 390 CSS viewport, as the browser's own zoom gives it): nothing is lost (WCAG 1.4.4). The sidebar is a
// rail of icons, each screen's rows keep whatever they hold inside them (a control that reaches
// past a row, or past a box that clips what it paints, is not painted there and misses its
// clicks), every control of every row takes its own click, the notices fold away, and a program
// name cut short is read whole on hover. Screenshots at that zoom go to the shots folder.
import { join } from 'node:path';
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { openFromSettings, shotsDir, takesItsClick, waitForCount, withQuib } from './harness.js';

const ZOOMED = { viewport: { width: 1200, height: 780 }, zoom: 2 };
// What the notices column holds on a PC that needs attention: open error bubbles, which start
// open, and a warning, which starts as a sphere.
const STATUS = [
  { label: 'Segundo plano', level: 'error', detail: '' },
  { label: 'Última pasada', level: 'error', detail: '' },
  { label: 'Espacio en C:', level: 'warning', detail: 'Libera algo de espacio' },
];
const CONTROLS = 'button, a[href], input, select, textarea, summary';
// The first health answer runs the disk probes; on a loaded machine that can take a while.
const LOAD_TIMEOUT = 60_000;

const front = (page) => page.locator('.screen-container:not([hidden])');

async function openScreen(page, name) {
  await page.locator('.sidebar').getByRole('link', { name, exact: true }).click();
  const screen = front(page);
  await screen.getByRole('heading', { level: 1 }).first().waitFor();
  return screen;
}

// In the page: what the row holds that is not drawn inside it. Every element it holds must lie
// inside the row's box, as far as it is shown (a name cut short by its own box is shown up to
// that box); every control, with its focus ring (its outline while focused from the keyboard),
// inside each box between it and the row (the row too) that paints its contents only within
// itself (overflow other than visible, paint containment, content-visibility). Answers the texts
// of the faults.
function unpaintedInRow(row, { controls }) {
  const slack = 0.5;
  const name = (el) =>
    (el.getAttribute('aria-label') || el.textContent || el.getAttribute('placeholder') || el.tagName).trim().slice(0, 60);
  const inside = (r, box, grow = 0) =>
    r.left - grow >= box.left - slack &&
    r.right + grow <= box.right + slack &&
    r.top - grow >= box.top - slack &&
    r.bottom + grow <= box.bottom + slack;
  const clips = (el) => {
    const style = getComputedStyle(el);
    return (
      style.overflowX !== 'visible' ||
      style.overflowY !== 'visible' ||
      /paint|strict|content/.test(style.contain) ||
      style.contentVisibility === 'auto'
    );
  };
  // The part of `el` that the boxes between it and the row let through.
  const shown = (el) => {
    const r = el.getBoundingClientRect();
    let { left, right, top, bottom } = r;
    for (let up = el.parentElement; up && up !== row; up = up.parentElement) {
      if (!clips(up)) continue;
      const c = up.getBoundingClientRect();
      left = Math.max(left, c.left);
      right = Math.min(right, c.right);
      top = Math.max(top, c.top);
      bottom = Math.min(bottom, c.bottom);
    }
    return { left, right, top, bottom, empty: right <= left || bottom <= top };
  };
  const ringOf = (control) => {
    control.focus({ preventScroll: true });
    const style = getComputedStyle(control);
    const ring = style.outlineStyle === 'none' ? 0 : parseFloat(style.outlineWidth) + parseFloat(style.outlineOffset);
    control.blur();
    return Math.max(ring, 0);
  };
  const faults = [];
  const box = row.getBoundingClientRect();
  for (const el of row.querySelectorAll('*')) {
    const r = el.getBoundingClientRect();
    if (r.width === 0 && r.height === 0) continue;
    if (getComputedStyle(el).visibility === 'hidden') continue;
    const part = shown(el);
    if (!part.empty && !inside(part, box)) faults.push(`${name(el)} reaches past the row`);
  }
  const all = [...(row.matches(controls) ? [row] : []), ...row.querySelectorAll(controls)];
  for (const control of all) {
    const r = control.getBoundingClientRect();
    const ring = ringOf(control);
    for (let el = control.parentElement; el; el = el.parentElement) {
      if (clips(el) && !inside(r, el.getBoundingClientRect(), ring)) {
        faults.push(`${name(control)} is clipped by ${el.className || el.tagName}`);
      }
      if (el === row) break;
    }
    if (control !== row && clips(row) && !inside(r, box, ring)) faults.push(`${name(control)} is clipped by the row`);
  }
  return faults;
}

// Checks every row that `selector` finds in the screen: what it holds is drawn inside it, and
// each of its controls takes its own click. Answers how many controls were tried.
// A person brings a row into view by scrolling to it (`reach` may do otherwise, given the row).
async function checkRows(screen, selector, reach = (row) => row.scrollIntoViewIfNeeded()) {
  const rows = screen.locator(selector);
  const n = await rows.count();
  assert.ok(n > 0, `no row ${selector}`);
  // The last input came from the keyboard: a control focused now draws its focus ring.
  await screen.page().keyboard.press('Shift');
  let tried = 0;
  for (let i = 0; i < n; i++) {
    const row = rows.nth(i);
    await reach(row);
    const faults = await row.evaluate(unpaintedInRow, { controls: CONTROLS });
    assert.deepEqual(faults, [], `${selector} ${i + 1} of ${n}`);
    const own = await row.evaluate((el, controls) => el.matches(controls), CONTROLS);
    const controls = own ? [row] : await row.locator(CONTROLS).all();
    for (const control of controls) {
      const label = (await control.getAttribute('aria-label')) || (await control.textContent());
      assert.ok(await takesItsClick(control), `${selector} ${i + 1}: something lies over «${label?.trim()}»`);
      tried += 1;
    }
  }
  return tried;
}

const shot = (page, name) =>
  page.screenshot({ path: join(shotsDir(), `zoom200-${name}.png`), animations: 'disabled' });

// The rail: the sidebar gives the content its width and keeps every link's name.
async function checkRail(page) {
  const sidebar = page.locator('.sidebar');
  const width = (await sidebar.boundingBox()).width;
  assert.ok(width <= 80, `the sidebar takes ${width} of 600 px`);
  for (const name of ['Inicio', 'Espacio', 'Organización', 'Programas', 'Ajustes']) {
    assert.ok(await takesItsClick(sidebar.getByRole('link', { name, exact: true })), `the link ${name}`);
  }
}

describe('Every screen at 200 % zoom (1200 × 780)', () => {
  test('Registro and Papelera, beside open notices that fold away', () =>
    withQuib({ ...ZOOMED, status: STATUS }, async ({ page }) => {
      const column = page.getByRole('region', { name: 'Avisos' });
      await waitForCount(column.locator('.notice-bubble'), 2);
      await checkRail(page);

      const registro = await openFromSettings(page, 'Registro de Quib');
      await waitForCount(registro.locator('article.run-card'), 2);
      await registro.getByRole('button', { name: 'Mover descargas antiguas' }).click();
      await waitForCount(registro.locator('.action-row'), 30);
      await shot(page, 'registro');
      // The four tiles, none cut at the content's edge, also with the widest value a tile shows
      // (a count of millions; a size is at most "1023 GB").
      await waitForCount(registro.locator('.summary-tile'), 4);
      await checkRows(registro, '.summary-tiles');
      await shot(page, 'registro-resumen');
      await registro.locator('.summary-value').evaluateAll((values) => {
        for (const value of values) value.textContent = '1.234.567';
      });
      await checkRows(registro, '.summary-tiles');
      let tried = await checkRows(registro, '.segmented');
      tried += await checkRows(registro, 'article.run-card');
      await registro.getByRole('group', { name: 'Qué ver' }).getByRole('button', { name: 'Programas' }).click();
      await waitForCount(registro.locator('.installation-row'), 4);
      await checkRows(registro, '.installation-row');
      await shot(page, 'registro-programas');

      const papelera = await openFromSettings(page, 'Papelera de Quib');
      await waitForCount(papelera.locator('.trash-row'), 3);
      await shot(page, 'papelera');
      tried += await checkRows(papelera, '.trash-bar');
      tried += await checkRows(papelera, '.trash-row');
      assert.ok(tried >= 10, `only ${tried} controls tried`);

      // Each open bubble folds into its sphere, its button in reach.
      for (let left = 2; left > 0; left--) {
        const fold = column.locator('.notice-bubble').first().getByRole('button', { name: /^Minimizar: / });
        assert.ok(await takesItsClick(fold), 'the minimise button of a bubble');
        await fold.click();
        await waitForCount(column.locator('.notice-bubble'), left - 1);
      }
      await waitForCount(column.locator('.notice-sphere'), 3);
      const folded = await column.boundingBox();
      assert.ok(folded.width <= 80, `the folded column is ${folded.width} px wide`);
      await shot(page, 'papelera-avisos-plegados');
    }));

  test('Programas: rows wrap their buttons under the name, and a long name reads whole on hover', () =>
    withQuib({ ...ZOOMED, fixture: 'programs' }, async ({ page }) => {
      const screen = await openScreen(page, 'Programas');
      const list = screen.getByRole('list', { name: 'Tus programas' });
      await list.getByRole('button', { name: /^Mover a D: / }).first().waitFor();
      await shot(page, 'programas');
      const tried = (await checkRows(screen, '.programs-tools')) + (await checkRows(screen, '.program-row'));
      assert.ok(tried >= 6, `only ${tried} controls tried`);
      // A wrapped row: its buttons lie under the name, not beside it.
      const row = list.locator('.program-row').filter({ has: page.getByRole('button', { name: /^Mover a D: / }) }).first();
      const [name, uninstall] = [
        await row.locator('.program-name').boundingBox(),
        await row.getByRole('button', { name: /^Desinstalar / }).boundingBox(),
      ];
      assert.ok(uninstall.y >= name.y + name.height, 'the buttons wrap under the name');
      assert.ok(name.width >= 200, `the name has ${name.width} px`);

      await screen.locator('.essential-programs summary').click();
      await checkRows(screen, '.essential-programs .program-row');
      const long = 'Microsoft Visual C++ 2015-2022 Redistributable (x64) - 14.40.33810';
      const cut = screen.locator('.program-name', { hasText: long });
      assert.equal(await cut.getAttribute('title'), long, 'the whole name on hover');
      assert.equal((await cut.textContent()).trim(), long, 'the whole name to assistive technology');
      assert.ok(await cut.evaluate((el) => el.scrollWidth > el.clientWidth), 'the name is cut on screen');
      await shot(page, 'programas-fundamentales');
    }));

  test('Organización: each sentence keeps its width, its control under it', () =>
    withQuib({ ...ZOOMED, fixture: 'organization' }, async ({ page }) => {
      const screen = await openScreen(page, 'Organización');
      await screen.getByRole('region', { name: 'Lo que quito' }).waitFor();
      await shot(page, 'organizacion');
      const tried = await checkRows(screen, '.org-row');
      assert.ok(tried >= 8, `only ${tried} controls tried`);
      await checkRows(screen, '.org-learned');
      // Its rows, once the notices are folded: each control under its sentence.
      for (const fold of await page.locator('.notice-bubble').getByRole('button', { name: /^Minimizar: / }).all()) {
        await fold.click();
      }
      await screen.getByRole('region', { name: 'Lo que quito' }).evaluate((el) => el.scrollIntoView());
      await shot(page, 'organizacion-filas');
      // No sentence is left a word a line: each has at least half the row.
      const narrow = await screen.locator('.org-row').evaluateAll((rows) =>
        rows
          .filter((row) => row.querySelector('.org-text').getBoundingClientRect().width < row.getBoundingClientRect().width / 2)
          .map((row) => row.getAttribute('aria-label')),
      );
      assert.deepEqual(narrow, [], 'sentences squeezed beside their controls');
    }));

  test('Espacio and Ajustes', () =>
    withQuib({ ...ZOOMED, fixture: 'settings' }, async ({ page }) => {
      const espacio = await openScreen(page, 'Espacio');
      await espacio.locator('.space-card').first().waitFor();
      await waitForCount(espacio.locator('.space-spinner'), 0, LOAD_TIMEOUT);
      await shot(page, 'espacio');
      await checkRows(espacio, '.space-card');

      const ajustes = await openScreen(page, 'Ajustes');
      await ajustes.getByText(/^Disco de copia: /).waitFor();
      await shot(page, 'ajustes');
      const tried = await checkRows(ajustes, '.settings-row');
      assert.ok(tried >= 10, `only ${tried} controls tried`);
    }));

  test('the first-run wizard: what it found, and what it proposes with its choices', () =>
    withQuib({ ...ZOOMED, fixture: 'first-run', viewed: false }, async ({ page }) => {
      await page.getByRole('heading', { level: 1, name: 'He mirado tu PC' }).waitFor({ timeout: LOAD_TIMEOUT });
      await shot(page, 'asistente-tu-pc');
      await checkRows(page.locator('body'), '.setup-finding');
      await checkRows(page.locator('body'), '.setup-buttons');
      await page.getByRole('button', { name: 'Ver lo que propongo' }).click();
      await page.getByRole('heading', { level: 1, name: 'Esto es lo que voy a hacer' }).waitFor();
      await shot(page, 'asistente-propuesta');
      const tried = (await checkRows(page.locator('body'), '.setup-choice')) + (await checkRows(page.locator('body'), '.setup-buttons'));
      assert.ok(tried >= 5, `only ${tried} controls tried`);
    }));

  test('Inicio: the welcome, then a conversation with its composer docked', () =>
    withQuib({ ...ZOOMED, ai: true, status: STATUS }, async ({ page, fake }) => {
      const screen = front(page);
      await screen.getByRole('heading', { level: 1, name: '¿En qué te ayudo?' }).waitFor();
      await shot(page, 'inicio');
      await checkRows(screen, '.composer');
      await checkRows(screen, '.suggestions');

      await fake.script({ content: ['Aún no puedo hacerlo desde aquí.'] });
      const composer = screen.getByRole('textbox', { name: 'Pregunta para Quib' });
      await composer.fill('¿Me haces un resumen en PDF?');
      await composer.press('Enter');
      await screen.getByRole('button', { name: 'Me ha servido', exact: true }).waitFor({ timeout: 30_000 });
      await shot(page, 'inicio-conversacion');
      // The conversation stays scrolled to its end, as the screen leaves it after each answer.
      const atTheEnd = (row) =>
        row.evaluate((el) => {
          const scroller = el.closest('.content');
          scroller.scrollTop = scroller.scrollHeight;
        });
      const tried =
        (await checkRows(screen, '.assistant-bar')) +
        (await checkRows(screen, '.turn', atTheEnd)) +
        (await checkRows(screen, '.assistant-dock', atTheEnd));
      assert.ok(tried >= 5, `only ${tried} controls tried`);
      // Beside the open bubbles the composer would keep a third of the width: it goes above
      // them, whole, instead.
      const { clear, width } = await screen.locator('.composer').evaluate((c) => {
        const r = c.getBoundingClientRect();
        const over = [...document.querySelectorAll('.notice-stack > *')].some((n) => {
          const b = n.getBoundingClientRect();
          return r.left < b.right && r.right > b.left && r.top < b.bottom && r.bottom > b.top;
        });
        return { clear: !over, width: r.width };
      });
      assert.ok(clear, 'a notice lies over the composer');
      assert.ok(width >= 280, `the composer is ${width} px wide`);
    }));
});
