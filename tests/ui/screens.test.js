// Browser tests of the Registro and Papelera screens: the real quib-web on a seeded emulated PC,
// driven through Debian's Chromium as a person would use it.
import { existsSync } from 'node:fs';
import { join } from 'node:path';
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { openQuib, openFromSettings, shotsDir, waitForCount } from './harness.js';

const MOVES_RUN = 'Mover descargas antiguas';
const EMPTY_JOURNAL =
  'Todavía no hay nada. Cuando Quib ordene, limpie o mueva algo, aparecerá aquí.';
const ADMIN_SENTENCE = ' Windows te pedirá permiso para lo que venía de Program Files.';
// One watcher cycle is 3 s; a change must show well within this.
const LIVE_TIMEOUT = 10_000;

// Runs `body` with a fresh Quib and always shuts it down.
async function withQuib(options, body) {
  const quib = await openQuib(options);
  try {
    await body(quib);
  } finally {
    await quib.close();
  }
}

// The host path of a Windows path on the emulated PC's drive C:.
const hostPath = (pcDir, winPath) => join(pcDir, 'drives', 'C', ...winPath.slice(3).split('\\'));

describe('Registro', () => {
  test('the sidebar, the version and both screens are reached from Ajustes', () =>
    withQuib({}, async ({ page }) => {
      const sidebar = page.locator('.sidebar');
      await sidebar.getByRole('navigation', { name: 'Menú principal' }).waitFor();
      await sidebar.getByText('Versión 1.22.9', { exact: true }).waitFor();
      const registro = await openFromSettings(page, 'Registro de Quib');
      await registro.getByText('Todo lo que hace Quib queda apuntado aquí, día a día.').waitFor();
      const papelera = await openFromSettings(page, 'Papelera de Quib');
      await papelera.getByText('Lo que Quib quita se queda aquí 30 días.').waitFor();
    }));

  test('a run of 125 actions shows 30 rows, then 120, with the buttons for the rest', () =>
    withQuib({}, async ({ page }) => {
      const screen = await openFromSettings(page, 'Registro de Quib');
      // Two days, two groups: today's cleaning and the moves of two days ago.
      await waitForCount(screen.locator('section.day-group'), 2);
      await screen.getByRole('heading', { level: 3, name: 'Hoy' }).waitFor();
      await screen.getByRole('button', { name: 'Papeles viejos' }).waitFor();
      const header = screen.getByRole('button', { name: MOVES_RUN });
      await header.getByText('125 elementos').waitFor();
      await header.click();
      assert.equal(await header.getAttribute('aria-expanded'), 'true');
      const rows = screen.getByRole('list', { name: `Acciones de ${MOVES_RUN}` }).getByRole('listitem');
      await waitForCount(rows, 30);
      await screen.getByText('125 movidos', { exact: true }).waitFor();
      await rows.first().getByText('nota-001.txt').waitFor();
      const more = screen.getByRole('button', { name: 'Ver 90 más de 95' });
      await page.screenshot({ path: join(shotsDir(), 'registro.png'), fullPage: false, animations: 'disabled' });
      await more.click();
      await waitForCount(rows, 120);
      await screen.getByRole('button', { name: 'Ver 5 más de 5' }).click();
      await waitForCount(rows, 125);
      assert.equal(await screen.getByRole('button', { name: /^Ver \d+ más de/ }).count(), 0);
    }));

  test('an empty journal says so', () =>
    withQuib({ fixture: 'empty' }, async ({ page }) => {
      const screen = await openFromSettings(page, 'Registro de Quib');
      await screen.getByText(EMPTY_JOURNAL, { exact: true }).waitFor();
      assert.equal(await screen.locator('article.run-card').count(), 0);
    }));

  test('a run undone while the screen is open appears without a reload', () =>
    withQuib({}, async ({ page, invoke }) => {
      const screen = await openFromSettings(page, 'Registro de Quib');
      await waitForCount(screen.locator('article.run-card'), 2);
      const runs = await invoke('history_runs', { limit: 200 });
      const moves = runs.find((r) => r.description === MOVES_RUN);
      assert.ok(moves, 'the seeded run of moves is listed');
      const undone = await invoke('undo_run', { runId: moves.id });
      assert.equal(undone.failed, 0);
      await screen
        .getByRole('button', { name: `Deshacer: ${MOVES_RUN}` })
        .waitFor({ timeout: LIVE_TIMEOUT });
      await waitForCount(screen.locator('article.run-card'), 3);
    }));
});

