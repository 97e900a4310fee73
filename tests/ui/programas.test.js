// Browser tests of the Programas screen: the real quib-web on the seeded programs PC, driven
// through Debian's Chromium: the list as the programs pass leaves it, a move to D: through the
// move queue and the uninstall dialogs.
import { lstatSync, existsSync } from 'node:fs';
import { join } from 'node:path';
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { openQuib, shotsDir, waitForCount } from './harness.js';

const EDITOR = 'Editor de Vídeo Libre';
const VIEWER = 'Visor de Fotos Clásico';
const DESKTOP_BODY =
  'Quib lo desinstalará y quitará todo lo que deje (carpetas, datos y accesos directos). Si el programa abre su propio desinstalador, sigue sus pasos. Lo quitado se puede recuperar durante 30 días.';
const GROUP_BODY =
  'Quib ejecutará los desinstaladores que Windows registró para quitar la instalación completa. Si Windows muestra una confirmación, sigue sus pasos.';
// The first load runs the programs pass; on a loaded machine that can take a while.
const LOAD_TIMEOUT = 60_000;

async function withQuib(body) {
  const quib = await openQuib({ fixture: 'programs' });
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
      await row(screen, EDITOR).getByRole('button', { name: 'Mover a D:' }).waitFor();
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
      await row(screen, EDITOR).getByRole('button', { name: 'Mover a D:' }).click();
      await page
        .locator('.notice-stack')
        .getByText(`${EDITOR} está ahora en D:\\Aplicaciones. Funciona igual que antes y sus datos están intactos.`)
        .waitFor({ timeout: LOAD_TIMEOUT });
      assert.deepEqual(moves, [{ key: 'EditorVideoLibre', allowReinstall: false }]);
      const old = hostPath(pcDir, 'C:\\Program Files\\Editor de Video Libre');
      assert.ok(lstatSync(old).isSymbolicLink(), 'a junction is left at the old place');
      assert.ok(existsSync(hostPath(pcDir, 'D:\\Aplicaciones\\Editor de Video Libre\\editor.exe')));
      await row(screen, EDITOR).getByRole('button', { name: 'Mover a D:' }).waitFor({ state: 'detached' });
    }));

  test('"Desinstalar" opens "Desinstalar {name}" with the text for one program or a whole suite', () =>
    withQuib(async ({ page }) => {
      const screen = await openProgramas(page);
      for (const [name, body] of [
        [VIEWER, DESKTOP_BODY],
        ['Suite de Oficina', GROUP_BODY],
      ]) {
        await row(screen, name).getByRole('button', { name: 'Desinstalar' }).click();
        const dialog = page.getByRole('dialog', { name: `Desinstalar ${name}` });
        assert.equal(await dialog.locator('.dialog-body').innerText(), body);
        await dialog.getByRole('button', { name: 'Cancelar' }).click();
        await dialog.waitFor({ state: 'detached' });
      }
      assert.equal(await page.locator('.notice-stack').getByText(/^Desinstalando /).count(), 0);
    }));
});
