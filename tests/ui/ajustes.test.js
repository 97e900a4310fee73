// Browser tests of Ajustes: the real quib-web driven through Debian's Chromium. On the seeded
// programs PC with its removable disk E: plugged in as «Copias»: choosing the disk, copying now,
// checking the copy and forgetting the disk, each with its toast; a large deletion held back
// until the user confirms it, new files copied meanwhile. On the seeded settings PC:
// the registered disk, the sections in order, an idea sent, the notices switch, the export and
// the import of a configuration file, and the screen in a 960 × 640 window beside the notices. On
// the seeded space PC: its failing disk is not listed for the copies.
import { execFileSync } from 'node:child_process';
import { mkdirSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { insideWindow, shotsDir, takesItsClick, withQuib } from './harness.js';

const TOAST_TIMEOUT = 30_000;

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
      const section = await openBackup(page);
      await section.getByText('Aún no tienes disco de copia').waitFor();
      const disks = section.getByRole('list', { name: 'Discos conectados' });
      await disks.getByText('E: «Copias»').waitFor({ timeout: TOAST_TIMEOUT });
      await page.screenshot({ path: join(shotsDir(), 'ajustes-copia.png'), animations: 'disabled' });

      await disks.getByRole('button', { name: 'Usar este disco' }).click();
      await toast(page, 'E: «Copias» será tu disco de copia. Pulsa «Copiar ahora» para la primera copia.');
      await section.getByText('Disco de copia: Copias (466 GB)').waitFor();
      await section.getByText(/^Conectado como E:, .* libres\.$/).waitFor();

      await section.getByRole('button', { name: 'Copiar ahora' }).click();
      // A copy that the connected disk started by itself meanwhile (a slow machine lets it) is
      // told as such: either way one copy runs, and its end is what follows.
      await page
        .locator('.notice-stack')
        .getByText(/^(Copia en marcha\. Te avisaré cuando termine; no desconectes el disco\.|Ya hay una copia en marcha\.)$/)
        .first()
        .waitFor({ timeout: 3 * TOAST_TIMEOUT });
      // The copy runs as a process of its own; its end reaches the section through the
      // "backup" event.
      await section.getByText(/^Última copia /).waitFor({ timeout: TOAST_TIMEOUT });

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

// The host paths under `root` whose last name matches `pattern`, relative to `root`.
function filesNamed(root, pattern) {
  return readdirSync(root, { recursive: true })
    .map(String)
    .filter((path) => pattern.test(path.split('/').pop()))
    .sort();
}

// Waits, bounded, until `check` holds.
async function until(check, what, timeout = 3 * TOAST_TIMEOUT) {
  const end = Date.now() + timeout;
  while (!check()) {
    if (Date.now() > end) throw new Error(`still not so after ${timeout} ms: ${what}`);
    await new Promise((resolve) => setTimeout(resolve, 200));
  }
}

describe('A large deletion', () => {
  // On the programs PC, whose data root is D:\: 60 old files in D:\Documentos copied once, then
  // deleted while a new file arrives. The next copy takes the new file and keeps the 60 in the
  // mirror until the user says they were deleted on purpose; the copy after that moves them into
  // «_Eliminados».
  test('new files are still copied, and the gone ones move aside only once confirmed', () =>
    withQuib({ fixture: 'programs' }, async ({ page, pcDir }) => {
      const documents = join(pcDir, 'drives', 'D', 'Documentos');
      const old = join(documents, 'Viejo');
      mkdirSync(old, { recursive: true });
      for (let i = 0; i < 60; i += 1) writeFileSync(join(old, `viejo-${String(i).padStart(2, '0')}.txt`), `viejo ${i}\n`);
      const disk = join(pcDir, 'drives', 'E');
      const copyRoot = join(disk, 'Copia de seguridad');
      const mirrored = (pattern) => filesNamed(copyRoot, pattern).filter((p) => !p.startsWith('_Eliminados/'));
      const movedAside = (pattern) => filesNamed(copyRoot, pattern).filter((p) => p.startsWith('_Eliminados/'));

      execFileSync(process.env.QUIB_PC_TOOL, ['drive', pcDir, 'set', 'E', '--present', '1', '--label', 'Copias'], {
        stdio: 'inherit',
      });
      const section = await openBackup(page);
      await section
        .getByRole('list', { name: 'Discos conectados' })
        .getByRole('button', { name: 'Usar este disco' })
        .click({ timeout: TOAST_TIMEOUT });
      // "Copiar ahora" once the section shows no copy running; `done` waits for what it ends with.
      const copyNow = section.getByRole('button', { name: 'Copiar ahora' });
      const copy = async (done) => {
        await copyNow.waitFor({ timeout: 3 * TOAST_TIMEOUT });
        const end = Date.now() + 3 * TOAST_TIMEOUT;
        while (!(await copyNow.isEnabled())) {
          if (Date.now() > end) throw new Error('«Copiar ahora» stays disabled');
          await new Promise((resolve) => setTimeout(resolve, 200));
        }
        await copyNow.click();
        await done();
      };
      await copy(() => section.getByText(/^Última copia /).waitFor({ timeout: 3 * TOAST_TIMEOUT }));
      assert.equal(mirrored(/^viejo-\d\d\.txt$/).length, 60);

      rmSync(old, { recursive: true });
      writeFileSync(join(documents, 'nuevo.txt'), 'nuevo\n');
      const question = section.getByRole('button', { name: 'Sí, los he borrado' });
      await copy(() => section.getByText('¿Has borrado 60 archivos?').waitFor({ timeout: 3 * TOAST_TIMEOUT }));
      assert.equal(mirrored(/^nuevo\.txt$/).length, 1, 'the new file is copied while the rest is held');
      assert.equal(mirrored(/^viejo-\d\d\.txt$/).length, 60);
      assert.equal(movedAside(/^viejo-\d\d\.txt$/).length, 0);
      await page.screenshot({ path: join(shotsDir(), 'ajustes-copia-borrados.png'), animations: 'disabled' });

      await question.click();
      await toast(page, 'Hecho: la próxima copia los pasará a «_Eliminados».');
      await section.getByText('Archivos borrados').waitFor();
      await copy(() => section.getByText('Archivos borrados').waitFor({ state: 'detached', timeout: 3 * TOAST_TIMEOUT }));
      await until(() => mirrored(/^viejo-\d\d\.txt$/).length === 0, 'the confirmed files leave the mirror');
      assert.equal(movedAside(/^viejo-\d\d\.txt$/).length, 60);
      assert.equal(mirrored(/^nuevo\.txt$/).length, 1);
      assert.equal(await question.count(), 0);
    }));
});

describe('No failing or full disk is proposed', () => {
  // The space PC: D: «Datos» is failing and has 1 GiB free, E: unplugged. The section lists no
  // disk to use until a healthy one with room is plugged in, as the notices offer none.
  test('the section lists no failing disk, and lists a healthy one once plugged in', () =>
    withQuib({ fixture: 'space' }, async ({ page, pcDir }) => {
      await page.locator('.notice-stack').getByText('puede fallar').first().waitFor({ timeout: TOAST_TIMEOUT });
      const section = await openBackup(page);
      // The row and the list come from one overview: once the row shows, the list is read.
      await section.getByText('Aún no tienes disco de copia').waitFor();
      assert.equal(await section.getByRole('list', { name: 'Discos conectados' }).count(), 0);
      assert.equal(await section.getByRole('button', { name: 'Usar este disco' }).count(), 0);

      execFileSync(process.env.QUIB_PC_TOOL, ['drive', pcDir, 'set', 'E', '--present', '1'], { stdio: 'inherit' });
      const disks = section.getByRole('list', { name: 'Discos conectados' });
      await disks.getByRole('button', { name: 'Usar este disco' }).waitFor({ timeout: TOAST_TIMEOUT });
      assert.deepEqual(await disks.getByRole('listitem').evaluateAll((rows) => rows.map((r) => r.textContent.slice(0, 2))), ['E:']);
    }));
});

// The settings PC: E: «Copias» registered with a copy two hours old, and a configuration file
// from another PC on the Desktop.
const SETTINGS = { fixture: 'settings' };
const CONFIG_FILE = 'C:\\Users\\usuario\\Desktop\\Configuración de Quib 2026-01-10.quib.json';
const EXPORTED = 'C:\\Users\\usuario\\Desktop\\Mis ajustes.quib.json';
const SMALL_WINDOW = { width: 960, height: 640 };
// Notices at the bottom right while the screen is checked in the small window: an error (an
// open bubble) and a warning (a sphere).
const STATUS = [
  { label: 'Segundo plano', level: 'error', detail: 'Falta la tarea de Quib.' },
  { label: 'Espacio en C:', level: 'warning', detail: 'Quedan 14,9 GB libres en C:.' },
];
// What the screen shows, top to bottom: the named groups and the foot.
const LAYOUT = ['Tu cuenta', 'Copia de seguridad', 'Quib', 'Avisos', 'Tu configuración', 'Acerca de Quib'];

async function openAjustes(page) {
  await page.locator('.sidebar').getByRole('link', { name: 'Ajustes' }).click();
  const screen = page.locator('.screen-container:not([hidden])');
  await screen.getByRole('heading', { level: 1, name: 'Ajustes' }).waitFor();
  return screen;
}

// The names of the screen's regions in page order, once the last of them is drawn.
async function regions(screen) {
  await screen.getByRole('region', { name: 'Acerca de Quib' }).getByText(/^Datos de Quib: /).waitFor();
  return screen.locator('section[aria-label]').evaluateAll((all) => all.map((s) => s.ariaLabel));
}

describe('Ajustes on the settings PC', () => {
  test('shows the registered disk with its last copy, and "Revisar tu PC" leads to the review route', () =>
    withQuib(SETTINGS, async ({ page }) => {
      const screen = await openAjustes(page);
      const backup = screen.getByRole('region', { name: 'Copia de seguridad' });
      await backup.getByText('Disco de copia: Copias (466 GB)').waitFor({ timeout: TOAST_TIMEOUT });
      await backup.getByText(/^Conectado como E:, .* libres\.$/).waitFor();
      await backup
        .getByText('Última copia hace 2 h: 1.234 archivos nuevos o cambiados, 5 a «_Eliminados»; la copia ocupa 3 GB.')
        .waitFor();
      await screen.getByRole('link', { name: /^Revisar tu PC/ }).click();
      await page.locator('.screen-container:not([hidden])[data-path="/ajustes/configuracion-inicial"]').waitFor();
      await page.locator('.sidebar').waitFor();
    }));

  test(
    'lays out the account, the backup and the groups in order, with no command missing',
    () =>
      withQuib(SETTINGS, async ({ page }) => {
        const screen = await openAjustes(page);
        await screen.getByRole('region', { name: 'Tu cuenta' }).waitFor({ timeout: TOAST_TIMEOUT });
        assert.deepEqual(await regions(screen), LAYOUT);
        await screen
          .getByRole('region', { name: 'Tu cuenta' })
          .getByText('Muy pronto podrás entrar con tu cuenta de Google.')
          .waitFor();
        await screen.getByRole('region', { name: 'Copia de seguridad' }).getByText('Disco de copia: Copias (466 GB)').waitFor();
        await screen.getByRole('region', { name: 'Acerca de Quib' }).getByText(/^Versión \d+\.\d+\.\d+$/).waitFor();
        assert.equal(await page.getByText(/^Command /).count(), 0);
        await page.screenshot({ path: join(shotsDir(), 'ajustes-1200.png'), animations: 'disabled' });
      }),
  );

  test('sends an idea, which waits for a connection', () =>
    withQuib(SETTINGS, async ({ page }) => {
      const screen = await openAjustes(page);
      await screen.getByRole('button', { name: /^Proponer una mejora/ }).click();
      const dialog = page.getByRole('dialog', { name: 'Proponer una mejora' });
      await dialog.getByRole('textbox', { name: 'Tu idea' }).fill('Ordenar también los PDF por año.');
      await dialog.getByRole('button', { name: 'Enviar' }).click();
      await toast(page, '¡Gracias! Lo hemos guardado y nos llegará en cuanto haya conexión.');
      await dialog.waitFor({ state: 'detached' });
    }));

  test(
    'switches the Windows notices off and keeps it',
    () =>
      withQuib(SETTINGS, async ({ page, invoke }) => {
        const screen = await openAjustes(page);
        const notices = screen.getByRole('switch', { name: 'Avisos de Windows' });
        await screen.getByRole('region', { name: 'Acerca de Quib' }).getByText(/^Datos de Quib: /).waitFor();
        assert.equal(await notices.isChecked(), true);
        await notices.click({ force: true });
        await toast(page, 'Quib ya no enseñará avisos de Windows.');
        assert.equal((await invoke('settings_overview')).notifications, false);
        await page.waitForFunction(() => !document.querySelector('[role="switch"][aria-label="Avisos de Windows"]').checked);
      }),
  );

  test('exports the configuration to the chosen file', () =>
    withQuib(SETTINGS, async ({ page, pcDir, answerDialog }) => {
      const screen = await openAjustes(page);
      await answerDialog(EXPORTED);
      await screen.getByRole('button', { name: /^Exportar/ }).click();
      await toast(page, `Configuración guardada en ${EXPORTED}.`);
      const written = readFileSync(join(pcDir, 'drives', 'C', 'Users', 'usuario', 'Desktop', 'Mis ajustes.quib.json'), 'utf8');
      assert.ok(written.startsWith('{\n  "format": "quib-configuracion",\n  "version": 1,\n'), written.slice(0, 80));
    }));

  test('previews the seeded configuration file and imports it', () =>
    withQuib(SETTINGS, async ({ page, answerDialog }) => {
      const screen = await openAjustes(page);
      await answerDialog(CONFIG_FILE);
      await screen.getByRole('button', { name: 'Importar…' }).click();
      const dialog = page.getByRole('dialog', { name: 'Importar configuración' });
      await dialog.waitFor({ timeout: TOAST_TIMEOUT });
      const lines = await dialog.locator('.import-preview > p, .import-preview li').allInnerTexts();
      assert.match(
        lines[0],
        /^«Configuración de Quib 2026-01-10\.quib\.json», exportada hace 3 días desde E:\\Biblioteca\. Se aplicará con tu carpeta raíz .+:$/,
      );
      const root = /carpeta raíz (.+):$/.exec(lines[0])[1];
      assert.deepEqual(lines.slice(1, 3), [
        'Cambia: Descargas antiguas (activa, 1 día → activa, 30 días)',
        `Regla nueva: Escaneos viejos (desactivada)\nEn ${root.replace(/\\$/, '')}\\Escaneos, lo que cumpla la regla irá a la papelera de Quib. Llega desactivada.`,
      ]);
      assert.ok(lines.includes('Hora del mantenimiento: 03:30.'));
      assert.equal(lines.at(-1), 'Álbumes: 0, con 0 de 0 fotos que ya están en tu biblioteca.');
      assert.ok(await insideWindow(page, dialog));
      await page.screenshot({ path: join(shotsDir(), 'ajustes-importar.png'), animations: 'disabled' });
      await dialog.getByRole('button', { name: 'Importar' }).click();
      // The rules the preview listed as changing, and the time and warnings that change.
      await toast(page, 'Importado: 2 reglas, la hora del mantenimiento, los avisos y 0 fotos de álbumes.');
      await dialog.waitFor({ state: 'detached' });
    }));
});

describe('Ajustes in a 960 × 640 window', () => {
  test(
    'every row and line whole and reached beside the notices',
    () =>
      withQuib({ ...SETTINGS, viewport: SMALL_WINDOW, status: STATUS }, async ({ page }) => {
        const screen = await openAjustes(page);
        await screen.getByRole('region', { name: 'Tu cuenta' }).waitFor({ timeout: TOAST_TIMEOUT });
        assert.deepEqual(await regions(screen), LAYOUT);
        await page.locator('.notice-stack').getByText('Quib no puede trabajar solo').waitFor();
        await page.screenshot({ path: join(shotsDir(), 'ajustes-960.png'), animations: 'disabled' });
        const lines = screen.locator('.settings-row-text > *, .settings-row-control, .group-title, .settings-about p');
        const clipped = await lines.evaluateAll((all) => {
          const box = document.querySelector('.screen-container:not([hidden])').getBoundingClientRect();
          return all
            .filter((el) => {
              const r = el.getBoundingClientRect();
              return r.left < box.left || r.right > box.right + 0.5 || el.scrollWidth > el.clientWidth + 1;
            })
            .map((el) => el.textContent);
        });
        assert.deepEqual(clipped, []);
        for (let i = 0; i < (await lines.count()); i++) {
          const line = lines.nth(i);
          assert.ok(await takesItsClick(line), `the notices lie over «${await line.textContent()}»`);
        }
        await page.screenshot({ path: join(shotsDir(), 'ajustes-960-final.png'), animations: 'disabled' });
      }),
  );
});
