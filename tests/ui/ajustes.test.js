// Browser tests of the backup section of Ajustes: the real quib-web on the seeded programs PC
// with its removable disk E: plugged in as «Copias», driven through Debian's Chromium: choosing
// the disk, copying now, checking the copy and forgetting the disk, each with its toast.
import { execFileSync } from 'node:child_process';
import { join } from 'node:path';
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { shotsDir, withQuib } from './harness.js';

const TOAST_TIMEOUT = 30_000;

// The copy itself runs in a process of its own; here the start is answered in the page, so that
// the test starts no second program.
async function answerCopyNow(page) {
  const asked = [];
  await page.route('**/ipc/invoke', (route) => {
    if (route.request().postDataJSON()?.cmd !== 'backup_now') return route.continue();
    asked.push(route.request().postDataJSON());
    return route.fulfill({ status: 200, contentType: 'application/json', body: '{"ok":null}' });
  });
  return asked;
}

async function openBackup(page) {
  await page.locator('.sidebar').getByRole('link', { name: 'Ajustes' }).click();
  const section = page.locator('.screen-container:not([hidden])').getByRole('region', {
    name: 'Copia de seguridad',
  });
  await section.waitFor();
  return section;
}

const toast = (page, text) =>
  page.locator('.notice-stack').getByText(text, { exact: true }).waitFor({ timeout: TOAST_TIMEOUT });

describe('Copia de seguridad', () => {
  test('a connected disk is chosen, copied to, checked and forgotten', () =>
    withQuib({ fixture: 'programs' }, async ({ page, pcDir }) => {
      execFileSync(process.env.QUIB_PC_TOOL, ['drive', pcDir, 'set', 'E', '--present', '1', '--label', 'Copias'], {
        stdio: 'inherit',
      });
      const asked = await answerCopyNow(page);
      const section = await openBackup(page);
      await section.getByText('Aún no tienes disco de copia').waitFor();
      const disks = section.getByRole('list', { name: 'Discos conectados' });
      await disks.getByText('E: «Copias»').waitFor({ timeout: TOAST_TIMEOUT });
      await page.screenshot({ path: join(shotsDir(), 'ajustes-copia.png'), animations: 'disabled' });

      await disks.getByRole('button', { name: 'Usar este disco' }).click();
      await toast(page, 'E: «Copias» será tu disco de copia. Pulsa «Copiar ahora» para la primera copia.');
      await section.getByText('Disco de copia: Copias (465 GB)').waitFor();
      await section.getByText(/^Conectado como E:, .* libres\.$/).waitFor();

      await section.getByRole('button', { name: 'Copiar ahora' }).click();
      await toast(page, 'Copia en marcha. Te avisaré cuando termine; no desconectes el disco.');
      assert.equal(asked.length, 1);

      await section.getByRole('button', { name: /^Comprobar la copia/ }).click();
      await page
        .locator('.notice-stack')
        .getByText(/^Comprobados \d+ archivos: /)
        .waitFor({ timeout: TOAST_TIMEOUT });
      await page.screenshot({ path: join(shotsDir(), 'ajustes-copia-disco.png'), animations: 'disabled' });

      await section.getByRole('button', { name: /^Cambiar de disco/ }).click();
      const dialog = page.getByRole('dialog', { name: 'Cambiar de disco' });
      assert.equal(
        await dialog.locator('.dialog-body').innerText(),
        'Quib dejará de copiar en este disco. No se borra nada de ningún disco: la copia que ya tiene se queda ahí.',
      );
      await dialog.getByRole('button', { name: 'Olvidar este disco' }).click();
      await toast(page, 'Disco olvidado. Conecta el que quieras usar y te preguntaré.');
      await dialog.waitFor({ state: 'detached' });
      await section.getByText('Aún no tienes disco de copia').waitFor();
    }));
});
