// Browser tests of the Registro and Papelera screens: the real quib-web on a seeded emulated PC
// (or quib-web.exe on the seeded Wine prefix, run-wine.sh), driven through Debian's Chromium as a
// person would use it, also in the smallest window with the notices column full.
import { existsSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import {
  UNDER_WINE,
  insideWindow,
  openFromSettings,
  shotsDir,
  takesItsClick,
  waitForCount,
  withQuib,
} from './harness.js';

const MOVES_RUN = 'Mover descargas antiguas';
const EMPTY_JOURNAL =
  'Todavía no hay nada. Cuando Quib ordene, limpie o mueva algo, aparecerá aquí.';
const NO_INSTALLATIONS = 'Todavía no hay programas instalados ni desinstalados registrados.';
const ADMIN_SENTENCE = ' Windows te pedirá permiso para lo que venía de Program Files.';
// One watcher cycle is 3 s; a change must show well within this.
const LIVE_TIMEOUT = 10_000;

// The host path of where the trash keeps the item whose original path ends in `name`:
// C:\.quib\papelera\<action id>\<name>.
async function trashedPath(invoke, hostPath, name) {
  const entry = (await invoke('trash_items')).find((i) => i.originalPath.endsWith(`\\${name}`));
  assert.ok(entry, `${name} is in the trash`);
  return hostPath(`C:\\.quib\\papelera\\${entry.actionId}\\${name}`);
}

// Wine has no consent prompt: ShellExecuteExW with "runas" starts the program at once, so the
// refusal these cases need cannot be given there.
const REFUSAL = {
  skip: UNDER_WINE && 'Wine starts every "runas" program without asking, so an elevation cannot be refused',
};

// The origin record is written by the seeding's run with administrator rights; its owner is the
// emulated PC's Administrators group. Under Wine the seeding and the elevated restore run with
// Wine's token, whose owners this case has not been checked against.
const ORIGIN_RECORD = {
  skip: UNDER_WINE && 'the owner of the origin record under Wine has not been checked against this case',
};

// The smallest window, and status items enough to fill the notices column past its height:
// six open bubbles (errors, and the backup in progress with its bar) and one sphere.
const SMALL_WINDOW = { width: 960, height: 640 };
const STATUS = [
  { label: 'Errores de disco', level: 'error', detail: '' },
  { label: 'Segundo plano', level: 'error', detail: '' },
  { label: 'Copia de seguridad', level: 'error', detail: '' },
  { label: 'Última pasada', level: 'error', detail: '' },
  { label: 'Disco Samsung SSD', level: 'error', detail: 'Sectores reasignados' },
  { label: 'Copia en marcha', level: 'warning', detail: 'Disco USB (E:)' },
  { label: 'Espacio en C:', level: 'warning', detail: 'Libera algo de espacio' },
];
const BUBBLES = 6;
const REFUSED_EMPTY_TOAST =
  'He eliminado del todo 2 cosas, pero lo que venía de Program Files sigue en la papelera: no se concedió el permiso de administrador.';

describe('Registro', () => {
  test('the sidebar, the version and both screens are reached from Ajustes', () =>
    withQuib({}, async ({ page }) => {
      const sidebar = page.locator('.sidebar');
      await sidebar.getByRole('navigation', { name: 'Menú principal' }).waitFor();
      await sidebar.getByText('Versión 1.22.9', { exact: true }).waitFor();
      await sidebar.getByRole('link', { name: 'Ajustes' }).click();
      const quib = page.locator('.screen-container:not([hidden])').getByRole('region', { name: 'Quib', exact: true });
      await quib.waitFor();
      assert.deepEqual(await quib.locator('.settings-row strong').allInnerTexts(), [
        'Registro de Quib',
        'Papelera de Quib',
        'Revisar tu PC',
        'Proponer una mejora',
        'Informar de un problema',
      ]);
      const registro = await openFromSettings(page, 'Registro de Quib');
      await registro.getByText('Todo lo que hace Quib queda apuntado aquí, día a día.').waitFor();
      const papelera = await openFromSettings(page, 'Papelera de Quib');
      await papelera.getByText('Lo que Quib quita se queda aquí 30 días.').waitFor();
    }));

  test('a screen opened from a scrolled one shows from its top', () =>
    withQuib({ viewport: SMALL_WINDOW }, async ({ page }) => {
      await page.locator('.sidebar').getByRole('link', { name: 'Ajustes' }).click();
      const link = page.getByRole('link', { name: /^Papelera de Quib/ });
      await link.waitFor();
      const content = page.locator('main.content');
      const depth = await content.evaluate((el) => {
        el.scrollTop = el.scrollHeight;
        return el.scrollTop;
      });
      assert.ok(depth > 0, 'Ajustes is taller than the window');
      await link.click();
      const heading = page
        .locator('.screen-container:not([hidden])')
        .getByRole('heading', { level: 1, name: 'Papelera de Quib' });
      await heading.waitFor();
      assert.equal(await content.evaluate((el) => el.scrollTop), 0);
      assert.ok(await insideWindow(page, heading), 'the heading is in the window');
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

  test('the Programas tab lists the stored installs and uninstalls, newest first', () =>
    withQuib({}, async ({ page }) => {
      const screen = await openFromSettings(page, 'Registro de Quib');
      await screen.getByRole('group', { name: 'Qué ver' }).getByRole('button', { name: 'Programas' }).click();
      const rows = screen
        .getByRole('list', { name: 'Programas instalados y desinstalados' })
        .getByRole('listitem');
      await waitForCount(rows, 4);
      const names = await rows.locator('.installation-name').allInnerTexts();
      assert.deepEqual(names, ['Reproductor Libre', 'Visor de Fotos', 'Editor de Notas', 'Editor de Notas']);
      assert.match(await rows.nth(0).locator('.muted').last().innerText(), /^Instalado (hoy|ayer) a las \d\d:\d\d$/);
      assert.match(await rows.nth(2).locator('.muted').last().innerText(), /^Desinstalado /);
      assert.match(await rows.nth(3).locator('.muted').last().innerText(), /^Instalado el /);
      await page.screenshot({ path: join(shotsDir(), 'registro-programas.png'), fullPage: false, animations: 'disabled' });
    }));

  test('the Programas tab of an empty table says so', () =>
    withQuib({ fixture: 'empty' }, async ({ page }) => {
      const screen = await openFromSettings(page, 'Registro de Quib');
      await screen.getByRole('group', { name: 'Qué ver' }).getByRole('button', { name: 'Programas' }).click();
      await screen.getByText(NO_INSTALLATIONS, { exact: true }).waitFor();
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
    withQuib({}, async ({ page, hostPath, invoke }) => {
      const screen = await openFromSettings(page, 'Papelera de Quib');
      const list = screen.getByRole('list', { name: 'En la papelera de Quib' });
      await waitForCount(list.getByRole('listitem'), 3);
      const informe = await trashedPath(invoke, hostPath, 'informe.txt');
      const notas = await trashedPath(invoke, hostPath, 'notas.txt');
      assert.ok(existsSync(informe) && existsSync(notas), 'both lie in the trash folder');

      await screen.getByRole('button', { name: 'Recuperar informe.txt' }).click();
      const recovered = list.getByRole('status').filter({ hasText: 'Recuperado' });
      await recovered.getByText('informe.txt ha vuelto a C: › Papeles').waitFor();
      await screen.getByText(/^2 cosas · /).waitFor();
      await recovered.waitFor({ state: 'detached', timeout: 5_000 });
      await waitForCount(list.getByRole('listitem'), 2);
      assert.ok(existsSync(hostPath('C:\\Papeles\\informe.txt')));
      assert.ok(!existsSync(informe));

      await screen.getByRole('button', { name: 'Eliminar notas.txt' }).click();
      const dialog = page.getByRole('dialog', { name: 'Eliminar del todo' });
      await dialog
        .getByText('«notas.txt» se borrará del todo y ya no se podrá recuperar.', { exact: true })
        .waitFor();
      await dialog.getByRole('button', { name: 'Eliminar' }).click();
      const deleted = list.getByRole('status').filter({ hasText: 'Eliminado del todo' });
      await deleted.getByText('notas.txt', { exact: true }).waitFor();
      assert.ok(!existsSync(notas), 'the deleted file is gone from the trash folder');
      await deleted.waitFor({ state: 'detached', timeout: 5_000 });
      await waitForCount(list.getByRole('listitem'), 1);
      assert.ok(!existsSync(hostPath('C:\\Papeles\\notas.txt')));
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

  // The full fixture's item from Program Files was made by its installer and trashed by a run
  // with administrator rights, with the origin record beside it, as Quib trashes such a folder:
  // with the elevation granted it goes back to its place, whole.
  test('an item from Program Files goes back there once the elevation is granted', ORIGIN_RECORD, () =>
    withQuib({ elevation: 'accept' }, async ({ page, hostPath, invoke }) => {
      const screen = await openFromSettings(page, 'Papelera de Quib');
      const list = screen.getByRole('list', { name: 'En la papelera de Quib' });
      await waitForCount(list.getByRole('listitem'), 3);
      const trashed = await trashedPath(invoke, hostPath, 'Viejo Programa');
      assert.ok(existsSync(join(trashed, 'leeme.txt')), 'the folder lies in the trash');
      assert.ok(!existsSync(hostPath('C:\\Program Files\\Viejo Programa')));

      await screen.getByRole('button', { name: 'Recuperar Viejo Programa' }).click();
      const recovered = list.getByRole('status').filter({ hasText: 'Recuperado' });
      await recovered.getByText('Viejo Programa ha vuelto a C: › Program Files').waitFor();
      await waitForCount(list.getByRole('listitem'), 2);
      await screen.getByText(/^2 cosas · /).waitFor();
      assert.equal(
        readFileSync(hostPath('C:\\Program Files\\Viejo Programa\\leeme.txt'), 'utf8'),
        'restos del programa\n',
      );
      assert.ok(!existsSync(trashed), 'nothing of it is left in the trash');
      assert.equal(await page.getByRole('alert').count(), 0, 'no error came');
    }));

  test('a refused elevation shows its toast and keeps the items', REFUSAL, () =>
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

describe('A 960 × 640 window with the notices open', () => {
  test('every button of Papelera takes its own click, and the column scrolls within the window', REFUSAL, () =>
    withQuib({ viewport: SMALL_WINDOW, status: STATUS, elevation: 'refuse' }, async ({ page }) => {
      const screen = await openFromSettings(page, 'Papelera de Quib');
      const list = screen.getByRole('list', { name: 'En la papelera de Quib' });
      await waitForCount(list.getByRole('listitem'), 3);
      const column = page.getByRole('region', { name: 'Avisos' });
      await waitForCount(column.locator('.notice-bubble'), BUBBLES);
      await page.screenshot({ path: join(shotsDir(), 'papelera-960-avisos.png'), animations: 'disabled' });

      const buttons = screen.locator('.trash-bar button, .trash-list button');
      await waitForCount(buttons, 8);
      for (let i = 0; i < 8; i++) {
        const name = await buttons.nth(i).textContent() || (await buttons.nth(i).getAttribute('aria-label'));
        assert.ok(await takesItsClick(buttons.nth(i)), `something lies over ${name}`);
      }

      assert.ok(await insideWindow(page, column), 'the column lies inside the window');
      const overflow = await column.evaluate((el) => el.scrollHeight > el.clientHeight);
      assert.ok(overflow, 'the notices are taller than the window, so the column scrolls');
      const last = column.locator('.notice-bubble, .notice-sphere').last();
      await last.scrollIntoViewIfNeeded();
      assert.ok(await insideWindow(page, last), 'the last notice is reached by scrolling');
      assert.ok(await takesItsClick(last), 'the last notice takes its click');

      // A toast arriving at the end of the full column is scrolled into view.
      await column.evaluate((el) => el.scrollTo(0, 0));
      await screen.getByRole('button', { name: 'Recuperar Viejo Programa' }).click();
      const toast = column.locator('.notice-bubble').filter({ hasText: 'permiso de administrador' });
      await toast.waitFor();
      await page.waitForFunction((el) => el.scrollTop > 0, await column.elementHandle());
      assert.ok(await insideWindow(page, toast), 'the toast is inside the window');
    }));

  test('a new user empties the trash with the elevation refused and reads a true toast', REFUSAL, () =>
    withQuib({ viewport: SMALL_WINDOW, status: STATUS, elevation: 'refuse' }, async ({ page, hostPath, invoke }) => {
      const screen = await openFromSettings(page, 'Papelera de Quib');
      const list = screen.getByRole('list', { name: 'En la papelera de Quib' });
      await waitForCount(list.getByRole('listitem'), 3);
      const informe = await trashedPath(invoke, hostPath, 'informe.txt');
      const notas = await trashedPath(invoke, hostPath, 'notas.txt');
      const program = await trashedPath(invoke, hostPath, 'Viejo Programa');
      assert.ok([informe, notas, program].every(existsSync), 'the three lie in the trash folder');

      await screen.getByRole('button', { name: 'Vaciar todo' }).click();
      const dialog = page.getByRole('dialog', { name: 'Vaciar la papelera de Quib' });
      await dialog.getByRole('button', { name: 'Vaciar todo' }).click();

      const toast = page.getByRole('alert').filter({ hasText: REFUSED_EMPTY_TOAST });
      await toast.waitFor();
      assert.ok(await insideWindow(page, toast), 'the toast is inside the window');
      await waitForCount(list.getByRole('listitem'), 1);
      await screen.getByText(/^1 cosa · /).waitFor();
      const left = screen.getByRole('button', { name: 'Recuperar Viejo Programa' });
      assert.ok(await left.isEnabled());
      assert.ok(await takesItsClick(left));
      assert.ok(!existsSync(informe) && !existsSync(notas), 'the ordinary items are deleted');
      assert.ok(existsSync(program), 'the item from Program Files stays in the trash');
      await page.screenshot({ path: join(shotsDir(), 'papelera-960-vaciar-rechazado.png'), animations: 'disabled' });
    }));

  test('under reduced motion a progress bar fills its track instead of standing at 40 %', () =>
    withQuib({ viewport: SMALL_WINDOW, status: STATUS, reducedMotion: 'reduce' }, async ({ page }) => {
      const bar = page.locator('.notice-progress');
      await bar.waitFor();
      const [track, fill] = await bar.evaluate((el) => [el.clientWidth, el.firstElementChild.clientWidth]);
      assert.ok(track > 0);
      assert.equal(fill, track);
    }));
});