describe('Papelera', () => {
  test('each item reads its days left', () =>
    withQuib({}, async ({ page }) => {
      const screen = await openFromSettings(page, 'Papelera de Quib');
      const list = screen.getByRole('list', { name: 'En la papelera de Quib' });
      await waitForCount(list.getByRole('listitem'), 3);
      const line = (name) => list.getByRole('listitem').filter({ hasText: name });
      await line('informe.txt').getByText(/· queda 1 día$/).waitFor();
      await line('notas.txt').getByText(/· quedan 10 días$/).waitFor();
      await line('Viejo Programa').getByText(/^C: › Program Files · .+ · se borra hoy$/).waitFor();
      await screen.getByText(/^3 cosas · /).waitFor();
      await page.screenshot({ path: join(shotsDir(), 'papelera.png'), fullPage: false, animations: 'disabled' });
    }));

  test('recovering and deleting an item show it leaving and remove it', () =>
    withQuib({}, async ({ page, pcDir }) => {
      const screen = await openFromSettings(page, 'Papelera de Quib');
      const list = screen.getByRole('list', { name: 'En la papelera de Quib' });
      await waitForCount(list.getByRole('listitem'), 3);

      await screen.getByRole('button', { name: 'Recuperar informe.txt' }).click();
      const recovered = list.getByRole('status').filter({ hasText: 'Recuperado' });
      await recovered.getByText('informe.txt ha vuelto a C: › Papeles').waitFor();
      await screen.getByText(/^2 cosas · /).waitFor();
      await recovered.waitFor({ state: 'detached', timeout: 5_000 });
      await waitForCount(list.getByRole('listitem'), 2);
      assert.ok(existsSync(hostPath(pcDir, 'C:\\Papeles\\informe.txt')));

      await screen.getByRole('button', { name: 'Eliminar notas.txt' }).click();
      const dialog = page.getByRole('dialog', { name: 'Eliminar del todo' });
      await dialog
        .getByText('«notas.txt» se borrará del todo y ya no se podrá recuperar.', { exact: true })
        .waitFor();
      await dialog.getByRole('button', { name: 'Eliminar' }).click();
      const deleted = list.getByRole('status').filter({ hasText: 'Eliminado del todo' });
      await deleted.getByText('notas.txt', { exact: true }).waitFor();
      await deleted.waitFor({ state: 'detached', timeout: 5_000 });
      await waitForCount(list.getByRole('listitem'), 1);
      assert.ok(!existsSync(hostPath(pcDir, 'C:\\Papeles\\notas.txt')));
    }));

  test('emptying asks for permission only while an item from Program Files is listed', () =>
    withQuib({ elevation: 'accept' }, async ({ page }) => {
      const screen = await openFromSettings(page, 'Papelera de Quib');
      const list = screen.getByRole('list', { name: 'En la papelera de Quib' });
      await waitForCount(list.getByRole('listitem'), 3);
      const dialog = page.getByRole('dialog', { name: 'Vaciar la papelera de Quib' });

      await screen.getByRole('button', { name: 'Vaciar todo' }).click();
      const withAdmin = await dialog.locator('.dialog-body').textContent();
      assert.match(withAdmin, /^Se borrarán del todo 3 cosas \(.+\) y ya no se podrán recuperar\./);
      assert.ok(withAdmin.endsWith(ADMIN_SENTENCE), withAdmin);
      await dialog.getByRole('button', { name: 'Cancelar' }).click();
      await dialog.waitFor({ state: 'detached' });

      // The item from Program Files goes through the elevated command, which is accepted.
      await screen.getByRole('button', { name: 'Eliminar Viejo Programa' }).click();
      const one = page.getByRole('dialog', { name: 'Eliminar del todo' });
      await one
        .getByText(' Windows te pedirá permiso porque venía de Program Files.', { exact: false })
        .waitFor();
      await one.getByRole('button', { name: 'Eliminar' }).click();
      await waitForCount(list.getByRole('listitem').filter({ hasText: 'Viejo Programa' }), 0);

      await screen.getByRole('button', { name: 'Vaciar todo' }).click();
      const normalOnly = await dialog.locator('.dialog-body').textContent();
      assert.match(normalOnly, /^Se borrarán del todo 2 cosas \(.+\) y ya no se podrán recuperar\.$/);
      await dialog.getByRole('button', { name: 'Vaciar todo' }).click();
      await screen.getByText('La papelera de Quib está vacía.', { exact: true }).waitFor();
    }));

  test('a refused elevation shows its toast and keeps the items', () =>
    withQuib({ elevation: 'refuse' }, async ({ page }) => {
      const screen = await openFromSettings(page, 'Papelera de Quib');
      const list = screen.getByRole('list', { name: 'En la papelera de Quib' });
      await waitForCount(list.getByRole('listitem'), 3);
      await screen.getByRole('button', { name: 'Recuperar Viejo Programa' }).click();
      await page
        .getByRole('alert')
        .filter({ hasText: 'no se concedió el permiso de administrador' })
        .waitFor();
      await waitForCount(list.getByRole('listitem'), 3);
      await list.getByRole('listitem').filter({ hasText: 'Viejo Programa' }).waitFor();
      await screen.getByText(/^3 cosas · /).waitFor();
    }));
});
