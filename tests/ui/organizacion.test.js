// Browser tests of the Organización screen: the real quib-web on the organization fixture (the
// library at D:\Biblioteca on the real folders, an Android phone whose OneDrive camera roll is
// an input folder beside the iPhone bridge), driven through Debian's Chromium.
import { existsSync } from 'node:fs';
import { join } from 'node:path';
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { shotsDir, waitForCount, withQuib } from './harness.js';

const FIXTURE = { fixture: 'organization' };
const SCREENSHOTS = 'D:\\Biblioteca\\Imágenes\\Capturas de pantalla';
const YEAR_MONTH_TOAST =
  'Hecho: las ordeno por año y mes en segundo plano, aunque cierres Quib. Con muchas fotos tarda unos minutos.';

// The host path of a Windows path on the emulated PC.
const hostPath = (pcDir, winPath) => join(pcDir, 'drives', winPath[0], ...winPath.slice(3).split('\\'));

// Opens Organización from the sidebar once its overview has been read; the screen's container.
async function openOrganizacion(page) {
  await page.locator('.sidebar').getByRole('link', { name: 'Organización' }).click();
  const screen = page.locator('.screen-container:not([hidden])');
  await screen.getByRole('heading', { level: 1, name: 'Organización' }).waitFor();
  await screen.getByRole('region', { name: 'Lo que quito' }).waitFor();
  return screen;
}

const toast = (page, text) => page.locator('.notice-stack').getByText(text, { exact: true });
const chipTexts = (screen) =>
  screen.getByRole('list', { name: 'Carpetas de las que recojo' }).getByRole('listitem').allInnerTexts();

// Opens the menu named `menu` and picks `option`.
async function choose(screen, menu, option) {
  await screen.getByRole('button', { name: menu }).click();
  await screen.getByRole('group', { name: menu }).getByRole('button', { name: option }).click();
}

describe('Organización', () => {
  test('reads the days, and only the folders the user added are chips, whatever the phone', () =>
    withQuib(FIXTURE, async ({ page }) => {
      const screen = await openOrganizacion(page);
      assert.equal(await screen.getByRole('button', { name: 'Cambiar: Capturas de pantalla' }).innerText(), '2 meses');
      assert.equal(await screen.getByRole('button', { name: 'Cambiar: Descargas' }).innerText(), '2 semanas');
      assert.equal(await screen.getByRole('button', { name: 'Cambiar: Papelera de reciclaje' }).innerText(), '45 días');
      await screen.getByText(' que tienen más de 2 meses.', { exact: false }).waitFor();
      const inputs = screen.getByRole('listitem', { name: 'De dónde las recojo' });
      await inputs.getByText('Recojo las fotos y vídeos del móvil (OneDrive) y de:', { exact: false }).waitFor();
      assert.deepEqual(await chipTexts(screen), ['Escáner', 'Fotos antiguas (no está ahora)']);
      await screen.getByRole('button', { name: 'Dejar de recoger de Escáner' }).waitFor();
      await page.screenshot({ path: join(shotsDir(), 'organizacion.png'), fullPage: false, animations: 'disabled' });
      await screen.getByRole('region', { name: 'Reorganización automática' }).scrollIntoViewIfNeeded();
      await page.screenshot({ path: join(shotsDir(), 'organizacion-abajo.png'), fullPage: false, animations: 'disabled' });

      // With an iPhone the bridge becomes the source and the camera roll leaves the inputs.
      await choose(screen, 'Cambiar: Fotos del móvil', 'iPhone');
      await toast(page, 'Hecho.').waitFor();
      await inputs.getByText('Recojo las fotos y vídeos del iPhone (iCloud) y de:', { exact: false }).waitFor();
      assert.deepEqual(await chipTexts(screen), ['Escáner', 'Fotos antiguas (no está ahora)']);
    }));

  test('a rule change with items asks first and, on Aplicar, sends them to the trash', () =>
    withQuib(FIXTURE, async ({ page, pcDir, invoke }) => {
      const screen = await openOrganizacion(page);
      await choose(screen, 'Cambiar: Capturas de pantalla', '1 semana');
      const dialog = page.getByRole('dialog', { name: 'Capturas de pantalla' });
      const body = await dialog.locator('.dialog-body').innerText();
      assert.ok(body.startsWith('Con este cambio quitaré ahora'), body);
      assert.equal(await dialog.locator('strong').innerText(), '3 elementos (2,9 KB)');
      for (let i = 1; i <= 3; i++) assert.ok(existsSync(hostPath(pcDir, `${SCREENSHOTS}\\Captura ${i}.png`)));

      await dialog.getByRole('button', { name: 'Aplicar' }).click();
      await toast(page, 'Hecho: 3 elementos quitados (2,9 KB).').waitFor();
      await dialog.waitFor({ state: 'detached' });
      const menu = screen.getByRole('button', { name: 'Cambiar: Capturas de pantalla' });
      await menu.getByText('1 semana', { exact: true }).waitFor();
      for (let i = 1; i <= 3; i++) assert.ok(!existsSync(hostPath(pcDir, `${SCREENSHOTS}\\Captura ${i}.png`)));
      const trashed = (await invoke('trash_items')).map((t) => t.originalPath).sort();
      assert.deepEqual(trashed, [1, 2, 3].map((i) => `${SCREENSHOTS}\\Captura ${i}.png`));
      assert.deepEqual((await invoke('organization_overview')).screenshots, { key: 'capturas', days: 7 });
    }));

  test('choosing year and month sorts photos and videos so and says it goes on in the background', () =>
    withQuib(FIXTURE, async ({ page, invoke }) => {
      const screen = await openOrganizacion(page);
      await choose(screen, 'Cambiar: Fotos y vídeos', 'Por año y mes');
      await toast(page, YEAR_MONTH_TOAST).waitFor();
      await screen
        .getByRole('listitem', { name: 'Fotos y vídeos' })
        .getByText(' en Imágenes y Vídeos, en una carpeta por año y mes (2026 › 12 Diciembre), según el día en que se hicieron.', { exact: false })
        .waitFor();
      const overview = await invoke('organization_overview');
      assert.deepEqual([overview.photos, overview.videos], ['yearMonth', 'yearMonth']);
    }));

  test('a new root chosen in the dialog is confirmed, stored and shown', () =>
    withQuib(FIXTURE, async ({ page, invoke, answerDialog }) => {
      const screen = await openOrganizacion(page);
      const row = screen.getByRole('listitem', { name: 'Tus archivos' });
      await answerDialog('D:\\Biblioteca\\');
      await row.getByRole('button', { name: 'Cambiar' }).click();
      await answerDialog('D:\\Casa');
      await row.getByRole('button', { name: 'Cambiar' }).click();
      const dialog = page.getByRole('dialog', { name: 'Cambiar dónde guardas tus archivos' });
      await dialog.getByRole('button', { name: 'Cambiar' }).click();
      await toast(page, 'Hecho: tus archivos ahora van a D:\\Casa.').waitFor();
      await row.getByText('Tus archivos están en D:\\Casa', { exact: true }).waitFor();
      assert.equal((await invoke('organization_overview')).libraryRoot, 'D:\\Casa');
      await waitForCount(page.getByRole('dialog'), 0);
    }));
});
