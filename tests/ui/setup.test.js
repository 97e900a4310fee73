// Browser tests of the first-run wizard and the review page: the real quib-web on the seeded
// first-run PC (C: 80 % full with a 3 GB movable program, D: for data, 40 loose photos in
// Pictures, old downloads and the previous self-made system with its five tasks), driven through
// Debian's Chromium: the three steps and what the PC holds after them, a refused elevation, the
// import of another PC's configuration, a PC with one disk, the personalisation after an update,
// and the review page of a user who finished the wizard; each step drawn at 1200 × 780 and
// 960 × 640.
import { existsSync, mkdirSync, readdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { holdCommand, quibPcOutput, shotsDir, waitForCount, withQuib } from './harness.js';
import { OLD_TASKS, QUIB_TASKS } from './first_run_tasks.js';

const GATHER_TIMEOUT = 60_000;
// Finishing runs the elevated task order in a second process.
const FINISH_TIMEOUT = 60_000;
const SMALL_WINDOW = { width: 960, height: 640 };

// The library's structure as the wizard makes it; Aplicaciones comes with the first program
// moved into it, by the elevated copy, and the journey's test waits for that move.
const LIBRARY = [
  'Imágenes',
  'Imágenes/Capturas de pantalla',
  'Imágenes/Sin fecha',
  'Vídeos',
  'Vídeos/Grabaciones de pantalla',
  'Vídeos/Películas',
  'Vídeos/Sin fecha',
  'Álbumes',
  'Descargas',
  'Documentos',
];
const DONE_LINES = [
  'Tus archivos viven en D:.',
  'Estoy juntando tus 40 fotos y vídeos sueltos.',
  'Estoy moviendo los programas grandes: lo verás en el lateral.',
  'Trabajo en segundo plano, también con la ventana cerrada.',
];
const REFUSED =
  'No pude activar el segundo plano (no se concedió el permiso de administrador). Puedes hacerlo cuando quieras en Ajustes.';

const MOVE_REFUSED = 'No se concedió el permiso de administrador: no se ha movido nada.';
const shot = (page, name) => page.screenshot({ path: join(shotsDir(), `${name}.png`), animations: 'disabled' });
const texts = (locator) => locator.getByRole('listitem').allInnerTexts();

// The scheduled tasks of the PC, name → "enabled" or "disabled".
function tasks(pcDir) {
  const lines = quibPcOutput(pcDir, 'task', 'list').split('\n').filter(Boolean);
  return Object.fromEntries(lines.map((line) => line.split('\t').slice(0, 2)));
}

// Waits for the wizard's first step; its frame.
async function firstStep(page) {
  await page.getByRole('heading', { level: 1, name: 'He mirado tu PC' }).waitFor({ timeout: GATHER_TIMEOUT });
  return page.locator('.setup-frame');
}

async function toPlan(page) {
  await page.getByRole('button', { name: 'Ver lo que propongo' }).click();
  await page.getByRole('heading', { level: 1, name: 'Esto es lo que voy a hacer' }).waitFor();
}

async function finish(page) {
  await page.getByRole('button', { name: 'Me parece bien' }).click();
  await page.getByRole('heading', { level: 1, name: 'Ya estoy trabajando' }).waitFor({ timeout: FINISH_TIMEOUT });
  return page.getByRole('status', { name: 'Lo que ya está en marcha' });
}

// Nothing of the frame's text lies outside the window's width or is cut.
async function clippedTexts(page) {
  return page.locator('.setup-frame, .setup-review').evaluate((frame) => {
    const width = document.documentElement.clientWidth;
    return [...frame.querySelectorAll('h1, strong, p, li span, button')]
      .filter((el) => !el.closest('.visually-hidden'))
      .filter((el) => {
        const r = el.getBoundingClientRect();
        return r.right > width || el.scrollWidth > el.clientWidth + 1;
      })
      .map((el) => el.textContent);
  });
}

describe('the first-run wizard', () => {
  test('goes from the findings through the proposal to the work in the background', () =>
    withQuib({ fixture: 'first-run' }, async ({ page, pcDir, invoke }) => {
      // The scan is held once the page starts afresh, so that the gathering page stays in view.
      const scan = await holdCommand(page, 'recognition_scan');
      await page.reload();
      const gathering = page.getByRole('list', { name: 'Lo que he encontrado' });
      await page.getByRole('heading', { level: 1, name: 'Conociendo tu PC…' }).waitFor();
      await gathering.getByText(/programas?$/).waitFor({ timeout: GATHER_TIMEOUT });
      assert.ok((await texts(gathering)).at(-1).endsWith('Mirando…'));
      await shot(page, 'wizard-conociendo-1200');
      scan.release();
      const frame = await firstStep(page);
      assert.equal(await page.locator('.sidebar').count(), 0, 'the wizard fills the window');
      const found = frame.getByRole('list', { name: 'Lo que he encontrado' });
      const lines = await texts(found);
      assert.match(lines[0], /^C: Windows\n/);
      assert.match(lines[1], /^D: /);
      assert.equal(await frame.getByRole('meter', { name: 'C: 80 % ocupado' }).count(), 1);
      assert.ok(lines.includes('40 fotos y vídeos\n40 sueltas en Imágenes'), lines.join(' | '));
      assert.ok(lines.some((l) => l.startsWith('1 programa grande en C:')), lines.join(' | '));
      await shot(page, 'wizard-tu-pc-1200');

      await toPlan(page);
      const beforeAfter = frame.getByRole('group', { name: 'Antes y después' });
      // The titles are drawn upper-cased; their text is as written.
      assert.match(await beforeAfter.textContent(), /C: al 80 %.*Fotos sueltas en Imágenes.*Con Quib/);
      assert.ok((await texts(frame.getByRole('list', { name: 'Lo que voy a hacer' }))).some((l) => l.startsWith('Espacio')));
      await shot(page, 'wizard-propuesta-1200');

      const done = await finish(page);
      // The cleaning line depends on the previous system's days; the rest is fixed.
      const shown = (await texts(done)).filter((l) => !l.startsWith('Limpieza'));
      assert.deepEqual(shown, DONE_LINES);
      assert.equal(await page.locator('.setup-frame').getByRole('alert').count(), 0);
      assert.equal(await page.getByText('Entra con tu cuenta de Google').count(), 0, 'accounts are off');
      await shot(page, 'wizard-listo-1200');

      for (const folder of LIBRARY) assert.ok(existsSync(join(pcDir, 'drives', 'D', ...folder.split('/'))), folder);
      const now = tasks(pcDir);
      for (const name of QUIB_TASKS) assert.equal(now[name], 'enabled', name);
      for (const name of OLD_TASKS) assert.equal(now[name], 'disabled', name);
      assert.equal((await invoke('organization_overview')).actingOnReal, true, 'actuar_en_carpetas_reales is "1"');
      assert.ok((await invoke('organizer_overview', { target: 'real' })).inputs.some((i) => i.path === 'C:\\Users\\usuario\\Pictures'));

      await page.getByRole('button', { name: 'Ir a Inicio' }).click();
      await page.locator('.sidebar').waitFor();
      await page.getByRole('heading', { level: 1, name: '¿En qué te ayudo?' }).waitFor();
    }),
  );

  test('a refused elevation leaves the choices made and says how to do it later', () =>
    withQuib({ fixture: 'first-run', elevation: 'refuse' }, async ({ page, pcDir }) => {
      await firstStep(page);
      await toPlan(page);
      const done = await finish(page);
      // The notices are drawn over the wizard too: the warning is the one of its last step.
      assert.equal(await page.locator('.setup-frame').getByRole('alert').innerText(), REFUSED);
      assert.ok(!(await texts(done)).includes(DONE_LINES[3]));
      const now = tasks(pcDir);
      for (const name of QUIB_TASKS) assert.equal(now[name], undefined, name);
      assert.ok(OLD_TASKS.some((name) => now[name] === 'enabled'), 'the old system keeps its work');
      // The big program's move needs the same rights: it is told over the wizard, and stays in
      // the Registro with its reason once the toast is gone.
      await page
        .locator('.notice-stack')
        .getByText(MOVE_REFUSED, { exact: true })
        .waitFor({ timeout: FINISH_TIMEOUT });
      await page.getByRole('button', { name: 'Ir a Inicio' }).click();
      await page.locator('.sidebar').getByRole('link', { name: 'Ajustes' }).click();
      await page.getByRole('link', { name: /^Registro de Quib/ }).click();
      const card = page.locator('.run-card').filter({ hasText: 'Mover Estudio Foto Pro a otro disco' });
      await card.getByText(`1 elemento no se pudo tocar: ${MOVE_REFUSED}`).waitFor({ timeout: FINISH_TIMEOUT });
    }),
  );

  test('imports another PC\'s configuration after the finish', () =>
    withQuib({ fixture: 'first-run' }, async ({ page, pcDir, answerDialog, invoke }) => {
      mkdirSync(join(pcDir, 'drives', 'D', 'Escáner'), { recursive: true });
      mkdirSync(join(pcDir, 'drives', 'D', 'Traspaso'), { recursive: true });
      const rule = (name, days) => ({
        key: null,
        name,
        folders: [{ path: '{raiz}\\Escáner' }],
        filter: { minAgeDays: days },
        action: 'papelera',
        frequency: 'diaria',
        active: true,
      });
      writeFileSync(
        join(pcDir, 'drives', 'D', 'Traspaso', 'Configuración de Quib 2026-12-01.quib.json'),
        JSON.stringify({
          format: 'quib-configuracion',
          version: 1,
          exportedAt: '2026-12-01T10:00:00Z',
          root: 'E:\\Biblioteca',
          inputs: ['{raiz}\\Escáner'],
          rules: [rule('Escaneos viejos', 60), rule('Escaneos muy viejos', 365)],
          maintenanceHour: '05:30',
          thresholds: { lowSpaceGb: 15, bigProgramGb: 1, bigInstallerMb: 200, bigFileMb: 500 },
          albumLinks: [],
        }),
      );
      await firstStep(page);
      await toPlan(page);
      await answerDialog('D:\\Traspaso\\Configuración de Quib 2026-12-01.quib.json');
      await page.getByRole('button', { name: 'Vengo de otro PC: importar mi configuración' }).click();
      await page
        .getByText(
          'Importaré «Configuración de Quib 2026-12-01.quib.json» (de E:\\Biblioteca): 2 reglas, la hora del mantenimiento, los avisos y 0 de 0 fotos de álbumes.',
        )
        .waitFor();
      assert.equal(
        (await invoke('organizer_overview', { target: 'real' })).inputs.some((i) => i.path === 'D:\\Escáner'),
        false,
        'nothing is imported before «Me parece bien»',
      );
      const done = await texts(await finish(page));
      // The same changes, as the finish counted them: the file's 15 GB against the previous
      // system's 20 for the warnings, its 05:30 against the default time.
      assert.ok(
        done.includes('He importado «Configuración de Quib 2026-12-01.quib.json»: 2 reglas, la hora del mantenimiento, los avisos y 0 fotos de álbumes.'),
        done.join(' | '),
      );
      const inputs = (await invoke('organizer_overview', { target: 'real' })).inputs.map((i) => i.path);
      assert.ok(inputs.includes('D:\\Escáner'), inputs.join(' | '));
    }),
  );

  test('on a PC with one disk proposes no before and after and no «Espacio»', () =>
    withQuib({ fixture: 'first-run', pc: [['drive', 'set', 'D:', '--present', '0']] }, async ({ page }) => {
      const frame = await firstStep(page);
      await toPlan(page);
      assert.equal(await frame.getByRole('group', { name: 'Antes y después' }).count(), 0);
      const choices = await texts(frame.getByRole('list', { name: 'Lo que voy a hacer' }));
      assert.deepEqual(
        choices.map((c) => c.split('\n')[0]),
        ['Tus archivos', 'Fotos y vídeos', 'Fotos del móvil', 'Limpieza', 'Copia de seguridad'],
      );
      const done = await finish(page);
      assert.ok(!(await texts(done)).includes(DONE_LINES[2]), 'no program moves');
    }),
  );

  test('in a 960 × 640 window every step fits its width and its buttons are reached', () =>
    withQuib({ fixture: 'first-run', viewport: SMALL_WINDOW }, async ({ page }) => {
      await firstStep(page);
      assert.deepEqual(await clippedTexts(page), []);
      await shot(page, 'wizard-tu-pc-960');
      await toPlan(page);
      assert.deepEqual(await clippedTexts(page), []);
      await page.getByRole('button', { name: 'Me parece bien' }).scrollIntoViewIfNeeded();
      await shot(page, 'wizard-propuesta-960');
      await finish(page);
      assert.deepEqual(await clippedTexts(page), []);
      await shot(page, 'wizard-listo-960');
    }),
  );
});

describe('the personalisation after an update', () => {
  test('starts from the current settings and can be left as it is', () =>
    withQuib({ fixture: 'empty', viewed: false }, async ({ page, invoke }) => {
      assert.equal((await invoke('wizard_state')).done, true, 'the fixture has finished the wizard');
      await firstStep(page);
      assert.equal(await page.locator('.sidebar').count(), 0);
      await page.getByRole('button', { name: 'Ahora no, dejarlo como está' }).click();
      await page.getByRole('heading', { level: 1, name: '¿En qué te ayudo?' }).waitFor();
      assert.equal(await page.evaluate(() => localStorage.getItem('quib.personalizacion.vista')), '1');
    }),
  );
});

// Opens "Revisar tu PC" from Ajustes and waits for the review page.
async function openReview(page) {
  await page.locator('.sidebar').getByRole('link', { name: 'Ajustes' }).click();
  await page.getByRole('link', { name: /^Revisar tu PC/ }).click();
  const review = page.getByRole('region', { name: 'Primer arranque' });
  await review.getByRole('heading', { level: 1, name: 'Esto es lo que haría ahora' }).waitFor({ timeout: GATHER_TIMEOUT });
  return review;
}

// A first-run PC whose wizard was finished without gathering its photos and with the downloads
// rule off, as a user who finished it before those were found; then shown afresh.
async function finishedWithoutPhotos(page, invoke) {
  const state = await invoke('wizard_state');
  const rules = state.rules.map((r) => ({ id: r.id, active: r.key === 'descargas' ? false : r.active, days: r.days }));
  await invoke('wizard_finish', {
    choices: { root: state.suggestedRoot, bridge: null, rules, thresholds: state.thresholds, copy: null },
    takeOver: true,
  });
  await page.reload();
  await page.locator('.sidebar').waitFor();
}

describe('the review page', () => {
  for (const [size, viewport] of [
    ['1200', undefined],
    ['960', SMALL_WINDOW],
  ]) {
    test(`shows the photos and downloads decisions and changes nothing with them off (${size})`, () =>
      withQuib({ fixture: 'first-run', viewport }, async ({ page, invoke }) => {
        await finishedWithoutPhotos(page, invoke);
        const review = await openReview(page);
        assert.ok(await page.locator('.sidebar').isVisible(), 'inside the normal window');
        const decisions = review.getByRole('list', { name: 'Lo que voy a hacer' });
        const titles = await decisions.locator('strong').allInnerTexts();
        assert.ok(titles.includes('Juntaré tus 40 fotos y vídeos en Imágenes y Vídeos, por año'), titles.join(' | '));
        assert.ok(titles.some((t) => /^Lo que lleve más de .+ en Descargas se borrará$/.test(t)), titles.join(' | '));
        assert.deepEqual(await clippedTexts(page), []);
        await shot(page, `revisar-${size}`);

        for (const title of titles) await review.getByRole('switch', { name: title }).click({ force: true });
        await waitForCount(review.locator('.setup-decision.dimmed'), titles.length);
        const before = (await invoke('organizer_overview', { target: 'real' })).inputs.length;
        await review.getByRole('button', { name: 'Hacerlo' }).click();
        await review.getByRole('status').getByText('Listo: todo sigue como estaba.').waitFor();
        assert.equal((await invoke('organizer_overview', { target: 'real' })).inputs.length, before);
        await shot(page, `revisar-listo-${size}`);
        await review.getByRole('button', { name: 'Ir a Inicio' }).click();
        await page.getByRole('heading', { level: 1, name: '¿En qué te ayudo?' }).waitFor();
      }),
    );
  }

  test('switching on only the downloads cleanup says what it removed', () =>
    withQuib({ fixture: 'first-run' }, async ({ page, pcDir, invoke }) => {
      await finishedWithoutPhotos(page, invoke);
      const review = await openReview(page);
      const titles = await review.getByRole('list', { name: 'Lo que voy a hacer' }).locator('strong').allInnerTexts();
      for (const title of titles.filter((t) => !t.endsWith('en Descargas se borrará'))) {
        await review.getByRole('switch', { name: title }).click({ force: true });
      }
      await review.getByRole('button', { name: 'Hacerlo' }).click();
      // The maintenance pass that the finish started may have moved the invoice to Documentos first.
      const status = review.getByRole('status').filter({ hasText: /^Hecho: [23] elementos quitados \(\d+ KB\)\.$/ });
      await status.waitFor();
      assert.equal(await page.getByText('Listo: todo sigue como estaba.').count(), 0);
      assert.deepEqual(readdirSync(join(pcDir, 'drives', 'D', 'Descargas')), []);
    }),
  );

  test('a PC with nothing new offers only «Ir a Inicio»', () =>
    withQuib({ fixture: 'empty' }, async ({ page, invoke }) => {
      assert.equal((await invoke('wizard_state')).done, true, 'the fixture has finished the wizard');
      const review = await openReview(page);
      await review.getByText('Tu PC ya está como debe: no hay nada nuevo que decidir.').waitFor();
      assert.deepEqual(await review.getByRole('button').allInnerTexts(), ['Ir a Inicio']);
    }),
  );
});
