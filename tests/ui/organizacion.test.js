// Browser tests of the Organización screen: the real quib-web on the organization fixture (the
// library at D:\Biblioteca on the real folders, an Android phone whose OneDrive camera roll is
// an input folder beside the iPhone bridge), driven through Debian's Chromium.
import { spawn } from 'node:child_process';
import { existsSync } from 'node:fs';
import { join } from 'node:path';
import { createInterface } from 'node:readline';
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { holdCommand, shotsDir, takesItsClick, waitForCount, withQuib } from './harness.js';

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

      // Back to Android, the phone is still connected through OneDrive.
      await choose(screen, 'Cambiar: Fotos del móvil', 'Android u otro');
      await inputs.getByText('Recojo las fotos y vídeos del móvil (OneDrive) y de:', { exact: false }).waitFor();
      await screen
        .getByRole('listitem', { name: 'Fotos del móvil' })
        .getByText('Recojo las fotos de tu móvil', { exact: true })
        .waitFor();
      assert.equal(await screen.getByText('Conecta tu móvil en 4 pasos').count(), 0);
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

  test('follows what another screen or process changes, with no reload of its own', () =>
    withQuib(FIXTURE, async ({ page, invoke }) => {
      const screen = await openOrganizacion(page);
      const before = await invoke('organization_overview');
      const switchIs = (name, on) =>
        screen.getByRole('switch', { name }).and(page.locator(on ? ':checked' : ':not(:checked)'));
      // Each change goes to quib-web straight, as the assistant's card, the wizard or another
      // process would make it; the screen learns of it only from the data watcher.
      const cases = [
        [
          'organization_set_phone',
          { phone: 'ninguno' },
          screen.getByRole('listitem', { name: 'Fotos del móvil' }).getByText('No espero fotos del móvil.'),
        ],
        ['organization_set_switch', { name: 'restos', on: !before.leftovers }, switchIs('Restos de programas', !before.leftovers)],
        ['organization_set_duplicates', { on: !before.duplicates }, switchIs('Copias repetidas', !before.duplicates)],
        [
          'organization_set_auto_distribute',
          { on: !before.autoDistribute },
          switchIs('Programas grandes', !before.autoDistribute),
        ],
        [
          'add_input_folder',
          { path: 'C:\\Users\\usuario\\Documents' },
          screen.getByRole('button', { name: 'Dejar de recoger de Documents' }),
        ],
      ];
      for (const [cmd, args, shown] of cases) {
        await invoke(cmd, args);
        await shown.waitFor({ timeout: 15_000 });
      }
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

// Holds a file of the PC open, as another program would, until the returned stop() is called.
async function holdFile(pcDir, winPath) {
  const child = spawn(process.env.QUIB_PC_TOOL, ['hold', pcDir, winPath], { stdio: ['ignore', 'pipe', 'inherit'] });
  const line = await new Promise((resolve, reject) => {
    createInterface({ input: child.stdout }).once('line', resolve);
    child.once('exit', (code) => reject(new Error(`quib-pc hold ended with ${code}`)));
  });
  assert.equal(line, `holding ${winPath}`);
  return () => child.kill('SIGTERM');
}

const PARTIAL_TOAST = /^He quitado 2 elementos \(2 KB\), pero no he podido quitar 1: .+/;

describe('Organización with a toast up', () => {
  for (const [size, viewport] of [
    ['960', { width: 960, height: 640 }],
    ['1200', { width: 1200, height: 780 }],
  ]) {
    test(`at ${viewport.width} × ${viewport.height} a screenshot in use is told, and the screen keeps its width`, () =>
      withQuib({ ...FIXTURE, viewport }, async ({ page, pcDir }) => {
        const screen = await openOrganizacion(page);
        const width = async () => (await screen.locator('.org-screen').boundingBox()).width;
        const before = await width();
        const release = await holdFile(pcDir, `${SCREENSHOTS}\\Captura 2.png`);
        try {
          await choose(screen, 'Cambiar: Capturas de pantalla', '1 semana');
          const dialog = page.getByRole('dialog', { name: 'Capturas de pantalla' });
          await dialog.getByRole('button', { name: 'Aplicar' }).click();
          const bubble = page.locator('.notice-stack .notice-bubble').filter({ hasText: PARTIAL_TOAST });
          await bubble.waitFor();
          await dialog.waitFor({ state: 'detached' });
          assert.match(await bubble.locator('.notice-title').innerText(), PARTIAL_TOAST);
          assert.ok(existsSync(hostPath(pcDir, `${SCREENSHOTS}\\Captura 2.png`)), 'the file in use stays');
          assert.ok(!existsSync(hostPath(pcDir, `${SCREENSHOTS}\\Captura 1.png`)));
          await page.screenshot({ path: join(shotsDir(), `organizacion-${size}-aviso.png`), animations: 'disabled' });

          assert.equal(await width(), before, 'the screen keeps its width beside the toast');
          const first = screen.getByRole('listitem', { name: 'Tus archivos' }).locator('.org-text');
          assert.ok((await first.boundingBox()).width > 100, 'the first sentence is readable');
          const inCard = await screen.locator('.org-list').evaluateAll((cards) =>
            cards.flatMap((card) => {
              const c = card.getBoundingClientRect();
              return [...card.querySelectorAll('button, input')].map((b) => {
                const r = (b.closest('.switch-toggle') ?? b).getBoundingClientRect();
                return r.left >= c.left && r.right <= c.right;
              });
            }),
          );
          assert.ok(inCard.length > 10 && inCard.every(Boolean), `controls inside their cards: ${inCard}`);
          // Every control is reached, scrolled above the notices where they lie over it.
          const controls = screen.locator('.org-list .org-control button, .org-list .org-control input');
          const count = await controls.count();
          for (let i = 0; i < count; i++) {
            const name = (await controls.nth(i).getAttribute('aria-label')) ?? (await controls.nth(i).innerText());
            assert.ok(await takesItsClick(controls.nth(i)), `the notices lie over ${name}`);
          }
        } finally {
          release();
        }
      }));
  }

  test('while a change runs its menus and switches look disabled; the switch that started it keeps the focus', () =>
    withQuib(FIXTURE, async ({ page }) => {
      const screen = await openOrganizacion(page);
      const toggle = screen.getByRole('switch', { name: 'Restos de programas' });
      const hold = await holdCommand(page, 'organization_set_switch');
      await toggle.focus();
      await page.keyboard.press('Space');
      await toggle.and(page.locator(':disabled')).waitFor();
      const looks = await screen.evaluate((el) => {
        const opacity = (node) => Number(getComputedStyle(node).opacity);
        return {
          menu: opacity(el.querySelector('.choice-trigger:disabled')),
          track: opacity(el.querySelector('.switch-toggle input:disabled + .switch-track')),
        };
      });
      assert.ok(looks.menu < 1 && looks.track < 1, `disabled controls look disabled: ${JSON.stringify(looks)}`);
      hold.release();
      await toast(page, 'Hecho.').waitFor();
      await page.waitForFunction(() => document.activeElement?.getAttribute('aria-label') === 'Restos de programas');
      assert.ok(await toggle.isEnabled());
    }));
});
