// One journey of a new user, end to end on the real quib-web and the seeded first-run PC: the
// wizard with its defaults and a configuration exported on another PC, the first pass of the
// organizer, the import of another PC's configuration from Ajustes, a backup to a plugged disk,
// the retirement of the old system and its undo. After each step the PC itself is looked at: files moved and not copied, another
// user's files untouched, the tasks, the Registro's rows, and that what the screens said is what
// was done.
import { existsSync, lstatSync, mkdirSync, readdirSync, realpathSync, statSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { quibPcOutput, withQuib } from './harness.js';
import { OLD_TASKS, QUIB_TASKS } from './first_run_tasks.js';

const GATHER_TIMEOUT = 60_000;
const FINISH_TIMEOUT = 60_000;
const COPY_TIMEOUT = 60_000;
const BACKUP_SERIAL = 'C0B1A5E5';
const OLD_FOLDER = 'D:\\Sistema gestión almacenamiento';
const SHORTCUT = 'C:\\Users\\usuario\\Desktop\\Limpiar el almacenamiento.lnk';
const OTHER_PHOTO = 'C:\\Users\\Otro\\Pictures\\de-otro.jpg';
const CONFIG = 'D:\\Traspaso\\Configuración de Quib 2026-12-01.quib.json';
const EXPORTED = 'D:\\Traspaso\\Configuración de Quib 2026-11-20.quib.json';
// The other PC's cleaning, unlike the previous system's 90, 90 and 30 days, and the Organización
// menus' words for those days.
const EXPORTED_DAYS = { capturas: 14, descargas: 7, papelera_reciclaje: 1 };
const MENU = { capturas: 'Cambiar: Capturas de pantalla', descargas: 'Cambiar: Descargas', papelera_reciclaje: 'Cambiar: Papelera de reciclaje' };
const MENU_DAYS = { 14: '2 semanas', 7: '1 semana', 1: '1 día' };
const BIG_PROGRAM = 'Estudio Foto Pro';
const BIG_PROGRAM_FOLDER = 'C:\\Program Files\\Estudio Foto Pro';
const BIG_PROGRAM_MOVED = 'D:\\Aplicaciones\\Estudio Foto Pro';

const texts = (locator) => locator.getByRole('listitem').allInnerTexts();

// The host path of a Windows path of the PC.
const host = (pcDir, win) => join(pcDir, 'drives', win[0].toUpperCase(), ...win.slice(3).split('\\').filter(Boolean));

// Every file below a folder of the PC, as paths relative to it. Quib may still be writing there
// (a file written under a temporary name and renamed into place): an entry gone between the
// listing and its look is left out.
function filesBelow(pcDir, win) {
  const top = host(pcDir, win);
  if (!existsSync(top)) return [];
  const out = [];
  const gone = (error) => {
    if (error.code !== 'ENOENT') throw error;
  };
  const walk = (dir, rel) => {
    let names = [];
    try {
      names = readdirSync(dir);
    } catch (error) {
      gone(error);
    }
    for (const name of names) {
      const path = join(dir, name);
      let folder = false;
      try {
        folder = statSync(path).isDirectory();
      } catch (error) {
        gone(error);
        continue;
      }
      if (folder) walk(path, [...rel, name]);
      else out.push([...rel, name].join('\\'));
    }
  };
  walk(top, []);
  return out;
}

function tasks(pcDir) {
  const lines = quibPcOutput(pcDir, 'task', 'list').split('\n').filter(Boolean);
  return Object.fromEntries(lines.map((line) => line.split('\t').slice(0, 2)));
}

// A configuration file written by Quib's own export, as another PC would have made it: its
// cleaning days and maintenance time, then the database put back as it was.
async function exportFromAnotherPc(invoke) {
  const rules = (await invoke('wizard_state')).rules.filter((r) => r.key in EXPORTED_DAYS);
  const { hour } = await invoke('cleanup_overview');
  for (const rule of rules) {
    await invoke('rule_set_days', { id: rule.id, days: EXPORTED_DAYS[rule.key] });
    await invoke('rule_set_active', { id: rule.id, active: true });
  }
  await invoke('set_maintenance_hour', { hour: '06:00' });
  await invoke('config_export', { path: EXPORTED });
  for (const rule of rules) {
    await invoke('rule_set_days', { id: rule.id, days: rule.days });
    await invoke('rule_set_active', { id: rule.id, active: rule.active });
  }
  await invoke('set_maintenance_hour', { hour });
  return rules;
}

async function toSettings(page) {
  await page.locator('.sidebar').getByRole('link', { name: 'Ajustes' }).click();
  await page.getByRole('heading', { level: 1, name: 'Ajustes' }).waitFor();
}

describe('a new user\'s journey', () => {
  test('from the first run to a retired old system and back', () =>
    withQuib(
      {
        fixture: 'first-run',
        pc: [['drive', 'add', 'F:', '--kind', 'removable', '--label', 'Copias', '--serial', BACKUP_SERIAL, '--total', '64G', '--free', '60G']],
      },
      async ({ page, pcDir, invoke, answerDialog }) => {
        mkdirSync(join(host(pcDir, OTHER_PHOTO), '..'), { recursive: true });
        writeFileSync(host(pcDir, OTHER_PHOTO), 'foto de otra persona');
        const loose = filesBelow(pcDir, 'C:\\Users\\usuario\\Pictures');
        assert.equal(loose.length, 40);
        // They came from the phone months ago: none counts as just arrived.
        for (const name of loose) {
          const at = '2024-08-10T10:00:00Z';
          quibPcOutput(pcDir, 'times', `C:\\Users\\usuario\\Pictures\\${name}`, '--modified', at, '--created', at, '--accessed', at);
        }

        // 1. The wizard with its defaults, and the configuration of another PC.
        await page.getByRole('heading', { level: 1, name: 'He mirado tu PC' }).waitFor({ timeout: GATHER_TIMEOUT });
        mkdirSync(join(host(pcDir, EXPORTED), '..'), { recursive: true });
        const exportedRules = await exportFromAnotherPc(invoke);
        await page.getByRole('button', { name: 'Ver lo que propongo' }).click();
        const plan = await texts(page.getByRole('list', { name: 'Lo que voy a hacer' }));
        const cleanup = plan.find((l) => l.startsWith('Limpieza'));
        // The previous system kept 90, 90 and 30 days: the plan says so before anything is on,
        // and what deletes at once (emptying the recycle bin, the temporary files) is promised
        // no recovery.
        const [kept, deleted] = cleanup.split('Se recupera durante 30 días.');
        assert.match(kept, /^Limpieza\s*A la papelera de Quib: .*\(más de 90 días\) y .*\(más de 90 días\)\. $/, cleanup);
        // The temporary files' folders keep them for their own times.
        assert.equal(
          deleted,
          ' Se borra del todo, sin pasar por la papelera de Quib: Vaciar la Papelera de reciclaje (más de 30 días), Temporales de tu usuario ' +
            '(de 0 a 30 días, según la carpeta) y Temporales y cachés del sistema (de 0 a 30 días, según la carpeta).',
        );
        // The file is previewed against the rules as the finish leaves them: every day count of
        // the preset changes, and so do the maintenance time and the warnings' thresholds.
        await answerDialog(EXPORTED);
        await page.getByRole('button', { name: 'Vengo de otro PC: importar mi configuración' }).click();
        const importing = page.locator('.setup-import');
        await importing.waitFor();
        const told = await importing.innerText();
        assert.ok(
          told.includes('Importaré «Configuración de Quib 2026-11-20.quib.json» (de D:\\): 3 reglas, la hora del mantenimiento, los avisos y 0 de 0 fotos de álbumes.'),
          told,
        );
        const previous = { capturas: 90, descargas: 90, papelera_reciclaje: 30 };
        const daysText = (n) => (n === 1 ? '1 día' : `${n} días`);
        for (const rule of exportedRules) {
          const line = `Cambia: ${rule.name} (activa, ${daysText(previous[rule.key])} → activa, ${daysText(EXPORTED_DAYS[rule.key])})`;
          assert.ok(told.includes(line), `${line} | ${told}`);
        }
        assert.ok(told.includes('Hora del mantenimiento: 06:00.'), told);
        await page.getByRole('button', { name: 'Me parece bien' }).click();
        await page.getByRole('heading', { level: 1, name: 'Ya estoy trabajando' }).waitFor({ timeout: FINISH_TIMEOUT });
        const done = await texts(page.getByRole('status', { name: 'Lo que ya está en marcha' }));
        assert.ok(done.includes('Trabajo en segundo plano, también con la ventana cerrada.'), done.join(' | '));
        // What the import changed, as the finish counted it; the preset it changed is not claimed.
        assert.ok(
          done.includes('He importado «Configuración de Quib 2026-11-20.quib.json»: 3 reglas, la hora del mantenimiento, los avisos y 0 fotos de álbumes.'),
          done.join(' | '),
        );
        assert.ok(!done.some((l) => l.startsWith('Limpieza')), done.join(' | '));
        let now = tasks(pcDir);
        for (const name of QUIB_TASKS) assert.equal(now[name], 'enabled', name);
        for (const name of OLD_TASKS) assert.equal(now[name], 'disabled', name);
        // The big program the wizard offered moves behind a junction into D:\Aplicaciones; the
        // result is told over the wizard, and the history has the move.
        const moveTold = page.locator('.notice-stack').getByText(`${BIG_PROGRAM} está ahora en D:\\Aplicaciones.`, { exact: false });
        await moveTold.waitFor({ timeout: FINISH_TIMEOUT }).catch(async () => {
          assert.fail(await page.locator('.notice-stack').innerText());
        });
        assert.ok(lstatSync(host(pcDir, BIG_PROGRAM_FOLDER)).isSymbolicLink(), 'a junction at the old place');
        assert.equal(realpathSync(host(pcDir, BIG_PROGRAM_FOLDER)), realpathSync(host(pcDir, BIG_PROGRAM_MOVED)));
        assert.ok(existsSync(join(host(pcDir, BIG_PROGRAM_MOVED), 'estudio.exe')));
        const moveRun = (await invoke('history_runs', { limit: 200 })).find((r) => r.description === `Mover ${BIG_PROGRAM} a otro disco`);
        assert.equal(moveRun?.errors, 0, JSON.stringify(moveRun));
        // The stored rules are the file's, and Organización says so.
        const rules = (await invoke('wizard_state')).rules;
        for (const key of Object.keys(EXPORTED_DAYS)) {
          const rule = rules.find((r) => r.key === key);
          assert.deepEqual([rule.active, rule.days], [true, EXPORTED_DAYS[key]], key);
        }
        assert.equal((await invoke('cleanup_overview')).hour, '06:00');
        await page.getByRole('button', { name: 'Ir a Inicio' }).click();
        await page.locator('.sidebar').waitFor();
        await page.locator('.sidebar').getByRole('link', { name: 'Organización' }).click();
        const organizacion = page.locator('.screen-container:not([hidden])');
        await organizacion.getByRole('region', { name: 'Lo que quito' }).waitFor();
        for (const key of Object.keys(EXPORTED_DAYS)) {
          const days = rules.find((r) => r.key === key).days;
          assert.equal(await organizacion.getByRole('button', { name: MENU[key] }).innerText(), MENU_DAYS[days], key);
        }
        await organizacion.getByText(' que tienen más de 2 semanas.', { exact: false }).waitFor();

        // 2. The first pass: the loose photos move into the library, none is left or copied,
        // and another user's photo is not touched.
        const report = await invoke('organize_now', { target: 'real' });
        assert.deepEqual(filesBelow(pcDir, 'C:\\Users\\usuario\\Pictures'), [], JSON.stringify(report));
        const library = filesBelow(pcDir, 'D:\\Imágenes');
        // Only the photos: the library's folders carry their own desktop.ini.
        const names = (list) => list.map((p) => p.split('\\').at(-1)).filter((n) => n !== 'desktop.ini').sort();
        assert.deepEqual(names(library), names(loose), JSON.stringify(report));
        assert.ok(existsSync(host(pcDir, OTHER_PHOTO)));
        const runs = await invoke('history_runs', { limit: 200 });
        const moved = runs.filter((r) => r.actions > 0).reduce((n, r) => n + r.actions, 0);
        assert.ok(moved >= 40, JSON.stringify(runs));

        // 3. An import from Ajustes: the preview lists every change, and the import does just that.
        mkdirSync(host(pcDir, 'D:\\Escáner'), { recursive: true });
        mkdirSync(join(host(pcDir, CONFIG), '..'), { recursive: true });
        writeFileSync(
          host(pcDir, CONFIG),
          JSON.stringify({
            format: 'quib-configuracion',
            version: 1,
            exportedAt: '2026-12-01T10:00:00Z',
            root: 'E:\\Biblioteca',
            inputs: ['{raiz}\\Escáner', 'C:\\Users\\Otro\\Pictures', 'D:\\'],
            rules: [
              { key: 'papelera_reciclaje', name: 'Papelera', folders: [], filter: { minAgeDays: 7 }, action: 'papelera', frequency: 'diaria', active: true },
            ],
            maintenanceHour: '05:30',
            thresholds: { lowSpaceGb: 20, bigProgramGb: 1, bigInstallerMb: 200, bigFileMb: 500 },
            albumLinks: [],
          }),
        );
        await toSettings(page);
        await answerDialog(CONFIG);
        await page.getByRole('button', { name: 'Importar…' }).click();
        const dialog = page.getByRole('dialog', { name: 'Importar configuración' });
        await dialog.waitFor();
        const preview = await dialog.locator('.import-preview').innerText();
        assert.match(preview, /Cambia: Vaciar la Papelera de reciclaje \(activa, 1 día → activa, 7 días\)/, preview);
        assert.match(preview, /Carpetas que vigilaré para ordenar lo que llegue: D:\\Escáner\./, preview);
        assert.ok(!preview.includes('Otro'), preview);
        await dialog.getByRole('button', { name: 'Importar' }).click();
        // The same changes counted as the preview and the wizard count them.
        await page.getByText('Importado: 1 regla, la hora del mantenimiento, los avisos y 0 fotos de álbumes.').waitFor();
        const inputs = (await invoke('organizer_overview', { target: 'real' })).inputs.map((i) => i.path);
        assert.ok(inputs.includes('D:\\Escáner'), inputs.join(' | '));
        assert.ok(!inputs.some((p) => p.startsWith('C:\\Users\\Otro') || p === 'D:\\'), inputs.join(' | '));
        assert.equal((await invoke('wizard_state')).rules.find((r) => r.key === 'papelera_reciclaje').days, 7);
        await invoke('organize_now', { target: 'real' });
        assert.ok(existsSync(host(pcDir, OTHER_PHOTO)), 'another user\'s photo stays');

        // 4. A backup to the plugged disk: the library's photos are on it, and stay at home too.
        await page.getByRole('button', { name: 'Usar este disco' }).click();
        await page.getByRole('button', { name: 'Copiar ahora' }).click();
        // The line of a finished copy (the row's title shows as soon as a copy begins).
        await page.getByText(/^Última copia .*archivos nuevos o cambiados/).first().waitFor({ timeout: COPY_TIMEOUT });
        const copied = filesBelow(pcDir, 'F:\\');
        for (const name of names(loose)) assert.ok(copied.some((p) => p.endsWith(`\\${name}`)), name);
        assert.deepEqual(names(filesBelow(pcDir, 'D:\\Imágenes')), names(loose));

        // 5. The retirement of the old system, as the preview told it.
        const survey = await invoke('retire_preview');
        assert.equal(survey.folder, OLD_FOLDER);
        assert.deepEqual(survey.shortcuts, [SHORTCUT]);
        const retired = await invoke('retire_old_system');
        assert.deepEqual(retired.problems, []);
        assert.equal(retired.shortcutsRemoved, 1);
        assert.ok(!existsSync(host(pcDir, OLD_FOLDER)));
        assert.ok(!existsSync(host(pcDir, SHORTCUT)));
        now = tasks(pcDir);
        for (const name of OLD_TASKS) assert.equal(now[name], undefined, name);
        for (const name of QUIB_TASKS) assert.equal(now[name], 'enabled', name);
        const retireRun = (await invoke('history_runs', { limit: 200 })).find(
          (r) => r.description === 'Guardar el sistema anterior como recuerdo',
        );
        assert.equal(retireRun.undoable, 2, JSON.stringify(retireRun));

        // 6. Its undo brings back everything it counted as undoable, and says what it cannot
        // put back: the deleted tasks and the Path entries, whose copies stay in the keepsake.
        const undone = await invoke('undo_run', { runId: retireRun.id });
        assert.equal(undone.done, retireRun.undoable);
        assert.equal(undone.failed, OLD_TASKS.length + 2, JSON.stringify(undone));
        assert.equal(
          undone.firstError,
          `No se han vuelto a poner ${OLD_TASKS.length} tareas de Windows ni 2 rutas del PATH: sus copias están en «${retired.archive}».`,
        );
        assert.ok(existsSync(join(host(pcDir, OLD_FOLDER), 'config.txt')));
        assert.ok(existsSync(host(pcDir, SHORTCUT)));
        assert.ok(existsSync(host(pcDir, OTHER_PHOTO)));
        assert.equal((await invoke('retire_preview')).retired, false);
      },
    ));
});
