// Browser tests of the Programas screen: the real quib-web on the seeded programs PC, driven
// through Debian's Chromium: the list as the programs pass leaves it, a move to D: through the
// move queue and the uninstall dialogs.
import { existsSync, lstatSync, readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { holdCommand, openQuib, shotsDir, takesItsClick, waitForCount } from './harness.js';

const EDITOR = 'Editor de Vídeo Libre';
const VIEWER = 'Visor de Fotos Clásico';
const DESKTOP_BODY =
  'Quib lo desinstalará y quitará todo lo que deje (carpetas, datos y accesos directos). Si el programa abre su propio desinstalador, sigue sus pasos. Lo quitado se puede recuperar durante 30 días.';
const GROUP_BODY =
  'Quib ejecutará los desinstaladores que Windows registró para quitar la instalación completa. Si Windows muestra una confirmación, sigue sus pasos.';
// The first load runs the programs pass; on a loaded machine that can take a while.
const LOAD_TIMEOUT = 60_000;

const SMALL_WINDOW = { width: 960, height: 640 };
const VIEWER_UNINSTALLER = 'C:\\Program Files\\Visor de Fotos\\unins000.exe';

async function withQuib(body, options = {}) {
  const quib = await openQuib({ fixture: 'programs', ...options });
  try {
    await body(quib);
  } finally {
    await quib.close();
  }
}

// The host path of a Windows path on the emulated PC.
const hostPath = (pcDir, winPath) =>
  join(pcDir, 'drives', winPath[0], ...winPath.slice(3).split('\\'));

// Opens Programas from the sidebar and waits for its list; the screen's container.
async function openProgramas(page) {
  await page.locator('.sidebar').getByRole('link', { name: 'Programas' }).click();
  const screen = page.locator('.screen-container:not([hidden])');
  await screen.getByRole('heading', { level: 1, name: 'Programas' }).waitFor();
  await screen.getByRole('list', { name: 'Tus programas' }).waitFor({ timeout: LOAD_TIMEOUT });
  return screen;
}

// The lines of the emulated PC's logs that name `text`.
function logLines(pcDir, text) {
  const dir = join(pcDir, 'log');
  if (!existsSync(dir)) return [];
  return readdirSync(dir)
    .flatMap((name) => readFileSync(join(dir, name), 'utf8').split('\n'))
    .filter((line) => line.includes(text));
}

const row = (screen, name) =>
  screen.getByRole('list', { name: 'Tus programas' }).getByRole('listitem').filter({
    has: screen.page().getByText(name, { exact: true }),
  });

describe('Programas', () => {
  test('lists the programs biggest first, the suite as one, the runtime apart', () =>
    withQuib(async ({ page }) => {
      const screen = await openProgramas(page);
      const rows = screen.getByRole('list', { name: 'Tus programas' }).getByRole('listitem');
      await waitForCount(rows, 4);
      assert.deepEqual(await rows.locator('strong').allInnerTexts(), [
        EDITOR,
        'Suite de Oficina',
        VIEWER,
        'Reproductor Libre',
      ]);
      assert.equal(
        await row(screen, VIEWER).locator('.program-detail').innerText(),
        'Fotos Abiertas · Disco C · Sin abrir desde hace 2 años',
      );
      await screen.getByText(/^4 programas · Revisado hace/).waitFor();
      await screen.getByText('Fundamentales para Windows (1): Quib no los toca').waitFor();
      await row(screen, EDITOR).getByRole('button', { name: `Mover a D: ${EDITOR}` }).waitFor();
      await page.screenshot({ path: join(shotsDir(), 'programas.png'), fullPage: false, animations: 'disabled' });

      await screen.getByRole('button', { name: 'Ordenar por' }).click();
      await screen.getByRole('button', { name: 'Último uso' }).click();
      assert.deepEqual(await rows.locator('strong').allInnerTexts(), [
        VIEWER,
        'Suite de Oficina',
        EDITOR,
        'Reproductor Libre',
      ]);
    }));

  test('"Mover a D:" moves a big program into D:\\Aplicaciones through the queue', () =>
    withQuib(async ({ page, pcDir }) => {
      const screen = await openProgramas(page);
      const moves = [];
      page.on('request', (request) => {
        if (request.url().endsWith('/ipc/invoke') && request.postDataJSON()?.cmd === 'program_move') {
          moves.push(request.postDataJSON().args);
        }
      });
      await row(screen, EDITOR).getByRole('button', { name: `Mover a D: ${EDITOR}` }).click();
      await page
        .locator('.notice-stack')
        .getByText(`${EDITOR} está ahora en D:\\Aplicaciones. Funciona igual que antes y sus datos están intactos.`)
        .waitFor({ timeout: LOAD_TIMEOUT });
      await page.screenshot({ path: join(shotsDir(), 'programas-1200-aviso.png'), animations: 'disabled' });
      assert.deepEqual(moves, [{ key: 'EditorVideoLibre', allowReinstall: false }]);
      const old = hostPath(pcDir, 'C:\\Program Files\\Editor de Video Libre');
      assert.ok(lstatSync(old).isSymbolicLink(), 'a junction is left at the old place');
      assert.ok(existsSync(hostPath(pcDir, 'D:\\Aplicaciones\\Editor de Video Libre\\editor.exe')));
      await row(screen, EDITOR).getByRole('button', { name: `Mover a D: ${EDITOR}` }).waitFor({ state: 'detached' });
    }));

  test('"Desinstalar" opens "Desinstalar {name}" with the text for one program or a whole suite', () =>
    withQuib(async ({ page }) => {
      const screen = await openProgramas(page);
      for (const [name, body] of [
        [VIEWER, DESKTOP_BODY],
        ['Suite de Oficina', GROUP_BODY],
      ]) {
        await row(screen, name).getByRole('button', { name: `Desinstalar ${name}` }).click();
        const dialog = page.getByRole('dialog', { name: `Desinstalar ${name}` });
        assert.equal(await dialog.locator('.dialog-body').innerText(), body);
        await dialog.getByRole('button', { name: 'Cancelar' }).click();
        await dialog.waitFor({ state: 'detached' });
      }
      assert.equal(await page.locator('.notice-stack').getByText(/^Desinstalando /).count(), 0);
    }));
});

// The contrast of a field's placeholder with the background it is drawn on (WCAG 1.4.3: 4.5:1).
async function placeholderContrast(field) {
  return field.evaluate((el) => {
    const rgb = (text) => text.match(/[\d.]+/g).slice(0, 3).map(Number);
    const luminance = (text) => {
      const [r, g, b] = rgb(text).map((v) => {
        const c = v / 255;
        return c <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
      });
      return 0.2126 * r + 0.7152 * g + 0.0722 * b;
    };
    const fore = luminance(getComputedStyle(el, '::placeholder').color);
    // The first background that is drawn, from the field outwards.
    let node = el;
    while (node.parentElement && getComputedStyle(node).backgroundColor === 'rgba(0, 0, 0, 0)') node = node.parentElement;
    const back = luminance(getComputedStyle(node).backgroundColor);
    return (Math.max(fore, back) + 0.05) / (Math.min(fore, back) + 0.05);
  });
}

describe('Placeholders', () => {
  test('"Buscar un programa" and the composer\'s placeholder read at 4.5:1 or more', () =>
    withQuib(async ({ page }) => {
      const screen = await openProgramas(page);
      const search = await placeholderContrast(screen.getByRole('searchbox', { name: 'Buscar un programa' }));
      const composer = await placeholderContrast(
        page.locator('.screen-container[data-path="/"] textarea[aria-label="Pregunta para Quib"]'),
      );
      assert.ok(search >= 4.5, `Buscar un programa: ${search.toFixed(2)}:1`);
      assert.ok(composer >= 4.5, `Pregunta para Quib: ${composer.toFixed(2)}:1`);
    }));
});

describe('Programas in a 960 × 640 window', () => {
  test('with a toast up the list keeps its width: names readable, every button inside its card', () =>
    withQuib(
      async ({ page }) => {
        const screen = await openProgramas(page);
        const list = screen.getByRole('list', { name: 'Tus programas' });
        await waitForCount(list.getByRole('listitem'), 4);
        const card = screen.locator('.programs-card');
        const before = await card.boundingBox();
        await row(screen, EDITOR).getByRole('button', { name: `Mover a D: ${EDITOR}` }).click();
        const toast = page.locator('.notice-stack .notice-bubble').filter({ hasText: 'está ahora en D:' });
        await toast.waitFor({ timeout: LOAD_TIMEOUT });
        await page.screenshot({ path: join(shotsDir(), 'programas-960-aviso.png'), animations: 'disabled' });

        assert.equal((await card.boundingBox()).width, before.width, 'the card keeps its width');
        const first = list.getByRole('listitem').first().locator('.program-text');
        assert.ok((await first.boundingBox()).width > 100, 'the first name is readable');
        const inCard = await card.evaluate((el) => {
          const c = el.getBoundingClientRect();
          return [...el.querySelectorAll('.program-actions button')].map((b) => {
            const r = b.getBoundingClientRect();
            return r.left >= c.left && r.right <= c.right;
          });
        });
        assert.ok(inCard.length >= 4 && inCard.every(Boolean), `buttons inside the card: ${inCard}`);
        for (const name of ['Suite de Oficina', VIEWER, 'Reproductor Libre']) {
          const button = row(screen, name).getByRole('button', { name: `Desinstalar ${name}` });
          assert.ok(await takesItsClick(button), `the notice lies over Desinstalar ${name}`);
        }
      },
      { viewport: SMALL_WINDOW },
    ));

  test('Escape while an uninstall is on its way closes nothing and cancels nothing that started', () =>
    withQuib(
      async ({ page, pcDir }) => {
        const screen = await openProgramas(page);
        const open = async () => {
          await row(screen, VIEWER).getByRole('button', { name: `Desinstalar ${VIEWER}` }).click();
          return page.getByRole('dialog', { name: `Desinstalar ${VIEWER}` });
        };
        // Before it is confirmed, Escape cancels: nothing is started.
        let dialog = await open();
        await page.keyboard.press('Escape');
        await dialog.waitFor({ state: 'detached' });

        const hold = await holdCommand(page, 'program_uninstall');
        dialog = await open();
        await dialog.getByRole('button', { name: 'Desinstalar' }).click();
        await dialog.getByRole('button', { name: 'Un momento…' }).waitFor();
        while (hold.held() === 0) await new Promise((resolve) => setTimeout(resolve, 50));
        await page.keyboard.press('Escape');
        await page.keyboard.press('Escape');
        await page.screenshot({ path: join(shotsDir(), 'programas-960-desinstalando.png'), animations: 'disabled' });
        assert.ok(await dialog.isVisible(), 'the dialog stays while its answer is on its way');
        assert.ok(await dialog.getByRole('button', { name: 'Cancelar' }).isDisabled());
        assert.deepEqual(logLines(pcDir, 'unins000.exe'), [], 'no uninstaller has started');

        // Once it answers, the uninstall it started is followed, not hidden.
        hold.release();
        await dialog.waitFor({ state: 'detached' });
        await page.locator('.notice-stack').getByText(`Desinstalando ${VIEWER}`).waitFor();
        assert.equal(logLines(pcDir, 'unins000.exe').length, 1, 'exactly one uninstaller');
      },
      { viewport: SMALL_WINDOW, pc: [['tool', VIEWER_UNINSTALLER, '0']] },
    ));

  test('"Mover a C:" is never offered on a PC without D:', () =>
    withQuib(
      async ({ page }) => {
        // The movable list is read after the first overview, which the programs pass makes.
        const movable = page.waitForResponse(
          (res) => res.url().endsWith('/ipc/invoke') && res.request().postDataJSON()?.cmd === 'programs_movable',
          { timeout: LOAD_TIMEOUT },
        );
        const screen = await openProgramas(page);
        await waitForCount(screen.getByRole('list', { name: 'Tus programas' }).getByRole('listitem'), 4);
        await movable;
        await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => resolve())));
        const offered = await screen.getByRole('button', { name: /^Mover / }).allInnerTexts();
        assert.deepEqual(offered, [], `offered: ${offered.join(', ')}`);
      },
      { viewport: SMALL_WINDOW, pc: [['drive', 'remove', 'D']] },
    ));
});
